/*
 * Builds the widgets of the status bar from the controller and its desk. Most facts first become
 * plain StatusItemSpec values, which makeStatusItem turns into widgets, so the choice of texts and
 * tones stays apart from drawing. statusItems puts the row together: engine, then health and
 * licence when there is an account, then the selected dataset, a spacer, the linked symbol and the
 * clock. HealthItems and Clock go on changing after that, one when its request is answered and the
 * other on a timer.
 */
#include <bq_shell/status_items.h>

#include <bq_app/app_controller.h>

#include <bq_api/models.h>
#include <bq_core/number_text.h>
#include <bq_data/quote.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/shell.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace bq::screens {

using bq_core::Json;

namespace {

// The text form of a member: none for null or absent, a text as it is, any
// other value in its printed form.
std::optional<QString> textOf(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // The number 3 becomes "3" and true becomes "true".
    return QString::fromStdString(it->dump());
}

// Lets callers use find without further checks: anything that is not an object gives the shared
// empty one. Otherwise the reference points into object, which must outlive it.
const Json& memberObject(const Json& object, const char* key) {
    static const Json empty = Json::object();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

// A 1 × 12 bar in the line colour with 8 px on either side.
class Separator : public QWidget {
public:
    explicit Separator(QWidget* parent = nullptr) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    // 8 px on the left, 1 for the line and 8 on the right make the 17; paintEvent draws the line
    // at the same offset.
    QSize sizeHint() const override { return {static_cast<int>(std::lround(bqPx(17))), static_cast<int>(bqPx(12))}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double h = bqPx(12);
        // Centred in the height: a 12 px bar in a 24 px widget starts at 6. The line is kept at
        // least 1 px wide when the interface scale makes bqPx(1) smaller.
        p.fillRect(QRectF(bqPx(8), (height() - h) / 2, std::max(1.0, bqPx(1)), h), BqTokens::of(this).line);
    }
};

}  // namespace

// --- the desktop as the bars read it ---------------------------------------

bool deskHasEngine(const app::AppController& ctl) { return ctl.desk().hasEngine(); }
bool deskOnThisMachine(const app::AppController& ctl) { return ctl.desk().onThisMachine(); }
QString deskVersion(const app::AppController& ctl) { return ctl.desk().version(); }
QStringList deskSymbols(const app::AppController& ctl) { return ctl.desk().symbols(); }

std::shared_ptr<const bq::data::Dataset> deskSelected(const app::AppController& ctl) {
    return ctl.desk().selectedDataset();
}

std::shared_ptr<const bq::data::Dataset> deskDatasetFor(const app::AppController& ctl, const QString& symbol) {
    return ctl.desk().datasetFor(symbol);
}

std::vector<double> deskCloses(const app::AppController& ctl, const QString& symbol) {
    return ctl.desk().recentCloses(symbol);
}

// Prefers the symbol of link group 0, then the first symbol of the desk. An empty result makes
// statusItems leave the LinkItem out.
QString linkedSymbol(const app::AppController& ctl) {
    if (auto s = ctl.desk().linked(0); s && !s->isEmpty()) return *s;
    const QStringList symbols = ctl.desk().symbols();
    return symbols.isEmpty() ? QString() : symbols.front();
}

// --- texts --------------------------------------------------------------------

QString _px(double price) {
    // Two decimals from 1 upwards in size, four below, so small prices keep their digits: 12.5
    // gives 12.50 and 0.1234 stays 0.1234. The size is tested before rounding, so 0.99999 still
    // gets four.
    return QString::fromStdString(bq_core::fixedText(price, std::fabs(price) >= 1 ? 2 : 4, bq_core::MinusSign::WhenNegative));
}

// Puts a comma where the digits left are a multiple of three. For 1234567 that is before index 1
// (six left) and index 4 (three left), giving 1,234,567. The i > 0 test prevents a leading comma
// in 123456.
QString _int(std::uint64_t n) {
    const QString digits = QString::number(n);
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

QString clockText(const QDateTime& utc) {
    const QTime t = utc.toUTC().time();
    return QStringLiteral("%1:%2:%3 UTC")
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

// --- item specs -----------------------------------------------------------

std::vector<StatusItemSpec> engineItemSpecs(const app::AppController& ctl) {
    // Without an account the desk's engine is the whole story, so it gets a state item and, once
    // known, its version. With an account there is one item if the desk computes here, and none
    // otherwise: HealthItems then reports the hosted engine.
    std::vector<StatusItemSpec> out;
    const QString version = deskVersion(ctl);
    if (!ctl.me()) {
        const bool engine = deskHasEngine(ctl);
        out.push_back({.value = engine ? QStringLiteral("Embedded engine") : QStringLiteral("Engine starting"),
                       .tooltip = QStringLiteral("Computing on this machine: no network, no account"),
                       .tone = engine ? BqTone::ok : BqTone::warn,
                       .live = engine});
        if (!version.isEmpty()) out.push_back({.value = version, .label = QStringLiteral("Engine"), .mono = true});
        return out;
    }
    if (deskOnThisMachine(ctl))
        out.push_back({.value = QStringLiteral("Engine ") + version + QStringLiteral(" on this machine"),
                       .tooltip = QStringLiteral("The desk computes on this machine; the Console screens use the hosted API"),
                       .tone = BqTone::ok,
                       .live = true});
    return out;
}

// Uses the same tier names as the chip in AppShell::refresh, so the two should change together.
// Tier "pilot" with plan "Team" reads "Pilot · Team"; without a firm it is "Sandbox" with an empty
// tooltip.
StatusItemSpec licenceItemSpec(const Json& me) {
    const Json& firm = memberObject(me, "firm");
    const QString tier = textOf(firm, "tier").value_or(QStringLiteral("sandbox"));
    QString env = tier == QLatin1String("pilot")     ? QStringLiteral("Pilot")
                  : tier == QLatin1String("licence") ? QStringLiteral("Production")
                                                     : QStringLiteral("Sandbox");
    if (auto plan = textOf(firm, "plan")) env += QStringLiteral(" · ") + *plan;
    return {.value = env, .label = QStringLiteral("Licence"), .tooltip = textOf(firm, "name").value_or(QString())};
}

std::vector<StatusItemSpec> dataItemSpecs(const bq::data::Dataset& d) {
    std::vector<StatusItemSpec> out;
    QString value = QString::fromStdString(d.name) + QStringLiteral(" · ") + _int(d.quotes.size()) +
                    QStringLiteral(" quotes");
    // Synthetic data takes precedence: its delay text is not shown.
    if (d.synthetic) value += QStringLiteral(" · synthetic");
    else if (!d.delay.empty()) value += QStringLiteral(" · ") + QString::fromStdString(d.delay);
    out.push_back({.value = value, .label = QStringLiteral("Data"), .tone = d.synthetic ? BqTone::warn : BqTone::ok});
    // The cast drops fractions, so 0.8 ms becomes 0 and the item is left out.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.elapsed).count();
    if (ms >= 1)
        out.push_back({.value = QString::number(ms) + QStringLiteral(" ms"), .label = QStringLiteral("Computed"), .mono = true});
    return out;
}

std::vector<StatusItemSpec> healthItemSpecs(const app::AppController& ctl, const std::optional<Json>& health) {
    std::vector<StatusItemSpec> out;
    const bool here = deskOnThisMachine(ctl);
    // Without an answer this is memberObject's static empty object, not the temporary, so the
    // reference stays valid and the lookups below find nothing.
    const Json& api = health ? memberObject(*health, "api") : memberObject(Json(), "api");
    StatusItemSpec first;
    if (!health) {
        first.value = QStringLiteral("Connecting");
        first.tone = BqTone::warn;
    } else if (auto ok = api.find("ok"); ok != api.end() && ok->is_boolean() && ok->get<bool>()) {
        first.value = here ? QStringLiteral("Console API") : QStringLiteral("Hosted engine");
        first.tone = BqTone::ok;
    } else {
        first.value = QStringLiteral("Engine unreachable");
        first.tone = BqTone::bad;
    }
    first.tooltip = (health ? textOf(api, "note") : std::nullopt)
                        .value_or(QStringLiteral("The hosted engine, through the Console API"));
    // Not live when the desk computes on this machine, because the engine item already carries the
    // live mark there.
    first.live = first.tone == BqTone::ok && !here;
    out.push_back(first);

    QString version = deskVersion(ctl);
    // The desk's own version wins over the one in the answer. On this machine no version item is
    // added, since the engine item includes it.
    if (version.isEmpty() && health) version = textOf(api, "version").value_or(QString());
    if (!version.isEmpty() && !here) out.push_back({.value = version, .label = QStringLiteral("Engine"), .mono = true});

    if (health) {
        if (auto l = api.find("latency_ms"); l != api.end() && l->is_number()) {
            const double ms = std::round(l->get<double>());  // halves away from zero
            out.push_back({.value = QString::number(static_cast<long long>(ms)) + QStringLiteral(" ms"),
                           .label = QStringLiteral("Latency"),
                           .mono = true});
        }
    }
    return out;
}

// A null parent leaves the ownership to the caller, as in statusItems; HealthItems passes itself.
BqStatusItem* makeStatusItem(const StatusItemSpec& s, QWidget* parent) {
    return new BqStatusItem(s.value, s.label, s.tooltip, s.tone, s.mono, s.live, parent);
}

// --- views ----------------------------------------------------------------

HealthItems::HealthItems(app::AppController& ctl, QWidget* parent) : QWidget(parent), ctl_(ctl) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // Shows "Connecting" until the answer arrives; needs row_ to be set up.
    show(std::nullopt);
    QPointer<HealthItems> self(this);
    auto& c = ctl_;
    // The lambda captures nothing and takes what it needs as parameters. These are kept in the
    // coroutine's frame, while the lambda object is gone once the constructor's statement ends.
    [](app::AppController& c, QPointer<HealthItems> self) -> QCoro::Task<> {
        std::optional<Json> answer;
        const QString key = QStringLiteral("health");
        std::function<QCoro::Task<std::optional<Json>>()> loader = [&c]() -> QCoro::Task<std::optional<Json>> {
            std::optional<Json> out;
            try {
                bq_api::Health h = co_await c.api().health();
                out = h.json;
            } catch (...) {
                out.reset();
            }
            co_return out;
        };
        // Only noted in the handler, because C++ does not allow co_await inside a catch block; the
        // second load follows after it.
        bool otherType = false;
        try {
            answer = co_await c.load<std::optional<Json>>(key, loader);
        } catch (const app::LoadTypeError&) {
            otherType = true;
        } catch (...) {
            answer.reset();
        }
        if (otherType) {
            // Another reader keeps the plain answer under the same key.
            std::function<QCoro::Task<bq_api::Health>()> plain = [&c]() -> QCoro::Task<bq_api::Health> {
                co_return co_await c.api().health();
            };
            try {
                bq_api::Health h = co_await c.load<bq_api::Health>(key, plain);
                answer = h.json;
            } catch (...) {
                answer.reset();
            }
        }
        // The widget may have been deleted during the wait, for instance by a rebuilt status row.
        // A failed request leaves answer empty, which shows "Connecting" as before; answered_
        // tells the two states apart.
        if (self) {
            self->answered_ = true;
            self->show(answer);
        }
    }(c, self);
}

void HealthItems::show(const std::optional<Json>& health) {
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of sight at once: the deletion waits for the event loop.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item but not its widget, so the two are deleted separately.
        delete item;
    }
    bool firstItem = true;
    for (const StatusItemSpec& s : healthItemSpecs(ctl_, health)) {
        if (!firstItem) row_->addWidget(new Separator(this));
        firstItem = false;
        row_->addWidget(makeStatusItem(s, this));
    }
}

std::vector<BqStatusItem*> HealthItems::items() const {
    std::vector<BqStatusItem*> out;
    for (int i = 0; i < row_->count(); ++i)
        if (auto* item = qobject_cast<BqStatusItem*>(row_->itemAt(i)->widget())) out.push_back(item);
    return out;
}

LinkItem::LinkItem(const QString& symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    setToolTip(QStringLiteral("Blue-linked panes follow ") + symbol);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

// The 14 is the 8 px square plus the 6 px gap that paintEvent leaves before the text. Change them
// together, or the symbol is cut off or gets uneven space.
QSize LinkItem::sizeHint() const {
    const BqTokens& t = BqTokens::read(this);
    const BqTextStyle s = t.mono(10.5, {.height = 1.0, .w = 600});
    return {static_cast<int>(std::ceil(bqPx(14) + bqTextWidth(s, symbol_))) + 1,
            static_cast<int>(std::ceil(std::max(bqPx(8), s.lineBox())))};
}

void LinkItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BqTokens& t = BqTokens::of(this);
    const double sq = bqPx(8);
    p.setPen(Qt::NoPen);
    // Colour 0 belongs to link group 0, which linkedSymbol reads.
    p.setBrush(t.links[0]);
    p.drawRoundedRect(QRectF(0, (height() - sq) / 2, sq, sq), bqPx(2), bqPx(2));
    bqDrawText(p, QRectF(sq + bqPx(6), 0, width() - sq - bqPx(6), height()),
               t.mono(10.5, {.color = t.ink, .height = 1.0, .w = 600}), symbol_);
}

Clock::Clock(QWidget* parent) : QWidget(parent) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    item_ = new BqStatusItem(clockText(QDateTime::currentDateTimeUtc()), std::nullopt,
                             QStringLiteral("Coordinated Universal Time"), std::nullopt, true, false, this);
    l->addWidget(item_);
    // The timer is a child: it stops with the clock, so no tick reaches a
    // clock that is gone.
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    // Reads the system time on each tick instead of adding a second, so late ticks do not add up
    // to an error.
    connect(timer_, &QTimer::timeout, this, [this] { showTime(QDateTime::currentDateTimeUtc()); });
    timer_->start();
}

void Clock::showTime(const QDateTime& utc) { item_->setValue(clockText(utc)); }

// Returns new widgets without parents, so the caller has to take them over. Each call also makes a
// new HealthItems, which starts at "Connecting" and loads under the "health" key again.
std::vector<QWidget*> statusItems(app::AppController& ctl) {
    std::vector<QWidget*> out;
    for (const StatusItemSpec& s : engineItemSpecs(ctl)) out.push_back(makeStatusItem(s));
    if (ctl.me()) {
        out.push_back(new HealthItems(ctl));
        out.push_back(makeStatusItem(licenceItemSpec(*ctl.me())));
    }
    if (auto d = deskSelected(ctl))
        for (const StatusItemSpec& s : dataItemSpecs(*d)) out.push_back(makeStatusItem(s));
    out.push_back(new BqFlexSpacer);
    if (const QString sym = linkedSymbol(ctl); !sym.isEmpty()) out.push_back(new LinkItem(sym));
    out.push_back(new Clock);
    return out;
}

}  // namespace bq::screens

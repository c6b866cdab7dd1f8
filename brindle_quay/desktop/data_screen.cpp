/*
 * Asks the user for load options that are missing, turns a sample manifest into load entries, and
 * writes the one-line summary of a dataset. The dialog is a coroutine: loadDetailsDefaults gives
 * the starting texts, the widgets edit them, and loadOptionsFromInput parses them over the old
 * options when Continue is pressed. Widget callbacks and coroutine meet in one shared state
 * object, where the first answer wins and wakes the caller. An empty result means the dialog was
 * cancelled, dismissed or destroyed.
 */
#include <brindle_quay/desktop/data_screen.h>

#include <brindle_quay/desktop/desk_theme.h>

#include <bq_core/datetime.h>
#include <bq_core/number_text.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QCoro/QCoroSignal>

#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace bq::desktop {

namespace {

// Rounds to the nearest whole pixel, halves away from zero, so a scaled width of 19.5 becomes 20
// where a plain cast would give 19.
int px(double v) { return static_cast<int>(std::lround(bqPx(v))); }

// The order here is the order of the mapping drop-downs, and each string is also the key under
// which a choice is stored.
const std::vector<std::string>& canonicalFields() {
    static const std::vector<std::string> f{"symbol", "underlying", "expiry", "strike", "right",
                                            "bid",    "ask",        "price",  "spot"};
    return f;
}

// Gives the coroutine a signal to wait on. As Q_OBJECT stands in a source file, the
// data_screen.moc include at the end has to stay, or the signal has no definition.
class DialogWaiter : public QObject {
    Q_OBJECT
signals:
    void done();
};

class DialogCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const BqTokens& k = BqTokens::of(this);
        p.setPen(QPen(k.border, 1));
        p.setBrush(k.raised);
        // A pen one unit wide is centred on its path, so the half-unit inset keeps the stroke
        // inside the card: at width 520 the path runs from 0.5 to 519.5 and the stroke covers 0 to
        // 520.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(6), bqPx(6));
    }
};

}  // namespace

// ---- The details dialog

LoadDetailsInput loadDetailsDefaults(const bq::data::LoadIssue& issue, const bq::data::LoadOptions& options,
                                     QDateTime nowUtc) {
    LoadDetailsInput in;
    for (const std::string& u : issue.missingSpots) in.prices[u] = QString();
    in.rate = QString::fromStdString(bq_core::doubleTextBare(options.rate));
    if (options.valuationTime) {
        const std::string iso = bq_core::isoUtcFromMicros(options.valuationTime->time_since_epoch().count());
        // The first 16 characters of an ISO time are yyyy-MM-ddTHH:mm, so seconds and zone mark
        // are cut off here and in the branch below. loadOptionsFromInput puts the Z back, so the
        // text has to be in UTC.
        in.valuationTime = QString::fromStdString(iso.substr(0, 16));
    } else {
        in.valuationTime = nowUtc.toUTC().toString(Qt::ISODate).left(16);
    }
    in.mapping = options.mapping;
    return in;
}

// Overwrites the old options only with what parses to a finite number or a valid time; other text
// keeps the earlier value, or leaves an underlying without one out of spots. With an old rate of
// 0.04, "abc" leaves 0.04 and "0.05" replaces it. The mapping is taken over whole.
bq::data::LoadOptions loadOptionsFromInput(const bq::data::LoadOptions& old, const LoadDetailsInput& input) {
    bq::data::LoadOptions out = old;
    bq_core::ParseNumberOptions lenient{.allowPlus = true, .allowBarePoint = true, .allowSpaces = true};
    for (const auto& [u, text] : input.prices)
        if (auto v = bq_core::parseDouble(text.toStdString(), lenient); v && std::isfinite(*v)) out.spots[u] = *v;
    if (auto r = bq_core::parseDouble(input.rate.toStdString(), lenient); r && std::isfinite(*r)) out.rate = *r;
    if (auto t = bq_core::parseIsoMicros(input.valuationTime.trimmed().toStdString() + "Z"))
        out.valuationTime = bq::data::TimePoint(std::chrono::microseconds(*t));
    out.mapping = input.mapping;
    return out;
}

// Issue and options are taken by value, because the coroutine runs on when the caller's arguments
// may be gone.
QCoro::Task<std::optional<bq::data::LoadOptions>> askLoadOptions(QWidget* context, bq::data::LoadIssue issue,
                                                                 bq::data::LoadOptions options) {
    // Held by shared pointer, since the callbacks in the widgets can outlive the coroutine frame
    // and still use it.
    struct State {
        bool finished = false;
        std::optional<bq::data::LoadOptions> result;
        LoadDetailsInput input;
    };
    auto state = std::make_shared<State>();
    state->input = loadDetailsDefaults(issue, options);
    auto waiter = std::make_unique<DialogWaiter>();
    // The waiter belongs to the coroutine frame. This pointer turns null with it, so a late answer
    // emits nothing.
    QPointer<DialogWaiter> w(waiter.get());
    // Keeps the first answer and ignores later ones, such as the one sent when the layer is
    // destroyed after a button was pressed.
    auto answer = [state, w](std::optional<bq::data::LoadOptions> v) {
        if (state->finished) return;
        state->finished = true;
        state->result = std::move(v);
        if (w) emit w->done();
    };

    auto* card = new DialogCard;
    card->setObjectName(QStringLiteral("deskLoadDetails"));
    card->setFixedWidth(px(520));
    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(px(20), px(18), px(20), px(14));
    outer->setSpacing(px(10));
    outer->addWidget(new TextLine(QStringLiteral("A few details for this file"),
                                  [](const T& t) { return t.k().text(16, {.height = 1.3, .w = 600}); }, false));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, px(6), 0);
    col->setSpacing(px(10));
    col->addWidget(new TextLine(QString::fromStdString(issue.message),
                                [](const T& t) { return t.k().text(13, {.color = t.ink2()}); }));
    // Price field i belongs to entry i of this copy; Continue pairs them by index.
    const std::vector<std::string> spotsOrder = issue.missingSpots;
    std::vector<BqField*> priceFields;
    for (const std::string& u : spotsOrder) {
        auto* f = new BqField(QStringLiteral("Underlying price for ") + QString::fromStdString(u), {.mono = true});
        f->setObjectName(QStringLiteral("price_") + QString::fromStdString(u));
        col->addWidget(f);
        priceFields.push_back(f);
    }
    auto* rate = new BqField(QStringLiteral("Risk-free rate (continuous, e.g. 0.04)"), {.mono = true});
    rate->setObjectName(QStringLiteral("rate"));
    rate->setText(state->input.rate);
    col->addWidget(rate);
    auto* when = new BqField(QStringLiteral("Valuation time, UTC (when the file has no timestamps)"), {.mono = true});
    when->setObjectName(QStringLiteral("valuationTime"));
    when->setText(state->input.valuationTime);
    col->addWidget(when);
    if (!issue.headers.empty()) {
        col->addWidget(new TextLine(QStringLiteral("Column mapping (optional)"),
                                    [](const T& t) { return t.k().text(13, {.w = 600}); }, false));
        for (const std::string& field : canonicalFields()) {
            std::vector<BqChoice> choices{{QString(), QStringLiteral("recognised automatically")}};
            for (const std::string& h : issue.headers)
                choices.push_back({QString::fromStdString(h), QString::fromStdString(h)});
            QVariant current;
            if (auto it = state->input.mapping.find(field); it != state->input.mapping.end())
                current = QString::fromStdString(it->second);
            // A drop-down shows the choice its owner gives it.
            auto holder = std::make_shared<QPointer<BqSelect>>();
            // The callback is made before the address of the new drop-down is known, so it reaches
            // the widget through the holder, which is filled right after. Capturing select itself
            // would copy an uninitialised pointer.
            auto* select = new BqSelect(
                std::move(choices), current,
                [state, field, holder](QVariant v) {
                    state->input.mapping[field] = v.toString().toStdString();
                    if (*holder) (*holder)->setValue(v);
                },
                BqSelect::Options{.label = QString::fromStdString(field), .mono = true});
            *holder = select;
            select->setObjectName(QStringLiteral("map_") + QString::fromStdString(field));
            col->addWidget(select);
        }
    }
    col->addStretch(1);
    scroll->setWidget(body);
    // A short form takes just the height it needs and a long one scrolls: taking px as one to one,
    // a body of 200 gets a minimum of 200, while one of 900 gets 420 and can grow to 480.
    scroll->setMinimumHeight(std::min(px(420), body->sizeHint().height()));
    scroll->setMaximumHeight(px(480));
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(px(8));
    actions->addStretch(1);
    auto* cancel = new BqButton(QStringLiteral("Cancel"), nullptr, {.kind = BqButtonKind::ghost});
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* go = new BqButton(QStringLiteral("Continue"), nullptr, {.kind = BqButtonKind::primary});
    go->setObjectName(QStringLiteral("continue"));
    actions->addWidget(cancel);
    actions->addWidget(go);
    outer->addLayout(actions);

    auto* layer = BqOverlayStack::of(context)->push(card);
    QPointer<BqOverlayLayer> guard(layer);
    cancel->setOnPressed([answer, guard] {
        answer(std::nullopt);
        if (guard) guard->close();
    });
    std::vector<QPointer<BqField>> prices(priceFields.begin(), priceFields.end());
    QPointer<BqField> rg(rate), wg(when);
    go->setOnPressed([answer, guard, state, prices, spotsOrder, rg, wg, options] {
        // The copy already holds the mapping choices, which the drop-downs write at once; the text
        // fields are read only now.
        LoadDetailsInput in = state->input;
        for (std::size_t i = 0; i < prices.size(); ++i)
            if (prices[i]) in.prices[spotsOrder[i]] = prices[i]->text();
        if (rg) in.rate = rg->text();
        if (wg) in.valuationTime = wg->text();
        // The answer is recorded before the layer closes. In the other order a dismissed signal
        // caused by closing could come first and the input would be lost as a cancel.
        answer(loadOptionsFromInput(options, in));
        if (guard) guard->close();
    });
    QObject::connect(layer, &BqOverlayLayer::dismissed, [answer] { answer(std::nullopt); });
    // Covers a layer that is destroyed without being dismissed, for instance along with its
    // window; otherwise the coroutine would go on waiting.
    QObject::connect(layer, &QObject::destroyed, [answer] { answer(std::nullopt); });
    layer->fit();
    // An answer given before this point has already emitted its signal, so waiting for it now
    // would not end.
    if (!state->finished) co_await qCoro(waiter.get(), &DialogWaiter::done);
    co_return state->result;
}

// ---- Samples

bq::data::TimePoint sampleValuationTime() {
    // The dereference counts on this literal being parsable. Samples from the manifest use this
    // fixed moment and not the clock, so their time to expiry is the same on every load.
    return bq::data::TimePoint(std::chrono::microseconds(*bq_core::parseIsoMicros("2026-12-01T20:45:00Z")));
}

std::vector<SampleEntry> samplesFromManifest(const QByteArray& manifest) {
    std::vector<SampleEntry> out;
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so the
    // next check returns an empty list.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(manifest.toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("files") || !j["files"].is_array()) return out;
    for (const auto& f : j["files"]) {
        // A bad entry is skipped and the rest still load. The contains test has to come first, as
        // indexing a const JSON object with a missing key is undefined.
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) continue;
        const std::string name = f["name"].get<std::string>();
        if (name == "thetadata_v2_bulk_quote.json") continue;
        SampleEntry e;
        e.name = QString::fromStdString(name);
        e.title = f.contains("title") && f["title"].is_string() ? QString::fromStdString(f["title"].get<std::string>())
                                                                  : e.name;
        // An absent or malformed job_options becomes an empty object, so the lookups below fall
        // back to the default rate and add nothing to the maps.
        const nlohmann::ordered_json jo = f.contains("job_options") && f["job_options"].is_object()
                                              ? f["job_options"]
                                              : nlohmann::ordered_json::object();
        e.options.rate = jo.contains("rate") && jo["rate"].is_number() ? jo["rate"].get<double>() : 0.04;
        // Copies only numeric members: {"A": 1.5, "B": "x"} adds A alone.
        auto mapOf = [&](const char* key, std::map<std::string, double>& into) {
            if (!jo.contains(key) || !jo[key].is_object()) return;
            for (const auto& [k, v] : jo[key].items())
                if (v.is_number()) into[k] = v.get<double>();
        };
        mapOf("yields", e.options.yields);
        mapOf("underlying_prices", e.options.spots);
        e.options.valuationTime = sampleValuationTime();
        out.push_back(std::move(e));
    }
    return out;
}

// For 250 quotes on A and B from source "file", synthetic and with no delay text, this gives "250
// contracts · A, B · file · synthetic".
QString datasetLine(const bq::data::Dataset& ds) {
    QStringList unders;
    for (const std::string& u : ds.underlyings()) unders << QString::fromStdString(u);
    QString s = fmtInt(static_cast<std::int64_t>(ds.quotes.size())) + QString::fromUtf8(" contracts · ") +
                unders.join(QStringLiteral(", ")) + QString::fromUtf8(" · ") + QString::fromStdString(ds.source);
    if (ds.synthetic) s += QString::fromUtf8(" · synthetic");
    if (!ds.delay.empty()) s += QString::fromUtf8(" · ") + QString::fromStdString(ds.delay);
    return s;
}

}  // namespace bq::desktop

#include "data_screen.moc"

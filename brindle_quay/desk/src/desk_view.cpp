/*
 * Turns loosely typed JSON figures into display texts and tones, and builds the small widgets that
 * desk pages are put together from. Figures pass through d(), which takes numbers and number texts
 * alike, and the money, percent and tone functions fall back to a dash or no tone when it gives
 * none. The helpers that take a widget pointer by reference create, replace or delete the widget
 * and update that pointer, so a page can call them on every refresh. LimitTile holds one record,
 * which setLimit() sends through apply() into child widgets built once.
 */
#include <bq_desk/input_cells.h>
#include <bq_desk/desk_view.h>

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <bq_core/datetime.h>
#include <bq_core/money_text.h>
#include <bq_core/number_text.h>
#include <bq_design_system/axis.h>
#include <bq_design_system/colour.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/ui_scale.h>

#include <bq_desk/desk_live.h>

namespace bq::gd {

using inputs::at;

namespace {

// The first of the keys that is present and not null, as text; "" when none.
std::string firstText(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        // Only null is passed over: an empty text counts as found and ends the search, so the
        // order of the keys is their priority.
        const Json& v = at(object, k);
        if (!v.is_null()) return textOf(v).toStdString();
    }
    return {};
}

// Whole dollar amounts lose their cents: 1500 becomes "$1,500", while 12.5 stays "$12.50". The
// text has two decimals, so ".00" can only match at its end.
QString money(double x) {
    QString s = usd(Json(x));
    s.replace(QLatin1String(".00"), QString());
    return s;
}

}  // namespace

// Numbers of either kind come back as a double. A boolean, null, list or object gives none, and so
// does a text the parser refuses, so callers must test the result before using it.
std::optional<double> d(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bq_core::ParseNumberOptions o;
        // Number texts may carry a leading plus, a bare decimal point or blanks.
        o.allowPlus = true;
        o.allowBarePoint = true;
        o.allowSpaces = true;
        return bq_core::parseDouble(value.get_ref<const std::string&>(), o);
    }
    return std::nullopt;
}

// The result refers either to the argument or to one shared empty object. Nothing is copied, so
// the argument must outlive the use of the result.
const Json& m(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

QString textOf(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(bq_core::writeJson(value));
}

QString text(const Json& object, const char* key) {
    const Json& v = at(object, key);
    return v.is_null() ? QString() : textOf(v);
}

// Returns a copy rather than a reference, because the zero it falls back to is a temporary.
Json orZero(const Json& object, const char* key) {
    const Json& v = at(object, key);
    return v.is_null() ? Json(0) : v;
}

QString textOrZero(const Json& object, const char* key) { return textOf(orZero(object, key)); }

QString usd(const Json& value, bool sign) {
    const std::optional<double> v = d(value);
    // The finite test covers what d() lets through: an infinite or NaN number shows the dash
    // instead of reaching the money formatter.
    if (!v || !std::isfinite(*v)) return kDash;
    return QString::fromStdString(bq_core::moneyText(*v, 2, sign));
}

QString usdShort(double value) {
    if (!std::isfinite(value)) return kDash;
    // The sign follows the shown figure, as in every money text.
    const QString digits = bqCompact(std::fabs(value));
    // True when no digit other than 0 is left after shortening. If a tiny loss comes out as
    // "0.00", it shows as "$0.00" and not "-$0.00".
    const bool zero = std::all_of(digits.begin(), digits.end(), [](QChar c) { return !c.isDigit() || c == u'0'; });
    return (value < 0 && !zero ? QStringLiteral("-$") : QStringLiteral("$")) + digits;
}

QString n(const Json& value, int decimals) {
    const std::optional<double> v = d(value);
    if (!v || !std::isfinite(*v)) return kDash;
    return QString::fromStdString(bq_core::fixedText(*v, decimals));
}

// Takes a fraction, not a percentage: 0.125 with 1 decimal gives "12.5%". Figures that are already
// in percent need another function, such as futuresChange().
QString pct(const Json& value, int decimals) {
    const std::optional<double> v = d(value);
    if (!v || !std::isfinite(*v)) return kDash;
    return QString::fromStdString(bq_core::fixedText(*v * 100, decimals)) + u'%';
}

QString t(const Json& value) {
    if (value.is_null()) return kDash;
    const QString text = textOf(value);
    // Only texts are tried as times. A number keeps its plain text, so an epoch figure would show
    // as digits.
    const std::optional<std::int64_t> micros =
        value.is_string() ? bq_core::parseIsoMicros(value.get_ref<const std::string&>(), bq_core::NoZone::Utc)
                          : std::nullopt;
    if (!micros) return text;
    const bq_core::DateTimeFields f = bq_core::easternFromUtcMicros(*micros).fields;
    // Each part is padded to two digits, so 14:30:05 UTC in winter, five hours ahead of New York,
    // reads "09:30:05 ET".
    return QStringLiteral("%1:%2:%3 ET")
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'))
        .arg(f.second, 2, 10, QLatin1Char('0'));
}

// Zero and NaN give no tone, but an infinite value still gets one by its sign, although usd() and
// n() write it as a dash.
std::optional<QColor> toneOf(const BqTokens& tokens, const Json& value) {
    const std::optional<double> v = d(value);
    if (!v || std::isnan(*v)) return std::nullopt;
    if (*v > 0) return tokens.ok;
    if (*v < 0) return tokens.bad;
    return std::nullopt;
}

// The match is case-sensitive and looks at the start only: "Delayed 15 min" is warn, "15 min
// delayed" is accent.
BqTone paneBadgeTone(const QString& badge) {
    return badge.startsWith(QLatin1String("Delayed")) ? BqTone::warn : BqTone::accent;
}

BqPanel* pane(const QString& title, QWidget* content, PaneOptions options) {
    std::vector<QWidget*> actions = std::move(options.actions);
    // The badge is added last, so it stands after the caller's own actions.
    if (options.badge) actions.push_back(new BqBadge(*options.badge, paneBadgeTone(*options.badge), false));
    auto* panel = new BqPanel(content, BqPanel::Options{.title = title, .actions = std::move(actions), .flush = true});
    panel->setObjectName(QStringLiteral("deskPane"));
    return panel;
}

// Chooses in three steps. A stream record without a headline loses to the section's, whatever that
// holds. A section record that is empty, or whose "fresh" is not exactly true, loses to the
// stream's. Only when both are usable do their times decide.
Json limitOf(const DeskLive& live, const Json& sectionRecord) {
    const Json& ev = live.limit();
    if (!ev.is_object() || at(ev, "headline").is_null()) return sectionRecord;
    const Json& fresh = at(sectionRecord, "fresh");
    if (!sectionRecord.is_object() || sectionRecord.empty() || !(fresh.is_boolean() && fresh.get<bool>())) return ev;
    const std::string evTime = firstText(ev, {"ts", "checked", "since"});
    const std::string secTime = firstText(sectionRecord, {"checked", "since"});
    // The times are compared as texts, character by character, which follows time order only while
    // both are written in the same form. With 14:05 on the stream and 14:10 in the section on one
    // day, the section's record wins; a tie or a section without a time goes to the stream.
    return evTime < secTime ? sectionRecord : ev;
}

// --- Loading and About -------------------------------------------------------

Loading::Loading(QWidget* parent) : BqLoading(QStringLiteral("Loading the desk"), parent) {
    setObjectName(QStringLiteral("deskLoading"));
}

// Safe to repeat: the loading line is made once and its pointer is cleared when it goes, so a
// later empty state can make it again. The body is only ever hidden here; after a false result the
// caller has to show it.
bool holdLoading(bool empty, QLayout* col, QWidget*& loading, QWidget* body) {
    if (empty) {
        if (!loading) {
            loading = new Loading(col->parentWidget());
            col->addWidget(loading);
        }
        if (body) body->hide();
        return true;
    }
    if (loading) {
        delete loading;
        loading = nullptr;
    }
    return false;
}

About::About(const QString& text, QWidget* parent) : BqRestyled(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(text, this);
    label_->setWordWrap(true);
    col->addWidget(label_);
    restyle();
}

QString About::text() const { return label_->text(); }

// The pointer must already refer to a paragraph in col, since its text is read first. The old
// widget is deleted, so a copy of the pointer kept elsewhere would dangle after a change.
void replaceAbout(QLayout* col, About*& about, const QString& text) {
    if (text == about->text()) return;
    auto* next = new About(text);
    col->replaceWidget(about, next);
    delete about;
    about = next;
}

void About::restyle() {
    const BqTokens& tk = BqTokens::read(this);
    bqSetLabelStyle(label_, tk.text(12.5, {.color = tk.ink2, .height = 1.5}));
}

// --- The daily loss limit -----------------------------------------------------

LimitTile::LimitTile(const Json& limit, QWidget* parent) : BqRestyled(parent) {
    setObjectName(QStringLiteral("limitTile"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    body_ = new QWidget(this);
    outer->addWidget(body_);
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(bqIntPx(16), bqIntPx(10), bqIntPx(12), bqIntPx(10));
    col->setSpacing(bqIntPx(4));
    auto* top = new QHBoxLayout();
    top->setSpacing(bqIntPx(8));
    title_ = new QLabel(QStringLiteral("Daily loss limit"), body_);
    badge_ = new BqBadge(QString(), BqTone::neutral, true, body_);
    top->addWidget(title_);
    top->addWidget(badge_);
    top->addStretch(1);
    col->addLayout(top);
    headline_ = new QLabel(body_);
    headline_->setWordWrap(true);
    col->addWidget(headline_);
    detail_ = new QLabel(body_);
    detail_->setWordWrap(true);
    col->addWidget(detail_);
    meterRow_ = new QWidget(body_);
    auto* row = new QHBoxLayout(meterRow_);
    row->setContentsMargins(0, bqIntPx(2), 0, 0);
    row->setSpacing(bqIntPx(10));
    meter_ = new BqMeter(0, 6, meterRow_);
    used_ = new QLabel(meterRow_);
    row->addWidget(meter_, 1, Qt::AlignVCenter);
    row->addWidget(used_, 0, Qt::AlignVCenter);
    col->addWidget(meterRow_);
    // Must follow the creation of the child widgets, because apply() writes to them.
    setLimit(limit);
    restyle();
}

bool LimitTile::reduceOnly() const { return inputs::isText(at(limit_, "mode"), "reduce_only"); }

// A record whose mode is neither of the two known ones, or has none, reads as not checked;
// badgeTone() follows the same order, so text and colour agree.
QString LimitTile::badgeText() const {
    if (reduceOnly()) return QStringLiteral("Reduce-only");
    if (inputs::isText(at(limit_, "mode"), "normal")) return QStringLiteral("Trading normally");
    return QStringLiteral("Not checked yet");
}

BqTone LimitTile::badgeTone() const {
    if (reduceOnly()) return BqTone::accent;
    if (inputs::isText(at(limit_, "mode"), "normal")) return BqTone::ok;
    return BqTone::neutral;
}

QString LimitTile::headline() const { return textOf(at(limit_, "headline")); }

// The record's own "why" wins. Otherwise the sentence is built around the cap, with 1500 standing
// in when "limit" is no number: a limit of 2000 gives "At -$2,000 on the day".
QString LimitTile::headlineTip() const {
    const QString why = textOf(at(limit_, "why"));
    if (!why.isEmpty()) return why;
    const double cap = d(at(limit_, "limit")).value_or(1500);
    return QStringLiteral("At -") + money(cap) +
           QStringLiteral(" on the day K9 stops opening new trades until the next trading day. It never turns "
                          "itself off.");
}

QString LimitTile::detail() const { return textOf(at(limit_, "detail")); }

// Depends on "used", the share that drives the meter, and not on "used_usd", which only feeds the
// text beside it.
bool LimitTile::showsMeter() const { return !reduceOnly() && d(at(limit_, "used")).has_value(); }

// Missing amounts still give a full text: with neither figure present it reads "$0 of $1,500". The
// cap's fallback matches the one in headlineTip().
QString LimitTile::usedText() const {
    const double cap = d(at(limit_, "limit")).value_or(1500);
    const double used = d(at(limit_, "used_usd")).value_or(0);
    return money(used) + QStringLiteral(" of ") + money(cap);
}

void LimitTile::setLimit(const Json& limit) {
    // Anything but an object is stored as an empty one, so the emptiness of limit_ is the single
    // test for showing nothing, here and in the size hints and painting.
    limit_ = limit.is_object() ? limit : Json::object();
    apply();
}

void LimitTile::apply() {
    const bool empty = limit_.empty();
    body_->setVisible(!empty);
    if (!empty) {
        badge_->setText(badgeText());
        badge_->setTone(badgeTone());
        headline_->setText(headline());
        headline_->setToolTip(headlineTip());
        detail_->setText(detail());
        // An empty detail label is hidden so that it takes no row or spacing.
        detail_->setVisible(!detail().isEmpty());
        meterRow_->setVisible(showsMeter());
        if (showsMeter()) {
            // The dereference relies on showsMeter() having found a number in "used".
            meter_->setValue(*d(at(limit_, "used")));
            used_->setText(usedText());
        }
    }
    // The size hint switches between zero and the real size as the record empties or fills, so the
    // parent layout has to be told; the repaint picks up a change of mode.
    updateGeometry();
    update();
}

QSize LimitTile::sizeHint() const { return limit_.empty() ? QSize(0, 0) : BqRestyled::sizeHint(); }
QSize LimitTile::minimumSizeHint() const { return limit_.empty() ? QSize(0, 0) : BqRestyled::minimumSizeHint(); }

void LimitTile::restyle() {
    const BqTokens& tk = BqTokens::read(this);
    bqSetLabelStyle(title_, tk.text(11.5, {.color = tk.muted, .w = 600}));
    bqSetLabelStyle(headline_, tk.text(14.5, {.color = tk.ink, .w = 600}));
    bqSetLabelStyle(detail_, tk.text(12, {.color = tk.ink2}));
    bqSetLabelStyle(used_, tk.mono(11.5, {.color = tk.ink2}));
}

void LimitTile::paintEvent(QPaintEvent*) {
    if (limit_.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const BqTokens& tk = BqTokens::of(this);
    const bool reduce = reduceOnly();
    const QColor fill = reduce ? tk.accentSoft() : tk.surface;
    const QColor border = reduce ? bqWithAlpha(tk.accent, tk.isDark ? 0.45 : 0.35) : tk.line;
    const QColor stripe = reduce ? tk.accent : tk.line;
    // The half-pixel inset centres the one-pixel border inside the widget, so that its outer half
    // is not cut off: a width of 200 gives edges at 0.5 and 199.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double r = bqPx(6);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, r, r);
    QPainterPath clip;
    clip.addRoundedRect(box, r, r);
    // The clip makes the square-cornered stripe follow the box's rounded left corners. It is set
    // after the box is drawn, so the border is not clipped.
    p.setClipPath(clip);
    p.fillRect(QRectF(box.left(), box.top(), bqPx(3), box.height()), stripe);
}

// --- The broker badge ----------------------------------------------------------

QString brokerText(const Json& value) {
    if (value.is_string() && value.get_ref<const std::string&>() == "ibkr") return QStringLiteral("IBKR");
    if (value.is_string() && value.get_ref<const std::string&>() == "alpaca") return QStringLiteral("Alpaca");
    return textOf(value);
}

// Only the exact text "ibkr" is warn; null and unknown values share the accent tone.
BqTone brokerTone(const Json& value) {
    return value.is_string() && value.get_ref<const std::string&>() == "ibkr" ? BqTone::warn : BqTone::accent;
}

BqButton* refreshButton(std::function<void()> onTap) {
    return new BqButton(QStringLiteral("Refresh"), std::move(onTap),
                        BqButton::Options{.icon = &BqIcons::refresh, .kind = BqButtonKind::ghost, .small = true});
}

// Works like holdLoading(), with the same rule for the pointer, but touches no page body: hiding
// the rest of the page is up to the caller.
bool holdUnavailable(bool allowed, QLayout* col, QWidget*& note) {
    if (!allowed) {
        if (!note) {
            auto* box = new QWidget(col->parentWidget());
            auto* c = new QVBoxLayout(box);
            c->setContentsMargins(bqIntPx(16), bqIntPx(14), bqIntPx(16), 0);
            c->addWidget(new BqNote(QStringLiteral("This screen is not available."), BqTone::warn));
            // The stretch takes up the spare height and keeps the note at the top.
            c->addStretch(1);
            note = box;
            col->addWidget(note);
        }
        return true;
    }
    if (note) {
        delete note;
        note = nullptr;
    }
    return false;
}

BqBadge* broker(const Json& value, QWidget* parent) {
    return new BqBadge(brokerText(value), brokerTone(value), false, parent);
}

}  // namespace bq::gd

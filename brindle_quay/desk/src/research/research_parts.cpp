/*
 * Turns the registry's JSON values into the texts, colours and small widgets that its cards and
 * pages show. Odd or missing values end in something that can be shown instead of an error: the
 * readers fall back to empty values, and the label tables hand back the key they were given when
 * they do not know it. chipText feeds both chipSize and paintChip, so a chip measured in one place
 * has the same font when painted in another. Chip wraps these functions as a widget, while painted
 * cards call them directly.
 */
#include <bq_desk/research/research_parts.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <bq_core/datetime.h>
#include <bq_core/json_member.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/ui_scale.h>

namespace bq::gd::research {

QString s(const Json& value) { return textOf(value); }

const Json& l(const Json& value) {
    // Static, so that the returned reference outlives the call when the value is not a list.
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

const Json& key(const Json& object, const char* name) { return bq_core::member(object, name); }

QString date(const Json& value) {
    const QString text = s(value);
    QString iso = text;
    // Without the Z a bare day would count as local time, and a midnight east of Greenwich still
    // falls on the day before in UTC.
    if (iso.size() == 10) iso += QStringLiteral("T00:00:00Z");
    const std::optional<std::int64_t> micros = bq_core::parseIsoMicros(iso.toStdString(), bq_core::NoZone::Local);
    if (!micros) return text.isEmpty() ? QStringLiteral("not run yet") : text;
    constexpr std::int64_t perDay = 86'400'000'000LL;
    // Division truncates towards zero, so a moment before 1970 that is not a whole day needs one
    // day less: -1 microsecond gives 0, then -1, which is 31 Dec 1969. The day shown is the UTC
    // day, whatever offset the text had.
    std::int64_t days = *micros / perDay;
    if (*micros % perDay < 0) --days;
    const bq_core::CivilDate day = bq_core::civilFromDays(days);
    return QStringLiteral("%1 %2 %3")
        .arg(day.day)
        .arg(QString::fromLatin1(bq_core::monthAbbrev(day.month)))
        .arg(static_cast<qlonglong>(day.year), 4, 10, QLatin1Char('0'));
}

QString verdictLabel(const QString& verdict) {
    if (verdict == u"edge") return QStringLiteral("Edge");
    if (verdict == u"promising") return QStringLiteral("Promising");
    if (verdict == u"no_edge") return QStringLiteral("No edge");
    if (verdict == u"idea") return QStringLiteral("Idea");
    return verdict;
}

QColor verdictColor(const BqTokens& tokens, const QString& verdict) {
    if (verdict == u"edge") return tokens.ok;
    if (verdict == u"promising") return tokens.accent;
    if (verdict == u"idea") return tokens.isDark ? QColor(0xB7, 0x9B, 0xFF) : QColor(0x6A, 0x3F, 0xD0);
    // "no_edge" lands here together with the unknown verdicts. headlineColor recognises both by
    // this very colour, so a change here must be made there as well.
    return tokens.ink2;
}

QString verdictExplainer(const QString& verdict) {
    if (verdict == u"edge") return QStringLiteral("We measured an edge and it held on data kept aside.");
    if (verdict == u"promising") return QStringLiteral("A good sign, but it needs more data before we trust it.");
    if (verdict == u"no_edge") return QStringLiteral("We tested it and the edge is not there.");
    if (verdict == u"idea") return QStringLiteral("Not tested yet: something worth exploring.");
    return {};
}

QString statusLabel(const QString& status) {
    if (status == u"running") return QStringLiteral("Running");
    if (status == u"rerun_due") return QStringLiteral("Re-run due");
    if (status == u"done") return QStringLiteral("Done");
    if (status == u"idea") return QStringLiteral("Not started");
    return status;
}

QColor statusColor(const BqTokens& tokens, const QString& status) {
    if (status == u"running") return tokens.accent;
    if (status == u"rerun_due") return tokens.warn;
    // "done" and "idea" share the muted colour with unknown statuses.
    return tokens.muted;
}

QString areaLabel(const QString& area) {
    if (area == u"trading") return QStringLiteral("Trading idea");
    if (area == u"execution") return QStringLiteral("Getting fills");
    if (area == u"forecasting") return QStringLiteral("Forecasting");
    if (area == u"validation") return QStringLiteral("Checking our numbers");
    if (area == u"compute") return QStringLiteral("Compute benchmark");
    return area;
}

namespace {
constexpr double kChipPadX = 9;
constexpr double kChipPadY = 2;
}  // namespace

BqTextStyle chipText(const BqTokens& tokens, const QColor& color) {
    return tokens.text(13.5, {.color = color, .height = 1.35, .w = 600});
}

QSizeF chipSize(const BqTokens& tokens, const QString& label) {
    // The colour has no part in the size; only the font and the line height count. At a scale of 1
    // a label 60 pixels wide gives 60 + 2 * 9 + 2 = 80: the padding and a 1-pixel border on both
    // sides.
    const BqTextStyle style = chipText(tokens, tokens.ink);
    return {std::ceil(bqTextWidth(style, label) + bqPx(2 * kChipPadX + 2)),
            std::ceil(style.lineBox() + bqPx(2 * kChipPadY + 2))};
}

void paintChip(QPainter& p, const BqTokens& tokens, const QRectF& rect, const QString& label, const QColor& color,
               bool filled) {
    // Half a pixel in on each side puts the middle of the 1-pixel pen on pixel centres, which
    // keeps the border sharp and inside rect. A radius of half the height makes the ends full half
    // circles.
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    if (filled) {
        QColor fill = color;
        fill.setAlphaF(tokens.isDark ? 0.18 : 0.10);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, radius, radius);
    }
    QColor edge = color;
    edge.setAlphaF(tokens.isDark ? 0.55 : 0.45);
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, radius, radius);
    bqDrawText(p, rect, chipText(tokens, color), label, Qt::AlignCenter);
}

Chip::Chip(QString label, QColor color, bool filled, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), color_(std::move(color)), filled_(filled) {
    // Fixed both ways, so that a layout does not stretch the pill beyond its label.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // No label, no chip: an empty pill says nothing.
    if (label_.isEmpty()) hide();
}

QSize Chip::sizeHint() const {
    const QSizeF size = chipSize(BqTokens::of(this), label_);
    return {static_cast<int>(size.width()), static_cast<int>(size.height())};
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintChip(p, BqTokens::of(this), QRectF(rect()), label_, color_, filled_);
}

Chip* verdictChip(const BqTokens& tokens, const QString& verdict, QWidget* parent) {
    return new Chip(verdictLabel(verdict), verdictColor(tokens, verdict), true, parent);
}

Chip* statusChip(const BqTokens& tokens, const QString& status, QWidget* parent) {
    return new Chip(statusLabel(status), statusColor(tokens, status), false, parent);
}

Caveat::Caveat(const QString& text, QWidget* parent) : BqRestyled(parent), text_(text) {
    // label_ stays null on this path, which is why shownText and restyle test it first.
    if (text_.isEmpty()) {
        setFixedSize(0, 0);
        hide();
        return;
    }
    auto* row = new QHBoxLayout(this);
    // The 15 at the left is the 3-pixel rule of paintEvent plus 12, the same clear space as at the
    // right.
    row->setContentsMargins(bqIntPx(15), bqIntPx(10), bqIntPx(12), bqIntPx(10));
    label_ = new QLabel(this);
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::RichText);
    // The label reads rich text, so the caveat is escaped; a "<" in it would otherwise be taken
    // for the start of a tag.
    label_->setText(QStringLiteral("<b>Caveat: </b>") + text_.toHtmlEscaped());
    row->addWidget(label_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The first styling has to happen here: a virtual call made while the base is being
    // constructed does not reach this class.
    restyle();
}

QString Caveat::shownText() const { return label_ ? QStringLiteral("Caveat: ") + text_ : QString(); }

void Caveat::restyle() {
    if (!label_) return;
    const BqTokens& tokens = BqTokens::of(this);
    bqSetLabelStyle(label_, tokens.text(14.5, {.color = tokens.ink2, .height = 1.45}));
    // The background and the rule come from the tokens in paintEvent, not from the label's style,
    // so the box needs its own repaint.
    update();
}

void Caveat::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    const BqTokens& tokens = BqTokens::of(this);
    QPainter p(this);
    p.fillRect(rect(), tokens.hover);
    p.fillRect(QRectF(0, 0, bqPx(3), height()), tokens.warn);
}

}  // namespace bq::gd::research

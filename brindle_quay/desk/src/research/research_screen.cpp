/*
 * Shows the research registry as filterable study cards and, once a card is opened, that study's
 * full view. ResearchScreen fetches the index and the studies in coroutines, stores the answers
 * and calls rebuild, which compares a text key of the shown state with the previous one and
 * replaces the content only when they differ. Whatever changes the picture must therefore change
 * that key, through a version counter, the filter, the error or the open id. StudyCard derives its
 * height and its painting from one measured list of pieces, so the two stay in step.
 */
#include <bq_desk/research/research_screen.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <bq_api/console_api.h>
#include <bq_api/http.h>
#include <bq_core/json_member.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/app_controller.h>
#include <bq_app/screen_registry.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/research/research_chart.h>
#include <bq_desk/research/research_parts.h>
#include <bq_desk/research/study_blocks.h>
#include <bq_desk/research/study_view.h>
#include <bq_desk/desk_sections.h>
#include <bq_platform/platform.h>

namespace bq::gd::research {

// ---- the tables and texts --------------------------------------------------

const std::vector<FilterInfo>& researchFilters() {
    // The order here is the order of the pills. The third column is the name looked up in the
    // index's "counts" by filterLabel; filterKeeps does not read it and has its own comparisons,
    // so a new row needs a new case there too.
    static const std::vector<FilterInfo> rows = {
        {Filter::all, "All", "all"},           {Filter::edge, "Edge", "edge"},
        {Filter::promising, "Promising", "promising"}, {Filter::noEdge, "No edge", "no_edge"},
        {Filter::ideas, "Ideas", "idea"},      {Filter::rerun, "Re-run due", "rerun_due"}};
    return rows;
}

bool filterKeeps(Filter filter, const Json& row) {
    const QString verdict = s(key(row, "verdict"));
    switch (filter) {
        case Filter::all: return true;
        case Filter::edge: return verdict == u"edge";
        case Filter::promising: return verdict == u"promising";
        case Filter::noEdge: return verdict == u"no_edge";
        case Filter::ideas: return verdict == u"idea";
        // The one filter that goes by status instead of verdict, so a study can appear both here
        // and under its verdict.
        case Filter::rerun: return s(key(row, "status")) == u"rerun_due";
    }
    return false;
}

QString filterLabel(Filter filter, const Json& index) {
    for (const FilterInfo& f : researchFilters()) {
        if (f.value != filter) continue;
        QString label = QString::fromUtf8(f.label);
        const Json& counts = m(key(index, "counts"));
        // The number is the one the service sent, not a count of the rows at hand. With "edge": 3
        // the label is "Edge (3)"; without the entry it stays "Edge".
        if (counts.contains(f.countKey)) label += QStringLiteral(" (") + s(counts[f.countKey]) + u')';
        return label;
    }
    return {};
}

std::vector<Json> studyRows(const Json& index) {
    return bq_core::objectsOf(key(index, "studies"));
}

namespace {
std::int64_t runsOf(const Json& row) {
    const Json& runs = key(row, "runs");
    if (!runs.is_number()) return 0;
    const double v = runs.get<double>();
    // The bound keeps the cast defined, as a double beyond the range of int64 has no valid
    // conversion. It also lies just under 2^53 (about 9.007e15), up to which a double holds whole
    // numbers exactly. A fraction is cut: 2.9 counts as 2.
    if (!std::isfinite(v) || std::fabs(v) > 9e15) return 0;
    return static_cast<std::int64_t>(std::trunc(v));
}
}  // namespace

QString cardFooter(const Json& row) {
    // An idea has no run to report, so its footer gives the day it was created.
    if (s(key(row, "verdict")) == u"idea") return QStringLiteral("Added ") + date(key(row, "created"));
    QString text = QStringLiteral("Last run ") + date(key(row, "last_run"));
    const std::int64_t runs = runsOf(row);
    // The count appears from two runs on: "Last run 4 Dec 2026 · 3 runs", but just the date for a
    // single run or an unreadable count.
    if (runs >= 2) text += QStringLiteral(" \u00B7 ") + QString::number(runs) + QStringLiteral(" runs");
    return text;
}

QColor headlineColor(const BqTokens& tokens, const QString& verdict) {
    const QColor c = verdictColor(tokens, verdict);
    // ink2 marks the verdicts without a colour of their own ("no_edge" and unknown ones). Their
    // headline value takes the full ink instead of the softer text colour.
    return c == tokens.ink2 ? tokens.ink : c;
}

std::optional<QString> studyPath(const QString& id) {
    // The id becomes one segment of the path. When it cannot be one there is no path at all, and
    // open shows a message instead of sending a request.
    const std::optional<QByteArray> segment = bq_api::pathSegment(id);
    if (!segment) return std::nullopt;
    return QStringLiteral("desk/research/") + QString::fromLatin1(*segment);
}

ResearchDeps ResearchDeps::forApp() {
    ResearchDeps d;
    d.option = [](const QString& name) { return bq::app::startOption(name); };
    return d;
}

// ---- painted text ------------------------------------------------------------

namespace {

// Both constants are unscaled and go through bqPx where they are used. kShadowRoom is added to the
// height in pieces and taken off the bottom again in paintContent; the two places must stay
// matched.
constexpr double kCardPad = 18;
constexpr double kShadowRoom = 3;
// How long the index and a study may take to arrive.
constexpr std::chrono::milliseconds kCallLimit = std::chrono::seconds(40);

struct Wrapped {
    // Positions in the original text, without the blanks at the break. An empty text or a width of
    // zero or less gives no lines, hence no height.
    std::vector<std::pair<int, int>> lines;  // start, length
};

// The advances of words in one font, kept: cards share most of their words
// (labels, chips, dates), and a page measures every card at several widths.
struct Advances {
    QFontMetricsF metrics;
    QHash<QString, double> words;
    double of(QStringView word) {
        const QString w = word.toString();
        const auto it = words.constFind(w);
        if (it != words.constEnd()) return *it;
        // Keeps the cache from growing without end. Dropping everything costs no more than
        // measuring the words again.
        if (words.size() > 20000) words.clear();
        const double a = metrics.horizontalAdvance(w);
        words.insert(w, a);
        return a;
    }
};

Advances& advancesOf(const BqTextStyle& style) {
    static std::map<QString, Advances> fonts;
    // Everything that alters a word's width belongs in this key, including the interface scale.
    // Colour and line height are left out because they do not, so styles that differ only in those
    // share one cache.
    const QString key = style.family + u'/' + QString::number(style.size * bqPx(1)) + u'/' +
                        QString::number(style.weight) + u'/' + QString::number(style.letterSpacing);
    // A std::map keeps its nodes in place, so a reference handed out earlier stays valid when
    // another font is added.
    auto it = fonts.find(key);
    if (it == fonts.end()) it = fonts.emplace(key, Advances{QFontMetricsF(style.font()), {}}).first;
    return it->second;
}

// Greedy line breaking at blanks by word advances; a word wider than the line
// stands on its own line. Painting uses the same breaks.
Wrapped wrap(const BqTextStyle& style, const QString& text, double width) {
    // With a width of 100, a blank of 5 and words of 40, 50 and 30, the first two make 40 + 5 + 50
    // = 95 and stay together; adding the third would make 130, so it starts a second line.
    Wrapped out;
    if (text.isEmpty() || width <= 0) return out;
    Advances& advances = advancesOf(style);
    const double space = advances.of(u" ");
    int lineStart = 0, lineEnd = 0;
    double lineWidth = 0;
    bool empty = true;
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n) {
        int j = i;
        while (j < n && text[j] != u' ') ++j;
        const double w = advances.of(QStringView(text).mid(i, j - i));
        // The test on empty lets the first word in whatever its width, so an overlong word never
        // leaves an empty line in front of it.
        if (!empty && lineWidth + space + w > width) {
            out.lines.emplace_back(lineStart, lineEnd - lineStart);
            lineStart = i;
            lineWidth = w;
        } else {
            lineWidth += (empty ? 0 : space) + w;
        }
        empty = false;
        // Set to the end of the word, before the blanks are skipped, so a line's length leaves out
        // the blanks at its end.
        lineEnd = j;
        i = j;
        while (i < n && text[i] == u' ') ++i;
    }
    if (!empty) out.lines.emplace_back(lineStart, lineEnd - lineStart);
    return out;
}

double wrappedHeight(const BqTextStyle& style, const QString& text, double width) {
    // Counts the same lines that paintWrapped draws, provided both get the same style, text and
    // width. A caller that narrows the box between measuring and painting may get more lines than
    // it made room for.
    return style.lineBox() * static_cast<double>(wrap(style, text, width).lines.size());
}

void paintWrapped(QPainter& p, const BqTextStyle& style, const QString& text, const QRectF& box) {
    double y = box.top();
    for (const auto& [start, len] : wrap(style, text, box.width()).lines) {
        // The words were measured one by one, and the whole line may come out slightly wider than
        // their sum; the 2 extra pixels take up that difference.
        bqDrawText(p, QRectF(box.left(), y, box.width() + 2, style.lineBox()), style, text.mid(start, len).trimmed());
        y += style.lineBox();
    }
}

// A wrapping text whose first `bold` characters are bold ("Caveat: ").
void paintLead(QPainter& p, const BqTextStyle& style, const QString& text, int bold, const QRectF& box) {
    QTextLayout layout(text, style.font());
    QTextOption option;
    // Unlike wrap, this also breaks inside a word that is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QTextCharFormat strong;
    strong.setFontWeight(QFont::Bold);
    layout.setFormats({QTextLayout::FormatRange{0, bold, strong}});
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        // An invalid line means that the text is used up; this is the way out of the loop.
        if (!line.isValid()) break;
        line.setLineWidth(box.width());
        // Lines advance by the style's line box, not by the font's own line height, and each is
        // centred in its box. With a box of 21 and a line of 17 the text starts 2 pixels down.
        line.setPosition(QPointF(0, y + (style.lineBox() - line.height()) / 2));
        y += style.lineBox();
    }
    layout.endLayout();
    p.setPen(style.color);
    layout.draw(&p, box.topLeft());
}

}  // namespace

// ---- the card ----------------------------------------------------------------

struct StudyCard::Piece {
    // One painted part of the card, placed in the card's own coordinates. For chips the text is
    // just a mark, "v" for the verdict or "s" for the status, and paintContent looks up the label
    // and colour itself.
    enum Kind { chips, para, caveat, footer } kind;
    QRectF rect;
    BqTextStyle style;
    QString text;
};

// Reads the row's texts once, so that measuring and painting never go back to the JSON. The tap
// handler belongs to the hover base, which makes the whole card one target.
StudyCard::StudyCard(const Json& row, std::function<void()> onOpen, QWidget* parent)
    : BqHover(Options{.onTap = std::move(onOpen), .tooltip = QStringLiteral("Open the study"), .focusable = true},
              parent),
      row_(row),
      hover_(new BqTransition(this, 120)) {
    verdict_ = s(key(row, "verdict"));
    status_ = s(key(row, "status"));
    area_ = areaLabel(s(key(row, "area")));
    title_ = s(key(row, "title"));
    question_ = s(key(row, "question"));
    footer_ = cardFooter(row);
    const Json& h = key(row, "headline");
    // An empty object counts as no headline. The card then shows the verdict line instead, so just
    // one of the two sets of fields is filled.
    headline_ = h.is_object() && !h.empty();
    if (headline_) {
        hLabel_ = s(key(h, "label"));
        hValue_ = s(key(h, "value"));
        hPlain_ = s(key(h, "plain"));
        hCaveat_ = s(key(h, "caveat"));
    } else {
        verdictLine_ = s(key(row, "verdict_line"));
    }
    const Json& spark = key(row, "spark");
    if (spark.is_object()) {
        spark_ = new ResearchSpark(spark, this);
        // Without this the sparkline, a child widget lying on the card, would take the mouse
        // events meant for the card beneath it.
        spark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height follows from the wrapping, so a layout has to ask heightForWidth instead of
    // trusting a fixed hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QColor StudyCard::valueColor() const { return headlineColor(BqTokens::of(this), verdict_); }

// Lays the card out from top to bottom for one width, with y as the running edge. It draws
// nothing: the results serve heightForWidth, the sparkline's geometry and paintContent alike, and
// any text added to the card has to be added here to get its room.
std::vector<StudyCard::Piece> StudyCard::pieces(double width, double* height, double* sparkTop,
                                                double* sparkHeight) const {
    const BqTokens& t = BqTokens::of(this);
    const double pad = bqPx(kCardPad);
    const double inner = std::max(0.0, width - 2 * pad);
    std::vector<Piece> out;
    double y = pad;
    // The chips and the area: one wrapping line.
    {
        const QSizeF a = chipSize(t, verdictLabel(verdict_));
        const QSizeF b = chipSize(t, statusLabel(status_));
        const BqTextStyle areaStyle = t.text(12.5, {.color = t.muted});
        // Rounded up with a pixel to spare, because paintWrapped breaks the text again at this
        // width and must not split it over two lines.
        const double areaW = std::ceil(bqTextWidth(areaStyle, area_)) + 1;
        double x = pad, rowTop = y, rowH = a.height();
        const double gap = bqPx(8);
        // Places the next item on the row or starts a new one. At a scale of 1 with inner = 300,
        // chips of 80 and 70 put x at 18, 106 and then 184; an area of 160 would end at 344, past
        // 18 + 300 = 318, so it moves down. The test x > pad keeps an item wider than the card
        // from opening a row after an empty one.
        auto place = [&](double w, double h) {
            if (x > pad && x + w > pad + inner) {
                x = pad;
                rowTop += rowH + gap;
                rowH = h;
            }
            const QRectF r(x, rowTop, w, h);
            x += w + gap;
            rowH = std::max(rowH, h);
            return r;
        };
        // A study without a verdict or a status shows no empty chip for it.
        if (!verdictLabel(verdict_).isEmpty())
            out.push_back({Piece::chips, place(a.width(), a.height()), chipText(t, verdictColor(t, verdict_)), QStringLiteral("v")});
        if (!statusLabel(status_).isEmpty())
            out.push_back({Piece::chips, place(b.width(), b.height()), chipText(t, statusColor(t, status_)), QStringLiteral("s")});
        if (!area_.isEmpty()) {
            // The area takes the chips' height so that it counts as an equal in the row.
            QRectF r = place(areaW, a.height());
            out.push_back({Piece::para, r, areaStyle, area_});
        }
        y = rowTop + rowH + bqPx(10);
    }
    auto para = [&](const BqTextStyle& st, const QString& text, double after) {
        // A missing text costs neither its height nor the gap after it, so the parts below simply
        // move up.
        if (text.isEmpty()) return;
        const double h = wrappedHeight(st, text, inner);
        out.push_back({Piece::para, QRectF(pad, y, inner, h), st, text});
        y += h + after;
    };
    para(t.text(19, {.height = 1.3, .w = 600}), title_, bqPx(4));
    para(t.text(14.5, {.color = t.ink2, .height = 1.45}), question_, bqPx(10));
    if (headline_) {
        para(t.text(12.5, {.color = t.muted, .w = 500}), hLabel_, bqPx(2));
        para(t.text(24, {.color = headlineColor(t, verdict_), .height = 1.25, .w = 700}), hValue_, bqPx(2));
        para(t.text(14.5, {.height = 1.45}), hPlain_, bqPx(8));
        if (!hCaveat_.isEmpty()) {
            const BqTextStyle st = t.text(14.5, {.color = t.ink2, .height = 1.45});
            // The 27 is the inset of the text at both sides (15 + 12), and the 20 the room above
            // and below it (10 + 10). paintContent uses the same four numbers, and they have to
            // change together.
            const double h = wrappedHeight(st, QStringLiteral("Caveat: ") + hCaveat_, inner - bqPx(27)) + bqPx(20);
            out.push_back({Piece::caveat, QRectF(pad, y, inner, h), st, QStringLiteral("Caveat: ") + hCaveat_});
            y += h + bqPx(8);
        }
    } else {
        para(t.text(14.5, {.height = 1.45}), verdictLine_, bqPx(8));
    }
    *sparkTop = y;
    *sparkHeight = spark_ && !spark_->empty() ? spark_->heightForWidth(static_cast<int>(inner)) : 0;
    // A sparkline with too few numbers has no painter and gets neither height nor gap.
    if (*sparkHeight > 0) y += *sparkHeight + bqPx(10);
    const BqTextStyle foot = t.text(12.5, {.color = t.muted});
    out.push_back({Piece::footer, QRectF(pad, y, inner, foot.lineBox()), foot, footer_});
    y += foot.lineBox() + pad;
    *height = y + bqPx(kShadowRoom);
    return out;
}

// Defined here because the cached pieces can be destroyed only where Piece is a complete type.
StudyCard::~StudyCard() = default;

// Returns the layout for a width from a small ring of recent results, since layouts ask for
// several widths in turn. A miss overwrites the oldest slot, so the reference is good only until
// later misses come round to that slot; do not store it. The scale is part of the match, which
// makes a change of interface scale measure again by itself.
const StudyCard::Measured& StudyCard::measured(int width) const {
    const double scale = bqPx(1);
    for (const Measured& m : cache_)
        if (m.width == width && m.scale == scale) return m;
    newest_ = (newest_ + 1) % kKept;
    Measured& m = cache_[newest_];
    m.pieces = pieces(width, &m.height, &m.sparkTop, &m.sparkHeight);
    m.width = width;
    m.scale = scale;
    return m;
}

// A width of -1 matches no real width, so each slot counts as empty. This is needed because the
// kept pieces hold styles, with their colours and fonts.
void StudyCard::changeEvent(QEvent* event) {
    // Another scheme or font: measure again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        for (Measured& m : cache_) m.width = -1;
    BqHover::changeEvent(event);
}

int StudyCard::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(measured(width).height));
}

QSize StudyCard::sizeHint() const {
    // Before the first layout there is no width to go by, so the hint assumes 560 scaled pixels
    // and the height that belongs to it.
    const int w = width() > 0 ? width() : bqIntPx(560);
    return {w, heightForWidth(w)};
}

void StudyCard::resizeEvent(QResizeEvent*) {
    // The sparkline is the one child widget that needs a place; everything else on the card is
    // painted.
    if (!spark_) return;
    const Measured& m = measured(width());
    const double pad = bqPx(kCardPad);
    const int inner = std::max(0, static_cast<int>(width() - 2 * pad));
    spark_->setGeometry(static_cast<int>(pad), static_cast<int>(m.sparkTop), inner, static_cast<int>(m.sparkHeight));
}

void StudyCard::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The amount runs from 0 at rest to 1 under the mouse and drives both the colour and the
    // thickness of the border.
    const double amount = hover_->follow(hovered ? 1.0 : 0.0);
    // The border grows to 1.5 pixels on hover, so 0.75 is half the widest pen and keeps it inside
    // the widget. The bottom also gives up the room for the shadow.
    const QRectF card = QRectF(rect).adjusted(0.75, 0.75, -0.75, -0.75 - bqPx(kShadowRoom));
    const double r = bqPx(10);
    if (!t.isDark) {
        QColor shade = t.shadow;
        const double base = shade.alphaF();
        p.setPen(Qt::NoPen);
        // Stacks three shapes from the largest to the smallest, each one stronger: 0.07, 0.15 and
        // 0.22 of the shadow's alpha. Their overlap fades outwards. The card's surface is drawn
        // over them afterwards.
        for (int i = 3; i >= 1; --i) {
            shade.setAlphaF(base * 0.22 * (4 - i) / 3);
            p.setBrush(shade);
            const double g = bqPx(i);
            p.drawRoundedRect(card.translated(0, bqPx(1.5)).adjusted(0, 0, 0, g), r, r);
        }
    }
    QColor accent = t.accent;
    accent.setAlphaF(0.6);
    const QColor line = t.line;
    QColor edge;
    // Blends each channel, alpha included, from the line colour to the accent at 60 %.
    edge.setRgbF(line.redF() + (accent.redF() - line.redF()) * amount,
                 line.greenF() + (accent.greenF() - line.greenF()) * amount,
                 line.blueF() + (accent.blueF() - line.blueF()) * amount,
                 line.alphaF() + (accent.alphaF() - line.alphaF()) * amount);
    p.setBrush(t.surface);
    p.setPen(QPen(edge, 1 + 0.5 * amount));
    p.drawRoundedRect(card, r, r);

    // Must use the widget's own width, as resizeEvent and the layout did, so that the pieces match
    // the height the card was given.
    for (const Piece& piece : measured(width()).pieces) {
        switch (piece.kind) {
            case Piece::chips:
                if (piece.text == u"v")
                    paintChip(p, t, piece.rect, verdictLabel(verdict_), verdictColor(t, verdict_), true);
                else
                    paintChip(p, t, piece.rect, statusLabel(status_), statusColor(t, status_), false);
                break;
            case Piece::para: paintWrapped(p, piece.style, piece.text, piece.rect); break;
            case Piece::caveat: {
                // The clip rounds the corners of both the background and the warn rule. It is
                // undone before the text is drawn.
                p.save();
                QPainterPath clip;
                clip.addRoundedRect(piece.rect, bqPx(4), bqPx(4));
                p.setClipPath(clip);
                p.fillRect(piece.rect, t.hover);
                p.fillRect(QRectF(piece.rect.left(), piece.rect.top(), bqPx(3), piece.rect.height()), t.warn);
                p.restore();
                // 8 is the length of "Caveat: " with its blank, the part set in bold. The insets
                // repeat those counted in pieces.
                paintLead(p, piece.style, piece.text, 8, piece.rect.adjusted(bqPx(15), bqPx(10), -bqPx(12), -bqPx(10)));
                break;
            }
            // The right end is reserved for "Open" and its arrow. If "Open" is 30 wide at a scale
            // of 1, the footer text loses 30 + 14 + 12 = 56 pixels; of the 12, 4 lie between the
            // word and the arrow and 8 between the footer and the word.
            case Piece::footer: {
                const BqTextStyle open = t.text(12.5, {.color = t.accent, .w = 600});
                const double ow = bqTextWidth(open, QStringLiteral("Open"));
                const double icon = bqPx(14);
                bqDrawText(p, piece.rect.adjusted(0, 0, -(ow + icon + bqPx(12)), 0), piece.style, piece.text);
                const QRectF openBox(piece.rect.right() - icon - ow - bqPx(4), piece.rect.top(), ow + 2,
                                     piece.rect.height());
                bqDrawText(p, openBox, open, QStringLiteral("Open"));
                bqPaintIcon(p, BqIcons::chev,
                            QRectF(piece.rect.right() - icon, piece.rect.center().y() - icon / 2, icon, icon), t.accent,
                            2.0);
                break;
            }
        }
    }
}

// ---- the filter pill -----------------------------------------------------------

namespace {
// One style for sizeHint and paintContent, so that the pill is measured with the font it is
// painted in.
BqTextStyle pillText(const BqTokens& t) { return t.text(13.5, {.height = 1.3, .w = 500}); }
}  // namespace

// The selection is fixed for the life of the pill. Choosing another filter changes the key in
// rebuild, and a new set of pills is made.
FilterButton::FilterButton(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent)
    : BqHover(Options{.onTap = std::move(onTap), .tooltip = QString(), .focusable = true}, parent),
      label_(label),
      selected_(selected),
      fill_(new BqTransition(this, 120)),
      edge_(new BqTransition(this, 120)),
      ink_(new BqTransition(this, 120)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FilterButton::sizeHint() const {
    const BqTextStyle st = pillText(BqTokens::read(this));
    // Leaves 14 scaled pixels at either side of the centred label and 6 above and below.
    return {static_cast<int>(std::ceil(bqTextWidth(st, label_) + bqPx(28))),
            static_cast<int>(std::ceil(st.lineBox() + bqPx(12)))};
}

void FilterButton::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Selection wins over hover, so the mouse changes nothing on the selected pill. Fill, edge and
    // ink each have a transition of their own because each follows its own target colour.
    const QColor fill = fill_->follow(selected_ ? t.primary : (hovered ? t.hover : t.surface));
    const QColor edge = edge_->follow(selected_ ? t.primary : t.border);
    const QColor ink = ink_->follow(selected_ ? QColor(Qt::white) : t.ink);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const double r = box.height() / 2;
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, r, r);
    bqDrawText(p, QRectF(rect), pillText(t).withColor(ink), label_, Qt::AlignCenter);
}

// ---- the page ----------------------------------------------------------------

namespace {

StyleOf mutedSmall() {
    // Hands back a function of the tokens, not a finished style, so no colour is fixed at this
    // point.
    return [](const BqTokens& t) { return t.text(12.5, {.color = t.muted, .height = 1.45}); };
}

QWidget* explainer() {
    // The chips below are given finished colours from these tokens, unlike the text lines, which
    // get functions. That is why a change of scheme has to build this box anew.
    const BqTokens& tokens = BqTokens::read(nullptr);
    std::vector<QWidget*> items;
    items.push_back(new TextLine(QStringLiteral("How to read this page"),
                                 [](const BqTokens& t) { return t.text(17, {.height = 1.3, .w = 700}); }));
    items.push_back(new TextLine(
        QStringLiteral("Each card is one question we asked of the market. We test an idea on one stretch of data "
                       "(in-sample), then check it on data we kept aside and never looked at while building it (held "
                       "back, or out-of-sample). Only a result that holds on the held-back data counts as an edge, "
                       "meaning a repeatable way to make money after costs."),
        [](const BqTokens& t) { return t.text(15, {.color = t.ink2, .height = 1.55}); }));
    for (const char* v : {"edge", "promising", "no_edge", "idea"}) {
        const QString verdict = QString::fromLatin1(v);
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        auto* chipBox = new QWidget;
        // The same width for all four rows lines up the sentences in one column; the stretch keeps
        // each chip at its own size on the left.
        chipBox->setFixedWidth(bqIntPx(118));
        auto* cb = new QHBoxLayout(chipBox);
        cb->setContentsMargins(0, 0, 0, 0);
        cb->addWidget(verdictChip(tokens, verdict));
        cb->addStretch(1);
        h->addWidget(chipBox, 0, Qt::AlignTop);
        h->addWidget(new TextLine(verdictExplainer(verdict),
                                  [](const BqTokens& t) { return t.text(14.5, {.height = 1.45}); }),
                     1, Qt::AlignVCenter);
        items.push_back(row);
    }
    items.push_back(new TextLine(QStringLiteral("Open a card for the full story: what we tested, on what data, the "
                                                "caveats, what is next and how to run it again."),
                                 [](const BqTokens& t) { return t.text(14, {.color = t.muted, .height = 1.45}); }));
    auto* box = new Box(items);
    box->setObjectName(QStringLiteral("researchExplainer"));
    return box;
}

}  // namespace

ResearchScreen::ResearchScreen(bq::app::AppController& controller, ResearchDeps deps, QWidget* parent)
    : QWidget(parent), controller_(controller), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("researchScreen"));
    // Makes sure there is a function to call, as calling an empty std::function throws.
    if (!deps_.option) deps_.option = ResearchDeps::forApp().option;
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    connect(&controller_, &bq::app::AppController::changed, this, &ResearchScreen::controllerChanged);
    // Remembered before anything is built, so that changeEvent can tell a new scheme from other
    // palette events.
    scheme_ = &BqTokens::of(this);
    rebuild();
    firstShowing();
}

ResearchScreen::~ResearchScreen() = default;

void ResearchScreen::firstShowing() {
    // A start option can name a study to open straight away. The index is requested as well, so
    // the registry is there when the study is closed.
    if (const std::optional<QString> id = deps_.option(QStringLiteral("BQ_RESEARCH"))) open(*id);
    loadIndex();
}

void ResearchScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    const BqTokens* scheme = &BqTokens::of(this);
    // The tokens are compared by address: the same object means the same scheme, and the content
    // can stay.
    if (scheme == scheme_) return;
    scheme_ = scheme;
    // The chips of the explainer and the study take their colours when made.
    shownKey_.clear();
    rebuild();
    if (!index_ && !loading_) firstShowing();
}

void ResearchScreen::controllerChanged() {
    rebuild();
    // Asks again while there is no index, for instance after a failed first request. loading_
    // keeps a change that arrives during a request from starting a second one.
    if (!index_ && !loading_) firstShowing();
}

QCoro::Task<> ResearchScreen::loadIndex() {
    // The screen can be destroyed while the request is out. The guard lives in the coroutine's own
    // frame, so it can still be tested after the wait, before any member is touched.
    QPointer<ResearchScreen> self(this);
    loading_ = true;
    rebuild();
    bq_api::ConsoleApi& api = controller_.api();
    const QString path = QStringLiteral("desk/research");
    // A failure that is not the service's is shown the same way, with its sentence.
    DeskAnswer answer = co_await askDesk(api, path, kCallLimit);
    if (!self) co_return;
    if (answer.body) {
        index_ = std::move(*answer.body);
        error_.reset();
        ++indexVersion_;
    } else {
        // The old index is kept on failure, so after a failed refresh the error stands above the
        // cards already loaded.
        error_ = answer.status == 403 ? QString::fromUtf8(kForbiddenText) : answer.message;
    }
    loading_ = false;
    rebuild();
}

void ResearchScreen::open(const QString& id) {
    openId_ = id;
    openError_.reset();
    // A new version changes the key even when the same study is opened again, as refresh does, so
    // the view is rebuilt without its old error.
    ++studyVersion_;
    rebuild();
    if (page_) page_->verticalScrollBar()->setValue(0);
    // A study loaded earlier is shown by the rebuild above without a request.
    if (studies_.count(id)) return;
    const std::optional<QString> path = studyPath(id);
    if (!path) {
        // "/", "?" or ".." would reach another route of the service: the
        // request is not sent and the view shows why.
        openError_ = QString::fromUtf8(kBadIdText);
        ++studyVersion_;
        rebuild();
        emit studyLoaded(id);
        return;
    }
    loadStudy(id, *path);
}

// Both texts are taken by value: the coroutine goes on after open has returned, when references to
// the caller's strings might be dangling.
QCoro::Task<> ResearchScreen::loadStudy(QString id, QString path) {
    QPointer<ResearchScreen> self(this);
    bq_api::ConsoleApi& api = controller_.api();
    DeskAnswer answer = co_await askDesk(api, path, kCallLimit);
    if (!self) co_return;
    if (answer.body) {
        studies_[id] = std::move(*answer.body);
        // An answer that arrives after the user has moved on is kept for later, but the version
        // stays, so the rebuild below finds the same key and leaves the shown content alone.
        if (openId_ == id) ++studyVersion_;
        rebuild();
        if (deps_.option(QStringLiteral("BQ_RESEARCH_AT"))) scrollToBlockLater();
    } else if (openId_ == id) {
        // A failed study is not kept: opening it again asks again.
        openError_ = answer.status == 404 ? QString::fromUtf8(kGoneText) : answer.message;
        ++studyVersion_;
        rebuild();
    }
    emit studyLoaded(id);
}

void ResearchScreen::scrollToBlockLater() {
    QPointer<ResearchScreen> self(this);
    // The timer is tied to this screen and does not fire once it is destroyed.
    QTimer::singleShot(deps_.scrollDelay, this, [self] {
        if (self) self->scrollToBlock();
    });
}

void ResearchScreen::scrollToBlock() {
    if (!page_ || !view_) return;
    const QString at = deps_.option(QStringLiteral("BQ_RESEARCH_AT")).value_or(QString());
    // "tables" picks the tables; any other value leads to the charts.
    const QString k = at == u"tables" ? tablesKey() : chartsKey();
    QWidget* block = view_->findChild<QWidget*>(k);
    if (!block || !block->isVisibleTo(page_)) return;
    // Lay the page out first so that the block's place and the scroll range
    // are current (a fresh study's layouts are still pending).
    for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The place once the page's entrance has settled (it rises 8 pixels).
    QWidget* content = page_->content();
    QWidget* rise = content->parentWidget();
    const int y = rise->y() + block->mapTo(content, QPoint(0, 0)).y();
    // Stops a little above the block: in a viewport 800 pixels high, 16 pixels.
    const int target = y - static_cast<int>(std::lround(0.02 * page_->viewport()->height()));
    QScrollBar* bar = page_->verticalScrollBar();
    // std::clamp needs an upper bound that is not below the lower one, which the inner max
    // guarantees.
    bar->setValue(std::clamp(target, bar->minimum(), std::max(bar->minimum(), bar->maximum())));
    emit scrolledToBlock(k);
}

// The loaded studies stay in place, so opening the same one again needs no request.
void ResearchScreen::close() {
    openId_.reset();
    openError_.reset();
    rebuild();
}

void ResearchScreen::refresh() {
    // Emptied first, because open skips the request for a study that is still kept. The index on
    // screen stays until its new answer arrives.
    studies_.clear();
    loadIndex();
    if (openId_) open(*openId_);
}

void ResearchScreen::setFilter(Filter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    rebuild();
}

std::vector<StudyCard*> ResearchScreen::cards() const {
    std::vector<StudyCard*> out;
    // The grid exists only while the registry is shown with an index, so an open study gives an
    // empty list.
    if (!grid_) return out;
    for (QWidget* w : grid_->items())
        if (auto* c = qobject_cast<StudyCard*>(w)) out.push_back(c);
    return out;
}

std::vector<FilterButton*> ResearchScreen::filterButtons() const {
    std::vector<FilterButton*> out;
    if (!content_) return out;
    for (FilterButton* b : content_->findChildren<FilterButton*>()) out.push_back(b);
    return out;
}

// Brings the widgets in line with the state and may be called at any time; with nothing changed it
// does no more than compare keys. It works in three steps: drop the page when the user may not see
// it, make the frame once, then replace the content under the header.
void ResearchScreen::rebuild() {
    const bool allowed = controller_.me().has_value() && controller_.internal();
    if (!allowed && page_) {
        // The other pointers name children of this page, which go with it, so they are cleared
        // together. Clearing the key makes a later page build its content.
        delete page_;
        page_ = nullptr;
        body_ = nullptr;
        content_ = nullptr;
        view_ = nullptr;
        grid_ = nullptr;
        shownKey_.clear();
    }
    if (holdUnavailable(allowed, col_, note_)) return;
    if (!page_) {
        QPointer<ResearchScreen> self(this);
        auto* refresh = refreshButton([self] {
            if (self) self->refresh();
        });
        auto* header = new BqPageHeader(
            QStringLiteral("Research"), QStringLiteral("Gullwake Desk \u00B7 internal \u00B7 research"),
            QStringLiteral("Every backtest and study we run, with what it found. Paper and recorded data only."),
            {refresh});
        auto* body = new QWidget;
        body_ = new QVBoxLayout(body);
        body_->setContentsMargins(0, 0, 0, 0);
        body_->setSpacing(0);
        page_ = new BqPage({header, body}, this);
        col_->addWidget(page_);
        shownKey_.clear();
    }
    // Rebuild the content only when what it shows changed.
    const QString shown =
        openId_ ? QStringLiteral("study:%1:%2").arg(*openId_).arg(studyVersion_)
                : QStringLiteral("registry:%1:%2:%3:%4")
                      .arg(indexVersion_)
                      .arg(error_.value_or(QStringLiteral("-")))
                      .arg(int(filter_))
                      .arg(index_ ? 1 : 0);
    // Opening study "abc" at version 4 gives "study:abc:4". An equal key means that the widgets
    // can stay, and with them their hover and focus.
    if (shown == shownKey_) return;
    shownKey_ = shown;
    if (content_) {
        content_->hide();
        // Not deleted at once: this may be running inside a tap on a card or pill of that same
        // content, whose handler must still exist when the call returns. Hiding it keeps the old
        // and the new content from showing together.
        content_->deleteLater();
    }
    content_ = nullptr;
    view_ = nullptr;
    grid_ = nullptr;
    // These fields record what the content shows; the build functions set them again.
    errorNote_.clear();
    footerText_.clear();
    loadingShown_ = emptyShown_ = false;
    if (openId_)
        buildStudy();
    else
        buildRegistry();
    body_->addWidget(content_);
    // Shown now, not by the layout's queued show: a scroll to a block of it
    // that runs first (a busy machine runs a due timer before posted events)
    // would find the block hidden and be lost.
    content_->show();
}

void ResearchScreen::buildStudy() {
    const auto it = studies_.find(*openId_);
    std::optional<Json> study;
    // Stays empty until the answer is in, or when the request failed and openError_ says why.
    if (it != studies_.end()) study = it->second;
    QPointer<ResearchScreen> self(this);
    view_ = new StudyView(chartsKey(), tablesKey(), study, openError_,
                          [self] {
                              if (self) self->close();
                          },
                          &tableStates_[*openId_]);
    content_ = view_;
}

void ResearchScreen::buildRegistry() {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(12));
    col->addWidget(explainer());
    if (error_) {
        errorNote_ = *error_;
        col->addWidget(new BqNote(*error_, BqTone::bad));
    }
    // Loading shows only with neither an index nor an error; a refresh over an existing index
    // keeps its cards on screen.
    if (!index_ && !error_) {
        loadingShown_ = true;
        col->addWidget(new BqLoading(QStringLiteral("Loading the studies")));
    }
    if (index_) {
        auto* filters = new QWidget;
        auto* flow = new BqFlowLayout(filters, 8, 8, BqFlowLayout::Align::center);
        flow->addWidget(new TextLine(QStringLiteral("Show"),
                                     [](const BqTokens& t) { return t.text(13.5, {.color = t.muted, .w = 600}); }));
        QPointer<ResearchScreen> self(this);
        for (const FilterInfo& f : researchFilters()) {
            const Filter value = f.value;
            flow->addWidget(new FilterButton(filterLabel(value, *index_), value == filter_, [self, value] {
                if (self) self->setFilter(value);
            }));
        }
        col->addWidget(filters);
        std::vector<QWidget*> cards;
        for (const Json& row : studyRows(*index_)) {
            if (!filterKeeps(filter_, row)) continue;
            // Copied into the handler below, since the tap comes long after this loop and its
            // rows.
            const QString id = s(key(row, "id"));
            cards.push_back(new StudyCard(row, [self, id] {
                if (self) self->open(id);
            }));
        }
        if (cards.empty()) {
            emptyShown_ = true;
            col->addWidget(new TextLine(QStringLiteral("No studies in this group yet."),
                                        [](const BqTokens& t) { return t.text(14.5, {.color = t.ink2}); }));
        }
        // Made even without cards, so that an empty group differs from a registry that has not
        // loaded.
        grid_ = new ColumnGrid(std::move(cards), 1180, 16);
        grid_->setObjectName(QStringLiteral("researchCards"));
        col->addWidget(grid_);
        footerText_ = QStringLiteral("Source: the study registry, ") + s(key(*index_, "source")) +
                      QStringLiteral(". A study adds itself with register() when it finishes.");
        col->addWidget(new TextLine(footerText_, mutedSmall()));
    }
    content_ = content;
}

QWidget* makeResearchScreen(bq::app::AppController& controller, QWidget* parent) {
    return new ResearchScreen(controller, ResearchDeps::forApp(), parent);
}

void registerResearchScreen(bq::app::ScreenRegistry& r) {
    // The page is registered as a function, so no screen is built here.
    r.add({.id = bq::app::ids::gdResearch,
           .title = QStringLiteral("Research"),
           .icon = &BqIcons::lattice,
           .area = bq::app::ScreenArea::desk,
           .nav = {.group = bq::app::NavGroupKind::internalDesk, .order = 40},
           .page = makeResearchScreen});
}

}  // namespace bq::gd::research

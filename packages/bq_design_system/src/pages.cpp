/*
 * Lays out and paints the structural pieces of a screen: the scrolling page, its header, boxes,
 * panels, two-column splits, grids, toolbars and the wrapping row that some of them use. The flow
 * layout, the split and the grid share one pattern: a single routine walks the children for a
 * width and either only measures or also sets geometry, so the height they report matches the
 * placement they make. Design sizes are scaled through bqIntPx, bqPx or bqUiScale, while one-pixel
 * rules and borders stay unscaled. Colours are looked up in BqTokens at paint time, so no widget
 * here keeps a theme colour.
 */
#include <bq_design_system/pages.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

// One line of text painted in a style (optionally upper case, elided).
class Line : public QWidget {
public:
    // wrap: a text wider than the line breaks at word boundaries onto more
    // lines of the same line box (a description); else it is elided.
    Line(QString text, std::function<BqTextStyle(const BqTokens&)> style, bool wrap = false, QWidget* parent = nullptr)
        : QWidget(parent), text_(std::move(text)), style_(std::move(style)), wrap_(wrap) {
        // Mouse events go to the widget beneath, so a text does not swallow clicks meant for its
        // container.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // A wrapping line lets the layout ask for its height at a given width; a single line is
        // fixed at one line box.
        QSizePolicy policy(QSizePolicy::Preferred, wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
        policy.setHeightForWidth(wrap);
        setSizePolicy(policy);
    }
    QSize sizeHint() const override {
        const BqTextStyle s = style_(BqTokens::read(this));
        // Rounded up plus one spare pixel, so a text measured at 80.2 asks for 82 and rounding
        // does not cause it to be elided.
        return {static_cast<int>(std::ceil(bqTextWidth(s, text_))) + 1, static_cast<int>(std::ceil(s.lineBox()))};
    }
    // The zero minimum width lets a layout squeeze the line below its text, which is when eliding
    // or wrapping sets in.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override {
        const BqTextStyle s = style_(BqTokens::read(this));
        // The product is rounded, not each line: three lines of 17.5 give 52.5 and so 53. At least
        // one line is counted because lines() returns nothing for a too wide text made only of
        // spaces.
        return static_cast<int>(std::ceil(s.lineBox() * std::max<std::size_t>(1, lines(s, width).size())));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTextStyle s = style_(BqTokens::of(this));
        if (!wrap_) {
            bqDrawText(p, QRectF(rect()), s, text_);
            return;
        }
        // Kept fractional, so the lines advance by the same exact line box that heightForWidth
        // multiplies.
        double y = 0;
        for (const QString& line : lines(s, width())) {
            bqDrawText(p, QRectF(0, y, width(), s.lineBox()), s, line);
            y += s.lineBox();
        }
    }

private:
    // The text broken into lines that fit width.
    std::vector<QString> lines(const BqTextStyle& s, int width) const {
        if (!wrap_ || bqTextWidth(s, text_) <= width) return {text_};
        std::vector<QString> out;
        QString current;
        // Greedy filling: a word joins the current line while the joined text still fits. Repeated
        // spaces give empty words, which keep the extra spaces inside a line.
        for (const QString& word : text_.split(u' ')) {
            const QString next = current.isEmpty() ? word : current + u' ' + word;
            // A line is closed only when it already holds something, so a single word wider than
            // the line stays whole on a line of its own.
            if (!current.isEmpty() && bqTextWidth(s, next) > width) {
                out.push_back(current);
                current = word;
            } else {
                current = next;
            }
        }
        if (!current.isEmpty()) out.push_back(current);
        return out;
    }

    QString text_;
    std::function<BqTextStyle(const BqTokens&)> style_;
    bool wrap_;
};
}  // namespace

// --- Flow layout --------------------------------------------------------

BqFlowLayout::BqFlowLayout(QWidget* parent, double gap, double runGap, Align align, bool spread)
    : QLayout(parent), gap_(gap), runGap_(runGap), align_(align), spread_(spread) {
    // Starts from no margins instead of the style's defaults; BqToolbar sets its own afterwards.
    setContentsMargins(0, 0, 0, 0);
}
BqFlowLayout::~BqFlowLayout() {
    // The layout owns its items, not the widgets in them, which belong to their parent widget.
    for (auto* i : items_) delete i;
}
void BqFlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }
QLayoutItem* BqFlowLayout::itemAt(int index) const {
    // Qt walks a layout's items until it gets a null pointer, so an index past the end must return
    // one.
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}
QLayoutItem* BqFlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* i = items_[static_cast<size_t>(index)];
    // Once out of the list the item belongs to the caller, and the destructor no longer deletes
    // it.
    items_.erase(items_.begin() + index);
    return i;
}
int BqFlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // A measuring run with only the width mattering; the margins are taken off before it and the
    // vertical ones added back after it.
    return run(QRect(0, 0, width - m.left() - m.right(), 0), false) + m.top() + m.bottom();
}
QSize BqFlowLayout::sizeHint() const {
    int w = 0, h = 0;
    for (auto* i : items_) {
        if (i->isEmpty()) continue;
        // The hint is the whole row without wrapping: items 100 and 50 wide with a gap of 8 ask
        // for 158.
        w += i->sizeHint().width() + (w ? bqIntPx(gap_) : 0);
        h = std::max(h, i->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}
QSize BqFlowLayout::minimumSize() const {
    QSize s;
    // The row can wrap down to one item per run, so the largest single item sets the minimum, not
    // the sum.
    for (auto* i : items_) s = s.expandedTo(i->minimumSize());
    return s;
}
void BqFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    run(rect.marginsRemoved(contentsMargins()), true);
}

// Breaks the items into runs, then stacks the runs from the top of rect and returns the height
// used. Geometry is set only when apply is true, so measuring leaves the items alone.
int BqFlowLayout::run(const QRect& rect, bool apply) const {
    const int gap = bqIntPx(gap_), runGap = bqIntPx(runGap_);
    std::vector<std::vector<QLayoutItem*>> runs(1);
    int x = 0;
    for (auto* i : items_) {
        // Hidden widgets make empty items; skipping them here keeps them from costing a gap.
        if (i->isEmpty()) continue;
        // Cut to the row's width, so an item that is too wide fills a run of its own instead of
        // running past the edge.
        const int w = std::min(i->sizeHint().width(), rect.width());
        // With width 200, gap 10 and three items of 90, the second ends at 190 and stays, while
        // the third would end at 290 and starts a new run. The first item of a run is accepted
        // without this test.
        if (!runs.back().empty() && x + gap + w > rect.width()) {
            runs.emplace_back();
            x = 0;
        }
        x += (runs.back().empty() ? 0 : gap) + w;
        runs.back().push_back(i);
    }
    int y = rect.y();
    bool first = true;
    for (const auto& r : runs) {
        // With no visible items the one initial run is empty, and the height stays 0.
        if (r.empty()) continue;
        if (!first) y += runGap;
        first = false;
        int h = 0, total = 0;
        for (auto* i : r) {
            // Measured at the same clamped width that the item is given below, so the run is as
            // high as its tallest placed item.
            h = std::max(h, i->hasHeightForWidth() ? i->heightForWidth(std::min(i->sizeHint().width(), rect.width()))
                                                   : i->sizeHint().height());
            total += std::min(i->sizeHint().width(), rect.width());
        }
        if (apply) {
            // Spreading shares the free width among the gaps: items of 150 and 100 in 400 get 150
            // between them, so the last ends at the right edge. The wrap test above ensures this
            // is not less than the normal gap. A run of one item stays at the left.
            const int extra = spread_ && r.size() > 1 ? (rect.width() - total) / static_cast<int>(r.size() - 1) : gap;
            int cx = rect.x();
            for (auto* i : r) {
                const int w = std::min(i->sizeHint().width(), rect.width());
                const int ih = i->hasHeightForWidth() ? i->heightForWidth(w) : i->sizeHint().height();
                const int dy = align_ == Align::top ? 0 : align_ == Align::center ? (h - ih) / 2 : h - ih;
                i->setGeometry(QRect(cx, y + dy, w, ih));
                cx += w + extra;
            }
        }
        y += h;
    }
    // Relative to the start, so the result is a height wherever rect lies.
    return y - rect.y();
}

// --- Page ---------------------------------------------------------------

BqPage::BqPage(const std::vector<QWidget*>& children, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The inner widget follows the viewport's width. As there is no horizontal bar, place() has to
    // keep the content within that width.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inner_ = new QWidget;
    content_ = new QWidget;
    auto* col = new QVBoxLayout(content_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    for (auto* c : children) col->addWidget(c);
    auto* outer = new QVBoxLayout(inner_);
    outer->setSpacing(0);
    // The content sits inside the BqRise, so place() sizes the BqRise and not content_ itself.
    auto* rise = new BqRise(content_, inner_);
    rise->setMaximumWidth(bqIntPx(1760));
    outer->addWidget(rise, 0, Qt::AlignTop | Qt::AlignLeft);
    // Takes the spare height of a short page, so the content stays at the top.
    outer->addStretch(1);
    setWidget(inner_);
    // The BqRise gets a fixed height in place(), so a layout change inside the content has to be
    // noticed here for the page to grow or shrink.
    content_->installEventFilter(this);
    place();
}

bool BqPage::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: it is passed on, so the content's own layout still handles it.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) place();
    return QScrollArea::eventFilter(watched, event);
}

QMargins BqPage::padding() const {
    // The threshold is compared with the viewport, not the window, and scales with the interface.
    if (viewport()->width() >= bqIntPx(600)) return {bqIntPx(16), bqIntPx(14), bqIntPx(16), bqIntPx(32)};
    return {bqIntPx(12), bqIntPx(12), bqIntPx(12), bqIntPx(32)};
}

void BqPage::place() {
    inner_->layout()->setContentsMargins(padding());
    auto* rise = inner_->findChild<BqRise*>();
    const QMargins m = padding();
    // At scale 1 a viewport of 1000 leaves 968 after the two paddings of 16, and one of 2000 is
    // capped at 1760. The lower bound keeps a tiny viewport from giving a negative width.
    rise->setFixedWidth(std::min(bqIntPx(1760), std::max(0, viewport()->width() - m.left() - m.right())));
    // Must come after the width is fixed, since the height is asked for that width.
    rise->setFixedHeight(rise->heightForWidth(rise->width()));
}

void BqPage::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    place();
}

// --- Page header ----------------------------------------------------------

BqPageHeader::BqPageHeader(const QString& title, const QString& eyebrow, const QString& description,
                           const std::vector<QWidget*>& actions, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, bqIntPx(12));
    auto* wrap = new QWidget(this);
    // Bottom-aligned and spread: the title block stands at the left and the actions at the right,
    // level at their lower edges. When both do not fit, the actions wrap below.
    auto* flow = new BqFlowLayout(wrap, 16, 10, BqFlowLayout::Align::bottom, true);
    block_ = new QWidget(wrap);
    // A long description hints at its full single-line width; this cap makes it wrap instead of
    // pushing the actions away.
    block_->setMaximumWidth(bqIntPx(820));
    auto* col = new QVBoxLayout(block_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    if (!eyebrow.isEmpty()) {
        // The style is a function of the tokens, so the accent colour is fetched anew at each
        // paint.
        col->addWidget(new Line(eyebrow.toUpper(), [](const BqTokens& t) { return t.eyebrow().withColor(t.accent); }));
        col->addSpacing(bqIntPx(5));
    }
    col->addWidget(new Line(title, [](const BqTokens& t) { return t.text(17, {.height = 1.25, .w = 600}); }));
    if (!description.isEmpty()) {
        col->addSpacing(bqIntPx(3));
        col->addWidget(new Line(description, [](const BqTokens& t) { return t.text(12, {.color = t.muted}); }, true));
    }
    flow->addWidget(block_);
    // Without actions actions_ stays null, so actionRow() can return null.
    if (!actions.empty()) {
        actions_ = new QWidget(wrap);
        // A flow of its own, so many actions wrap among themselves when the header is narrow.
        auto* row = new BqFlowLayout(actions_, 8, 8, BqFlowLayout::Align::top);
        for (auto* a : actions) row->addWidget(a);
        flow->addWidget(actions_);
    }
    outer->addWidget(wrap);
}

// --- Box ---------------------------------------------------------------

void BqBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BqTokens& t = BqTokens::of(this);
    // The look holds pointers to token members, so the same box picks up its colours from
    // whichever theme is current.
    p.setPen(QPen(t.*look_.border, 1));
    p.setBrush(t.*look_.fill);
    const double r = bqPx(look_.radius);
    // The half-pixel inset puts the 1 px pen on pixel centres, which keeps the border sharp and
    // wholly inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

// --- Panel --------------------------------------------------------------

namespace {
// The strip behind a panel's title: a fill with a rule in its lowest pixel row, which BqPanel
// keeps free with an extra pixel of bottom margin.
class PanelHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        p.fillRect(rect(), t.hover);
        p.fillRect(QRect(0, height() - 1, width(), 1), t.line);
    }
};
}  // namespace

BqPanel::BqPanel(QWidget* child, Options options, QWidget* parent) : QWidget(parent), child_(child) {
    auto* col = new QVBoxLayout(this);
    // Leaves the outermost pixel uncovered for the border drawn in paintEvent.
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);
    if (!options.title.isEmpty()) {
        header_ = new PanelHeader(this);
        header_->setMinimumHeight(bqIntPx(32));
        auto* row = new QHBoxLayout(header_);
        row->setContentsMargins(bqIntPx(12), bqIntPx(5), bqIntPx(8), bqIntPx(5) + 1);
        row->setSpacing(0);
        row->addWidget(new Line(options.title, [](const BqTokens& t) { return t.panelTitle(); }));
        if (!options.subtitle.isEmpty()) {
            row->addSpacing(bqIntPx(10));
            // A subtitle that does not fit beside the title wraps: the header
            // grows rather than cutting the panel's description.
            row->addWidget(new Line(options.subtitle, [](const BqTokens& t) { return t.text(11.5, {.color = t.muted}); },
                                    true),
                           1, Qt::AlignVCenter);
        } else {
            // Stands in for the subtitle's stretch, so the actions still end up at the right edge.
            row->addStretch(1);
        }
        for (auto* a : options.actions) {
            row->addSpacing(bqIntPx(6));
            row->addWidget(a);
        }
        col->addWidget(header_);
    } else {
        // Without a title there is no header: the actions are kept, hidden.
        for (auto* a : options.actions) {
            // Taking them as children means they are destroyed with the panel even though they are
            // not shown.
            a->setParent(this);
            a->hide();
        }
    }
    auto* body = new QVBoxLayout;
    // A flush panel ignores the padding option, so its child reaches the border.
    const int pad = options.flush ? 0 : bqIntPx(options.padding);
    body->setContentsMargins(pad, pad, pad, pad);
    body->addWidget(child_);
    col->addLayout(body);
}

void BqPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(t.line, 1));
    p.setBrush(t.surface);
    p.drawRoundedRect(r, bqPx(4), bqPx(4));
    if (header_) {
        // The header's fill inside the rounded outline.
        QPainterPath clip;
        // One pixel inside the widget's edge in all, with the radius reduced to match, so the fill
        // follows the inner side of the border.
        clip.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4) - 1, bqPx(4) - 1);
        p.setClipPath(clip);
        p.fillRect(header_->geometry(), t.hover);
    }
}

// --- Split --------------------------------------------------------------

BqSplit::BqSplit(const std::vector<QWidget*>& main, const std::vector<QWidget*>& side, double sideWidth,
                 QWidget* parent)
    : BqSplit(main, side, Options{.sideWidth = sideWidth}, parent) {}

BqSplit::BqSplit(const std::vector<QWidget*>& main, const std::vector<QWidget*>& side, Options options,
                 QWidget* parent)
    : QWidget(parent), main_(main), side_(side), options_(options) {
    // No layout is installed: the split becomes the parent and sets each child's geometry itself
    // in place().
    for (auto* w : main_) w->setParent(this);
    for (auto* w : side_) w->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void BqSplit::setParts(const std::vector<QWidget*>& main, const std::vector<QWidget*>& side) {
    main_ = main;
    side_ = side;
    // A widget given a parent is hidden: only those not yet here move.
    for (const auto* ws : {&main_, &side_})
        for (auto* w : *ws)
            if (w->parentWidget() != this) w->setParent(this);
    // The size may stay the same, in which case no resize event would place the new widgets. The
    // parent layout is then told that the height may differ.
    place(width(), true);
    updateGeometry();
}

namespace {
// Used by the grid. Unlike splitHeight, it takes whatever heightForWidth returns once the widget
// says it has one, even 0.
int heightAt(QWidget* w, int width) { return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height(); }
// A widget's height for a width: its own for that width when above 0, else
// its hint's.
int splitHeight(QWidget* w, int width) {
    // QWidget returns -1 here when it has no height for a width, which falls through to the hint.
    const int h = w->heightForWidth(width);
    return h > 0 ? h : w->sizeHint().height();
}
// Stacks the widgets from y down, with gaps only between neighbours, and returns the height
// without y: heights of 100 and 50 with a gap of 8 give 158.
int splitColumn(const std::vector<QWidget*>& ws, int x, int width, int gap, bool apply, int y = 0) {
    int cy = y;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        if (i > 0) cy += gap;
        const int h = splitHeight(ws[i], width);
        if (apply) ws[i]->setGeometry(x, cy, width, h);
        cy += h;
    }
    return cy - y;
}
}  // namespace

int BqSplit::sideWidthFor(int width) const {
    const int gap = bqIntPx(8);
    // Halving rounds down for the main column and the side takes the rest: at width 1001 with a
    // gap of 8 they get 496 and 497.
    if (options_.equalWidths) return width - (width - gap) / 2 - gap;
    // A share of 0.25 at width 1200 gives 300 before the limits apply. std::clamp needs sideMin to
    // be no larger than sideWidth.
    if (options_.sideShare > 0)
        return std::clamp(static_cast<int>(width * options_.sideShare), bqIntPx(options_.sideMin),
                          bqIntPx(options_.sideWidth));
    return bqIntPx(options_.sideWidth);
}

int BqSplit::place(int width, bool apply) const {
    const int gap = bqIntPx(8);
    const bool side = width >= bqIntPx(1000);
    // Measuring for some other width must not change what stacked() reports, so this is written
    // only on a real placement.
    if (apply) sideBySide_ = side;
    const std::vector<QWidget*>& first = options_.sideFirst ? side_ : main_;
    const std::vector<QWidget*>& second = options_.sideFirst ? main_ : side_;
    if (!side) {
        const int h1 = splitColumn(first, 0, width, gap, apply);
        if (second.empty()) return h1;
        // An empty first column leaves no gap above the second.
        const int y = first.empty() ? 0 : h1 + gap;
        return y + splitColumn(second, 0, width, gap, apply, y);
    }
    const int sw = sideWidthFor(width);
    // At width 1200 with a side of 380 and a gap of 8, the main column gets 812 and the side
    // starts at 820.
    const int firstWidth = options_.sideFirst ? sw : width - sw - gap;
    const int h1 = splitColumn(first, 0, firstWidth, gap, apply);
    const int h2 = splitColumn(second, firstWidth + gap, width - firstWidth - gap, gap, apply);
    return std::max(h1, h2);
}
int BqSplit::heightForWidth(int width) const { return place(width, false); }
QSize BqSplit::sizeHint() const { return {bqIntPx(1000), place(std::max(width(), bqIntPx(400)), false)}; }
void BqSplit::resizeEvent(QResizeEvent*) { place(width(), true); }
// A child that asks for another height is placed again, and the split's own
// height follows.
bool BqSplit::event(QEvent* e) {
    // With no layout of its own, the split receives this event when a child's size hint changes.
    if (e->type() == QEvent::LayoutRequest) {
        place(width(), true);
        updateGeometry();
    }
    return QWidget::event(e);
}

// --- Grid ---------------------------------------------------------------

BqGrid::BqGrid(const std::vector<QWidget*>& children, double minCellWidth, QWidget* parent)
    : QWidget(parent), children_(children), minCellWidth_(minCellWidth) {
    for (auto* w : children_) w->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}
int BqGrid::columnsFor(double width, double minCellWidth) {
    // Written as a negation so that a NaN cell width also gives one column; an infinite width
    // could not be converted to int below.
    if (!(minCellWidth > 0) || !std::isfinite(width)) return 1;
    // A width of 1000 with cells of 420 gives 2.38 and so 2 columns; a width of 300 gives 0,
    // raised to 1.
    return std::clamp(static_cast<int>(std::floor(width / minCellWidth)), 1, 6);
}
// Works in logical pixels, with gaps of 8 between columns: 1000 in 2 columns gives 496 each.
double BqGrid::cellWidth(double width, int columns) { return (width - 8 * (columns - 1)) / columns; }

int BqGrid::place(int width, bool apply) const {
    const double scale = bqUiScale();
    // The column count is decided on the unscaled width, so a larger interface scale leads to
    // fewer columns, as a narrower window would.
    const int n = columnsFor(width / scale, minCellWidth_);
    const double c = cellWidth(width / scale, n) * scale;
    const double gap = bqPx(8);
    int y = 0;
    for (size_t start = 0; start < children_.size(); start += static_cast<size_t>(n)) {
        int rowH = 0;
        for (size_t k = start; k < std::min(children_.size(), start + static_cast<size_t>(n)); ++k) {
            const int col = static_cast<int>(k - start);
            // Both edges are rounded from their exact positions, so errors do not add up. For 1001
            // in 3 columns at scale 1 the cells are 328, 329 and 328 wide, and the last ends
            // exactly at 1001.
            const int x0 = static_cast<int>(std::lround(col * (c + gap)));
            const int x1 = static_cast<int>(std::lround(col * (c + gap) + c));
            const int h = heightAt(children_[k], x1 - x0);
            if (apply) children_[k]->setGeometry(x0, y, x1 - x0, h);
            // The tallest cell sets where the next row starts; shorter cells keep their own height
            // at the top of the row.
            rowH = std::max(rowH, h);
        }
        // The gap is added only when another row follows, so the grid does not end in empty space.
        y += rowH + (start + static_cast<size_t>(n) < children_.size() ? static_cast<int>(std::lround(gap)) : 0);
    }
    return y;
}
int BqGrid::heightForWidth(int width) const { return place(width, false); }
QSize BqGrid::sizeHint() const { return {bqIntPx(minCellWidth_), place(std::max(width(), bqIntPx(minCellWidth_)), false)}; }
void BqGrid::resizeEvent(QResizeEvent*) { place(width(), true); }

// --- Toolbar ------------------------------------------------------------

BqToolbar::BqToolbar(const std::vector<QWidget*>& children, QWidget* parent) : QWidget(parent) {
    auto* flow = new BqFlowLayout(this, 6, 4, BqFlowLayout::Align::center);
    // The extra pixel at the bottom keeps the tools off the rule painted there.
    flow->setContentsMargins(bqIntPx(8), bqIntPx(4), bqIntPx(8), bqIntPx(4) + 1);
    for (auto* c : children) flow->addWidget(c);
    setMinimumHeight(bqIntPx(34));
}

void BqToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), BqTokens::of(this).line);
}

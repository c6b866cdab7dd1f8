/*
 * Shows rows held by the caller as a table with sortable headings, sideways scrolling, cells with
 * a copy button and rows that can be tapped. Cell contents are pulled through each column's
 * functions while painting or sorting, so the caller must report changed data through rowsChanged,
 * columnsChanged or optionsChanged. A shown line is a position on screen and a row is the caller's
 * number; shownRows() maps the first to the second. Widths run from headingNeed through
 * naturalWidth to columnSpans, which painting, hit tests and tooltips share. Order, widths and
 * heights are cached, and invalidateOrder and dropMeasures must clear them whenever their inputs
 * change.
 */
#include <bq_design_system/table.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/ui_scale.h>

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numeric>

// --- Sort keys ------------------------------------------------------------

int BqSortKey::compareValues(const BqSortKey& a, const BqSortKey& b) {
    // With keys of two kinds the number comes first, whatever the values, so a column that mixes
    // figures and words splits into two blocks. Descending order swaps the blocks.
    if (a.kind_ != b.kind_) return a.kind_ == Kind::number ? -1 : 1;
    if (a.kind_ == Kind::text) return a.text_.compare(b.text_, Qt::CaseSensitive);
    return a.number_ < b.number_ ? -1 : (b.number_ < a.number_ ? 1 : 0);
}

// Returns row indices, not keys. With keys 5, none, 9, 7, descending, a limit of 2 gives {2, 3};
// without a limit the result is {2, 3, 0, 1}, the keyless row 1 last. Keyless rows come last in
// ascending order too, because they are split off before the comparison.
std::vector<int> bqSortOrder(const std::vector<BqSortKey>& keys, bool descending, std::optional<int> limit) {
    const int n = static_cast<int>(keys.size());
    std::vector<int> valued, missing;
    valued.reserve(keys.size());
    for (int i = 0; i < n; ++i) (keys[static_cast<std::size_t>(i)].isNone() ? missing : valued).push_back(i);
    // Only rows with a key take part in the comparison, which is then a
    // strict weak order; the keyless rows follow in the caller's order.
    auto less = [&keys, descending](int a, int b) {
        const int c = BqSortKey::compareValues(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]);
        return descending ? c > 0 : c < 0;
    };
    // A negative limit counts as 0 and gives an empty result.
    const std::size_t cap = limit ? static_cast<std::size_t>(std::max(0, *limit)) : keys.size();
    // The limit is used up by keyed rows alone, so it is enough to sort the first cap places, and
    // no keyless row can appear.
    if (cap < valued.size()) {
        std::partial_sort(valued.begin(), valued.begin() + static_cast<std::ptrdiff_t>(cap), valued.end(), less);
        valued.resize(cap);
        return valued;
    }
    std::sort(valued.begin(), valued.end(), less);
    for (int i : missing) {
        if (valued.size() >= cap) break;
        valued.push_back(i);
    }
    return valued;
}

// --- Table ----------------------------------------------------------------

namespace {

// An empty text passes as well, and advance() then gives it the width 0.
bool allAscii(const QString& s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The advance of a text. In the figure face every ASCII character takes one
// cell (monoCell > 0), which spares the shaping of the figures that fill most
// tables; other texts are measured.
double advance(const QFontMetricsF& fm, const QString& text, double monoCell) {
    // Five characters such as "12.50" in a 7 unit cell are 35 wide. The ASCII test matters because
    // a character from a fallback font may have another width.
    if (monoCell > 0 && allAscii(text)) return monoCell * static_cast<double>(text.size());
    return fm.horizontalAdvance(text);
}

// One line of text in a box, elided to its width, left or right aligned,
// vertically centred; the font is already set on the painter.
void drawCellText(QPainter& p, const QFontMetricsF& fm, double monoCell, const QRectF& box, const QString& text,
                  bool right) {
    QString shown = text;
    double w = advance(fm, shown, monoCell);
    if (w > box.width()) {
        // The elided text is measured by the font metrics and not by cells, since the ellipsis is
        // not ASCII. A right-aligned text needs this new width to end at the box's edge.
        shown = fm.elidedText(text, Qt::ElideRight, box.width());
        w = fm.horizontalAdvance(shown);
    }
    const double x = right ? box.right() - w : box.left();
    const double baseline = box.top() + (box.height() - fm.height()) / 2 + fm.ascent();
    p.drawText(QPointF(x, baseline), shown);
    BqTextProbe::report(p, fm, box, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text, shown);
}

}  // namespace

QString BqTableView::headingText(const QString& label) {
    // Latin letters in capitals; Greek letters and symbols keep their case, so
    // "Model − σ" reads "MODEL − σ" beside "CONTRACT" (a capital sigma is
    // another quantity).
    QString out = label;
    // The test is for ASCII, so an accented letter such as é keeps its case as well.
    for (QChar& c : out)
        if (c.unicode() < 0x80) c = c.toUpper();
    return out;
}

namespace {

// The heading face, as paintHeading draws it.
QFont headingFont(const BqTokens& t) { return t.text(10.5, {.height = 1.0, .spacing = 0.6, .w = 600}).font(); }

}  // namespace

// Measures all headings on the first call and keeps the results; a size that differs from the
// column count marks them as missing. The result is the full column width with both paddings: at
// interface scale 1 a 40.2 wide label needs 53, or 67 with the sort chevron. The column must be a
// valid index.
double BqTableView::headingNeed(int column) const {
    if (needs_.size() != columns_.size()) {
        needs_.clear();
        const QFontMetricsF fm(headingFont(BqTokens::read(this)));
        for (int i = 0; i < columnCount(); ++i) {
            const double text = fm.horizontalAdvance(headingText(columns_[static_cast<std::size_t>(i)].label));
            // Only the sorted column pays for the gap and the chevron, so these figures must match
            // the ones in paintHeading, and a change of sort column must drop the cached needs.
            const double icon = sortCol_ == i ? bqPx(3 + 11) : 0.0;
            needs_.push_back(std::ceil(text + icon + 2 * bqPx(6)));
        }
    }
    return needs_[static_cast<std::size_t>(column)];
}

// The least width at which no heading is cut; below it the table scrolls sideways. A flexible
// column counts with its heading only. At scale 1, a fixed column of 100 and a flexible one
// needing 50 give 12 + 100 + 50 = 162, raised to options_.minWidth if that is larger. The result
// is a whole number, so the casts to int elsewhere lose nothing.
double BqTableView::naturalWidth() const {
    if (natural_) return *natural_;
    double w = 2 * bqPx(6);
    for (int i = 0; i < columnCount(); ++i) {
        const Column& c = columns_[static_cast<std::size_t>(i)];
        w += std::max(c.width ? bqPx(*c.width) : 0.0, headingNeed(i));
    }
    natural_ = std::max(std::ceil(w), options_.minWidth > 0 ? std::ceil(bqPx(options_.minWidth)) : 0.0);
    return *natural_;
}

// Heights depend on both the rows and the widths, so they go every time. Heading needs and the
// natural width do not depend on the rows and stay when headings is false, which spares measuring
// the labels again after each change of order.
void BqTableView::dropMeasures(bool headings) const {
    heights_.clear();
    if (!headings) return;
    needs_.clear();
    natural_.reset();
}

// empty_ is built from options_.emptyText after the parameter has been moved from, so options_
// must be declared before empty_ in the class. Both child widgets belong to this widget, which
// deletes them.
BqTableView::BqTableView(std::vector<Column> columns, int rowCount, Options options, QWidget* parent)
    : QWidget(parent),
      columns_(std::move(columns)),
      rowCount_(rowCount),
      options_(std::move(options)),
      bar_(new QScrollBar(Qt::Horizontal, this)),
      empty_(new BqEmpty(options_.emptyText, this)) {
    // A sort column outside the columns is taken as none.
    if (options_.sortColumn && *options_.sortColumn >= 0 && *options_.sortColumn < columnCount()) {
        sortCol_ = options_.sortColumn;
        desc_ = options_.descending;
    }
    // Without tracking, Qt sends move events only while a button is held, and the hover marks and
    // the cursor would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar_->hide();
    // The bar's value is the scroll offset itself, read back through scrollX(). The empty message
    // is a child widget and must be moved, while the rows only need a repaint.
    connect(bar_, &QScrollBar::valueChanged, this, [this] {
        placeChildren();
        update();
    });
    // Cached widths and heights already contain the interface scale, so they are dropped before
    // the layout is told to ask for sizes again.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        dropMeasures(true);
        updateGeometry();
        placeChildren();
        update();
    });
    placeChildren();
}

BqTableView::~BqTableView() = default;

// Must also be called when the count is the same but the data has changed, since the sort order is
// cached. The count must not be negative, because it becomes a vector size.
void BqTableView::rowsChanged(int rowCount) {
    rowCount_ = rowCount;
    invalidateOrder();
}

void BqTableView::columnsChanged(std::vector<Column> columns) {
    columns_ = std::move(columns);
    dropMeasures(true);
    // The sort is kept by position: it survives if the new set still has a column at that index,
    // and the direction is left as it was.
    if (sortCol_ && *sortCol_ >= columnCount()) sortCol_.reset();
    // updateCursor uses this as an index into columns_, so a value from the old set could lie past
    // the end.
    hoverHeading_ = -1;
    invalidateOrder();
}

// Only the options are replaced; the sort column and direction in use stay as they are, even if
// the new options name others.
void BqTableView::optionsChanged(Options options) {
    // Compared before the move below, which overwrites the old text.
    const bool newText = options.emptyText != options_.emptyText;
    options_ = std::move(options);
    dropMeasures(true);
    if (newText) {
        // The new message widget starts hidden and needs its mouse attribute set again;
        // invalidateOrder() below places it and shows it if there are no rows.
        delete empty_;
        empty_ = new BqEmpty(options_.emptyText, this);
        empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    invalidateOrder();
}

// The test is called with the caller's row number for each line painted, so a change in what it
// answers needs a repaint but no new order. An empty function selects nothing.
void BqTableView::setSelectedTest(std::function<bool(int)> selected) {
    selected_ = std::move(selected);
    update();
}

void BqTableView::setTapHandler(std::function<void(int)> onTap) {
    onTap_ = std::move(onTap);
    updateCursor();
}

// The flag must be cleared first: placeChildren() calls shownRows(), which builds the new order at
// that point. The layout is told as well, since the number of shown rows sets the height.
void BqTableView::invalidateOrder() {
    orderValid_ = false;
    dropMeasures(false);
    updateGeometry();
    placeChildren();
    update();
}

// Entry i is the caller's row number shown on line i. The order is built on first use and kept
// until invalidateOrder(); the reference is to the cached vector, so its content changes with the
// next rebuild.
const std::vector<int>& BqTableView::shownRows() const {
    if (orderValid_) return shown_;
    orderValid_ = true;
    const Column* col = sortCol_ ? &columns_[static_cast<std::size_t>(*sortCol_)] : nullptr;
    if (col && col->sortable()) {
        std::vector<BqSortKey> keys;
        keys.reserve(static_cast<std::size_t>(rowCount_));
        // A column's own sort key wins; otherwise its cell texts are the keys, and these compare
        // as text, so "10" comes before "9".
        if (col->sortKey)
            for (int i = 0; i < rowCount_; ++i) keys.push_back(col->sortKey(i));
        else
            for (int i = 0; i < rowCount_; ++i) keys.emplace_back(col->text(i));
        shown_ = bqSortOrder(keys, desc_, options_.limit);
    } else {
        // Unsorted rows keep the caller's order. With 4 rows, a limit of 10 shows 4 and a limit of
        // -1 shows none.
        const int n = options_.limit ? std::clamp(*options_.limit, 0, rowCount_) : rowCount_;
        shown_.resize(static_cast<std::size_t>(n));
        std::iota(shown_.begin(), shown_.end(), 0);
    }
    return shown_;
}

// The first tap on a numeric column puts the largest figure on top, and on another column the
// lowest key. Each further tap on the same heading turns the order round; a tap never goes back to
// the unsorted state.
void BqTableView::tapHeading(int column) {
    if (column < 0 || column >= columnCount() || !columns_[static_cast<std::size_t>(column)].sortable()) return;
    if (sortCol_ == column) {
        desc_ = !desc_;
    } else {
        sortCol_ = column;
        desc_ = columns_[static_cast<std::size_t>(column)].numeric;
        dropMeasures(true);  // the chevron moves to another heading
    }
    invalidateOrder();
}

double BqTableView::headerHeight() const { return bqPx(24); }
// At least 1, because hitAt and paintEvent divide by it.
double BqTableView::lineHeight() const { return std::max(1.0, bqPx(options_.rowHeight)); }

bool BqTableView::scrolls() const { return width() < naturalWidth(); }

double BqTableView::layoutWidth() const { return scrolls() ? naturalWidth() : static_cast<double>(width()); }

// The hidden bar may still hold an offset from a narrower width, so its value counts only while
// the table scrolls.
int BqTableView::scrollX() const { return scrolls() ? bar_->value() : 0; }

// Returns the left edge and full width of each column, paddings included, measured from the
// content's left edge before scrolling. With 200 left for two columns of flex 1 that need 120 and
// 50, the even share of 100 is too small for the first; it is held at 120, and the second pass
// gives the other 80.
std::vector<std::pair<double, double>> BqTableView::columnSpans(double width) const {
    // Every column is at least as wide as its heading (a fixed width too);
    // the flexible columns share what is left by their flex, and a column
    // whose share would cut its heading keeps the heading's width while the
    // others share the rest.
    const double pad = bqPx(6);
    const std::size_t n = columns_.size();
    std::vector<double> widths(n, 0.0), needs(n, 0.0);
    std::vector<bool> open(n, false);
    for (std::size_t i = 0; i < n; ++i) needs[i] = headingNeed(static_cast<int>(i));
    double left = width - 2 * pad;
    for (std::size_t i = 0; i < n; ++i) {
        const Column& c = columns_[i];
        const double need = needs[i];
        if (c.width) {
            widths[i] = std::max(bqPx(*c.width), need);
            left -= widths[i];
        } else {
            widths[i] = need;
            open[i] = true;
        }
    }
    // Each further pass follows the closing of at least one column, so the loop ends. A closed
    // column takes more than its share, which only lowers the shares of the rest, so it never has
    // to be opened again.
    for (bool again = true; again;) {
        again = false;
        int flex = 0;
        double room = left;
        for (std::size_t i = 0; i < n; ++i)
            if (open[i]) flex += std::max(0, columns_[i].flex);
        // Fixed columns were already taken from left above; only flexible columns closed in an
        // earlier pass are subtracted here.
        for (std::size_t i = 0; i < n; ++i)
            if (!open[i] && !columns_[i].width) room -= widths[i];
        room = std::max(0.0, room);
        for (std::size_t i = 0; i < n; ++i) {
            if (!open[i]) continue;
            // A column with a flex of 0 or less gets no share and so ends at its heading's width.
            // Room and flex stay the same through one pass, which makes the result independent of
            // column order.
            const double share = flex > 0 ? room * std::max(0, columns_[i].flex) / flex : 0.0;
            if (share < needs[i]) {
                // Too narrow for its heading: held at the heading's width.
                open[i] = false;
                widths[i] = needs[i];
                again = true;
            }
        }
        if (!again)
            for (std::size_t i = 0; i < n; ++i)
                if (open[i]) widths[i] = flex > 0 ? room * std::max(0, columns_[i].flex) / flex : 0.0;
    }
    std::vector<std::pair<double, double>> spans;
    spans.reserve(n);
    double x = pad;
    for (std::size_t i = 0; i < n; ++i) {
        spans.emplace_back(x, widths[i]);
        x += widths[i];
    }
    return spans;
}

QRectF BqTableView::headingRect(int column) const {
    const auto spans = columnSpans(layoutWidth());
    const auto& s = spans[static_cast<std::size_t>(column)];
    return {s.first - scrollX(), 0, s.second, headerHeight()};
}

// Takes a shown line, not the caller's row, and returns widget coordinates with the scroll offset
// applied.
QRectF BqTableView::lineRect(int shownRow) const {
    return {static_cast<double>(-scrollX()), headerHeight() + shownRow * lineHeight(), layoutWidth(), lineHeight()};
}

// At scale 1, with a 24 high heading and 10 lines of 22, the height is 244, plus the bar's height
// if the asked width is below the natural one. That test uses the asked width and not scrolls(),
// since a layout may ask about widths the table does not have yet.
int BqTableView::heightForWidth(int width) const {
    for (const auto& [w, h] : heights_)
        if (w == width) return h;
    const int n = static_cast<int>(shownRows().size());
    const double body = n == 0 ? empty_->sizeHint().height() : n * lineHeight();
    const bool side = width < naturalWidth();
    const int h = static_cast<int>(std::ceil(headerHeight() + body)) + (side ? bar_->sizeHint().height() : 0);
    // Layouts ask for the same few widths again and again; eight are kept and the oldest makes
    // way.
    if (heights_.size() >= 8) heights_.erase(heights_.begin());
    heights_.emplace_back(width, h);
    return h;
}

QSize BqTableView::sizeHint() const {
    const int w = std::max(static_cast<int>(naturalWidth()), bqIntPx(320));
    return {w, heightForWidth(w)};
}

// The minimum width of 0 lets a layout make the table narrower than its columns, which then scroll
// sideways.
QSize BqTableView::minimumSizeHint() const { return {0, heightForWidth(width())}; }

// Brings the bar and the empty message in line with the present size, order and scroll offset. The
// bar comes first because the message's position reads its value.
void BqTableView::placeChildren() {
    const bool side = scrolls();
    const int barH = bar_->sizeHint().height();
    if (side) {
        const int over = static_cast<int>(naturalWidth()) - width();
        // A natural width of 500 in a 380 wide widget gives offsets 0 to 120. A smaller range can
        // cut the value, and the valueChanged signal then runs this method again; that inner call
        // finds the range already set and does not repeat it.
        bar_->setRange(0, std::max(0, over));
        bar_->setPageStep(std::max(1, width()));
        bar_->setSingleStep(bqIntPx(24));
        bar_->setGeometry(0, height() - barH, width(), barH);
    }
    bar_->setVisible(side);
    const bool none = shownRows().empty();
    if (none) {
        const int h = empty_->sizeHint().height();
        empty_->setGeometry(-scrollX(), static_cast<int>(std::round(headerHeight())), static_cast<int>(layoutWidth()), h);
    }
    empty_->setVisible(none);
}

void BqTableView::resizeEvent(QResizeEvent*) {
    // Read before placeChildren(), which may show or hide the bar.
    const bool was = bar_->isVisible();
    placeChildren();
    // The sideways bar adds to the height.
    if (was != bar_->isVisible()) updateGeometry();
}

// Finds the heading or the shown line under a point in widget coordinates, never both, and the
// column of a copy button if the point is on one. Fields that found nothing keep their defaults.
BqTableView::Hit BqTableView::hitAt(QPointF p) const {
    Hit hit;
    if (p.x() < 0 || p.x() >= width()) return hit;
    const double hh = headerHeight();
    if (p.y() >= 0 && p.y() < hh) {
        const auto spans = columnSpans(layoutWidth());
        // Spans are measured before scrolling, so the offset is added to the point. Their right
        // edge is exclusive: a point on a shared border belongs to the right-hand column.
        const double x = p.x() + scrollX();
        for (int i = 0; i < columnCount(); ++i) {
            const auto& s = spans[static_cast<std::size_t>(i)];
            if (x >= s.first && x < s.first + s.second) hit.heading = i;
        }
        return hit;
    }
    const int n = static_cast<int>(shownRows().size());
    // The bar lies at the bottom of the widget, so a point on it must not count as a line beneath
    // it.
    if (bar_->isVisible() && p.y() >= bar_->geometry().top()) return hit;
    if (p.y() >= hh && n > 0) {
        const int line = static_cast<int>(std::floor((p.y() - hh) / lineHeight()));
        if (line >= 0 && line < n) hit.line = line;
    }
    if (hit.line >= 0)
        for (int c = 0; c < columnCount(); ++c)
            if (copyButtonRect(hit.line, c).contains(p)) hit.copy = c;
    return hit;
}

// Gives the ID of a shown line's cell, or nothing if the column has no ID function, the line is
// out of range or the full ID is empty. An empty short form is replaced by the full one, so
// callers can draw shown as it is. The column must be a valid index.
std::optional<BqIdText> BqTableView::idAt(int shownRow, int column) const {
    const Column& c = columns_[static_cast<std::size_t>(column)];
    const auto& rows = shownRows();
    if (!c.id || shownRow < 0 || shownRow >= static_cast<int>(rows.size())) return std::nullopt;
    std::optional<BqIdText> id = c.id(rows[static_cast<std::size_t>(shownRow)]);
    if (!id || id->full.isEmpty()) return std::nullopt;
    if (id->shown.isEmpty()) id->shown = id->full;
    return id;
}

// Used for both painting and hit tests, so the drawn button and the one that reacts agree. At
// scale 1, with 22 high lines and a 100 wide box, the button is 20 and the text has 78: a 60 wide
// text puts the button at 62, a 90 wide one is cut to 78 with the button at 80.
std::pair<QRectF, QRectF> BqTableView::idLayout(const QRectF& box, const QString& shown) const {
    // The button follows the text, as wide as the line is high less 2; the
    // text gives way to it in a narrow cell.
    const double button = std::min(bqPx(22), lineHeight() - 2), gap = bqPx(2);
    const QFontMetricsF fm(BqTokens::read(this).mono(11.5).font());
    const double room = std::max(0.0, box.width() - gap - button);
    const double text = std::min(room, fm.horizontalAdvance(shown));
    const QRectF textBox(box.left(), box.top(), text, box.height());
    const QRectF buttonBox(box.left() + text + gap, box.center().y() - button / 2, button, button);
    return {textBox, buttonBox};
}

QRectF BqTableView::copyButtonRect(int shownRow, int column) const {
    const std::optional<BqIdText> id = idAt(shownRow, column);
    if (!id) return {};
    const auto spans = columnSpans(layoutWidth());
    const auto& s = spans[static_cast<std::size_t>(column)];
    const double pad = bqPx(6);
    const QRectF line = lineRect(shownRow);
    // Must stay the same box that paintEvent gives idLayout, or clicks would miss the drawn
    // button.
    const QRectF box(s.first - scrollX() + pad, line.top(), std::max(0.0, s.second - 2 * pad), line.height());
    return idLayout(box, id->shown).second;
}

void BqTableView::copyId(const QString& full) {
    QGuiApplication::clipboard()->setText(full);
    copied_ = full;
    // A second copy before the time is up raises the counter, so the first timer finds another
    // number and leaves the newer mark alone.
    const int generation = ++copiedGeneration_;
    QTimer::singleShot(bqKitTimings().copyResetMs, this, [this, generation] {
        if (generation != copiedGeneration_) return;
        copied_.clear();
        update();
    });
    update();
}

// Repaints only what changed: the heading strip, or the line left and the line entered. The old
// line must be marked for repaint before hoverRow_ is overwritten. A value of -1 means none.
void BqTableView::setHover(int heading, int line, int copy) {
    if (copy != hoverCopy_) {
        hoverCopy_ = copy;
        update();
    }
    if (heading != hoverHeading_) {
        hoverHeading_ = heading;
        update(QRect(0, 0, width(), static_cast<int>(std::ceil(headerHeight()))));
    }
    const std::optional<int> row = line >= 0 ? std::optional<int>(line) : std::nullopt;
    if (row != hoverRow_) {
        if (hoverRow_) update(lineRect(*hoverRow_).toAlignedRect());
        hoverRow_ = row;
        if (hoverRow_) update(lineRect(*hoverRow_).toAlignedRect());
    }
    updateCursor();
}

void BqTableView::updateCursor() {
    const bool hand = (hoverHeading_ >= 0 && columns_[static_cast<std::size_t>(hoverHeading_)].sortable()) ||
                      (hoverRow_ && onTap_) || hoverCopy_ >= 0;
    setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void BqTableView::mouseMoveEvent(QMouseEvent* event) {
    const Hit hit = hitAt(event->position());
    setHover(hit.heading, hit.line, hit.copy);
    // Moving off the pressed cell, line or button drops that tap.
    if (press_.heading != hit.heading || press_.line != hit.line || press_.copy != hit.copy) press_ = {};
}

void BqTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    press_ = hitAt(event->position());
}

// A tap counts only if press and release hit the same target.
void BqTableView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const Hit hit = hitAt(event->position());
    const Hit pressed = press_;
    // Cleared before any handler runs, so a handler that changes the table leaves no old press
    // behind.
    press_ = {};
    if (hit.heading >= 0 && hit.heading == pressed.heading) {
        tapHeading(hit.heading);
    } else if (hit.copy >= 0 && hit.line == pressed.line && hit.copy == pressed.copy) {
        // The copy button of an ID cell copies; it does not tap the line.
        if (const std::optional<BqIdText> id = idAt(hit.line, hit.copy)) copyId(id->full);
    } else if (hit.line >= 0 && hit.line == pressed.line && onTap_) {
        // The handler gets the caller's row number: if the order is {2, 3, 0}, a tap on the top
        // line reports row 2.
        const auto& rows = shownRows();
        onTap_(rows[static_cast<std::size_t>(hit.line)]);
    }
}

void BqTableView::leaveEvent(QEvent*) {
    press_ = {};
    setHover(-1, -1);
}

// Pixel deltas are used where the device gives them; otherwise the angle is divided by 4, so a
// usual notch of 120 moves 30 pixels. Ignored events go on to the parent, which lets the page
// around the table scroll.
void BqTableView::wheelEvent(QWheelEvent* event) {
    // Only sideways turns scroll the table; the page takes the rest.
    const int dx = event->pixelDelta().x() != 0 ? event->pixelDelta().x() : event->angleDelta().x() / 4;
    if (!bar_->isVisible() || dx == 0) return event->ignore();
    bar_->setValue(bar_->value() - dx);
    event->accept();
}

bool BqTableView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
    case QEvent::Polish:
        dropMeasures(true);  // another scope's or style's faces
        break;
    default:
        break;
    }
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = hitAt(help->pos());
        std::optional<BqIdText> id;
        int idColumn = -1;
        // The column is looked up by its span because hit.copy is set only on the button, while
        // the full ID is offered over the whole cell.
        if (hit.line >= 0) {
            const auto spans = columnSpans(layoutWidth());
            const double x = help->pos().x() + scrollX();
            for (int c = 0; c < columnCount(); ++c) {
                const auto& s = spans[static_cast<std::size_t>(c)];
                if (x >= s.first && x < s.first + s.second) idColumn = c;
            }
            if (idColumn >= 0) id = idAt(hit.line, idColumn);
        }
        if (hit.heading >= 0 && !columns_[static_cast<std::size_t>(hit.heading)].tooltip.isEmpty()) {
            QToolTip::showText(help->globalPos(), columns_[static_cast<std::size_t>(hit.heading)].tooltip, this,
                               headingRect(hit.heading).toAlignedRect());
        } else if (id) {
            // The button names what it does; the rest of the cell shows the full value.
            const QRectF button = copyButtonRect(hit.line, idColumn);
            const bool onButton = hit.copy == idColumn;
            const QString tip = onButton ? (copied_ == id->full ? QStringLiteral("Copied") : QStringLiteral("Copy")) : id->full;
            QToolTip::showText(help->globalPos(), tip, this,
                               onButton ? button.toAlignedRect() : lineRect(hit.line).toAlignedRect());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void BqTableView::paintHeading(QPainter& p, const BqTokens& t, const std::vector<std::pair<double, double>>& spans,
                               double x0) {
    const double hh = headerHeight();
    const double w = layoutWidth();
    p.fillRect(QRectF(x0, 0, w, hh), t.hover);
    p.fillRect(QRectF(x0, hh - 1, w, 1), t.line);
    const double pad = bqPx(6);
    const double icon = bqPx(11), gap = bqPx(3);
    const QFont font = headingFont(t);
    const QFontMetricsF fm(font);
    p.setFont(font);
    for (int i = 0; i < columnCount(); ++i) {
        const Column& c = columns_[static_cast<std::size_t>(i)];
        const auto& s = spans[static_cast<std::size_t>(i)];
        const QRectF box(x0 + s.first + pad, 0, std::max(0.0, s.second - 2 * pad), hh);
        if (box.width() <= 0) continue;
        // 1 is ascending, -1 descending and 0 not sorted by this column.
        const int sort = sortCol_ == i ? (desc_ ? -1 : 1) : 0;
        const bool hovered = c.sortable() && hoverHeading_ == i;
        const QColor color = (hovered || sort != 0) ? t.ink2 : t.muted;
        const double iconSpace = sort != 0 ? gap + icon : 0;
        const QString label = headingText(c.label);
        QString shown = label;
        double lw = fm.horizontalAdvance(shown);
        const double room = std::max(0.0, box.width() - iconSpace);
        if (lw > room) {
            shown = fm.elidedText(label, Qt::ElideRight, room);
            lw = fm.horizontalAdvance(shown);
        }
        const double rowW = lw + iconSpace;
        // Numeric headings are right-aligned like their figures, with the chevron as the last
        // part: with the box ending at 200, a 40 wide label and 14 for the gap and icon, the label
        // starts at 146.
        const double left = c.numeric ? box.right() - rowW : box.left();
        p.setPen(color);
        p.drawText(QPointF(left, (hh - fm.height()) / 2 + fm.ascent()), shown);
        if (sort != 0) {
            const QRectF ib(left + lw + gap, (hh - icon) / 2, icon, icon);
            p.save();
            p.setRenderHint(QPainter::Antialiasing, true);
            if (sort == 1) {
                // Ascending: the chevron turned a half turn about its centre.
                p.translate(ib.center());
                p.rotate(180);
                p.translate(-ib.center());
            }
            bqPaintIcon(p, BqIcons::chevd, ib, t.ink2);
            p.restore();
            p.setFont(font);
        }
    }
}

void BqTableView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    const double x0 = -scrollX();
    const double w = layoutWidth();
    const auto spans = columnSpans(w);
    const QRect dirty = event->rect();
    const double hh = headerHeight();
    if (dirty.top() < hh) paintHeading(p, t, spans, x0);

    const auto& rows = shownRows();
    const int n = static_cast<int>(rows.size());
    // The empty_ child widget shows the message, so no lines are left to draw.
    if (n == 0) return;
    const double lh = lineHeight();
    const int first = std::max(0, static_cast<int>(std::floor((dirty.top() - hh) / lh)));
    const int last = std::min(n - 1, static_cast<int>(std::floor((dirty.bottom() - hh) / lh)));
    if (last < first) return;

    const double pad = bqPx(6);
    const BqTextStyle textStyle = t.text(12);
    const BqTextStyle monoStyle = t.mono(11.5);
    const QFont textFont = textStyle.font(), monoFont = monoStyle.font();
    const QFontMetricsF textFm(textFont), monoFm(monoFont);
    // One cell of the figure face, when its ASCII characters share one width.
    const double monoCell = monoFm.horizontalAdvance(QStringLiteral("0")) == monoFm.horizontalAdvance(QStringLiteral("W")) &&
                                    monoFm.horizontalAdvance(QStringLiteral("0")) == monoFm.horizontalAdvance(QStringLiteral("."))
                                ? monoFm.horizontalAdvance(QStringLiteral("0"))
                                : 0;
    const QColor selectedFill = t.accentSoft();
    // The font last set for plain text cells, which saves setting it again for each cell. It is
    // reset to null after an ID or custom cell, so the next text cell sets its font afresh.
    const QFont* current = nullptr;
    p.setPen(t.ink);
    p.setClipRect(dirty);

    for (int i = first; i <= last; ++i) {
        const int row = rows[static_cast<std::size_t>(i)];
        const double y = hh + i * lh;
        const bool selected = selected_ && selected_(row);
        const bool hovered = hoverRow_ == i;
        if (selected)
            p.fillRect(QRectF(x0, y, w, lh), selectedFill);
        else if (hovered)
            p.fillRect(QRectF(x0, y, w, lh), t.hover);
        if (i != n - 1) p.fillRect(QRectF(x0, y + lh - 1, w, 1), t.line);
        for (int c = 0; c < columnCount(); ++c) {
            const Column& col = columns_[static_cast<std::size_t>(c)];
            const auto& s = spans[static_cast<std::size_t>(c)];
            const QRectF box(x0 + s.first + pad, y, std::max(0.0, s.second - 2 * pad), lh);
            // QRect::right() is the last pixel inside, one less than the true edge, hence the + 1.
            if (box.width() <= 0 || box.right() < dirty.left() || box.left() > dirty.right() + 1) continue;
            // An ID comes before a custom cell and that before plain text; a row without an ID in
            // this column falls through to the next kind.
            if (col.id) {
                if (const std::optional<BqIdText> id = idAt(i, c)) {
                    const auto [textBox, buttonBox] = idLayout(box, id->shown);
                    p.save();
                    // setClipRect replaces the clip set above, so the dirty area has to be
                    // intersected again. The paddings are included, leaving a custom cell the full
                    // column width below.
                    p.setClipRect(box.adjusted(-pad, 0, pad, 0).intersected(QRectF(dirty)));
                    p.setFont(monoFont);
                    p.setPen(id->accent ? t.accent : t.ink);
                    // The text box is exactly as wide as the measured text; one unit more keeps a
                    // rounding difference from eliding a text that fits.
                    drawCellText(p, monoFm, monoCell, textBox.adjusted(0, 0, 1, 0), id->shown, false);
                    const bool over = hoverCopy_ == c && hoverRow_ == i;
                    // Compared by full ID, so each cell holding the copied ID shows the check mark
                    // until the timer clears it.
                    const bool copied = copied_ == id->full;
                    if (over) {
                        p.setRenderHint(QPainter::Antialiasing, true);
                        p.setPen(Qt::NoPen);
                        p.setBrush(t.line);
                        p.drawRoundedRect(buttonBox, bqPx(3), bqPx(3));
                    }
                    const double icon = bqPx(13);
                    const QRectF ib(buttonBox.center().x() - icon / 2, buttonBox.center().y() - icon / 2, icon, icon);
                    bqPaintIcon(p, copied ? BqIcons::check : BqIcons::copy, ib,
                                copied ? t.ok : (over ? t.ink : t.muted));
                    p.restore();
                    current = nullptr;
                    p.setPen(t.ink);
                    continue;
                }
            }
            if (col.cell) {
                // Save and restore keep the pen, font, clip and transform set by the column's
                // function from reaching the cells drawn after it.
                p.save();
                p.setFont(textFont);
                p.setClipRect(box.adjusted(-pad, 0, pad, 0).intersected(QRectF(dirty)));
                col.cell(p, BqCellContext{.rect = box, .tokens = &t, .hovered = hovered, .selected = selected,
                                          .numeric = col.numeric, .table = this},
                         row);
                p.restore();
                current = nullptr;
                p.setPen(t.ink);
                continue;
            }
            if (!col.text) continue;
            // Numeric columns use the figure face and align right; a column that is only mono uses
            // the same face but stays left-aligned.
            const bool fig = col.numeric || col.mono;
            const QFont& f = fig ? monoFont : textFont;
            if (current != &f) {
                p.setFont(f);
                current = &f;
            }
            drawCellText(p, fig ? monoFm : textFm, fig ? monoCell : 0, box, col.text(row), col.numeric);
        }
    }
}

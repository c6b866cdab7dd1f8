#pragma once

#include <bq_design_system/tokens.h>

#include <QDateTime>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QPainter;
class QScrollBar;
class BqEmpty;

// The value a table column sorts by: a number, a text, a time, or none.
// A number that is not a number (NaN) and an invalid time are none, so a
// missing value never breaks the ordering; none sorts after every value in
// both directions. Numbers and times compare by value, texts by their UTF-16
// code units (case-sensitive). A column should give keys of one kind; should
// it mix them, numbers and times come before texts.
class BqSortKey {
public:
    BqSortKey() = default;
    BqSortKey(std::nullopt_t) {}
    BqSortKey(double v) : kind_(v == v ? Kind::number : Kind::none), number_(v) {}
    template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    BqSortKey(I v) : kind_(Kind::number), number_(static_cast<double>(v)) {}
    BqSortKey(const QString& v) : kind_(Kind::text), text_(v) {}
    BqSortKey(const char* v) : kind_(Kind::text), text_(QString::fromUtf8(v)) {}
    BqSortKey(const QDateTime& v)
        : kind_(v.isValid() ? Kind::number : Kind::none),
          number_(v.isValid() ? static_cast<double>(v.toMSecsSinceEpoch()) : 0) {}
    template <class V>
    BqSortKey(const std::optional<V>& v) {
        if (v) *this = BqSortKey(*v);
    }

    bool isNone() const { return kind_ == Kind::none; }
    // Below zero when a sorts before b, zero when equal, above zero after;
    // both keys must be values (not none).
    static int compareValues(const BqSortKey& a, const BqSortKey& b);

private:
    enum class Kind : unsigned char { none, number, text };
    Kind kind_ = Kind::none;
    double number_ = 0;
    QString text_;
};

// Orders rows by their keys: rows whose key is none last (in either
// direction), the others by their keys, reversed when descending. Gives the
// row positions in the shown order, cut to limit when one is given. The
// order of rows with equal keys is not fixed.
std::vector<int> bqSortOrder(const std::vector<BqSortKey>& keys, bool descending, std::optional<int> limit = {});

// What a cell painter is given besides the row.
struct BqCellContext {
    QRectF rect;            // the content box: the cell inside its 6-pixel side padding
    const BqTokens* tokens;  // the table's token set
    bool hovered = false;   // the line is under the pointer
    bool selected = false;  // the line is marked selected
    bool numeric = false;   // the column is numeric (content aligned right)
    const QWidget* table = nullptr;
};

// What an ID cell shows: an identifier in the figure face (accent-coloured
// when accent holds), the shown text (the full value when empty) followed by
// a copy button that copies the full value; the full value is the cell's tip.
struct BqIdText {
    QString full;
    QString shown = QString();
    bool accent = false;
};

// One column of a BqTable over rows of type T.
template <class T>
struct BqColumn {
    QString label;
    // The cell's text; also the sort key when sortKey is none.
    std::function<QString(const T&)> text{};
    // Paints the cell's content instead of the text (the text, if any, still
    // sorts).
    std::function<void(QPainter&, const BqCellContext&, const T&)> cell{};
    // The row's identifier as an ID cell; none (or an empty full value): the
    // cell or the text is shown instead.
    std::function<std::optional<BqIdText>(const T&)> id{};
    // The key the column sorts by.
    std::function<BqSortKey(const T&)> sortKey{};
    bool numeric = false;  // right-aligned, figure face, first sort descending
    bool mono = false;     // cells in the figure face
    int flex = 1;          // share of the free width when width is none
    std::optional<double> width{};  // fixed width
    QString tooltip{};  // of the heading cell
};

// The row-type-free part of BqTable: layout, painting, sorting and input over
// row positions. Every size is a logical size at interface scale 1 and is
// multiplied by bqPx when laid out.
class BqTableView : public QWidget {
    Q_OBJECT
public:
    // One column with its row access by position in the caller's list.
    struct Column {
        QString label;
        std::function<QString(int)> text;
        std::function<void(QPainter&, const BqCellContext&, int)> cell;
        std::function<std::optional<BqIdText>(int)> id;
        std::function<BqSortKey(int)> sortKey;
        bool numeric = false;
        bool mono = false;
        int flex = 1;
        std::optional<double> width;
        QString tooltip;
        bool sortable() const { return sortKey || text; }
    };
    struct Options {
        QString emptyText = QStringLiteral("Nothing here yet.");
        double minWidth = 0;
        std::optional<int> limit = std::nullopt;
        std::optional<int> sortColumn = std::nullopt;
        bool descending = false;
        double rowHeight = 24;
    };

    BqTableView(std::vector<Column> columns, int rowCount, Options options, QWidget* parent = nullptr);
    ~BqTableView() override;

    int columnCount() const { return static_cast<int>(columns_.size()); }
    const Column& column(int i) const { return columns_[static_cast<std::size_t>(i)]; }
    // The options in force (empty text, minimum width, row limit, row height).
    const Options& options() const { return options_; }

    // The sort column and direction (none until a sortColumn is given or a
    // heading is tapped).
    std::optional<int> sortColumn() const { return sortCol_; }
    bool descending() const { return desc_; }
    // The position, in the shown list, of the line under the pointer.
    std::optional<int> hoverRow() const { return hoverRow_; }
    // The shown rows as positions in the caller's list, in the shown order.
    const std::vector<int>& shownRows() const;

    // What a tap on a sortable heading does: the same column reverses the
    // direction, another column becomes the sort column, descending when it
    // is numeric. Does nothing for a column that cannot sort.
    void tapHeading(int column);

    // The heading text as shown: Latin letters in capitals, every other
    // character (Greek letters, symbols) in its own case.
    static QString headingText(const QString& label);
    // The width a column's heading needs uncut (its padding, and the sort
    // chevron on the sort column).
    double headingNeed(int column) const;
    // The narrowest width the table is laid out in: every heading uncut, and
    // minWidth; narrower than this the table scrolls sideways.
    double naturalWidth() const;

    // Geometry, in the widget's coordinates (the sideways scroll applied).
    double headerHeight() const;
    double lineHeight() const;
    // The width the table is laid out in: the widget's width, or the
    // natural width when the widget is narrower.
    double layoutWidth() const;
    // The left edge and width of each column's cell (before the scroll).
    std::vector<std::pair<double, double>> columnSpans(double width) const;
    QRectF headingRect(int column) const;
    QRectF lineRect(int shownRow) const;
    // The ID cell of a shown line and column (none when the column has no
    // identifier there), and its copy button.
    std::optional<BqIdText> idAt(int shownRow, int column) const;
    QRectF copyButtonRect(int shownRow, int column) const;
    // The full value an ID cell's button copied last, until the look resets.
    const QString& copiedId() const { return copied_; }
    // The sideways scroll, 0 when the table fits.
    int scrollX() const;
    QScrollBar* sidewaysBar() const { return bar_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The row list changed (count may differ): the sort runs again, the sort
    // choice and the hovered position stay.
    void rowsChanged(int rowCount);
    // New columns: a sort column that no longer exists is dropped.
    void columnsChanged(std::vector<Column> columns);
    // New options; the sort choice stays (sortColumn and descending only
    // give its first values).
    void optionsChanged(Options options);
    void setSelectedTest(std::function<bool(int)> selected);
    void setTapHandler(std::function<void(int)> onTap);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Hit {
        int heading = -1;  // heading cell under the point
        int line = -1;     // shown line under the point
        int copy = -1;     // column of the ID cell whose copy button is under the point
    };
    Hit hitAt(QPointF p) const;
    void setHover(int heading, int line, int copy = -1);
    void copyId(const QString& full);
    // The text box and the copy button of an ID cell in its content box.
    std::pair<QRectF, QRectF> idLayout(const QRectF& box, const QString& shown) const;
    void updateCursor();
    void placeChildren();
    void invalidateOrder();
    bool scrolls() const;
    void paintHeading(QPainter& p, const BqTokens& t, const std::vector<std::pair<double, double>>& spans, double x0);

    std::vector<Column> columns_;
    int rowCount_;
    Options options_;
    std::function<bool(int)> selected_;
    std::function<void(int)> onTap_;

    std::optional<int> sortCol_;
    bool desc_ = false;
    std::optional<int> hoverRow_;
    int hoverHeading_ = -1;
    int hoverCopy_ = -1;
    QString copied_;
    int copiedGeneration_ = 0;
    // The press that may become a tap.
    Hit press_;

    mutable std::vector<int> shown_;
    mutable bool orderValid_ = false;
    // Measures made once and kept until what they depend on changes: each
    // heading's need (columns, sort column, scale, font and style), and the
    // height at each width asked for (the rows too). A layout asks for the
    // same widths many times over; each ask measured every heading's text.
    void dropMeasures(bool headings) const;
    mutable std::vector<double> needs_;
    mutable std::optional<double> natural_;
    mutable std::vector<std::pair<int, int>> heights_;

    QScrollBar* bar_;
    BqEmpty* empty_;
};

// The kit's data table: a heading row and one line per row, sorted by a
// tapped column (by its sortKey, else its text; rows without a key last),
// cut to an optional row limit, with hover tint, optional selection marks
// and a tap report per row. Painted as one widget; it has no vertical scroll
// of its own (the page around it scrolls) and scrolls sideways when it is
// narrower than minWidth.
template <class T>
class BqTable : public BqTableView {
public:
    struct Options {
        std::function<void(const T&)> onTap = nullptr;
        QString emptyText = QStringLiteral("Nothing here yet.");
        double minWidth = 0;
        std::optional<int> limit = std::nullopt;
        std::optional<int> sortColumn = std::nullopt;
        bool descending = false;
        std::function<bool(const T&)> selected = nullptr;
        double rowHeight = 24;
    };

    BqTable(std::vector<BqColumn<T>> columns, std::vector<T> rows, Options options = {}, QWidget* parent = nullptr)
        : BqTable(std::make_shared<std::vector<T>>(std::move(rows)), columns, std::move(options), parent) {}

    // New rows; the sort choice stays and the rows are sorted again.
    void setRows(std::vector<T> rows) {
        *rows_ = std::move(rows);
        rowsChanged(static_cast<int>(rows_->size()));
    }
    const std::vector<T>& rows() const { return *rows_; }
    // New columns; the sort choice stays while its column exists.
    void setColumns(const std::vector<BqColumn<T>>& columns) { columnsChanged(erase(columns, rows_)); }
    // New options, as a rebuild gives them: everything but sortColumn and
    // descending, which only set the first sort, takes effect.
    void setOptions(Options options) {
        optionsChanged({.emptyText = options.emptyText,
                        .minWidth = options.minWidth,
                        .limit = options.limit,
                        .sortColumn = options.sortColumn,
                        .descending = options.descending,
                        .rowHeight = options.rowHeight});
        setOnTap(std::move(options.onTap));
        setSelected(std::move(options.selected));
    }
    // The row at a position of the shown list.
    const T& shownRow(int i) const { return (*rows_)[static_cast<std::size_t>(shownRows()[static_cast<std::size_t>(i)])]; }

    void setSelected(std::function<bool(const T&)> selected) {
        if (!selected) return setSelectedTest(nullptr);
        setSelectedTest([rows = rows_, f = std::move(selected)](int i) { return f((*rows)[static_cast<std::size_t>(i)]); });
    }
    void setOnTap(std::function<void(const T&)> onTap) {
        if (!onTap) return setTapHandler(nullptr);
        setTapHandler([rows = rows_, f = std::move(onTap)](int i) { f((*rows)[static_cast<std::size_t>(i)]); });
    }

private:
    using Rows = std::shared_ptr<std::vector<T>>;
    BqTable(Rows rows, const std::vector<BqColumn<T>>& columns, Options options, QWidget* parent)
        : BqTableView(erase(columns, rows), static_cast<int>(rows->size()),
                      {.emptyText = options.emptyText,
                       .minWidth = options.minWidth,
                       .limit = options.limit,
                       .sortColumn = options.sortColumn,
                       .descending = options.descending,
                       .rowHeight = options.rowHeight},
                      parent),
          rows_(std::move(rows)) {
        setOnTap(std::move(options.onTap));
        setSelected(std::move(options.selected));
    }

    static std::vector<Column> erase(const std::vector<BqColumn<T>>& columns, const Rows& rows) {
        std::vector<Column> out;
        out.reserve(columns.size());
        for (const BqColumn<T>& c : columns) {
            Column e;
            e.label = c.label;
            if (c.text) e.text = [rows, f = c.text](int i) { return f((*rows)[static_cast<std::size_t>(i)]); };
            if (c.cell)
                e.cell = [rows, f = c.cell](QPainter& p, const BqCellContext& ctx, int i) {
                    f(p, ctx, (*rows)[static_cast<std::size_t>(i)]);
                };
            if (c.id) e.id = [rows, f = c.id](int i) { return f((*rows)[static_cast<std::size_t>(i)]); };
            if (c.sortKey) e.sortKey = [rows, f = c.sortKey](int i) { return f((*rows)[static_cast<std::size_t>(i)]); };
            e.numeric = c.numeric;
            e.mono = c.mono;
            e.flex = c.flex;
            e.width = c.width;
            e.tooltip = c.tooltip;
            out.push_back(std::move(e));
        }
        return out;
    }

    Rows rows_;
};

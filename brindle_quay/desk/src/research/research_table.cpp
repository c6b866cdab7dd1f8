/*
 * Turns a study's table, given as JSON, into a widget with a title, clickable column heads,
 * painted rows and notes below. ResearchTable::read takes the JSON apart and works out each
 * column's kind, decimals and width; rebuild then picks and orders the row numbers in shown_, and
 * fit sizes the box that paints them. Sort column, direction and the show-all switch live in a
 * shared ResearchTableState, so a tap changes that state and runs rebuild again. read has to come
 * before rebuild, and rebuild before fit, as each uses what the last one filled. The free
 * functions parse, order and format single cells, and the widget uses them for sorting, alignment
 * and text.
 */
#include <bq_desk/research/research_table.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <bq_core/number_text.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

namespace bq::gd::research {

namespace {

// One static null, so its address stays good for the whole run; rows_ keeps pointers to it for
// cells that a short row lacks.
const Json& nullCell() {
    static const Json none;
    return none;
}

// Logical sizes of the box.
constexpr double kHeadHeight = 40;
constexpr double kRowHeight = 38;
constexpr double kCellPad = 12;
constexpr double kMark = 16;
constexpr double kMarkGap = 4;

}  // namespace

// Reads a cell as a number by stripping the signs, commas, dollar and unit around it. "−$1,234.5%"
// becomes "-$1234.5%", then "1234.5" with the sign held apart, and gives -1234.5. A unit is
// dropped without scaling, so "5%" is 5. Null and text that doesn't parse give no value.
std::optional<double> researchNumber(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number()) return value.get<double>();
    QString t = s(value).trimmed();
    // The typographic minus sign U+2212 becomes a plain hyphen, so the sign checks below need to
    // know one form.
    t.replace(QChar(0x2212), QLatin1Char('-'));
    t.remove(QLatin1Char(','));
    bool negative = false;
    if (t.startsWith(QLatin1Char('-'))) {
        negative = true;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1Char('+'))) {
        t.remove(0, 1);
    }
    t.remove(QLatin1Char('$'));
    // A second look for a minus once the dollar is gone: "$-5" shows its sign only now. It flips
    // the flag rather than setting it, so "-$-5" gives 5.
    if (t.startsWith(QLatin1Char('-'))) {
        t.remove(0, 1);
        negative = !negative;
    }
    // Takes off one unit character at most.
    if (t.endsWith(QLatin1Char('%')) || t.endsWith(QLatin1Char('x')) || t.endsWith(QLatin1Char('s'))) t.chop(1);
    const std::optional<double> v = bq_core::parseDouble(
        t.toStdString(), {.allowPlus = true, .allowBarePoint = true, .allowSpaces = true, .allowSpecial = true});
    if (!v) return std::nullopt;
    return negative ? -*v : *v;
}

// Gives row numbers in sorted order and moves no rows. The column sorts as numbers only if every
// non-null cell parses; a single "n/a" makes it sort by lower-cased text, where "10" comes before
// "9".
std::vector<std::size_t> researchOrder(std::size_t n, const std::function<const Json&(std::size_t)>& cellAt,
                                       bool ascending) {
    // One key per row, read once: a number (NaN: none) or a lower-cased text.
    std::vector<std::optional<double>> numbers(n);
    std::vector<char> present(n, 0);
    bool asNumbers = true;
    for (std::size_t i = 0; i < n; ++i) {
        const Json& c = cellAt(i);
        if (c.is_null()) continue;
        present[i] = 1;
        numbers[i] = researchNumber(c);
        if (!numbers[i]) asNumbers = false;
    }
    std::vector<QString> texts;
    if (asNumbers) {
        // NaN compares false with everything, which would break the strict ordering that the sort
        // requires, so such cells are moved to the missing ones first.
        for (std::size_t i = 0; i < n; ++i)
            if (present[i] && std::isnan(*numbers[i])) present[i] = 0;
    } else {
        texts.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            if (present[i]) texts[i] = s(cellAt(i)).toLower();
    }
    // The sort is stable: rows with equal keys keep their incoming order, whichever the direction.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Nulls (and NaN) form one class after every other cell, in both directions.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // With one cell missing, the present one goes first whatever the direction; with both
        // missing the answer is false, which makes them equal.
        if (!present[a] || !present[b]) return present[a] && !present[b];
        // Descending swaps the operands instead of negating the result, since a negated "less"
        // would call equal keys less than each other. Both numbers exist here, as missing cells
        // were dealt with above.
        if (asNumbers) return ascending ? *numbers[a] < *numbers[b] : *numbers[b] < *numbers[a];
        return ascending ? texts[a] < texts[b] : texts[b] < texts[a];
    });
    return order;
}

// Returns copies of the rows in sorted order. A column that is negative or past a row's end reads
// as null, so such rows go last, and if that holds for every row the order stays as it was.
std::vector<Json> researchSorted(const std::vector<Json>& rows, int column, bool ascending) {
    // The reference return type is spelled out because a plain lambda would return a copy, and the
    // reference that researchOrder holds would then dangle.
    const auto cellAt = [&](std::size_t i) -> const Json& {
        const Json& row = rows[i];
        if (column >= 0 && row.is_array() && static_cast<std::size_t>(column) < row.size()) return row[column];
        return nullCell();
    };
    std::vector<Json> out;
    out.reserve(rows.size());
    for (std::size_t i : researchOrder(rows.size(), cellAt, ascending)) out.push_back(rows[i]);
    return out;
}

// Decimals by size: 123.456 gets 1, 2.5 gets 3 and 0.25 gets 4. Integers, whole values below 1e15,
// non-finite values and anything that isn't a JSON number get 0.
int cellDecimals(const Json& value) {
    if (!value.is_number() || value.is_number_integer()) return 0;
    const double v = value.get<double>();
    const double a = std::fabs(v);
    if (!std::isfinite(v) || (std::trunc(v) == v && a < 1e15)) return 0;
    return a >= 100 ? 1 : a >= 1 ? 3 : 4;
}

int columnDecimals(const std::vector<const Json*>& column) {
    // The decimals of the column's largest fractional value: one number of
    // decimals down the column, so the figures line up.
    double largest = -1;
    int decimals = 0;
    for (const Json* v : column) {
        const int d = cellDecimals(*v);
        // Values without a fraction have no say, so a large whole number can't set the decimals.
        // For 0.5, 12.25 and 300, the 300 is skipped, 12.25 is the largest left, and the column
        // gets 3.
        if (d == 0) continue;
        const double a = std::fabs(v->get<double>());
        if (a > largest) {
            largest = a;
            decimals = d;
        }
    }
    return decimals;
}

// Formats with the column's shared decimals, whole numbers included: 300 in a column of 3 decimals
// shows as "300.000". Text, null, non-finite values and magnitudes from 1e15 up take the plain
// form instead, as does a column of 0 decimals.
QString cell(const Json& value, int decimals) {
    if (decimals <= 0 || !value.is_number()) return cell(value);
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::fabs(v) >= 1e15) return cell(value);
    return QString::fromStdString(bq_core::fixedText(v, decimals));
}

QString cell(const Json& value) {
    if (value.is_null()) return QStringLiteral("—");
    if (!value.is_number()) return s(value);
    // Integers below 1e15 in size are printed exactly. Larger ones fall through to the double path
    // below, and unsigned values are read as unsigned so that those above the signed range don't
    // wrap.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const std::uint64_t u = value.get<std::uint64_t>();
            if (u < 1'000'000'000'000'000ULL) return QString::number(u);
        } else {
            const std::int64_t i = value.get<std::int64_t>();
            if (i > -1'000'000'000'000'000LL && i < 1'000'000'000'000'000LL) return QString::number(i);
        }
    }
    const double v = value.get<double>();
    const double a = std::fabs(v);
    // The 1e15 bound keeps the cast well inside 64 bits and inside the range where a double holds
    // whole numbers exactly.
    if (std::isfinite(v) && std::trunc(v) == v && a < 1e15) return QString::number(static_cast<qint64>(v));
    const int decimals = a >= 100 ? 1 : a >= 1 ? 3 : 4;
    return QString::fromStdString(bq_core::fixedText(v, decimals));
}

// Makes the state on first use and hands out the same object for that key afterwards, so a table
// widget built anew for the key comes back with its sorting and show-all choice.
std::shared_ptr<ResearchTableState> ResearchTableStates::of(const QString& key) {
    std::shared_ptr<ResearchTableState>& state = states_[key];
    if (!state) state = std::make_shared<ResearchTableState>();
    return state;
}

// The bordered box: the header row's background, the body rows and the
// border; the head cells are its children.
class ResearchTableBox : public QWidget {
public:
    // Keeps a plain pointer to the table and reads its rows, decimals and order at paint time, so
    // a change there needs just an update() here.
    ResearchTableBox(ResearchTable* table, QWidget* parent) : QWidget(parent), table_(table) {}
    std::vector<BqHover*> heads;
    std::vector<double> widths;  // fitted, logical

protected:
    void paintEvent(QPaintEvent* event) override {
        const BqTokens& tokens = BqTokens::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-pixel border on whole pixels, so it stays sharp
        // along the straight edges.
        const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), bqPx(kRadius), bqPx(kRadius));
        p.setClipPath(clip);
        const double headH = bqPx(kHeadHeight);
        const double rowH = bqPx(kRowHeight);
        const double top = 1;
        if (!table_->columns_.isEmpty()) p.fillRect(QRectF(0, 0, width(), top + headH), tokens.hover);
        const BqTextStyle base = tokens.text(15.5, {.height = 1.4, .w = 600});
        const BqTextStyle first = base.withWeight(400);
        // Paints just the rows that touch the exposed area, which keeps long tables quick to
        // scroll. At scale 1, an area starting at y 500 gives (500 - 1 - 40) / 38 = 12.08, so
        // painting starts at row 12; y1 is one past the last row.
        const int y0 = std::max(0, static_cast<int>((event->rect().top() - top - headH) / rowH));
        const int y1 = static_cast<int>((event->rect().bottom() - top - headH) / rowH) + 1;
        // Off for the row lines, which would blur over two pixels when y is fractional at some
        // scales.
        p.setRenderHint(QPainter::Antialiasing, false);
        for (int r = y0; r < std::min<int>(y1, static_cast<int>(table_->shown_.size())); ++r) {
            const double y = top + headH + r * rowH;
            p.fillRect(QRectF(0, y, width(), 1), tokens.line);
            const std::vector<const Json*>& row = table_->rows_[table_->shown_[r]];
            double x = 1;
            for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
                const double w = bqPx(widths[c]);
                const Json& v = *row[c];
                const bool num = table_->numeric_[c];
                // A first column of text is taken as the row's name and drawn lighter; a numeric
                // first column looks like the others.
                BqTextStyle style = (c == 0 && !num) ? first : base;
                style.color = v.is_null() ? tokens.faint : tokens.ink;
                const QRectF box(x + bqPx(kCellPad), y + 1, w - 2 * bqPx(kCellPad), rowH - 1);
                const QString text =
                    QFontMetricsF(style.font()).elidedText(cell(v, table_->decimals_[c]), Qt::ElideRight, box.width());
                bqDrawText(p, box, style, text, (num ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
                x += w;
            }
        }
        // The clip has to go before the border is drawn, or it would shave the outer edge of the
        // rounded corners.
        p.setClipping(false);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokens.line, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(outer, bqPx(kRadius), bqPx(kRadius));
    }

private:
    ResearchTable* table_;
};

namespace {

// The 16-pixel sort mark: an arrow up or down, or both heads for a column
// not sorted by.
void paintMark(QPainter& p, const QRectF& box, int direction, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, bqPx(1.6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    const double h = box.height() * 0.28;
    const double w = box.width() * 0.2;
    if (direction == 0) {
        p.drawPolyline(QPolygonF{{c.x() - w, c.y() - h * 0.3}, {c.x(), c.y() - h * 1.1}, {c.x() + w, c.y() - h * 0.3}});
        p.drawPolyline(QPolygonF{{c.x() - w, c.y() + h * 0.3}, {c.x(), c.y() + h * 1.1}, {c.x() + w, c.y() + h * 0.3}});
    } else {
        // A positive direction means ascending and puts the head at the top, as y grows downwards.
        const double s = direction > 0 ? -1 : 1;  // the head's side
        p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
        p.drawPolyline(QPolygonF{{c.x() - w, c.y() + s * (h - w)}, {c.x(), c.y() + s * h}, {c.x() + w, c.y() + s * (h - w)}});
    }
    p.restore();
}

QLabel* mutedLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Plain text keeps a study's wording from being taken for markup, which QLabel otherwise
    // guesses from the content.
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(0, bqIntPx(6), 0, 0);
    return label;
}

}  // namespace

// Builds the fixed parts once and then fills them. Without a given state the table makes its own,
// so state_ is never null and the other methods use it unchecked.
ResearchTable::ResearchTable(const Json& table, std::shared_ptr<ResearchTableState> state, QWidget* parent)
    : BqRestyled(parent), state_(state ? std::move(state) : std::make_shared<ResearchTableState>()) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setContentsMargins(0, 0, 0, bqIntPx(8));
    col->addWidget(title_);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The box keeps the size that fit gives it; a resizable one would be stretched or squeezed to
    // the viewport.
    scroll_->setWidgetResizable(false);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The ignored width policy stops a wide table from widening the page; it scrolls inside its
    // own area instead.
    scroll_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget on the next line takes ownership.
    box_ = new ResearchTableBox(this, nullptr);
    scroll_->setWidget(box_);
    box_->setAutoFillBackground(false);  // setWidget turns it on: the page shows through the corners
    col->addWidget(scroll_);
    auto* controlRow = new QWidget(this);
    auto* controlLine = new QHBoxLayout(controlRow);
    controlLine->setContentsMargins(0, bqIntPx(8), 0, 0);
    showAll_ = new BqHover(
        [this](QPainter& p, const BqHover& self, bool hovered, bool) {
            const BqTokens& tokens = BqTokens::of(&self);
            BqTextStyle style = tokens.text(14.5, {.color = tokens.accent, .w = 600});
            QFont f = style.font();
            f.setUnderline(hovered);
            p.setFont(f);
            p.setPen(style.color);
            p.drawText(QRectF(self.rect()), Qt::AlignLeft | Qt::AlignVCenter, showAllText());
        },
        {.onTap = [this] { tapShowAll(); }, .focusable = true}, controlRow);
    controlLine->addWidget(showAll_);
    controlLine->addStretch(1);
    col->addWidget(controlRow);
    totalLine_ = mutedLabel(this);
    col->addWidget(totalLine_);
    note_label_ = mutedLabel(this);
    col->addWidget(note_label_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // read fills the title label and the column data, so it must follow the creation of the labels
    // and come before rebuild.
    read(table);
    restyle();
    rebuild();
}

ResearchTable::~ResearchTable() = default;

// Replaces the data and keeps the state, so sorting and show-all carry over to the new table.
void ResearchTable::setTable(const Json& table) {
    read(table);
    rebuild();
}

// Fills everything derived from the JSON. rows_ holds pointers into table_, so the two must change
// together: the pointers are stale from the moment table_ is assigned until rows_ is refilled.
void ResearchTable::read(const Json& table) {
    table_ = m(table);
    title_->setText(s(key(table_, "title")));
    columns_.clear();
    for (const Json& name : l(key(table_, "columns"))) columns_ << s(name);
    const std::size_t nc = static_cast<std::size_t>(columns_.size());
    rows_.clear();
    const Json& rows = l(key(table_, "rows"));
    rows_.reserve(rows.size());
    for (const Json& row : rows) {
        // Every row gets exactly one cell per column: short rows are padded with null and extra
        // cells dropped, so later code can index by column without checks.
        std::vector<const Json*> cells(nc, &nullCell());
        if (row.is_array())
            for (std::size_t i = 0; i < nc && i < row.size(); ++i) cells[i] = &row[i];
        rows_.push_back(std::move(cells));
    }
    total_ = static_cast<std::int64_t>(rows_.size());
    if (const Json& given = key(table_, "rows_total"); given.is_number()) {
        const double t = std::trunc(given.get<double>());
        // The range check keeps the cast within 64 bits and also turns away NaN, which fails both
        // comparisons; the count of rows present then stands.
        if (t >= 0 && t < 9e18) total_ = static_cast<std::int64_t>(t);
    }
    note_ = s(key(table_, "note"));

    numeric_.assign(nc, false);
    decimals_.assign(nc, 0);
    widths_.assign(nc, 92);
    for (std::size_t c = 0; c < nc; ++c) {
        // A column is numeric when it has at least one value and all its values parse, text such
        // as "12%" included. A column of nulls alone counts as text and is aligned left.
        bool any = false, all = true;
        for (const auto& row : rows_) {
            if (row[c]->is_null()) continue;
            any = true;
            if (!researchNumber(*row[c])) {
                all = false;
                break;
            }
        }
        numeric_[c] = any && all;
        if (numeric_[c]) {
            std::vector<const Json*> column;
            column.reserve(rows_.size());
            for (const auto& row : rows_) column.push_back(row[c]);
            decimals_[c] = columnDecimals(column);
        }
        qsizetype longest = 0;
        // Measures the formatted text, so the decimals must be set first, and looks at the first
        // kWidthRows rows only, to bound the work on long tables.
        for (std::size_t r = 0; r < rows_.size() && r < static_cast<std::size_t>(kWidthRows); ++r)
            longest = std::max(longest, cell(*rows_[r][c], decimals_[c]).size());
        qsizetype word = 0;
        for (const QString& w : columns_[static_cast<qsizetype>(c)].split(QLatin1Char(' '))) word = std::max(word, w.size());
        const double chars = static_cast<double>(std::max<qsizetype>(std::min<qsizetype>(longest, 40), word));
        // About 9 logical pixels a character plus 30 for padding: 20 characters give 210, 5 give
        // 75 and are raised to 92, and cells of 60 count as 40, giving 390, which is cut to 380.
        widths_[c] = std::clamp(chars * 9 + 30, 92.0, 380.0);
    }
}

void ResearchTable::rebuild() {
    ResearchTableState& st = *state_;
    const int nc = static_cast<int>(columns_.size());
    // The shared state may name a column that this table lacks; the rows then keep the study's
    // order and the state is left alone.
    const bool sorted = st.sortColumn && *st.sortColumn >= 0 && *st.sortColumn < nc;
    if (sorted) {
        const int c = *st.sortColumn;
        shown_ = researchOrder(rows_.size(), [&](std::size_t i) -> const Json& { return *rows_[i][c]; }, st.ascending);
    } else {
        shown_.resize(rows_.size());
        std::iota(shown_.begin(), shown_.end(), std::size_t{0});
    }
    // Cut after sorting, so the short view shows the top of the whole sorted table and not a
    // sorted piece of its beginning.
    if (!st.showAll && shown_.size() > static_cast<std::size_t>(kShown)) shown_.resize(kShown);

    // Head cells: one per column, made again when the columns change.
    if (box_->heads.size() != static_cast<std::size_t>(nc)) {
        for (BqHover* h : box_->heads) delete h;
        box_->heads.clear();
        for (int c = 0; c < nc; ++c) {
            auto* head = new BqHover(
                [this, c](QPainter& p, const BqHover& self, bool hovered, bool) {
                    const BqTokens& tokens = BqTokens::of(&self);
                    const ResearchTableState& s = *state_;
                    if (hovered) {
                        QColor h = tokens.hover;
                        h.setAlphaF(h.alphaF() * 0.6);
                        p.fillRect(self.rect(), h);
                    }
                    const bool active = s.sortColumn && *s.sortColumn == c;
                    const bool num = c < static_cast<int>(numeric_.size()) && numeric_[c];
                    const BqTextStyle style = tokens.text(14.5, {.color = active ? tokens.ink : tokens.muted, .height = 1.4, .w = 700});
                    const QRectF inner = QRectF(self.rect()).adjusted(bqPx(kCellPad), 0, -bqPx(kCellPad), 0);
                    const double markW = bqPx(kMark);
                    const double room = std::max(0.0, inner.width() - markW - bqPx(kMarkGap));
                    const QString name = QFontMetricsF(style.font()).elidedText(columns_.value(c), Qt::ElideRight, room);
                    const double textW = std::min(room, bqTextWidth(style, name));
                    const double start = num ? inner.right() - markW - bqPx(kMarkGap) - textW : inner.left();
                    bqDrawText(p, QRectF(start, 0, textW + 1, self.height()), style, name);
                    const QRectF mark(start + textW + bqPx(kMarkGap), (self.height() - markW) / 2, markW, markW);
                    paintMark(p, mark, active ? (s.ascending ? 1 : -1) : 0, active ? tokens.accent : tokens.faint);
                },
                {.onTap = [this, c] { tapHead(c); }, .tooltip = QStringLiteral("Sort by this column"), .focusable = true},
                box_);
            head->setCursor(Qt::PointingHandCursor);
            head->show();
            box_->heads.push_back(head);
        }
    }
    // Needed for kept cells too: they read the name, alignment and sort state when painting, so a
    // new table with the same number of columns reuses them and shows after this repaint.
    for (BqHover* h : box_->heads) h->update();

    // Counts all rows and not the shown ones, so the control stays in place to switch back after
    // showing all.
    const bool control = rows_.size() > static_cast<std::size_t>(kShown);
    showAll_->parentWidget()->setVisible(control);
    if (control) {
        const BqTextStyle style = BqTokens::of(this).text(14.5, {.w = 600});
        // Sized again on each rebuild because its text changes with the state.
        showAll_->setPreferredSize(QSize(static_cast<int>(std::ceil(bqTextWidth(style, showAllText()))) + 2,
                                         static_cast<int>(std::ceil(style.lineBox()))));
        showAll_->updateGeometry();
        showAll_->update();
    }
    totalLine_->setText(totalText());
    totalLine_->setVisible(!totalText().isEmpty());
    note_label_->setText(note_);
    note_label_->setVisible(!note_.isEmpty());
    // Comes last, since the box's height depends on shown_ and the head cells must match the
    // columns by now.
    fit();
}

// The widget's width in logical units, the unit of widths_: 1000 pixels at a scale of 1.25 are
// 800.
double ResearchTable::available() const { return width() / bqPx(1); }

// Widens the columns in proportion to fill spare room, less 2 for the borders. Widths 92 and 210
// in 600 are scaled by 598 / 302 to about 182 and 416. Columns are never narrowed; a table too
// wide scrolls.
std::vector<double> ResearchTable::fittedWidths() const {
    const double a = available();
    const double t = std::accumulate(widths_.begin(), widths_.end(), 0.0);
    std::vector<double> out = widths_;
    if (t > 0 && t < a - 2)
        for (double& w : out) w *= (a - 2) / t;
    return out;
}

double ResearchTable::boxWidth() const {
    const double t = std::accumulate(widths_.begin(), widths_.end(), 0.0);
    return std::max(t, available() - 2) + 2;
}

// The half unit of slack keeps rounding from calling for a scroll bar. Columns of 700 in all make
// a box of 702, which scrolls in 600.
bool ResearchTable::scrolls() const { return boxWidth() > available() + 0.5; }

void ResearchTable::fit() {
    box_->widths = fittedWidths();
    const double headH = bqPx(kHeadHeight);
    double x = 1;
    for (std::size_t c = 0; c < box_->heads.size(); ++c) {
        const double w = bqPx(box_->widths[c]);
        // Both edges are floored from the running position, so neighbours share an edge and
        // rounding leaves no gaps, and the heads stay over the painted columns.
        box_->heads[c]->setGeometry(static_cast<int>(std::floor(x)), 1,
                                    static_cast<int>(std::floor(x + w)) - static_cast<int>(std::floor(x)),
                                    static_cast<int>(headH));
        x += w;
    }
    const int boxH = static_cast<int>(std::ceil(1 + (columns_.isEmpty() ? 0 : headH) +
                                                shown_.size() * bqPx(kRowHeight) + 1));
    // The tiny subtraction absorbs floating-point noise from dividing and multiplying by the
    // scale; without it a width just over a whole pixel would round up and bring on the scroll
    // bar.
    const int boxW = static_cast<int>(std::ceil(boxWidth() * bqPx(1) - 1e-6));
    box_->setFixedSize(std::max(boxW, 2), std::max(boxH, 2));
    const int bar = scrolls() ? scroll_->horizontalScrollBar()->sizeHint().height() : 0;
    // Makes room for the bar below the rows, where it would otherwise cover the last one.
    scroll_->setFixedHeight(box_->height() + bar);
    box_->update();
    updateGeometry();
}

// The same formatting as the painting, but before any text is shortened to fit its column.
std::vector<QStringList> ResearchTable::shownTexts() const {
    std::vector<QStringList> out;
    out.reserve(shown_.size());
    for (std::size_t i : shown_) {
        QStringList row;
        for (std::size_t c = 0; c < rows_[i].size(); ++c) row << cell(*rows_[i][c], c < decimals_.size() ? decimals_[c] : 0);
        out.push_back(row);
    }
    return out;
}

QString ResearchTable::showAllText() const {
    if (rows_.size() <= static_cast<std::size_t>(kShown)) return {};
    // The 40 is written into the text while rebuild cuts at kShown, so the two have to be changed
    // together.
    return state_->showAll ? QStringLiteral("Show the first 40 rows")
                           : QStringLiteral("Show all %1 rows").arg(rows_.size());
}

QString ResearchTable::totalText() const {
    // Says nothing unless the study's own total is larger than the number of rows received.
    if (static_cast<std::int64_t>(rows_.size()) >= total_) return {};
    return QStringLiteral("The study has %1 rows; the desk keeps the first %2.").arg(total_).arg(rows_.size());
}

QString ResearchTable::noteText() const { return note_; }
QString ResearchTable::title() const { return title_->text(); }

std::vector<BqHover*> ResearchTable::heads() const { return box_->heads; }

// A second tap on the same column flips the direction; another column starts ascending. The column
// count stays the same, so rebuild keeps the head cells, including the one whose tap is running.
void ResearchTable::tapHead(int column) {
    ResearchTableState& st = *state_;
    if (st.sortColumn && *st.sortColumn == column) {
        st.ascending = !st.ascending;
    } else {
        st.sortColumn = column;
        st.ascending = true;
    }
    rebuild();
}

void ResearchTable::tapShowAll() {
    state_->showAll = !state_->showAll;
    rebuild();
}

void ResearchTable::resizeEvent(QResizeEvent* event) {
    BqRestyled::resizeEvent(event);
    // Order and texts don't depend on the width, so a refit is enough and nothing is sorted again.
    fit();
}

void ResearchTable::restyle() {
    const BqTokens& tokens = BqTokens::of(this);
    bqSetLabelStyle(title_, tokens.text(18, {.height = 1.3, .w = 700}));
    bqSetLabelStyle(totalLine_, tokens.text(14, {.color = tokens.muted, .height = 1.45}));
    bqSetLabelStyle(note_label_, tokens.text(14, {.color = tokens.muted, .height = 1.45}));
    box_->update();
}

}  // namespace bq::gd::research

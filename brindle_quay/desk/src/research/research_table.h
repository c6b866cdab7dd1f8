#pragma once
// One result table of a desk study: cells made comparable (researchNumber)
// and printable (cell), rows sorted by a column (researchSorted), and the
// ResearchTable widget: sortable heads, the first 40 rows with a control to
// show them all, and the line that says when the service kept fewer rows.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include <bq_core/json.h>

#include <bq_desk/research/research_parts.h>

class QLabel;
class QScrollArea;
class BqHover;

namespace bq::gd::research {

// A cell as a number: a number as it is; a text without blanks around,
// "−" read as "-", commas, one leading sign, "$" and one more sign dropped,
// then one "%", "x" or "s" suffix dropped, parsed as a decimal. Null, other
// values and texts that do not parse give none. ("NaN" reads as NaN.)
std::optional<double> researchNumber(const Json& cell);

// The rows in the order of column `column`: as numbers when every non-null
// cell reads as one (a NaN counts as null), else as lower-cased texts;
// descending reverses the non-null cells only, nulls stay last. The order of
// equal cells is the service's. The input is not changed.
std::vector<Json> researchSorted(const std::vector<Json>& rows, int column, bool ascending);
// The same order as a permutation of n rows, given each row's cell.
std::vector<std::size_t> researchOrder(std::size_t n, const std::function<const Json&(std::size_t)>& cellAt,
                                       bool ascending);

// A cell's text: "—" for null, a text as it is, an integral number below
// 10^15 without decimals, else 1 decimal from 100, 3 from 1, 4 below.
QString cell(const Json& value);
// A number of a column in that column's decimals (none: as cell gives it);
// columnDecimals: the decimals of the column's largest value with a
// fraction (cell's rule), 0 for a column of whole numbers.
QString cell(const Json& value, int decimals);
int columnDecimals(const std::vector<const Json*>& column);

// How a table is sorted and cut. It outlives one widget: a page keeps one per
// table key in a ResearchTableStates so that a rebuilt table keeps it.
struct ResearchTableState {
    std::optional<int> sortColumn;  // none: the service's order
    bool ascending = true;
    bool showAll = false;
};

class ResearchTableStates {
public:
    // The state of a key, made on first use.
    std::shared_ptr<ResearchTableState> of(const QString& key);
    void clear() { states_.clear(); }

private:
    std::map<QString, std::shared_ptr<ResearchTableState>> states_;
};

class ResearchTableBox;

class ResearchTable : public BqRestyled {
    Q_OBJECT
public:
    static constexpr int kShown = 40;       // rows shown until asked for all
    static constexpr int kWidthRows = 200;  // rows the widths look at

    // Without a state the table keeps a fresh one of its own.
    explicit ResearchTable(const Json& table, std::shared_ptr<ResearchTableState> state = {},
                           QWidget* parent = nullptr);
    ~ResearchTable() override;

    // A new table object for the same table: the state stays.
    void setTable(const Json& table);

    // What the table derives (for the page and the tests).
    const ResearchTableState& state() const { return *state_; }
    const QStringList& columns() const { return columns_; }
    std::size_t received() const { return rows_.size(); }
    std::int64_t total() const { return total_; }
    const std::vector<bool>& numeric() const { return numeric_; }
    const std::vector<double>& widths() const { return widths_; }  // before fitting
    std::vector<double> fittedWidths() const;                       // after fitting to the space
    double boxWidth() const;                                        // logical pixels
    bool scrolls() const;
    // The shown rows' cell texts, in shown order.
    std::vector<QStringList> shownTexts() const;
    // The control's text, "" when there is none; the total line and the note ("" when hidden).
    QString showAllText() const;
    QString totalText() const;
    QString noteText() const;
    QString title() const;

    // What a tap does.
    void tapHead(int column);
    void tapShowAll();

    std::vector<BqHover*> heads() const;
    BqHover* showAllControl() const { return showAll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void restyle() override;

private:
    friend class ResearchTableBox;
    void read(const Json& table);
    void rebuild();  // after a state change: order, heads, control, sizes
    void fit();
    double available() const;

    std::shared_ptr<ResearchTableState> state_;
    Json table_;
    QStringList columns_;
    std::vector<std::vector<const Json*>> rows_;  // normalised, service order; cells point into table_
    std::vector<std::size_t> shown_;              // indices into rows_
    std::vector<int> decimals_;                   // per column, for its numbers
    std::vector<bool> numeric_;
    std::vector<double> widths_;
    std::int64_t total_ = 0;
    QString note_;

    QLabel* title_;
    QScrollArea* scroll_;
    ResearchTableBox* box_;
    BqHover* showAll_;
    QLabel* totalLine_;
    QLabel* note_label_;
};

}  // namespace bq::gd::research

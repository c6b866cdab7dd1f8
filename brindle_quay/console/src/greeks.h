#pragma once
// The console Greeks page (module route "greeks"): a finished job's results
// (or, in the sandbox, the sample chain) as an option chain for one
// underlying and expiry, with a chosen set of columns. The full set asks the
// hosted engine for every partial derivative to third order of the shown
// contracts (the sample reads its own) and writes them into the cached rows.
#include <memory>
#include <optional>
#include <vector>

#include <QFont>
#include <QPointer>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_core/json.h>

#include <bq_console/page_base.h>
#include <bq_console/results.h>

namespace bq::app {
class AppController;
}

namespace bq::console {

// One column of the chain: the row's column name, the label (shown in upper
// case), the partial-derivative symbol (the header's tooltip) and the total
// derivative order (0 for the named sets).
struct GreekCol {
    QString key;
    QString label;
    std::optional<QString> symbol;
    int order = 0;
};

struct GreekColumns {
    std::vector<GreekCol> columns;
    std::optional<QString> note;
};

// The column sets in the order of the "Columns" choice: key and label.
const std::vector<std::pair<QString, QString>>& greekSets();
// The label of a named column (the name itself when it has none).
QString greekLabel(const QString& name);

// A named set's columns for the shown rows (those the first row has).
std::vector<GreekCol> namedColumns(const QString& set, const std::vector<Json*>& rows);
// The rows whose "iv" is finite and above 0.
std::vector<Json*> solvedRows(const std::vector<Json*>& rows);
// Writes the answer's partials ("monomials", "derivatives") into the solved
// rows ("d_" keys, spot vol rate dividend time exponents, minus for an odd
// time exponent) and returns their columns by order. A sample's rows are
// read by their "_i". An answer with fewer contracts, or a contract with
// fewer values, than needed is a range error.
GreekColumns applyPartials(const std::vector<Json*>& solved, const Json& answer, bool sample);
// The hosted request of the full set for the solved rows.
Json fullSetRequest(const std::vector<Json*>& solved);
// The columns of a set for the shown rows: the named sets at once, the full
// set from the sample's "full" or the hosted engine (no request without a
// solved row). The rows belong to `results`, which keeps them alive.
QCoro::Task<GreekColumns> columnsFor(bq::app::AppController* c, std::vector<Json*> rows, ResultsPtr results, QString set);

// The text of a chain cell.
QString chainCellText(const Json* row, const QString& key);
// The export's columns: the identifying ones the first row has, then the
// shown keys, each once.
std::vector<std::string> greeksExportColumns(const Json& firstRow, const std::vector<GreekCol>& columns);
// "brindle-quay-greeks-<underlying>-<expiry>-<set>" with every run of
// characters other than letters, digits, "_", ".", "=" and "-" as one "-".
QString greeksExportName(const QString& underlying, const QString& expiry, const QString& set);
// The export's bytes: CSV text, or a Parquet file ("ts" a time stamp,
// is_call a boolean, a column with any text value text, else numbers).
QByteArray greeksExportBytes(const std::vector<std::string>& columns, const std::vector<Json*>& rows, bool parquet);

// The chain table: calls and puts around the strike column, one painted
// widget; in-the-money cells shaded.
class GreeksChain : public QWidget {
    Q_OBJECT
public:
    GreeksChain(std::vector<const Json*> rows, std::vector<GreekCol> columns, QString side, QWidget* parent = nullptr);
    const std::vector<double>& strikes() const { return strikes_; }
    // The row of a side ("C" or "P") at a strike, or null.
    const Json* rowAt(bool call, double strike) const;
    bool showsCalls() const { return side_ != QLatin1String("puts"); }
    bool showsPuts() const { return side_ != QLatin1String("calls"); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    // The cell texts, made once: strike-major, then column.
    std::vector<QString> callTexts_, putTexts_, strikeTexts_;
    // Their laid-out glyphs for the font they were made with.
    std::vector<QStaticText> callGlyphs_, putGlyphs_;
    QFont glyphFont_;
    std::vector<const Json*> rows_;
    std::vector<GreekCol> cols_;
    QString side_;
    std::vector<double> strikes_;
    std::vector<std::pair<const Json*, const Json*>> byStrike_;  // call, put
    double spot_;
};

class ConsoleGreeksScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit ConsoleGreeksScreen(bq::app::AppController& c, QWidget* parent = nullptr);

    // The choices (the page's own state).
    void chooseSet(const QString& set);
    void chooseSide(const QString& side);
    void chooseUnderlying(const QString& u);
    void chooseExpiry(const QString& e);
    // Writes the table last shown (nothing before one was shown).
    void exportTable(bool parquet);

    QString set() const { return set_; }
    QString side() const { return side_; }
    const std::optional<QString>& underlying() const { return underlying_; }
    const std::optional<QString>& expiry() const { return expiry_; }
    const ResultsPtr& results() const { return results_; }
    const std::vector<GreekCol>& shownColumns() const { return shownCols_; }
    const std::vector<Json*>& shownRows() const { return shownRows_; }
    JobPicker* picker() const { return picker_; }
    // Column computations started so far.
    int computations() const { return computations_; }
    GreeksChain* chain() const { return chain_; }

protected:
    std::vector<QWidget*> build() override;

private:
    enum class Load { none, loading, failed, ready };
    struct Columns {
        ResultsPtr results;
        QString underlying, expiry, set;
        bool pending = true;
        std::optional<QString> error;
        GreekColumns value;
    };
    static QCoro::Task<> awaitResults(QPointer<ConsoleGreeksScreen> self, int generation, QCoro::Task<ResultsPtr> pending);
    static QCoro::Task<> awaitColumns(QPointer<ConsoleGreeksScreen> self, int generation, bq::app::AppController* c,
                                      std::vector<Json*> rows, ResultsPtr results, QString set);
    QWidget* body();
    void dropColumns();

    QPointer<JobPicker> picker_;
    Load load_ = Load::none;
    int resultsGeneration_ = 0;
    ResultsPtr results_;
    QString loadError_;
    QString set_ = QStringLiteral("core");
    QString side_ = QStringLiteral("both");
    std::optional<QString> underlying_, expiry_;
    std::optional<Columns> columns_;
    int columnsGeneration_ = 0;
    int computations_ = 0;
    std::vector<Json*> shownRows_;
    std::vector<GreekCol> shownCols_;
    QPointer<GreeksChain> chain_;
};

}  // namespace bq::console

#pragma once
// The console Option History page (module route "history"): the history of
// a seeded synthetic option market (one contract or a chain, over dates, at
// a number of samples a day, for chosen fields) as figures, charts and a
// table with CSV and Parquet exports; below it the section that computes the
// history of the user's own captured quotes.
#include <optional>
#include <set>
#include <vector>

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_core/json.h>

#include <bq_console/page_base.h>

class BqTextArea;

namespace bq::app {
class AppController;
}

namespace bq::console {

using bq_core::Json;

// The history fields in table order: key and label.
const std::vector<std::pair<QString, QString>>& historyFields();
// The label of a field (the key itself when the table lacks it).
QString historyFieldLabel(const QString& key);
// The local date's ISO-8601 text (yyyy-mm-dd).
QString historyIso(const QDate& date);

// The query's inputs.
struct HistoryForm {
    bool chainMode = false;
    bool callRight = true;
    QString symbolText = QStringLiteral("XYZ");
    QString strikeText = QStringLiteral("150");
    QString seedText = QStringLiteral("7");
    QString fromText;
    QString toText;
    int samplesPerDay = 13;
    std::set<QString> fieldSet = {"mid", "iv", "delta", "gamma", "vega", "theta"};
};

// Days from From to To, both included, counted on the local clock readings
// (a daylight-saving change in between does not shorten the count); throws
// "Dates are YYYY-MM-DD." or "The date range must be 1 to 730 days.".
int historyDays(const QString& from, const QString& to);
// The body of "v1/history/synthetic"; throws the sentences of the checks.
Json historyBody(const HistoryForm& form);
// The export stem for a body that was sent.
QString historyStem(const Json& body, const HistoryForm& form);

// A column-wise answer read into rows: each column's "data" list must hold
// at least "rows" values (a sentence otherwise, never a read past its end).
struct ColumnRows {
    std::vector<std::string> columns;
    std::vector<Json> rows;
};
ColumnRows readColumnRows(const Json& answer);
// Moves every "ts" by one shift so that the last row falls on the To date at
// 21:00 UTC; throws when a time stamp does not parse.
void shiftToClose(std::vector<Json>& rows, const QString& toText);
// The charted group positions [first, last) of n groups.
std::pair<int, int> chartedGroups(int n, bool chainMode);
// The export bytes: CSV text, or a Parquet file ("ts" a time stamp, is_call
// a boolean, a column with any text value text, else numbers).
QByteArray historyExportBytes(const std::vector<std::string>& columns, const std::vector<Json>& rows, bool parquet);

// "From your own quotes": the request editor, the computation and its
// results. Kept by its page across rebuilds.
class OwnQuotes : public QWidget {
    Q_OBJECT
public:
    explicit OwnQuotes(bq::app::AppController& c, QWidget* parent = nullptr);
    BqTextArea* editor() const { return editor_; }
    void loadExample();
    void loadCsv();
    void run();
    void exportCsv();
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& summary() const { return summary_; }
    const std::vector<std::string>& columns() const { return columns_; }
    const std::vector<Json>& rows() const { return rows_; }
    // The charted columns and the drawn groups of the current rows.
    std::vector<std::string> chartedColumns() const;
    std::vector<QString> drawnGroups() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    static QCoro::Task<> runTask(QPointer<OwnQuotes> self, bq::app::AppController* c, QString text);
    static QCoro::Task<> csvTask(QPointer<OwnQuotes> self);
    void refresh();

    bq::app::AppController& c_;
    BqTextArea* editor_;
    QWidget* panel_ = nullptr;
    bool busy_ = false;
    std::optional<QString> error_, summary_;
    std::vector<std::string> columns_;
    std::vector<Json> rows_;
};

class ConsoleHistoryScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit ConsoleHistoryScreen(bq::app::AppController& c, QWidget* parent = nullptr);
    HistoryForm& form() { return form_; }
    void query();
    void exportRows(bool parquet);
    void setChainMode(bool chain);
    void setField(const QString& key, bool on);
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::vector<std::string>& columns() const { return columns_; }
    const std::vector<Json>& rows() const { return rows_; }
    const QString& exportStem() const { return exportStem_; }
    const std::vector<QString>& chartFields() const { return chartFields_; }
    OwnQuotes* ownQuotes() const { return own_; }
    // The group texts of the rows, in order, and those charted now.
    std::vector<QString> groups() const;
    std::vector<QString> chartedGroupTexts() const;

protected:
    std::vector<QWidget*> build() override;

private:
    static QCoro::Task<> queryTask(QPointer<ConsoleHistoryScreen> self, bq::app::AppController* c, HistoryForm form);
    std::vector<QWidget*> results();

    HistoryForm form_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::vector<std::string> columns_;
    std::vector<Json> rows_;
    QString exportStem_;
    std::vector<QString> chartFields_;
    QPointer<OwnQuotes> own_;
};

}  // namespace bq::console

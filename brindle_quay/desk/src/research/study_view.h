#pragma once
// The full page of one study of the research registry: the back control,
// then the loading line or the load's failure, or the study itself: header,
// the numbers that matter, method, data, results, charts, tables, caveats,
// what would change the verdict, what is next, how to run it again, the
// report, the run history and the sources. It loads nothing and keeps no
// state of its own; a page that rebuilds it hands it the same table states.
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <bq_core/json.h>

#include <bq_desk/research/research_table.h>

class QVBoxLayout;
class BqHover;
struct BqTokens;

namespace bq::gd::research {

class BigButton;
class BigNote;
class ColumnGrid;
class KeyValue;
class ResearchChart;
class Section;

// The texts of the study page, read leniently from the study object.
// The meta line: "Last run <date>" (or "Added <date>" for an idea), then
// "Owner: …" and "Run by: …" when set, joined by "  ·  ".
QString studyMetaLine(const Json& study);
// "Dates" of the data block: "<from> to <to or today>", "held back from <date>",
// joined by ", "; "" when neither is set.
QString studyDatesText(const Json& data);
// "Code" of the re-run block: the repository, "PR #<pr>", "commit <commit>"
// joined by "  ·  "; "" without a repository.
QString studyCodeText(const Json& code);
// "Takes about": "<minutes> minutes" whenever "minutes" is present and not null.
std::optional<QString> studyMinutesText(const Json& rerun);

// The report link is handed to the system only when it is an http or https
// address with a host: a file, custom-scheme or script address could start a
// program. Returns whether it was handed on.
bool openReportLink(const QString& link);
bool reportLinkAllowed(const QUrl& url);
// What hands a link to the system (the platform's link opener; tests replace it).
std::function<void(const QUrl&)>& reportOpener();

class StudyView : public QWidget {
    Q_OBJECT
public:
    // study: none while it loads or when the load failed. states keeps the
    // tables' sort and show-all choices across rebuilds (none: fresh ones).
    StudyView(QString chartsKey, QString tablesKey, std::optional<Json> study, std::optional<QString> error,
              std::function<void()> onBack, ResearchTableStates* states = nullptr, QWidget* parent = nullptr);

    // What it shows (for the page and the tests).
    std::vector<BqHover*> backControls() const { return backs_; }
    bool loading() const { return loading_; }
    QString errorText() const { return error_; }
    // The section titles in order, and a section by title.
    QStringList sectionTitles() const;
    Section* section(const QString& title) const;
    QString title() const { return titleText_; }
    QString metaLine() const { return meta_; }
    BigNote* rerunNote() const { return rerunNote_; }
    ColumnGrid* resultGrid() const { return results_; }
    ColumnGrid* chartGrid() const { return charts_; }
    std::vector<ResearchTable*> tables() const { return tables_; }
    BigButton* reportButton() const { return report_; }
    // One entry per history row, in shown order: date, verdict, lines.
    std::vector<QStringList> historyTexts() const { return history_; }
    // The label-and-value rows shown (label → value), in order.
    std::vector<std::pair<QString, QString>> keyValues() const;

private:
    void build(const Json& study);
    // The page's parts, each added below the last.
    Section* addSection(const QString& title, const std::vector<QWidget*>& children, const QString& k = {});
    void addHeader(const Json& study, const BqTokens& tokens);
    void addHeadline(const Json& study);
    void addData(const Json& study);
    void addResults(const Json& study, const BqTokens& tokens);
    void addCharts(const Json& study);
    void addTables(const Json& study);
    void addRerun(const Json& study);
    void addReport(const Json& study);
    void addHistory(const Json& study, const BqTokens& tokens);
    QWidget* backControl();

    QString chartsKey_, tablesKey_;
    std::function<void()> onBack_;
    ResearchTableStates* states_;
    ResearchTableStates ownStates_;
    QVBoxLayout* col_;
    std::vector<BqHover*> backs_;
    std::vector<Section*> sections_;
    bool loading_ = false;
    QString error_;
    QString titleText_;
    QString meta_;
    BigNote* rerunNote_ = nullptr;
    ColumnGrid* results_ = nullptr;
    ColumnGrid* charts_ = nullptr;
    std::vector<ResearchTable*> tables_;
    BigButton* report_ = nullptr;
    std::vector<QStringList> history_;
};

}  // namespace bq::gd::research

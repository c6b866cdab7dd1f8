#pragma once
// The desk's research page: the registry of studies as cards with their
// verdicts, filtered by the service's groups, and one study opened in full
// (StudyView) from a card or the start option BQ_RESEARCH. Studies opened
// once are kept until Refresh; BQ_RESEARCH_AT scrolls to a study's charts
// or tables after each study load.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_core/json.h>

#include <bq_desk/research/research_table.h>

class BqPage;
class BqTransition;
class QVBoxLayout;

namespace bq::app {
class AppController;
class ScreenRegistry;
}  // namespace bq::app

namespace bq::gd::research {

class ColumnGrid;
class ResearchSpark;
class StudyView;

// The registry's groups, in their order.
enum class Filter { all, edge, promising, noEdge, ideas, rerun };
struct FilterInfo {
    Filter value;
    const char* label;
    const char* countKey;
};
const std::vector<FilterInfo>& researchFilters();
// Whether the filter keeps a study row.
bool filterKeeps(Filter filter, const Json& row);
// The chip's label: the filter's, then " (<count>)" when the index counts it.
QString filterLabel(Filter filter, const Json& index);
// The study rows of an index, in the service's order (non-objects as empty rows).
std::vector<Json> studyRows(const Json& index);
// The card's footer: "Last run <date>" with " · N runs" from 2 runs, or
// "Added <date>" for an idea.
QString cardFooter(const Json& row);
// The headline value's colour: the verdict's, ink where that is ink2.
QColor headlineColor(const BqTokens& tokens, const QString& verdict);
// The study path for an id: "desk/research/" and the id as one percent-encoded
// path segment; none for an id that cannot be one.
std::optional<QString> studyPath(const QString& id);

// The texts of the page.
inline constexpr const char* kForbiddenText = "The Gullwake Desk is for the internal firm only.";
inline constexpr const char* kGoneText = "This study is not in the registry any more.";
inline constexpr const char* kBadIdText = "That study id cannot be used in a request.";

// What the page reaches outside itself; tests replace any of it.
struct ResearchDeps {
    // Start options by name (BQ_RESEARCH, BQ_RESEARCH_AT).
    std::function<std::optional<QString>(const QString&)> option;
    // The wait before scrolling to a study's block after a load.
    std::chrono::milliseconds scrollDelay{1500};
    // The platform's start options.
    static ResearchDeps forApp();
};

// One study row as a card: chips and area, title, question, the headline
// (or the verdict line), the sparkline and the footer. One painted control;
// a tap or Space/Enter opens the study.
class StudyCard : public BqHover {
    Q_OBJECT
public:
    StudyCard(const Json& row, std::function<void()> onOpen, QWidget* parent = nullptr);
    const Json& row() const { return row_; }
    QString footer() const { return footer_; }
    QColor valueColor() const;
    ResearchSpark* spark() const { return spark_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    ~StudyCard() override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    struct Piece;
    std::vector<Piece> pieces(double width, double* height, double* sparkTop, double* sparkHeight) const;

    // Four widths are kept: a page's layout asks at its hinted width and at
    // its real one, with and without its scroll bar, in turns.
    struct Measured {
        int width = -1;
        double scale = 0, height = 0, sparkTop = 0, sparkHeight = 0;
        std::vector<Piece> pieces;
    };
    const Measured& measured(int width) const;
    static constexpr int kKept = 4;
    mutable Measured cache_[kKept];
    mutable int newest_ = 0;

    Json row_;
    QString verdict_, status_, area_, title_, question_, footer_;
    bool headline_ = false;
    QString hLabel_, hValue_, hPlain_, hCaveat_, verdictLine_;
    ResearchSpark* spark_ = nullptr;
    BqTransition* hover_;
};

// A filter pill: primary with white text when chosen, else surface (hover
// colour under the pointer) with a border; changes over 120 ms.
class FilterButton : public BqHover {
    Q_OBJECT
public:
    FilterButton(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    QString label_;
    bool selected_;
    BqTransition* fill_;
    BqTransition* edge_;
    BqTransition* ink_;
};

class ResearchScreen : public QWidget {
    Q_OBJECT
public:
    ResearchScreen(bq::app::AppController& controller, ResearchDeps deps = ResearchDeps::forApp(),
                   QWidget* parent = nullptr);
    ~ResearchScreen() override;

    // The actions of the page.
    void open(const QString& id);
    void close();
    void refresh();
    void setFilter(Filter filter);

    // What it holds and shows (for the tests).
    bool available() const { return page_ != nullptr; }
    const std::optional<Json>& index() const { return index_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& openId() const { return openId_; }
    const std::optional<QString>& openError() const { return openError_; }
    bool loading() const { return loading_; }
    bool cached(const QString& id) const { return studies_.count(id) > 0; }
    Filter filter() const { return filter_; }
    BqPage* page() const { return page_; }
    StudyView* studyView() const { return view_; }
    ColumnGrid* cardGrid() const { return grid_; }
    std::vector<StudyCard*> cards() const;
    std::vector<FilterButton*> filterButtons() const;
    // The texts of the registry part: the error note, "Loading the studies",
    // "No studies in this group yet.", the footer ("" when not shown).
    QString errorNote() const { return errorNote_; }
    bool loadingShown() const { return loadingShown_; }
    bool emptyShown() const { return emptyShown_; }
    QString footerText() const { return footerText_; }
    // The keys on the study view's charts and tables sections.
    static QString chartsKey() { return QStringLiteral("researchCharts"); }
    static QString tablesKey() { return QStringLiteral("researchTables"); }

signals:
    // A study load ended (stored or failed) and the page shows its outcome.
    void studyLoaded(const QString& id);
    // The page scrolled to a study's block after a load.
    void scrolledToBlock(const QString& key);

protected:
    void changeEvent(QEvent* event) override;

private:
    void controllerChanged();
    void firstShowing();
    QCoro::Task<> loadIndex();
    QCoro::Task<> loadStudy(QString id, QString path);
    void scrollToBlockLater();
    void scrollToBlock();
    void rebuild();
    void buildRegistry();
    void buildStudy();

    bq::app::AppController& controller_;
    ResearchDeps deps_;
    std::optional<Json> index_;
    std::map<QString, Json> studies_;
    std::map<QString, ResearchTableStates> tableStates_;
    std::optional<QString> error_;
    std::optional<QString> openId_;
    std::optional<QString> openError_;
    Filter filter_ = Filter::all;
    bool loading_ = false;

    QVBoxLayout* col_;
    QWidget* note_ = nullptr;
    BqPage* page_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QWidget* content_ = nullptr;
    StudyView* view_ = nullptr;
    ColumnGrid* grid_ = nullptr;
    QString errorNote_, footerText_;
    bool loadingShown_ = false, emptyShown_ = false;
    // What the shown content was built from: rebuilt only when it changes.
    QString shownKey_;
    const BqTokens* scheme_ = nullptr;
    int indexVersion_ = 0, studyVersion_ = 0;
};

QWidget* makeResearchScreen(bq::app::AppController& controller, QWidget* parent);

}  // namespace bq::gd::research

#pragma once
// The analysis pane's body: without legs the quick structures; with legs the
// legs table with its steppers, the view segment (P/L by date, date × price,
// Greeks by spot), the position-code copy and the help, the chosen view, the
// metrics, the spot, volatility and days sliders and the footer. Everything
// is recomputed on every rebuild of the workspace and notification of the
// state; the sliders and the chart widgets stay, so a drag and a zoom survive.
#include <bq_desktop/workspace/structure_analysis.h>

#include <bq_design_system/strips.h>

#include <QPointer>
#include <QScrollArea>

class BqMetricStrip;
class BqPlotViewWidget;
class QSlider;
class QStackedLayout;
class QVBoxLayout;

namespace bq::desktop {

class GreekProfileView;
class TextLine;

// The "Analysis" help text: paragraphs separated by blank lines.
QString analysisHelpText();

class StructurePane : public QScrollArea {
    Q_OBJECT
public:
    StructurePane(WorkspaceScreen& screen, AppState& app, DatasetPtr ds, QString und, QWidget* parent = nullptr);
    void rebuild();

    // The last build (tests).
    const StructureAnalysis& analysis() const { return a_; }
    const std::vector<BqMetric>& metrics() const { return metrics_; }
    QString showing() const;  // "empty", "curve", "heat", "greeks" or "error"
    BqPlotViewWidget* chart() const { return chart_; }
    GreekProfileView* profile() const { return profile_; }
    QSlider* slider(int which) const { return sliders_[which]; }  // 0 spot, 1 volatility, 2 days
    QString sliderText(int which) const;
    std::vector<std::vector<double>> heatCells() const { return heat_; }
    // Runs the copy button.
    void copyCode();
    // Runs a quick-structure button ("vertical", "condor", "fly").
    void runQuick(const QString& kind);
    // Steps leg pos by delta.
    void step(std::size_t pos, int delta);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void fitStrip();
    void buildLegs();
    void slide(int which, int value);
    QPointer<WorkspaceScreen> screen_;
    QPointer<AppState> app_;
    DatasetPtr ds_;
    QString und_;
    StructureAnalysis a_;
    std::vector<BqMetric> metrics_;
    std::vector<std::vector<double>> heat_;
    QStackedLayout* pages_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QWidget* legsPage_ = nullptr;
    QVBoxLayout* legsBox_ = nullptr;
    QVBoxLayout* viewRow_ = nullptr;
    QVBoxLayout* viewHost_ = nullptr;
    BqPlotViewWidget* chart_ = nullptr;
    QString chartKind_;
    GreekProfileView* profile_ = nullptr;
    QWidget* note_ = nullptr;
    BqMetricStrip* strip_ = nullptr;
    QSlider* sliders_[3] = {nullptr, nullptr, nullptr};
    TextLine* sliderTexts_[3] = {nullptr, nullptr, nullptr};
    bool syncing_ = false;
    bool failed_ = false;
};

}  // namespace bq::desktop

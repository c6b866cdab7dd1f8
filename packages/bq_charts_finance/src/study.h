#pragma once
// Studies: one technical-analysis function of the engine on a bar chart,
// drawn on the price pane, in a pane of its own or as buy and sell markers,
// computed in batch and followed bar by bar through an engine stream.
#include <bq_charts/controller.h>
#include <bq_charts/markers.h>
#include <bq_charts_finance/bar_follower.h>
#include <bq_charts_finance/study_compute.h>
#include <bq_engine/ta_backend.h>

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Where a study is drawn.
enum class StudyPlace { overlay, pane, markers };

// What the indicator picker answers and a study is made from: the function,
// the parameter values the user set (defaults left out) and the place (none:
// the function's default place).
// It has constructors, not aggregate initialisation: it is passed into
// coroutines (g++ 12 mishandles braced aggregate temporaries there).
struct StudyChoice {
    StudyChoice() = default;
    explicit StudyChoice(QString name, TaParams params = {}, std::optional<StudyPlace> place = std::nullopt)
        : name(std::move(name)), params(std::move(params)), place(place) {}
    QString name;
    TaParams params;
    std::optional<StudyPlace> place;
    bool operator==(const StudyChoice&) const = default;
};

// How one output is drawn.
enum class StudyDraw { line, dots, hist, band, bandFill, hidden };

// The look of one output: how it is drawn and its colour slot (-1: the next
// free colour).
struct StudyOutStyle {
    StudyDraw draw = StudyDraw::line;
    int slot = -1;
};

// The look of a known function: default place (none: by its group), one
// style per output (empty: the default styles), and for a pane of its own the
// fixed ends of the value scale, dashed lines at levels and a solid zero line.
struct StudySpec {
    std::optional<StudyPlace> place;
    std::vector<StudyOutStyle> styles;
    std::optional<double> min;
    std::optional<double> max;
    std::vector<double> levels;
    bool zeroLine = false;
};

namespace bq_charts_finance {

// The spec of a function, or null when the table has none.
const StudySpec* studySpec(const QString& name);
// The styles of a function's outputs: its spec's, else per output (hist, -1)
// when the output's name contains "hist" and (line, -1) otherwise.
std::vector<StudyOutStyle> studyStyles(const TaFunctionInfo& info);
// The name a series of one output is shown with ("Upper", "Signal", ...);
// "real" and an empty name give the study label.
QString outputDisplayName(const QString& output, const QString& studyLabel);

// The function name followed by its non-"matype" parameter values (given, else
// default) joined by blanks: "BBANDS 20 2 2".
QString studyLabel(const TaFunctionInfo& info, const TaParams& params);
// The spec's place, else markers for patterns, overlay for overlap studies and
// a pane of its own for every other group.
StudyPlace defaultPlace(const TaFunctionInfo& info);
// Whether the function can be drawn on bars (with quotes when hasQuotes):
// never when it reads a second series or real-valued inputs.
bool chartable(const TaFunctionInfo& info, bool hasQuotes);
// A number as a parameter text: whole numbers without a decimal point, else
// the shortest decimal text; NaN as "NaN".
QString numberText(double v);

}  // namespace bq_charts_finance

struct BqStudyOptions {
    std::optional<StudyPlace> place = std::nullopt;    // none: defaultPlace
    std::optional<StudyQuotes> quotes = std::nullopt;  // for functions that read bid and ask
};

class BqStudy : public bq_charts_finance::BarFollower {
public:
    // Finds the function (TaException -2 "This engine has no " + name when the
    // catalogue lacks it), attaches the study's series to the host pane (or a
    // pane of its own), computes it once and follows the bars from then on. A
    // failed computation is kept as the study's error, not thrown.
    static std::unique_ptr<BqStudy> add(std::shared_ptr<TaBackend> backend, BqChartController& controller,
                                        BqBars& bars, const QString& name, const TaParams& params,
                                        BqChartPane& host, BqStudyOptions options = {});
    // Removes the study when its owner has not (the controller and the bars
    // must still live).
    ~BqStudy();
    BqStudy(const BqStudy&) = delete;
    BqStudy& operator=(const BqStudy&) = delete;

    // Stops following the bars, closes the stream and takes the study's series
    // (or its own pane) off the chart. Idempotent.
    void remove();

    // Shows or hides every series of the study; the caller repaints.
    void setVisible(bool visible);
    bool visible() const { return visible_; }

    const TaFunctionInfo& info() const { return info_; }
    const TaParams& params() const { return params_; }
    StudyPlace place() const { return place_; }
    // The study as the picker edits it.
    StudyChoice choice() const { return StudyChoice(info_.name, params_, place_); }
    QString label() const { return bq_charts_finance::studyLabel(info_, params_); }
    // One value series per catalogue output, in output order.
    const std::vector<std::unique_ptr<BqValues>>& outputs() const { return outputs_; }
    // error(): the text of the last failed computation, or none.
    // The series this study added, in the order added (not the markers).
    const std::vector<BqChartSeries*>& series() const { return seriesList_; }
    // The pane it draws in (the host pane or its own); null once removed.
    BqChartPane* pane() const { return pane_; }
    BqMarkers* markers() const { return markers_.get(); }
    // streaming(): whether an engine stream is open; recompute(): batch
    // computation over all bars (the follower's).

private:
    BqStudy(std::shared_ptr<TaBackend> backend, BqChartController& controller, BqBars& bars,
            const TaFunctionInfo& info, const TaParams& params, StudyPlace place, std::optional<StudyQuotes> quotes);
    void attach(BqChartPane& host);
    void computeAll(std::int64_t n) override;
    void clearAll() override;
    bool followNewBars(std::int64_t n) override;
    void followFormingBar(std::int64_t n) override;
    void rebuildMarkers();
    const StudyQuotes* quotes() const { return quotes_ ? &*quotes_ : nullptr; }

    std::shared_ptr<TaBackend> backend_;
    BqChartController* controller_;
    TaFunctionInfo info_;
    TaParams params_;
    StudyPlace place_;
    std::optional<StudyQuotes> quotes_;
    std::vector<std::unique_ptr<BqValues>> outputs_;
    std::vector<std::unique_ptr<BqChartSeries>> owned_;
    std::vector<BqChartSeries*> seriesList_;
    std::unique_ptr<BqPriceScale> scale_;
    std::vector<std::unique_ptr<BqPriceLine>> lines_;
    BqChartPane* pane_ = nullptr;
    std::unique_ptr<BqMarkers> markers_;
    bool visible_ = true;
    std::int32_t feedSession_ = 0;  // session of the last bar fed
};

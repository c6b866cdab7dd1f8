#pragma once
// The kept picture of a chart's still parts, so that a frame of streaming
// repaints only the newest bar.
//
// The picture holds what changes only with the view: the background, grid,
// gap lines, every series, the price lines and both axes' labels. It leaves
// out what moves with the newest value (each series' last-value line and
// price tag), the pane separators and the axis line painted over those tags,
// and the layers; those are painted over a copy of the picture every frame.
// Each pane's part is brought up to date on its own: kept while nothing in
// it changed, painted again only where the newest bar and its neighbours are
// drawn while its scale and series stay and its data changed only at that
// bar, painted whole after any other change of the pane (a new scale, an
// older bar's value). A change of the view (a pan, a zoom, a resize, another
// theme or pixel ratio, other panes, a new bar, a call of
// BqChartController::repaint) paints the whole picture.
#include <bq_charts/data.h>
#include <bq_charts/scales.h>

#include <QImage>
#include <QSizeF>
#include <cstdint>
#include <limits>
#include <vector>

class BqChartController;
class BqChartTheme;

// What a still picture depends on: every figure of the view and the identity
// of everything painted into it.
struct BqPaintKey {
    std::vector<double> figures;
    std::vector<const void*> parts;
};

class BqPaintCache {
public:
    enum class Plan { whole, newest, kept };

    // The figures of the chart's view as they are now (after the renderer fit
    // the price scales for this frame) and the data the picture draws; then
    // how this frame brings each pane's part of the picture up to date.
    // `ticks` are the time axis's ticks of that view. When the view moved on
    // by the one bar that came and the picture of the view one bar on (the
    // next picture, below) still shows it, that picture takes the place of
    // the kept one and each pane paints its newest bars again over it.
    void describe(BqChartController& c, QSizeF size, const BqChartTheme& theme, double ratio, std::int64_t first,
                  std::int64_t last, const std::vector<BqTimeTick>& ticks);
    // Whether the whole picture is painted again (the view, size, theme or
    // panes changed); else each pane has its plan.
    bool whole() const { return whole_; }
    // Per pane: paint its part whole, paint its newest bar (newestBar()) again,
    // or keep it.
    const std::vector<Plan>& plans() const { return plans_; }
    // The bar the newest-bar plan paints again: the last one.
    std::int64_t newestBar() const { return nextLength_ - 1; }
    // Records that the picture now shows what describe() found, with the
    // widest price label of each pane.
    void painted(const std::vector<double>& labelsWidths);
    // The next frame paints the picture whole.
    void invalidate() { valid_ = false; }
    bool valid() const { return valid_; }

    // The picture, at the pixel ratio of the view; sized by prepare().
    QImage& image() { return image_; }
    void prepare(QSizeF size, double ratio);
    // The widest price label a pane's part shows.
    double labelsWidth(std::size_t pane) const { return pane < panes_.size() ? panes_[pane].labels : 0; }

    // How often each plan ran (a pane's part each), for tests and benchmarks.
    std::int64_t wholePaints = 0, newestPaints = 0, kept = 0;

    // The next picture: the still parts of the view one bar on (the same
    // spacing, the right edge one bar further), painted a strip at a time on
    // the frames while the forming bar streams, so that the frame of a new bar
    // need not paint them all. `first`, `last` and `length` are that view's
    // as the next bar will make it; `dataLast` the last bar there is now.
    // Returns whether the next picture painted so far still holds: its
    // figures are these and no bar before the forming one changed since it
    // was begun. When it does not, it is begun again (nextJob() is 0).
    bool describeNext(BqChartController& c, QSizeF size, const BqChartTheme& theme, double ratio, std::int64_t first,
                      std::int64_t last, std::int64_t length, std::int64_t dataLast,
                      const std::vector<BqTimeTick>& ticks);
    QImage& nextImage() { return next_.image; }
    // The next picture's painting: the view's jobs (the renderer numbers
    // them), then each pane's strips (progress: how far across its plot) and
    // its labels, after which it is ready. A pane whose part no longer holds
    // starts again by itself.
    int nextJob() const { return next_.job; }
    void nextDone(int job) { next_.job = job; }
    bool nextReady(std::size_t pane) const { return pane < next_.ready.size() && next_.ready[pane]; }
    // The pane to paint next: of those not ready, the one begun again the
    // fewest times (a pane whose scale moves with every trade would keep the
    // others waiting); size() when all are ready.
    std::size_t nextPane() const {
        std::size_t best = next_.ready.size();
        for (std::size_t pi = 0; pi < next_.ready.size(); ++pi)
            if (!next_.ready[pi] && (best == next_.ready.size() || next_.restarts[pi] < next_.restarts[best])) best = pi;
        return best;
    }
    double& nextProgress(std::size_t pane) { return next_.progress[pane]; }
    void nextPaneDone(std::size_t pane, double labelsWidth) {
        next_.ready[pane] = true;
        next_.labels[pane] = labelsWidth;
    }
    bool nextIsComplete() const {
        if (!next_.begun || next_.job < 2) return false;
        for (bool r : next_.ready)
            if (!r) return false;
        return true;
    }
    // Frames of a new bar that took the next picture.
    std::int64_t nextUsed = 0;

private:
    struct Part {
        BqPaintKey key;
        std::vector<BqData*> sources;
        std::vector<std::int64_t> versions;
        bool local = true;
        double labels = 0;
    };
    static Plan planOf(const Part& was, const Part& now, std::int64_t length);
    static void describeParts(BqChartController& c, QSizeF size, const BqChartTheme& theme, double ratio,
                              std::int64_t first, std::int64_t last, std::int64_t length, std::int64_t dataLast,
                              const std::vector<BqTimeTick>& ticks, Part& view, std::vector<Part>& panes);
    static bool sameParts(const Part& a, const Part& b);
    bool takeNext(std::int64_t n);
    struct Next {
        QImage image;
        Part view;
        std::vector<Part> panes;
        std::vector<double> labels, progress;
        std::vector<bool> ready;
        std::vector<int> restarts;
        std::int64_t length = -1;  // the bars there were when it was begun
        int job = 0;
        bool begun = false;
    } next_;
    Part scratchView_;
    std::vector<Part> scratchPanes_;
    QImage image_;
    Part view_, nextView_;
    std::vector<Part> panes_, nextPanes_;
    std::vector<Plan> plans_;
    std::int64_t length_ = -1, nextLength_ = -1;
    bool whole_ = true;
    bool valid_ = false;
};

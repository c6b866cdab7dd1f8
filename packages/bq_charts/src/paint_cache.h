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
    void describe(BqChartController& c, QSizeF size, const BqChartTheme& theme, double ratio, std::int64_t first,
                  std::int64_t last);
    // Whether the whole picture is painted again (the view, size, theme or
    // panes changed); else each pane has its plan.
    bool whole() const { return whole_; }
    // Per pane: paint its part whole, paint its newest bar (newestBar()) again,
    // or keep it.
    const std::vector<Plan>& plans() const { return plans_; }
    // The bar the newest-bar plan paints again: the last one.
    std::int64_t newestBar() const { return length_ - 1; }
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

private:
    struct Part {
        BqPaintKey key;
        std::vector<BqData*> sources;
        std::vector<std::int64_t> versions;
        bool local = true;
        double labels = 0;
    };
    static Plan planOf(const Part& was, const Part& now, std::int64_t length);
    QImage image_;
    Part view_, nextView_;
    std::vector<Part> panes_, nextPanes_;
    std::vector<Plan> plans_;
    std::int64_t length_ = -1, nextLength_ = -1;
    bool whole_ = true;
    bool valid_ = false;
};

/*
 * Works out how much of a chart's kept picture must be painted again, by comparing what it was
 * painted from with what is wanted now. Each part is described by figures, the addresses of the
 * objects it uses, and the versions of its data sources. describe() sets a plan for each pane, and
 * painted() then records that description as the picture's own. describeNext() tracks a second
 * picture painted ahead for a coming bar, which describe() swaps in when it fits. prepare() must
 * run before describe(), which reads the valid_ flag it may clear.
 */
#include <bq_charts/paint_cache.h>

#include <bq_charts/controller.h>

#include <bit>
#include <cmath>

namespace {
// compared bit for bit: a NaN figure equals itself
bool sameFigures(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    return true;
}

// Lowest index changed in the sources since the given versions, or the largest int64 when there
// are no sources. versions[i] belongs to sources[i], so both vectors must have the same length.
std::int64_t lowestChange(const std::vector<BqData*>& sources, const std::vector<std::int64_t>& versions) {
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < sources.size(); ++i) low = std::min(low, sources[i]->lowestChangeSince(versions[i]));
    return low;
}
}  // namespace

// Fills the description of the view and of each pane. The count n is passed in and not read from
// the timeline, so that describeNext() can describe a view with a length of its own.
void BqPaintCache::describeParts(BqChartController& c, QSizeF size, const BqChartTheme& theme, double ratio,
                                 std::int64_t first, std::int64_t last, std::int64_t n, std::int64_t dataLast,
                                 const std::vector<BqTimeTick>& ticks, Part& viewPart, std::vector<Part>& panes) {
    const BqTimeScale& t = c.timeScale;
    BqPaintKey& view = viewPart.key;
    view.figures.assign({size.width(), size.height(), ratio, static_cast<double>(first), static_cast<double>(last),
                         static_cast<double>(n), t.spacing, t.rightEdge, t.width, c.priceAxisWidth,
                         static_cast<double>(c.revision()), static_cast<double>(c.decimals)});
    for (const BqTimeTick& tk : ticks)
        for (double v : {static_cast<double>(tk.index), static_cast<double>(tk.weight), tk.x}) view.figures.push_back(v);
    view.parts.assign({&theme, c.timeline});
    for (const auto& pp : c.panes) view.parts.push_back(pp.get());
    // The timeline is the view's only source: changed series data affects the plan of its own pane
    // and leaves the rest of the picture usable.
    viewPart.sources.assign({c.timeline});
    panes.resize(c.panes.size());
    for (std::size_t pi = 0; pi < c.panes.size(); ++pi) {
        const BqChartPane& pane = *c.panes[pi];
        Part& part = panes[pi];
        std::vector<double>& fig = part.key.figures;
        // The parts are reused from call to call, so whatever an earlier description left is
        // emptied first.
        fig.clear();
        part.key.parts.clear();
        part.sources.clear();
        part.local = true;
        for (const QRectF& r : {pane.paneRect, pane.plotRect})
            for (double v : {r.left(), r.top(), r.right(), r.bottom()}) fig.push_back(v);
        const BqPriceScale& s = *pane.priceScale;
        part.key.parts.push_back(pane.priceScale);
        for (double v : {static_cast<double>(s.mode), s.lo, s.hi, s.height, s.base, s.top, s.bottom}) fig.push_back(v);
        for (const BqPriceLine* l : pane.lines) {
            part.key.parts.push_back(l);
            for (double v : {l->value, l->dashed ? 1.0 : 0.0, l->width}) fig.push_back(v);
        }
        for (BqChartSeries* se : pane.series) {
            part.key.parts.push_back(se);
            fig.push_back(se->visible ? 1 : 0);
            // A hidden series adds only its address and a zero. Changes to its data then cause no
            // painting, while showing it again alters the figures.
            if (!se->visible) continue;
            // One series that does not paint locally is enough to have the pane painted whole each
            // time.
            if (!se->paintsLocally()) part.local = false;
            fig.push_back(se->viewFigure(first, dataLast));
            for (BqData* d : se->sources()) part.sources.push_back(d);
        }
    }
}

bool BqPaintCache::sameParts(const Part& a, const Part& b) {
    return a.sources == b.sources && a.key.parts == b.key.parts && sameFigures(a.key.figures, b.key.figures);
}

void BqPaintCache::describe(BqChartController& c, QSizeF size, const BqChartTheme& theme, double ratio,
                            std::int64_t first, std::int64_t last, const std::vector<BqTimeTick>& ticks) {
    const std::int64_t n = c.timeline->length();
    describeParts(c, size, theme, ratio, first, last, n, last, ticks, nextView_, nextPanes_);
    nextLength_ = n;
    const BqPaintKey& view = nextView_.key;
    // valid_ is tested first, as the stored view means nothing before the first painted(). In the
    // timeline only the newest bar, index n - 1, may have changed; an earlier change asks for the
    // whole picture.
    whole_ = !valid_ || length_ != n || view_.key.parts != view.parts || !sameFigures(view_.key.figures, view.figures) ||
             lowestChange(view_.sources, view_.versions) < n - 1 || panes_.size() != nextPanes_.size();
    plans_.assign(nextPanes_.size(), Plan::whole);
    if (whole_) {
        if (takeNext(n)) whole_ = false;
        else next_.begun = false;
        return;
    }
    for (std::size_t pi = 0; pi < nextPanes_.size(); ++pi) plans_[pi] = planOf(panes_[pi], nextPanes_[pi], n);
}

// The bar that came moved the view on by one: the next picture shows it when
// it was painted for this view and only the bar that formed and the new one
// changed since. Each pane whose part still holds paints those two again.
bool BqPaintCache::takeNext(std::int64_t n) {
    // The prepared picture must date from one bar ago. With n = 101 it was begun at length 100,
    // and only indexes 99 (the bar then forming) and 100 (the new one) may have changed, hence the
    // limit n - 2. sameParts() also compares the bar count among the figures, so the picture must
    // have been described for n bars.
    if (!valid_ || !next_.begun || next_.job < 2 || next_.length + 1 != n || next_.image.size() != image_.size() ||
        next_.panes.size() != nextPanes_.size() || !sameParts(next_.view, nextView_) ||
        lowestChange(next_.view.sources, next_.view.versions) < n - 2)
        return false;
    // Swapping keeps the old image as the buffer for the next picture painted ahead.
    std::swap(image_, next_.image);
    for (std::size_t pi = 0; pi < nextPanes_.size(); ++pi) {
        const Part& was = next_.panes[pi];
        const Part& now = nextPanes_[pi];
        // A pane that is not ready or no longer matches is painted whole by itself, without giving
        // up the rest of the swapped image.
        const bool holds = next_.ready[pi] && now.local && sameParts(was, now) &&
                           lowestChange(was.sources, was.versions) >= n - 2;
        plans_[pi] = holds ? Plan::newest : Plan::whole;
        panes_[pi].labels = next_.labels[pi];
    }
    next_.begun = false;
    ++nextUsed;
    return true;
}

// Returns false when the prepared picture starts over, and true when it stands, though single
// panes may have been reset. It describes into scratch parts, which leaves a description still
// waiting for painted() untouched.
bool BqPaintCache::describeNext(BqChartController& c, QSizeF size, const BqChartTheme& theme, double ratio,
                                std::int64_t first, std::int64_t last, std::int64_t length, std::int64_t dataLast,
                                const std::vector<BqTimeTick>& ticks) {
    describeParts(c, size, theme, ratio, first, last, length, dataLast, ticks, scratchView_, scratchPanes_);
    const std::int64_t n = c.timeline->length();
    const QSize px(static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio)));
    auto begin = [](Part& into, const Part& from) {
        into.key = from.key;
        into.sources = from.sources;
        into.local = from.local;
        into.versions.resize(into.sources.size());
        // Records the versions as of the start, so a source that changes while the picture is
        // being prepared shows up in lowestChange().
        for (std::size_t i = 0; i < into.sources.size(); ++i) into.versions[i] = into.sources[i]->version();
    };
    // The forming bar, n - 1, may change without spoiling the picture, because takeNext() has it
    // painted again once the new bar arrives.
    const bool holds = next_.begun && next_.length == n && next_.image.size() == px &&
                       sameParts(next_.view, scratchView_) && next_.panes.size() == scratchPanes_.size() &&
                       lowestChange(next_.view.sources, next_.view.versions) >= n - 1;
    if (!holds) {
        begin(next_.view, scratchView_);
        next_.panes.resize(scratchPanes_.size());
        for (std::size_t pi = 0; pi < scratchPanes_.size(); ++pi) begin(next_.panes[pi], scratchPanes_[pi]);
        next_.ready.assign(scratchPanes_.size(), false);
        next_.restarts.assign(scratchPanes_.size(), 0);
        next_.progress.assign(scratchPanes_.size(), 0);
        next_.labels.assign(scratchPanes_.size(), 0);
        next_.length = n;
        next_.job = 0;
        next_.begun = true;
        if (next_.image.size() != px) next_.image = QImage(px, QImage::Format_ARGB32_Premultiplied);
        next_.image.setDevicePixelRatio(ratio);
        return false;
    }
    // a pane whose part no longer holds is painted again by itself
    for (std::size_t pi = 0; pi < scratchPanes_.size(); ++pi) {
        if (sameParts(next_.panes[pi], scratchPanes_[pi]) &&
            lowestChange(next_.panes[pi].sources, next_.panes[pi].versions) >= n - 1)
            continue;
        begin(next_.panes[pi], scratchPanes_[pi]);
        next_.ready[pi] = false;
        next_.progress[pi] = 0;
        // Counts how often this pane began again within one prepared picture; a full restart sets
        // it back to zero.
        ++next_.restarts[pi];
    }
    return true;
}

BqPaintCache::Plan BqPaintCache::planOf(const Part& was, const Part& now, std::int64_t length) {
    if (!now.local || was.sources != now.sources || was.key.parts != now.key.parts ||
        !sameFigures(was.key.figures, now.key.figures))
        return Plan::whole;
    // With length 100, a lowest change at 99 paints only the newest bar, while 98 paints the pane
    // whole. The largest int64 means nothing changed.
    const std::int64_t low = lowestChange(was.sources, was.versions);
    if (low == std::numeric_limits<std::int64_t>::max()) return Plan::kept;
    // only the newest bar changed
    return length >= 1 && low >= length - 1 ? Plan::newest : Plan::whole;
}

// Call once after painting what describe() planned. The swaps leave the old description in the
// next parts, so each call needs a fresh describe() before it. Versions are read here, so the
// sources must not change between painting and this call.
void BqPaintCache::painted(const std::vector<double>& labelsWidths) {
    auto commit = [](Part& into, Part& from) {
        std::swap(into.key, from.key);
        std::swap(into.sources, from.sources);
        into.local = from.local;
        into.versions.resize(into.sources.size());
        for (std::size_t i = 0; i < into.sources.size(); ++i) into.versions[i] = into.sources[i]->version();
    };
    commit(view_, nextView_);
    panes_.resize(nextPanes_.size());
    for (std::size_t pi = 0; pi < panes_.size(); ++pi) {
        commit(panes_[pi], nextPanes_[pi]);
        panes_[pi].labels = pi < labelsWidths.size() ? labelsWidths[pi] : 0;
    }
    length_ = nextLength_;
    valid_ = true;
}

void BqPaintCache::prepare(QSizeF size, double ratio) {
    // Rounds up so that a fractional size is still covered: 401 wide at ratio 1.25 is 501.25,
    // giving 502 pixels.
    const QSize px(static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio)));
    if (image_.size() != px) {
        image_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
        // A new QImage starts with uninitialised pixels, so nothing of it may be kept and the next
        // describe() cannot plan from the old description.
        valid_ = false;
    }
    image_.setDevicePixelRatio(ratio);
}

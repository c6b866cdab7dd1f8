#include <bq_charts/paint_cache.h>

#include <bq_charts/controller.h>

#include <bit>
#include <cmath>

void BqPaintCache::describe(BqChartController& c, QSizeF size, const BqChartTheme& theme, double ratio,
                            std::int64_t first, std::int64_t last) {
    next_.figures.clear();
    next_.parts.clear();
    nextSources_.clear();
    local_ = true;
    // compared bit for bit: a NaN figure equals itself
    auto put = [&](double v) { next_.figures.push_back(v); };
    auto rect = [&](const QRectF& r) {
        put(r.left());
        put(r.top());
        put(r.right());
        put(r.bottom());
    };
    const BqTimeScale& t = c.timeScale;
    for (double v : {size.width(), size.height(), ratio, static_cast<double>(first), static_cast<double>(last),
                     static_cast<double>(c.timeline->length()), t.spacing, t.rightEdge, t.width, c.priceAxisWidth,
                     static_cast<double>(c.revision()), static_cast<double>(c.decimals)})
        put(v);
    next_.parts.push_back(&theme);
    next_.parts.push_back(c.timeline);
    nextSources_.push_back(c.timeline);
    for (const auto& pp : c.panes) {
        const BqChartPane& pane = *pp;
        next_.parts.push_back(&pane);
        next_.parts.push_back(pane.priceScale);
        rect(pane.paneRect);
        rect(pane.plotRect);
        const BqPriceScale& s = *pane.priceScale;
        for (double v : {static_cast<double>(s.mode), s.lo, s.hi, s.height, s.base, s.top, s.bottom}) put(v);
        for (const BqPriceLine* l : pane.lines) {
            next_.parts.push_back(l);
            put(l->value);
            put(l->dashed ? 1 : 0);
            put(l->width);
        }
        for (BqChartSeries* se : pane.series) {
            next_.parts.push_back(se);
            put(se->visible ? 1 : 0);
            if (!se->visible) continue;
            if (!se->paintsLocally()) local_ = false;
            put(se->viewFigure(first, last));
            for (BqData* d : se->sources()) nextSources_.push_back(d);
        }
    }
    nextLength_ = c.timeline->length();
}

BqPaintCache::Plan BqPaintCache::plan() const {
    const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
        return true;
    };
    if (!valid_ || !local_ || length_ != nextLength_ || sources_ != nextSources_ || key_.parts != next_.parts ||
        !same(key_.figures, next_.figures))
        return Plan::whole;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < sources_.size(); ++i)
        low = std::min(low, sources_[i]->lowestChangeSince(versions_[i]));
    if (low == std::numeric_limits<std::int64_t>::max()) return Plan::kept;
    // only the newest bar changed
    return length_ >= 1 && low >= length_ - 1 ? Plan::newest : Plan::whole;
}

void BqPaintCache::painted(double labelsWidth) {
    std::swap(key_, next_);
    std::swap(sources_, nextSources_);
    versions_.resize(sources_.size());
    for (std::size_t i = 0; i < sources_.size(); ++i) versions_[i] = sources_[i]->version();
    length_ = nextLength_;
    labelsWidth_ = labelsWidth;
    valid_ = true;
}

void BqPaintCache::prepare(QSizeF size, double ratio) {
    const QSize px(static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio)));
    if (image_.size() != px) {
        image_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
        valid_ = false;
    }
    image_.setDevicePixelRatio(ratio);
}

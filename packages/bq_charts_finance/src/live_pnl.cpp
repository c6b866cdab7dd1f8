#include <bq_charts_finance/live_pnl.h>

#include <bq_design_system/ui_scale.h>

#include <QVBoxLayout>
#include <cmath>
#include <limits>

BqLivePnlChart::BqLivePnlChart(std::span<const BqPnlSample> samples, QString title, double height, int decimals,
                               std::vector<BqMarker> fills, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), chart_(bars_, BqChartOptions{.decimals = decimals, .wheelZoom = false}),
      line_(values_, title_, decimals), marks_(bars_, QStringLiteral("Fills")) {
    chart_.initialBars.reset();  // a reset fits every bar
    // The day's samples span the plot, however few, until the user pans or zooms.
    chart_.timeScale.fitAll = true;
    chart_.timeScale.rightOffset = 0.5;
    scale_.top = 0.12;
    scale_.bottom = 0.12;
    pane_ = &chart_.addPane(scale_, title_);
    pane_->add(line_);
    pane_->add(marks_);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    view_ = new BqChart(chart_, false, title_, this);
    box->addWidget(view_);
    setFixedHeight(bqIntPx(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSamples(samples, std::move(fills));
}

BqLivePnlChart::~BqLivePnlChart() {
    delete view_;
    view_ = nullptr;
    chart_.dispose();
}

void BqLivePnlChart::setSamples(std::span<const BqPnlSample> samples, std::vector<BqMarker> fills) {
    sync(samples);
    marks_.clear();
    marks_.addAll(fills);
    fills_ = std::move(fills);
}

void BqLivePnlChart::reload(std::span<const BqPnlSample> s) {
    // Only samples later than the one kept before them: the bars refuse an
    // earlier time, and a time that is not a number has no place.
    auto& t = scratch_[0];
    auto& v = scratch_[1];
    t.clear();
    v.clear();
    for (const auto& [time, value] : s) {
        if (!std::isfinite(time) || (!t.empty() && !(time > t.back()))) continue;
        t.push_back(time);
        v.push_back(value);
    }
    bars_.load(t, v, v, v, v);
    values_.load(v);
    chart_.reset();
    ++reloads_;
}

void BqLivePnlChart::sync(std::span<const BqPnlSample> s) {
    const std::int64_t a = bars_.length();
    const auto count = static_cast<std::int64_t>(s.size());
    if (count < a || (a > 0 && !s.empty() && s.front().first != bars_.time(0))) {
        reload(s);
        return;
    }
    // Every sample after the last bar must come later than the one before it;
    // otherwise appending would be refused part way, so everything is loaded again.
    double prev = a > 0 ? bars_.time(a - 1) : -std::numeric_limits<double>::infinity();
    for (std::int64_t i = a; i < count; ++i) {
        const double t = s[static_cast<std::size_t>(i)].first;
        if (!std::isfinite(t) || t < prev) {
            reload(s);
            return;
        }
        prev = t;
    }
    if (a > 0) {
        const auto& [t, v] = s[static_cast<std::size_t>(a - 1)];
        if (t == bars_.time(a - 1)) {
            bars_.put(t, v, v, v, v);
            values_.set(a - 1, v);
        }
    }
    for (std::int64_t i = a; i < count; ++i) {
        const auto& [t, v] = s[static_cast<std::size_t>(i)];
        bars_.put(t, v, v, v, v);
        values_.set(bars_.length() - 1, v);
    }
    if (a == 0 && count > 0) chart_.reset();
}

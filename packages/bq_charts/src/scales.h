#pragma once
// Price and time scales, ticks and the number and time texts of the charts.
#include <bq_charts/data.h>

#include <QString>
#include <optional>
#include <vector>

enum class BqScaleMode { linear, log, percent };
QString toString(BqScaleMode m);

class BqPriceScale {
public:
    BqScaleMode mode = BqScaleMode::linear;
    double top = 0.1;
    double bottom = 0.1;
    std::optional<double> min;
    std::optional<double> max;
    bool autoScale = true;  // the "auto" flag: the renderer fits the scale while set
    double lo = 0;
    double hi = 1;
    double height = 1;
    double base = 1;

    double t(double v) const;
    double inv(double u) const;
    double yOf(double v) const;
    double valueAt(double y) const;
    void fitTo(double lo, double hi);
    void zoom(double factor, std::optional<double> y = std::nullopt);
    void pan(double dy);
};

class BqTimeScale {
public:
    double spacing = 8;
    double rightEdge = 0;
    double minSpacing = 0.0001;
    double maxSpacing = 80;
    double rightOffset = 4;
    double width = 0;
    bool follow = true;
    // Every bar in view, spread over the whole width: a fit ignores
    // maxSpacing and leaves half a slot before the first bar, and while
    // `fitting` (a fit's, until the user pans or zooms) each new bar and each
    // new width fits again.
    bool fitAll = false;
    bool fitting = false;

    double xOf(double i) const { return width - (rightEdge - i) * spacing; }
    std::pair<std::int64_t, std::int64_t> visible(std::int64_t n) const;
    void clamp(std::int64_t n);
    void fit(std::int64_t n);
    void showLast(std::int64_t n, std::int64_t k);
    double pan(double dx);
    void zoom(double factor, double anchorX);
    void onAppend(std::int64_t n);
    // A new plot width; fits again while fitting.
    void onWidth(std::int64_t n);
};

struct BqTimeTick {
    std::int64_t index;
    int weight;
    double x;
};

namespace bq_charts {
double niceStep(double x);
double priceTicks(const BqPriceScale& scale, std::vector<double>& out, double minSpacing);
bool spacingOk(const BqPriceScale& scale, const std::vector<double>& ticks, double minSpacing);
void timeTicks(BqTimeline& timeline, const BqTimeScale& timeScale, std::vector<BqTimeTick>& out);
QString timeLabel(std::int64_t local, int weight, bool intraday);
QString timeLabelFull(std::int64_t local, bool intraday);
QString weekdayName(std::int64_t ms);
QString two(int n);
QString formatPrice(double value, int decimals);
int decimalsFor(double step);
QString formatCompact(double v);
}  // namespace bq_charts

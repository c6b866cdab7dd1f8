#pragma once
// Markers: small shapes placed on bars by time (fills, signals, notes).
#include <bq_charts/series.h>

enum class BqMarkerKind { buy, sell, signal };
enum class BqMarkerPlace { atPrice, aboveBar, belowBar };
enum class BqMarkerShape { arrowUp, arrowDown, circle, square, diamond, flag };

struct BqMarker {
    double time = 0;
    std::optional<double> price;
    BqMarkerKind kind = BqMarkerKind::signal;
    BqMarkerShape shape = BqMarkerShape::circle;
    BqMarkerPlace place = BqMarkerPlace::aboveBar;
    QString label;
    QString text;
    std::optional<QRgb> color;  // none: the kind's colour
    double size = 1.0;
    std::int64_t bar = -1;
};

class BqMarkers : public BqChartSeries {
public:
    BqMarkers(BqBars& bars, QString name) : BqChartSeries(std::move(name)), bars(&bars) {}
    BqBars* bars;
    std::vector<BqMarker> markers;
    BqData signal;

    void addAll(const std::vector<BqMarker>& list);
    void clear();
    // The markers of one bar, in time order (a view into the synced list).
    std::span<const BqMarker> at(std::int64_t bar);

    void paint(BqFrame& f) override;
    // the labels are centred on their bar
    double reach(const BqFrame& f) const override {
        return !f.dense() && f.time->spacing >= 4 ? 96 : BqChartSeries::reach(f) + 32;
    }
    std::pair<double, double> range(std::int64_t, std::int64_t) override {
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    }
    void legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) override;
    double valueAt(std::int64_t) const override { return std::numeric_limits<double>::quiet_NaN(); }
    double lastValue() const override { return std::numeric_limits<double>::quiet_NaN(); }
    std::vector<BqData*> sources() const override { return {bars, const_cast<BqData*>(&signal)}; }
    bool autoscale() const override { return false; }
    QRgb colorFor(const BqMarker& m, const BqChartTheme& t) const;
    // Syncs the markers to the bars and makes every label's style.
    bool readyForStrips(const BqChartTheme& theme) override;

private:
    void sync();
    std::size_t lowerBound(std::int64_t bar) const;
    const TextStyle& labelStyle(QRgb color, const BqChartTheme& theme);
    std::int64_t syncedVersion_ = -1, syncedCount_ = -1;
    std::unordered_map<QRgb, std::unique_ptr<TextStyle>> labelStyles_;  // per colour
    const BqChartTheme* labelTheme_ = nullptr;
};

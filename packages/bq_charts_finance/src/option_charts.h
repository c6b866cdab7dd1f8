#pragma once
// The options charts of the workspace and the internal desk as plot
// descriptions: exposure by strike, heat map, payoff, term structure, smile
// and Greek profile. The numbers come from the caller; the builders choose
// what is drawn, in which colours (the context's design tokens), widths,
// marks, labels, formats, ranges and heights.
//
// Lists are read, never changed. A list shorter than the x values it goes
// with is drawn over the common length only.
#include <bq_charts_finance/plot_view.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QWidget;

// A labelled list of values, one per x value: an earlier day of a strike
// plot, a payoff curve.
struct BqNamedValues {
    QString label;
    std::vector<double> values;
};

// One curve of a smile chart.
struct SmileCurve {
    QString label;                  // names the curve (an expiry)
    std::vector<double> strikes;    // x values
    std::vector<double> vols;       // implied volatilities as fractions, one per strike
    std::vector<double> itmStrikes; // in-the-money points, drawn apart; may be empty
    std::vector<double> itmVols;
    bool main = false;              // the curve the user looks at; false for comparisons
};

// Fixed-point text with 0 decimals from a magnitude of 1000, 1 from 100, else 2.
QString strikeFormat(double v);
// v × 100 with 1 decimal and "%".
QString pctFormat(double v);
// The payoff chart's P/L text: thousands with 1 decimal and "k" from a
// magnitude of 1000, else whole units.
QString pnlFormat(double v);
// The term chart's days text: 0 decimals from 10, else 1.
QString daysFormat(double v);

// Dealer exposure by strike: first and second bars per strike, dashed
// earlier-day lines, the spot, the walls and the zero-gamma flip. The read-out
// asks `rows` for the strike nearest the crosshair.
BqPlotView strikePlot(const QWidget* context, std::function<std::vector<BqPlotRow>(std::int64_t strikeIndex)> rows,
                      std::span<const double> secondBars, std::optional<double> zeroGamma,
                      std::span<const BqNamedValues> earlierDays, std::function<void(double strike)> onSelect,
                      double callWall, double putWall, double spot, std::span<const double> strikes,
                      std::span<const double> firstBars, const QString& firstName);

struct BqHeatChartOptions {
    std::optional<double> height{};
    std::optional<QRgb> positive{};  // none: the tokens' blue
};

// A heat map over spot (x) and a second axis (y); cells[i][j] is the value at
// ys[i], xs[j].
BqPlotView heatChart(const QWidget* context, BqPlotFormat valueFormat, const QString& name, BqPlotFormat yFormat,
                     const QString& yLabel, std::span<const double> ys, double spot, std::span<const double> xs,
                     const std::vector<std::vector<double>>& cells, const BqHeatChartOptions& options = {});

// Profit and loss by spot, one curve per horizon (the curve at expiry last).
BqPlotView payoffChart(const QWidget* context, std::span<const double> breakEvens,
                       std::span<const BqNamedValues> curves, std::span<const double> xs,
                       std::span<const double> strikes, double spot);

// At-the-money volatility by days to expiry.
BqPlotView termChart(const QWidget* context, std::span<const double> days, std::span<const double> atmVols);

// Volatility by strike: the main curve and comparison curves.
BqPlotView smileChart(const QWidget* context, std::span<const SmileCurve> curves, double spot);

// Position Greeks by spot: one line per entry, in the entries' order, coloured
// from the palette starting at firstPalette.
BqPlotView greekProfileChart(const QWidget* context, std::int64_t firstPalette,
                             std::span<const std::pair<QString, std::vector<double>>> series,
                             std::span<const double> xs, double spot);

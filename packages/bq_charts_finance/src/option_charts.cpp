/*
 * Turns option data into BqPlotView values: bars by strike, a heat map of cells, and line charts
 * over spot, strike or days. The builders share one path: look up the colour tokens of the context
 * widget, cut parallel arrays to a common length, add the series, add marks where the chart has
 * them, then set formats and labels and return the view by value. Colours are resolved to QRgb
 * during the build, so a change of tokens shows only in a view built afterwards. The text
 * formatters serve both the axes and the mark labels, and no state is kept between calls.
 */
#include <bq_charts_finance/option_charts.h>

#include <bq_charts_finance/money.h>
#include <bq_core/number_text.h>
#include <bq_design_system/tokens.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A value that is not finite becomes a dash here, so the formatters below can pass NaN on without
// a test of their own.
QString fixed(double v, int decimals) {
    if (!std::isfinite(v)) return QStringLiteral("\u2014");
    return QString::fromStdString(bq_core::fixedText(v, decimals));
}

QRgb rgb(const QColor& c) { return c.rgba(); }
QRgb alpha(const QColor& c, double a) { return bq_charts::withAlpha(c.rgba(), a); }

// The colour t of the way from a to b, channel by channel (alpha too).
QRgb blend(QRgb a, QRgb b, double t) {
    // With t from 0 to 1 the result stays between the two channel values: 200 to 100 at t = 0.25
    // gives 175.
    auto ch = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return qRgba(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)), ch(qAlpha(a), qAlpha(b)));
}

// Wraps i around the series colours. The remainder of a negative number is negative in C++, hence
// the second step: with 8 colours, -1 gives (-1 + 8) % 8 = 7. The series list must not be empty,
// since its size is the divisor.
QRgb palette(const BqTokens& t, std::int64_t i) {
    const auto n = static_cast<std::int64_t>(t.series.size());
    return rgb(t.series[static_cast<std::size_t>(((i % n) + n) % n)]);
}

// The clamp is required: asking a span for more than its size is undefined behaviour. The result
// is a view of the caller's storage, not a copy.
std::span<const double> head(std::span<const double> s, std::size_t n) { return s.first(std::min(s.size(), n)); }

BqPlotMark zeroLine(const BqTokens& t) {
    return BqPlotMark{.value = 0, .color = rgb(t.border), .width = 1.0};
}

BqPlotMark spotMark(const BqTokens& t, double spot, double width, bool dashed = false) {
    return BqPlotMark{.value = spot,
                      .label = QStringLiteral("SPOT ") + strikeFormat(spot),
                      .color = rgb(t.ink),
                      .dashed = dashed,
                      .vertical = true,
                      .width = width};
}

BqPlotMark vertical(double value, QString label, QRgb color, double width, bool dashed = false) {
    return BqPlotMark{
        .value = value, .label = std::move(label), .color = color, .dashed = dashed, .vertical = true, .width = width};
}

}  // namespace

// Decimals shrink as the magnitude grows: 4512.3 gives "4512", 452.5 stays "452.5" and 45.25 stays
// "45.25". The choice uses the value before rounding, so 999.96 still gets one decimal and reads
// "1000.0".
QString strikeFormat(double v) {
    const double a = std::fabs(v);
    return fixed(v, a >= 1000 ? 0 : a >= 100 ? 1 : 2);
}

// Takes a fraction, so 0.183 reads "18.3%". The other branch keeps the percent sign off the dash.
QString pctFormat(double v) { return std::isfinite(v) ? fixed(v * 100, 1) + QLatin1Char('%') : fixed(v, 1); }

// 12340 reads "12.3k". An infinite value passes the 1000 test, so the inner check keeps the "k"
// off its dash; NaN fails the comparison and gets its dash from the last line.
QString pnlFormat(double v) {
    if (std::fabs(v) >= 1000) return std::isfinite(v) ? fixed(v / 1000, 1) + QLatin1Char('k') : fixed(v, 0);
    return fixed(v, 0);
}

QString daysFormat(double v) { return fixed(v, v >= 10 ? 0 : 1); }

// The values in first, second and each earlier day belong to the strike at the same index, and
// rows is called with an index into strikes.
BqPlotView strikePlot(const QWidget* context, std::function<std::vector<BqPlotRow>(std::int64_t)> rows,
                      std::span<const double> second, std::optional<double> zeroGamma,
                      std::span<const BqNamedValues> earlierDays, std::function<void(double)> onSelect,
                      double callWall, double putWall, double spot, std::span<const double> strikes,
                      std::span<const double> first, const QString& firstName) {
    const BqTokens& t = BqTokens::of(context);
    const std::size_t n = strikes.size();
    // Each set is cut separately, so one may end before the other; the loops and series below
    // therefore use its own size instead of n.
    const auto a = head(first, n), b = head(second, n);

    double peak = 0;
    for (double v : a)
        if (std::fabs(v) > peak) peak = std::fabs(v);
    for (double v : b)
        if (std::fabs(v) > peak) peak = std::fabs(v);

    // The range of what matters: the spot, every strike with more than 1 % of
    // the peak, the walls and the flip.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // The bounds start reversed (lo above hi) and stay so until a finite value arrives, which is
    // how the test further down knows whether there is a range at all.
    auto widen = [&](double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    widen(spot);
    // With a peak of 2e9 a strike needs more than 2e7 in either set to widen the range; smaller
    // bars remain in the series. The comparison is strict, so when all values are zero no strike
    // counts and the spot, walls and flip alone set the range.
    const double cut = peak * 0.01;
    for (std::size_t i = 0; i < n; ++i)
        if ((i < a.size() && std::fabs(a[i]) > cut) || (i < b.size() && std::fabs(b[i]) > cut)) widen(strikes[i]);
    widen(callWall);
    widen(putWall);
    if (zeroGamma) widen(*zeroGamma);

    BqPlotView v;
    if (lo <= hi) {
        // Bounds of 400 and 500 become about 396 and 504. The tiny constant keeps the range from
        // having zero width when only one distinct value counted.
        const double pad = (hi - lo) * 0.04 + 1e-9;
        v.xRange = std::make_pair(lo - pad, hi + pad);
    }

    const QRgb up = rgb(t.accent), down = rgb(t.bad);
    // Captures the two colours by value because the function is stored in the series options and
    // runs after this call has returned. Zero takes the colour of gains.
    const BqBarColor byValue = [up, down](std::int64_t, double value) { return value >= 0 ? up : down; };
    v.series.push_back(std::make_shared<BqPlotBars>(strikes.first(a.size()), a, firstName, 0.76,
                                                    BqPlotBarsOptions{.colorAt = byValue, .yAxisFormat = money}));
    v.series.push_back(std::make_shared<BqPlotBars>(strikes.first(b.size()), b, QString(), 0.76,
                                                    BqPlotBarsOptions{.colorAt = byValue, .yAxisFormat = money}));
    // Index 0 is labelled as yesterday and drawn in the stronger ink, so the caller must pass the
    // most recent day first.
    for (std::size_t d = 0; d < earlierDays.size(); ++d) {
        const auto& day = earlierDays[d];
        const auto ys = head(day.values, n);
        v.series.push_back(std::make_shared<BqPlotLine>(
            strikes.first(ys.size()), ys,
            d == 0 ? QStringLiteral("yesterday (") + day.label + QLatin1Char(')') : day.label,
            BqPlotLineOptions{.color = alpha(d == 0 ? t.ink2 : t.muted, 0.8),
                              .dashed = true,
                              .width = 1.2,
                              .yAxisFormat = money}));
    }

    v.marks.push_back(zeroLine(t));
    v.marks.push_back(spotMark(t, spot, 1.4));
    v.marks.push_back(vertical(callWall, QStringLiteral("CALL WALL ") + strikeFormat(callWall), rgb(t.ok), 1.4));
    v.marks.push_back(vertical(putWall, QStringLiteral("PUT WALL ") + strikeFormat(putWall), rgb(t.bad), 1.4));
    if (zeroGamma)
        v.marks.push_back(
            vertical(*zeroGamma, QStringLiteral("ZERO \u03b3 ") + strikeFormat(*zeroGamma), rgb(t.warn), 1.4));

    // The strikes are copied into the callback because the span belongs to the caller and the
    // readout runs later. The copy keeps the full list, so the index handed to rows matches the
    // caller's own order.
    v.readout = [xs = std::vector<double>(strikes.begin(), strikes.end()),
                 rows = std::move(rows)](double x, std::optional<double>) -> std::vector<BqPlotRow> {
        const std::int64_t i = bq_charts::plotNearest(xs, x);
        // Calling an empty std::function throws, so a chart without rows answers with an empty
        // readout.
        if (i < 0 || !rows) return {};
        return rows(i);
    };
    v.onSelect = std::move(onSelect);
    v.xFormat = strikeFormat;
    v.yFormat = money;
    v.xLabel = QStringLiteral("Strike");
    v.legend = true;
    v.label = QStringLiteral("Strike Plot");
    return v;
}

BqPlotView heatChart(const QWidget* context, BqPlotFormat valueFormat, const QString& name, BqPlotFormat yFormat,
                     const QString& yLabel, std::span<const double> ys, double spot, std::span<const double> xs,
                     const std::vector<std::vector<double>>& cells, const BqHeatChartOptions& options) {
    const BqTokens& t = BqTokens::of(context);
    // Rows without a y value and y values without a row are left out; columns
    // beyond the longest row carry no cell.
    const std::size_t rows = std::min(ys.size(), cells.size());
    // Example: 5 y values, 4 rows of cells with at most 9 entries and 12 x values give a grid of 4
    // rows over the first 9 x values.
    std::size_t widest = 0;
    for (std::size_t i = 0; i < rows; ++i) widest = std::max(widest, cells[i].size());
    const auto x = head(xs, widest);
    std::vector<std::vector<double>> grid(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& r = cells[i];
        // Cuts a row that is longer than the x values; a shorter row stays short and is not
        // padded.
        grid[i].assign(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min(r.size(), x.size())));
    }

    BqPlotView v;
    v.series.push_back(std::make_shared<BqHeatmap>(x, ys.first(rows), std::move(grid), std::move(valueFormat), name,
                                                   rgb(t.bad), options.positive.value_or(rgb(t.blue))));
    std::vector<double> ticks;
    // Up to 12 columns each get a tick; from 13 on every fourth does, so 13 columns are ticked at
    // indices 0, 4, 8 and 12.
    if (x.size() < 13) ticks.assign(x.begin(), x.end());
    else
        for (std::size_t j = 0; j < x.size(); j += 4) ticks.push_back(x[j]);
    v.xTicks = std::move(ticks);
    v.yTicks = std::vector<double>(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(rows));
    BqPriceScale tight;
    tight.top = 0;
    tight.bottom = 0;
    v.xScale = tight;
    v.yScale = tight;
    v.marks.push_back(spotMark(t, spot, 1.2));
    v.xFormat = strikeFormat;
    v.yFormat = std::move(yFormat);
    v.xLabel = QStringLiteral("Spot");
    v.yLabel = yLabel;
    v.legend = false;
    v.height = options.height;
    v.label = QStringLiteral("Heat map");
    return v;
}

BqPlotView payoffChart(const QWidget* context, std::span<const double> breakEvens,
                       std::span<const BqNamedValues> curves, std::span<const double> xs,
                       std::span<const double> strikes, double spot) {
    const BqTokens& t = BqTokens::of(context);
    BqPlotView v;
    const std::size_t n = curves.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The last curve is the special one: it alone has the filled area and the neutral ink, so
        // the order of curves matters.
        const bool last = i + 1 == n;
        QRgb color = rgb(t.ink2);
        // The curves before the last run from the accent to palette colour 2: with 5 curves the
        // steps are 0, 1/3, 2/3 and 1. Two curves would make the divisor n - 2 zero, so they take
        // the plain accent.
        if (!last)
            color = n >= 3 ? blend(rgb(t.accent), palette(t, 2), static_cast<double>(i) / static_cast<double>(n - 2))
                           : rgb(t.accent);
        // The first test wins, so a single curve, being both first and last, gets width 2.0 along
        // with the area.
        const double width = i == 0 ? 2.0 : last ? 1.3 : 1.2;
        const auto ys = head(curves[i].values, xs.size());
        v.series.push_back(std::make_shared<BqPlotLine>(
            xs.first(ys.size()), ys, curves[i].label,
            BqPlotLineOptions{.area = last, .color = color, .width = width, .yAxisFormat = pnlFormat}));
    }
    v.marks.push_back(zeroLine(t));
    v.marks.push_back(spotMark(t, spot, 1.0));
    for (double be : breakEvens)
        v.marks.push_back(vertical(be, QStringLiteral("BE ") + strikeFormat(be), rgb(t.warn), 1.0, true));
    for (double k : strikes) v.marks.push_back(vertical(k, QString(), rgb(t.faint), 1.0, true));
    v.xFormat = strikeFormat;
    v.yFormat = pnlFormat;
    v.xLabel = QStringLiteral("Spot");
    v.legend = true;
    v.height = 220;
    v.label = QStringLiteral("Profit and loss by spot");
    return v;
}

// Vols are fractions, as pctFormat multiplies by 100: 0.2 reads "20.0%". The longer of the two
// arrays is cut to the shorter.
BqPlotView termChart(const QWidget* context, std::span<const double> days, std::span<const double> vols) {
    const BqTokens& t = BqTokens::of(context);
    BqPlotView v;
    const std::size_t n = std::min(days.size(), vols.size());
    v.series.push_back(std::make_shared<BqPlotLine>(
        days.first(n), vols.first(n), QStringLiteral("ATM \u03c3"),
        BqPlotLineOptions{.color = palette(t, 1), .dots = true, .width = 1.8, .yAxisFormat = pctFormat}));
    v.xFormat = daysFormat;
    v.yFormat = pctFormat;
    v.xLabel = QStringLiteral("Days");
    v.legend = true;
    v.label = QStringLiteral("Term structure");
    return v;
}

BqPlotView smileChart(const QWidget* context, std::span<const SmileCurve> curves, double spot) {
    const BqTokens& t = BqTokens::of(context);
    BqPlotView v;
    std::int64_t comparisons = 0;
    for (const SmileCurve& c : curves) {
        const std::size_t n = std::min(c.strikes.size(), c.vols.size());
        const std::span<const double> ks(c.strikes.data(), n), vs(c.vols.data(), n);
        if (c.main) {
            v.series.push_back(std::make_shared<BqPlotLine>(
                ks, vs, c.label + QStringLiteral(" \u03c3"),
                BqPlotLineOptions{.color = rgb(t.accent), .dots = n < 60, .width = 1.9, .yAxisFormat = pctFormat}));
        } else {
            // The counter advances only for curves that are not main, so the position of the main
            // curve in the list does not shift the others' colours: the first comparison takes
            // palette colour 1, the next 2.
            const QRgb color = bq_charts::withAlpha(palette(t, 1 + comparisons++), 0.55);
            v.series.push_back(std::make_shared<BqPlotLine>(
                ks, vs, c.label, BqPlotLineOptions{.color = color, .width = 1.1, .yAxisFormat = pctFormat}));
        }
        // The in-the-money points form a separate dashed line with strikes of their own, named
        // only for the main curve so that the name is not repeated for each comparison.
        if (!c.itmVols.empty()) {
            const std::size_t m = std::min(c.itmStrikes.size(), c.itmVols.size());
            v.series.push_back(std::make_shared<BqPlotLine>(
                std::span<const double>(c.itmStrikes.data(), m), std::span<const double>(c.itmVols.data(), m),
                c.main ? QStringLiteral("In the money") : QString(),
                BqPlotLineOptions{.color = rgb(t.faint), .dashed = true, .width = 1.0, .yAxisFormat = pctFormat}));
        }
    }
    v.marks.push_back(spotMark(t, spot, 1.0, true));
    v.xFormat = strikeFormat;
    v.yFormat = pctFormat;
    v.xLabel = QStringLiteral("Strike");
    v.legend = true;
    v.label = QStringLiteral("Volatility smile");
    return v;
}

// Series i takes palette colour firstPalette + i, wrapping at the end, so a caller with several
// profiles can continue the colours from one to the next: starting at 3, two series take 3 and 4.
BqPlotView greekProfileChart(const QWidget* context, std::int64_t firstPalette,
                             std::span<const std::pair<QString, std::vector<double>>> series,
                             std::span<const double> xs, double spot) {
    const BqTokens& t = BqTokens::of(context);
    BqPlotView v;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const auto ys = head(series[i].second, xs.size());
        v.series.push_back(std::make_shared<BqPlotLine>(
            xs.first(ys.size()), ys, series[i].first,
            BqPlotLineOptions{.color = palette(t, firstPalette + static_cast<std::int64_t>(i)), .width = 1.6}));
    }
    v.marks.push_back(zeroLine(t));
    v.marks.push_back(spotMark(t, spot, 1.0));
    v.xFormat = strikeFormat;
    v.xLabel = QStringLiteral("Spot");
    v.legend = true;
    v.height = 110;
    v.label = QStringLiteral("Greek profile");
    return v;
}

#pragma once
// The sampled surface every studio view reads: 33 expiry rows by 41 columns
// of implied volatility, the columns in at-the-money standard deviations
// z = k / √θ(T), with axis ticks, row labels, the colour range and, per Greek
// on request, the Greek's grid values, colour scale and contour levels. Also
// the Black–Scholes Greeks of a grid point and the marching-squares contour of
// one cell. No widgets.
#include "studio_model.h"

#include <QString>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace bq::studio {

inline constexpr int kRows = 33;
inline constexpr int kCols = 41;
inline constexpr int kPoints = kRows * kCols;

// One axis tick: its position 0 … 1 along the axis and its text.
struct Tick {
    double pos = 0;
    QString label;
};

// The grid of one fitted surface. Built once by surfaceField; only the
// per-Greek caches change after that, on first use.
class Field {
public:
    std::vector<double> zs;         // 41 column z values, i·6/40 − 3.5
    std::vector<double> sqrtTheta;  // 33: √θ at each row's expiry
    std::vector<double> rowPos;     // 33: position on the expiry axis, 0 … 1
    std::vector<double> rowT;       // 33: expiry time of each row in years
    std::vector<QString> labels;    // 33: the slice's label or a day/month/year text
    std::vector<double> ivs;        // 33 × 41, index row·41 + column
    std::vector<Tick> zTicks;
    std::vector<Tick> termTicks;
    QString rowAxis;
    std::vector<std::optional<Slice>> rowSlices;  // the slice a row was moved onto
    double ivLo = 0;
    double ivHi = 0;
    Ssvi ssvi;  // the fitted surface the rows are sampled from

    // The fitted implied volatility at the row's expiry for any log-moneyness.
    double rowIv(int row, double k) const;
    // column / 40.
    static double xPos(int column);
    // The normalised height clamp((iv − ivLo) / (ivHi − ivLo), 0, 1).
    double zOf(double iv) const;
    // The horizontal position 0 … 1 of a log-moneyness on a row (outside when off the grid).
    double xOfK(int row, double k) const;
    // The row whose position is nearest u (the first of equal distances).
    int nearestRow(double u) const;
    // The Greek's value at every grid point (cached per Greek).
    const std::vector<double>& values(Greek greek) const;
    // The map from a value of the Greek to its colour-scale position.
    std::function<double(double)> scale(Greek greek) const;
    // The divisor of the Greek's scale (1 for iv and delta, whose scales are not divisions).
    double scaleDivisor(Greek greek) const;
    // The Greek's contour levels, ascending, possibly none (cached per Greek).
    const std::vector<double>& levels(Greek greek) const;

private:
    struct Derived {
        std::vector<double> values;
        std::optional<double> divisor;
        std::optional<std::vector<double>> levels;
    };
    Derived& derived(Greek greek) const;
    mutable std::map<Greek, Derived> greekValues_;
};

// Samples the fitted surface of a market.
Field surfaceField(const Market& market, const Ssvi& ssvi);

// The colour range of a grid of volatilities: the 1 % and 98.5 % ranks
// snapped outward to steps of 0.02, at least one step wide.
std::pair<double, double> colourRange(std::vector<double> ivs);
// Contour levels at whole multiples of a rounded step between lo and hi.
std::vector<double> contourLevels(double lo, double hi);
// "1d", "14d", "3m", "2.0y": the text of an expiry time in years.
QString daysLabel(double T);

// Black–Scholes value of a Greek on a forward of 100, undiscounted: the
// out-of-the-money option's delta (call for k ≥ 0, put below), gamma per 1 %
// move, vega per volatility point, theta per calendar day; iv gives iv.
double greekAt(Greek greek, double k, double T, double iv);
// The standard normal distribution function (erfc approximation, fractional
// error below 1.2e-7).
double normCdf(double x);

// The crossings of one contour level through one grid cell with corner values
// a (0,0), b (1,0), c (1,1), d (0,1): none, one segment or two (a saddle).
struct CellContour {
    int count = 0;  // 0, 4 or 8 coordinates
    std::array<double, 8> xy{};
    std::vector<double> list() const { return {xy.begin(), xy.begin() + count}; }
};
CellContour cellContour(double a, double b, double c, double d, double level);

// 100·x with `digits` decimals and "%": pct(0.2345) is "23.45%".
QString pct(double x, int digits = 2);
// x with a fixed count of decimals (ties away from zero, no locale).
QString fixed(double x, int decimals);

}  // namespace bq::studio

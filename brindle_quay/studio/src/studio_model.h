#pragma once
// The volatility studio's input and its fitted surface: a Market of expiry
// Slices (what the surface screens hand the studio), the at-the-money values
// of a slice and the SSVI surface with its three evaluations. Plain numbers,
// no widgets; everything runs on the thread that calls it.
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

namespace bq::studio {

// One expiry: time to expiry in years, the log-moneyness ln(K/F) and the
// implied volatility of each quote (equal lengths) and the row's label.
// Immutable apart from the fit weights, which are computed on first use.
class Slice {
public:
    Slice(double T, std::vector<double> k, std::vector<double> iv, std::optional<QString> label = std::nullopt);

    double T;
    std::vector<double> k;
    std::vector<double> iv;
    std::optional<QString> label;  // none: the studio derives a day/month/year text

    // The at-the-money volatility: the quote at k = 0, else linear in k
    // between the nearest quotes on either side, else the nearest quote.
    // Not a number for a slice without quotes.
    double atmIv() const;
    // The at-the-money total variance atmIv² · T.
    double atmW() const;
    // One fit weight per quote, 1 / (k² / max(atmW, 1e-12) + 1); computed on
    // the first read and kept.
    const std::vector<double>& weights() const;

private:
    mutable std::optional<std::vector<double>> weights_;
};

// What a surface can be coloured by, in this order.
enum class Greek { iv, delta, gamma, vega, theta };
inline constexpr Greek kGreeks[] = {Greek::iv, Greek::delta, Greek::gamma, Greek::vega, Greek::theta};

// The `signed` property of a Greek (true for theta only; `signed` itself is a
// C++ keyword).
bool isSigned(Greek greek);
// "IV", "Delta", "Gamma", "Vega", "Theta".
QString greekLabel(Greek greek);
// "iv", "delta", "gamma", "vega", "theta": the names the "overlay" option takes.
QString greekName(Greek greek);
// The Greek of a name above, or none.
std::optional<Greek> greekNamed(const QString& name);

// A fitted SSVI surface with the power-law curvature function.
struct Ssvi {
    double rho = 0;
    double eta = 0;
    double gamma = 0;
    std::vector<double> ts;      // the slices' T, in slice order
    std::vector<double> thetas;  // at-the-money total variance of each slice, increasing

    // θ at time T: proportional from the origin before the first expiry and
    // beyond the last, linear in T between expiries. Not a number without
    // expiries or for a T that is not a number.
    double theta(double T) const;
    // Total implied variance at log-moneyness k and time T.
    double w(double k, double T) const;
    // Implied volatility √(max(w, 1e-12) / T).
    double iv(double k, double T) const;
};

// The studio's input. The studio keeps its own copy.
struct Market {
    QString name;               // shown in the header unless synthetic
    QString symbol;             // shown in the header
    std::vector<Slice> slices;  // in ascending T
    QVariantList extras;        // callers pass an empty list; never read
    bool synthetic = false;     // the header then says "synthetic model data"
    // The engine's SSVI fit of these slices, which the studio then draws;
    // without one the studio fits the slices itself.
    std::optional<Ssvi> fitted;
};

// The SSVI total variance for one θ: θ/2 · (1 + rho·φ·k + √((φ·k + rho)² + 1 − rho²))
// with φ = eta / (θ^gamma · (1 + θ)^(1 − gamma)).
double ssviPhi(double eta, double gamma, double theta);
inline double ssviW(double rho, double phi, double theta, double k);

}  // namespace bq::studio

#include <cmath>

inline double bq::studio::ssviW(double rho, double phi, double theta, double k) {
    const double pk = phi * k;
    return theta / 2 * (1 + rho * pk + std::sqrt((pk + rho) * (pk + rho) + 1 - rho * rho));
}

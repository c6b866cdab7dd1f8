/*
 * Computes the at-the-money values and fit weights of one expiry, and the variance and volatility
 * of an SSVI surface at a given k and T. In a Slice, atmIv feeds atmW and that feeds the weights,
 * which are stored on first read, so T, k and iv must not change afterwards. In Ssvi, theta and
 * ssviPhi feed w, and w feeds iv. Where there is nothing to evaluate the result is not a number,
 * and the later steps pass it on.
 */
#include "studio_model.h"
#include "studio_numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bq::studio {

Slice::Slice(double T_, std::vector<double> k_, std::vector<double> iv_, std::optional<QString> label_)
    : T(T_), k(std::move(k_)), iv(std::move(iv_)), label(std::move(label_)) {}

double Slice::atmIv() const {
    // One scan: the largest k <= 0 and the smallest k >= 0, the first of equal
    // values winning; a k that is not a number is passed over.
    const std::size_t n = std::min(k.size(), iv.size());
    std::optional<std::size_t> below, above;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = k[i];
        if (std::isnan(x)) continue;
        if (x <= 0 && (!below || x > k[*below])) below = i;
        if (x >= 0 && (!above || x < k[*above])) above = i;
    }
    if (!below && !above) return kNaN;
    if (!below) return iv[*above];
    // A quote at exactly k = 0 is found from both sides, so the indices are equal; returning here
    // avoids dividing by ka − kb = 0.
    if (!above || *below == *above) return iv[*below];
    const double kb = k[*below], ka = k[*above];
    // Quotes of 0.24 at k = −0.1 and 0.20 at k = 0.3 give 0.24 + 0.25 · (−0.04) = 0.23.
    return iv[*below] + (0 - kb) / (ka - kb) * (iv[*above] - iv[*below]);
}

double Slice::atmW() const {
    const double v = atmIv();
    return v * v * T;
}

const std::vector<double>& Slice::weights() const {
    if (!weights_) {
        // A not-a-number at-the-money variance stays one (max would hide it).
        const double aw = atmW();
        const double a = std::isnan(aw) ? aw : std::max(aw, 1e-12);
        std::vector<double> w(k.size());
        // With an at-the-money variance of 0.04 a quote at k = 0 weighs 1 and one at k = 0.2
        // weighs 0.5. The floor on a keeps the division defined for a variance of zero.
        for (std::size_t i = 0; i < k.size(); ++i) w[i] = 1 / (k[i] * k[i] / a + 1);
        weights_ = std::move(w);
    }
    return *weights_;
}

bool isSigned(Greek greek) { return greek == Greek::theta; }

QString greekLabel(Greek greek) {
    switch (greek) {
    case Greek::iv: return QStringLiteral("IV");
    case Greek::delta: return QStringLiteral("Delta");
    case Greek::gamma: return QStringLiteral("Gamma");
    case Greek::vega: return QStringLiteral("Vega");
    case Greek::theta: return QStringLiteral("Theta");
    }
    return {};
}

QString greekName(Greek greek) {
    switch (greek) {
    case Greek::iv: return QStringLiteral("iv");
    case Greek::delta: return QStringLiteral("delta");
    case Greek::gamma: return QStringLiteral("gamma");
    case Greek::vega: return QStringLiteral("vega");
    case Greek::theta: return QStringLiteral("theta");
    }
    return {};
}

std::optional<Greek> greekNamed(const QString& name) {
    for (Greek g : kGreeks)
        if (greekName(g) == name) return g;
    return std::nullopt;
}

double Ssvi::theta(double T) const {
    const std::size_t n = ts.size();
    if (n == 0 || thetas.size() < n) return kNaN;
    // Scaling θ with T keeps θ / T, and with it the at-the-money volatility, constant outside the
    // quoted expiries.
    if (T <= ts.front()) return thetas.front() * T / ts.front();
    if (T >= ts.back()) return thetas.back() * T / ts.back();
    for (std::size_t i = 1; i < n; ++i) {
        if (T <= ts[i]) {
            // Expiries 0.5 and 1 with θ 0.02 and 0.05 give 0.035 at T = 0.75.
            const double u = (T - ts[i - 1]) / (ts[i] - ts[i - 1]);
            return thetas[i - 1] + u * (thetas[i] - thetas[i - 1]);
        }
    }
    return kNaN;  // T is not a number
}

double ssviPhi(double eta, double gamma, double theta) {
    return eta / (std::pow(theta, gamma) * std::pow(1 + theta, 1 - gamma));
}

double Ssvi::w(double k, double T) const {
    const double th = theta(T);
    return ssviW(rho, ssviPhi(eta, gamma, th), th, k);
}

double Ssvi::iv(double k, double T) const {
    const double v = w(k, T);
    // A total variance that is not a number stays one (max would hide it).
    return std::sqrt((std::isnan(v) ? v : std::max(v, 1e-12)) / T);
}

}  // namespace bq::studio

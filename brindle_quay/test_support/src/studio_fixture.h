#pragma once
// A synthetic market for the studio's tests, pictures and benchmarks: quotes
// near an SSVI surface with a little seeded noise, expiries from a week to
// two years.
#include <bq_studio/studio_model.h>

#include <QDate>

#include <cmath>
#include <random>

namespace bq::studio::fixture {

inline Market syntheticMarket(int expiries = 8, int quotes = 25, unsigned seed = 7, bool synthetic = true) {
    static const double kDays[] = {7, 14, 30, 45, 60, 91, 122, 152, 182, 243, 304, 365, 456, 547, 638, 730};
    const Ssvi shape{.rho = -0.55, .eta = 1.2, .gamma = 0.35, .ts = {}, .thetas = {}};
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.0025);
    Market m;
    m.name = QStringLiteral("synthetic_chain.csv");
    m.symbol = QStringLiteral("SPX");
    m.synthetic = synthetic;
    for (int e = 0; e < expiries; ++e) {
        const double days = e < 16 ? kDays[e] : 730 + 60.0 * (e - 15);
        const double T = days / 365;
        const double atm = 0.17 + 0.08 * std::exp(-T * 3);
        const double theta = atm * atm * T;
        const double phi = ssviPhi(shape.eta, shape.gamma, theta);
        std::vector<double> k, iv;
        for (int q = 0; q < quotes; ++q) {
            const double z = -3.0 + 5.0 * q / std::max(1, quotes - 1);
            k.push_back(z * std::sqrt(theta));
            const double w = ssviW(shape.rho, phi, theta, k.back());
            iv.push_back(std::sqrt(w / T) + noise(rng));
        }
        m.slices.emplace_back(T, std::move(k), std::move(iv), e % 3 == 1 ? std::optional<QString>() : std::optional<QString>(QDate(2026, 12, 15).addDays(static_cast<qint64>(days)).toString(QStringLiteral("yyyy-MM-dd"))));
    }
    return m;
}

}  // namespace bq::studio::fixture

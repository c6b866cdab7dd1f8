// The surface fits of the demo book through the real engine: the SSVI
// surface keeps every expiry's at-the-money level, the SVI slices sit off the
// bounds of their admissible set and do not cross, the fits run on workers,
// and the surface screen, its studio and the parameters card show one fit.
#include "desk_state_util.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/data_folder.h>
#include <bq_desktop/studio_embed.h>
#include <bq_desktop/surface_screen.h>
#include <bq_studio/studio_model.h>
#include <bq_studio/studio_view.h>

#include <bq_testing/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace bq::desktop;
using desk_test::run;

namespace {

class DemoSurface : public desk_test::DeskFolderTest {};

struct Demo {
    AppState state;
    std::shared_ptr<bq::data::Dataset> ds;
};

// The demo book priced by the real engine, or null when the build lacks its asset.
std::unique_ptr<Demo> openDemo() {
    if (!readAsset("assets/samples/canonical_book_10k.csv")) return nullptr;
    auto d = std::make_unique<Demo>();
    run(d->state.start());
    const JobPtr job = run(d->state.openDemo(), 120000);
    EXPECT_EQ(job->status, QStringLiteral("done"));
    d->ds = d->state.selected;
    return d;
}

struct Columns {
    std::vector<std::vector<double>> k, iv;
    std::vector<double> T;
};
Columns columnsOf(const std::vector<SurfaceSlice>& slices) {
    Columns c;
    for (const SurfaceSlice& s : slices) {
        c.k.push_back(s.k);
        c.iv.push_back(s.iv);
        c.T.push_back(s.T);
    }
    return c;
}

// The quoted at-the-money volatility: linear in k between the quotes around
// the forward (the studio's rule).
double quotedAtm(const SurfaceSlice& s) { return std::sqrt(bq::studio::Slice(s.T, s.k, s.iv, s.label).atmW() / s.T); }

}  // namespace

TEST_F(DemoSurface, SsviKeepsTheQuotedAtTheMoneyLevelsAndSviSlicesStayOffTheirBounds) {
    auto demo = openDemo();
    if (!demo) GTEST_SKIP() << "the demo book is not in this build's assets";
    ASSERT_TRUE(demo->ds);
    auto engine = demo->state.engine;
    ASSERT_TRUE(engine);
    for (const std::string& u : demo->ds->underlyings()) {
        const QString sym = QString::fromStdString(u);
        SCOPED_TRACE(u);
        const std::vector<SurfaceSlice> slices = surfaceSlices(*demo->ds, sym);
        if (slices.size() < 2) continue;
        Columns c = columnsOf(slices);
        auto ssviTask = engine->fitSsvi(c.k, c.iv, c.T);
        // The fit runs on a worker: the call returns before it is done.
        EXPECT_FALSE(ssviTask.isReady());
        const bq_engine::SsviFit ssvi = run(std::move(ssviTask));
        auto [svi, crossings] = run(engine->fitSvi(c.k, c.iv, c.T));
        ASSERT_EQ(ssvi.theta.size(), slices.size());
        ASSERT_EQ(svi.size(), slices.size());
        EXPECT_GE(ssvi.status, 0);
        const bq_engine::SsviBinding bind = bq_engine::ssviBinding(ssvi);
        std::printf("%s SSVI rho %.6f eta %.6f gamma %.6f rmse %.6f%s%s | SVI calendar crossings %lld\n", u.c_str(),
                    ssvi.rho, ssvi.eta, ssvi.gamma, ssvi.rmse, bind.gamma ? " (gamma at bound)" : "",
                    bind.wings ? " (eta(1+|rho|) = 2)" : "", static_cast<long long>(crossings));
        for (std::size_t i = 0; i < slices.size(); ++i) {
            const SurfaceSlice& s = slices[i];
            const double fitted = std::sqrt(ssvi.theta[i] / s.T), quoted = quotedAtm(s);
            const bq_engine::SviFit& f = svi[i];
            std::printf("  %-12s T %.4f  ATM quoted %6.3f%%  SSVI %6.3f%%  SVI a %.5f b %.5f rho %.4f m %.4f s %.4f "
                        "rmse %.5f status %lld\n",
                        s.label.toStdString().c_str(), s.T, 100 * quoted, 100 * fitted, f.a, f.b, f.rho, f.m, f.s,
                        f.rmse, static_cast<long long>(f.status));
            // Within a quarter of a volatility point of the quotes on every expiry.
            EXPECT_NEAR(fitted, quoted, 0.0025) << s.label.toStdString();
            // Each SVI slice inside its admissible set, not on its edges.
            EXPECT_GE(f.status, 0) << s.label.toStdString();
            EXPECT_LT(std::fabs(f.rho), 0.995) << s.label.toStdString();
            EXPECT_LT(f.b * (1 + std::fabs(f.rho)), 1.99) << s.label.toStdString();
            // The fitter's set: m within two spans of the quotes, s from 1e-4.
            const double kmin = s.k.front(), kmax = s.k.back(), span = kmax - kmin;
            EXPECT_GT(f.m, kmin - 1.9 * span) << s.label.toStdString();
            EXPECT_LT(f.m, kmax + 1.9 * span) << s.label.toStdString();
            EXPECT_GT(f.s, 2e-4) << s.label.toStdString();
            EXPECT_LT(f.s, 5.0) << s.label.toStdString();
            // Within a volatility point from two weeks out; nearer expiries'
            // wing quotes are a tick or two of premium, whose volatilities
            // scatter by several points.
            if (s.T >= 14.0 / 365.0) {
                EXPECT_LT(f.rmse, 0.01) << s.label.toStdString();
            }
        }
        // The book's quotes have no calendar arbitrage: the fitted slices do not cross.
        EXPECT_EQ(crossings, 0);
    }
}

TEST_F(DemoSurface, TheScreenItsStudioAndTheEngineShowOneFit) {
    auto demo = openDemo();
    if (!demo) GTEST_SKIP() << "the demo book is not in this build's assets";
    installStudioEmbed();
    DesktopSurfaceScreen screen(&demo->state);
    ASSERT_TRUE(bq::testing::waitFor([&] { return !screen.fitPending(); }, 60000));
    ASSERT_TRUE(screen.fit());
    const bq_engine::SsviFit& shown = screen.fit()->ssvi;
    // The engine fitted again on the same slices gives the same parameters.
    Columns c = columnsOf(screen.slices());
    const bq_engine::SsviFit again = run(demo->state.engine->fitSsvi(c.k, c.iv, c.T));
    EXPECT_EQ(shown.rho, again.rho);
    EXPECT_EQ(shown.eta, again.eta);
    EXPECT_EQ(shown.gamma, again.gamma);
    EXPECT_EQ(shown.theta, again.theta);
    // The studio beside the card draws that surface, not one of its own.
    auto* studio = dynamic_cast<bq::studio::Studio*>(screen.studio());
    ASSERT_TRUE(studio);
    const bq::studio::Ssvi& drawn = studio->state().fit();
    EXPECT_EQ(drawn.rho, shown.rho);
    EXPECT_EQ(drawn.eta, shown.eta);
    EXPECT_EQ(drawn.gamma, shown.gamma);
    EXPECT_EQ(drawn.thetas, shown.theta);
    for (std::size_t i = 0; i < screen.slices().size(); ++i) {
        const SurfaceSlice& s = screen.slices()[i];
        EXPECT_NEAR(drawn.iv(0.0, s.T), std::sqrt(shown.theta[i] / s.T), 1e-12);
    }
}

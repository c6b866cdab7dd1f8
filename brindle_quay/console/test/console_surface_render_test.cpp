// Pictures of the surface page's fitted view without the studio (figures,
// parameter tables, smile, term structure), both models in both schemes,
// against control images.
#include "console_support.h"

#include <cmath>

#include <QPainter>
#include <QVBoxLayout>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>

#include <bq_console/surface.h>

using namespace bq::console;
using namespace bq::console::surface;
using namespace bq::console::test;
using bq_core::Json;

namespace {

// Four expiries on one SSVI shape, the quotes a little off the curve, with
// the raw SVI form of each slice.
Fit renderFit() {
    const double rho = -0.38, eta = 1.15, gamma = 0.45;
    Fit f;
    f.ssvi = Json{{"rho", rho}, {"eta", eta}, {"gamma", gamma}, {"rmse", 0.0021}};
    int n = 0;
    for (const double T : {0.09, 0.26, 0.51, 1.0}) {
        // The at-the-money volatility rises with the square root of T, and theta is its total
        // variance: for T = 1 that is 0.205 squared, 0.042025.
        const double atm = 0.17 + 0.035 * std::sqrt(T), theta = atm * atm * T;
        const double phi = eta / (std::pow(theta, gamma) * std::pow(1 + theta, 1 - gamma));
        Exp e{QStringLiteral("T=%1").arg(T, 0, 'f', 4), T, {}, {}};
        for (int i = 0; i <= 12; ++i) {
            // The grid widens with the expiry: it starts at -0.35 throughout and ends near 0.08
            // for T = 0.09 and near 0.38 for T = 1.
            const double k = -0.35 + 0.055 * i * (0.6 + T / 2);
            e.k.push_back(k);
            // The curve gives total variance, so it is divided by T before the root. The offset is
            // a sine of a running count, not a random number, so the quotes and the pictures
            // repeat on every run.
            e.iv.push_back(std::sqrt(ssvi(f.ssvi, theta, k) / T) + 0.003 * std::sin(2.1 * ++n));
        }
        f.expiries.push_back(std::move(e));
        f.theta.push_back(theta);
        // The same slice rewritten in raw SVI form; at k = 0 these parameters give theta again.
        // After each expiry n is a multiple of 13, so rmse goes 0.0022, 0.0026, 0.0030, 0.0034.
        // Expiries, theta and svi grow together and share their indexes.
        f.svi.push_back(Json{{"a", theta / 2 * (1 - rho * rho)}, {"b", theta * phi / 2}, {"rho", rho}, {"m", -rho / phi},
                             {"s", std::sqrt(1 - rho * rho) / phi}, {"rmse", 0.0018 + 0.0004 * n / 13}});
    }
    f.calendar = Json(0);
    // A fixed time, since a measured one could change the picture.
    f.computeMs = 60.9;
    return f;
}

}  // namespace

TEST(ConsoleSurfaceRender, TheFittedViewInBothSchemesAndModels) {
    ASSERT_EQ(bq::loadFonts(), QString());
    const Fit fit = renderFit();
    for (const bool dark : {true, false})
        for (const bool ssviChosen : {true, false}) {
            SCOPED_TRACE(schemeName(dark).toStdString() + (ssviChosen ? " ssvi" : " svi"));
            bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
            Backdrop w;
            auto* col = new QVBoxLayout(&w);
            col->setContentsMargins(16, 16, 16, 16);
            col->setSpacing(0);
            // Adding the widgets to the layout makes the backdrop their parent, so they are
            // destroyed with it after each of the four pictures.
            for (QWidget* item : surfaceView(fit, ssviChosen, 2, nullptr, {})) col->addWidget(item);
            col->addStretch(1);
            const QImage img = bq::testing::renderWidget(w, QSize(1240, 780));
            const QString name = QStringLiteral("/console_surface_") + (ssviChosen ? QStringLiteral("ssvi_") : QStringLiteral("svi_")) +
                                 schemeName(dark) + QStringLiteral(".png");
            EXPECT_TRUE(bq::testing::matchesControl(img, QStringLiteral(BQ_TEST_DATA_DIR) + name, QStringLiteral(BQ_TEST_OUT_DIR),
                                                    {40, 600}));
        }
    bqApplyTheme(BqTokens::dark());
}

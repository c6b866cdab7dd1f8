// The surface screen's studio box holds the volatility studio once it is
// installed: one Studio per input, keyed as the screen keys it.
#include <bq_desktop/studio_embed.h>
#include <bq_studio/studio_view.h>
#include <bq_desktop/surface_screen.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace bq::desktop;

TEST(StudioEmbed, TheSurfaceScreensFactoryMakesAKeyedStudioOverItsSlices) {
    const StudioFactory saved = studioFactory();
    installStudioEmbed();
    StudioInput in;
    in.key = QStringLiteral("demo.csv/SPX/true");
    in.name = QStringLiteral("demo.csv");
    in.symbol = QStringLiteral("SPX");
    in.synthetic = true;
    in.dark = true;
    for (double T : {0.1, 0.3, 0.6}) {
        SurfaceSlice s;
        s.label = QString::number(T);
        s.T = T;
        for (double k = -0.3; k <= 0.3001; k += 0.05) {
            s.k.push_back(k);
            s.iv.push_back(0.2 - 0.1 * k + 0.2 * k * k);
        }
        in.slices.push_back(s);
    }
    std::unique_ptr<QWidget> w(studioFactory()(in, nullptr));
    auto* studio = qobject_cast<bq::studio::Studio*>(w.get());
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(studio->key(), in.key);
    EXPECT_EQ(studio->embed(), bq::studio::Embed::analytics);
    studioFactory() = saved;
}

}  // namespace

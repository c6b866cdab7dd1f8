// The per-frame ticker on Qt's animation timer and the frame-timings hub of a
// top-level window: a frame's build (the tickers' work) and raster (the
// window's update request), delivered in batches.
#include <bq_charts_screen/frame_clock.h>

#include <bq_testing/wait.h>

#include <QWidget>
#include <gtest/gtest.h>

using namespace bq::app;

TEST(FrameClock, TickerCallsEveryFrameUntilStopped) {
    QWidget w;
    auto ticker = animationTicker(&w);
    int ticks = 0;
    std::int64_t lastElapsed = -1;
    bool ordered = true;
    ticker->start([&](std::int64_t us) {
        ordered = ordered && us >= lastElapsed;
        lastElapsed = us;
        ++ticks;
    });
    EXPECT_TRUE(ticker->active());
    ASSERT_TRUE(bq::testing::waitFor([&] { return ticks >= 3; }));
    EXPECT_TRUE(ordered);
    ticker->stop();
    EXPECT_FALSE(ticker->active());
    const int at = ticks;
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, at);
}

TEST(FrameClock, HubTimesRasterAndBuildInBatches) {
    QWidget w;
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.resize(200, 100);
    QWidget child(&w);
    w.show();
    QCoreApplication::processEvents();
    FrameTimingsHub* hub = FrameTimingsHub::of(&child);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(FrameTimingsHub::of(&w), hub);  // one per window
    std::vector<FrameTiming> got;
    int batches = 0;
    const int id = hub->add([&](const std::vector<FrameTiming>& b) {
        ++batches;
        got.insert(got.end(), b.begin(), b.end());
    });
    hub->beginBuild();
    hub->endBuild();
    child.update();
    ASSERT_TRUE(bq::testing::waitFor([&] { return !got.empty(); }));
    const FrameTiming& f = got.front();
    EXPECT_LE(f.buildStartUs, f.buildFinishUs);
    EXPECT_LE(f.buildFinishUs, f.rasterStartUs);
    EXPECT_LE(f.rasterStartUs, f.rasterFinishUs);
    EXPECT_GE(batches, 1);
    // A frame without work: a build of zero length at the raster's start.
    hub->recordRaster(10, 20);
    const std::size_t before = got.size();
    ASSERT_TRUE(bq::testing::waitFor([&] { return got.size() > before; }));
    EXPECT_EQ(got.back().buildStartUs, 10);
    EXPECT_EQ(got.back().buildFinishUs, 10);
    hub->remove(id);
    EXPECT_EQ(hub->listenerCount(), 0u);
}

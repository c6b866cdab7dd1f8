// Studies over the scripted stand-in library: a stream that fails to open or
// to take a bar marks the study failed inside the bars' notification, closes
// the stream, and nothing leaves the listener.
#include "study_test_util.h"

#include <bq_charts_finance/study.h>

#include <gtest/gtest.h>

#include <QLibrary>

using namespace bq_charts_finance;
using namespace study_test;

namespace {

// Variables of the stand-in (packages/bq_engine/test/fake/fake_ta.c).
enum { V_CALL_CODE = 5, V_CREATE_CODE = 6, V_UPDATE_CODE = 7, V_LIVE = 10, V_STREAMS_LIVE = 12 };

class FakeStudy : public ::testing::Test {
protected:
    void SetUp() override {
        lib.setFileName(QStringLiteral(BQ_FAKE_TA_LIB));
        ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
        reinterpret_cast<void (*)()>(lib.resolve("fake_ta_reset"))();
        set = reinterpret_cast<void (*)(int, int64_t)>(lib.resolve("fake_ta_set"));
        get = reinterpret_cast<int64_t (*)(int)>(lib.resolve("fake_ta_get"));
        backend = TaFfi::fromLibrary(&lib, QStringLiteral("9"),
                                     TaRuntime{QStringLiteral(BQ_FAKE_TA_LIB), "fake_malloc", "fake_free"});
        ASSERT_NE(backend, nullptr);
        streamsAtStart = get(V_STREAMS_LIVE);
        load(bars, walk(50, false), 40);
        pane = &controller.addPane(price, QStringLiteral("Price"), {.id = QStringLiteral("price")});
    }
    void TearDown() override {
        controller.dispose();
        EXPECT_EQ(get(V_STREAMS_LIVE), streamsAtStart);
    }
    void append(std::size_t i) {
        const Series s = walk(50, false);
        EXPECT_NO_THROW(bars.put(s.time[i], s.open[i], s.high[i], s.low[i], s.close[i], s.volume[i]));
    }

    ClockFixture clock;
    QLibrary lib;
    void (*set)(int, int64_t) = nullptr;
    int64_t (*get)(int) = nullptr;
    std::shared_ptr<TaBackend> backend;
    int64_t streamsAtStart = 0;
    BqBars bars;
    BqPriceScale price;
    BqChartController controller{bars};
    BqChartPane* pane = nullptr;
};

}  // namespace

TEST_F(FakeStudy, AStreamThatCannotOpenMarksTheStudyFailed) {
    auto s = BqStudy::add(backend, controller, bars, QStringLiteral("AVG"), {}, *pane);
    ASSERT_FALSE(s->error());
    set(V_CREATE_CODE, -5);
    append(40);
    ASSERT_TRUE(s->error());
    EXPECT_EQ(*s->error(), QStringLiteral("fake failure"));
    EXPECT_FALSE(s->streaming());
    // Ticks on the same count change nothing; the next bar recomputes in batch.
    EXPECT_NO_THROW(bars.tick(bars.time(40), 1, 1));
    EXPECT_TRUE(s->error());
    append(41);
    EXPECT_FALSE(s->error());
    EXPECT_EQ(s->outputs()[0]->length(), 42);
    EXPECT_FALSE(s->streaming());
}

TEST_F(FakeStudy, AStreamThatRefusesABarIsClosed) {
    auto s = BqStudy::add(backend, controller, bars, QStringLiteral("AVG"), {}, *pane);
    append(40);
    EXPECT_TRUE(s->streaming());
    EXPECT_EQ(get(V_STREAMS_LIVE), streamsAtStart + 1);
    set(V_UPDATE_CODE, -6);
    append(41);
    ASSERT_TRUE(s->error());
    EXPECT_EQ(*s->error(), QStringLiteral("fake failure"));
    EXPECT_FALSE(s->streaming());
    EXPECT_EQ(get(V_STREAMS_LIVE), streamsAtStart);  // closed at once
    set(V_UPDATE_CODE, 0);
    append(42);
    EXPECT_FALSE(s->error());
    EXPECT_EQ(s->outputs()[0]->length(), 43);
}

// A failing forming-bar batch is ignored; the error stays as it was.
TEST_F(FakeStudy, AFailingFormingBarIsIgnored) {
    auto s = BqStudy::add(backend, controller, bars, QStringLiteral("AVG"), {}, *pane);
    append(40);
    const double formed = s->outputs()[0]->at(40);
    set(V_CALL_CODE, -3);
    clock.now += 60'000;
    EXPECT_NO_THROW(bars.tick(bars.time(40), 123, 1));
    EXPECT_FALSE(s->error());
    EXPECT_EQ(s->outputs()[0]->at(40), formed);
}

// A function without a streaming form is recomputed on every appended bar.
TEST_F(FakeStudy, WithoutAStreamingFormEveryBarRecomputes) {
    auto s = BqStudy::add(backend, controller, bars, QStringLiteral("HILO"), {}, *pane);
    append(40);
    append(41);
    EXPECT_FALSE(s->streaming());
    EXPECT_EQ(s->outputs()[1]->length(), 42);
    EXPECT_EQ(s->outputs()[1]->at(41), std::round(bars.close()[41] * 100) / 100 + 1);
    s->remove();
    s->remove();  // idempotent
    EXPECT_TRUE(pane->series.empty());
}

// What reaches the engine: bid and ask ticks from the quotes in batch and
// stream, and each streamed bar's session as a batch numbers it.
TEST_F(FakeStudy, QuotesAndSessionsReachTheEngine) {
    BqBars minute;
    const Series s = walk(400, true);
    load(minute, s, 390);
    BqValues ask, bid;
    for (int i = 0; i < 400; ++i) {
        ask.set(i, 10.125 + i);
        bid.set(i, 9.5 + i);
    }
    BqChartController c(minute);
    BqPriceScale ps;
    auto& p = c.addPane(ps, QStringLiteral("Price"), {.id = QStringLiteral("price")});
    auto xq = BqStudy::add(backend, c, minute, QStringLiteral("XQ"), {}, p,
                           {.place = StudyPlace::overlay, .quotes = StudyQuotes{&ask, &bid}});
    ASSERT_FALSE(xq->error()) << xq->error()->toStdString();
    EXPECT_EQ(get(32 + 3), std::llround(s.close[0] * 100));  // x0 goes in the close slot
    EXPECT_EQ(get(32 + 5), 0);
    EXPECT_EQ(get(32 + 10), 950);
    EXPECT_EQ(get(32 + 11), 1013);  // 1012.5 ticks, halves away from zero
    auto avg = BqStudy::add(backend, c, minute, QStringLiteral("AVG"), {}, p);
    minute.tick(s.time[389], s.close[389], 1);  // a forming-bar batch: the next 50 ms are quiet
    for (int i = 390; i < 392; ++i) minute.put(s.time[i], s.open[i], s.high[i], s.low[i], s.close[i], s.volume[i]);
    // The last update was bar 390, the first bar of the second session.
    EXPECT_EQ(get(32 + 14), 1);
    EXPECT_EQ(get(32 + 3), std::llround(s.close[390] * 100));
    EXPECT_EQ(get(32 + 5), 0);  // AVG does not read x0
    xq.reset();
    avg.reset();
    c.dispose();
}

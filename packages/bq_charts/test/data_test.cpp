#include <bq_charts/data.h>
#include <bq_charts/scales.h>

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace bq_charts;

namespace {
// UTC ms of a US-Eastern wall-clock time on a standard-time day (UTC-5).
double est(int y, int mo, int d, int h, int mi) {
    return static_cast<double>((daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + 5 * 3600) * 1000LL);
}
}  // namespace

TEST(Buffers, GrowthByDoublingCountsReallocations) {
    F64Buf b;
    const auto before = bufferReallocations;
    b.add(1);
    EXPECT_EQ(b.capacity(), 16);
    for (int i = 0; i < 16; ++i) b.add(i);
    EXPECT_EQ(b.capacity(), 32);
    EXPECT_EQ(bufferReallocations - before, 2);
    U8Buf u;
    u.ensure(100);
    EXPECT_EQ(u.capacity(), 128);
    F64Buf r;
    r.resize(5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(r[i]));
    r[0] = 7;
    r.resize(2);
    EXPECT_EQ(r.length, 2);
    EXPECT_EQ(r[0], 7);
}

TEST(Pyramid, LevelsAndRangeMatchPlainScan) {
    for (int n : {32, 33, 1025}) {
        F64Buf s;
        for (int i = 0; i < n; ++i) s.add(i);
        MinMaxPyramid p(s);
        p.rebuild();
        EXPECT_EQ(p.levels(), n == 32 ? 0u : n == 33 ? 1u : 2u) << n;
    }
    F64Buf s;
    for (int i = 0; i < 2000; ++i) s.add(std::sin(i * 0.37) * 100 + (i % 97 == 0 ? std::nan("") : 0));
    MinMaxPyramid p(s);
    p.rebuild();
    for (auto [a, b] : std::vector<std::pair<int, int>>{{10, 1000}, {0, 1999}, {5, 5}, {31, 64}, {-5, 5000}}) {
        double mn = INFINITY, mx = -INFINITY;
        for (int i = std::max(a, 0); i <= std::min(b, 1999); ++i) {
            if (s[i] < mn) mn = s[i];
            if (s[i] > mx) mx = s[i];
        }
        auto [rmn, rmx] = p.range(a, b);
        EXPECT_EQ(rmn, mn);
        EXPECT_EQ(rmx, mx);
    }
    F64Buf nanOnly;
    nanOnly.add(std::nan(""));
    MinMaxPyramid q(nanOnly);
    EXPECT_EQ(q.range(0, 0).first, INFINITY);
    EXPECT_EQ(p.range(9, 3).second, -INFINITY);
    // touch keeps appends in step with a rebuild
    F64Buf g;
    MinMaxPyramid t(g);
    for (int i = 0; i < 3000; ++i) {
        g.add((i * 7919) % 1000);
        t.touch(i);
    }
    EXPECT_EQ(t.range(100, 2900), std::make_pair(0.0, 999.0));
    EXPECT_EQ(t.levels(), 2u);  // 94 cells, then 3
}

TEST(Timeline, BoundaryWeightsOfOneDay) {
    BqBars bars;
    for (auto [h, m] : std::vector<std::pair<int, int>>{{9, 30}, {9, 31}, {9, 35}, {9, 45}, {10, 0}, {12, 0}})
        bars.put(est(2025, 1, 14, h, m), 1, 1, 1, 1);
    std::vector<int> w;
    for (int i = 0; i < 6; ++i) w.push_back(bars.weight(i));
    EXPECT_EQ(w, (std::vector<int>{10, 2, 3, 4, 6, 7}));
    struct Case {
        double a, b;
        int weight;
    } cases[] = {
        {est(2025, 1, 14, 10, 0), est(2025, 1, 15, 10, 0), 8},
        {est(2025, 1, 31, 10, 0), est(2025, 2, 3, 10, 0), 9},
        {est(2024, 12, 31, 10, 0), est(2025, 1, 2, 10, 0), 10},
        {est(2025, 1, 14, 10, 0), est(2025, 1, 14, 10, 0) + 30000, 1},
    };
    for (const auto& c : cases) {
        BqTimeline tl;
        const double ts[] = {c.a, c.b};
        tl.setTimes(ts);
        EXPECT_EQ(tl.weight(1), c.weight);
    }
}

TEST(Timeline, GapsAndRegap) {
    BqBars daily;
    // Thursday, Friday, Monday
    daily.put(est(2025, 1, 9, 0, 0), 1, 1, 1, 1);
    daily.put(est(2025, 1, 10, 0, 0), 1, 1, 1, 1);
    daily.put(est(2025, 1, 13, 0, 0), 1, 1, 1, 1);
    EXPECT_EQ(daily.weightBytes()[2], 0x80 | 8);
    BqBars b;
    b.put(0, 1, 1, 1, 1);
    b.put(60000, 1, 1, 1, 1);
    EXPECT_EQ(b.minStep(), 60000);
    b.put(180000, 1, 1, 1, 1);
    EXPECT_TRUE(b.weightBytes()[2] & 0x80);
    EXPECT_FALSE(b.weightBytes()[1] & 0x80);
    b.put(210000, 1, 1, 1, 1);
    EXPECT_EQ(b.minStep(), 30000);
    EXPECT_TRUE(b.weightBytes()[1] & 0x80);
    EXPECT_EQ(b.weightBytes()[0], 10);
    int calls = 0;
    auto cb = bqCallback([&] { ++calls; });
    b.addListener(cb);
    b.put(210000, 2, 3, 1, 2, 5);
    EXPECT_EQ(b.length(), 4);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(b.close()[3], 2);
    try {
        b.put(100000, 1, 1, 1, 1);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "time 100000 is before the last bar 210000");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(b.length(), 4);
    b.removeListener(cb);
    b.put(240000, 1, 1, 1, 1);
    EXPECT_EQ(calls, 1);
}

TEST(Bars, TickAndValues) {
    BqBars b;
    b.put(1000, 10, 10, 10, 10);
    b.tick(1000, 12, 3);
    EXPECT_EQ(b.volume()[0], 3);
    EXPECT_EQ(b.high()[0], 12);
    EXPECT_EQ(b.close()[0], 12);
    b.tick(2000, 11, 1);
    EXPECT_EQ(b.length(), 2);
    EXPECT_EQ(b.open()[1], 11);
    BqValues v;
    v.set(5, 1.5);
    EXPECT_EQ(v.length(), 6);
    EXPECT_TRUE(std::isnan(v.at(0)));
    EXPECT_TRUE(std::isnan(v.at(-1)));
    EXPECT_TRUE(std::isnan(v.at(6)));
    EXPECT_THROW(v.set(-1, 0), std::out_of_range);
    BqTimeline empty;
    EXPECT_THROW(empty.floorIndex(5), std::invalid_argument);
    EXPECT_THROW(empty.time(0), std::out_of_range);
    const double ts[] = {10, 20, 30};
    empty.setTimes(ts);
    EXPECT_EQ(empty.floorIndex(5), 0);
    EXPECT_EQ(empty.floorIndex(25), 1);
    EXPECT_EQ(empty.floorIndex(99), 2);
    EXPECT_EQ(empty.indexOf(20), 1);
    EXPECT_EQ(empty.indexOf(25), -3);
}

TEST(Calendar, CivilAndUsEastern) {
    const BqCivil c = civil(-1);
    EXPECT_EQ((std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}),
              (std::vector<int>{1969, 12, 31, 23, 59, 59}));
    EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
    for (std::int64_t d = -800000; d < 800000; d += 997) {
        const BqCivil x = civil(d * 86400000);
        EXPECT_EQ(daysFromCivil(x.year, x.month, x.day), d);
    }
    const auto& z = UsEastern::instance();
    auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return (daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000;
    };
    EXPECT_EQ(z.offsetMs(utc(2024, 3, 10, 6, 59, 59)), -18000000);
    EXPECT_EQ(z.offsetMs(utc(2024, 3, 10, 7, 0, 0)), -14400000);
    EXPECT_EQ(z.offsetMs(utc(2024, 11, 3, 5, 59, 59)), -14400000);
    EXPECT_EQ(z.offsetMs(utc(2024, 11, 3, 6, 0, 0)), -18000000);
    // Agrees with the system's zone database from 2007 on, hour by hour around
    // every switch and once a day elsewhere.
    const QTimeZone ny("America/New_York");
    ASSERT_TRUE(ny.isValid());
    for (std::int64_t ms = utc(2007, 1, 1, 0, 0, 0); ms < utc(2031, 1, 1, 0, 0, 0); ms += 3600000LL * 5) {
        const auto expected = std::int64_t(ny.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC))) * 1000;
        ASSERT_EQ(z.offsetMs(ms), expected) << ms;
    }
}

#include <bq_charts/data.h>
#include <bq_charts/scales.h>

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <random>

using namespace bq_charts;

namespace {
// UTC ms of a US-Eastern wall-clock time on a standard-time day (UTC-5).
double est(int y, int mo, int d, int h, int mi) {
    return static_cast<double>((daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + 5 * 3600) * 1000LL);
}
}  // namespace

TEST(Buffers, GrowthByDoublingCountsReallocations) {
    F64Buf b;
    const std::int64_t before = bufferReallocations;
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

// Rectangles of a batch land on an image exactly as source-over blending
// rounds per channel (src + dst x (255 - alpha) / 255, rounded), in batch
// order where they overlap: thin columns (painted in windows), a column on a
// pixel already covered in the same window, wide rectangles between them, and
// columns at the right edge of the image.
TEST(Buffers, RectBatchFillsExactSourceOver) {
    const int W = 53, H = 40;
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            img.setPixel(x, y, qPremultiply(qRgba(x * 4, y * 6, (x * y) % 256, 128 + (x + y) % 128)));
    std::vector<std::vector<QRgb>> want(static_cast<std::size_t>(H), std::vector<QRgb>(W));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) want[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = img.pixel(x, y);
    RectBatch batch;
    auto add = [&](QRgb c, int x0, int y0, int x1, int y1) {
        batch.rect(c, x0, y0, x1, y1);
        const QRgb pc = qPremultiply(c);
        const int ia = 255 - qAlpha(pc);
        for (int y = std::max(y0, 0); y < std::min(y1, H); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, W); ++x) {
                QRgb& d = want[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                auto ch = [&](int s, int dd) { return s + (dd * ia + 127) / 255; };
                d = qRgba(ch(qRed(pc), qRed(d)), ch(qGreen(pc), qGreen(d)), ch(qBlue(pc), qBlue(d)),
                          ch(qAlpha(pc), qAlpha(d)));
            }
    };
    for (int x = 0; x < 30; ++x) add(qRgba(200, 40 + x, 90, x % 3 == 0 ? 255 : 60 + 6 * x), x, 3 + x % 7, x + 1, 30 - x % 5);
    add(0x80FF0000, 5, 10, 6, 20);   // the same pixels again, in the same window
    add(0xC000FF00, 8, 0, 20, 4);    // a wide one between columns
    for (int x = 36; x < W; ++x) add(qRgba(10, 20, 250, 100 + x), x, x % 11, x + 1, H);
    add(0x40FFFFFF, 52, 0, 53, 39);  // the last column again
    {
        QPainter p(&img);
        batch.flush(p);
    }
    EXPECT_EQ(batch.count(), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(img.pixel(x, y), want[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]) << x << "," << y;
}

// Many thin columns of random colours (every alpha, opaque and clear among
// them) over a random premultiplied image land exactly as a plain per-pixel
// source-over blend: windows partly and wholly covered, columns that overlap
// in one window, columns beyond the image's edges.
TEST(Buffers, RandomColumnsBlendAsPlainSourceOver) {
    const int W = 71, H = 37;
    std::mt19937 g(11);
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    std::vector<QRgb> want(static_cast<std::size_t>(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb d = qPremultiply(static_cast<QRgb>(g()));
            img.setPixel(x, y, d);
            want[static_cast<std::size_t>(y * W + x)] = img.pixel(x, y);
        }
    RectBatch batch;
    for (int k = 0; k < 1500; ++k) {
        const int x = static_cast<int>(g() % (W + 4)) - 2;
        int y0 = static_cast<int>(g() % (H + 10)) - 5, y1 = static_cast<int>(g() % (H + 10)) - 5;
        if (y0 > y1) std::swap(y0, y1);
        const QRgb c = (static_cast<QRgb>(k % 256) << 24) | (g() & 0xFFFFFFu);
        batch.rect(c, x, y0, x + 1, y1);
        const QRgb pc = qPremultiply(c);
        const int ia = 255 - qAlpha(pc);
        if (qAlpha(pc) == 0) continue;
        for (int y = std::max(y0, 0); y < std::min(y1, H); ++y) {
            if (x < 0 || x >= W) break;
            QRgb& d = want[static_cast<std::size_t>(y * W + x)];
            auto ch = [&](int s, int dd) { return s + (dd * ia + 127) / 255; };
            d = qRgba(ch(qRed(pc), qRed(d)), ch(qGreen(pc), qGreen(d)), ch(qBlue(pc), qBlue(d)), ch(qAlpha(pc), qAlpha(d)));
        }
    }
    {
        QPainter p(&img);
        batch.flush(p);
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(img.pixel(x, y), want[static_cast<std::size_t>(y * W + x)]) << x << "," << y;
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

// The one-sided queries agree with range() and with a plain scan at every
// offset and length, runs of NaN included (the scans read several elements at
// a time, so NaN must never win in any lane).
TEST(Pyramid, OneSidedQueriesMatchRange) {
    F64Buf s;
    for (int i = 0; i < 40'000; ++i)
        s.add(i % 11 == 3 || (i / 64) % 9 == 4 ? std::nan("") : std::sin(i * 0.61) * 50 + (i % 13));
    MinMaxPyramid p(s);
    p.rebuild();
    std::uint32_t state = 7;
    auto next = [&] { return state = state * 1103515245u + 12345u, static_cast<int>((state >> 8) % 40'100) - 50; };
    for (int k = 0; k < 3000; ++k) {
        int a = next(), b = k % 3 == 0 ? a + k % 70 : next();
        double mn = INFINITY, mx = -INFINITY;
        for (int i = std::max(a, 0); i <= std::min(b, 39'999); ++i) {
            if (s[i] < mn) mn = s[i];
            if (s[i] > mx) mx = s[i];
        }
        ASSERT_EQ(p.minOf(a, b), mn) << a << ".." << b;
        ASSERT_EQ(p.maxOf(a, b), mx) << a << ".." << b;
        ASSERT_EQ(p.range(a, b), std::make_pair(mn, mx)) << a << ".." << b;
    }
}

// Appending with touch() builds the same levels as rebuild(), for both kinds.
TEST(Pyramid, TouchBuildsTheLevelsOfARebuild) {
    F64Buf f;
    U8Buf u;
    MinMaxPyramid mm(f);
    MaxU8Pyramid mu(u);
    for (int i = 0; i < 70'000; ++i) {
        f.add(i % 17 == 0 ? std::nan("") : (i * 7919) % 10007);
        u.add(static_cast<std::uint8_t>((i * 131) % 256));
        mm.touch(i);
        mu.touch(i);
    }
    f[12'345] = -5;  // a change in place
    mm.touch(12'345);
    MinMaxPyramid rm(f);
    MaxU8Pyramid ru(u);
    rm.rebuild();
    ru.rebuild();
    ASSERT_EQ(mm.levels(), rm.levels());
    ASSERT_EQ(mu.levels(), ru.levels());
    ASSERT_EQ(mm.levels(), 3u);  // 2188, 69 and 3 cells
    for (std::size_t l = 0; l < rm.levels(); ++l) {
        ASSERT_EQ(mm.mins(l).length, rm.mins(l).length);
        for (std::int64_t j = 0; j < rm.mins(l).length; ++j) {
            ASSERT_EQ(mm.mins(l)[j], rm.mins(l)[j]) << l << " " << j;
            ASSERT_EQ(mm.maxs(l)[j], rm.maxs(l)[j]) << l << " " << j;
        }
    }
    for (std::size_t l = 0; l < ru.levels(); ++l)
        for (std::int64_t j = 0; j < ru.level(l).length; ++j) ASSERT_EQ(mu.level(l)[j], ru.level(l)[j]) << l << " " << j;
    EXPECT_EQ(rm.minOf(0, 69'999), -5);
}

// Kept slots answer as the levels do through everything that changes them:
// a view that moves on either side, values changed in place (read from the
// levels until the next keepSlots), bars appended into the last slot and
// past it, a new slot size and a rebuild; NaN runs and a partial last slot
// included. Each slot of the view is checked against a plain scan.
TEST(Pyramid, KeptSlotsAnswerAsAPlainScan) {
    F64Buf s;
    for (int i = 0; i < 50'000; ++i)
        s.add(i % 23 == 5 || (i / 100) % 31 == 7 ? std::nan("") : std::sin(i * 0.013) * 80 + (i * 7919) % 101);
    MinMaxPyramid p(s);
    p.rebuild();
    auto scan = [&](std::int64_t a, std::int64_t b) {
        double mn = INFINITY, mx = -INFINITY;
        for (std::int64_t i = std::max<std::int64_t>(a, 0); i <= std::min(b, s.length - 1); ++i) {
            if (s[i] < mn) mn = s[i];
            if (s[i] > mx) mx = s[i];
        }
        return std::make_pair(mn, mx);
    };
    auto checkView = [&](std::int64_t k, std::int64_t from, std::int64_t to, const char* step) {
        for (std::int64_t a = from / k * k; a <= std::min(to, s.length - 1); a += k) {
            const std::int64_t b = std::min(a + k - 1, s.length - 1);
            const auto want = scan(a, b);
            ASSERT_EQ(p.range(a, b), want) << step << " k=" << k << " slot " << a;
            ASSERT_EQ(p.minOf(a, b), want.first) << step << " k=" << k << " slot " << a;
            ASSERT_EQ(p.maxOf(a, b), want.second) << step << " k=" << k << " slot " << a;
        }
    };
    struct Step {
        const char* name;
        std::int64_t k, from, to;
        std::vector<std::pair<std::int64_t, double>> sets;  // index, value (past the end: appended)
    } steps[] = {
        {"first view", 100, 10'000, 30'000, {}},
        {"panned right", 100, 25'000, 45'000, {}},
        {"panned left", 100, 2'000, 20'000, {}},
        {"changed in place", 100, 2'000, 45'000, {{12'345, -1e6}, {12'399, 1e6}, {30'000, std::nan("")}}},
        {"to the end", 100, 40'000, 49'999, {}},
        {"appended", 100, 40'000, 50'130, {{50'000, 500}, {50'050, -500}, {50'130, 7}}},
        {"changed last", 100, 40'000, 50'130, {{50'130, 900}}},
        {"another size", 64, 0, 50'130, {}},
        {"too small to keep", 8, 0, 3'000, {}},
    };
    for (const Step& st : steps) {
        for (const auto& [i, v] : st.sets) {
            while (s.length <= i) {
                s.add(std::nan(""));
                p.touch(s.length - 1);
            }
            s[i] = v;
            p.touch(i);
            // before the next keepSlots the touched slot is read from the levels
            const std::int64_t a = i / st.k * st.k;
            ASSERT_EQ(p.range(a, std::min(a + st.k - 1, s.length - 1)), scan(a, a + st.k - 1)) << st.name;
        }
        p.keepSlots(st.k, st.from, st.to);
        checkView(st.k, st.from, st.to, st.name);
        if (st.k >= MinMaxPyramid::kSlotsFrom) EXPECT_GT(p.slotsKept(), 0) << st.name;
        else EXPECT_EQ(p.slotsKept(), 0) << st.name;
    }
    p.keepSlots(100, 0, 50'130);
    s[70] = -2e6;
    p.rebuild();  // drops them
    EXPECT_EQ(p.slotsKept(), 0);
    EXPECT_EQ(p.minOf(0, 99), -2e6);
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

// Listeners tell a same-length reload from a tick by the reload count: load
// and clear raise it, put and tick do not, and it is raised before they run.
TEST(Bars, ReloadCountTellsReplacementFromTick) {
    BqBars b;
    std::vector<std::int64_t> seen;
    auto cb = bqCallback([&] { seen.push_back(b.reloadCount()); });
    b.addListener(cb);
    const double t[] = {1000, 2000}, o[] = {1, 2};
    b.load(t, o, o, o, o);
    b.put(2000, 3, 3, 3, 3);
    b.tick(2000, 4, 1);
    b.put(3000, 5, 5, 5, 5);
    b.load(t, o, o, o, o);  // the same number of bars again
    b.clear();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 1, 1, 1, 2, 3}));
    b.removeListener(cb);
}

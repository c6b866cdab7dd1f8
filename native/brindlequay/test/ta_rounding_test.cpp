// Functions whose value is a rational of the ticks, against that rational
// computed exactly and rounded once: the double-double evaluation must give
// the correctly rounded double at every bar.
#include "ta_long_util.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>

using namespace tatest;

namespace {

using i128 = __int128;

i128 gcd128(i128 a, i128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const i128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// num / den with den > 0, kept in lowest terms.
struct Rational {
    i128 num = 0, den = 1;
    Rational() = default;
    Rational(i128 n, i128 d) : num(d < 0 ? -n : n), den(d < 0 ? -d : d) {
        const i128 g = gcd128(num, den);
        if (g > 1) {
            num /= g;
            den /= g;
        }
    }
    Rational operator+(const Rational& o) const {
        const i128 g = gcd128(den, o.den);
        return Rational(num * (o.den / g) + o.num * (den / g), den / g * o.den);
    }
    Rational over(i128 k) const { return Rational(num, den * k); }
};

// The sign of num / den - k 2^f (den > 0, k >= 0), exactly.
int compareScaled(i128 num, i128 den, i128 k, int f) {
    i128 l = num, r = k * den;
    if (f < 0) {
        EXPECT_LE(-f, 120 - 2 * 8) << "beyond the fixture's range";
        l <<= -f;
    } else {
        r <<= f;
    }
    return l < r ? -1 : l > r ? 1 : 0;
}

// The double nearest num / den, ties to even (num >= 0, den > 0).
double rounded(const Rational& q) {
    EXPECT_GE(q.num, 0);
    if (q.num == 0) return 0.0;
    double d = static_cast<double>(static_cast<long double>(q.num) / static_cast<long double>(q.den));
    for (int pass = 0; pass < 2; ++pass) {
        int e = 0;
        const double m = std::frexp(d, &e);
        const auto mant = static_cast<i128>(std::ldexp(m, 53));  // d = mant 2^(e - 53), 2^52 <= mant < 2^53
        const int f = e - 53;
        // Midpoints to the neighbours; below a power of two the gap halves.
        const int up = compareScaled(q.num, q.den, 2 * mant + 1, f - 1);
        const bool power = mant == (static_cast<i128>(1) << 52);
        const int down = power ? compareScaled(q.num, q.den, 4 * mant - 1, f - 2)
                               : compareScaled(q.num, q.den, 2 * mant - 1, f - 1);
        if (up > 0 || (up == 0 && (mant & 1) != 0)) d = std::nextafter(d, HUGE_VAL);
        else if (down < 0 || (down == 0 && (mant & 1) != 0)) d = std::nextafter(d, 0.0);
        else break;
    }
    return d;
}

// A walk of small steps (so the exact sums stay inside 128 bits), with flat
// stretches where the high-low range is empty, and single-tick ranges.
Bars smallWalk(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bars b;
    int64_t c = 5000;
    for (size_t i = 0; i < n; ++i) {
        const size_t phase = (i / 40) % 5;
        if (phase == 3) {
            b.push(c, c, c, c, 1);
            continue;
        }
        const int64_t o = c;
        c += static_cast<int64_t>(rng() % 41) - 20;
        const int64_t spread = phase == 4 ? 0 : static_cast<int64_t>(rng() % 25);
        b.push(o, std::max(o, c) + spread, std::min(o, c) - (phase == 4 ? 1 : spread / 2), c, 1);
    }
    return b;
}

// The simple average of the rationals at bars i - n + 1 .. i; unset inside its lookback.
std::vector<std::optional<Rational>> simpleAverage(const std::vector<std::optional<Rational>>& x, int n) {
    std::vector<std::optional<Rational>> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        if (i + 1 < static_cast<size_t>(n)) continue;
        Rational s;
        bool all = true;
        for (size_t j = i + 1 - static_cast<size_t>(n); j <= i; ++j) {
            if (!x[j]) all = false;
            else s = s + *x[j];
        }
        if (all) out[i] = s.over(n);
    }
    return out;
}

}  // namespace

// STOCH with simple averages: fast %K = 100 (close - lowest low) / (highest
// high - lowest low), 0 over an empty range, then two simple averages.
TEST(TaRounding, StochasticOfSimpleAveragesIsTheRoundedExactValue) {
    struct Periods {
        int fastk, slowk, slowd;
    };
    // Second averages of 2 and 258 start within a block and on its second
    // block's first bar; 20 bars of extremes take the deques, not the scan.
    const Periods cases[] = {{5, 3, 3}, {14, 3, 3}, {1, 1, 1}, {3, 5, 2}, {9, 1, 4}, {5, 2, 3}, {4, 258, 3}, {20, 3, 3}};
    const int fn = findFunction("STOCH");
    for (const uint64_t seed : {3u, 11u}) {
        const Bars b = smallWalk(600, seed);
        const auto& h = b.cols[BQ_TA_IN_HIGH];
        const auto& l = b.cols[BQ_TA_IN_LOW];
        const auto& c = b.cols[BQ_TA_IN_CLOSE];
        for (const Periods& pc : cases) {
            std::vector<std::optional<Rational>> fastk(b.size());
            for (size_t i = static_cast<size_t>(pc.fastk) - 1; i < b.size(); ++i) {
                int64_t hh = h[i], ll = l[i];
                for (size_t j = i + 1 - static_cast<size_t>(pc.fastk); j <= i; ++j) {
                    hh = std::max(hh, h[j]);
                    ll = std::min(ll, l[j]);
                }
                fastk[i] = hh == ll ? Rational() : Rational(static_cast<i128>(c[i] - ll) * 100, hh - ll);
            }
            const auto k = simpleAverage(fastk, pc.slowk), d = simpleAverage(k, pc.slowd);
            const auto p = params(fn, {{"fastk_period", pc.fastk}, {"slowk_period", pc.slowk},
                                       {"slowd_period", pc.slowd}, {"slowk_matype", 0}, {"slowd_matype", 0}});
            const Result r = batch(fn, b, p), s = stream(fn, b, p);
            ASSERT_EQ(r.code, 0) << bq_last_error();
            ASSERT_EQ(s.code, 0) << bq_last_error();
            int32_t lookback = 0;
            ASSERT_EQ(bq_ta_lookback(fn, p.data(), static_cast<int32_t>(p.size()), &lookback), 0);
            for (size_t i = 0; i < b.size(); ++i) {
                const bool inside = static_cast<int>(i) < lookback;
                ASSERT_EQ(inside, !d[i].has_value()) << "bar " << i;
                for (size_t out = 0; out < 2; ++out) {
                    ASSERT_EQ(bits(r.out[out][i]), bits(s.out[out][i])) << "bar " << i;
                    if (inside) {
                        EXPECT_TRUE(std::isnan(r.out[out][i])) << "bar " << i;
                        continue;
                    }
                    const double want = rounded(out == 0 ? *k[i] : *d[i]);
                    ASSERT_EQ(bits(r.out[out][i]), bits(want))
                        << "periods " << pc.fastk << "/" << pc.slowk << "/" << pc.slowd << " output " << out << " bar "
                        << i << ": " << r.out[out][i] << " vs " << want;
                }
            }
        }
    }
}

// CRSI with RSI periods of 1, where each RSI is 100 or 0 (the last move up or
// not): the value is 100/3 (up + streak up + below / n), a rational; the rank
// counted exactly, over short windows (one pass) and long ones (sorted blocks),
// on a walk with flat runs, repeated changes and a zero price.
TEST(TaRounding, ConnorsRsiOfOneBarRsisIsTheRoundedExactValue) {
    std::mt19937_64 rng(5);
    std::vector<int64_t> c;
    int64_t x = 40;
    for (size_t i = 0; i < 1500; ++i) {
        if ((i / 90) % 4 != 1) x = std::max<int64_t>(0, x + static_cast<int64_t>(rng() % 7) - 3);
        c.push_back(x);
    }
    const Bars bars = closes(c);
    const std::vector<int64_t> streak = streaks(c);
    const int fn = findFunction("CRSI");
    for (const int n : {1, 3, 100, 256, 257, 1000}) {
        const auto p = params(fn, {{"timeperiod", 1}, {"streakperiod", 1}, {"rankperiod", n}});
        const Result r = batch(fn, bars, p), s = stream(fn, bars, p);
        ASSERT_EQ(r.code, 0) << bq_last_error();
        ASSERT_EQ(s.code, 0) << bq_last_error();
        for (size_t i = 0; i < c.size(); ++i) {
            ASSERT_EQ(bits(r.out[0][i]), bits(s.out[0][i])) << "period " << n << " bar " << i;
            if (i < static_cast<size_t>(n) + 1) {
                EXPECT_TRUE(std::isnan(r.out[0][i])) << "period " << n << " bar " << i;
                continue;
            }
            // Change j as num / den, den > 0 (a zero price counts as one).
            auto change = [&](size_t j) { return Rational(c[j] - c[j - 1], c[j - 1] == 0 ? 1 : c[j - 1]); };
            const Rational now = change(i);
            int below = 0;
            for (size_t j = i - static_cast<size_t>(n); j < i; ++j) {
                const Rational e = change(j);
                below += e.num * now.den < now.num * e.den;
            }
            const int ups = (c[i] > c[i - 1] ? 1 : 0) + (streak[i] > streak[i - 1] ? 1 : 0);
            const Rational want(static_cast<i128>(100) * (static_cast<i128>(ups) * n + below), static_cast<i128>(3) * n);
            ASSERT_EQ(bits(r.out[0][i]), bits(rounded(want)))
                << "period " << n << " bar " << i << ": " << r.out[0][i] << " vs " << rounded(want);
        }
    }
}

namespace {

// The one-bar-RSI CRSI of positive closes c over a rank window of n: batch
// and stream equal bit for bit, and each value the exact rational (the ups
// and the changes strictly below, by cross products) rounded once.
void expectConnorsLongRankExact(const std::vector<int64_t>& c, int n) {
    const Bars bars = closes(c);
    const size_t m = c.size();
    const std::vector<int64_t> streak = streaks(c);
    const int fn = findFunction("CRSI");
    const auto p = params(fn, {{"timeperiod", 1}, {"streakperiod", 1}, {"rankperiod", n}});
    const Result r = batch(fn, bars, p), s = stream(fn, bars, p);
    ASSERT_EQ(r.code, 0) << bq_last_error();
    ASSERT_EQ(s.code, 0) << bq_last_error();
    // Change j as num[j] / c[j - 1] (every price here is positive).
    std::vector<i128> num(m, 0);
    for (size_t j = 1; j < m; ++j) num[j] = static_cast<i128>(c[j]) - c[j - 1];
    for (size_t i = static_cast<size_t>(n) + 1; i < m; ++i) {
        ASSERT_EQ(bits(r.out[0][i]), bits(s.out[0][i])) << "bar " << i;
        int below = 0;
        for (size_t j = i - static_cast<size_t>(n); j < i; ++j) below += num[j] * c[i - 1] < num[i] * c[j - 1];
        const int ups = (c[i] > c[i - 1] ? 1 : 0) + (streak[i] > streak[i - 1] ? 1 : 0);
        const Rational want(static_cast<i128>(100) * (static_cast<i128>(ups) * n + below), static_cast<i128>(3) * n);
        ASSERT_EQ(bits(r.out[0][i]), bits(rounded(want))) << "bar " << i << ": " << r.out[0][i] << " vs " << rounded(want);
    }
}

}  // namespace

// CRSI's long rank where thousands of changes share one nearest double and
// where each change lies beyond every earlier one: one-tick changes of a
// price wandering within 200 ticks above 2^62 (every +1 rounds to 2^-62 and
// every -1 to -2^-62, the fractions differing with the price, so the run of
// a double is compared exactly over many leaves and more than one node of
// the rank's tree), then changes out and back from a price growing in size,
// up and down in turn (each new one above or below every change before it),
// over a window of 10,000. One-bar RSIs, so the value is a rational rounded
// once.
TEST(TaRounding, ConnorsRsiLongRankOverLongTiesAndOutlyingChanges) {
    std::mt19937_64 rng(11);
    std::vector<int64_t> c;
    int64_t t = 100;
    for (int i = 0; i < 15000; ++i) {
        t += t == 0 ? 1 : t == 199 ? -1 : (rng() & 1) != 0 ? 1 : -1;
        c.push_back((int64_t{1} << 62) + t);
    }
    int64_t x = 10000000;
    for (int64_t i = 1; i < 2500; ++i) {
        c.push_back(x);
        c.push_back(x + (i % 2 != 0 ? 1 : -1) * 300 * i);
    }
    expectConnorsLongRankExact(c, 10000);
}

// CRSI's long rank where changes of different nearest doubles lie within a
// float's step of one another: changes of 1 to 3 ticks of a price wandering
// within 200 ticks of 2^30, so that d / p and d / p' differ by less than
// 2^-24 of their size, equal fractions recur, and from 2^30 itself a change
// is a float with others just below it (the rank compares them as doubles
// where their floats meet), over windows of 300 and 1,000.
TEST(TaRounding, ConnorsRsiLongRankOverChangesCloserThanAFloatStep) {
    std::mt19937_64 rng(29);
    std::vector<int64_t> c;
    int64_t t = 0;
    for (int i = 0; i < 4000; ++i) {
        const int64_t d = static_cast<int64_t>(rng() % 3) + 1;
        t += (t < -196 || (t < 196 && (rng() & 1) != 0)) ? d : -d;
        c.push_back((int64_t{1} << 30) + t);
    }
    for (const int n : {300, 1000}) expectConnorsLongRankExact(c, n);
}

namespace {

// MEDIAN over c at each period: stream equal to batch bit for bit, and the
// exact middle (or mean of the middle two) of each sorted window, rounded once.
void expectRoundedMiddles(const std::vector<int64_t>& c, std::initializer_list<int> periods, const char* what) {
    const Bars bars = closes(c);
    const int fn = findFunction("MEDIAN");
    for (const int n : periods) {
        const auto p = params(fn, {{"timeperiod", n}});
        const Result r = batch(fn, bars, p), s = stream(fn, bars, p);
        ASSERT_EQ(r.code, 0) << bq_last_error();
        ASSERT_EQ(s.code, 0) << bq_last_error();
        std::vector<int64_t> w;
        for (size_t i = 0; i < c.size(); ++i) {
            ASSERT_EQ(bits(r.out[0][i]), bits(s.out[0][i])) << what << ": period " << n << " bar " << i;
            if (i + 1 < static_cast<size_t>(n)) {
                EXPECT_TRUE(std::isnan(r.out[0][i])) << what << ": period " << n << " bar " << i;
                continue;
            }
            w.assign(c.begin() + static_cast<long>(i + 1) - n, c.begin() + static_cast<long>(i) + 1);
            const auto m = w.begin() + n / 2;
            std::nth_element(w.begin(), m, w.end());
            i128 sum = *m, den = 100;
            if (n % 2 == 0) {
                sum += *std::max_element(w.begin(), m);
                den = 200;
            }
            const double want = sum < 0 ? -rounded(Rational(-sum, den)) : rounded(Rational(sum, den));
            ASSERT_EQ(bits(r.out[0][i]), bits(want)) << what << ": period " << n << " bar " << i << ": " << r.out[0][i];
        }
    }
}

}  // namespace

// MEDIAN over windows longer than 256 closes, which are kept as counts by
// tick while their closes span fewer than 2^18 ticks: the exact middle (or
// mean of the middle two) of each sorted window, rounded once, on closes that
// cross multiples of 2^18 and zero (where the counts go round), repeat in
// flat runs, widen past the counts' span and narrow again (the window moves
// out of the counts and back), come back over distinct closes counted before, and
// lie near both ends of int64.
TEST(TaRounding, LongMovingMedianIsTheRoundedMiddleOfEachSortedWindow) {
    std::mt19937_64 rng(23);
    std::vector<int64_t> c;
    int64_t x = (int64_t{1} << 18) - 700;
    auto walk = [&](size_t bars, int64_t step) {
        for (size_t i = 0; i < bars; ++i) {
            if ((i / 50) % 3 != 2) x += static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * step + 1)) - step;
            c.push_back(x);
        }
    };
    walk(1500, 40);                          // across 2^18
    for (int i = 0; i < 1200; ++i)           // next to it on both sides
        c.push_back((int64_t{1} << 18) - 2 + static_cast<int64_t>(rng() % 4));
    x = 300;
    walk(1500, 40);                          // across zero
    x = int64_t{1} << 17;
    for (int i = 0; i < 1400; ++i) {         // a span of 2^18 (two closes on one count) after a flat run,
        const int64_t top = (i / 700) % 2 ? x + (int64_t{1} << 18) - 1 : x + (int64_t{1} << 18);
        c.push_back(i % 700 < 300 || i % 3 == 0 ? x : top);  // then of one tick less
    }
    walk(1500, 30);
    // Distinct closes up and down again, with two far closes on the way up:
    // the window moves out of the counts and back, and comes down over the closes
    // it counted before (a count left behind would show there).
    const int64_t from = 1000000;
    for (int i = 0; i < 1500; ++i) c.push_back(i == 500 || i == 1000 ? from + (int64_t{1} << 19) : from + 3 * i);
    for (int i = 0; i < 1500; ++i) c.push_back(from + 3 * (1499 - i));
    x = INT64_MAX - 5000;
    walk(1500, 20);                          // near the top of int64: far from the bars before
    x = INT64_MIN + 5000;
    walk(1500, 20);                          // and near the bottom
    for (int64_t& v : c) v = std::clamp(v, INT64_MIN + 1, INT64_MAX - 1);
    expectRoundedMiddles(c, {257, 300, 1001, 1024}, "long windows");
}

// Long windows whose closes span 2^18 ticks or more are kept in buckets of
// 2^s ticks laid around the middle (values beyond them only counted), in
// the heaps while the closes crowd into a few buckets, and in the counts by
// tick again once narrow: each series drives one of those ways.
TEST(TaRounding, WideLongMovingMedianIsTheRoundedMiddleOfEachSortedWindow) {
    std::mt19937_64 rng(29);
    auto uniform = [&](int64_t lo, int64_t hi) {  // lo to hi inclusive
        return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
    };
    struct Case {
        const char* what;
        std::vector<int64_t> c;
    };
    std::vector<Case> cases;
    {
        // A walk across zero whose steps grow sixteenfold (the window outgrows
        // its buckets, and the middle leaves them) and then shrink 4,096-fold
        // (the closes crowd into a few buckets), with flat runs and closes on
        // either side of multiples of 2^12 and 2^20.
        std::vector<int64_t> c;
        int64_t x = -(int64_t{1} << 22);
        for (int i = 0; i < 6000; ++i) {
            const int64_t step = i < 2000 ? int64_t{1} << 14 : i < 4000 ? int64_t{1} << 18 : 64;
            if ((i / 150) % 4 == 3) {
                c.push_back(x);  // flat
                continue;
            }
            x += uniform(-step, step);
            if (i % 7 == 0) x = (x >> 12 << 12) - (i % 2);
            if (i % 11 == 0) x = (x >> 20 << 20) + (i % 3) - 1;
            c.push_back(x);
        }
        cases.push_back({"growing and shrinking walk", c});
    }
    {
        // Closes within 600 ticks across zero and far closes 2^40 above: the
        // buckets fit the near closes, the far ones are only counted; then
        // every close jumps 2^35 (the middle leaves the buckets) and back.
        std::vector<int64_t> c;
        for (int i = 0; i < 4000; ++i) {
            const int64_t jump = (i / 1000) % 2 ? int64_t{1} << 35 : 0;
            c.push_back(i % 97 == 0 ? (int64_t{1} << 40) + i : jump + uniform(-300, 300));
        }
        cases.push_back({"far closes", c});
    }
    {
        // Two tight groups 2^30 apart, as many closes in each: the middle lies
        // between them, each fills one bucket with hundreds of closes (the
        // window goes to the heaps, and tries the buckets again); then one
        // group twice the other (the buckets fit it, the other is counted
        // below); then a wide walk that spreads them out, then a narrow
        // stretch (back to the counts by tick) and a wide one again.
        std::vector<int64_t> c;
        for (int i = 0; i < 4000; ++i) c.push_back((i % 2 ? 0 : int64_t{1} << 30) + uniform(0, 40));
        for (int i = 0; i < 2500; ++i) c.push_back((i % 3 ? int64_t{1} << 30 : 0) + uniform(0, 40));
        int64_t x = int64_t{1} << 29;
        for (int i = 0; i < 2500; ++i) c.push_back(x += uniform(-(int64_t{1} << 16), int64_t{1} << 16));
        for (int i = 0; i < 2000; ++i) c.push_back(x + uniform(-1000, 1000));
        for (int i = 0; i < 1500; ++i) c.push_back(x += uniform(-(int64_t{1} << 17), int64_t{1} << 17));
        cases.push_back({"crowded groups", c});
    }
    {
        // Many equal closes at the middle among wide ones (equal values leave
        // oldest first), closes anywhere in int64, and near its ends.
        std::vector<int64_t> c;
        for (int i = 0; i < 3000; ++i)
            c.push_back(i % 5 < 3 ? 12345 : uniform(12345 - (int64_t{1} << 25), 12345 + (int64_t{1} << 25)));
        for (int i = 0; i < 3000; ++i) {
            const auto v = static_cast<int64_t>(rng());
            c.push_back(i % 32 == 0 ? INT64_MIN + 1 + (i % 3) : i % 32 == 1 ? INT64_MAX - (i % 3) : v);
        }
        // Near closes at either end of int64 with far closes 2^20 inwards: the
        // buckets of single ticks reach past the end.
        for (int i = 0; i < 1500; ++i) c.push_back(INT64_MIN + 1 + (i % 50 ? uniform(0, 900) : (int64_t{1} << 20) + i));
        for (int i = 0; i < 1500; ++i) c.push_back(INT64_MAX - 1 - (i % 50 ? uniform(0, 900) : (int64_t{1} << 20) + i));
        for (int64_t& v : c) v = std::clamp(v, INT64_MIN + 1, INT64_MAX - 1);
        cases.push_back({"equal middles and all of int64", c});
    }
    {
        // Closes about zero go wide with a close 2^18 below, and a close just
        // under 2^17 sits alone at the top of the buckets; the window comes
        // back to the counts at the bar that close leaves (its bucket must be
        // emptied with the rest), goes wide again and moves up next to where
        // that close was.
        std::vector<int64_t> c;
        auto near = [&](int bars) {
            for (int i = 0; i < bars; ++i) c.push_back(i % 101 - 50);
        };
        near(1200);
        c.push_back(-(int64_t{1} << 18) - 10);
        c.push_back((int64_t{1} << 17) - 20);
        near(1500);
        c.push_back(-(int64_t{1} << 19));
        for (int i = 0; i < 1500; ++i) c.push_back((int64_t{1} << 17) - 60 + uniform(0, 50));
        cases.push_back({"a lone close that leaves as the window narrows", c});
    }
    for (const Case& k : cases) expectRoundedMiddles(k.c, {257, 300, 1000, 1001}, k.what);

    // The middle as the highest close in the buckets, and the oldest: n
    // falling closes, then (n - 1) / 2 far above them (counted, not bucketed),
    // so the middle is the first close; it leaves as a close just below it
    // comes, which is the middle next (the rank goes to the one before the
    // leaving middle, then up to the newcomer).
    for (const int n : {257, 1001}) {
        std::vector<int64_t> c;
        for (int i = 0; i < n; ++i) c.push_back((int64_t{1} << 30) - 2048 * i);
        for (int i = 0; i < (n - 1) / 2; ++i) c.push_back((int64_t{1} << 40) + i);
        for (int i = 0; i < 300; ++i) c.push_back(c[static_cast<size_t>(i)] - 1);
        expectRoundedMiddles(c, {n}, "the middle leaves from the top of the buckets");
    }
}

// HV against a long-double evaluation that does not cancel: the sample
// variance as the sum over pairs of squared differences of returns,
// sum (r_i - r_j)^2 / (n (n - 1)), each difference the log1p of an exact
// integer cross product, log(c_i c_(j-1) / (c_(i-1) c_j)) (good to about
// 2^-58 over these windows, also where the returns nearly agree): within
// half a unit in the last place and the reference's own error, at every bar.
// A double evaluation of the sums or the logarithm misses by several units.
TEST(TaRounding, HistoricalVolatilityIsWithinHalfAnUlpOfALongDoubleReference) {
    std::mt19937_64 rng(17);
    Bars b;
    int64_t c = 100000;
    for (size_t i = 0; i < 1500; ++i) {
        const size_t phase = (i / 250) % 3;
        if (phase == 1) c += 3;                                           // a steady trend: near-equal returns
        else if (phase == 2) c += static_cast<int64_t>(rng() % 201) - 100;  // a walk
        else c = std::max<int64_t>(1000, c + static_cast<int64_t>(rng() % 20001) - 10000);  // large moves
        b.push(c, c, c, c, 1);
    }
    const auto& x = b.cols[BQ_TA_IN_CLOSE];
    const int fn = findFunction("HV");
    for (const int n : {2, 20, 50}) {
        const auto p = params(fn, {{"timeperiod", n}});
        const Result r = batch(fn, b, p);
        ASSERT_EQ(r.code, 0) << bq_last_error();
        for (size_t i = static_cast<size_t>(n); i < b.size(); ++i) {
            long double pairs = 0;
            for (size_t a = i + 1 - static_cast<size_t>(n); a <= i; ++a) {
                for (size_t k = a + 1; k <= i; ++k) {
                    const i128 num = static_cast<i128>(x[a]) * x[k - 1] - static_cast<i128>(x[a - 1]) * x[k];
                    const i128 den = static_cast<i128>(x[a - 1]) * x[k];
                    const long double d = std::log1p(static_cast<long double>(num) / static_cast<long double>(den));
                    pairs += d * d;
                }
            }
            const long double want = std::sqrt(pairs / (static_cast<long double>(n) * (n - 1)) * 252.0L) * 100;
            const double got = r.out[0][i];
            const double ulp = std::nextafter(static_cast<double>(want), HUGE_VAL) - static_cast<double>(want);
            ASSERT_LE(std::fabs(static_cast<long double>(got) - want), 0.625L * ulp)
                << "period " << n << " bar " << i << ": " << got << " vs " << static_cast<double>(want);
        }
    }
}

namespace {

// The nearest double to q, ties to even, of either sign.
double roundedSigned(const Rational& q) { return q.num < 0 ? -rounded(Rational(-q.num, q.den)) : rounded(q); }

// A walk around 300 ticks with stretches of very large closes that enter and
// leave the windows: every window sum drops back to small values after it,
// where a running sum of rounded means would keep the rounding residue of the
// large ones.
Bars spikedWalk(size_t n, int64_t spike, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bars b;
    int64_t c = 300;
    for (size_t i = 0; i < n; ++i) {
        c = std::max<int64_t>(1, c + static_cast<int64_t>(rng() % 7) - 3);
        const bool high = i % 300 >= 100 && i % 300 < 200;
        const int64_t x = high ? spike - static_cast<int64_t>(rng() % 1000) : c;
        b.push(x, x, x, x, 1);
    }
    return b;
}

// The weighted sum of v[i - w + 1 .. i], the newest weighing w.
i128 weightedSum(const std::vector<i128>& v, size_t i, int w) {
    i128 s = 0;
    for (int k = 1; k <= w; ++k) s += v[i + static_cast<size_t>(k) - static_cast<size_t>(w)] * k;
    return s;
}

}  // namespace

// WMA (and MA with type 2), TRIMA (and MA with type 5) and HMA are
// rationals of the ticks: WMA the weighted sum over the weights' sum; TRIMA
// the sum of the inner window's sums over the outer one, over both lengths; HMA
// the outer weighted sum of 2 df h - dh f over dr dh df, with h and f the two
// inner windows' weighted sums and d* the weights' sums. Batch and stream give
// the nearest double at every bar, after the large closes have left the
// windows too; series lengths around the batches' blocks of 256, closes that
// keep the batches' 64-bit sums (below 2^40 ticks; with sums beyond 2^53
// where the windows are long) and closes that send them to the kernel.
TEST(TaRounding, TriangularAndHullAveragesAreTheRoundedExactValue) {
    struct Case {
        const char* name;
        int period;
    };
    const Case cases[] = {{"WMA", 2},   {"WMA", 30},   {"WMA", 101},  {"TRIMA", 2},   {"TRIMA", 3},
                          {"TRIMA", 30}, {"TRIMA", 31}, {"TRIMA", 101}, {"TRIMA", 400}, {"HMA", 2},
                          {"HMA", 3},    {"HMA", 4},    {"HMA", 20},    {"HMA", 21},    {"HMA", 100}};
    const int ma = findFunction("MA");
    for (const int64_t spike : {(int64_t{1} << 40) - 1, int64_t{1} << 62}) {
        for (const Case& tc : cases) {
            const int fn = findFunction(tc.name);
            const auto p = params(fn, {{"timeperiod", tc.period}});
            int32_t lookback = 0;
            ASSERT_EQ(bq_ta_lookback(fn, p.data(), static_cast<int32_t>(p.size()), &lookback), 0);
            for (const size_t len : {size_t(lookback) + 1, size_t(lookback) + 256, size_t(lookback) + 257, size_t(900)}) {
                const Bars b = spikedWalk(len, spike, static_cast<uint64_t>(tc.period) * 7 + len);
                std::vector<i128> c;
                for (const int64_t x : b.cols[BQ_TA_IN_CLOSE]) c.push_back(x);
                const Result r = batch(fn, b, p), s = stream(fn, b, p);
                ASSERT_EQ(r.code, 0) << bq_last_error();
                ASSERT_EQ(s.code, 0) << bq_last_error();
                ASSERT_TRUE(sameBits(r.out, s.out)) << tc.name << " " << tc.period;
                const std::string name = tc.name;
                if (name != "HMA") {
                    const double type = name == "WMA" ? 2 : 5;
                    const auto mp = params(ma, {{"timeperiod", tc.period}, {"matype", type}});
                    const Result m = batch(ma, b, mp), ms = stream(ma, b, mp);
                    ASSERT_TRUE(sameBits(r.out, m.out)) << "MA with type " << type << ", period " << tc.period;
                    ASSERT_TRUE(sameBits(r.out, ms.out)) << "MA's stream with type " << type << ", period " << tc.period;
                }
                const int n = tc.period;
                const int m1 = n % 2 ? (n + 1) / 2 : n / 2, m2 = n % 2 ? (n + 1) / 2 : n / 2 + 1;
                int root = 1;
                while ((root + 1) * (root + 1) <= n) ++root;
                const i128 dh = i128{n / 2} * (n / 2 + 1) / 2, df = i128{n} * (n + 1) / 2, dr = i128{root} * (root + 1) / 2;
                for (size_t i = 0; i < len; ++i) {
                    if (static_cast<int>(i) < lookback) {
                        ASSERT_TRUE(std::isnan(r.out[0][i])) << "bar " << i;
                        continue;
                    }
                    Rational want;
                    if (name == "WMA") {
                        want = Rational(weightedSum(c, i, n), i128{n} * (n + 1) / 2 * 100);
                    } else if (name == "TRIMA") {
                        i128 sum = 0;
                        for (size_t k = i + 1 - m2; k <= i; ++k)
                            for (size_t j = k + 1 - m1; j <= k; ++j) sum += c[j];
                        want = Rational(sum, i128{m1} * m2 * 100);
                    } else {
                        std::vector<i128> x(i + 1, 0);
                        for (size_t k = i + 1 - root; k <= i; ++k)
                            x[k] = 2 * df * weightedSum(c, k, n / 2) - dh * weightedSum(c, k, n);
                        want = Rational(weightedSum(x, i, root), dr * dh * df * 100);
                    }
                    ASSERT_EQ(bits(r.out[0][i]), bits(roundedSigned(want)))
                        << tc.name << " " << n << " spike " << static_cast<double>(spike) << " bar " << i << ": "
                        << r.out[0][i] << " vs " << roundedSigned(want);
                }
            }
        }
    }
}

// Closes near 2^62 ticks: HMA's outer sums still fit 128 bits at a period of
// 3000 (its exact path), and at 100000 their combination does not (the
// double-double one). Flat closes make the value the close itself.
TEST(TaRounding, HullAverageOfHugeFlatClosesIsTheClose) {
    const int fn = findFunction("HMA");
    const int64_t close = (int64_t{1} << 62) - 12345;
    const double want = rounded(Rational(close, 100));
    for (const int period : {3000, 100000}) {
        const auto p = params(fn, {{"timeperiod", period}});
        int32_t lookback = 0;
        ASSERT_EQ(bq_ta_lookback(fn, p.data(), static_cast<int32_t>(p.size()), &lookback), 0);
        Bars b;
        for (int i = 0; i < lookback + 40; ++i) b.push(close, close, close, close, 1);
        const Result r = batch(fn, b, p), s = stream(fn, b, p);
        ASSERT_EQ(r.code, 0) << bq_last_error();
        ASSERT_TRUE(sameBits(r.out, s.out)) << period;
        for (size_t i = static_cast<size_t>(lookback); i < b.size(); ++i)
            ASSERT_EQ(bits(r.out[0][i]), bits(want)) << "period " << period << " bar " << i << ": " << r.out[0][i];
    }
}

// The regression line's values but the angle are rationals of the window's
// sums S = sum y and the slope's numerator num = n sum x y - S sum x (x = 0
// for the oldest bar): the slope num / dx, the intercept (S dx - num sx) /
// (n dx), the end value and the forecast that plus num (n - 1) or num n over
// n dx (dx = n^2 (n^2 - 1) / 12, sx = n (n - 1) / 2). Batch and stream give
// the nearest double at every bar: windows either side of the batch's 64-bit
// terms (128 bars) and of its lanes (512), closes either side of its 2^26
// ticks, both signs.
TEST(TaRounding, RegressionLineValuesAreTheRoundedExactValue) {
    const char* names[] = {"LINEARREG", "LINEARREG_SLOPE", "LINEARREG_INTERCEPT", "TSF"};
    struct Series {
        int64_t base, step;
    };
    const Series series[] = {{300, 3}, {(int64_t{1} << 26) - 4000, 900}, {-(int64_t{1} << 30), 100000}};
    for (const Series& sc : series) {
        for (const int n : {2, 3, 14, 128, 129, 512, 513}) {
            Bars b;
            std::mt19937_64 rng(static_cast<uint64_t>(n) * 31 + static_cast<uint64_t>(sc.step));
            int64_t c = sc.base;
            for (int i = 0; i < n + 700; ++i) {
                c += static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * sc.step + 1)) - sc.step;
                b.push(c, c, c, c, 1);  // x0 is the close
            }
            const auto& y = b.cols[BQ_TA_IN_X0];
            const i128 dx = i128{n} * n * (i128{n} * n - 1) / 12, sx = i128{n} * (n - 1) / 2;
            for (int kind = 0; kind < 4; ++kind) {
                const int fn = findFunction(names[kind]);
                const auto p = params(fn, {{"timeperiod", n}});
                const Result r = batch(fn, b, p), s = stream(fn, b, p);
                ASSERT_EQ(r.code, 0) << bq_last_error();
                ASSERT_EQ(s.code, 0) << bq_last_error();
                ASSERT_TRUE(sameBits(r.out, s.out)) << names[kind] << " " << n;
                for (size_t i = static_cast<size_t>(n) - 1; i < y.size(); ++i) {
                    i128 sum = 0, wsum = 0;
                    for (int x = 0; x < n; ++x) {
                        const i128 v = y[i + 1 - static_cast<size_t>(n) + static_cast<size_t>(x)];
                        sum += v;
                        wsum += v * x;
                    }
                    const i128 num = n * wsum - sum * sx, line = sum * dx - num * sx;
                    const Rational want = kind == 1   ? Rational(num, dx * 100)
                                          : kind == 2 ? Rational(line, n * dx * 100)
                                          : kind == 0 ? Rational(line + num * (n - 1) * n, n * dx * 100)
                                                      : Rational(line + num * n * n, n * dx * 100);
                    ASSERT_EQ(bits(r.out[0][i]), bits(roundedSigned(want)))
                        << names[kind] << " " << n << " base " << sc.base << " bar " << i << ": " << r.out[0][i]
                        << " vs " << roundedSigned(want);
                }
            }
        }
    }
}

// Flat closes near 2^62 ticks: the regression's terms leave 128 bits over
// 100,000 bars (the double-double line then) and fit over 3000. The slope is
// 0 and every other value the close.
TEST(TaRounding, RegressionLineOfHugeFlatClosesIsTheClose) {
    const int64_t close = (int64_t{1} << 62) - 12345;
    const double price = rounded(Rational(close, 100));
    for (const char* name : {"LINEARREG", "LINEARREG_SLOPE", "LINEARREG_INTERCEPT", "TSF"}) {
        const int fn = findFunction(name);
        for (const int period : {3000, 100000}) {
            const auto p = params(fn, {{"timeperiod", period}});
            Bars b;
            for (int i = 0; i < period + 40; ++i) b.push(close, close, close, close, 1);
            const Result r = batch(fn, b, p), s = stream(fn, b, p);
            ASSERT_EQ(r.code, 0) << bq_last_error();
            ASSERT_TRUE(sameBits(r.out, s.out)) << name << " " << period;
            const double want = std::string(name) == "LINEARREG_SLOPE" ? 0.0 : price;
            for (size_t i = static_cast<size_t>(period) - 1; i < b.size(); ++i)
                ASSERT_EQ(bits(r.out[0][i]), bits(want)) << name << " " << period << " bar " << i << ": " << r.out[0][i];
        }
    }
}

/*
 * Generates made-up market data: bars with volume, bid and ask quotes, trades with a running
 * profit and loss, and drawings anchored to the bars. fill builds a whole set from one
 * pseudo-random stream and leaves the last close in lastPrice, from which liveTick carries on with
 * the same stream. Each draw advances the shared x, so adding, dropping or reordering draws
 * changes all the data after it. seedFills and demoDrawings draw nothing and depend on the bars
 * alone, so they need the bars loaded first.
 */
#include <bq_charts_screen/synthetic_feed.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace bq::app {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDayMs = 86'400'000;
}  // namespace

QString demoSetName(DemoSet set) {
    switch (set) {
    case DemoSet::daily: return QStringLiteral("daily");
    case DemoSet::minutes: return QStringLiteral("minutes");
    case DemoSet::million: return QStringLiteral("million");
    }
    return {};
}

std::optional<DemoSet> demoSetNamed(const QString& name) {
    for (DemoSet s : {DemoSet::daily, DemoSet::minutes, DemoSet::million})
        if (demoSetName(s) == name) return s;
    return std::nullopt;
}

const DemoSetInfo& demoSetInfo(DemoSet set) {
    static const DemoSetInfo daily{504, true, 2024, 12, 2, 0.012, 60, 1'200'000, 0.0006, 180};
    static const DemoSetInfo minutes{3900, false, 2026, 11, 17, 0.0009, 900, 40'000, 0.00008, 390};
    static const DemoSetInfo million{1'000'000, false, 2016, 6, 6, 0.0009, 900, 40'000, 0.00008, std::nullopt};
    switch (set) {
    case DemoSet::daily: return daily;
    case DemoSet::minutes: return minutes;
    case DemoSet::million: return million;
    }
    // Reached only by a value outside the enumeration.
    return minutes;
}

// Rounds to the nearest hundredth: 412.537 becomes 41253.7, then 41254, then 412.54.
double cent(double v) { return std::round(v / 0.01) * 0.01; }

double SyntheticFeed::u() {
    x = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 1103515245u + 12345u) & 0x7fffffffu);
    // x lies in 0 to 2^31 - 1, so the result stays strictly between 0 and 1, and g() can take its
    // logarithm without meeting zero.
    return (static_cast<double>(x) + 1) / 2147483649.0;
}

double SyntheticFeed::g() {
    // Box–Muller transform: two uniform draws give one standard normal value. Separate statements
    // fix the order of the draws.
    const double u1 = u();
    const double u2 = u();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

// ask comes before bid here but after it in liveTick; both have the same type, so the compiler
// won't catch a swap.
void SyntheticFeed::fill(BqBars& bars, DemoSet set, BqValues& ask, BqValues& bid) {
    const DemoSetInfo& info = demoSetInfo(set);
    const auto n = static_cast<std::size_t>(info.bars);
    std::vector<double> time, open, high, low, close, volume;
    for (auto* v : {&time, &open, &high, &low, &close, &volume}) v->reserve(n);

    std::int64_t day = bq_charts::daysFromCivil(info.year, info.month, info.day);
    auto weekday = [](std::int64_t i) {
        // Day 0 (1 January 1970) was a Thursday, hence the 4, with Sunday as 0: day 2 gives 6, a
        // Saturday, and is skipped. The second modulo keeps days before 1970 in range.
        const std::int64_t w = ((i + 4) % 7 + 7) % 7;
        return w != 0 && w != 6;
    };
    while (!weekday(day)) ++day;
    int minute = 0;
    // Sampled at 14:30 UTC and again for each new trading day, so a clock change moves the
    // session. The first bar is at 9:30 local time: an offset of -4 h puts it at 13:30 UTC.
    double offset = static_cast<double>(UsEastern::instance().offsetMs(day * 86'400'000 + 52'200'000));

    double f = 412.5;
    const double d = info.vol;
    for (std::size_t j = 0; j < n; ++j) {
        double t;
        if (info.daily) {
            t = static_cast<double>(day) * kDayMs + 75'600'000;
        } else {
            t = static_cast<double>(day) * kDayMs + 34'200'000 - offset + minute * 60'000.0;
        }
        const double drift = std::sin(static_cast<double>(j) / info.driftPeriod) * 0.00012;
        const double z = g();
        const double c = cent(f * std::exp(drift + z * d));
        const double u3 = u();
        // Scaling up from the larger of open and close keeps the high at or above both; the low
        // mirrors this.
        const double h = cent(std::max(f, c) * (1 + 0.45 * d * u3));
        const double u4 = u();
        const double l = cent(std::min(f, c) * (1 - 0.45 * d * u4));
        const double u5 = u();
        const double u6 = u();
        // About 4% of bars get a volume burst. With a scale of 40'000 and u5 = 0.5, a bar has
        // 34'000, or 134'000 in a burst.
        const double v = std::round(info.volumeScale * (u5 + 0.35 + (u6 < 0.04 ? 2.5 : 0.0)));
        time.push_back(t);
        open.push_back(f);
        high.push_back(h);
        low.push_back(l);
        close.push_back(c);
        volume.push_back(v);
        f = c;
        // The next bar's place in the calendar.
        if (info.daily || ++minute == 390) {
            // A session holds 390 one-minute bars, the last starting at 15:59 local time.
            minute = 0;
            do ++day;
            while (!weekday(day));
            if (!info.daily) offset = static_cast<double>(UsEastern::instance().offsetMs(day * 86'400'000 + 52'200'000));
        }
    }
    bars.load(time, open, high, low, close, std::span<const double>(volume));

    // The quotes reuse two of the columns: the bars hold their own copies.
    std::vector<double>& b = high;
    std::vector<double>& a = low;
    for (std::size_t k = 0; k < n; ++k) {
        const double v = u();
        double w = close[k] * info.spread * (1 + v);
        // Each side stays at least one cent from the close. At 412.50 with spread 0.00008 and v =
        // 0.5, w is 0.0495, giving quotes of 412.45 and 412.55.
        if (w < 0.01) w = 0.01;
        const double half = cent(w);
        b[k] = close[k] - half;
        a[k] = close[k] + half;
    }
    bid.load(b);
    ask.load(a);
    lastPrice = n > 0 ? close.back() : 0;
}

double SyntheticFeed::nextPrice() {
    const double z = g();
    lastPrice = cent(lastPrice * std::exp(z * 0.00035));
    return lastPrice;
}

DemoPosition seedFills(const BqBars& bars, BqMarkers& fills, BqValues& pnl) {
    fills.clear();
    const std::int64_t n = bars.length();
    // Each period holds one round trip. 3900 bars give a period of 162, buying at phase 54 and
    // selling at 135. 504 bars give 40, 13 and 33; the last purchase, at bar 493, finds no sale
    // before the data ends, so the returned position is still open.
    const std::int64_t period = std::max<std::int64_t>(n / 24, 40);
    const std::int64_t buyPhase = period / 3;
    const std::int64_t sellPhase = 5 * period / 6;
    DemoPosition pos;
    bool bought = false;
    std::vector<BqMarker> markers;
    std::vector<double> values(static_cast<std::size_t>(n), kNaN);
    const F64Buf& close = bars.close();
    for (std::int64_t j = 0; j < n; ++j) {
        const std::int64_t phase = j % period;
        const double c = close[j];
        if (pos.quantity == 0 && phase == buyPhase) {
            pos.entry = c;
            pos.quantity = 100;
            bought = true;
            BqMarker m;
            m.time = bars.time(j);
            m.price = c;
            m.kind = BqMarkerKind::buy;
            m.shape = BqMarkerShape::arrowUp;
            m.place = BqMarkerPlace::atPrice;
            m.label = QStringLiteral("B 100");
            m.text = QStringLiteral("Bought 100 @ ") + QString::number(c, 'f', 2);
            markers.push_back(std::move(m));
        } else if (pos.quantity > 0 && phase == sellPhase) {
            pos.realized += (c - pos.entry) * 100;
            pos.quantity = 0;
            BqMarker m;
            m.time = bars.time(j);
            m.price = c;
            m.kind = BqMarkerKind::sell;
            m.shape = BqMarkerShape::arrowDown;
            m.place = BqMarkerPlace::atPrice;
            m.label = QStringLiteral("S 100");
            m.text = QStringLiteral("Sold 100 @ ") + QString::number(c, 'f', 2);
            markers.push_back(std::move(m));
        }
        // Bars before the first purchase keep NaN. While flat, quantity is 0 and the value stays
        // at the realized profit.
        if (bought) values[static_cast<std::size_t>(j)] = pos.realized + (c - pos.entry) * pos.quantity;
    }
    // Placed by index, not found from prices. Appended last, it can be earlier than the fills
    // before it, so the list isn't always in time order.
    if (n > 60) {
        BqMarker m;
        m.time = bars.time(n - 25);
        m.kind = BqMarkerKind::signal;
        m.shape = BqMarkerShape::diamond;
        m.place = BqMarkerPlace::aboveBar;
        m.label = QStringLiteral("Signal");
        m.text = QStringLiteral("Breakout above the 20-bar high");
        markers.push_back(std::move(m));
    }
    fills.addAll(markers);
    pnl.load(values);
    return pos;
}

void liveTick(SyntheticFeed& feed, BqBars& bars, BqValues& bid, BqValues& ask, BqValues& pnl,
              const DemoPosition& position, int& frames) {
    if (bars.length() == 0) return;
    const double t = bars.time(bars.length() - 1);
    const double price = feed.nextPrice();
    double step = bars.minStep();
    if (!std::isfinite(step)) step = 60'000;
    const double q = std::round(400 * feed.u());
    // 59 calls reuse the last bar's time; the 60th moves one step on and restarts the count.
    if (++frames < 60) {
        bars.tick(t, price, q);
    } else {
        frames = 0;
        bars.tick(t + step, price, q);
    }
    // Read again after the tick so that quotes and profit go to the newest bar.
    const std::int64_t n = bars.length();
    const double v = feed.u();
    const double half = std::max(0.01, std::round(0.00008 * price * (1 + v) * 100) / 100);
    bid.set(n - 1, price - half);
    ask.set(n - 1, price + half);
    pnl.set(n - 1, position.realized + (price - position.entry) * position.quantity);
}

std::vector<BqDrawing> demoDrawings(const BqBars& bars) {
    const std::int64_t n = bars.length();
    // The fixed offsets below reach back 120 bars, so this also keeps them in range.
    if (n < 200) return {};
    const F64Buf& hi = bars.high();
    const F64Buf& lo = bars.low();
    const F64Buf& cl = bars.close();
    std::int64_t e = -1, d = -1;
    for (std::int64_t i = std::max<std::int64_t>(0, n - 300); i <= n - 41; ++i) {
        // Strict comparisons keep the earliest bar on ties.
        if (e < 0 || lo[i] < lo[e]) e = i;
        if (d < 0 || hi[i] > hi[d]) d = i;
    }
    // Makes the first anchor the earlier extreme, so the drawing runs forward in time. If one bar
    // holds both, it runs from its high to its low.
    const bool lowFirst = e < d;
    const std::int64_t a = std::min(e, d), b = std::max(e, d);
    const double pa = lowFirst ? lo[e] : hi[d];
    const double pb = lowFirst ? hi[d] : lo[e];
    auto at = [&](std::int64_t i, double p) { return BqAnchor{bars.time(i), p}; };
    std::vector<BqDrawing> out(5);
    out[0].kind = BqDrawKind::fib;
    out[0].a = at(a, pa);
    out[0].b = at(b, pb);
    out[0].color = 2;
    out[1].kind = BqDrawKind::trend;
    out[1].a = at(n - 120, hi[n - 120]);
    out[1].b = at(n - 30, hi[n - 30]);
    out[1].color = 1;
    out[1].extend = true;
    out[2].kind = BqDrawKind::hline;
    // Only the price comes from 60 bars back from the end; the time is the last bar's.
    out[2].a = at(n - 1, cl[n - 60]);
    out[2].color = 3;
    out[3].kind = BqDrawKind::rect;
    out[3].a = at(n - 90, hi[n - 90] + 0.5);
    out[3].b = at(n - 55, lo[n - 55] - 0.5);
    out[3].color = 4;
    out[4].kind = BqDrawKind::text;
    out[4].a = at(n - 75, hi[n - 75] + 1.0);
    out[4].color = 0;
    out[4].text = QStringLiteral("Range before the break");
    return out;
}

}  // namespace bq::app

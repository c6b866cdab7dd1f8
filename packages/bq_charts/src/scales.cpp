/*
 * Turns prices and bar indexes into pixels and back, picks the axis ticks and writes numbers and
 * times as text. The price scale keeps its window as prices lo..hi, but zooming and panning
 * convert both bounds with t(), shift them there and come back through inv(). The time scale rests
 * on two moving values, the pixels per bar and the fractional bar index at the right border. The
 * tick functions read a scale without changing it, so its size and window must be set first.
 */
#include <bq_charts/scales.h>

#include <cmath>
#include <cstdio>

using bq_charts::roundHalfAway;

QString toString(BqScaleMode m) {
    switch (m) {
    case BqScaleMode::linear: return QStringLiteral("BqScaleMode.linear");
    case BqScaleMode::log: return QStringLiteral("BqScaleMode.log");
    case BqScaleMode::percent: return QStringLiteral("BqScaleMode.percent");
    }
    return {};
}

// Maps a price to the unit in which the axis is evenly spaced: with base 200 in percent mode, 210
// becomes 5. Logarithms have no place for zero or less, so those give NaN instead of minus
// infinity; inv() undoes the mapping.
double BqPriceScale::t(double v) const {
    switch (mode) {
    case BqScaleMode::linear: return v;
    case BqScaleMode::log: return v > 0 ? std::log(v) : std::numeric_limits<double>::quiet_NaN();
    case BqScaleMode::percent: return (v / base - 1) * 100;
    }
    return v;
}

double BqPriceScale::inv(double u) const {
    switch (mode) {
    case BqScaleMode::linear: return u;
    case BqScaleMode::log: return std::exp(u);
    case BqScaleMode::percent: return base * (u / 100 + 1);
    }
    return u;
}

// Pixels grow downwards, so hi sits at 0 and lo at height. With a linear window of 100 to 110 and
// a height of 200, a price of 105 lands at 100. valueAt() is the exact reverse and must change
// along with this formula.
double BqPriceScale::yOf(double v) const {
    const double a = t(lo), b = t(hi);
    return height - (t(v) - a) / (b - a) * height;
}

double BqPriceScale::valueAt(double y) const {
    const double a = t(lo), b = t(hi);
    return inv(a + (height - y) / height * (b - a));
}

// Sets the window around the data range l..h. When min and max are both set they are taken as they
// are, without margins; when one is set, it replaces that side and the other keeps its margin.
void BqPriceScale::fitTo(double l, double h) {
    if (min && max) {
        lo = *min;
        hi = *max;
        return;
    }
    if (!std::isfinite(l) || !std::isfinite(h)) {
        l = 0;
        h = 1;
    }
    if (mode == BqScaleMode::log) {
        // A logarithmic window needs positive bounds. Data from -5 to 100 gets a lower bound of
        // 0.1, three decades below the top.
        if (l <= 0) l = h > 0 ? h * 0.001 : 0.000001;
        if (h <= 0) h = 1;
    }
    double a = t(l), b = t(h);
    // A flat range would make yOf() divide by zero. The test is relative to the size of the
    // values, so 100 to 100 in linear mode is widened to about 99.9 to 100.1.
    if (b - a < (std::fabs(a) + std::fabs(b) + 1e-300) * 1e-12) {
        const double pad = std::fabs(a) * 0.001 + 1e-9;
        a -= pad;
        b += pad;
    }
    double span = 1 - top - bottom;
    // Margins that leave almost nothing for the data are cut off here, and the negated test also
    // catches NaN. With top and bottom at 0.1 the data fills 0.8 of the height: 0 to 8 gives r =
    // 10 and a window of -1 to 9.
    if (!(span > 0.05)) span = 0.05;
    const double r = (b - a) / span;
    const double a2 = min ? t(*min) : a - bottom * r;
    const double b2 = max ? t(*max) : b + top * r;
    lo = inv(a2);
    hi = inv(b2);
}

// Keeps the price under y, or under the middle when y is absent, at its pixel while both bounds
// move towards it. A factor of 2 around 5 turns 0..10 into 2.5..7.5. Clearing autoScale keeps the
// next automatic fit from undoing the user's choice.
void BqPriceScale::zoom(double factor, std::optional<double> y) {
    autoScale = false;
    const double c = t(valueAt(y ? *y : height / 2));
    const double a = t(lo), b = t(hi);
    lo = inv(c - (c - a) / factor);
    hi = inv(c + (b - c) / factor);
}

// A positive dy raises both bounds, so the content moves down with the pointer. The shift is made
// in t() units, which keeps the span there unchanged and the drag even on a logarithmic axis too.
void BqPriceScale::pan(double dy) {
    autoScale = false;
    const double a = t(lo), b = t(hi);
    const double d = dy / height * (b - a);
    lo = inv(a + d);
    hi = inv(b + d);
}

// Gives the inclusive range of bars to draw, with spare bars beyond both borders so that partly
// visible ones count. Width 800, spacing 8 and rightEdge 103 give 2 to 104, cut to 99 when n is
// 100. The pair {0, -1} makes loops over an empty series do nothing.
std::pair<std::int64_t, std::int64_t> BqTimeScale::visible(std::int64_t n) const {
    if (n <= 0) return {0, -1};
    const double f = std::floor(rightEdge - width / spacing - 1);
    const double l = std::ceil(rightEdge + 1);
    const double top = static_cast<double>(n - 1);
    // The limits are applied while the value is still a double, because casting NaN or a number
    // outside the integer's range is undefined.
    auto c = [&](double v) { return static_cast<std::int64_t>(bq_charts::clampPinned(std::isnan(v) ? 0 : v, 0, top)); };
    return {c(f), c(l)};
}

// Holds the scale to sensible limits after a move. Bars may shrink to about a quarter of the
// spacing at which they would just fit. With 1000 bars and 100 slots in view, rightEdge stays
// within 49 to 1049, which puts the first or the last bar near the middle at the extremes.
void BqTimeScale::clamp(std::int64_t n) {
    if (n == 0) return;
    const double lowest = std::max(0.0001, width / (static_cast<double>(n) + rightOffset + 8) / 4);
    if (spacing < lowest) spacing = lowest;
    const double half = width / spacing * 0.5;
    const double nd = static_cast<double>(n);
    rightEdge = bq_charts::clampPinned(rightEdge, std::min(half, nd) - 1, nd - 1 + std::max(rightOffset, half));
}

void BqTimeScale::fit(std::int64_t n) {
    if (n == 0 || width <= 0) return;
    if (fitAll) {
        // Half a slot before the first bar, rightOffset slots after the last.
        const double room = std::max(1.0, static_cast<double>(n) - 0.5 + rightOffset);
        spacing = std::max(0.0001, width / room);
        fitting = true;
    } else {
        spacing = bq_charts::clampPinned(width / (static_cast<double>(n) + rightOffset), 0.0001, maxSpacing);
    }
    rightEdge = static_cast<double>(n) - 1 + rightOffset;
    follow = true;
}

void BqTimeScale::showLast(std::int64_t n, std::int64_t k) {
    if (width <= 0) return;
    spacing = bq_charts::clampPinned(width / (static_cast<double>(k) + rightOffset), 0.0001, 80);
    rightEdge = static_cast<double>(n) - 1 + rightOffset;
    follow = true;
}

// Shifts the view by dx pixels without bounding it, since the bar count is not known here; clamp()
// does that.
double BqTimeScale::pan(double dx) {
    fitting = false;
    rightEdge -= dx / spacing;
    return rightEdge;
}

// The bar under anchorX is rightEdge - (width - anchorX) / spacing, and the new rightEdge is
// solved so that this index stays the same.
void BqTimeScale::zoom(double factor, double anchorX) {
    fitting = false;
    const double old = spacing;
    // A fit with fitAll can leave the spacing above maxSpacing. Allowing the old spacing as the
    // upper limit stops the next zoom from jumping back to the cap.
    const double nw = bq_charts::clampPinned(spacing * factor, 0.0001, std::max(maxSpacing, old));
    rightEdge = rightEdge - (width - anchorX) / old + (width - anchorX) / nw;
    spacing = nw;
}

// Without fitting or follow, rightEdge stays put, so a user who looks at older bars doesn't see
// them move when a new one arrives.
void BqTimeScale::onAppend(std::int64_t n) {
    if (fitAll && fitting) return fit(n);
    if (follow) rightEdge = static_cast<double>(n) - 1 + rightOffset;
}

void BqTimeScale::onWidth(std::int64_t n) {
    if (fitAll && fitting) fit(n);
}

namespace bq_charts {

// Rounds x up to 1, 2, 2.5, 5 or 10 times a power of ten: 0.03 becomes 0.05. The factor just below
// one keeps a value that is a rounding error above a nice step from going to the next one. The
// entry 10 also covers a logarithm that falls a hair short of a whole number.
double niceStep(double x) {
    if (!(std::isfinite(x) && x > 0)) return 1;
    const double p = std::pow(10.0, std::floor(std::log(x) / std::log(10.0)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= x * 0.999999999) return m * p;
    return p * 10;
}

bool spacingOk(const BqPriceScale& s, const std::vector<double>& ticks, double minSpacing) {
    for (std::size_t i = 1; i < ticks.size(); ++i)
        if (std::fabs(s.yOf(ticks[i - 1]) - s.yOf(ticks[i])) < minSpacing) return false;
    return true;
}

// Fills out with tick prices and returns the step: in percent points for percent mode, in price
// units for the plain path, and 0 for logarithmic ticks that have no single step. k is how many
// gaps of minSpacing fit the height.
double priceTicks(const BqPriceScale& s, std::vector<double>& out, double minSpacing) {
    out.clear();
    const double n = std::floor(s.height / minSpacing);
    const double k = std::max(n, 1.0);
    auto inWindow = [&](double v) { return s.lo * 0.999999999 <= v && v <= s.hi * 1.000000001; };
    if (s.mode == BqScaleMode::log && s.lo > 0 && s.hi / s.lo > 8) {
        const int e0 = static_cast<int>(std::floor(std::log10(s.lo)));
        const int e1 = static_cast<int>(std::ceil(std::log10(s.hi)));
        static const std::vector<std::vector<double>> sets = {{1, 2, 3, 5, 7}, {1, 2, 5}, {1, 5}, {1}};
        // Goes from the densest set of multiples to the sparsest and stops at the first whose
        // neighbours are far enough apart. If even whole decades are too close, the code below
        // skips some: 10 exponents with k = 4 give every third.
        for (const auto& set : sets) {
            out.clear();
            for (int e = e0; e <= e1; ++e)
                for (double m : set) {
                    const double v = m * std::pow(10.0, e);
                    if (inWindow(v)) out.push_back(v);
                }
            if (spacingOk(s, out, minSpacing)) return 0;
        }
        out.clear();
        const int step = std::max(static_cast<int>(std::ceil((e1 - e0 + 1) / k)), 1);
        for (int e = e0; e <= e1; e += step) {
            const double v = std::pow(10.0, e);
            if (inWindow(v)) out.push_back(v);
        }
        return 0;
    }
    if (s.mode == BqScaleMode::percent) {
        const double pLo = s.t(s.lo), pHi = s.t(s.hi);
        const double step = niceStep((pHi - pLo) / k);
        for (double w = std::ceil(pLo / step) * step; w <= pHi + 1e-9 * step && out.size() <= 200; w += step)
            out.push_back(s.base * (w / 100 + 1));
        return step;
    }
    const double step = niceStep((s.hi - s.lo) / k);
    if (std::isfinite(s.lo / step)) {
        // Multiplying a counter by the step avoids the drift of repeated adding. The limit on the
        // size also ends the loop when j is so large that adding 1 no longer changes it.
        for (double j = std::ceil(s.lo / step);; j += 1) {
            const double v = j * step;
            if (v > s.hi + 1e-9 * step) break;
            out.push_back(v);
            if (out.size() > 200) break;
        }
    }
    // Even price steps crowd together towards the top of a logarithmic axis, so a tick is kept
    // when it is minSpacing away from the last kept one.
    if (s.mode == BqScaleMode::log && !out.empty()) {
        std::size_t kept = 1;
        for (std::size_t i = 1; i < out.size(); ++i)
            if (std::fabs(s.yOf(out[kept - 1]) - s.yOf(out[i])) >= minSpacing) out[kept++] = out[i];
        out.resize(kept);
    }
    return step;
}

// Works in two passes: the first goes down from the heaviest weight to find how light a bar may be
// before labels crowd, the second places ticks at least 92 pixels apart. Counting gives up beyond
// twice the room, which keeps it cheap on long series.
void timeTicks(BqTimeline& tl, const BqTimeScale& ts, std::vector<BqTimeTick>& out) {
    out.clear();
    const std::int64_t n = tl.length();
    if (n == 0 || ts.width <= 0) return;
    const auto [first, last] = ts.visible(n);
    const std::int64_t maxTicks = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(ts.width / 92)), 1);
    const MaxU8Pyramid& w = tl.weights();
    int threshold = 1;
    for (int wt = 10; wt >= 1; --wt) {
        std::int64_t count = 0;
        w.each(first, last, wt, [&](std::int64_t) { return ++count <= 2 * maxTicks; });
        if (count > 2 * maxTicks) {
            // Far too many bars at this weight, so the next heavier one is used; 10 has nothing
            // above it. A count only slightly too high keeps wt, and the second pass thins it.
            threshold = wt == 10 ? 10 : wt + 1;
            break;
        }
        if (count > 0 && ts.width / static_cast<double>(count) < 92) {
            threshold = wt;
            break;
        }
    }
    const U8Buf& bytes = tl.weightBytes();
    w.each(first, last, threshold, [&](std::int64_t i) {
        const double x = ts.xOf(static_cast<double>(i));
        if (x < -92 || x > ts.width + 92) return true;
        const int wi = bytes[i] & 0x7F;
        if (!out.empty() && x - out.back().x < 92) {
            // In a crowd the heavier bar wins, so a year start displaces a nearby day. This relies
            // on the bars coming in ascending order: the replacement lies further right and can't
            // get closer to the tick before.
            if (wi > out.back().weight) out.back() = BqTimeTick{i, wi, x};
            return true;
        }
        out.push_back(BqTimeTick{i, wi, x});
        return out.size() < 80;
    });
}

namespace {
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}  // namespace

QString two(int n) { return n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n); }

QString timeLabel(std::int64_t local, int weight, bool intraday) {
    const BqCivil c = civil(local);
    const QString mon = QString::fromLatin1(kMonths[c.month - 1]);
    if (weight >= 10) return QString::number(c.year);
    if (weight == 9) return intraday ? QString::number(c.day) + u' ' + mon : mon;
    if (weight == 8) return intraday ? QString::number(c.day) + u' ' + mon : QString::number(c.day);
    if (weight >= 2) return two(c.hour) + u':' + two(c.minute);
    return two(c.hour) + u':' + two(c.minute) + u':' + two(c.second);
}

QString weekdayName(std::int64_t ms) {
    std::int64_t d = ms / 86'400'000;
    // Division truncates towards zero, so times before 1970 need one day less unless they fall on
    // midnight: -1 ms belongs to day -1, a Wednesday. Day 0 was a Thursday, hence the 4 below.
    if (ms % 86'400'000 != 0 && ms < 0) --d;
    return QString::fromLatin1(kDays[((d + 4) % 7 + 7) % 7]);
}

QString timeLabelFull(std::int64_t local, bool intraday) {
    const BqCivil c = civil(local);
    const int yy = ((c.year % 100) + 100) % 100;
    QString s = weekdayName(local) + u' ' + QString::number(c.day) + u' ' + QString::fromLatin1(kMonths[c.month - 1]) +
                QStringLiteral(" '") + two(yy);
    if (intraday) s += QStringLiteral("  ") + two(c.hour) + u':' + two(c.minute);
    return s;
}

namespace {
// Fixed-point text of |v| rounding the exact binary value with ties away from
// zero: printf rounds the exact value correctly except at exact ties, where it
// goes to even; an exact tie is detected with more digits and fixed up.
QString fixedAbs(double v, int decimals) {
    v = std::fabs(v);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals + 30, v);
    // buf holds enough digits to see whether the remainder is exactly one half
    std::string s(buf);
    const auto dot = s.find('.');
    // Cuts the digits instead of rounding them, then decides by the first digit dropped. For 0.125
    // with two decimals keep is 0.12 and rest starts with 5, which gives 0.13.
    std::string keep = decimals > 0 ? s.substr(0, dot + 1 + static_cast<std::size_t>(decimals)) : s.substr(0, dot);
    const std::string rest = s.substr(dot + 1 + static_cast<std::size_t>(decimals));
    bool up = false;
    if (!rest.empty()) {
        if (rest[0] > '5') up = true;
        else if (rest[0] == '5') up = true;  // the exact value is >= half: away from zero
    }
    if (up) {
        int i = static_cast<int>(keep.size()) - 1;
        for (; i >= 0; --i) {
            if (keep[static_cast<std::size_t>(i)] == '.') continue;
            if (keep[static_cast<std::size_t>(i)] == '9') keep[static_cast<std::size_t>(i)] = '0';
            else {
                ++keep[static_cast<std::size_t>(i)];
                break;
            }
        }
        // The carry ran through every digit, as when 999.5 without decimals becomes 000, so a
        // leading 1 makes it 1000.
        if (i < 0) keep.insert(keep.begin(), '1');
    }
    return QString::fromLatin1(keep.c_str());
}
}  // namespace

QString formatPrice(double value, int decimals) {
    if (!std::isfinite(value)) return QStringLiteral("\u2014");
    decimals = std::clamp(decimals, 0, 20);
    const QString s = fixedAbs(value, decimals);
    const qsizetype dot = s.indexOf(u'.');
    const QString ip = dot < 0 ? s : s.left(dot);
    const QString frac = dot < 0 ? QString() : s.mid(dot);
    QString out;
    if (value < 0) out += QChar(0x2212);
    // Grouping starts at five digits: 1234 stays as it is, 12345 becomes 12,345.
    if (ip.size() >= 5) {
        for (qsizetype i = 0; i < ip.size(); ++i) {
            if (i > 0 && (ip.size() - i) % 3 == 0) out += u',';
            out += ip[i];
        }
    } else {
        out += ip;
    }
    return out + frac;
}

int decimalsFor(double step) {
    if (!(step > 0)) return 2;
    double x = step;
    for (int i = 0; i < 8; ++i) {
        const double a = std::fabs(x - std::round(x));
        const double tol = 1e-7 * std::max(std::fabs(x), 1.0);
        if (std::isnan(a) || a <= tol) return i;
        x *= 10;
    }
    return 8;
}

QString formatCompact(double v) {
    if (!std::isfinite(v)) return QStringLiteral("\u2014");
    const double a = std::fabs(v);
    double q = v;
    const char* suffix = nullptr;
    if (a >= 1e9) q = v / 1e9, suffix = "B";
    else if (a >= 1e6) q = v / 1e6, suffix = "M";
    else if (a >= 1e3) q = v / 1e3, suffix = "k";
    auto fixed = [](double x, int d) {
        QString t = fixedAbs(x, d);
        return x < 0 ? QStringLiteral("-") + t : t;
    };
    if (suffix) {
        // Keeps about three significant digits: 1234567 becomes 1.23M and 15300 becomes 15.3k.
        const int d = std::fabs(q) >= 100 ? 0 : std::fabs(q) >= 10 ? 1 : 2;
        return fixed(q, d) + QString::fromLatin1(suffix);
    }
    return fixed(v, v == std::floor(v) ? 0 : 2);
}

}  // namespace bq_charts

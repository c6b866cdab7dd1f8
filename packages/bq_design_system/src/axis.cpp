/*
 * Chooses round tick positions for an axis and turns numbers and times into short labels. Both
 * tick functions pick a step from kSteps scaled by a power of ten and leave the list itself to
 * runFrom. bqAxisNum formats mid-sized values and hands the rest to bqCompact. Times arrive as UTC
 * milliseconds and pass through localFields, whose empty result becomes an empty label.
 */
#include <bq_design_system/axis.h>

#include <bq_core/datetime.h>
#include <bq_core/number_text.h>

#include <cmath>
#include <optional>

namespace {

QString fixed(double x, int decimals) {
    return QString::fromStdString(bq_core::fixedText(x, decimals, bq_core::MinusSign::WhenNegative));
}

// Removes trailing zeros after a decimal point, and the point when bare.
QString trimZeros(QString s) {
    // Without this check the zeros of a whole number would go too, and 100 would become 1.
    if (!s.contains(u'.')) return s;
    while (s.endsWith(u'0')) s.chop(1);
    if (s.endsWith(u'.')) s.chop(1);
    return s;
}

// Running sums from ceil(lo / step) × step while ≤ limit. Stops when adding
// the step no longer moves the value (a step below the values' precision),
// and after a bound on the count, so a degenerate range cannot hang.
std::vector<double> runFrom(double lo, double step, double limit) {
    std::vector<double> out;
    // Written as a negation so that a NaN step is refused as well.
    if (!(step > 0) || !std::isfinite(step)) return out;
    double v = std::ceil(lo / step) * step;
    while (v <= limit && out.size() < 10000) {
        out.push_back(v);
        const double next = v + step;
        if (next == v) break;
        v = next;
    }
    return out;
}

// Must stay ascending: the callers take the first multiple that is large enough.
constexpr double kSteps[] = {1, 2, 2.5, 5, 10};

}  // namespace

std::vector<double> bqAxisTicks(double lo, double hi, int count) {
    if (!(lo < hi)) return {lo};
    const double raw = (hi - lo) / std::max(1, count);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (double m : kSteps)
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    // The slack keeps the last tick when sums round upwards: 0.1 added three times is slightly
    // above 0.3. For 3 to 97 with count 5, raw is 18.8, the step 20, and the ticks are 20, 40, 60
    // and 80.
    return runFrom(lo, step, hi + step * 1e-9);
}

std::vector<double> niceTicks(double lo, double hi, int count) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {};
    if (lo == hi) {
        lo -= 1;
        hi += 1;
    }
    count = std::max(1, count);
    const double span = hi - lo;
    const double mag = std::pow(10.0, std::floor(std::log10(span / count)));
    double step = 10 * mag;
    for (double m : kSteps)
        if (span / (m * mag) <= count) {
            step = m * mag;
            break;
        }
    return runFrom(lo, step, hi + span * 1e-9);
}

QString bqAxisNum(double x) {
    const double a = std::fabs(x);
    if (a == 0) return QStringLiteral("0");
    if (!std::isfinite(x) || a >= 10000 || a < 0.001) return bqCompact(x);
    if (a >= 100) return fixed(x, 0);
    if (a >= 1) return trimZeros(fixed(x, 2));
    return trimZeros(fixed(x, 4));
}

QString bqCompact(double x) {
    if (!std::isfinite(x)) return QStringLiteral("—");
    const double a = std::fabs(x);
    // One decimal is kept while a single digit stands before the point: 1500 gives 1.5k, 15000
    // gives 15k.
    if (a >= 1e9) return fixed(x / 1e9, a < 1e10 ? 1 : 0) + u'B';
    if (a >= 1e6) return fixed(x / 1e6, a < 1e7 ? 1 : 0) + u'M';
    if (a >= 1000) return fixed(x / 1000, a < 10000 ? 1 : 0) + u'k';
    if (a < 100 && x != std::floor(x)) return fixed(x, a >= 10 ? 1 : 2);
    return fixed(x, 0);
}

namespace {

std::optional<bq_core::DateTimeFields> localFields(double ms) {
    // About ±285,000 years: far beyond any real time, inside int64 microseconds.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e15) return std::nullopt;
    const auto whole = static_cast<std::int64_t>(std::round(ms));
    // The limit of 9.0e15 ms becomes 9.0e18 µs, just under the int64 maximum of about 9.22e18.
    return bq_core::localFromUtcMicros(whole * bq_core::kMicrosPerMilli).fields;
}

QString dayText(const bq_core::DateTimeFields& f) {
    const std::string_view m = bq_core::monthAbbrev(f.month);
    return QString::fromLatin1(m.data(), static_cast<qsizetype>(m.size())) + u' ' + QString::number(f.day);
}

}  // namespace

QString fmtDay(double ms) {
    const auto f = localFields(ms);
    return f ? dayText(*f) : QString();
}

QString fmtTime(double ms) {
    const auto f = localFields(ms);
    if (!f) return {};
    // Hour and minute are padded to two digits, and seconds are cut off, not rounded.
    return dayText(*f) + QStringLiteral(" %1:%2").arg(f->hour, 2, 10, QLatin1Char('0')).arg(f->minute, 2, 10, QLatin1Char('0'));
}

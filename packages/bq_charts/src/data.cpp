/*
 * Stores bar times, prices and single values per bar, and tells listeners the lowest index each
 * change touched. Writers bring the columns up to date first and call changed() last, so that
 * listeners read finished data. Searching relies on ascending times: put_() enforces this for
 * single bars, while setTimes() takes the order as given. Weights rank how large a calendar
 * boundary lies between two bars, judged in US-Eastern local time, and share a byte with a gap
 * mark that depends on the smallest step seen.
 */
#include <bq_charts/data.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

// Takes out one entry only, so a callback added twice has to be removed twice.
void BqData::removeListener(const BqCallback& callback) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (*it == callback) {
            listeners_.erase(it);
            return;
        }
    }
}

void BqData::changed(std::int64_t from) {
    ++version_;
    // A ring of the last 32 changes. The version is stored beside the index, so a reader can tell
    // whether a slot still holds the change it looks for.
    touches_[static_cast<std::size_t>(version_) % kTouches] = Touch{version_, std::max<std::int64_t>(from, 0)};
    // Goes by index and reads the size on each turn, because a listener may change the list and so
    // invalidate iterators.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        BqCallback keep = listeners_[i];  // a listener may remove itself
        (*keep)();
    }
}

std::int64_t BqData::lowestChangeSince(std::int64_t version) const {
    if (version == version_) return std::numeric_limits<std::int64_t>::max();
    // a version this never had (another object's): anything may differ
    if (version < 0 || version > version_ || version_ - version > static_cast<std::int64_t>(kTouches)) return 0;
    // The lowest start among the later changes wins: if changes 11, 12 and 13 began at 50, 49 and
    // 51, asking since version 10 gives 49.
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t v = version + 1; v <= version_; ++v) {
        const Touch& t = touches_[static_cast<std::size_t>(v) % kTouches];
        low = std::min(low, t.version == v ? t.from : 0);
    }
    return low;
}

namespace bq_charts {

namespace {
constexpr std::int64_t kDay = 86'400'000;
// Division in C++ cuts toward zero, but times before 1970 need the floor: -1 ms belongs to day -1,
// not day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

BqCivil civil(std::int64_t ms) {
    const std::int64_t days = floorDiv(ms, kDay);
    const std::int64_t msOfDay = ms - days * kDay;
    // Days are counted from 1 March of year 0, which puts the leap day at the end of the year.
    // 146097 days make one 400-year cycle.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floorDiv(z, 146'097);
    const std::int64_t doe = z - era * 146'097;
    // Takes out the leap days before dividing by 365. For 1 January 1970, doe is 135080 and yoe
    // 369, which gives year 1969 with doy 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, and each run of five has 153 days. A doy of 306 gives mp 10 and day
    // 1, that is 1 January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began in March, so 1969 becomes 1970 here.
    if (m <= 2) ++y;
    const std::int64_t secs = msOfDay / 1000;
    return BqCivil{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), static_cast<int>(secs / 3600),
                   static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

// Inverse of the date part of civil(), with the same year starting in March; 1 January 1970 gives
// 0.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = m > 2 ? m - 3 : m + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

int boundaryWeight(std::int64_t a, std::int64_t b) {
    const BqCivil p = civil(a), c = civil(b);
    if (p.year != c.year) return 10;
    if (p.month != c.month) return 9;
    if (p.day != c.day) return 8;
    // The new hour decides: 11:59 to 12:00 gives 7, 09:59 to 10:00 gives 6.
    if (p.hour != c.hour) return c.hour % 6 == 0 ? 7 : 6;
    if (p.minute == c.minute) return 1;
    // Compares blocks of minutes, not exact marks, so a bar that skips the mark still counts:
    // 10:10 to 10:40 gives 5, and 10:14 to 10:15 gives 4.
    if (p.minute / 30 != c.minute / 30) return 5;
    if (p.minute / 15 != c.minute / 15) return 4;
    if (p.minute / 5 != c.minute / 5) return 3;
    return 2;
}

}  // namespace bq_charts

std::int64_t UsEastern::offsetMs(std::int64_t u) const {
    using namespace bq_charts;
    // The year is read in standard time, as the offset is not known yet; that is the time in force
    // at New Year.
    const int y = civil(u - 18'000'000).year;
    // Day 0 was a Thursday, hence + 4 to make Sunday 0. The second modulo keeps days before 1970
    // in 0..6.
    auto weekday = [](std::int64_t d) { return static_cast<int>(((d + 4) % 7 + 7) % 7); };
    auto firstSunday = [&](std::int64_t d) { return d + (7 - weekday(d)) % 7; };
    // 02:00 EST is 07:00 UTC. In 2024, 1 March was a Friday, so the first Sunday is the 3rd and
    // the second is the 10th.
    const std::int64_t start = (firstSunday(daysFromCivil(y, 3, 1)) + 7) * 86'400'000 + 25'200'000;
    // The clock still runs on daylight time here, so 02:00 is 06:00 UTC.
    const std::int64_t end = firstSunday(daysFromCivil(y, 11, 1)) * 86'400'000 + 21'600'000;
    return start <= u && u < end ? -14'400'000 : -18'000'000;
}

const UsEastern& UsEastern::instance() {
    static const UsEastern zone;
    return zone;
}

double BqTimeline::time(std::int64_t i) const {
    if (i < 0 || i >= times_.length) throw std::out_of_range("bar index " + std::to_string(i) + " out of range");
    return times_[i];
}

std::int64_t BqTimeline::localOf(double t) const {
    const auto ms = static_cast<std::int64_t>(t);
    return ms + zone().offsetMs(ms);
}

std::int64_t BqTimeline::local(std::int64_t i) const { return localOf(time(i)); }

int BqTimeline::weight(std::int64_t i) const {
    if (i < 0 || i >= weightBytes_.length) throw std::out_of_range("bar index " + std::to_string(i) + " out of range");
    // The top bit is the gap mark, not part of the weight.
    return weightBytes_[i] & 0x7F;
}

std::int64_t BqTimeline::indexOf(double t) const {
    std::int64_t lo = 0, hi = times_.length - 1;
    while (lo <= hi) {
        const std::int64_t mid = (lo + hi) / 2;
        const double v = times_[mid];
        if (v < t) lo = mid + 1;
        else if (t < v) hi = mid - 1;
        else return mid;
    }
    // A miss is coded as a negative number that holds the insertion place: in 10, 20, 30 the time
    // 25 belongs at 2 and gives -3.
    return -lo - 1;
}

std::int64_t BqTimeline::floorIndex(double t) const {
    if (isEmpty()) throw std::invalid_argument("floorIndex on an empty timeline");
    const std::int64_t i = indexOf(t);
    if (i >= 0) return i;
    // Turns the code of a miss into the bar before it: -3 gives 1. A time before the first bar
    // gives -1, which is clamped to 0.
    const std::int64_t f = -i - 2;
    return std::clamp<std::int64_t>(f, 0, times_.length - 1);
}

// Needs minStep_ to be current and the bar's time to be stored. The first bar has no predecessor,
// so it gets the top weight and no gap.
std::uint8_t BqTimeline::weightAt(std::int64_t i) const {
    if (i == 0) return 10;
    const int gap = times_[i] - times_[i - 1] > minStep_ * gapFactor ? 0x80 : 0;
    return static_cast<std::uint8_t>(gap | bq_charts::boundaryWeight(localOf(times_[i - 1]), localOf(times_[i])));
}

void BqTimeline::setTimes(std::span<const double> t) {
    times_.clear();
    weightBytes_.clear();
    minStep_ = std::numeric_limits<double>::infinity();
    // The smallest step over the whole set has to be known before any weight is made, since the
    // gap mark depends on it. Equal or falling times do not count as a step.
    for (std::size_t i = 1; i < t.size(); ++i) {
        const double d = t[i] - t[i - 1];
        if (d > 0 && d < minStep_) minStep_ = d;
    }
    times_.addAll(t);
    weightBytes_.ensure(times_.length);
    for (std::int64_t i = 0; i < times_.length; ++i) weightBytes_.add(weightAt(i));
    if (weights_) weights_->rebuild();
}

const MaxU8Pyramid& BqTimeline::weights() {
    if (!weights_) {
        weights_ = std::make_unique<MaxU8Pyramid>(weightBytes_);
        weights_->rebuild();
    }
    return *weights_;
}

void BqTimeline::clearTimeline() {
    times_.clear();
    weightBytes_.clear();
    minStep_ = std::numeric_limits<double>::infinity();
    if (weights_) weights_->rebuild();
}

void BqTimeline::clear() {
    clearTimeline();
    changed();
}

void BqTimeline::regap() {
    const double threshold = minStep_ * gapFactor;
    for (std::int64_t i = 1; i < times_.length; ++i)
        weightBytes_[i] =
            static_cast<std::uint8_t>((weightBytes_[i] & 0x7F) | (times_[i] - times_[i - 1] > threshold ? 0x80 : 0));
}

// Returns true when a bar was appended and false when t is the last bar's time, where the caller
// overwrites the values. An earlier time throws before anything has changed.
bool BqTimeline::put_(double t) {
    if (times_.length > 0) {
        const double c = times_[times_.length - 1];
        if (t == c) return false;
        if (t < c)
            throw std::invalid_argument("time " + std::to_string(static_cast<std::int64_t>(t)) +
                                        " is before the last bar " + std::to_string(static_cast<std::int64_t>(c)));
        if (t - c < minStep_) {
            const bool wasFinite = std::isfinite(minStep_);
            minStep_ = t - c;
            // A shorter step lowers the limit for older bars as well: going from 300000 to 60000
            // drops it from 480000 to 96000, so the earlier steps become gaps. Before the first
            // step there is nothing to mark again.
            if (wasFinite) regap();
        }
    }
    times_.add(t);
    weightBytes_.add(weightAt(times_.length - 1));
    if (weights_) weights_->touch(times_.length - 1);
    return true;
}

namespace {
MinMaxPyramid& made(std::unique_ptr<MinMaxPyramid>& p, const F64Buf& src) {
    if (!p) {
        p = std::make_unique<MinMaxPyramid>(src);
        p->rebuild();
    }
    return *p;
}
}  // namespace

// Pyramids not asked for so far are skipped, not made.
void BqBars::keepSlots(std::int64_t k, std::int64_t from, std::int64_t to) {
    for (const auto& p : {hi_.get(), lo_.get(), vol_.get()})
        if (p) p->keepSlots(k, from, to);
}

MinMaxPyramid& BqBars::hi() { return made(hi_, high_); }
MinMaxPyramid& BqBars::lo() { return made(lo_, low_); }
MinMaxPyramid& BqBars::vol() { return made(vol_, volume_); }

void BqBars::load(std::span<const double> time, std::span<const double> open, std::span<const double> high,
                  std::span<const double> low, std::span<const double> close,
                  std::optional<std::span<const double>> volume) {
    // The times go in first, because a missing volume column is sized by length(). The other
    // columns must be as long as time, as one index reads them all.
    setTimes(time);
    for (F64Buf* b : {&open_, &high_, &low_, &close_, &volume_}) b->clear();
    open_.addAll(open);
    high_.addAll(high);
    low_.addAll(low);
    close_.addAll(close);
    if (volume) volume_.addAll(*volume);
    else volume_.resize(length());
    hi().rebuild();
    lo().rebuild();
    vol().rebuild();
    // Counted before the notice, so listeners already see the new number.
    ++reloads_;
    changed();
}

void BqBars::touchAll(std::int64_t i) {
    hi().touch(i);
    lo().touch(i);
    vol().touch(i);
}

void BqBars::put(double time, double open, double high, double low, double close, double volume) {
    // Read before put_(), which may shorten it; the comparison at the end needs the old value.
    const double step = minStep();
    const bool appended = put_(time);
    const std::int64_t index = length() - 1;
    if (appended) {
        open_.add(open);
        high_.add(high);
        low_.add(low);
        close_.add(close);
        volume_.add(volume);
    } else {
        // The same time replaces the whole bar; merging with the old values is left to tick().
        open_[index] = open;
        high_[index] = high;
        low_[index] = low;
        close_[index] = close;
        volume_[index] = volume;
    }
    touchAll(index);
    // a shorter step re-marks the gaps of every bar
    changed(step == minStep() || !std::isfinite(step) ? index : 0);
}

void BqBars::tick(double time, double price, double volume) {
    if (!isEmpty() && time == times()[length() - 1]) {
        const std::int64_t k = length() - 1;
        double h = high_[k], l = low_[k];
        if (price > h) h = price;
        if (price < l) l = price;
        // A bar put without a volume holds NaN, which would swallow every later tick, so it counts
        // as 0.
        const double v = (std::isnan(volume_[k]) ? 0.0 : volume_[k]) + volume;
        put(time, open_[k], h, l, price, v);
    } else {
        put(time, price, price, price, price, volume);
    }
}

void BqBars::clear() {
    for (F64Buf* b : {&open_, &high_, &low_, &close_, &volume_}) b->clear();
    // Rebuild before listeners run so that they never see pyramids over stale bars.
    if (hi_) hi_->rebuild();
    if (lo_) lo_->rebuild();
    if (vol_) vol_->rebuild();
    ++reloads_;
    // Comes last, since it sends the notice.
    BqTimeline::clear();
}

MinMaxPyramid& BqValues::mm() { return made(mm_, values_); }

void BqValues::load(std::span<const double> values) {
    values_.clear();
    values_.addAll(values);
    mm().rebuild();
    changed();
}

void BqValues::set(std::int64_t i, double value) {
    if (i < 0) throw std::out_of_range("value index " + std::to_string(i) + " out of range");
    // Writing past the end also creates the slots between: with 5 values, set(8, v) adds 5 to 8,
    // so the change is reported from 5, not 8.
    const std::int64_t from = std::min(i, values_.length);
    if (i >= values_.length) {
        const std::int64_t old = values_.length;
        values_.resize(i + 1);
        for (std::int64_t j = old; j < i; ++j) mm().touch(j);
    }
    values_[i] = value;
    mm().touch(i);
    changed(from);
}

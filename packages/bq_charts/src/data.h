#pragma once
// Observable chart data: the timeline of bar times with boundary weights in
// US-Eastern local time, OHLCV bars and one value per bar.
#include <bq_charts/lod.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

// A change callback; listeners are added and removed by the identity of the
// callback object.
using BqCallback = std::shared_ptr<const std::function<void()>>;
inline BqCallback bqCallback(std::function<void()> f) {
    return std::make_shared<const std::function<void()>>(std::move(f));
}

class BqData {
public:
    BqData() = default;
    BqData(const BqData&) = delete;
    BqData& operator=(const BqData&) = delete;
    virtual ~BqData() = default;

    void addListener(BqCallback callback) { listeners_.push_back(std::move(callback)); }
    void removeListener(const BqCallback& callback);
    // Notifies the listeners of a change; `from` is the lowest index the change
    // touched (0 when any may have changed).
    void changed(std::int64_t from = 0);
    std::int64_t version() const { return version_; }
    std::size_t listenerCount() const { return listeners_.size(); }
    // The lowest index touched by the changes made after `version` (the
    // largest int64 when there were none); 0 once those changes are more than
    // the few this keeps.
    std::int64_t lowestChangeSince(std::int64_t version) const;
    // Keeps, in the level-of-detail pyramids this data has made, the extremes
    // of the slots of k bars that cover bars from..to (MinMaxPyramid::keepSlots).
    virtual void keepSlots(std::int64_t, std::int64_t, std::int64_t) {}

private:
    std::vector<BqCallback> listeners_;
    std::int64_t version_ = 0;
    struct Touch {
        std::int64_t version = 0, from = 0;
    };
    static constexpr std::size_t kTouches = 32;
    std::array<Touch, kTouches> touches_{};
};

class BqTimeZone {
public:
    virtual ~BqTimeZone() = default;
    virtual std::int64_t offsetMs(std::int64_t utcMs) const = 0;
};

// US-Eastern offset by the rule in force since 2007: daylight time from the
// second Sunday of March 02:00 EST to the first Sunday of November 02:00 EDT.
class UsEastern final : public BqTimeZone {
public:
    std::int64_t offsetMs(std::int64_t utcMs) const override;
    static const UsEastern& instance();
};

struct BqCivil {
    int year, month, day, hour, minute, second;
};

namespace bq_charts {
BqCivil civil(std::int64_t ms);
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
int boundaryWeight(std::int64_t previousLocal, std::int64_t currentLocal);
}  // namespace bq_charts

class BqTimeline : public BqData {
public:
    BqTimeline() = default;

    const BqTimeZone& zone() const { return UsEastern::instance(); }
    static constexpr double gapFactor = 1.6;

    std::int64_t length() const { return times_.length; }
    bool isEmpty() const { return times_.length == 0; }
    double time(std::int64_t i) const;
    std::int64_t local(std::int64_t i) const;
    int weight(std::int64_t i) const;
    std::int64_t indexOf(double t) const;
    std::int64_t floorIndex(double t) const;
    void setTimes(std::span<const double> times);
    void clear();
    double minStep() const { return minStep_; }

    const F64Buf& times() const { return times_; }
    const U8Buf& weightBytes() const { return weightBytes_; }
    const MaxU8Pyramid& weights();

protected:
    bool put_(double t);
    void clearTimeline();

private:
    void regap();
    std::uint8_t weightAt(std::int64_t i) const;
    std::int64_t localOf(double t) const;
    F64Buf times_;
    U8Buf weightBytes_;
    std::unique_ptr<MaxU8Pyramid> weights_;
    double minStep_ = std::numeric_limits<double>::infinity();
};

class BqBars : public BqTimeline {
public:
    BqBars() = default;
    void load(std::span<const double> time, std::span<const double> open, std::span<const double> high,
              std::span<const double> low, std::span<const double> close,
              std::optional<std::span<const double>> volume = std::nullopt);
    void put(double time, double open, double high, double low, double close,
             double volume = std::numeric_limits<double>::quiet_NaN());
    void tick(double time, double price, double volume);
    void clear();
    // How many times load or clear replaced the bars. A listener that sees it
    // change knows every bar may be new, even when the count stayed the same.
    std::int64_t reloadCount() const { return reloads_; }

    const F64Buf& open() const { return open_; }
    const F64Buf& high() const { return high_; }
    const F64Buf& low() const { return low_; }
    const F64Buf& close() const { return close_; }
    const F64Buf& volume() const { return volume_; }
    MinMaxPyramid& hi();
    MinMaxPyramid& lo();
    MinMaxPyramid& vol();
    void keepSlots(std::int64_t k, std::int64_t from, std::int64_t to) override;

private:
    void touchAll(std::int64_t i);
    F64Buf open_, high_, low_, close_, volume_;
    std::unique_ptr<MinMaxPyramid> hi_, lo_, vol_;
    std::int64_t reloads_ = 0;
};

class BqValues : public BqData {
public:
    BqValues() = default;
    void load(std::span<const double> values);
    void set(std::int64_t i, double value);
    double at(std::int64_t i) const {
        return i < 0 || i >= values_.length ? std::numeric_limits<double>::quiet_NaN() : values_[i];
    }
    std::int64_t length() const { return values_.length; }
    const F64Buf& values() const { return values_; }
    MinMaxPyramid& mm();
    void keepSlots(std::int64_t k, std::int64_t from, std::int64_t to) override {
        if (mm_) mm_->keepSlots(k, from, to);
    }

private:
    F64Buf values_;
    std::unique_ptr<MinMaxPyramid> mm_;
};

#pragma once
// Shared by the study tests: the engine library's backend, bar fixtures, a
// replaced live clock and a backend wrapper that counts and fails on demand.
#include <bq_charts/controller.h>
#include <bq_charts_finance/study_compute.h>
#include <bq_engine/ffi/ta_ffi.h>

#include <gtest/gtest.h>

#include <QLibrary>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace study_test {

// The backend over the engine library, opened once for the test program.
inline std::shared_ptr<TaBackend> engine() {
    static QLibrary* lib = [] {
        auto* l = new QLibrary(QStringLiteral(BQ_REAL_ENGINE));
        if (!l->load()) ADD_FAILURE() << l->errorString().toStdString();
        return l;
    }();
    static std::shared_ptr<TaBackend> b = TaFfi::fromLibrary(lib, QStringLiteral("0.1.0"));
    return b;
}

struct Series {
    std::vector<double> time, open, high, low, close, volume;
    std::size_t size() const { return time.size(); }
};

// A reproducible random walk: daily bars (one a day at 21:00 UTC) or one-minute
// bars of 390-minute sessions from 14:30 UTC on consecutive days.
inline Series walk(std::size_t n, bool minutes, unsigned seed = 7) {
    Series s;
    std::uint64_t x = seed * 2654435761u + 1;
    auto rnd = [&x] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(x >> 11) / 9007199254740992.0;
    };
    double price = 412.5;
    const double day = 86'400'000, start = 1'764'622'800'000;  // 2025-12-01 21:00 UTC
    for (std::size_t i = 0; i < n; ++i) {
        double t;
        if (minutes) {
            const std::size_t d = i / 390, m = i % 390;
            t = start - 6.5 * 3'600'000 + static_cast<double>(d) * day + static_cast<double>(m) * 60'000;
        } else {
            t = start + static_cast<double>(i) * day;
        }
        const double open = price;
        const double close = std::max(1.0, open * (1 + (rnd() - 0.5) * (minutes ? 0.004 : 0.04)));
        const double high = std::max(open, close) * (1 + rnd() * 0.01);
        const double low = std::min(open, close) * (1 - rnd() * 0.01);
        s.time.push_back(t);
        s.open.push_back(open);
        s.high.push_back(high);
        s.low.push_back(low);
        s.close.push_back(close);
        s.volume.push_back(std::round(1000 + rnd() * 9000));
        price = close;
    }
    return s;
}

inline void load(BqBars& bars, const Series& s, std::size_t n) {
    auto part = [n](const std::vector<double>& v) { return std::span<const double>(v.data(), n); };
    bars.load(part(s.time), part(s.open), part(s.high), part(s.low), part(s.close),
              std::span<const double>(s.volume.data(), n));
}
inline void load(BqBars& bars, const Series& s) { load(bars, s, s.size()); }

// Bit-for-bit equality, NaN equal to NaN.
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Replaces the live clock for one test; restores the wall clock after.
class ClockFixture {
public:
    ClockFixture() {
        bq_charts_finance::setLiveClock([this] { return now; });
    }
    ~ClockFixture() { bq_charts_finance::setLiveClock({}); }
    std::int64_t now = 1'800'000'000'000'000;  // microseconds
};

// Wraps a backend: counts batch computations and streams, and fails any of
// them while told to.
class ScriptedBackend final : public TaBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<TaBackend> inner) : inner_(std::move(inner)) {}
    int batches = 0, streams = 0, updates = 0;
    bool failBatch = false, failStream = false, failUpdate = false;

    const std::vector<TaFunctionInfo>& functions() override { return inner_->functions(); }
    const TaFunctionInfo* find(const QString& name) override { return inner_->find(name); }
    QString label() const override { return inner_->label(); }
    std::vector<std::vector<double>> computeSync(const QString& name, const TaInputs& inputs,
                                                 const TaParams& params = {}) override {
        ++batches;
        if (failBatch) throw TaException(-9, QStringLiteral("batch refused"));
        return inner_->computeSync(name, inputs, params);
    }
    int lookback(const QString& name, const TaParams& params = {}) override { return inner_->lookback(name, params); }
    std::unique_ptr<TaStream> stream(const QString& name, int scale, const TaParams& params = {}) override {
        ++streams;
        if (failStream) throw TaException(-7, QStringLiteral("no stream today"));
        return std::make_unique<Stream>(*this, inner_->stream(name, scale, params));
    }

private:
    class Stream final : public TaStream {
    public:
        Stream(ScriptedBackend& owner, std::unique_ptr<TaStream> inner) : owner_(owner), inner_(std::move(inner)) {}
        void update(const TaBar& bar, std::span<double> out) override {
            ++owner_.updates;
            if (owner_.failUpdate) throw TaException(-8, QStringLiteral("update refused"));
            inner_->update(bar, out);
        }
        int outputCount() const override { return inner_->outputCount(); }
        void close() override { inner_->close(); }

    private:
        ScriptedBackend& owner_;
        std::unique_ptr<TaStream> inner_;
    };
    std::shared_ptr<TaBackend> inner_;
};

}  // namespace study_test

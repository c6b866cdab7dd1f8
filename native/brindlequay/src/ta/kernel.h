// The shape every technical-analysis function takes, and the views of inputs
// and outputs that the batch loop and the stream hand to it.
//
// A function is a struct K with
//   static constexpr const char* kName, kGroup, kLabel;
//   static constexpr uint32_t kInputs;             // input mask
//   static constexpr std::array<ParamSpec, P> kParams;
//   static constexpr std::array<const char*, M> kOutputs;
//   static constexpr int kExactness;
//   static int lookback(const double* params);     // resolved parameters
//   K(const double* params, int64_t scale);
//   template <class In, class Out> void step(const In&, const Out&);
// step() consumes one bar and writes every output for it. The batch form runs
// step() over the bars with ArrayIn/ArrayOut, the stream form once per update
// with CellIn/CellOut: the same code, so the same bits.
#pragma once

#include "brindlequay.h"
#include "ta/exact.h"

#include <array>
#include <cstdint>
#include <limits>

namespace bq::ta {

struct ParamSpec {
    const char* name;
    int type;  // BQ_TA_PARAM_INT, _REAL, _MATYPE
    double def, min, max;
};

constexpr uint32_t bit(int k) { return 1u << k; }
constexpr uint32_t kOHLC = bit(BQ_TA_IN_OPEN) | bit(BQ_TA_IN_HIGH) | bit(BQ_TA_IN_LOW) | bit(BQ_TA_IN_CLOSE);
constexpr uint32_t kHLC = bit(BQ_TA_IN_HIGH) | bit(BQ_TA_IN_LOW) | bit(BQ_TA_IN_CLOSE);
constexpr uint32_t kClose = bit(BQ_TA_IN_CLOSE);
constexpr uint32_t kHL = bit(BQ_TA_IN_HIGH) | bit(BQ_TA_IN_LOW);
constexpr uint32_t kVolume = bit(BQ_TA_IN_VOLUME);
constexpr uint32_t kX0 = bit(BQ_TA_IN_X0);
constexpr uint32_t kX1 = bit(BQ_TA_IN_X1);
constexpr uint32_t kReal0 = bit(BQ_TA_IN_REAL0);

constexpr double kMaxPeriod = 100000.0;
constexpr ParamSpec periodParam(const char* name, double def, double min = 2.0) {
    return {name, BQ_TA_PARAM_INT, def, min, kMaxPeriod};
}
constexpr ParamSpec maTypeParam(const char* name) { return {name, BQ_TA_PARAM_MATYPE, 0.0, 0.0, 8.0}; }

struct ArrayIn {
    const void* const* slots;
    int64_t i;
    int64_t at(int k) const { return static_cast<const int64_t*>(slots[k])[i]; }
    double real(int k) const { return static_cast<const double*>(slots[k])[i]; }
    int32_t session() const { return static_cast<const int32_t*>(slots[BQ_TA_IN_SESSION])[i]; }
};

struct CellIn {
    const void* const* slots;
    int64_t at(int k) const { return *static_cast<const int64_t*>(slots[k]); }
    double real(int k) const { return *static_cast<const double*>(slots[k]); }
    int32_t session() const { return *static_cast<const int32_t*>(slots[BQ_TA_IN_SESSION]); }
};

struct ArrayOut {
    double* const* outs;
    int64_t i;
    void set(int k, double v) const { outs[k][i] = v; }
};

struct CellOut {
    double* out;
    void set(int k, double v) const { out[k] = v; }
};

inline int intParam(const double* p, int k) { return static_cast<int>(p[k]); }

constexpr ParamSpec realParam(const char* name, double def, double min, double max) {
    return {name, BQ_TA_PARAM_REAL, def, min, max};
}

// The catalogue fields of a function, in one line.
#define BQ_TA_DESCRIBE(NAME, GROUP, LABEL, INPUTS, EXACTNESS)  \
    static constexpr const char* kName = NAME;                 \
    static constexpr const char* kGroup = GROUP;               \
    static constexpr const char* kLabel = LABEL;               \
    static constexpr uint32_t kInputs = INPUTS;                \
    static constexpr int kExactness = EXACTNESS;
// How the function is defined where charting programs differ (optional).
#define BQ_TA_HELP(TEXT) static constexpr const char* kHelp = TEXT;
#define BQ_TA_NO_PARAMS static constexpr std::array<ParamSpec, 0> kParams{};
#define BQ_TA_PARAMS(...) static constexpr auto kParams = std::to_array<ParamSpec>({__VA_ARGS__});
#define BQ_TA_OUTPUTS(...) static constexpr auto kOutputs = std::to_array<const char*>({__VA_ARGS__});

// Runs step() over bars [from, to) of a batch.
template <class K> void runSteps(K& kernel, const void* const* slots, double* const* outs, int64_t from, int64_t to) {
    ArrayIn in{slots, 0};
    ArrayOut out{outs, 0};
    for (int64_t i = from; i < to; ++i) {
        in.i = i;
        out.i = i;
        kernel.step(in, out);
    }
}

// Steps a kernel over bars [from, to) of a batch without writing its outputs:
// a kernel whose state is fixed by its last to - from bars reaches, from a
// fresh start, the state it would have after every bar before to.
template <class K> void replaySteps(K& kernel, const void* const* slots, int64_t from, int64_t to) {
    double scratch[8];
    ArrayIn in{slots, 0};
    const CellOut out{scratch};
    for (int64_t i = from; i < to; ++i) {
        in.i = i;
        kernel.step(in, out);
    }
}

// Writes NaN to the first m outputs.
template <class Out> void setNaN(const Out& out, int m) {
    for (int k = 0; k < m; ++k) out.set(k, std::numeric_limits<double>::quiet_NaN());
}

}  // namespace bq::ta

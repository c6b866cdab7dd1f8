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

constexpr double kMaxPeriod = 100000.0;
constexpr ParamSpec periodParam(const char* name, double def, double min = 2.0) {
    return {name, BQ_TA_PARAM_INT, def, min, kMaxPeriod};
}
constexpr ParamSpec maTypeParam(const char* name) { return {name, BQ_TA_PARAM_MATYPE, 0.0, 0.0, 8.0}; }

struct ArrayIn {
    const void* const* slots;
    int64_t i;
    int64_t at(int k) const { return static_cast<const int64_t*>(slots[k])[i]; }
    int32_t session() const { return static_cast<const int32_t*>(slots[BQ_TA_IN_SESSION])[i]; }
};

struct CellIn {
    const void* const* slots;
    int64_t at(int k) const { return *static_cast<const int64_t*>(slots[k]); }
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

}  // namespace bq::ta

// The registry of technical-analysis functions: one record per function, from
// which the catalogue, the lookbacks, the batch calls and the streams derive.
#pragma once

#include "ta/kernel.h"

#include <cstdint>

namespace bq::ta {

struct FunctionSpec {
    const char* name;
    const char* group;
    const char* label;
    uint32_t inputs;
    const ParamSpec* params;
    int nparams;
    const char* const* outputs;
    int noutputs;
    int exactness;
    int flags;
    int (*lookback)(const double* params);
    void (*batch)(const double* params, int64_t scale, const void* const* slots, double* const* outs, int64_t n);
    void* (*stream)(const double* params, int64_t scale);
    const char* help;  // the function's help text, "" when it has none
    // Inputs the function cannot answer: the reason for the first of bars
    // [0, n), or null; null where every input has a value.
    const char* (*check)(const void* const* slots, int64_t n);
};

struct FunctionList {
    const FunctionSpec* items;
    int count;
};

// The groups of the catalogue, each from its own translation unit, in
// catalogue order.
FunctionList coreFunctions();
FunctionList overlapFunctions();
FunctionList momentumFunctions();
FunctionList volumeFunctions();
FunctionList volatilityFunctions();
FunctionList statisticFunctions();
FunctionList cycleFunctions();
FunctionList mathFunctions();
FunctionList patternFunctions();
FunctionList patternFunctionsTwo();
FunctionList patternFunctionsMore();

const FunctionSpec* functionAt(int fn);
int functionCount();

// Fills out[0 .. f.nparams) from the caller's values, NaN taking the default;
// a negative code (with the last error set) for a wrong count, kind or range.
int resolveParams(const FunctionSpec& f, const double* raw, int32_t count, double* out);

}  // namespace bq::ta

// The one registry of technical-analysis functions. The catalogue records, the
// lookbacks, the batch calls and the streams are all derived from the lists of
// the groups (core_functions.cpp, overlap_functions.cpp, ...), concatenated in
// catalogue() below; adding a function is one entry in its group's list.
#include "ta/registry.h"

#include "core.h"
#include "ta/spec_of.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace bq::ta {

namespace {

// The catalogue, in function-number order.
const std::vector<FunctionSpec>& catalogue() {
    // Built once, on the first call, and never changed afterwards, so the addresses functionAt()
    // hands out stay valid and a stream can keep one as its spec. A record's position in this
    // vector is its function number.
    static const std::vector<FunctionSpec> all = [] {
        std::vector<FunctionSpec> v;
        // The order of the groups fixes the numbers: if the first list held 10 records, the second
        // would start at 10. Putting a record anywhere but at the very end renumbers those after
        // it.
        for (FunctionList (*group)() : {coreFunctions, overlapFunctions, momentumFunctions, volumeFunctions,
                                        volatilityFunctions, statisticFunctions, cycleFunctions, mathFunctions,
                                        patternFunctions, patternFunctionsTwo, patternFunctionsMore}) {
            // The records are copied, but the names, parameter lists and output lists they point
            // to are not, so those must outlive the catalogue.
            const FunctionList l = group();
            v.insert(v.end(), l.items, l.items + l.count);
        }
        return v;
    }();
    return all;
}

// Indexed by the same number k as the slots and the mask bits (1u << k), so the order here must
// follow the BQ_TA_IN_ numbers or an error names the wrong input.
const char* const kInputNames[BQ_TA_INPUT_COUNT] = {"open",  "high",    "low",  "close", "volume",
                                                    "x0",    "x1",      "real0", "real1", "periods",
                                                    "bid",   "ask",     "bid_size", "ask_size", "session"};

std::string number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Hands back what bq::fail returns. The callers test for rc < 0, so code must be one that makes
// that negative.
int failFor(const FunctionSpec& f, int code, const std::string& text) {
    return bq::fail(code, std::string(f.name) + ": " + text);
}

// Copies the input block, taking "close" for "x0" where "x0" is not given, and
// checks that every input the function reads is supplied.
int resolveSlots(const FunctionSpec& f, const void* const* in, const void** slots) {
    if (!in) return failFor(f, BQ_TA_E_ARGUMENT, "the input block is missing");
    // All BQ_TA_SLOTS entries are read, so the caller's block must be that long even for a
    // function with one input. The substitution below then changes only the copy.
    for (int k = 0; k < BQ_TA_SLOTS; ++k) slots[k] = in[k];
    if (!slots[BQ_TA_IN_X0]) slots[BQ_TA_IN_X0] = slots[BQ_TA_IN_CLOSE];
    // The lowest-numbered missing input is the one reported. Where "x0" and "close" are both null,
    // the slot stays null and fails here only if the function's mask has "x0".
    for (int k = 0; k < BQ_TA_INPUT_COUNT; ++k)
        if ((f.inputs & (1u << k)) && !slots[k])
            return failFor(f, BQ_TA_E_INPUT, std::string("input ") + kInputNames[k] + " is not supplied");
    return 0;
}

}  // namespace

// Null for a number outside 0 to count - 1; the entry points turn that into noFunction()'s error.
const FunctionSpec* functionAt(int fn) {
    const auto& all = catalogue();
    return fn >= 0 && fn < static_cast<int>(all.size()) ? &all[static_cast<size_t>(fn)] : nullptr;
}

int functionCount() { return static_cast<int>(catalogue().size()); }

int resolveParams(const FunctionSpec& f, const double* raw, int32_t count, double* out) {
    if (count != f.nparams)
        return failFor(f, BQ_TA_E_ARGUMENT,
                       "takes " + std::to_string(f.nparams) + " parameters, not " + std::to_string(count));
    // A function without parameters accepts a null pointer.
    if (count > 0 && !raw) return failFor(f, BQ_TA_E_ARGUMENT, "the parameters are missing");
    for (int k = 0; k < f.nparams; ++k) {
        const ParamSpec& p = f.params[k];
        double v = raw[k];
        // This must come before the finite test, which would refuse the NaN that asks for the
        // default. The default then passes through the same tests as a given value.
        if (std::isnan(v)) v = p.def;
        const bool whole = p.type != BQ_TA_PARAM_REAL;
        // The finite test is needed for whole parameters too, since an infinity equals its own
        // floor. A whole parameter given as 2.5 fails because its floor is 2.
        if (!std::isfinite(v) || (whole && v != std::floor(v)))
            return failFor(f, BQ_TA_E_KIND,
                           std::string(p.name) + (whole ? " must be a whole number" : " must be a finite number"));
        // Both ends of the range are allowed.
        if (v < p.min || v > p.max)
            return failFor(f, BQ_TA_E_RANGE,
                           std::string(p.name) + " must be from " + number(p.min) + " to " + number(p.max) +
                               ", not " + number(v));
        // Values are stored as they pass, so after a failure out may hold the first few; callers
        // must use it only when the result is 0.
        out[k] = v;
    }
    return 0;
}

}  // namespace bq::ta

using namespace bq::ta;

namespace {

int noFunction(int32_t fn) {
    return bq::fail(BQ_TA_E_FUNCTION, "no technical-analysis function " + std::to_string(fn));
}

// The size of the parameter arrays on the stack below. They are filled up to the record's nparams,
// so no function may list more than 16 parameters without raising this.
constexpr int kMaxParams = 16;

// The stream behind a handle, or null where the handle is null or not an
// open stream: its first eight bytes are compared with the magic as bytes
// (a StreamBase has it first), and only a handle that holds it is taken as
// a stream.
StreamBase* openStream(void* handle) {
    // A handle that is not null must point to at least eight readable bytes, as they are read
    // before anything else is known about it.
    if (!handle) return nullptr;
    uint64_t magic = 0;
    std::memcpy(&magic, handle, sizeof magic);
    return magic == kStreamMagic ? static_cast<StreamBase*>(handle) : nullptr;
}

}  // namespace

// These records cross the C interface, where callers may have laid them out on their own side. A
// field change that moves one of these offsets or sizes stops the build instead of shifting what
// they read.
static_assert(sizeof(bq_ta_info_t) == 96 && offsetof(bq_ta_info_t, name) == 8 && offsetof(bq_ta_info_t, inputs) == 32 &&
              offsetof(bq_ta_info_t, exactness) == 44 && offsetof(bq_ta_info_t, flags) == 48 &&
              offsetof(bq_ta_info_t, help) == 56);
static_assert(sizeof(bq_ta_param_t) == 64 && offsetof(bq_ta_param_t, type) == 8 && offsetof(bq_ta_param_t, def) == 16 &&
              offsetof(bq_ta_param_t, max) == 32);
static_assert(sizeof(bq_ta_output_t) == 32 && sizeof(bq_ta_call_t) == 48);

extern "C" {

int32_t bq_ta_count(void) { return functionCount(); }

int32_t bq_ta_info(int32_t fn, bq_ta_info_t* out) {
    const FunctionSpec* f = functionAt(fn);
    if (!f) return noFunction(fn);
    if (!out) return bq::fail(BQ_TA_E_ARGUMENT, "the info record is missing");
    // Clears the padding and any field not set below, so the record's bytes do not depend on what
    // the caller had there.
    std::memset(out, 0, sizeof *out);
    out->size = sizeof *out;
    out->index = fn;
    out->name = f->name;
    out->group = f->group;
    out->label = f->label;
    out->inputs = f->inputs;
    out->nparams = f->nparams;
    out->noutputs = f->noutputs;
    out->exactness = f->exactness;
    out->flags = f->flags;
    // The lookback depends on the parameters, so the one reported is for the defaults: a
    // regression over 14 bars gives 13. bq_ta_lookback answers for other values.
    double defs[kMaxParams];
    for (int k = 0; k < f->nparams; ++k) defs[k] = f->params[k].def;
    out->lookback = f->lookback(defs);
    // Callers get an empty string, not null, for a function without help.
    out->help = f->help ? f->help : "";
    return 0;
}

int32_t bq_ta_param(int32_t fn, int32_t k, bq_ta_param_t* out) {
    const FunctionSpec* f = functionAt(fn);
    if (!f) return noFunction(fn);
    if (k < 0 || k >= f->nparams)
        return bq::fail(BQ_TA_E_FUNCTION, std::string(f->name) + " has no parameter " + std::to_string(k));
    if (!out) return bq::fail(BQ_TA_E_ARGUMENT, "the parameter record is missing");
    std::memset(out, 0, sizeof *out);
    const ParamSpec& p = f->params[k];
    out->name = p.name;
    out->type = p.type;
    out->def = p.def;
    out->min = p.min;
    out->max = p.max;
    return 0;
}

int32_t bq_ta_output(int32_t fn, int32_t k, bq_ta_output_t* out) {
    const FunctionSpec* f = functionAt(fn);
    if (!f) return noFunction(fn);
    if (k < 0 || k >= f->noutputs)
        return bq::fail(BQ_TA_E_FUNCTION, std::string(f->name) + " has no output " + std::to_string(k));
    if (!out) return bq::fail(BQ_TA_E_ARGUMENT, "the output record is missing");
    std::memset(out, 0, sizeof *out);
    out->name = f->outputs[k];
    return 0;
}

int32_t bq_ta_lookback(int32_t fn, const double* params, int32_t nparams, int32_t* out) {
    const FunctionSpec* f = functionAt(fn);
    if (!f) return noFunction(fn);
    if (!out) return bq::fail(BQ_TA_E_ARGUMENT, "the result cell is missing");
    // Resolved into a local array, so the caller's cell is written only when every parameter is
    // accepted. The lookback goes through the cell, which keeps the return value for error codes.
    double p[kMaxParams];
    if (const int rc = resolveParams(*f, params, nparams, p); rc < 0) return rc;
    *out = f->lookback(p);
    return 0;
}

int32_t bq_ta_call(int32_t fn, const bq_ta_call_t* header, const void* const* inputs, const double* params,
                   int32_t nparams, double* const* outputs) {
    bq::clearLastError();  // a call that succeeds leaves no earlier sentence
    const FunctionSpec* f = functionAt(fn);
    if (!f) return noFunction(fn);
    if (!header) return failFor(*f, BQ_TA_E_ARGUMENT, "the call header is missing");
    // Tested before the header's other fields are read.
    if (header->version != 1)
        return failFor(*f, BQ_TA_E_ARGUMENT, "call header version " + std::to_string(header->version) + " is not 1");
    if (header->n < 0) return failFor(*f, BQ_TA_E_ARGUMENT, "the number of bars is negative");
    if (header->scale < 1) return failFor(*f, BQ_TA_E_ARGUMENT, "the price scale must be at least 1");
    double p[kMaxParams];
    // Checked ahead of the empty-call return, so a wrong parameter is reported even with no bars.
    if (const int rc = resolveParams(*f, params, nparams, p); rc < 0) return rc;
    // No bars: nothing is read or written, so neither inputs nor outputs are needed.
    if (header->n == 0) return 0;
    const void* slots[BQ_TA_SLOTS];
    if (const int rc = resolveSlots(*f, inputs, slots); rc < 0) return rc;
    if (!outputs) return failFor(*f, BQ_TA_E_ARGUMENT, "the output array is missing");
    for (int k = 0; k < f->noutputs; ++k)
        if (!outputs[k]) return failFor(*f, BQ_TA_E_ARGUMENT, "output " + std::to_string(k) + " is missing");
    // Runs after resolveSlots because it reads the series themselves, through the slots with "x0"
    // already filled in. At least one bar is present here.
    if (f->check)
        if (const char* why = f->check(slots, header->n)) return failFor(*f, BQ_TA_E_RANGE, why);
    // A C caller cannot handle a C++ exception, so running out of memory becomes an error code.
    // Outputs may be partly written by then.
    try {
        f->batch(p, header->scale, slots, outputs, header->n);
    } catch (const std::bad_alloc&) {
        return failFor(*f, BQ_TA_E_ARGUMENT, "out of memory");
    }
    return 0;
}

int32_t bq_ta_stream_create(int32_t fn, int64_t version, int64_t scale, const double* params, int32_t nparams,
                            void** handle) {
    bq::clearLastError();  // a call that succeeds leaves no earlier sentence
    const FunctionSpec* f = functionAt(fn);
    if (!f) return noFunction(fn);
    // Past this test the cell is set to null and stays so until the stream is complete, so a later
    // failure leaves no old handle in it. An unknown function number returns earlier and leaves
    // the cell untouched.
    if (!handle) return failFor(*f, BQ_TA_E_ARGUMENT, "the handle cell is missing");
    *handle = nullptr;
    if (version != 1) return failFor(*f, BQ_TA_E_ARGUMENT, "stream version " + std::to_string(version) + " is not 1");
    if (scale < 1) return failFor(*f, BQ_TA_E_ARGUMENT, "the price scale must be at least 1");
    double p[kMaxParams];
    if (const int rc = resolveParams(*f, params, nparams, p); rc < 0) return rc;
    // A null result and a thrown bad_alloc end in the same error below.
    void* s = nullptr;
    try {
        s = f->stream(p, scale);
    } catch (const std::bad_alloc&) {
        s = nullptr;
    }
    if (!s) return failFor(*f, BQ_TA_E_ARGUMENT, "out of memory");
    // The void pointer is cast straight back, so a spec's stream function must return the address
    // of the StreamBase part itself. The update and output-count calls read spec, so it is set
    // before the handle is given out.
    static_cast<StreamBase*>(s)->spec = f;
    *handle = s;
    return 0;
}

int32_t bq_ta_stream_update(void* handle, const void* const* inputs, double* out) {
    bq::clearLastError();  // a call that succeeds leaves no earlier sentence
    StreamBase* s = openStream(handle);
    if (!s) return bq::fail(BQ_TA_E_STREAM, "not an open technical-analysis stream");
    const FunctionSpec& f = *s->spec;
    if (!inputs) return failFor(f, BQ_TA_E_ARGUMENT, "the input block is missing");
    // The caller's block itself, but where "x0" is read and not given: then
    // a copy that takes "close" for it (as resolveSlots); the kernels read
    // only the inputs of their mask, each checked here.
    const void* copy[BQ_TA_SLOTS];
    const void* const* slots = inputs;
    if ((f.inputs & (1u << BQ_TA_IN_X0)) && !inputs[BQ_TA_IN_X0]) {
        for (int k = 0; k < BQ_TA_SLOTS; ++k) copy[k] = inputs[k];
        copy[BQ_TA_IN_X0] = copy[BQ_TA_IN_CLOSE];
        slots = copy;
    }
    // Visits only the set bits, lowest first, since m & (m - 1) clears the lowest one: mask 0b1010
    // checks slot 1, becomes 0b1000, checks slot 3 and ends at 0. __builtin_ctz is undefined for
    // 0, which the loop condition keeps out.
    for (uint32_t m = f.inputs; m != 0; m &= m - 1)
        if (!slots[__builtin_ctz(m)])
            return failFor(f, BQ_TA_E_INPUT,
                           std::string("input ") + kInputNames[__builtin_ctz(m)] + " is not supplied");
    if (!out) return failFor(f, BQ_TA_E_ARGUMENT, "the output buffer is missing");
    // One bar per update, so the check sees a series of length 1.
    if (f.check)
        if (const char* why = f.check(slots, 1)) return failFor(f, BQ_TA_E_RANGE, why);
    // The step moves the stream's state, so it comes after every check: a refused bar leaves the
    // stream where it was, and the caller can send a corrected one.
    s->step(slots, out);
    return 0;
}

int32_t bq_ta_stream_nout(void* handle) {
    const StreamBase* s = openStream(handle);
    // The error code shares the return value with the count, so callers must test for it before
    // sizing a buffer.
    if (!s) return bq::fail(BQ_TA_E_STREAM, "not an open technical-analysis stream");
    return s->spec->noutputs;
}

void bq_ta_stream_free(void* handle) {
    // A null handle or one without the magic is ignored, as there is no return value to report it.
    // The stream releases itself through destroy(), and the handle must not be used afterwards.
    if (StreamBase* s = openStream(handle)) s->destroy();
}

}  // extern "C"

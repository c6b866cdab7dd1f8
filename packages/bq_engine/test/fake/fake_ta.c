/* A scripted stand-in for the engine library's technical-analysis exports,
 * and the smallest library that opens as an engine (its version and last
 * error). Tests set its codes and record fields with fake_ta_set, read what
 * the last call received with fake_ta_get, and allocate through
 * fake_malloc/fake_free, which count live buffers. Compiled against the
 * library's header, so every export has the header's type. */
#include <brindlequay.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_API __attribute__((visibility("default")))

/* bq_ta_info copies these members one at a time to fixed offsets in the library's record, so their
   order here is free. */
typedef struct {
    const char* name;
    const char* group;
    const char* label;
    uint32_t mask;
    int nparams;
    int nout;
    int exactness;
    int flags;
} FakeFn;

/* 0 "AVG": close, one int parameter, one output, exactness 7, streams.
 * 1 "HILO": high, low, close and bits above 14; no parameters, two outputs,
 *   exactness -1, no streaming form.
 * 2 "XQ": x0, bid, ask; two real parameters, one output, streams. */
static FakeFn g_fns[3];
/* Settings, counters and recorded arguments share this one array. Until fake_ta_reset has run, the
   settings are zero and the catalogue is blank, so tests must call it first. */
static int64_t g_vars[64];
static const char* g_error = "fake failure";

/* Tests pass these positions as plain numbers, so a name put in the middle shifts the later ones.
   V_EMPTY_ERROR is 23, which leaves 24 to 31 free before the cells. */
enum {
    V_COUNT, V_INFO_CODE, V_PARAM_CODE, V_OUTPUT_CODE, V_LOOKBACK_CODE, V_CALL_CODE, V_CREATE_CODE, V_UPDATE_CODE,
    V_NOUT, V_PARAM_TYPE, V_LIVE, V_ALLOCS, V_STREAMS_LIVE, V_STREAM_FREES, V_LAST_FN, V_LAST_N, V_LAST_SCALE,
    V_LAST_VERSION, V_LAST_NPARAMS, V_SLOT_MASK, V_COUNT_CALLS, V_INFO_CALLS, V_NATIVE_CALLS, V_EMPTY_ERROR,
    V_CELL0 = 32 /* 15 cells: first value of each slot of the last call or update */
};

/* Stream parameters are kept apart, so a lookback or a batch call made after bq_ta_stream_create
   doesn't overwrite what the stream was given. */
static double g_params[8];
static double g_stream_params[8];

FAKE_API void fake_ta_reset(void) {
    static const FakeFn fns[3] = {
        {"AVG", "Overlap Studies", "Average", 1u << 3, 1, 1, 7, 1},
        {"HILO", "Volatility Indicators", "High low", (1u << 1) | (1u << 2) | (1u << 3) | (1u << 20), 0, 2, -1, 0},
        {"XQ", "Other", "X and quotes", (1u << 5) | (1u << 10) | (1u << 11), 2, 1, 1, 1},
    };
    memcpy(g_fns, fns, sizeof fns);
    /* These three counts outlive the reset because buffers and streams may outlive it too. If
       V_LIVE were cleared with one buffer still held, freeing it would bring the count to -1. */
    int64_t live = g_vars[V_LIVE], allocs = g_vars[V_ALLOCS], streams = g_vars[V_STREAMS_LIVE];
    memset(g_vars, 0, sizeof g_vars);
    g_vars[V_LIVE] = live;
    g_vars[V_ALLOCS] = allocs;
    g_vars[V_STREAMS_LIVE] = streams;
    g_vars[V_COUNT] = 3;
    /* Zero can't mean "not set" here, because 0 is itself an output count that a test may want to
       force. */
    g_vars[V_NOUT] = -1; /* -1: the catalogue's count */
    memset(g_params, 0, sizeof g_params);
}

/* The index goes straight into the array, so callers must keep it between 0 and 63. */
FAKE_API void fake_ta_set(int var, int64_t value) { g_vars[var] = value; }
FAKE_API int64_t fake_ta_get(int var) { return g_vars[var]; }
FAKE_API double fake_ta_param(int k) { return g_params[k]; }
FAKE_API double fake_ta_stream_param(int k) { return g_stream_params[k]; }

FAKE_API void* fake_malloc(size_t n) {
    void* p = malloc(n);
    /* A failed allocation counts for nothing. V_LIVE falls again in fake_free while V_ALLOCS only
       rises, so a test can tell "freed" from "never allocated". */
    if (p) {
        ++g_vars[V_LIVE];
        ++g_vars[V_ALLOCS];
    }
    return p;
}

FAKE_API void fake_free(void* p) {
    /* Freeing null is allowed and must not lower the count, since fake_malloc counted nothing for
       it. */
    if (p) --g_vars[V_LIVE];
    free(p);
}

FAKE_API const char* bq_last_error(void) { return g_vars[V_EMPTY_ERROR] ? "" : g_error; }
FAKE_API const char* bq_version(void) { return "9.8.7"; }

FAKE_API int32_t bq_ta_count(void) {
    ++g_vars[V_COUNT_CALLS];
    /* The count can be scripted apart from the catalogue. With V_COUNT at 4, function 3 is
       announced but bad_fn still rejects it. */
    return (int32_t)g_vars[V_COUNT];
}

static int bad_fn(int32_t fn) { return fn < 0 || fn >= 3; }

FAKE_API int32_t bq_ta_info(int32_t fn, bq_ta_info_t* rec) {
    ++g_vars[V_INFO_CALLS];
    ++g_vars[V_NATIVE_CALLS];
    /* The counters rise before this check, so a scripted failure is counted as a call. The same
       order holds in the exports below. */
    if (g_vars[V_INFO_CODE]) return (int32_t)g_vars[V_INFO_CODE];
    if (bad_fn(fn)) return -1;
    char* r = (char*)rec;
    const FakeFn* f = &g_fns[fn];
    /* Copies the pointer, not the text. The names are string literals and stay valid while the
       library is loaded. The width of 8 assumes 64-bit pointers. */
    memcpy(r + 8, &f->name, 8);
    memcpy(r + 16, &f->group, 8);
    memcpy(r + 24, &f->label, 8);
    memcpy(r + 32, &f->mask, 4);
    memcpy(r + 36, &f->nparams, 4);
    memcpy(r + 40, &f->nout, 4);
    memcpy(r + 44, &f->exactness, 4);
    memcpy(r + 48, &f->flags, 4);
    return 0;
}

FAKE_API int32_t bq_ta_param(int32_t fn, int32_t k, bq_ta_param_t* rec) {
    ++g_vars[V_NATIVE_CALLS];
    if (g_vars[V_PARAM_CODE]) return (int32_t)g_vars[V_PARAM_CODE];
    if (bad_fn(fn) || k < 0 || k >= g_fns[fn].nparams) return -1;
    static const char* const names[3][2] = {{"timeperiod", ""}, {"", ""}, {"alpha", "beta"}};
    char* r = (char*)rec;
    int32_t type = fn == 0 ? 0 : 1;
    /* Zero means no override, so type 0 can't be forced this way on a function whose own type is
       1. */
    if (g_vars[V_PARAM_TYPE]) type = (int32_t)g_vars[V_PARAM_TYPE];
    /* For function 2 the defaults are 0.5 and 1.5, so the two parameters can be told apart.
       Function 0 has 30. */
    const double def = fn == 0 ? 30.0 : 0.5 + k, lo = 1.0, hi = 100.0;
    memcpy(r, &names[fn][k], 8);
    memcpy(r + 8, &type, 4);
    memcpy(r + 16, &def, 8);
    memcpy(r + 24, &lo, 8);
    memcpy(r + 32, &hi, 8);
    return 0;
}

FAKE_API int32_t bq_ta_output(int32_t fn, int32_t k, bq_ta_output_t* rec) {
    ++g_vars[V_NATIVE_CALLS];
    if (g_vars[V_OUTPUT_CODE]) return (int32_t)g_vars[V_OUTPUT_CODE];
    if (bad_fn(fn) || k < 0 || k >= g_fns[fn].nout) return -1;
    static const char* const names[3][2] = {{"real", ""}, {"upper", "lower"}, {"real", ""}};
    memcpy(rec, &names[fn][k], 8);
    return 0;
}

/* Stores up to eight values and fills the rest with zeros, so nothing is left from an earlier
   call. The count is recorded as passed, even above eight, and p isn't read when it is 0. */
static void record_params(const double* p, int32_t count, double* into) {
    g_vars[V_LAST_NPARAMS] = count;
    for (int k = 0; k < 8; ++k) into[k] = k < count ? p[k] : 0.0;
}

FAKE_API int32_t bq_ta_lookback(int32_t fn, const double* p, int32_t count, int32_t* out) {
    ++g_vars[V_NATIVE_CALLS];
    g_vars[V_LAST_FN] = fn;
    record_params(p, count, g_params);
    /* The arguments are already recorded, so tests can read them after a failure too. On success
       the lookback is 7 + count, so two parameters give 9. */
    if (g_vars[V_LOOKBACK_CODE]) return (int32_t)g_vars[V_LOOKBACK_CODE];
    *out = 7 + count;
    return 0;
}

FAKE_API int32_t bq_ta_call(int32_t fn, const bq_ta_call_t* header, const void* const* slots, const double* p,
                            int32_t count, double* const* outs) {
    ++g_vars[V_NATIVE_CALLS];
    /* The header is read as a run of 64-bit integers: version, row count and scale. */
    const int64_t* h = (const int64_t*)header;
    g_vars[V_LAST_FN] = fn;
    g_vars[V_LAST_VERSION] = h[0];
    g_vars[V_LAST_N] = h[1];
    g_vars[V_LAST_SCALE] = h[2];
    record_params(p, count, g_params);
    int64_t mask = 0;
    /* One bit for each slot that isn't null: slots 1, 2 and 3 give 2 + 4 + 8 = 14. */
    for (int k = 0; k < 19; ++k)
        if (slots[k]) mask |= (int64_t)1 << k;
    g_vars[V_SLOT_MASK] = mask;
    for (int k = 0; k < 15; ++k) {
        /* Cleared first, so a slot missing from this call doesn't show the value of the last one. */
        g_vars[V_CELL0 + k] = 0;
        if (slots[k] && h[1] > 0) {
            /* Each slot has to be read in its own type: 32-bit integers in slot 14, doubles in 7
               to 9, 64-bit integers elsewhere. A double loses its fraction when stored. */
            if (k == 14) g_vars[V_CELL0 + k] = ((const int32_t*)slots[k])[0];
            else if (k >= 7 && k <= 9) g_vars[V_CELL0 + k] = (int64_t)((const double*)slots[k])[0];
            else g_vars[V_CELL0 + k] = ((const int64_t*)slots[k])[0];
        }
    }
    if (g_vars[V_CALL_CODE]) return (int32_t)g_vars[V_CALL_CODE];
    /* Slot 3 drives the result when present: 10050 gives 100.5 in output 0 and 101.5 in output 1.
       Without it the row number stands in, so row 5 gives 0.05 and 1.05. */
    for (int j = 0; j < g_fns[fn].nout; ++j)
        for (int64_t i = 0; i < h[1]; ++i)
            outs[j][i] = (slots[3] ? (double)((const int64_t*)slots[3])[i] : (double)i) / 100.0 + j;
    return 0;
}

/* What a stream handle points to. The bar count rises with each successful update and feeds the
   next output. */
typedef struct {
    int fn;
    int64_t bars;
} FakeStream;

FAKE_API int32_t bq_ta_stream_create(int32_t fn, int64_t version, int64_t scale, const double* p, int32_t count,
                                     void** handle) {
    ++g_vars[V_NATIVE_CALLS];
    g_vars[V_LAST_FN] = fn;
    g_vars[V_LAST_VERSION] = version;
    g_vars[V_LAST_SCALE] = scale;
    record_params(p, count, g_stream_params);
    /* A scripted failure returns before anything is allocated, so the handle stays unwritten and
       there is no stream to free. */
    if (g_vars[V_CREATE_CODE]) return (int32_t)g_vars[V_CREATE_CODE];
    FakeStream* s = (FakeStream*)malloc(sizeof *s);
    s->fn = fn;
    s->bars = 0;
    ++g_vars[V_STREAMS_LIVE];
    *handle = s;
    return 0;
}

FAKE_API int32_t bq_ta_stream_nout(void* handle) {
    const FakeStream* s = (const FakeStream*)handle;
    /* An override changes how many values bq_ta_stream_update writes as well, so the caller's
       buffer must have room for it. */
    return g_vars[V_NOUT] != -1 ? (int32_t)g_vars[V_NOUT] : g_fns[s->fn].nout;
}

FAKE_API int32_t bq_ta_stream_update(void* handle, const void* const* slots, double* out) {
    ++g_vars[V_NATIVE_CALLS];
    FakeStream* s = (FakeStream*)handle;
    int64_t mask = 0;
    for (int k = 0; k < 19; ++k)
        if (slots[k]) mask |= (int64_t)1 << k;
    g_vars[V_SLOT_MASK] = mask;
    /* The cells lie 8 bytes apart from the first wired slot's cell. */
    const char* base = NULL;
    /* Steps back from the first wired slot to cell 0: if that is slot 3, its address less 24
       bytes. The caller must therefore keep all 15 cells in one block, as unwired cells are read
       too. */
    for (int k = 0; k < 15 && !base; ++k)
        if (slots[k]) base = (const char*)slots[k] - 8 * k;
    for (int k = 0; k < 15; ++k) {
        if (!base) break;
        if (k == 14) {
            int32_t v;
            memcpy(&v, base + 8 * 14, 4);
            g_vars[V_CELL0 + k] = v;
        } else if (k >= 7 && k <= 9) {
            double d;
            memcpy(&d, base + 8 * k, 8);
            /* Converting NaN to an integer is undefined in C, so -999 marks it instead. */
            g_vars[V_CELL0 + k] = isnan(d) ? -999 : (int64_t)d;
        } else {
            memcpy(&g_vars[V_CELL0 + k], base + 8 * k, 8);
        }
    }
    /* Returns before the bar count moves, so a failed update doesn't shift the outputs of the next
       one. */
    if (g_vars[V_UPDATE_CODE]) return (int32_t)g_vars[V_UPDATE_CODE];
    const int nout = bq_ta_stream_nout(handle);
    /* The third successful update finds bars at 2 and writes 20, then 21 for a second output. */
    for (int j = 0; j < nout; ++j) out[j] = (double)s->bars * 10 + j;
    ++s->bars;
    return 0;
}

FAKE_API void bq_ta_stream_free(void* handle) {
    /* Null is ignored and not counted, so V_STREAM_FREES tells how many real streams were
       released. */
    if (!handle) return;
    free(handle);
    --g_vars[V_STREAMS_LIVE];
    ++g_vars[V_STREAM_FREES];
}

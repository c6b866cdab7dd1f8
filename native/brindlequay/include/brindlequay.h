/* brindlequay.h: the C interface of the Brindle Quay pricing engine library.
 *
 * Conventions shared by every export:
 *  - Return codes: 0 or a positive count is success; a negative code means the
 *    arguments were invalid, and bq_last_error() then gives one sentence.
 *  - bq_last_error() and every other piece of mutable state are per thread, so
 *    concurrent callers on different threads never see each other's errors.
 *  - Strings are NUL-terminated UTF-8 owned by the library unless stated.
 */
#ifndef BRINDLEQUAY_H
#define BRINDLEQUAY_H

#include <stdint.h>

#if defined(BQ_STATIC)
#  define BQ_API
#elif defined(_WIN32)
#  ifdef BQ_BUILDING_LIBRARY
#    define BQ_API __declspec(dllexport)
#  else
#    define BQ_API __declspec(dllimport)
#  endif
#else
#  define BQ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of the library, for example "0.1.0". Static storage. */
BQ_API const char* bq_version(void);

/* Name of the vector code path chosen for this processor at load time, for
 * example "avx2" or "scalar". Static storage. */
BQ_API const char* bq_cpu_path(void);

/* The last error sentence set on the calling thread, or "" when none.
 * Valid until the next call into the library on the same thread. */
BQ_API const char* bq_last_error(void);

/* ---- Technical analysis (bq_ta_*) ---- */
/*
 * A catalogue of functions over bars, each with a batch form and a streaming
 * form that gives bit for bit the same values bar by bar.
 *
 * Prices enter as whole numbers of ticks (int64): a tick is 1/scale of a price
 * unit. Volumes enter as whole units (int64), sessions as int32 numbers. Every
 * output is a double in the units a chart shows: prices in price units (not
 * ticks), oscillators in their own units, patterns as -100, 0 or +100. A bar
 * without a value (inside the lookback) is NaN, and the number of leading NaN
 * values of every output equals bq_ta_lookback.
 *
 * Records are filled completely by the library; the caller need not clear them.
 * Texts returned in records are static and stay valid for the life of the
 * library. Buffers passed in belong to the caller, who allocates and frees
 * them; the library never frees a caller's buffer and keeps no pointer to it
 * after a call returns (streams keep only their own state).
 *
 * Parameters are passed as an array of doubles in catalogue order, one slot per
 * parameter of the function (the count passed must be the catalogue's count).
 * NaN in a slot selects the parameter's default. Types: "int" and "matype"
 * values must be whole numbers within [minimum, maximum]; "real" values must be
 * finite within [minimum, maximum]. Moving-average types ("matype"): 0 SMA,
 * 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3.
 *
 * Exactness (bq_ta_info_t.exactness):
 *   BQ_TA_INTEGER       exact values: whole numbers and exact comparisons;
 *   BQ_TA_ROUNDED       an exact rational, rounded to the nearest double;
 *   BQ_TA_DOUBLE_DOUBLE evaluated in double-double (about 106 bits) and
 *                       rounded once to a double.
 * The library is built without floating-point contraction or fast-math, so the
 * values are the same on every machine.
 */

/* Canonical inputs: bit k of bq_ta_info_t.inputs names input k, and slot k of
 * the input block belongs to it. Slots 15 to 18 are reserved and stay null. */
enum {
    BQ_TA_IN_OPEN = 0, BQ_TA_IN_HIGH = 1, BQ_TA_IN_LOW = 2, BQ_TA_IN_CLOSE = 3,
    BQ_TA_IN_VOLUME = 4, BQ_TA_IN_X0 = 5, BQ_TA_IN_X1 = 6, BQ_TA_IN_REAL0 = 7,
    BQ_TA_IN_REAL1 = 8, BQ_TA_IN_PERIODS = 9, BQ_TA_IN_BID = 10, BQ_TA_IN_ASK = 11,
    BQ_TA_IN_BID_SIZE = 12, BQ_TA_IN_ASK_SIZE = 13, BQ_TA_IN_SESSION = 14,
    BQ_TA_INPUT_COUNT = 15,
    BQ_TA_SLOTS = 19
};
/* Slot contents. Batch: a pointer to n values; stream: a pointer to one value.
 *   int64:  open high low close volume x0 x1 bid ask bid_size ask_size
 *   double: real0 real1 periods
 *   int32:  session
 * A null slot means the input is not supplied. A function that reads "x0" takes
 * the "close" slot when the "x0" slot is null.
 * Uses beyond the bar: "x1" is the second price series of the two-series
 * functions (BETA, CORREL, ADD, SUB, MULT, DIV); "real0" is a real series in
 * its own units, read by the "Math Transform" group and by IVRANK and IVPCT
 * (an implied volatility); "periods" gives MAVP each bar's period, rounded to
 * the nearest whole number and held within [minperiod, maxperiod]; "bid" and
 * "ask" are quoted prices in ticks (MIDQUOTE, SPREAD).
 * Every output of a function is given at the bar it is computed on: ICHIMOKU's
 * two spans are the values of "kijun" bars before (drawn forward by the
 * caller), and its lagging span is the bar's own close (drawn "kijun" bars
 * back). */

enum { BQ_TA_INTEGER = 0, BQ_TA_ROUNDED = 1, BQ_TA_DOUBLE_DOUBLE = 2 };
enum { BQ_TA_PARAM_INT = 0, BQ_TA_PARAM_REAL = 1, BQ_TA_PARAM_MATYPE = 2 };
enum { BQ_TA_FLAG_STREAM = 1 };

/* Negative codes of the bq_ta_ functions (bq_last_error gives the sentence). */
enum {
    BQ_TA_E_FUNCTION = -1,  /* function number, parameter or output index out of range */
    BQ_TA_E_ARGUMENT = -2,  /* null pointer, bad header, n < 0, scale < 1, wrong count */
    BQ_TA_E_INPUT = -3,     /* a required input is not supplied */
    BQ_TA_E_RANGE = -4,     /* a parameter outside its range */
    BQ_TA_E_KIND = -5,      /* a parameter of the wrong kind (not whole, not finite) */
    BQ_TA_E_STREAM = -6     /* not a live stream handle */
};

/* Info record, 96 bytes. */
typedef struct bq_ta_info_t {
    uint32_t size;          /*  0: 96 */
    int32_t index;          /*  4: the function number */
    const char* name;       /*  8: short name, e.g. "SMA" */
    const char* group;      /* 16: e.g. "Overlap Studies" */
    const char* label;      /* 24: display title */
    uint32_t inputs;        /* 32: input mask, bits 0 to 14 */
    int32_t nparams;        /* 36 */
    int32_t noutputs;       /* 40 */
    int32_t exactness;      /* 44: BQ_TA_INTEGER, BQ_TA_ROUNDED, BQ_TA_DOUBLE_DOUBLE */
    int32_t flags;          /* 48: BQ_TA_FLAG_STREAM */
    int32_t lookback;       /* 52: lookback with every parameter at its default */
    uint8_t reserved[40];   /* 56: zero */
} bq_ta_info_t;

/* Parameter record, 64 bytes. */
typedef struct bq_ta_param_t {
    const char* name;       /*  0: e.g. "timeperiod" */
    int32_t type;           /*  8: BQ_TA_PARAM_INT, _REAL, _MATYPE */
    int32_t reserved0;      /* 12: zero */
    double def;             /* 16: default value */
    double min;             /* 24 */
    double max;             /* 32 */
    uint8_t reserved[24];   /* 40: zero */
} bq_ta_param_t;

/* Output record, 32 bytes. */
typedef struct bq_ta_output_t {
    const char* name;       /*  0: e.g. "upperband", "real" */
    uint8_t reserved[24];   /*  8: zero */
} bq_ta_output_t;

/* Call header, 48 bytes. */
typedef struct bq_ta_call_t {
    int64_t version;        /*  0: 1 */
    int64_t n;              /*  8: number of bars */
    int64_t scale;          /* 16: ticks per price unit, at least 1 */
    int64_t reserved[3];    /* 24: zero */
} bq_ta_call_t;

/* Number of functions in the catalogue. */
BQ_API int32_t bq_ta_count(void);
/* Fills *out with function fn's record. */
BQ_API int32_t bq_ta_info(int32_t fn, bq_ta_info_t* out);
/* Fills *out with parameter k of function fn. */
BQ_API int32_t bq_ta_param(int32_t fn, int32_t k, bq_ta_param_t* out);
/* Fills *out with output k of function fn. */
BQ_API int32_t bq_ta_output(int32_t fn, int32_t k, bq_ta_output_t* out);
/* Writes the number of leading bars without a value to *out. */
BQ_API int32_t bq_ta_lookback(int32_t fn, const double* params, int32_t nparams, int32_t* out);
/* Batch form: inputs is the block of BQ_TA_SLOTS pointers, outputs an array of
 * noutputs pointers to n doubles each. n = 0 succeeds and writes nothing. */
BQ_API int32_t bq_ta_call(int32_t fn, const bq_ta_call_t* header, const void* const* inputs,
                          const double* params, int32_t nparams, double* const* outputs);
/* Streaming form: creates a stream (version must be 1) and writes its handle to
 * *handle. Feed each completed bar once, oldest first, to bq_ta_stream_update,
 * whose input block points at one value per slot and whose out receives
 * bq_ta_stream_nout doubles (the catalogue's output count); the values equal
 * those of a batch call over the same bars, including each bar's session.
 * A failed update leaves the stream as it was. Free with bq_ta_stream_free. */
BQ_API int32_t bq_ta_stream_create(int32_t fn, int64_t version, int64_t scale, const double* params,
                                   int32_t nparams, void** handle);
BQ_API int32_t bq_ta_stream_update(void* handle, const void* const* inputs, double* out);
BQ_API int32_t bq_ta_stream_nout(void* handle);
/* Frees a stream; null is ignored. */
BQ_API void bq_ta_stream_free(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* BRINDLEQUAY_H */

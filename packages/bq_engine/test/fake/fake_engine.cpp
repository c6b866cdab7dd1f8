// A scripted stand-in for the engine library's pricing, fit and certificate
// exports, for the binding's tests; it carries only what they call. Compiled
// against the library's header, so every export has the header's type.
// fake_set_mode picks the behaviour; fake_last_flags returns the last flag or
// kind column received.
#include <brindlequay.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The C linkage keeps the exported names unmangled, and default visibility keeps them exported
// even in a build that hides symbols, so a binding can find them by plain name.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
// One mode for the whole library. It stays until the next fake_set_mode, so a test that changes it
// also changes what later calls see. Mode 0 lets the calls succeed.
int g_mode = 0;
const char* g_error = "";
std::vector<int32_t> g_flags;
// -1 means that no call has got as far as keep() yet, which tells it apart from a call with zero
// rows.
int64_t g_lastN = -1;

// Copies the column, since the caller's array need not outlive the call. The exports call this
// after their failure checks, so a refused call leaves the previous record standing.
void keep(int64_t n, const int32_t* f) {
    g_lastN = n;
    g_flags.assign(f, f + n);
}

// Modes 1 and 2 fail every call whose code is inspected.
int32_t failing() {
    // A failure code with an empty text, as against mode 2, which has both a code and a text.
    if (g_mode == 1) {
        g_error = "";
        return -7;
    }
    if (g_mode == 2) {
        g_error = "bad rows";
        return -3;
    }
    return 0;
}
}  // namespace

FAKE_API void fake_set_mode(int mode) { g_mode = mode; }
FAKE_API int64_t fake_last_n() { return g_lastN; }
// Returns the full stored count even when cap is smaller. With three flags and cap 2 it writes two
// and returns 3, so a cap of 0 asks for the size without touching out.
FAKE_API int64_t fake_last_flags(int32_t* out, int64_t cap) {
    const int64_t n = static_cast<int64_t>(g_flags.size());
    for (int64_t i = 0; i < n && i < cap; ++i) out[i] = g_flags[i];
    return n;
}

FAKE_API const char* bq_last_error() { return g_mode == 3 ? nullptr : g_error; }
FAKE_API const char* bq_version() { return g_mode == 3 ? nullptr : "9.8.7"; }
// The literal is split because a hex escape takes in every hex digit after it, so c and d would
// join the \xff. The byte 0xff cannot occur in valid UTF-8.
FAKE_API const char* bq_cpu_path() { return g_mode == 3 ? "ab\xff" "cd" : "fake"; }

FAKE_API int32_t bq_iv_european_spot(int64_t n, const double* price, const double*, const double*, const double*,
                                     const double*, const double*, const int32_t* f, double* out, double* aux,
                                     const void* res) {
    if (int c = failing()) return c;
    // The optional pointers must arrive null here. The code -99 is returned before keep(), so the
    // recorded flags stay as they were.
    if (aux || res) return -99;
    keep(n, f);
    // A price of 20 gives 0.2 here and 2.0 from bq_iv_american, so the result shows which of the
    // two exports ran.
    for (int64_t i = 0; i < n; ++i) out[i] = price[i] / 100.0;
    return 0;
}
FAKE_API int32_t bq_iv_american(int64_t n, const double* price, const double*, const double*, const double*,
                                const double*, const double*, const int32_t* f, double* out, double*, const void*) {
    if (int c = failing()) return c;
    keep(n, f);
    for (int64_t i = 0; i < n; ++i) out[i] = price[i] / 10.0;
    return 0;
}
FAKE_API int32_t bq_price_american(int64_t n, const double* S, const double* K, const double*, const double*,
                                   const double*, const double*, const int32_t* f, double* out, double*,
                                   const void*) {
    if (int c = failing()) return c;
    keep(n, f);
    // The result is lopsided in S and K, so swapped columns show: S = 105 and K = 100 give 1005,
    // the other way round 995.
    for (int64_t i = 0; i < n; ++i) out[i] = 1000.0 + S[i] - K[i];
    return 0;
}
// This count is also the row width that both named Greeks exports write. Mode 4 makes it 0, and
// they then succeed without writing a value.
FAKE_API int32_t bq_greeks_named_count(int32_t set) {
    if (g_mode == 4) return 0;
    return set == 0 ? 3 : 2;
}
FAKE_API const char* bq_greeks_named_name(int32_t set, int32_t i) {
    // The null third name lies within the count of 3 that set 0 reports, so a caller walking the
    // names meets it. The index is used as given and must stay below the count.
    static const char* eu[] = {"price", "delta", nullptr};
    static const char* am[] = {"price", "gamma"};
    return set == 0 ? eu[i] : am[i];
}
FAKE_API int32_t bq_greeks_european_named(int64_t n, const double* S, const double*, const double*, const double*,
                                          const double*, const double*, const int32_t* f, double* out) {
    if (int c = failing()) return c;
    // Unlike modes 1 and 2 this fails here alone, so a volatility call made before it in the same
    // mode still succeeds.
    if (g_mode == 15) {
        g_error = "greeks failed";
        return -6;
    }
    keep(n, f);
    // This c is the row width. The one above ended with its if statement, so the two don't clash.
    const int c = bq_greeks_named_count(0);
    // Values lie row by row. With c = 3 and spots 100 and 105 the buffer reads 100, 1100, 2100,
    // 105, 1105, 2105.
    for (int64_t j = 0; j < n; ++j)
        for (int i = 0; i < c; ++i) out[j * c + i] = i * 1000.0 + S[j];
    return 0;
}
FAKE_API int32_t bq_greeks_american_named(int64_t n, const double* S, const double*, const double*, const double*,
                                          const double*, const double*, const int32_t* f, double* out,
                                          const void*) {
    if (int c = failing()) return c;
    keep(n, f);
    const int c = bq_greeks_named_count(1);
    // The same layout as the European export with the sign turned, so a spot of 100 gives -100 and
    // -1100, and a mix-up of the two exports shows.
    for (int64_t j = 0; j < n; ++j)
        for (int i = 0; i < c; ++i) out[j * c + i] = -(i * 1000.0 + S[j]);
    return 0;
}
FAKE_API int32_t bq_greeks_american_alo(int64_t n, const double*, const double*, const double*, const double*,
                                        const double*, const double*, const int32_t* f, int32_t one, double* out) {
    if (int c = failing()) return c;
    // Any other value of this argument is refused before the flags are recorded.
    if (one != 1) return -98;
    keep(n, f);
    // The cells are numbered straight through, nine to a row, so row 1 starts at 9. The caller's
    // buffer must hold 9 * n values.
    for (int64_t j = 0; j < 9 * n; ++j) out[j] = static_cast<double>(j);
    return 0;
}
FAKE_API int32_t bq_greeks_european(int64_t n, const double*, const double*, const double*, const double*,
                                    const double*, const double*, const int32_t* kinds, int32_t nvars, int32_t order,
                                    double* out) {
    if (int c = failing()) return c;
    keep(n, kinds);
    // The condition covers both tests: one value per row for nvars 1 with order 0, otherwise 56.
    // That width must match what bq_greeks_ncoef reports for 5 and 3.
    const int64_t c = nvars == 1 && order == 0 ? 1 : 56;
    for (int64_t j = 0; j < n * c; ++j) out[j] = nvars == 1 ? 0.25 : static_cast<double>(j);
    return 0;
}
FAKE_API int64_t bq_greeks_ncoef(int32_t nvars, int32_t order) {
    if (g_mode == 5) return -1;
    return nvars == 5 && order == 3 ? 56 : -1;
}
FAKE_API int32_t bq_greeks_monomial(int32_t, int32_t, int64_t index, int32_t* out) {
    // Indexes 0 to 2 succeed first, so the failure comes in the middle of a caller's loop.
    if (g_mode == 6 && index == 3) {
        g_error = "no monomial";
        return -4;
    }
    // All five exponents are the same, so index 6 gives 2, 2, 2, 2, 2. The caller's array needs
    // room for six integers, counting the slot below.
    for (int v = 0; v < 5; ++v) out[v] = static_cast<int32_t>(index % 4);
    out[5] = 77;  // the sixth slot is never read
    return 0;
}
// Nothing here sets this back to zero, so a test should compare the count before and after its
// call.
int64_t g_calCalls = 0;
FAKE_API int64_t fake_cal_calls() { return g_calCalls; }

// Mode 13: every expiry's record holds a = 1 + i, ..., min_g = 7 + i, status
// 2 (bytes 56-59 hold 99, never read); theta[i] = 0.1 (i + 1).
FAKE_API int32_t bq_surface_fit_svi_batch(int32_t m, const int64_t*, const double*, const double*, const double*,
                                          const double*, void* records) {
    if (int c = failing()) return c;
    for (int32_t i = 0; i < m; ++i) {
        // Records are 64 bytes apart: seven doubles from byte 0, then two 32-bit integers at 56
        // and 60. Record 1 holds 2 to 8. memcpy writes them without relying on the alignment of
        // the caller's block.
        auto* r = static_cast<unsigned char*>(records) + 64 * i;
        for (int k = 0; k < 7; ++k) {
            const double v = (k + 1) + i;
            std::memcpy(r + 8 * k, &v, 8);
        }
        const int32_t unread = 99, status = 2;
        std::memcpy(r + 56, &unread, 4);
        std::memcpy(r + 60, &status, 4);
    }
    return 0;
}
FAKE_API int32_t bq_surface_fit_ssvi(int32_t m, const int64_t*, const double*, const double*, const double*,
                                     const double*, void* block, double* theta) {
    if (int c = failing()) return c;
    auto* b = static_cast<unsigned char*>(block);
    // Four doubles, 0.5, 1.0, 1.5 and 2.0, fill bytes 0 to 31. Bytes 32 to 35 are left as the
    // caller had them, and the status goes in at 36.
    for (int k = 0; k < 4; ++k) {
        const double v = 0.5 * (k + 1);
        std::memcpy(b + 8 * k, &v, 8);
    }
    const int32_t status = 1;
    std::memcpy(b + 36, &status, 4);
    for (int32_t i = 0; i < m; ++i) theta[i] = 0.1 * (i + 1);
    return 0;
}
FAKE_API int64_t bq_svi_calendar_violations(int32_t, const void*, const double*, double lo, double hi, int32_t npts) {
    ++g_calCalls;
    // The answer 4 comes back for exactly this range and point count, and -1 otherwise, so wrong
    // arguments show in the result. The call is counted either way.
    return lo == -0.5 && hi == 0.5 && npts == 101 ? 4 : -1;
}
std::string g_lastKey;
FAKE_API int64_t fake_last_key(char* out, int64_t cap) {
    const int64_t n = static_cast<int64_t>(g_lastKey.size());
    // Copies the key with its closing NUL or not at all: a key of 5 bytes needs a cap of at least
    // 6. The length is returned in both cases, so a null out asks for the size.
    if (out && cap > n) std::memcpy(out, g_lastKey.c_str(), static_cast<size_t>(n) + 1);
    return n;
}
FAKE_API int32_t bq_cert_load_key_from_memory(const char* key, int64_t len) {
    if (int c = failing()) return c;
    // The length decides how much is taken, so the key needs no terminator and may contain NUL
    // bytes.
    g_lastKey.assign(key, static_cast<size_t>(len));
    return 0;
}
FAKE_API int32_t bq_cert_begin(const char*) { return failing(); }

// Mode 7: the second call claims more bytes than the buffer holds. Mode 8:
// the text is followed by junk in the buffer. Mode 12: invalid UTF-8.
FAKE_API int32_t bq_cert_end(char* buffer, int64_t capacity, int64_t* len) {
    if (int c = failing()) return c;
    const char* text = g_mode == 12 ? "{\"a\":\"\xff\"}" : "{\"a\":1}";
    const int64_t n = static_cast<int64_t>(std::strlen(text));
    // The first of two calls: a null buffer asks for the length. The second must bring one byte
    // more than that, so the 7 bytes of the plain text need a capacity of 8.
    if (!buffer) {
        *len = n;
        return 0;
    }
    if (capacity < n + 1) return -5;
    std::memcpy(buffer, text, static_cast<size_t>(n));
    // No NUL follows the text, as the rest of the buffer is filled with Z. A reader has to stop at
    // the reported length.
    for (int64_t i = n; i < capacity; ++i) buffer[i] = 'Z';
    *len = g_mode == 7 ? 5000 : n;
    return 0;
}
FAKE_API int32_t bq_cert_abort() { return 0; }

// Mode 9: fills the whole buffer without a NUL. Mode 10: writes nothing and
// fails. Mode 11: valid details. Otherwise the failing modes.
FAKE_API int32_t bq_cert_verify_signature(const char*, int64_t, char* out, int64_t capacity) {
    if (g_mode == 9) {
        std::memset(out, '{', static_cast<size_t>(capacity));
        return 0;
    }
    if (g_mode == 10) {
        g_error = "bad cert";
        return -2;
    }
    if (g_mode == 11) {
        const char* d = "{\"signature_valid\":true,\"endorsed\":true}";
        std::memcpy(out, d, std::strlen(d) + 1);
        return 0;
    }
    if (g_mode == 14) {
        // Mode 14 fails and still leaves text in the buffer: the 9 bytes are eight characters and
        // the NUL. The error text is set as well.
        std::memcpy(out, "not json", 9);
        g_error = "bad";
        return -1;
    }
    // In the remaining modes the buffer is left untouched, even when the code is 0.
    return failing();
}

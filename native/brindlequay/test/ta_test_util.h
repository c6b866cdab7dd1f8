// Shared helpers of the technical-analysis tests: bar series, batch and stream
// runs through the C interface.
#pragma once

#include "brindlequay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tatest {

// Builds bar series for the tests and runs one catalogue function over them in two ways, so that
// the results can be compared. batch() hands whole columns over in one call, while stream() feeds
// the same bars one at a time. Both take the function's input mask from infoOf() and fill just the
// slots it names, and both return a Result. A test first turns names into numbers with
// findFunction() and params().
inline int64_t clamp64(__int128 v) {
    return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : static_cast<int64_t>(v);
}

struct Bars {
    // Both arrays are indexed by the input number itself, so an entry that belongs to the other
    // array stays empty.
    std::array<std::vector<int64_t>, BQ_TA_INPUT_COUNT> cols;  // int64 columns by input number
    std::array<std::vector<double>, BQ_TA_INPUT_COUNT> reals;  // double columns: real0, real1, periods
    std::vector<int32_t> session;
    size_t size() const { return cols[BQ_TA_IN_CLOSE].size(); }
    static bool isReal(int k) { return k == BQ_TA_IN_REAL0 || k == BQ_TA_IN_REAL1 || k == BQ_TA_IN_PERIODS; }
    // The pointer leads into the vector's own storage, so a later push() may invalidate it; take
    // it once the series is complete.
    const void* slot(int k) const {
        if (k == BQ_TA_IN_SESSION) return session.data();
        if (isReal(k)) return reals[static_cast<size_t>(k)].data();
        return cols[static_cast<size_t>(k)].data();
    }
    void push(int64_t o, int64_t h, int64_t l, int64_t c, int64_t v, int32_t s = 0) {
        cols[BQ_TA_IN_OPEN].push_back(o);
        cols[BQ_TA_IN_HIGH].push_back(h);
        cols[BQ_TA_IN_LOW].push_back(l);
        cols[BQ_TA_IN_CLOSE].push_back(c);
        cols[BQ_TA_IN_VOLUME].push_back(v);
        // Second price series, quotes around the close, and real inputs in (0, 1)
        // and periods from 2 to 41, all derived from the bar.
        cols[BQ_TA_IN_X0].push_back(c);
        // Taking remainders before multiplying keeps the products small at extreme prices. An open
        // of 10000 and a close of 10010 give 1 + (27 * 7 + 37 * 3) + 3336 = 3637.
        cols[BQ_TA_IN_X1].push_back(1 + ((o % 9973) * 7 + (c % 9973) * 3) % 9973 + c / 3);
        // (In 128 bits, held within int64, for prices at the ends of int64.)
        cols[BQ_TA_IN_BID].push_back(clamp64(l + (static_cast<__int128>(c) - l) / 2));
        // The extra 1 puts the ask above the close even when the high equals it: close 100 and
        // high 103 give 102.
        cols[BQ_TA_IN_ASK].push_back(clamp64(c + (static_cast<__int128>(h) - c) / 2 + 1));
        cols[BQ_TA_IN_BID_SIZE].push_back(1 + v % 500);
        cols[BQ_TA_IN_ASK_SIZE].push_back(1 + (v / 7) % 500);
        // The ranges rest on positive prices, since % keeps the sign of its left operand.
        reals[BQ_TA_IN_REAL0].push_back(static_cast<double>(c % 997 + 1) / 999.0);
        reals[BQ_TA_IN_REAL1].push_back(static_cast<double>(o % 991 + 1) / 993.0);
        reals[BQ_TA_IN_PERIODS].push_back(static_cast<double>(2 + c % 40));
        session.push_back(s);
    }
};

inline Bars closes(const std::vector<int64_t>& c) {
    Bars b;
    for (int64_t x : c) b.push(x, x, x, x, 1);
    return b;
}

// The up/down streak of each close, as CRSI counts it: the run of rises
// (positive) or falls (negative) ending at the bar, 0 on an unchanged close.
inline std::vector<int64_t> streaks(const std::vector<int64_t>& c) {
    std::vector<int64_t> streak(c.size(), 0);
    // Clamping at 0 drops a run of the other sign before counting on: closes 5, 6, 7, 6 give 0, 1,
    // 2, -1.
    for (size_t i = 1; i < c.size(); ++i)
        streak[i] = c[i] > c[i - 1] ? std::max<int64_t>(streak[i - 1], 0) + 1
                    : c[i] < c[i - 1] ? std::min<int64_t>(streak[i - 1], 0) - 1
                                       : 0;
    return streak;
}

inline int findFunction(const std::string& name) {
    for (int i = 0; i < bq_ta_count(); ++i) {
        bq_ta_info_t info;
        if (bq_ta_info(i, &info) == 0 && name == info.name) return i;
    }
    return -1;
}

inline bq_ta_info_t infoOf(int fn) {
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    return info;
}

// Parameters by catalogue position; NaN (default) where not given.
inline std::vector<double> params(int fn, std::vector<std::pair<std::string, double>> given = {}) {
    const bq_ta_info_t info = infoOf(fn);
    std::vector<double> p(static_cast<size_t>(info.nparams), std::nan(""));
    for (int k = 0; k < info.nparams; ++k) {
        bq_ta_param_t rec;
        bq_ta_param(fn, k, &rec);
        // Names are matched, so the order given is free; a name the function lacks is ignored, and
        // the last of two equal names wins.
        for (auto& [name, v] : given)
            if (name == rec.name) p[static_cast<size_t>(k)] = v;
    }
    return p;
}

// Values are held as out[output][bar]; out stays empty when a stream can't be created and is short
// when an update fails.
struct Result {
    int code = 0;
    std::vector<std::vector<double>> out;
};

inline Result batch(int fn, const Bars& bars, const std::vector<double>& p, int64_t scale = 100) {
    const bq_ta_info_t info = infoOf(fn);
    const size_t n = bars.size();
    const void* slots[BQ_TA_SLOTS] = {};
    for (int k = 0; k < BQ_TA_INPUT_COUNT; ++k)
        if (info.inputs & (1u << k)) slots[k] = bars.slot(k);
    Result r;
    // A bar the call leaves unwritten keeps -12345 and can't pass for NaN; the spare cell past the
    // end is cut off again below.
    r.out.assign(static_cast<size_t>(info.noutputs), std::vector<double>(n + 1, -12345.0));
    std::vector<double*> outs;
    for (auto& o : r.out) outs.push_back(o.data());
    bq_ta_call_t h{1, static_cast<int64_t>(n), scale, {0, 0, 0}};
    r.code = bq_ta_call(fn, &h, slots, p.data(), static_cast<int32_t>(p.size()), outs.data());
    for (auto& o : r.out) o.resize(n);
    return r;
}

inline Result stream(int fn, const Bars& bars, const std::vector<double>& p, int64_t scale = 100) {
    const bq_ta_info_t info = infoOf(fn);
    Result r;
    void* s = nullptr;
    r.code = bq_ta_stream_create(fn, 1, scale, p.data(), static_cast<int32_t>(p.size()), &s);
    if (r.code < 0) return r;
    const int nout = bq_ta_stream_nout(s);
    r.out.assign(static_cast<size_t>(nout), {});
    int64_t cells[BQ_TA_INPUT_COUNT] = {};
    double realCells[BQ_TA_INPUT_COUNT] = {};
    int32_t session = 0;
    const void* slots[BQ_TA_SLOTS] = {};
    // The slots point at fixed cells for the whole run; each bar only overwrites the cells before
    // its update.
    for (int k = 0; k < BQ_TA_INPUT_COUNT; ++k)
        if (info.inputs & (1u << k))
            slots[k] = k == BQ_TA_IN_SESSION ? static_cast<const void*>(&session)
                       : Bars::isReal(k)     ? static_cast<const void*>(&realCells[k])
                                             : static_cast<const void*>(&cells[k]);
    std::vector<double> row(static_cast<size_t>(nout));
    for (size_t i = 0; i < bars.size(); ++i) {
        for (int k = 0; k < BQ_TA_IN_SESSION; ++k)
            if (Bars::isReal(k)) realCells[k] = bars.reals[static_cast<size_t>(k)][i];
            else if (!bars.cols[static_cast<size_t>(k)].empty()) cells[k] = bars.cols[static_cast<size_t>(k)][i];
        session = bars.session[i];
        const int rc = bq_ta_stream_update(s, slots, row.data());
        // Leaving the loop rather than returning lets the stream still be freed, and the failing
        // bar adds no row.
        if (rc < 0) {
            r.code = rc;
            break;
        }
        for (int k = 0; k < nout; ++k) r.out[static_cast<size_t>(k)].push_back(row[static_cast<size_t>(k)]);
    }
    bq_ta_stream_free(s);
    return r;
}

// Comparing representations tells -0 from 0 and lets identical NaNs match, which == does not.
inline uint64_t bits(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Signed overflow is undefined, so the sum is formed unsigned, where INT64_MAX + 1 comes out as
// INT64_MIN.
inline int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Random walk in ticks with gaps, constant runs and occasional extreme jumps.
inline Bars adversarial(size_t n, uint32_t seed, int64_t base = 10000) {
    // The seed fixes the series, but so does the order of draws: one more rng() call changes the
    // bars after it.
    std::mt19937_64 rng(seed);
    Bars b;
    int64_t c = base;
    int32_t session = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = rng() % 100;
        int64_t step = static_cast<int64_t>(rng() % 41) - 20;
        if (r < 10) step = 0;                                                  // constant run
        else if (r < 13) step = static_cast<int64_t>(rng() % 2001) - 1000;     // gap
        else if (r == 13) step = c;                                            // doubling
        // Doublings run into the ends of int64 and wrap round (on purpose).
        c = wrapAdd(c, step);
        // A walk that falls below 1 or wraps negative goes on from 1. With 5 and a step of -20 the
        // close is 1 and the open 21, not the previous close.
        if (c < 1) c = 1;
        const int64_t o = wrapAdd(c, -step);
        const int64_t h = wrapAdd(std::max(o, c), static_cast<int64_t>(rng() % 15));
        const int64_t l = std::max<int64_t>(1, std::min(o, c) - static_cast<int64_t>(rng() % 15));
        // The test r < 20 takes in the constant, gap and doubling cases above, so those bars carry
        // no volume.
        const int64_t v = r < 20 ? 0 : static_cast<int64_t>(rng() % 100000);
        if (rng() % 50 == 0) ++session;
        b.push(o, h, l, c, v, session);
    }
    return b;
}

}  // namespace tatest

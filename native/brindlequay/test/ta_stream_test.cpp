// Catalogue, argument rules, and stream == batch bit for bit for every
// function of the technical-analysis registry.
#include "ta_test_util.h"

#include <gtest/gtest.h>

#include <set>

using namespace tatest;

namespace {

// One row of the stream test: a function by name and the parameters it overrides by name. An empty
// list leaves all parameters at their defaults.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> params;
};

// Every function at its defaults, plus parameter sets that reach every
// moving-average type and the edges of the period ranges.
std::vector<Case> cases() {
    std::vector<Case> c;
    // Rows are taken from the live catalogue, so a newly registered function is tested at its
    // defaults without an edit here. Names may repeat: the sets below add further rows for
    // functions already listed.
    for (int i = 0; i < bq_ta_count(); ++i) c.push_back({infoOf(i).name, {}});
    // Types 0 to 8 are the whole accepted range; the argument test below has 9 refused. A new type
    // needs a higher bound in both loops, and 8 - t with it.
    for (int t = 0; t <= 8; ++t) {
        c.push_back({"MA", {{"timeperiod", 7}, {"matype", t}}});
        // Period 1 is valid for MA with each type, although SMA itself refuses it: its smallest
        // period is 2, used further down.
        c.push_back({"MA", {{"timeperiod", 1}, {"matype", t}}});
        c.push_back({"BBANDS", {{"timeperiod", 9}, {"nbdevup", 1.5}, {"nbdevdn", 2.5}, {"matype", t}}});
        // Pairing t with 8 - t gives the two smoothing stages different types in one row, such as
        // 0 with 8 or 3 with 5; only t = 4 uses the same type twice.
        c.push_back({"STOCH", {{"fastk_period", 8}, {"slowk_matype", t}, {"slowd_matype", 8 - t}}});
    }
    for (int t = 0; t <= 8; ++t) {
        c.push_back({"MAVP", {{"minperiod", 3}, {"maxperiod", 12}, {"matype", t}}});
        c.push_back({"MACDEXT", {{"fastmatype", t}, {"slowmatype", 8 - t}, {"signalmatype", t}}});
        c.push_back({"STOCHRSI", {{"fastd_matype", t}}});
        c.push_back({"PPO", {{"matype", t}}});
    }
    c.push_back({"SAREXT", {{"startvalue", 100}, {"offsetonreverse", 0.01}}});
    c.push_back({"SAREXT", {{"startvalue", -100}, {"accelerationmaxshort", 0.5}}});
    c.push_back({"CDLMORNINGSTAR", {{"penetration", 0}}});
    c.push_back({"ZIGZAG", {{"deviation", 0.1}}});
    c.push_back({"SUPERTREND", {{"timeperiod", 1}, {"multiplier", 0}}});
    c.push_back({"SMA", {{"timeperiod", 2}}});
    // The fast period is longer than the slow one on purpose: 30 against 5 has to be accepted and
    // computed alike by batch and stream, not refused as a bad pair.
    c.push_back({"MACD", {{"fastperiod", 30}, {"slowperiod", 5}, {"signalperiod", 1}}});
    c.push_back({"ATR", {{"timeperiod", 1}}});
    c.push_back({"T3", {{"timeperiod", 3}, {"vfactor", 0.0}}});
    c.push_back({"MAMA", {{"fastlimit", 0.9}, {"slowlimit", 0.01}}});
    return c;
}

// The inputs each case runs over. Failure messages give only the position in this vector, so
// series 3 means the constant run; reordering the entries changes what a message refers to.
std::vector<Bars> seriesSet() {
    std::vector<Bars> s;
    s.push_back(adversarial(3000, 1));
    s.push_back(adversarial(2000, 7, 1));                           // prices near one tick
    s.push_back(adversarial(1500, 9, int64_t{1} << 50));            // extreme prices
    // With no price movement, ranges, deviations and gains are all zero, so a function dividing by
    // one of them must handle it: the stream test demands finite values after the lookback here
    // too.
    s.push_back(closes(std::vector<int64_t>(400, 4242)));           // one constant run
    return s;
}

}  // namespace

// Walks the whole catalogue through the C interface and checks each record against its own
// parameter and output records. Other tests rely on what is established here, such as defaults
// lying within their limits.
TEST(TaCatalogue, RecordsAreCompleteAndConsistent) {
    const int count = bq_ta_count();
    ASSERT_GT(count, 0);
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        bq_ta_info_t info;
        // Filling the record with a non-zero pattern first exposes fields the call leaves
        // unwritten: a skipped reserved byte would still read 0xAB and fail the zero check below.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(bq_ta_info(i, &info), 0);
        EXPECT_EQ(info.size, 96u);
        EXPECT_EQ(info.index, i);
        EXPECT_TRUE(names.insert(info.name).second) << "duplicate " << info.name;
        EXPECT_NE(std::string(info.group), "");
        EXPECT_NE(std::string(info.label), "");
        // No input bit may be set at or above BQ_TA_INPUT_COUNT, since callers fill slots by
        // looping over the bits below that count and would never supply such an input.
        EXPECT_EQ(info.inputs >> BQ_TA_INPUT_COUNT, 0u);
        EXPECT_GE(info.exactness, 0);
        EXPECT_LE(info.exactness, 2);
        EXPECT_EQ(info.flags & BQ_TA_FLAG_STREAM, BQ_TA_FLAG_STREAM);
        for (uint8_t b : info.reserved) EXPECT_EQ(b, 0);
        for (int k = 0; k < info.nparams; ++k) {
            bq_ta_param_t p;
            ASSERT_EQ(bq_ta_param(i, k, &p), 0);
            EXPECT_GE(p.type, 0);
            EXPECT_LE(p.type, 2);
            EXPECT_LE(p.min, p.def);
            EXPECT_LE(p.def, p.max);
        }
        for (int k = 0; k < info.noutputs; ++k) {
            bq_ta_output_t o;
            ASSERT_EQ(bq_ta_output(i, k, &o), 0);
            EXPECT_NE(std::string(o.name), "");
        }
        // The lookback stored in the record must equal the one computed from the default
        // parameters; -1 is a start value that no lookback takes, so an unwritten result shows.
        int32_t lb = -1;
        const auto p = params(i);
        ASSERT_EQ(bq_ta_lookback(i, p.data(), info.nparams, &lb), 0);
        EXPECT_EQ(lb, info.lookback);
    }
    // Only the presence of these names is required. Functions may be added freely, but removing or
    // renaming one of these fails here.
    for (const char* n : {"SMA", "EMA", "WMA", "DEMA", "TEMA", "TRIMA", "KAMA", "MAMA", "T3", "MA", "BBANDS", "RSI",
                          "MACD", "ATR", "STOCH", "OBV", "VWAP", "HA", "CDLENGULFING", "ADX", "KC", "SAR", "CCI", "MFI",
                          "SUPERTREND", "ICHIMOKU"})
        EXPECT_TRUE(names.count(n)) << n;
}

TEST(TaCatalogue, IndexesOutOfRangeAreRefused) {
    bq_ta_info_t info;
    bq_ta_param_t p;
    bq_ta_output_t o;
    EXPECT_EQ(bq_ta_info(-1, &info), BQ_TA_E_FUNCTION);
    EXPECT_EQ(bq_ta_info(bq_ta_count(), &info), BQ_TA_E_FUNCTION);
    EXPECT_NE(std::string(bq_last_error()), "");
    // SMA has one parameter and one output, so index 1 is the first past the end for both.
    const int sma = findFunction("SMA");
    EXPECT_EQ(bq_ta_param(sma, 1, &p), BQ_TA_E_FUNCTION);
    EXPECT_EQ(bq_ta_output(sma, 1, &o), BQ_TA_E_FUNCTION);
    EXPECT_EQ(bq_ta_info(sma, nullptr), BQ_TA_E_ARGUMENT);
}

// Runs each case over each series in both forms and compares every output cell. The lookback is
// checked against the batch output, and the cell comparison then carries that result over to the
// stream.
TEST(TaStream, EqualsBatchBitForBitAndLookbackIsLeadingNaNs) {
    const auto series = seriesSet();
    for (const Case& c : cases()) {
        const int fn = findFunction(c.name);
        ASSERT_GE(fn, 0) << c.name;
        const auto p = params(fn, c.params);
        int32_t lookback = -1;
        ASSERT_EQ(bq_ta_lookback(fn, p.data(), static_cast<int32_t>(p.size()), &lookback), 0) << c.name;
        for (size_t si = 0; si < series.size(); ++si) {
            const Bars& bars = series[si];
            const Result b = batch(fn, bars, p);
            const Result s = stream(fn, bars, p);
            ASSERT_EQ(b.code, 0) << c.name << " " << bq_last_error();
            ASSERT_EQ(s.code, 0) << c.name << " " << bq_last_error();
            ASSERT_EQ(s.out.size(), static_cast<size_t>(infoOf(fn).noutputs)) << c.name;
            for (size_t k = 0; k < b.out.size(); ++k) {
                ASSERT_EQ(s.out[k].size(), bars.size());
                // Counts the NaNs before the first value. Every output of a function has to start
                // at the same bar, because one lookback is compared with all of them.
                size_t leading = 0;
                while (leading < bars.size() && std::isnan(b.out[k][leading])) ++leading;
                // The minimum covers series shorter than the lookback: a lookback of 500 over the
                // 400 constant bars would have to give 400 NaNs.
                EXPECT_EQ(leading, std::min<size_t>(static_cast<size_t>(lookback), bars.size()))
                    << c.name << " output " << k << " series " << si;
                for (size_t i = 0; i < bars.size(); ++i) {
                    // Bit patterns are compared because NaN never equals itself under ==, so the
                    // leading bars would fail. ASSERT stops at the first difference instead of
                    // printing one message per bar.
                    ASSERT_EQ(bits(b.out[k][i]), bits(s.out[k][i]))
                        << c.name << " output " << k << " bar " << i << " series " << si << ": " << b.out[k][i]
                        << " vs " << s.out[k][i];
                    // Once values begin they must stay finite: a later NaN or infinity fails even
                    // when batch and stream agree on it.
                    if (i >= leading) {
                        ASSERT_TRUE(std::isfinite(b.out[k][i])) << c.name << " bar " << i;
                    }
                }
            }
        }
    }
}

TEST(TaCall, ZeroBarsSucceedAndWriteNothing) {
    for (int fn = 0; fn < bq_ta_count(); ++fn) {
        Bars empty;
        // One bar is stored although the call is told of none, so the input slots point at real
        // data and the zero count in the header alone must stop the work.
        empty.push(1, 1, 1, 1, 1);
        const bq_ta_info_t info = infoOf(fn);
        const void* slots[BQ_TA_SLOTS] = {};
        for (int k = 0; k < BQ_TA_INPUT_COUNT; ++k)
            if (info.inputs & (1u << k)) slots[k] = empty.slot(k);
        // The value -7.0 marks cells as untouched; a call that wrote even a NaN for zero bars
        // would change it.
        std::vector<double> cell(static_cast<size_t>(info.noutputs), -7.0);
        std::vector<double*> outs;
        for (auto& c : cell) outs.push_back(&c);
        const auto p = params(fn);
        bq_ta_call_t h{1, 0, 100, {0, 0, 0}};
        EXPECT_EQ(bq_ta_call(fn, &h, slots, p.data(), info.nparams, outs.data()), 0) << info.name;
        for (double c : cell) EXPECT_EQ(c, -7.0) << info.name;
    }
}

TEST(TaCall, BadArgumentsGiveNegativeCodesWithText) {
    const int sma = findFunction("SMA");
    const int bb = findFunction("BBANDS");
    const int vwap = findFunction("VWAP");
    const Bars bars = adversarial(50, 3);
    struct Bad {
        int fn;
        std::vector<double> p;
        int code;
    };
    // Each row goes through batch, stream creation and lookback, which must all give the same
    // code. Kind is decided before range: INFINITY is above SMA's maximum too, yet reports
    // BQ_TA_E_KIND.
    const std::vector<Bad> table = {
        {sma, {1}, BQ_TA_E_RANGE},            // below the minimum
        {sma, {100001}, BQ_TA_E_RANGE},       // above the maximum
        {sma, {2.5}, BQ_TA_E_KIND},           // an int that is not whole
        {sma, {INFINITY}, BQ_TA_E_KIND},
        {sma, {}, BQ_TA_E_ARGUMENT},          // wrong count
        {sma, {10, 10}, BQ_TA_E_ARGUMENT},
        {bb, {5, 2, 2, 9}, BQ_TA_E_RANGE},    // no matype 9
        {bb, {5, 2, 2, 1.5}, BQ_TA_E_KIND},
        {bb, {5, NAN, -INFINITY, 0}, BQ_TA_E_KIND},
    };
    for (const Bad& b : table) {
        EXPECT_EQ(batch(b.fn, bars, b.p).code, b.code);
        EXPECT_NE(std::string(bq_last_error()), "");
        // The handle starts as a non-null dummy, so the null check below proves that a failed
        // creation clears it.
        void* s = reinterpret_cast<void*>(1);
        EXPECT_EQ(bq_ta_stream_create(b.fn, 1, 100, b.p.data(), static_cast<int32_t>(b.p.size()), &s), b.code);
        EXPECT_EQ(s, nullptr);
        int32_t lb;
        EXPECT_EQ(bq_ta_lookback(b.fn, b.p.data(), static_cast<int32_t>(b.p.size()), &lb), b.code);
    }

    // A required input that is not supplied.
    const void* slots[BQ_TA_SLOTS] = {};
    // Everything VWAP needs except the session is supplied, so the error text has to name that
    // input.
    slots[BQ_TA_IN_HIGH] = bars.cols[BQ_TA_IN_HIGH].data();
    slots[BQ_TA_IN_LOW] = bars.cols[BQ_TA_IN_LOW].data();
    slots[BQ_TA_IN_CLOSE] = bars.cols[BQ_TA_IN_CLOSE].data();
    slots[BQ_TA_IN_VOLUME] = bars.cols[BQ_TA_IN_VOLUME].data();
    std::vector<double> out(bars.size());
    double* outs[1] = {out.data()};
    bq_ta_call_t h{1, static_cast<int64_t>(bars.size()), 100, {0, 0, 0}};
    EXPECT_EQ(bq_ta_call(vwap, &h, slots, nullptr, 0, outs), BQ_TA_E_INPUT);
    EXPECT_NE(std::string(bq_last_error()).find("session"), std::string::npos) << bq_last_error();

    // Bad headers and blocks.
    const auto p = params(sma);
    // Each case starts again from the good header and spoils one field, so the code returned can
    // only come from that field.
    bq_ta_call_t bad = h;
    bad.version = 2;
    EXPECT_EQ(bq_ta_call(sma, &bad, slots, p.data(), 1, outs), BQ_TA_E_ARGUMENT);
    bad = h;
    bad.n = -1;
    EXPECT_EQ(bq_ta_call(sma, &bad, slots, p.data(), 1, outs), BQ_TA_E_ARGUMENT);
    bad = h;
    bad.scale = 0;
    EXPECT_EQ(bq_ta_call(sma, &bad, slots, p.data(), 1, outs), BQ_TA_E_ARGUMENT);
    EXPECT_EQ(bq_ta_call(sma, nullptr, slots, p.data(), 1, outs), BQ_TA_E_ARGUMENT);
    EXPECT_EQ(bq_ta_call(sma, &h, nullptr, p.data(), 1, outs), BQ_TA_E_ARGUMENT);
    EXPECT_EQ(bq_ta_call(sma, &h, slots, p.data(), 1, nullptr), BQ_TA_E_ARGUMENT);
    EXPECT_EQ(bq_ta_call(-3, &h, slots, p.data(), 1, outs), BQ_TA_E_FUNCTION);
}

TEST(TaStream, UpdateErrorsLeaveTheStreamUsable) {
    const int vwap = findFunction("VWAP");
    void* s = nullptr;
    ASSERT_EQ(bq_ta_stream_create(vwap, 1, 100, nullptr, 0, &s), 0);
    EXPECT_EQ(bq_ta_stream_nout(s), 1);
    // An update takes one bar, so each slot points at a single cell and not at a column.
    int64_t cells[BQ_TA_INPUT_COUNT] = {0, 110, 90, 100, 5};
    int32_t session = 3;
    const void* slots[BQ_TA_SLOTS] = {};
    for (int k : {BQ_TA_IN_HIGH, BQ_TA_IN_LOW, BQ_TA_IN_CLOSE, BQ_TA_IN_VOLUME}) slots[k] = &cells[k];
    double out = 0;
    // Two refused updates come first, one without the session and one without an output. The same
    // stream must then accept the complete bar.
    EXPECT_EQ(bq_ta_stream_update(s, slots, &out), BQ_TA_E_INPUT);
    slots[BQ_TA_IN_SESSION] = &session;
    EXPECT_EQ(bq_ta_stream_update(s, slots, nullptr), BQ_TA_E_ARGUMENT);
    ASSERT_EQ(bq_ta_stream_update(s, slots, &out), 0);
    EXPECT_EQ(out, 1.0);  // (110 + 90 + 100) / 3 ticks = 100 ticks = 1.00
    // A zeroed block that is not a stream has to be refused by its content. It is only eight bytes
    // long, so the check must decide within those.
    int64_t junk = 0;
    EXPECT_EQ(bq_ta_stream_update(&junk, slots, &out), BQ_TA_E_STREAM);
    EXPECT_EQ(bq_ta_stream_nout(nullptr), BQ_TA_E_STREAM);
    bq_ta_stream_free(s);
    bq_ta_stream_free(nullptr);
    EXPECT_EQ(bq_ta_stream_create(vwap, 2, 100, nullptr, 0, &s), BQ_TA_E_ARGUMENT);
    EXPECT_EQ(bq_ta_stream_create(vwap, 1, 0, nullptr, 0, &s), BQ_TA_E_ARGUMENT);
}

// Draws six parameter sets per function from a fixed seed, reaching combinations the hand-written
// cases lack. Repeated runs with the same standard library draw the same sets.
TEST(TaStream, RandomParametersKeepStreamEqualToBatch) {
    std::mt19937 rng(2024);
    const Bars bars = adversarial(600, 21);
    for (int fn = 0; fn < bq_ta_count(); ++fn) {
        const bq_ta_info_t info = infoOf(fn);
        for (int trial = 0; trial < 6; ++trial) {
            std::vector<double> p(static_cast<size_t>(info.nparams));
            for (int k = 0; k < info.nparams; ++k) {
                bq_ta_param_t rec;
                bq_ta_param(fn, k, &rec);
                if (rec.type == BQ_TA_PARAM_REAL) {
                    // Real parameters are drawn from their own limits cut to -10 to 10, so that a
                    // very wide range still yields ordinary values.
                    const double lo = std::max(rec.min, -10.0), hi = std::min(rec.max, 10.0);
                    p[static_cast<size_t>(k)] = lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(rng);
                } else {
                    // Whole-number parameters stay within 40 of their minimum, which for SMA gives
                    // periods 2 to 42 and leaves most of the 600 bars past the lookback.
                    const int hi = static_cast<int>(std::min(rec.max, rec.min + 40));
                    p[static_cast<size_t>(k)] = std::uniform_int_distribution<int>(static_cast<int>(rec.min), hi)(rng);
                }
            }
            int32_t lookback = -1;
            // Parameters are drawn independently of each other, so any combination within the
            // single limits must be accepted. A rule linking two parameters would make this fail.
            ASSERT_EQ(bq_ta_lookback(fn, p.data(), info.nparams, &lookback), 0) << info.name;
            const Result b = batch(fn, bars, p), s = stream(fn, bars, p);
            ASSERT_EQ(b.code, 0) << info.name << " " << bq_last_error();
            ASSERT_EQ(s.code, 0) << info.name;
            for (size_t k = 0; k < b.out.size(); ++k) {
                size_t leading = 0;
                while (leading < bars.size() && std::isnan(b.out[k][leading])) ++leading;
                EXPECT_EQ(leading, std::min<size_t>(static_cast<size_t>(lookback), bars.size())) << info.name;
                for (size_t i = 0; i < bars.size(); ++i)
                    ASSERT_EQ(bits(b.out[k][i]), bits(s.out[k][i])) << info.name << " bar " << i;
            }
        }
    }
}

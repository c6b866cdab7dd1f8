// TaFfi against a scripted stand-in library (codes, records, counted
// allocations) and, in a smoke test, against the engine library itself.
#include <bq_engine/ffi/ta_ffi.h>

#include <gtest/gtest.h>

#include <QLibrary>

#include <cmath>
#include <stdexcept>

namespace {

// Variables of the stand-in (see test/fake/fake_ta.c).
enum {
    V_COUNT, V_INFO_CODE, V_PARAM_CODE, V_OUTPUT_CODE, V_LOOKBACK_CODE, V_CALL_CODE, V_CREATE_CODE, V_UPDATE_CODE,
    V_NOUT, V_PARAM_TYPE, V_LIVE, V_ALLOCS, V_STREAMS_LIVE, V_STREAM_FREES, V_LAST_FN, V_LAST_N, V_LAST_SCALE,
    V_LAST_VERSION, V_LAST_NPARAMS, V_SLOT_MASK, V_COUNT_CALLS, V_INFO_CALLS, V_NATIVE_CALLS, V_EMPTY_ERROR,
    V_CELL0 = 32
};

const double NaN = std::numeric_limits<double>::quiet_NaN();

class Fake : public ::testing::Test {
protected:
    void SetUp() override {
        lib.setFileName(QStringLiteral(BQ_FAKE_TA_LIB));
        ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
        reset = reinterpret_cast<void (*)()>(lib.resolve("fake_ta_reset"));
        set = reinterpret_cast<void (*)(int, int64_t)>(lib.resolve("fake_ta_set"));
        get = reinterpret_cast<int64_t (*)(int)>(lib.resolve("fake_ta_get"));
        param = reinterpret_cast<double (*)(int)>(lib.resolve("fake_ta_param"));
        streamParam = reinterpret_cast<double (*)(int)>(lib.resolve("fake_ta_stream_param"));
        reset();
        // The leak checks compare with these counts, taken after the reset, and not with zero.
        liveAtStart = get(V_LIVE);
        streamsAtStart = get(V_STREAMS_LIVE);
    }
    // Runs after the test body's locals are destroyed, so backends and streams held there have
    // already let go of what they own.
    void TearDown() override {
        // Every buffer and every stream is released on every path.
        EXPECT_EQ(get(V_LIVE), liveAtStart);
        EXPECT_EQ(get(V_STREAMS_LIVE), streamsAtStart);
    }
    std::shared_ptr<TaFfi> backend(const QString& version = QStringLiteral("9.1")) {
        return TaFfi::fromLibrary(&lib, version, TaRuntime{QStringLiteral(BQ_FAKE_TA_LIB), "fake_malloc", "fake_free"});
    }
    int64_t cell(int k) { return get(V_CELL0 + k); }

    QLibrary lib;
    void (*reset)() = nullptr;
    void (*set)(int, int64_t) = nullptr;
    int64_t (*get)(int) = nullptr;
    double (*param)(int) = nullptr;
    double (*streamParam)(int) = nullptr;
    int64_t liveAtStart = 0, streamsAtStart = 0;
};

// Hands the caught exception back so that a test can look at its code and text. Other exception
// types pass through. When nothing is thrown the test is marked failed and a placeholder with code
// 0 is returned, so the caller's own checks still run.
template <class F> TaException taFailure(F&& f) {
    try {
        f();
    } catch (const TaException& e) {
        return e;
    }
    ADD_FAILURE() << "no TaException";
    return TaException(0, {});
}

}  // namespace

TEST_F(Fake, BindingNeedsFunctionsAndEverySymbol) {
    EXPECT_NE(backend(), nullptr);
    set(V_COUNT, 0);
    // A count of zero or below refuses the binding with a null pointer, not an exception.
    EXPECT_EQ(backend(), nullptr);
    set(V_COUNT, -3);
    EXPECT_EQ(backend(), nullptr);
    set(V_COUNT, 3);
    EXPECT_EQ(TaFfi::fromLibrary(nullptr, {}), nullptr);
    // A library without the technical-analysis exports.
    QLibrary runtimeOnly(QStringLiteral("libm.so.6"));
    // The library must load first, so that the null result below comes from the absent exports and
    // not from a failed load.
    ASSERT_TRUE(runtimeOnly.load());
    EXPECT_EQ(TaFfi::fromLibrary(&runtimeOnly, {}), nullptr);
    // A runtime without the allocation functions.
    EXPECT_EQ(TaFfi::fromLibrary(&lib, {}, TaRuntime{QStringLiteral(BQ_FAKE_TA_LIB), "nope", "free"}), nullptr);
    // The symbols bind here; it is the runtime path that can't be loaded, and that alone refuses
    // the backend.
    EXPECT_EQ(TaFfi::fromLibrary(&lib, {}, TaRuntime{QStringLiteral("/no/such/runtime.so"), "malloc", "free"}),
              nullptr);
}

TEST_F(Fake, CatalogueIsDecodedAndReadOnce) {
    auto b = backend();
    ASSERT_NE(b, nullptr);
    const auto& fns = b->functions();
    ASSERT_EQ(fns.size(), 3u);
    EXPECT_EQ(fns[0].name, "AVG");
    EXPECT_EQ(fns[0].group, "Overlap Studies");
    EXPECT_EQ(fns[0].label, "Average");
    EXPECT_EQ(fns[0].inputs, std::vector<QString>{"close"});
    EXPECT_EQ(fns[0].exactness, TaExactness::doubleDouble);  // 7 reads as doubleDouble
    EXPECT_TRUE(fns[0].streams());
    ASSERT_EQ(fns[0].params.size(), 1u);
    EXPECT_EQ(fns[0].params[0].name, "timeperiod");
    EXPECT_EQ(fns[0].params[0].type, "int");
    EXPECT_EQ(fns[0].params[0].defaultValue, 30.0);
    EXPECT_EQ(fns[0].params[0].minimum, 1.0);
    EXPECT_EQ(fns[0].params[0].maximum, 100.0);
    EXPECT_EQ(fns[1].inputs, (std::vector<QString>{"high", "low", "close"}));  // bit 20 ignored
    EXPECT_EQ(fns[1].exactness, TaExactness::integer);                          // -1 reads as integer
    EXPECT_FALSE(fns[1].streams());
    ASSERT_EQ(fns[1].outputs.size(), 2u);
    EXPECT_EQ(fns[1].outputs[1].name, "lower");
    // Inputs are listed by slot number, not by name: x0 is slot 5, bid 10 and ask 11, as the slot
    // masks in the stream tests show.
    EXPECT_EQ(fns[2].inputs, (std::vector<QString>{"x0", "bid", "ask"}));
    EXPECT_EQ(fns[2].params[1].type, "real");
    EXPECT_EQ(fns[2].exactness, TaExactness::rounded);
    const auto infoCalls = get(V_INFO_CALLS);
    b->functions();
    // Comparing addresses shows that find points into the kept catalogue and does not return a
    // copy; the unchanged info counter below shows that neither call went back to the library.
    EXPECT_EQ(b->find("HILO"), &b->functions()[1]);
    EXPECT_EQ(b->find("NOPE"), nullptr);
    EXPECT_EQ(get(V_INFO_CALLS), infoCalls);
    EXPECT_EQ(b->label(), "Engine 9.1 on this machine");
    // An empty version drops the number from the label.
    EXPECT_EQ(backend(QString())->label(), "Engine on this machine");
}

TEST_F(Fake, CatalogueFailuresReleaseBuffersAndAreRetried) {
    auto b = backend();
    struct Row {
        int var;
        int64_t code;
    };
    // Each row fails a different step of reading the catalogue: function info, parameters,
    // outputs. The code must come through unchanged.
    for (Row r : {Row{V_INFO_CODE, -9}, Row{V_PARAM_CODE, -4}, Row{V_OUTPUT_CODE, -6}}) {
        set(r.var, r.code);
        const TaException e = taFailure([&] { b->functions(); });
        EXPECT_EQ(e.code(), r.code);
        EXPECT_EQ(e.text(), "fake failure");
        // Checked in each round as well as in TearDown, so a leaked buffer is pinned to the step
        // that failed.
        EXPECT_EQ(get(V_LIVE), liveAtStart);
        set(r.var, 0);
    }
    set(V_PARAM_TYPE, 3);
    // Here the native call succeeds but returns a parameter type the wrapper doesn't know, so
    // there is no engine code to report and the exception is a range_error.
    EXPECT_THROW(b->functions(), std::range_error);
    EXPECT_EQ(get(V_LIVE), liveAtStart);
    set(V_PARAM_TYPE, 0);
    EXPECT_EQ(b->functions().size(), 3u);  // nothing was kept, so it reads again
}

TEST_F(Fake, LookbackPassesCatalogueCountAndNaNDefaults) {
    auto b = backend();
    EXPECT_EQ(b->lookback("HILO"), 7);  // one-slot buffer, count 0
    EXPECT_EQ(get(V_LAST_NPARAMS), 0);
    // Parameters are matched by name and sent by position. The first one is not given, so it
    // crosses as NaN, which asks for the default, and the count stays at the catalogue's 2.
    EXPECT_EQ(b->lookback("XQ", {{"beta", 2.5}}), 9);
    EXPECT_EQ(get(V_LAST_NPARAMS), 2);
    EXPECT_TRUE(std::isnan(param(0)));
    EXPECT_EQ(param(1), 2.5);

    // Unknown parameters and indicators must be caught from the catalogue; the counter proves that
    // the library was not called for them.
    const auto calls = get(V_NATIVE_CALLS);
    TaException e = taFailure([&] { b->lookback("HILO", {{"timeperiod", 5}}); });
    EXPECT_EQ(e.code(), -2);
    EXPECT_EQ(e.text(), "HILO: unknown parameter timeperiod");
    EXPECT_EQ(get(V_NATIVE_CALLS), calls);
    e = taFailure([&] { b->lookback("ZZZ"); });
    EXPECT_EQ(e.text(), "unknown indicator ZZZ");

    set(V_LOOKBACK_CODE, -12);
    set(V_EMPTY_ERROR, 1);
    // With no message from the library, the text is built from the code alone.
    e = taFailure([&] { b->lookback("AVG"); });
    EXPECT_EQ(e.code(), -12);
    EXPECT_EQ(e.text(), "Indicator error -12");
    EXPECT_STREQ(e.what(), "Indicator error -12");
}

TEST_F(Fake, BatchBuffersHoldTicksHeaderAndSessions) {
    auto b = backend();
    TaInputs in;
    in.length = 4;
    in.scale = 100;
    // One whole tick value, one missing, one infinite and one fraction, to cover each conversion
    // to the integer cells.
    in.series["close"] = {12345.0, NaN, INFINITY, -7.9};
    in.series["volume"] = {1, 2, 3, 4};  // not read by AVG, but passed where named
    in.sessions = std::vector<int32_t>{5, 5, 6, 6};
    const auto out = b->computeSync("AVG", in, {{"timeperiod", 3}});
    EXPECT_EQ(get(V_LAST_VERSION), 1);
    EXPECT_EQ(get(V_LAST_N), 4);
    EXPECT_EQ(get(V_LAST_SCALE), 100);
    // Bits 3, 4 and 14 stand for close, volume and session: 8 + 16 + 16384 = 16408.
    EXPECT_EQ(get(V_SLOT_MASK), (1 << 3) | (1 << 4) | (1 << 14));
    EXPECT_EQ(cell(3), 12345);
    EXPECT_EQ(cell(14), 5);
    EXPECT_EQ(param(0), 3.0);
    ASSERT_EQ(out.size(), 1u);
    // The stand-in echoes close / 100: NaN and infinities arrived as 0, -7.9 as -7.
    EXPECT_EQ(out[0], (std::vector<double>{123.45, 0.0, 0.0, -0.07}));

    TaInputs hl;
    hl.length = 2;
    hl.series = {{"high", {3, 4}}, {"low", {1, 2}}, {"close", {2, 3}}};
    const auto two = b->computeSync("HILO", hl);
    EXPECT_EQ(get(V_SLOT_MASK), (1 << 1) | (1 << 2) | (1 << 3));
    ASSERT_EQ(two.size(), 2u);
    // The second output echoes close / 100 plus 1, so 2 becomes 1.02. The offset makes the two
    // columns differ, and swapped outputs would be noticed.
    EXPECT_EQ(two[1], (std::vector<double>{1.02, 1.03}));
}

TEST_F(Fake, BatchEdgeCases) {
    auto b = backend();
    TaInputs none;
    none.length = 0;
    none.series["close"] = {};
    // Zero bars are not an error: the call is made with a length of 0 and still returns one empty
    // column for each of the two outputs.
    const auto empty = b->computeSync("HILO", none);
    EXPECT_EQ(get(V_LAST_N), 0);
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_TRUE(empty[0].empty() && empty[1].empty());

    // Short sessions or series fail before any native call.
    const auto calls = get(V_NATIVE_CALLS);
    TaInputs shortSessions;
    shortSessions.length = 3;
    shortSessions.series["close"] = {1, 2, 3};
    shortSessions.sessions = std::vector<int32_t>{0, 0};
    // The sessions hold two entries for three bars. Code -2 is the wrapper's own, raised before
    // the library could read past the end of the array.
    EXPECT_EQ(taFailure([&] { b->computeSync("AVG", shortSessions); }).code(), -2);
    TaInputs shortSeries;
    shortSeries.length = 3;
    shortSeries.series["close"] = {1, 2};
    EXPECT_EQ(taFailure([&] { b->computeSync("AVG", shortSeries); }).code(), -2);
    EXPECT_EQ(taFailure([&] { b->computeSync("AVG", shortSeries, {{"bogus", 1}}); }).code(), -2);
    EXPECT_EQ(get(V_NATIVE_CALLS), calls);

    set(V_CALL_CODE, -3);
    TaInputs in;
    in.length = 2;
    in.series["close"] = {1, 2};
    const TaException e = taFailure([&] { b->computeSync("AVG", in); });
    EXPECT_EQ(e.code(), -3);
    EXPECT_EQ(e.message(), "fake failure");
    EXPECT_EQ(get(V_LIVE), liveAtStart);  // a failed call leaves no buffer allocated
}

TEST_F(Fake, StreamsWireCellsCarrySessionsAndCloseOnce) {
    auto b = backend();
    // Refused from the catalogue entry, where streams() is false for this function.
    EXPECT_EQ(taFailure([&] { b->stream("HILO", 100); }).text(), "HILO has no streaming form");

    auto s = b->stream("AVG", 100, {{"timeperiod", 4}});
    EXPECT_EQ(get(V_LAST_VERSION), 1);
    EXPECT_EQ(get(V_LAST_SCALE), 100);
    EXPECT_EQ(streamParam(0), 4.0);
    EXPECT_EQ(s->outputCount(), 1);
    // Taken after creation, so buffers the stream holds for its lifetime are included and only
    // growth during updates would show.
    const auto liveWithStream = get(V_LIVE);
    TaBar bar;
    bar.open = 1;
    bar.high = 2;
    bar.low = 3;
    // Converts to 4: fractions are cut towards zero, not rounded.
    bar.close = 4.9;
    bar.volume = NaN;
    bar.session = 4;
    std::vector<double> out(1);
    s->update(bar, out);
    // A stream fills only the slots its function reads. High and low are set in the bar but not
    // marked, unlike the batch call, which passes volume whenever it is named.
    EXPECT_EQ(get(V_SLOT_MASK), 1 << 3);
    EXPECT_EQ(cell(3), 4);
    EXPECT_EQ(cell(4), 0);
    EXPECT_EQ(cell(5), 0);       // no "x0" for this function
    EXPECT_EQ(cell(7), -999);    // real cells are NaN
    EXPECT_EQ(cell(14), 4);      // the bar's own session
    EXPECT_EQ(out[0], 0.0);
    bar.session = 5;
    s->update(bar, out);
    EXPECT_EQ(cell(14), 5);
    EXPECT_EQ(out[0], 10.0);
    EXPECT_EQ(get(V_LIVE), liveWithStream);  // updates allocate nothing

    // A failed update raises and leaves the stream open.
    set(V_UPDATE_CODE, -8);
    EXPECT_EQ(taFailure([&] { s->update(bar, out); }).code(), -8);
    set(V_UPDATE_CODE, 0);
    s->update(bar, out);
    // 20 and not 30: the failed update in between did not advance the stream.
    EXPECT_EQ(out[0], 20.0);
    std::vector<double> tooShort;
    // An output row shorter than the output count is refused with -2.
    EXPECT_EQ(taFailure([&] { s->update(bar, tooShort); }).code(), -2);

    const auto frees = get(V_STREAM_FREES);
    s->close();
    // Closing again does nothing; the free counter below rises by exactly one.
    s->close();
    EXPECT_EQ(get(V_STREAM_FREES), frees + 1);
    // Updating a closed stream is misuse by the caller, so it raises logic_error and not a
    // TaException with an engine code.
    EXPECT_THROW(s->update(bar, out), std::logic_error);
}

TEST_F(Fake, StreamOfX0FunctionGetsCloseTwiceAndQuotes) {
    auto b = backend();
    auto s = b->stream("XQ", 100);
    // No parameters were given, so both go over as NaN while the count stays 2.
    EXPECT_TRUE(std::isnan(streamParam(0)) && std::isnan(streamParam(1)));
    EXPECT_EQ(get(V_LAST_NPARAMS), 2);
    TaBar bar;
    bar.close = 12345.0;
    bar.bid = 12300.0;
    bar.ask = 12400.0;
    std::vector<double> out(1);
    s->update(bar, out);
    // Close, x0, bid and ask: 8 + 32 + 1024 + 2048 = 3112. The close fills both slot 3 and slot 5.
    EXPECT_EQ(get(V_SLOT_MASK), (1 << 3) | (1 << 5) | (1 << 10) | (1 << 11));
    EXPECT_EQ(cell(3), 12345);
    EXPECT_EQ(cell(5), 12345);
    EXPECT_EQ(cell(10), 12300);
    EXPECT_EQ(cell(11), 12400);
    EXPECT_EQ(cell(12), 0);
    // Released by hand, without close(); TearDown then finds the stream count back at its start.
    s.reset();  // the destructor closes
}

TEST_F(Fake, StreamCreationFailuresReleaseEverything) {
    auto b = backend();
    set(V_CREATE_CODE, -5);
    EXPECT_EQ(taFailure([&] { b->stream("AVG", 100); }).code(), -5);
    set(V_CREATE_CODE, 0);
    set(V_NOUT, -7);
    // Creation succeeds here and asking for the number of outputs fails, so a live native stream
    // exists when the exception is raised. TearDown checks that it was freed.
    EXPECT_EQ(taFailure([&] { b->stream("AVG", 100); }).code(), -7);
}

TEST(TaException, TextForm) {
    EXPECT_EQ(TaException(-4, "bad").text(), "bad");
    EXPECT_EQ(TaException(-4, "").text(), "Indicator error -4");
}

// ---- The engine library itself ------------------------------------------------

TEST(TaEngineSmoke, RealLibraryComputesAndStreamsWithSessions) {
    QLibrary engine(QStringLiteral(BQ_REAL_ENGINE));
    ASSERT_TRUE(engine.load()) << engine.errorString().toStdString();
    // No TaRuntime is passed, so this also covers the default allocation functions.
    auto b = TaFfi::fromLibrary(&engine, QStringLiteral("0.1.0"));
    ASSERT_NE(b, nullptr);
    for (const char* n : {"SMA", "EMA", "BBANDS", "RSI", "MACD", "ATR", "STOCH", "OBV", "VWAP", "HA", "CDLENGULFING"})
        EXPECT_NE(b->find(n), nullptr) << n;
    const TaFunctionInfo* vwap = b->find("VWAP");
    ASSERT_NE(vwap, nullptr);
    EXPECT_TRUE(vwap->reads("session"));
    // A three-bar average has two bars before its first value, so the lookback is 2.
    EXPECT_EQ(b->lookback("SMA", {{"timeperiod", 3}}), 2);
    // The name is known, so the wrapper lets the call through and -4 comes from the engine, unlike
    // the wrapper's own -2.
    EXPECT_EQ(taFailure([&] { b->lookback("SMA", {{"timeperiod", 0}}); }).code(), -4);

    const int n = 40;
    TaInputs in;
    in.length = n;
    in.scale = 100;
    std::vector<int32_t> sessions;
    for (const char* k : {"open", "high", "low", "close", "volume"}) in.series[k] = {};
    for (int i = 0; i < n; ++i) {
        // Prices are in hundredths, to match the scale of 100. The closes begin 10000, 10254,
        // 10101, and they move up and down so that rises and falls both occur.
        const double c = 10000 + 37 * ((i * 7) % 11) - 5 * i;
        in.series["open"].push_back(c - 20);
        in.series["high"].push_back(c + 30);
        in.series["low"].push_back(c - 40);
        in.series["close"].push_back(c);
        in.series["volume"].push_back(100 + (i % 5) * 10);
        // Ten bars to a session: 0 to 9 are session 0, 10 to 19 session 1, up to session 3.
        sessions.push_back(i / 10);
    }
    in.sessions = sessions;
    const auto sma = b->computeSync("SMA", in, {{"timeperiod", 3}});
    EXPECT_TRUE(std::isnan(sma[0][1]));
    // 300 is three bars times the scale of 100: 30355 / 300 is about 101.18. The bar before it is
    // NaN, in line with the lookback of 2.
    EXPECT_DOUBLE_EQ(sma[0][2], (in.series["close"][0] + in.series["close"][1] + in.series["close"][2]) / 300.0);

    // Streams equal the batch values bar for bar, sessions included.
    for (const char* name : {"VWAP", "HA", "RSI", "BBANDS"}) {
        const auto batch = b->computeSync(name, in);
        // Scale and default parameters must be those of the batch call, or the two results could
        // not be equal.
        auto s = b->stream(name, 100);
        std::vector<double> row(size_t(s->outputCount()));
        for (int i = 0; i < n; ++i) {
            TaBar bar;
            bar.open = in.series["open"][size_t(i)];
            bar.high = in.series["high"][size_t(i)];
            bar.low = in.series["low"][size_t(i)];
            bar.close = in.series["close"][size_t(i)];
            bar.volume = in.series["volume"][size_t(i)];
            bar.session = sessions[size_t(i)];
            s->update(bar, row);
            for (size_t k = 0; k < row.size(); ++k) {
                // NaN never equals itself, so bars without a value are compared apart. All others
                // must be exactly equal, with no tolerance.
                if (std::isnan(batch[k][size_t(i)])) EXPECT_TRUE(std::isnan(row[k])) << name << " bar " << i;
                else EXPECT_EQ(row[k], batch[k][size_t(i)]) << name << " output " << k << " bar " << i;
            }
        }
    }
    // The volume-weighted price starts again with each session.
    const auto v = b->computeSync("VWAP", in)[0];
    // Bar 10 opens session 1. With a single bar the volume cancels out, leaving the mean of high,
    // low and close: (10128 + 10058 + 10098) / 300, about 100.95. Any carry-over from session 0
    // would shift it.
    EXPECT_DOUBLE_EQ(v[10], (in.series["high"][10] + in.series["low"][10] + in.series["close"][10]) / 300.0);
}

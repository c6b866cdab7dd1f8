// The console surface page: the quote filter and slices, the fit body, the
// two models and what the fitted view shows and exports (tables of cases);
// then the page against the seeded firm (both fits in flight together, the
// model switch, the newest fit, the sandbox sample, failures, the export).
#include "console_support.h"

#include <cmath>
#include <limits>

#include <QTest>

#include <bq_app/module_list.h>
#include <bq_design_system/strips.h>

#include <bq_engine/ffi/engine_ffi.h>
#include <bq_studio/studio_view.h>
#include <bq_console/module_screen.h>
#include <bq_console/result_blocks.h>
#include <bq_console/surface.h>

using namespace bq::console;
using namespace bq::console::surface;
using namespace bq::console::test;
using bq_core::Json;

namespace {

// Checks the surface page from its plain functions up to the live screen. The upper tests feed
// quote rows, service answers or a hand-made Fit through slicing, body building and assembly, then
// compare the figures, tables, curves and export that come out. The lower ones route a Firm's
// controller to the page and read back both the page's state and the requests the firm's server
// recorded. Delays, canned answers and result files must be in place before SurfacePage is built,
// because the page starts its fit unprompted. Widgets are looked up only after a forced rebuild,
// since a change of state alone does not redraw them at once.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A quote of SPY with r = q, so that F = S.
Json quote(const char* expiry, bool call, double K, Json iv, double T = 0.25) {
    // With r equal to q the forward is 100 for any T, so a strike of 100 has log-moneyness
    // ln(100/100), exactly 0. Tests can therefore find the quote at the forward with == and change
    // T without moving any k.
    return Json{{"underlying", "SPY"}, {"expiry", expiry}, {"type", call ? "C" : "P"}, {"S", 100.0}, {"K", K},
                {"T", T},          {"r", 0.03},        {"q", 0.03},                  {"iv", std::move(iv)}};
}

// n out-of-the-money quotes of one expiry: puts below 100, calls from 100.
std::vector<Json> otm(const char* expiry, int n, double T = 0.25) {
    std::vector<Json> out;
    for (int i = 0; i < n; ++i) {
        // Strikes step by 5 from 90 and vols by 0.01 from 0.20. For n = 5 that gives puts at 90
        // and 95 and calls at 100, 105 and 110, with 0.22 at the forward. Five is the smallest
        // count that gets an expiry fitted, so n = 4 and n = 5 lie on either side of the limit.
        const double K = 90.0 + 5 * i;
        out.push_back(quote(expiry, K >= 100, K, 0.2 + 0.01 * i, T));
    }
    return out;
}

// Runs f and hands back the message of the std::exception it throws, or an empty string when it
// returns normally. A test that expects non-empty text therefore checks two things at once: that f
// threw and that it said why. Exceptions of other types pass through.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

Fit twoExpiryFit() {
    Fit f;
    f.expiries = {Exp{QStringLiteral("2027-01-15"), 0.25, {-0.2, -0.05, 0.0, 0.1, 0.3}, {0.24, 0.21, 0.2, 0.19, 0.2}},
                  Exp{QStringLiteral("2027-06-18"), 0.5, {-0.3, 0.0, 0.25}, {0.25, 0.21, 0.2}}};
    f.svi = {Json{{"a", 0.004}, {"b", 0.05}, {"rho", -0.4}, {"m", 0.02}, {"s", 0.15}, {"rmse", 0.01}},
             Json{{"a", 0.01}, {"b", 0.06}, {"rho", -0.3}, {"m", 0.0}, {"s", 0.2}, {"rmse", 0.03}}};
    f.ssvi = Json{{"rho", -0.35}, {"eta", 1.1}, {"gamma", 0.45}, {"rmse", 0.0123}};
    f.theta = {0.01, 0.022};
    f.calendar = Json(2);
    f.computeMs = 60.94;
    return f;
}

}  // namespace

// ---- slices and body ---------------------------------------------------------------

TEST(ConsoleSurfaceSlices, AtTheForwardTheCallStaysAndThePutGoes) {
    // Six rows go in and five must stay. The four from otm and the 110 call are out of the money
    // or at the forward; the extra put at 100 competes with the call at the same strike and loses.
    std::vector<Json> rows = otm("2027-01-15", 4);  // 90, 95 puts; 100, 105 calls
    rows.push_back(quote("2027-01-15", false, 100, 0.3));  // the put at K = F
    rows.push_back(quote("2027-01-15", true, 110, 0.25));
    const auto s = jobSlices(ResultTable::fromRows(rows), QStringLiteral("SPY"));
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].k.size(), 5u);
    int atForward = 0;
    for (std::size_t i = 0; i < s[0].k.size(); ++i)
        if (s[0].k[i] == 0.0) {
            ++atForward;
            // otm gives its third quote, the call at 100, a vol of 0.20 + 2 × 0.01 = 0.22. Seeing
            // 0.3 here would mean the put had been kept instead.
            EXPECT_DOUBLE_EQ(s[0].iv[i], 0.22);  // the call's, not the put's 0.3
        }
    EXPECT_EQ(atForward, 1);
    EXPECT_TRUE(std::is_sorted(s[0].k.begin(), s[0].k.end()));
    // In the money on either side is dropped too.
    std::vector<Json> itm = otm("2027-01-15", 5);
    // A call below the forward and a put above it share their strikes with good quotes. If either
    // were kept, the count would rise from 5 to 6 or the strike would carry the wrong vol.
    itm.push_back(quote("2027-01-15", true, 90, 0.5));
    itm.push_back(quote("2027-01-15", false, 110, 0.5));
    EXPECT_EQ(jobSlices(ResultTable::fromRows(itm), QStringLiteral("SPY"))[0].k.size(), 5u);
}

TEST(ConsoleSurfaceSlices, FivePointsFitAndFourAreLeftOutWhileAnotherRemains) {
    std::vector<Json> rows = otm("2027-01-15", 5);
    // The short expiry is dropped silently because the January one can still be fitted. The same
    // four quotes on their own, further down, leave no slice at all, and then the function throws
    // the too-few-quotes sentence rather than returning an empty list.
    for (const Json& r : otm("2027-02-19", 4, 0.33)) rows.push_back(r);
    const auto s = jobSlices(ResultTable::fromRows(rows), QStringLiteral("SPY"));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].label, QStringLiteral("2027-01-15"));
    EXPECT_EQ(s[0].k.size(), 5u);
    // Four alone: nothing to fit.
    EXPECT_EQ(thrown([] { jobSlices(ResultTable::fromRows(otm("2027-02-19", 4)), QStringLiteral("SPY")); }), tooFewQuotesText().toStdString());
    // An empty table with no underlying chosen is an error as well, so callers never receive an
    // empty list to fit from this case.
    EXPECT_FALSE(thrown([] { jobSlices(ResultTable(), std::nullopt); }).empty());
}

TEST(ConsoleSurfaceSlices, UnusableQuotesNeverCount) {
    // Four good quotes and one bad one: the expiry is left out exactly when
    // the bad row is dropped.
    const struct {
        const char* what;
        // Damages one row in place, by making a field zero, negative, null, text or absent. The
        // numeric text cases, such as "0.2" for iv, show that strings are not converted to
        // numbers.
        std::function<void(Json&)> spoil;
    } cases[] = {
        {"iv 0", [](Json& r) { r["iv"] = 0; }},
        {"negative iv", [](Json& r) { r["iv"] = -0.2; }},
        {"no iv", [](Json& r) { r.erase("iv"); }},
        {"iv as text", [](Json& r) { r["iv"] = "0.2"; }},
        {"no S", [](Json& r) { r.erase("S"); }},
        {"S as text", [](Json& r) { r["S"] = "100"; }},
        {"no K", [](Json& r) { r.erase("K"); }},
        {"null T", [](Json& r) { r["T"] = nullptr; }},
        {"no r", [](Json& r) { r.erase("r"); }},
        {"q as text", [](Json& r) { r["q"] = "n/a"; }},
        {"K 0", [](Json& r) { r["K"] = 0; }},
        {"negative K", [](Json& r) { r["K"] = -5; }},
        {"T 0", [](Json& r) { r["T"] = 0; }},
        {"negative T", [](Json& r) { r["T"] = -0.1; }},
        {"S 0", [](Json& r) { r["S"] = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An untouched expiry keeps jobSlices from throwing, so the outcome can be read from which
        // labels remain.
        std::vector<Json> rows = otm("2027-01-15", 5);
        std::vector<Json> other = otm("2027-03-19", 5, 0.4);
        // Row 4 is the call at 110. Without it the March expiry has four quotes, one below the
        // minimum, so a single bad row becomes visible as a missing slice.
        c.spoil(other[4]);
        for (const Json& r : other) rows.push_back(r);
        const auto s = jobSlices(ResultTable::fromRows(rows), QStringLiteral("SPY"));
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].label, QStringLiteral("2027-01-15"));
        // A strike or spot of zero, or a negative one, has no finite logarithm. Such a row has to
        // go before its k is computed into a slice, or sorting and fitting would meet NaN or
        // infinity.
        for (double k : s[0].k) EXPECT_TRUE(std::isfinite(k));
    }
}

TEST(ConsoleSurfaceSlices, TheBodyHoldsTheSlicesByTInMemberOrder) {
    // Key order and T order differ: the body goes by T; T is the mean of the
    // kept quotes' T.
    std::vector<Json> rows = otm("2027-01-15", 5, 0.5);
    // Five quotes with T = 0.7, 0.5, 0.5, 0.5 and 0.5 sum to 2.7, and 2.7 / 5 = 0.54.
    rows[0]["T"] = 0.7;  // the mean becomes 0.54
    for (const Json& r : otm("2027-02-19", 6, 0.25)) rows.push_back(r);
    // This row shares the expiry, strike and type of an SPY quote and carries T = 0.25. Were it
    // read, the mean checked below would be 2.95 / 6, about 0.49, instead of 0.54.
    Json other = quote("2027-01-15", true, 100, 0.2);
    other["underlying"] = "QQQ";  // another underlying is not read
    rows.push_back(other);
    const auto s = jobSlices(ResultTable::fromRows(rows), QStringLiteral("SPY"));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].label, QStringLiteral("2027-02-19"));
    EXPECT_NEAR(s[1].T, 0.54, 1e-12);
    const Json body = fitBody(s);
    ASSERT_EQ(body.size(), 1u);
    ASSERT_TRUE(body["expiries"].is_array());
    ASSERT_EQ(body["expiries"].size(), 2u);
    std::vector<std::string> keys;
    // The members come out in the order they were inserted. Sorted by name they would be T, iv, k,
    // so this check also fails if the body is ever built with a JSON type that sorts its keys.
    for (auto it = body["expiries"][0].begin(); it != body["expiries"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"k", "iv", "T"}));
    EXPECT_EQ(body["expiries"][0]["T"], 0.25);
    EXPECT_EQ(body["expiries"][0]["k"].size(), 6u);
    EXPECT_EQ(body["expiries"][0]["iv"].size(), 6u);
    // The January slice is second because 0.54 is later than 0.25, and its first vol is that of
    // the 90 put, the lowest strike.
    EXPECT_EQ(body["expiries"][1]["iv"][0], 0.2);
}

TEST(ConsoleSurfaceSlices, TheSampleIsTakenAsItIs) {
    // The first element has a negative vol and its k in falling order. jobSlices would drop the
    // one and sort the other; the sample path must hand both through unchanged.
    const Json answer = {{"inputs", {{"expiries", {{{"T", 0.5}, {"k", {0.1, -0.1}}, {"iv", {0.2, -1}}}, "not an object"}}}}};
    // The second element counts as an empty object: no T.
    EXPECT_NE(thrown([&] { sampleSlices(answer); }).find("expiry 2"), std::string::npos);
    Json one = answer;
    // With the bad element gone the same answer is accepted. Labels count from 1, as does the
    // position named in the error above.
    one["inputs"]["expiries"].erase(1);
    const auto s = sampleSlices(one);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].label, QStringLiteral("Expiry 1"));
    EXPECT_EQ(s[0].k, (std::vector<double>{0.1, -0.1}));  // no sorting, no filter
    EXPECT_EQ(s[0].iv, (std::vector<double>{0.2, -1}));
    Json text = one;
    // Values may be odd, but the shape may not: a k that is text, arrays that do not pair up, and
    // an answer without inputs are each refused with a message.
    text["inputs"]["expiries"][0]["k"][1] = "x";
    EXPECT_FALSE(thrown([&] { sampleSlices(text); }).empty());
    Json uneven = one;
    uneven["inputs"]["expiries"][0]["iv"] = {0.2};
    EXPECT_FALSE(thrown([&] { sampleSlices(uneven); }).empty());
    EXPECT_FALSE(thrown([] { sampleSlices(Json::object()); }).empty());
}

// ---- models and view numbers --------------------------------------------------------

TEST(ConsoleSurfaceModels, AnSsviSliceEqualsItsRawSviForm) {
    // The raw SVI parameters of one SSVI slice: a = θ/2 (1 − ρ²), b = θφ/2,
    // m = −ρ/φ, s = √(1 − ρ²)/φ; both forms give the same total variance.
    const double rho = -0.4, eta = 1.3, gamma = 0.4, theta = 0.03;
    // φ shrinks as θ grows when γ is above 0, and it scales how steep the smile is in k. The raw
    // parameters below are all derived from this one value, so svi and ssvi must use the same φ
    // formula to agree.
    const double phi = eta / (std::pow(theta, gamma) * std::pow(1 + theta, 1 - gamma));
    const Json ss = {{"rho", rho}, {"eta", eta}, {"gamma", gamma}};
    const Json raw = {{"a", theta / 2 * (1 - rho * rho)}, {"b", theta * phi / 2}, {"rho", rho}, {"m", -rho / phi},
                      {"s", std::sqrt(1 - rho * rho) / phi}};
    for (double k : {-0.5, -0.1, 0.0, 0.2, 0.7}) EXPECT_NEAR(svi(raw, k), ssvi(ss, theta, k), 1e-14) << k;
    // At k = 0 the root in the SSVI formula is √(ρ² + 1 − ρ²) = 1, so the variance is θ/2 × (1 +
    // 1) = θ whatever ρ and φ are.
    EXPECT_NEAR(ssvi(ss, theta, 0), theta, 1e-15);  // θ is the ATM total variance
    // Missing SVI parameters count as 0; SSVI ones must be numbers.
    EXPECT_DOUBLE_EQ(svi(Json{{"a", 0.01}, {"b", "x"}}, 0.3), 0.01);
    EXPECT_TRUE(std::isnan(ssvi(Json{{"rho", -0.4}, {"eta", "1.3"}, {"gamma", 0.4}}, theta, 0.1)));
    // Volatility is √(w / T): √(0.04 / 0.25) = √0.16 = 0.4.
    EXPECT_DOUBLE_EQ(volOf(0.04, 0.25), 0.4);
}

TEST(ConsoleSurfaceView, FiguresTablesAndCurves) {
    const Fit f = twoExpiryFit();
    // Tests address these rows by position: 0 expiries, 1 quotes, 2 RMSE, 3 crossings or
    // arbitrage, 4 time. The SVI error is the mean over the expiries, (0.01 + 0.03) / 2 = 2%,
    // while SSVI has one error for the whole surface.
    const auto svi = figures(f, false);
    ASSERT_EQ(svi.size(), 5u);
    EXPECT_EQ(svi[0], std::make_pair(QStringLiteral("Expiries fitted"), QStringLiteral("2")));
    EXPECT_EQ(svi[1], std::make_pair(QStringLiteral("Quotes used"), QStringLiteral("8")));
    EXPECT_EQ(svi[2], std::make_pair(QStringLiteral("RMSE (vol)"), QStringLiteral("2.000%")));
    EXPECT_EQ(svi[3], std::make_pair(QStringLiteral("Calendar crossings (SVI)"), QStringLiteral("2")));
    EXPECT_EQ(svi[4], std::make_pair(QStringLiteral("Fit time"), QStringLiteral("60.9 ms")));
    const auto ss = figures(f, true);
    EXPECT_EQ(ss[2].second, QStringLiteral("1.230%"));
    EXPECT_EQ(ss[3], std::make_pair(QStringLiteral("Arbitrage"), QStringLiteral("Free by construction")));
    Fit noCalendar = f;
    noCalendar.calendar.reset();
    // The mean still divides by both expiries, so (0.01 + 0) / 2 gives 0.5%, not the 1% of the one
    // error that is known. An absent calendar count is shown as blank, which keeps it apart from a
    // real count of zero.
    noCalendar.svi[1].erase("rmse");  // counts as 0
    EXPECT_EQ(figures(noCalendar, false)[3].second, QString());
    EXPECT_EQ(figures(noCalendar, false)[2].second, QStringLiteral("0.500%"));

    // θ 0.04 at T 0.25: 40.000%.
    Fit atm = f;
    // A θ that is not a number must end as an empty cell. Its row stays, so the table still lists
    // both expiries.
    atm.theta = {0.04, kNaN};
    atm.expiries[0].T = 0.25;
    const auto tables = parameterTables(atm, true);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].rows[0]["\u03b7"], 1.1);
    EXPECT_EQ(tables[1].rows[0]["ATM vol"], "40.000%");
    EXPECT_EQ(tables[1].rows[1]["ATM vol"], "");
    EXPECT_EQ(atmVolText(0.04, 0.25), QStringLiteral("40.000%"));
    const auto sviTables = parameterTables(f, false);
    ASSERT_EQ(sviTables.size(), 1u);
    EXPECT_EQ(sviTables[0].columns.size(), 8u);
    EXPECT_EQ(sviTables[0].rows[1]["\u03c3"], 0.2);

    // The grid spans the first to the last k in 81 points.
    const auto grid = smileGrid(f.expiries[0]);
    // The span of 0.5 is cut into 80 steps of 0.00625. Point 40 is therefore the middle, −0.2 + 40
    // × 0.00625 = 0.05, and point 16, used below, is at −0.1.
    ASSERT_EQ(grid.size(), 81u);
    EXPECT_EQ(grid.front(), -0.2);
    EXPECT_EQ(grid.back(), 0.3);
    EXPECT_NEAR(grid[40], 0.05, 1e-15);
    const auto curve = smileCurve(f, false, 0);
    ASSERT_EQ(curve.size(), 81u);
    // The function needs its full name here because the local list called svi hides it. Dividing
    // by T before the root turns total variance into a volatility.
    EXPECT_NEAR(curve[16].second, std::sqrt(bq::console::surface::svi(f.svi[0], curve[16].first) / 0.25), 1e-15);
    const auto term = termCurve(f, true);
    ASSERT_EQ(term.size(), 2u);
    // For SSVI the term curve needs only θ: √(0.022 / 0.5) is about 0.21.
    EXPECT_NEAR(term[1].second, std::sqrt(0.022 / 0.5), 1e-12);
    EXPECT_EQ(expiryOption(f.expiries[1]), QStringLiteral("2027-06-18 \u00b7 T 0.5000"));

    // An index beyond the last expiry shows the last.
    const struct {
        int index;
        std::size_t count;
        // Negative indices go to 0, and so does any index when there are no expiries. A caller
        // must therefore still check for an empty list before using the result.
        int shown;
    } clamps[] = {{5, 2, 1}, {1, 2, 1}, {0, 2, 0}, {-3, 2, 0}, {4, 0, 0}};
    for (const auto& c : clamps) EXPECT_EQ(clampIndex(c.index, c.count), c.shown) << c.index << " of " << c.count;
}

TEST(ConsoleSurfaceView, ShortAnswersDrawNoCurveTheyLack) {
    Fit f = twoExpiryFit();
    // Both models lose their second entry while the Fit keeps two expiries, as if a service had
    // answered for fewer expiries than were sent.
    f.svi.pop_back();
    f.theta.pop_back();
    for (const bool ssviChosen : {false, true}) {
        SCOPED_TRACE(ssviChosen);
        EXPECT_FALSE(complete(f, ssviChosen));
        EXPECT_EQ(smileCurve(f, ssviChosen, 0).size(), 81u);
        EXPECT_TRUE(smileCurve(f, ssviChosen, 1).empty());
        EXPECT_TRUE(smileCurve(f, ssviChosen, 7).empty());
        EXPECT_EQ(termCurve(f, ssviChosen).size(), 1u);
        // Table rows follow the expiries, not the answers, so the expiry without parameters still
        // has its row. The curves above do the opposite and leave out what they cannot compute.
        EXPECT_EQ(parameterTables(f, ssviChosen).back().rows.size(), 2u);
    }
    Fit text = twoExpiryFit();
    // One parameter as text spoils the whole SSVI side, since its rho, eta and gamma serve every
    // expiry. The SVI side does not use them and stays complete.
    text.ssvi["gamma"] = "0.45";
    EXPECT_FALSE(complete(text, true));
    EXPECT_TRUE(complete(text, false));
    EXPECT_TRUE(smileCurve(text, true, 0).empty());
    EXPECT_TRUE(termCurve(text, true).empty());
    // Assembled from a lean answer: non-objects become {}, non-numbers NaN.
    const Fit a = assembleFit(twoExpiryFit().expiries, Json{{"fits", {1, {{"a", 0.1}}}}, {"compute_ms", "fast"}},
                              Json{{"fit", "none"}, {"theta", {0.01, "x"}}, {"compute_ms", 4}});
    ASSERT_EQ(a.svi.size(), 2u);
    EXPECT_EQ(a.svi[0], Json::object());
    EXPECT_EQ(a.ssvi, Json::object());
    ASSERT_EQ(a.theta.size(), 2u);
    EXPECT_TRUE(std::isnan(a.theta[1]));
    EXPECT_FALSE(a.calendar.has_value());
    EXPECT_EQ(a.computeMs, 4);
    // A missing SSVI error leaves the figure blank, unlike the SVI mean, where a missing one
    // counts as 0.
    EXPECT_EQ(figures(a, true)[2].second, QString());
}

TEST(ConsoleSurfaceView, TheExport) {
    Fit f = twoExpiryFit();
    f.theta[1] = kNaN;
    // Both models are written whichever one is chosen; only the model member tells them apart.
    // Calendar count and fit time are not part of the file.
    const Json j = exportJson(f, false);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "expiries", "svi", "ssvi", "theta"}));
    EXPECT_EQ(j["model"], "svi");
    EXPECT_EQ(j["expiries"][1], (Json{{"expiry", "2027-06-18"}, {"T", 0.5}}));
    EXPECT_EQ(j["svi"][1]["rmse"], 0.03);
    EXPECT_EQ(j["ssvi"]["eta"], 1.1);
    EXPECT_EQ(j["theta"], (Json{0.01, nullptr}));  // JSON has no NaN
    EXPECT_EQ(exportJson(f, true)["model"], "ssvi");
    const struct {
        std::optional<QString> underlying;
        bool ssvi;
        const char* name;
    } names[] = {
        {QStringLiteral("SPY"), false, "brindle-quay-surface-SPY-svi.json"},
        {QStringLiteral("SPY"), true, "brindle-quay-surface-SPY-ssvi.json"},
        {std::nullopt, true, "brindle-quay-surface-SAMPLE-ssvi.json"},
        {QString(), false, "brindle-quay-surface-SAMPLE-svi.json"},
        {QStringLiteral("../etc/BRK B"), false, "brindle-quay-surface-BRK_B-svi.json"},
    };
    for (const auto& n : names) EXPECT_EQ(exportName(n.underlying, n.ssvi), QString::fromUtf8(n.name));
}

// ---- the page against the seeded firm ----------------------------------------------

namespace {

// A page opened on the surface route, with shorthands for waiting and looking. The members are
// initialised in the order they are declared, so page has to stay above shown, which takes it.
struct SurfacePage {
    Firm& f;
    ConsoleSurfaceScreen* page;
    Shown shown;
    SurfacePage(Firm& firm, std::optional<std::string> job)
        : f(firm), page(make(firm, std::move(job))), shown(page, {1400, 1000}) {}
    static ConsoleSurfaceScreen* make(Firm& firm, std::optional<std::string> job) {
        bq::app::Query q;
        if (job) q.insert(QStringLiteral("job"), QString::fromStdString(*job));
        // The screen is given only the controller, so the job has to be in the route before the
        // screen is constructed.
        firm.ctl->go(QStringLiteral("surface"), q);
        return new ConsoleSurfaceScreen(*firm.ctl);
    }
    // Waits for either end state, so true does not mean success. A test that needs the fit must
    // check for done as well, and one that starts a second fit has to wait on fitsSettled instead,
    // as the first fit's end may already satisfy this.
    bool settled() {
        return waitFor([&] {
            return page->fitState() == ConsoleSurfaceScreen::FitState::done || page->fitState() == ConsoleSurfaceScreen::FitState::failed;
        });
    }
    void rebuilt() { page->rebuildNow(); }
    qsizetype requests(const char* path) const { return f.hosted.requestsTo(QString::fromUtf8(path)).size(); }
    std::vector<DataTable2*> tables() { return visibleOf<DataTable2>(page); }
    // The shown widget of a name (the page's last build, not one waiting to go).
    template <class W>
    W* named(const char* name) {
        // A rebuild can replace widgets, so pointers from here should be fetched again after each
        // rebuilt().
        for (W* w : visibleOf<W>(page))
            if (w->objectName() == QLatin1String(name)) return w;
        return nullptr;
    }
};

}  // namespace

TEST(ConsoleSurfacePage, AJobsResultsFitWithBothRequestsInFlightTogether) {
    Firm f;
    // Two slow answers cover one fit, as each fit sends one SVI and one SSVI request. The 400 ms
    // leave time to see both requests recorded while the state is still running.
    f.firm->slowSurfaceFits = 2;
    f.firm->surfaceDelayMs = 400;
    SurfacePage s(f, f.id("sample"));
    // Both requests arrive while the fit still runs: neither waited for the other.
    ASSERT_TRUE(waitFor([&] { return s.requests("hosted/v1/surface/svi") == 1 && s.requests("hosted/v1/surface/ssvi") == 1; }));
    EXPECT_EQ(s.page->fitState(), ConsoleSurfaceScreen::FitState::running);
    s.rebuilt();
    EXPECT_TRUE(visibleOf<BqLoading>(s.page).size() == 1);
    ASSERT_TRUE(s.settled());
    ASSERT_EQ(s.page->fitState(), ConsoleSurfaceScreen::FitState::done) << s.page->fitError().toStdString();
    EXPECT_EQ(s.page->underlyings(), (std::vector<QString>{QStringLiteral("SPY"), QStringLiteral("QQQ")}));
    ASSERT_EQ(s.page->underlying(), QStringLiteral("SPY"));
    const QList<bq::testing::HttpRequest> svi = f.hosted.requestsTo(QStringLiteral("hosted/v1/surface/svi"));
    const QList<bq::testing::HttpRequest> ssviReq = f.hosted.requestsTo(QStringLiteral("hosted/v1/surface/ssvi"));
    EXPECT_EQ(svi[0].method, "POST");
    EXPECT_EQ(svi[0].body, ssviReq[0].body);  // one body for both
    const Json body = Json::parse(svi[0].body.toStdString());
    // The expected body is made from the page's own result table with the functions tested above,
    // so this check covers only what the page adds: the chosen underlying and the sending.
    const auto expected = jobSlices(s.page->results()->table, QStringLiteral("SPY"));
    EXPECT_EQ(body, fitBody(expected));
    EXPECT_EQ(body["expiries"].size(), 5u);
    const Fit& fit = *s.page->fit();
    EXPECT_EQ(fit.expiries.size(), 5u);
    EXPECT_EQ(fit.svi.size(), 5u);
    // The two fixed times of the answers are added: 18.2 + 42.7 = 60.9 ms.
    EXPECT_NEAR(fit.computeMs, 18.2 + 42.7, 1e-9);
    s.rebuilt();
    auto* studio = s.page->findChild<bq::studio::Studio*>();
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(studio->key(), bq::studio::consoleStudioKey(QStringLiteral("SPY"), f.ctl->dark(), 5));
    EXPECT_TRUE(studio->isVisibleTo(s.page));
    EXPECT_EQ(visibleOf<BqKpiStrip>(s.page).size(), 1u);
    EXPECT_EQ(s.tables().size(), 2u);  // the SSVI row and the θ table
}

TEST(ConsoleSurfacePage, SwitchingTheModelOrTheExpirySendsNothing) {
    Firm f;
    SurfacePage s(f, f.id("sample"));
    ASSERT_TRUE(s.settled());
    s.rebuilt();
    auto* studio = s.page->findChild<bq::studio::Studio*>();
    // Counted after the first fit has settled, so every later request would be due to the switches
    // below.
    const qsizetype before = f.apiServer.requestCount();
    auto* model = s.named<BqSegmented>("surfaceModel");
    ASSERT_NE(model, nullptr);
    // The second entry is SVI; the page starts on SSVI. The single table with a column a then
    // proves that the view followed the choice.
    QTest::mouseClick(model->entries()[1], Qt::LeftButton);
    EXPECT_FALSE(s.page->ssviChosen());
    s.rebuilt();
    auto tables = s.tables();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_TRUE(tables[0]->table()->rows()[0].contains("a"));
    ASSERT_NE(s.named<BqSelect>("surfaceExpiry"), nullptr);
    // With five expiries, 9 is brought down to the last index, 4, and the select must show that
    // index rather than the one asked for.
    s.page->chooseExpiry(9);
    s.rebuilt();
    EXPECT_EQ(s.page->expiryIndex(), 4);
    auto* select = s.named<BqSelect>("surfaceExpiry");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->value().toInt(), 4);
    EXPECT_TRUE(select->shownLabel().startsWith(QStringLiteral("2027-12-17")));
    // Gives a request that was queued but not yet sent the chance to leave before the count is
    // compared.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(f.apiServer.requestCount(), before);
    EXPECT_EQ(s.page->fitsStarted(), 1);
    // The studio was kept: same underlying, scheme and expiry count.
    EXPECT_EQ(s.page->findChild<bq::studio::Studio*>(), studio);
}

TEST(ConsoleSurfacePage, ANewerFitWinsOverASlowerOlderOne) {
    Firm f;
    f.firm->slowSurfaceFits = 2;  // the first fit's two requests
    f.firm->surfaceDelayMs = 1200;
    SurfacePage s(f, f.id("sample"));
    // Waiting for both requests makes sure the SPY fit has used up the two slow answers. Otherwise
    // one of them could fall to the QQQ fit, and the order of arrival would no longer be the one
    // tested.
    ASSERT_TRUE(waitFor([&] { return s.requests("hosted/v1/surface/ssvi") == 1 && s.requests("hosted/v1/surface/svi") == 1; }));
    s.page->chooseUnderlying(QStringLiteral("QQQ"));
    ASSERT_TRUE(waitFor([&] { return s.page->fitState() == ConsoleSurfaceScreen::FitState::done; }));
    const std::vector<double> qqq = s.page->fit()->theta;
    // The slow answers of the SPY fit arrive afterwards and are dropped.
    ASSERT_TRUE(waitFor([&] { return s.page->fitsSettled() == 2; }, 5000));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(s.page->underlying(), QStringLiteral("QQQ"));
    EXPECT_EQ(s.page->fit()->theta, qqq);
    const Json last = Json::parse(f.hosted.requestsTo(QStringLiteral("hosted/v1/surface/svi")).last().body.toStdString());
    EXPECT_EQ(last, fitBody(jobSlices(s.page->results()->table, QStringLiteral("QQQ"))));
    // QQQ's smile sits higher than SPY's in the seeded chain.
    const auto spy = jobSlices(s.page->results()->table, QStringLiteral("SPY"));
    // The middle SPY quote gives an estimate of its at-the-money variance, iv² × T. A θ above it
    // shows that the numbers kept are QQQ's, not just the name.
    EXPECT_GT(qqq[0], spy[0].iv[spy[0].iv.size() / 2] * spy[0].iv[spy[0].iv.size() / 2] * spy[0].T);
}

TEST(ConsoleSurfacePage, TheSandboxFetchesTheSampleOnEveryUnderlyingChange) {
    Firm f({.tier = "sandbox"});
    SurfacePage s(f, std::nullopt);
    ASSERT_TRUE(s.settled());
    ASSERT_EQ(s.page->fitState(), ConsoleSurfaceScreen::FitState::done) << s.page->fitError().toStdString();
    EXPECT_EQ(s.requests("sample/svi"), 1);
    EXPECT_EQ(s.requests("sample/ssvi"), 1);
    const Fit& fit = *s.page->fit();
    ASSERT_EQ(fit.expiries.size(), 5u);
    EXPECT_EQ(fit.expiries[0].label, QStringLiteral("Expiry 1"));
    EXPECT_EQ(s.page->underlying(), QStringLiteral("SAMPLE"));
    // Choosing the underlying that is already shown still fetches again, so each sample route goes
    // from one request to two. Waiting for a count of 2 cannot be met by the first fit.
    s.page->chooseUnderlying(QStringLiteral("SAMPLE"));
    ASSERT_TRUE(waitFor([&] { return s.page->fitsSettled() == 2; }));
    EXPECT_EQ(s.requests("sample/svi"), 2);
    EXPECT_EQ(s.requests("sample/ssvi"), 2);
    EXPECT_EQ(s.requests("hosted/v1/surface/svi") + s.requests("hosted/v1/surface/ssvi"), 0);
}

TEST(ConsoleSurfacePage, AFailedFitShowsItsSentence) {
    const struct {
        const char* what;
        const char* job;
        bool failSsvi;
        QString note;
    } cases[] = {
        {"the service refuses", "sample", true, QStringLiteral("The SSVI fit did not converge.")},
        {"no implied volatilities in the file", "done", false, tooFewQuotesText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Firm f;
        // Only SSVI is refused here. The SVI request has no error set, yet the page must fail as a
        // whole rather than show half a fit.
        if (c.failSsvi) f.hosted.answer("POST", QStringLiteral("hosted/v1/surface/ssvi"), 500, {{"error", "The SSVI fit did not converge."}});
        // A results file that holds prices but no implied volatilities.
        if (!c.failSsvi)
            f.firm->resultFiles[f.id(c.job)] =
                "price,S,K,T,r,q,type,style\n12.5,6000,6000,0.1,0.04,0.01,C,E\n";
        SurfacePage s(f, f.id(c.job));
        ASSERT_TRUE(s.settled());
        EXPECT_EQ(s.page->fitState(), ConsoleSurfaceScreen::FitState::failed);
        s.rebuilt();
        EXPECT_TRUE(showsNote(s.page, c.note)) << s.page->fitError().toStdString();
        EXPECT_EQ(s.page->findChild<bq::studio::Studio*>(), nullptr);
    }
}

TEST(ConsoleSurfacePage, TheExportButtonSavesTheFit) {
    Firm f;
    SurfacePage s(f, f.id("sample"));
    ASSERT_TRUE(s.settled());
    s.page->chooseModel(false);
    s.rebuilt();
    BqButton* b = buttonOf(s.page, QStringLiteral("Export fit (JSON)"));
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
    // Saving finishes later than the click, so the test waits for the toast, the last step, before
    // it looks at the name and the bytes.
    ASSERT_TRUE(waitFor([&] { return !f.rec.toasts.empty(); }));
    ASSERT_EQ(f.rec.saved.size(), 1u);
    EXPECT_EQ(f.rec.saved[0], QStringLiteral("brindle-quay-surface-SPY-svi.json"));
    const Json j = Json::parse(f.rec.savedBytes[0].toStdString());
    EXPECT_EQ(j["model"], "svi");
    EXPECT_EQ(j["svi"].size(), 5u);
    EXPECT_TRUE(f.rec.savedBytes[0].contains("\n  \"expiries\": ["));  // two spaces per level
    EXPECT_EQ(f.rec.lastToast()->text, QStringLiteral("Exported."));
    // A cancelled dialog shows nothing.
    f.rec.cancelSave = true;
    QTest::mouseClick(b, Qt::LeftButton);
    // A cancelled save is still recorded, so the second entry shows that the dialog was reached.
    // The toast count must then stay at 1.
    ASSERT_TRUE(waitFor([&] { return f.rec.saved.size() == 2; }));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(f.rec.toasts.size(), 1u);
}

TEST(ConsoleSurfacePage, TheModuleRouteShowsThePage) {
    Firm f;
    EXPECT_EQ(modulePageKind(QStringLiteral("surface")), QStringLiteral("page"));
    for (const bq_api::BqModule& m : bq_api::bqModules())
        if (bq::app::moduleRoute(m.slug) == QLatin1String("surface")) {
            QWidget* w = moduleScreen(*f.ctl, m);
            EXPECT_NE(qobject_cast<ConsoleSurfaceScreen*>(w), nullptr);
            // The screen is never put in a window here, so the test has to delete it itself.
            delete w;
        }
}

// One market, one fit: the service answers with the engine library's fit
// (as the desktop's surface screen computes it), and the page shows and hands
// its studio exactly the parameters a fit of the same request gives.
TEST(ConsoleSurfacePage, ThePageAndItsStudioShowTheEnginesFitOfTheRequest) {
    // Declared before the Firm, so the variable is set before the firm is built and, as locals are
    // destroyed in reverse order, cleared only after it is gone. The destructor also clears it
    // when an assertion returns early, which keeps later tests on the fixed answers.
    struct Library {
        Library() { qputenv("BRINDLE_QUAY_LIB", QByteArrayLiteral(BQ_REAL_ENGINE)); }
        ~Library() { qunsetenv("BRINDLE_QUAY_LIB"); }
    } library;
    Firm f;
    SurfacePage s(f, f.id("sample"));
    ASSERT_TRUE(s.settled());
    ASSERT_EQ(s.page->fitState(), ConsoleSurfaceScreen::FitState::done) << s.page->fitError().toStdString();
    // The engine is given the numbers read back from the recorded request, not freshly built
    // slices. Both fits thus start from identical doubles, which is what allows exact comparison
    // below instead of a tolerance.
    const Json body = Json::parse(f.hosted.requestsTo(QStringLiteral("hosted/v1/surface/ssvi"))[0].body.toStdString());
    std::vector<std::vector<double>> k, iv;
    std::vector<double> T;
    for (const Json& e : body["expiries"]) {
        k.push_back(e["k"].get<std::vector<double>>());
        iv.push_back(e["iv"].get<std::vector<double>>());
        T.push_back(e["T"].get<double>());
    }
    const bq_engine::SsviFit engine = bq_engine::Engine::open(QStringLiteral(BQ_REAL_ENGINE))->fitSsvi(k, iv, T);
    const Fit& fit = *s.page->fit();
    EXPECT_NE(fit.computeMs, 18.2 + 42.7);  // the library's fit, not the stand-in's fixed shape
    EXPECT_EQ(fit.ssvi["rho"].get<double>(), engine.rho);
    EXPECT_EQ(fit.ssvi["eta"].get<double>(), engine.eta);
    EXPECT_EQ(fit.ssvi["gamma"].get<double>(), engine.gamma);
    EXPECT_EQ(fit.theta, engine.theta);
    s.rebuilt();
    auto* studio = s.page->findChild<bq::studio::Studio*>();
    ASSERT_NE(studio, nullptr);
    // The studio holds its own form of the parameters, so they are compared a second time to catch
    // a mix-up on the way from the page.
    const bq::studio::Ssvi& drawn = studio->state().fit();
    EXPECT_EQ(drawn.rho, engine.rho);
    EXPECT_EQ(drawn.eta, engine.eta);
    EXPECT_EQ(drawn.gamma, engine.gamma);
    EXPECT_EQ(drawn.thetas, engine.theta);
}

// The chain ladder's model, the legs and quick structures, the smile and term
// inputs and the position code.
#include "desk_screens_workspace_chain_util.h"

#include <bq_desktop/workspace/chain_ladder_model.h>
#include <bq_desktop/workspace/position_code.h>
#include <bq_desktop/workspace/structure_legs.h>

#include <bq_design_system/tokens.h>

#include <QGuiApplication>
#include <QClipboard>

#include <gtest/gtest.h>

using namespace bq::desktop;
using chain_test::quote;
using chain_test::dataset;

namespace {

// Strikes 95, 100, 105, calls and puts, spot 100, one expiry.
bq::data::DatasetPtr threeStrikes(double spot = 100) {
    // Each strike adds its call and then its put, so the 95 call is index 0, the 95 put 1 and the
    // 105 put 5.
    std::vector<bq::data::Quote> q;
    for (double k : {95.0, 100.0, 105.0})
        for (bool call : {true, false}) q.push_back(quote("AAA", "2027-01-15", k, call, spot));
    return dataset(q);
}

// The first quote stands for the whole dataset, so this fits data with a single expiry.
QString key(const bq::data::Dataset& d) { return QString::fromStdString(bq::data::Dataset::expiryKey(d.quotes[0])); }

double strikeOf(const bq::data::Dataset& d, const Leg& l) { return d.quotes[static_cast<std::size_t>(l.index)].strike; }

}  // namespace

TEST(ChainLegs, QuickStructuresAroundTheSpot) {
    const auto d = threeStrikes();
    const QString e = key(*d);
    const auto v = verticalLegs(*d, "AAA", e);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 2u);
    EXPECT_EQ(strikeOf(*d, (*v)[0]), 100);  // +1 call at S
    EXPECT_EQ((*v)[0].qty, 1);
    EXPECT_EQ(strikeOf(*d, (*v)[1]), 105);  // 103 is nearer 105
    EXPECT_EQ((*v)[1].qty, -1);
    const auto f = flyLegs(*d, "AAA", e);
    ASSERT_TRUE(f);
    // One contract on each wing against two in the middle, so the quantities add up to zero.
    const std::vector<std::pair<double, std::int64_t>> fly{{95, 1}, {100, -2}, {105, 1}};
    for (std::size_t i = 0; i < fly.size(); ++i) {
        EXPECT_EQ(strikeOf(*d, (*f)[i]), fly[i].first);
        EXPECT_EQ((*f)[i].qty, fly[i].second);
        EXPECT_TRUE(d->quotes[static_cast<std::size_t>((*f)[i].index)].call);
    }
    const auto c = condorLegs(*d, "AAA", e);
    ASSERT_TRUE(c);
    // The order is fixed: long put, short put, short call, long call. With strikes this far apart
    // both puts fall on 95 and both calls on 105.
    const std::vector<std::tuple<double, bool, std::int64_t>> condor{
        {95, false, 1}, {95, false, -1}, {105, true, -1}, {105, true, 1}};
    for (std::size_t i = 0; i < condor.size(); ++i) {
        EXPECT_EQ(strikeOf(*d, (*c)[i]), std::get<0>(condor[i]));
        EXPECT_EQ(d->quotes[static_cast<std::size_t>((*c)[i].index)].call, std::get<1>(condor[i]));
        EXPECT_EQ((*c)[i].qty, std::get<2>(condor[i]));
    }
    // Far-apart strikes put both vertical legs on one quote: two legs, not merged.
    EXPECT_EQ((*c)[0].index, (*c)[1].index);
}

TEST(ChainLegs, NearestTiesGoToTheLaterEntryAndNaNLoses) {
    const auto d = threeStrikes(102.5);
    const auto calls = expiryStrikes(*d, "AAA", key(*d), true);
    // 102.5 is 2.5 away from both 100 and 105, and the later entry wins the tie. The braces build
    // a throwaway leg so that strikeOf can look up the index.
    EXPECT_EQ(strikeOf(*d, {*nearestStrike(*d, calls, 102.5), 1}), 105);
    EXPECT_EQ(strikeOf(*d, {*nearestStrike(*d, calls, 97.5), 1}), 100);
    // With NaN as the target no distance can be compared, and the result is the last entry, not an
    // empty one.
    EXPECT_EQ(strikeOf(*d, {*nearestStrike(*d, calls, NAN), 1}), 105);
    EXPECT_FALSE(nearestStrike(*d, {}, 100));
}

TEST(ChainLegs, AnExpiryWithoutCallsOrPutsLeavesTheLegs) {
    // AAA has a put but no call, and BBB a call but no put, so each structure lacks a type it
    // needs.
    std::vector<bq::data::Quote> q{quote("AAA", "2027-01-15", 100, false, 100), quote("BBB", "2027-01-15", 100, true, 100)};
    const auto d = dataset(q);
    EXPECT_FALSE(verticalLegs(*d, "AAA", "2027-01-15"));
    EXPECT_FALSE(flyLegs(*d, "AAA", "2027-01-15"));
    EXPECT_FALSE(condorLegs(*d, "BBB", "2027-01-15"));  // calls but no puts
    // An expiry that no quote has yields no legs either.
    EXPECT_FALSE(quickStructureLegs(*d, "AAA", "2027-02-15", QStringLiteral("vertical")));
}

TEST(ChainLegs, StepsRemoveAtZero) {
    struct Case {
        std::int64_t qty;
        int delta;
        std::optional<std::int64_t> after;
    };
    // The first two cases land on zero from either side and remove the leg; −2 + 1 = −1 and 1 + 1
    // = 2 keep it.
    for (const Case& c : {Case{1, -1, std::nullopt}, Case{-1, 1, std::nullopt}, Case{-2, 1, -1}, Case{1, 1, 2}}) {
        std::vector<Leg> legs{{7, 5}, {3, c.qty}};
        // The 1 is the position in the list, not the quote index, which is 3 for that leg.
        stepLeg(legs, 1, c.delta);
        if (c.after) {
            ASSERT_EQ(legs.size(), 2u);
            EXPECT_EQ(legs[1].qty, *c.after);
        } else {
            // The other leg has to survive the removal unchanged.
            EXPECT_EQ(legs, (std::vector<Leg>{{7, 5}}));
        }
    }
}

TEST(ChainModel, LayoutAgainstTheWidth) {
    struct Case {
        double W;
        int greeks;
        QStringList put, call;
        bool scrolls;
    };
    // The width decides how many columns fit per side. At a minimum of 46 each plus 64 for the
    // strikes, eight per side need 2 × 8 × 46 + 64 = 800, which fits in 812, and ten need 984,
    // which fits in 996. The Greeks run in reverse on the call side, while bid, mid and ask keep
    // their reading order.
    const std::vector<Case> cases{
        {400, 4, {"bid", "ask", "iv", "g0"}, {"g0", "iv", "bid", "ask"}, true},
        {76 + 92 * 8, 4, {"bid", "mid", "ask", "iv", "g0", "g1", "g2", "g3"},
         {"g3", "g2", "g1", "g0", "iv", "bid", "mid", "ask"}, false},
        {76 + 92 * 10, 4, {"bid", "mid", "ask", "iv", "g0", "g1", "g2", "g3", "pitm", "extr"},
         {"extr", "pitm", "g3", "g2", "g1", "g0", "iv", "bid", "mid", "ask"}, false},
        {76 + 92 * 10, 2, {"bid", "mid", "ask", "iv", "g0", "g1", "pitm", "extr"},
         {"extr", "pitm", "g1", "g0", "iv", "bid", "mid", "ask"}, false},
    };
    for (const Case& c : cases) {
        const ChainLayout L = chainLayout(c.W, c.greeks);
        EXPECT_EQ(L.putKeys, c.put) << c.W;
        EXPECT_EQ(L.callKeys, c.call) << c.W;
        EXPECT_EQ(L.scrolls, c.scrolls) << c.W;
        EXPECT_GE(L.e, 46);
        EXPECT_LE(L.e, 62);
    }
    // 2 × 4 × 46 + 64 = 432 is wider than the 400 on offer, which is why the narrowest layout
    // scrolls.
    EXPECT_EQ(chainLayout(400, 4).tableWidth, 2 * 4 * 46 + 64);
}

TEST(ChainModel, SnapshotAtmStraddleGreeksAndProbabilities) {
    std::vector<bq::data::Quote> q;
    for (double k : {95.0, 105.0})
        for (bool call : {true, false}) q.push_back(quote("AAA", "2027-01-15", k, call, 100, call ? 4 : 6));
    q.push_back(quote("AAA", "2027-01-15", 105, true, 100, 9));  // same type and strike: the later wins
    q.push_back(quote("AAA", "2027-03-15", 100, true, 100));
    auto d = dataset(q);
    // Values by quote index: 2 is the NaN of the earlier 105 call, 4 belongs to the call that
    // replaces it, and 5 to the other expiry.
    d->computed["gamma"] = {0.01, 0.02, NAN, 0.04, 0.03, 0.5};
    d->computed["vanna"] = std::vector<double>(q.size(), 0.1);
    d->computed["charm"] = std::vector<double>(q.size(), 0.1);
    d->computed["volga"] = std::vector<double>(q.size(), 0.1);
    int calls = 0;
    StructurePricer pricer = formulaPricer();
    const auto inner = pricer.probItm;
    // Counts the probability batches and passes them on, to show below that the quotes are not
    // priced one by one.
    pricer.probItm = [&](const PricingBatch& b) {
        ++calls;
        return inner(b);
    };
    const auto s = chainSnapshot(*d, "AAA", "2027-01-15", "second", {{4, 1}, {4, -1}, {0, 1}}, {100, 102}, pricer);
    // The duplicate quote stays in the rows although the strike lookup finds the later one.
    EXPECT_EQ(s.rows, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(s.strikes, (std::vector<double>{95, 105}));
    EXPECT_EQ(*s.quoteAt(true, 105), 4);
    EXPECT_EQ(s.atm, 105);  // equidistant: the higher strike
    // The straddle uses the later 105 call at 9 and the 105 put at 6.
    EXPECT_DOUBLE_EQ(s.straddle, 9 + 6);
    EXPECT_DOUBLE_EQ(s.atmIv, 0.2);
    EXPECT_EQ(s.greekCols, (QStringList{"gamma", "vanna", "charm", "volga"}));
    EXPECT_EQ(columnLabel("g3", s.greekCols).toUpper(), QStringLiteral("VOMMA"));
    EXPECT_DOUBLE_EQ(s.maxGamma, 0.04);  // the NaN left out; the other expiry's 0.5 too
    // The change is relative to the first of the two spots: 102 / 100 − 1 = 0.02.
    EXPECT_DOUBLE_EQ(s.change, 0.02);
    // Two legs sit on quote 4, with +1 and −1. The later one is shown, not their sum of zero.
    EXPECT_EQ(s.legAt.at(4), -1);
    EXPECT_EQ(calls, 1);  // one batch for the expiry
    // Each of the five rows gets a probability, the duplicate included.
    ASSERT_EQ(s.pItm.size(), 5u);
    const double sq = 0.2 * std::sqrt(q[0].T);
    // r − q − σ²/2 = 0.04 − 0.02 − 0.02 = 0.
    const double d2 = std::log(100.0 / 95) / sq;
    EXPECT_NEAR(s.pItm.at(0), 0.5 * std::erfc(-d2 / std::sqrt(2.0)), 1e-9);
    // The put at the same strike gets N(−d2), so call and put add up to 1.
    EXPECT_NEAR(s.pItm.at(1), 0.5 * std::erfc(d2 / std::sqrt(2.0)), 1e-9);
    // The spot of 100 lies between the strikes 95 and 105, so the line belongs to row 0, the last
    // strike not above it.
    EXPECT_EQ(spotLineRow(s), 0);
}

TEST(ChainModel, FailingProbabilitiesLeaveEmptyCells) {
    const auto d = threeStrikes();
    StructurePricer pricer = formulaPricer();
    // A failure here must not take the ladder down: the strikes are still built and the text is
    // kept beside the empty probabilities.
    pricer.probItm = [](const PricingBatch&) -> std::vector<double> { throw std::runtime_error("engine down"); };
    const auto s = chainSnapshot(*d, "AAA", key(*d), "first", {}, {}, pricer);
    EXPECT_TRUE(s.pItm.empty());
    EXPECT_EQ(s.pItmError, QStringLiteral("engine down"));
    EXPECT_EQ(s.strikes.size(), 3u);
}

TEST(ChainModel, SpotLineAndScrollToTheMoney) {
    ChainSnapshot s;
    s.strikes = {90, 95, 100, 105, 110};
    struct Case {
        double S;
        std::optional<int> row;
    };
    // The row is that of the last strike at or below the spot: 100 gives row 2 and 99.9 gives row
    // 1. There is no row when the spot is below the first strike or has reached the last one, as
    // no gap is left to mark.
    for (const Case& c : {Case{100, 2}, Case{99.9, 1}, Case{110, std::nullopt}, Case{80, std::nullopt}}) {
        s.S = c.S;
        EXPECT_EQ(spotLineRow(s), c.row) << c.S;
    }
    s.atm = 100;
    // f = (H − 150) / 19 = 2 rows: (2 − 1 + 0.5) × 19.
    EXPECT_DOUBLE_EQ(chainScrollOffset(s, 188), 1.5 * 19);
    s.atm = 90;
    // Row 0 in a tall view gives a negative offset, (0 − 23.7 / 2 + 0.5) × 19, which is held at 0.
    EXPECT_DOUBLE_EQ(chainScrollOffset(s, 600), 0);
}

TEST(ChainModel, UnitsShortTextsLabelsAndTooltips) {
    // −36.5 / 365 = −0.1 per day, and below 12 / 100 = 0.12 per volatility point. Gamma keeps its
    // unit.
    EXPECT_DOUBLE_EQ(*greekUnit("theta", -36.5), -0.1);
    EXPECT_DOUBLE_EQ(*greekUnit("vega", 12), 0.12);
    EXPECT_DOUBLE_EQ(*greekUnit("gamma", 0.5), 0.5);
    // A missing value stays missing and does not turn into zero.
    EXPECT_FALSE(greekUnit("delta", std::nullopt));
    // Decimals grow as the number shrinks, from none at 1234.5 to three at 0.01234. A tiny number
    // switches to an exponent so that it does not read as zero, a true zero shows 0.000, and NaN
    // and infinity give an empty text.
    const std::vector<std::pair<double, QString>> shorts{{1234.5, "1235"}, {-123.45, "-123.5"}, {1.234, "1.23"},
                                                         {0.01234, "0.012"}, {0, "0.000"}, {0.000123, "1.2e-04"},
                                                         {NAN, ""}, {INFINITY, ""}};
    for (const auto& [x, text] : shorts) EXPECT_EQ(shortNumber(x), text) << x;
    const QStringList core = greekSetNames("first");
    // The expected text starts with a capital Greek nu, which looks like a Latin N but is a
    // different character.
    EXPECT_EQ(columnLabel("g3", core).toUpper(), QString::fromUtf8("Ν/PT"));
    EXPECT_EQ(columnTooltip("g2", core), QString::fromUtf8("Theta per calendar day (∂V/∂t ÷ 365), carry included"));
    EXPECT_EQ(columnTooltip("g3", core), QString::fromUtf8("Per volatility point (÷ 100)"));
    EXPECT_EQ(columnTooltip("g0", core), QString::fromUtf8("|Δ| heat: deeper blue, larger |Δ|"));
    // The other Greek columns name their unit from the shared table.
    EXPECT_EQ(columnTooltip("g1", core), QString::fromUtf8("Gamma (∂²V/∂S²), per 1.00 of the underlying, squared"));
    EXPECT_EQ(columnTooltip("bid", core), QString());
}

TEST(ChainModel, RankTintNeedsMoreThanFourRecordings) {
    const BqTokens& t = BqTokens::dark();
    const auto q = quote("AAA", "2027-01-15", 100, true, 100);
    // The history is keyed by the quote's label, and five recordings are the fewest that give a
    // rank.
    IvHistory h{{q.label(), {0.1, 0.12, 0.14, 0.16, 0.18}}};
    // 0.3 is above each recorded value and gets the strongest tint, 0.22. The 0.0 further down is
    // below them all and gets the weakest, 0.12.
    const auto top = ivRankColor(t, h, q, 0.3);
    ASSERT_TRUE(top);
    QColor bad = t.bad;
    bad.setAlphaF(0.22f);
    EXPECT_NEAR(top->redF(), bad.redF(), 1e-3);
    EXPECT_NEAR(top->alphaF(), 0.22, 1e-3);
    const auto low = ivRankColor(t, h, q, 0.0);
    ASSERT_TRUE(low);
    EXPECT_NEAR(low->alphaF(), 0.12, 1e-3);
    // Dropping one recording leaves four, too few for a rank, so the cell gets no tint.
    h[q.label()].pop_back();
    EXPECT_FALSE(ivRankColor(t, h, q, 0.3));
    EXPECT_FALSE(ivRankColor(t, {{q.label(), {0.2, 0.2, 0.2, 0.2, 0.2}}}, q, 0.3));  // lo = hi
}

TEST(ChainModel, SmileAndTermInputs) {
    std::vector<bq::data::Quote> q;
    const char* exps[] = {"2027-01-15", "2027-02-15", "2027-03-15"};
    // Each expiry takes ten indices, strike by strike with the call before the put: index = 10 ×
    // expiry + 2 × strike position, plus 1 for a put. The index numbers used further down depend
    // on this.
    for (int e = 0; e < 3; ++e)
        for (double k : {90.0, 95.0, 100.0, 105.0, 110.0})
            for (bool call : {true, false}) {
                auto x = quote("AAA", exps[e], k, call, 100);
                x.T = 0.1 * (e + 1);
                q.push_back(x);
            }
    auto d = dataset(q);
    // i / 10 is an integer division that gives the expiry's number, so the volatility rises by
    // 0.01 per expiry and slightly with the strike.
    for (std::size_t i = 0; i < q.size(); ++i) d->computed["iv"][i] = 0.2 + 0.01 * (i / 10) + 0.001 * q[i].strike / 100;
    // The middle expiry is chosen because it has a neighbour on either side.
    const auto smile = smileInput(*d, "AAA", QStringLiteral("2027-02-15"));
    ASSERT_TRUE(smile.empty.isEmpty());
    ASSERT_EQ(smile.curves.size(), 3u);  // two neighbours, then the main curve
    // The main curve comes last in the list, after its neighbours.
    EXPECT_TRUE(smile.curves.back().main);
    EXPECT_EQ(smile.curves.back().strikes, (std::vector<double>{90, 95, 100, 105, 110}));  // puts below, calls from S
    EXPECT_EQ(smile.curves.back().itmStrikes, (std::vector<double>{90, 95, 100, 105, 110}));
    EXPECT_DOUBLE_EQ(smile.spot, 100);
    const auto term = termInput(*d, "AAA");
    ASSERT_TRUE(term.empty.isEmpty());
    ASSERT_EQ(term.days.size(), 3u);
    // The second expiry is 0.2 years away, 73 days.
    EXPECT_NEAR(term.days[1], 0.2 * 365, 1e-9);
    // The two nearest the spot: the 100 call and put of the second expiry (indices 14, 15).
    EXPECT_NEAR(term.vols[1], (d->computed["iv"][14] + d->computed["iv"][15]) / 2, 1e-12);

    // Two out-of-the-money points: no smile, even with neighbours that have curves.
    // Left out of the money: the 100 and 105 calls.
    d->computed["iv"][11] = d->computed["iv"][13] = d->computed["iv"][18] = NAN;  // 90 and 95 puts, 110 call
    EXPECT_EQ(smileInput(*d, "AAA", QStringLiteral("2027-02-15")).empty,
              QStringLiteral("Not enough quotes for a smile on this expiry."));
    d->computed.erase("iv");
    // Without an expiry chosen the missing column is still what gets reported.
    EXPECT_EQ(smileInput(*d, "AAA", std::nullopt).empty, QString::fromUtf8("No implied σ yet."));
    EXPECT_EQ(termInput(*d, "AAA").empty, QString::fromUtf8("No implied σ yet."));
    const auto one = threeStrikes();
    EXPECT_EQ(termInput(*one, "AAA").empty, QStringLiteral("One expiry only: no term structure."));
}

TEST(PositionCode, ByteExactAndDecodedBack) {
    // The second quote has no expiry, which leaves two spaces in its contract text and an empty
    // "e" in the JSON.
    std::vector<bq::data::Quote> q{quote("SPX", "2027-01-15", 4500, true, 4400), quote("ABC", "", 97.5, false, 100)};
    const auto d = dataset(q);
    struct Case {
        std::vector<Leg> legs;
        QString code, json;
    };
    // The same leg given twice is written twice, not merged into a quantity of 2. Codes already
    // handed out must stay readable, so a change in key order, in spacing or in writing 4500.0
    // breaks these cases.
    const std::vector<Case> cases{
        {{{0, 1}, {0, 1}},
         "BQP1:eyJ2IjoxLCJ1IjoiU1BYIiwibCI6W3siYyI6IlNQWCAyMDI3LTAxLTE1IEMgNDUwMC4wMCIsImsiOjQ1MDAuMCwiZSI6IjIwMjctMDEtMTUi"
         "LCJyIjoiQyIsInEiOjF9LHsiYyI6IlNQWCAyMDI3LTAxLTE1IEMgNDUwMC4wMCIsImsiOjQ1MDAuMCwiZSI6IjIwMjctMDEtMTUiLCJyIjoiQyIs"
         "InEiOjF9XX0",
         R"({"v":1,"u":"SPX","l":[{"c":"SPX 2027-01-15 C 4500.00","k":4500.0,"e":"2027-01-15","r":"C","q":1},)"
         R"({"c":"SPX 2027-01-15 C 4500.00","k":4500.0,"e":"2027-01-15","r":"C","q":1}]})"},
        {{{1, -2}},
         "BQP1:eyJ2IjoxLCJ1IjoiQUJDIiwibCI6W3siYyI6IkFCQyAgUCA5Ny41MCIsImsiOjk3LjUsImUiOiIiLCJyIjoiUCIsInEiOi0yfV19",
         R"({"v":1,"u":"ABC","l":[{"c":"ABC  P 97.50","k":97.5,"e":"","r":"P","q":-2}]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(positionCode(*d, c.legs), c.code);
        // Decoding has to return the JSON text byte for byte, not just equal data.
        EXPECT_EQ(positionCodeJson(c.code), c.json);
    }
    // A contract whose standard Base64 has "+" and "/": the code uses "-" and "_".
    auto odd = quote("Q", "2027-01-15", 1, true, 1);
    odd.contract = std::string(">>>~~~???");
    const auto d2 = dataset({odd});
    const QString code = positionCode(*d2, {{0, 1}});
    // Encodes the same JSON in the standard alphabet to confirm that it does contain a character
    // the code must replace; otherwise the loop below would prove nothing.
    const QByteArray standard = positionCodeJson(code).toUtf8().toBase64();
    EXPECT_TRUE(standard.contains('+') || standard.contains('/'));
    // Padding is left out as well, so "=" must not appear either.
    for (const char* bad : {"=", "+", "/"}) EXPECT_FALSE(code.contains(QLatin1String(bad))) << bad;
    EXPECT_TRUE(positionCodeJson(code).contains(QStringLiteral(">>>~~~???")));
}

TEST(PositionCode, NonFiniteStrikeCopiesNothing) {
    auto q = quote("AAA", "2027-01-15", NAN, true, 100);
    const auto d = dataset({q});
    // JSON has no way to write NaN, so building the code throws.
    EXPECT_ANY_THROW(positionCode(*d, {{0, 1}}));
    // A known text on the clipboard shows whether the failed copies below touched it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QWidget host;
    host.resize(300, 200);
    // The copy must swallow the exception and leave the clipboard alone.
    copyPositionCode(&host, *d, {{0, 1}});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    copyPositionCode(&host, *d, {{5, 1}});  // a quote no longer there
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    const auto ok = threeStrikes();
    copyPositionCode(&host, *ok, {{0, 1}});
    // Last, a valid position does replace the text, so the unchanged clipboard above was not just
    // a copy that does nothing.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), positionCode(*ok, {{0, 1}}));
}

TEST(ChainModel, ExpiryLabelsCountDaysFromTheValuationBehindT) {
    // Loaded long after it was priced: the days still agree with T.
    auto q = quote("AAA", "2027-01-15", 100, true, 100);
    q.T = 3.0 / 365;
    auto d = dataset({q});
    // The load time lies 400 days ahead, so a label that counted from it would be far from the 3
    // days in T.
    d->loaded = std::chrono::system_clock::now() + std::chrono::hours(24 * 400);
    // The valuation time must follow from the quote's expiry and T, not from the time of loading.
    const std::string label = bq::data::expiryLabel(q, chainValuationTime(*d, q));
    // 3 days in zones at or west of UTC; 2 east of it, where 21:00 UTC is the next local day.
    const std::string days = label.substr(label.find("· ") + 3);
    EXPECT_TRUE(days == "3d" || days == "2d") << label;
    auto undated = q;
    undated.expiry = "";
    // With no expiry date there is nothing to count back from, and the load time is used.
    EXPECT_EQ(chainValuationTime(*d, undated), d->loaded);
}

/*
 * Checks how quotes are named and grouped for display. Quotes built by one helper go through
 * label(), through a Dataset that lists its underlyings and expiries, and through expiryLabel,
 * which is handed the current time so that results do not depend on the day of the run.
 */
#include <bq_data/quote.h>

#include <gtest/gtest.h>

#include <QDateTime>

using namespace bq::data;

namespace {
Quote make(std::string underlying, std::string expiry, double T, bool call = true) {
    return Quote{.underlying = std::move(underlying), .expiry = std::move(expiry), .strike = 5800, .call = call,
                 .american = false, .price = 1, .spot = 5800, .T = T, .r = 0, .q = 0};
}
// Noon keeps the local calendar date clear of midnight, so a one-hour clock change cannot move it
// to a neighbouring day.
std::chrono::system_clock::time_point localNoon(int y, int m, int d) {
    const QDateTime t(QDate(y, m, d), QTime(12, 0), Qt::LocalTime);
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}
}  // namespace

TEST(QuoteModel, Labels) {
    EXPECT_EQ(make("SPX", "2026-01-16", 0.1, false).label(), "SPX 2026-01-16 P 5800.00");
    EXPECT_EQ(make("SPX", "", 0.1).label(), "SPX  C 5800.00");
    Quote c = make("SPX", "2026-01-16", 0.1);
    // A contract name, once set, replaces the label composed from the other fields.
    c.contract = "SPXW  260116C05800000";
    EXPECT_EQ(c.label(), "SPXW  260116C05800000");
}

TEST(QuoteModel, Dataset) {
    Dataset d("chain.csv", {make("SPX", "", 0.25), make("SPX", "", 0.2500001), make("AAPL", "2026-03-20", 0.1),
                            make("SPX", "2026-03-20", 0.1), make("SPX", "2026-03-20", 0.2)},
              "csv");
    EXPECT_EQ(d.underlyings(), (std::vector<std::string>{"AAPL", "SPX"}));
    // 0.25 and 0.2500001 both print as T=0.2500 and share one key; dated keys sort first because
    // '2' precedes 'T'.
    EXPECT_EQ(d.expiries("SPX"), (std::vector<std::string>{"2026-03-20", "T=0.2500"}));
    EXPECT_EQ(d.expiries("NDX"), std::vector<std::string>{});
    EXPECT_EQ(Dataset::expiryKey(make("X", "", 0.25)), "T=0.2500");
    EXPECT_TRUE(d.computed.empty());
    EXPECT_EQ(d.elapsed.count(), 0);
    EXPECT_EQ(d.delay, "");
    EXPECT_FALSE(d.synthetic);
    Dataset s("sample", {}, "sample", {.delay = "15 min", .synthetic = true});
    EXPECT_TRUE(s.synthetic);
    EXPECT_EQ(s.delay, "15 min");
}

TEST(QuoteModel, ExpiryLabel) {
    // T is 0 here, so the 7 days come from the two dates.
    EXPECT_EQ(expiryLabel(make("SPX", "2026-03-20", 0), localNoon(2026, 3, 13)), "Mar 20 \u00B7 7d");
    // across a daylight-saving change the calendar days still count
    EXPECT_EQ(expiryLabel(make("SPX", "2026-11-06", 0), localNoon(2026, 10, 30)), "Nov 6 \u00B7 7d");
    EXPECT_EQ(expiryLabel(make("SPX", "2026-03-01", 0), localNoon(2026, 3, 13)), "Mar 1 \u00B7 -12d");
    const auto now = localNoon(2026, 3, 13);
    EXPECT_EQ(expiryLabel(make("SPX", "", 7.0 / 365), now), "Mar 20 \u00B7 7d");
    // An expiry that does not parse falls back to T: 1/365 of a year after 13 March is 14 March.
    EXPECT_EQ(expiryLabel(make("SPX", "garbage", 1.0 / 365), now), "Mar 14 \u00B7 1d");
}

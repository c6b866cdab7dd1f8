// The desk's shared text functions, the limit record chooser, the limit tile,
// the pane and the broker badge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>

#include <bq_desk/desk_view.h>

using namespace bq::gd;
using bq_core::Json;

TEST(DeskViewText, NumbersMoneyAndPercents) {
    // A reading is optional: numbers and numeric text give a value, with outer spaces and a
    // leading plus accepted. A bool, null or array gives nullopt rather than 0 or 1, so a caller
    // can tell a missing figure from a real zero.
    EXPECT_EQ(d(Json(5)), 5.0);
    EXPECT_EQ(d(Json("  1.5 ")), 1.5);
    EXPECT_EQ(d(Json("+2")), 2.0);
    EXPECT_EQ(d(Json("abc")), std::nullopt);
    EXPECT_EQ(d(Json(true)), std::nullopt);
    EXPECT_EQ(d(Json()), std::nullopt);
    EXPECT_EQ(d(Json::array()), std::nullopt);
    // Anything that is not an object becomes an empty one, so a lookup can be chained on a
    // malformed record.
    EXPECT_TRUE(m(Json(3)).is_object() && m(Json(3)).empty());
    EXPECT_EQ(m(Json{{"a", 1}})["a"], 1);

    struct Usd {
        Json value;
        bool sign;
        const char* text;
    };
    // 0.125 is exact in binary, so it is a true tie and goes away from zero to $0.13. A requested
    // plus sign is left off zero, and a bool shows the dash just as null does.
    const Usd usds[] = {
        {-1234.5, false, "-$1,234.50"}, {12, true, "+$12.00"},       {0, true, "$0.00"},
        {"1234.5", false, "$1,234.50"}, {true, false, "\u2014"},     {Json(), false, "\u2014"},
        {1234567.891, false, "$1,234,567.89"}, {-3, true, "-$3.00"}, {0.125, false, "$0.13"},
    };
    for (const Usd& u : usds) EXPECT_EQ(usd(u.value, u.sign), QString::fromUtf8(u.text)) << u.value.dump();

    // 1234 / 1000 = 1.234, cut to one decimal before the letter. The minus sign stands before the
    // dollar sign, and NaN becomes the dash instead of text such as "nan".
    EXPECT_EQ(usdShort(1234), QStringLiteral("$1.2k"));
    EXPECT_EQ(usdShort(-56.5), QStringLiteral("-$56.5"));  // bqCompact: one decimal from 10
    EXPECT_EQ(usdShort(-5.25), QStringLiteral("-$5.25"));
    EXPECT_EQ(usdShort(0), QStringLiteral("$0"));
    EXPECT_EQ(usdShort(2.5e6), QStringLiteral("$2.5M"));
    EXPECT_EQ(usdShort(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("\u2014"));

    EXPECT_EQ(n(Json(3.14159)), QStringLiteral("3.14"));
    // The tie 2.5 goes up to 3, not to the even 2. A percent is the fraction times 100: 0.1234
    // becomes 12.34 and then 12.3%.
    EXPECT_EQ(n(Json("2.5"), 0), QStringLiteral("3"));
    EXPECT_EQ(n(Json("x")), QStringLiteral("\u2014"));
    EXPECT_EQ(pct(Json(0.1234), 1), QStringLiteral("12.3%"));
    EXPECT_EQ(pct(Json(), 1), QStringLiteral("\u2014"));
}

TEST(DeskViewText, TimesAreNewYorkWallClockTime) {
    struct Case {
        Json value;
        const char* text;
    };
    // The offset comes from the date of each value, not from today's: 14:30:05Z less 4 hours is
    // 10:30:05 in March, less 5 hours is 09:30:05 in January. Fractions of a second are dropped. A
    // value that is no time is shown as it stands, and only null turns into the dash.
    const Case cases[] = {
        {"2024-03-11T14:30:05Z", "10:30:05 ET"},       // daylight saving: UTC-4
        {"2024-01-15T14:30:05Z", "09:30:05 ET"},       // standard time: UTC-5
        {"2024-03-11T10:30:05-04:00", "10:30:05 ET"},  // an offset of its own
        {"2024-11-03T05:30:00Z", "01:30:00 ET"},       // the repeated hour, first pass
        {"2024-11-03T06:30:00Z", "01:30:00 ET"},       // ... and second
        {"2024-03-10T07:30:00.250Z", "03:30:00 ET"},   // just after the spring jump
        {"not a time", "not a time"},
        {42, "42"},
        {Json(), "\u2014"},
    };
    for (const Case& c : cases) EXPECT_EQ(t(c.value), QString::fromUtf8(c.text)) << c.value.dump();
}

TEST(DeskViewText, TonesOfSignedFigures) {
    const BqTokens& tk = BqTokens::dark();
    // Only the sign counts, and numeric text is read like a number. Zero and unreadable values
    // give no tone at all, which leaves the choice of colour to the caller.
    EXPECT_EQ(toneOf(tk, Json("-0.01")), tk.bad);
    EXPECT_EQ(toneOf(tk, Json(2)), tk.ok);
    EXPECT_EQ(toneOf(tk, Json(0)), std::nullopt);
    EXPECT_EQ(toneOf(tk, Json("x")), std::nullopt);
    EXPECT_EQ(toneOf(tk, Json()), std::nullopt);
}

TEST(DeskViewParts, PaneBadgesAndBrokerBadges) {
    EXPECT_EQ(paneBadgeTone(QStringLiteral("Delayed 15 min")), BqTone::warn);
    EXPECT_EQ(paneBadgeTone(QStringLiteral("Indicative")), BqTone::accent);
    std::unique_ptr<BqPanel> p(pane(QStringLiteral("Fills"), new QWidget, {.badge = QStringLiteral("Delayed 15 min")}));
    EXPECT_EQ(p->findChildren<BqBadge*>().size(), 1);

    struct Case {
        Json value;
        const char* text;
        BqTone tone;
    };
    // An unlisted broker keeps its own spelling and the accent tone, so a new name needs no table
    // entry to be shown. Null gives empty text here, not the dash used for figures.
    const Case cases[] = {
        {"ibkr", "IBKR", BqTone::warn}, {"alpaca", "Alpaca", BqTone::accent}, {"schwab", "schwab", BqTone::accent},
        {Json(), "", BqTone::accent},   {5, "5", BqTone::accent},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brokerText(c.value), QString::fromUtf8(c.text)) << c.value.dump();
        EXPECT_EQ(brokerTone(c.value), c.tone) << c.value.dump();
    }
}

TEST(DeskViewParts, TheLimitTileShowsItsRecord) {
    LimitTile empty(Json::object());
    // With no record the tile asks for no room, so it leaves no gap in a layout.
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));

    // No "limit" is given, so $1,500 is the fallback in both the amount text and the tip; 420 is
    // 0.28 of it.
    LimitTile normal(Json{{"mode", "normal"}, {"used", 0.28}, {"used_usd", 420}, {"headline", "Room to trade"}});
    EXPECT_EQ(normal.badgeText(), QStringLiteral("Trading normally"));
    EXPECT_EQ(normal.badgeTone(), BqTone::ok);
    EXPECT_TRUE(normal.showsMeter());
    EXPECT_EQ(normal.usedText(), QStringLiteral("$420 of $1,500"));
    EXPECT_EQ(normal.headlineTip(), QStringLiteral("At -$1,500 on the day K9 stops opening new trades until the next "
                                                   "trading day. It never turns itself off."));
    EXPECT_GT(normal.sizeHint().height(), 0);

    // "used" is 1.0 but "used_usd" is missing, and the text says $0: the dollar figure is not
    // worked out from the share. A "why" replaces the standard tip, and cents appear only when the
    // limit has them.
    LimitTile reduce(Json{{"mode", "reduce_only"}, {"used", 1.0}, {"limit", 2000.5}, {"why", "Cap reached."}});
    EXPECT_EQ(reduce.badgeText(), QStringLiteral("Reduce-only"));
    EXPECT_EQ(reduce.badgeTone(), BqTone::accent);
    EXPECT_FALSE(reduce.showsMeter());
    EXPECT_EQ(reduce.headlineTip(), QStringLiteral("Cap reached."));
    EXPECT_EQ(reduce.usedText(), QStringLiteral("$0 of $2,000.50"));

    // A mode the tile does not know must not pass for normal trading, so it gets the neutral badge
    // and no meter.
    LimitTile unknown(Json{{"mode", "paused"}});
    EXPECT_EQ(unknown.badgeText(), QStringLiteral("Not checked yet"));
    EXPECT_EQ(unknown.badgeTone(), BqTone::neutral);
    EXPECT_FALSE(unknown.showsMeter());
    // In place: the same tile follows a new record.
    unknown.setLimit(Json::object());
    EXPECT_EQ(unknown.sizeHint(), QSize(0, 0));
}

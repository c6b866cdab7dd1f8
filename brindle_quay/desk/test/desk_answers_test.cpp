// The section answers read into structs where they arrive: a missing or
// wrong-typed member reads as the struct's empty form, list elements that are
// not objects as empty rows, an answer that is no object as not loaded, and
// take() routes each section by its name.
#include <gtest/gtest.h>

#include <bq_desk/desk_answers.h>

using bq::gd::DeskAnswers;
using bq_core::Json;

namespace answers = bq::gd;

// An object without members counts as not loaded too, so the flag asks for more than the right
// JSON type.
TEST(DeskAnswerReaders, AnswerThatIsNoObjectIsNotLoaded) {
    for (const Json& answer : {Json(), Json::array({1, 2}), Json("text"), Json(3), Json::object()}) {
        EXPECT_FALSE(answers::readSummary(answer).loaded) << answer.dump();
        EXPECT_FALSE(answers::readPnl(answer).loaded) << answer.dump();
        EXPECT_FALSE(answers::readFills(answer).loaded) << answer.dump();
        EXPECT_FALSE(answers::readStrategy(answer).loaded) << answer.dump();
        EXPECT_FALSE(answers::readAnalytics(answer).loaded) << answer.dump();
        // An answer that is not loaded still has usable members: fills is an empty list and all is
        // an object, so a caller can walk them without asking loaded first.
        EXPECT_TRUE(answers::readFills(answer).fills.empty());
        EXPECT_TRUE(answers::readPnl(answer).all.is_object());
    }
}

TEST(DeskAnswerReaders, WrongTypedMembersReadEmpty) {
    const Json answer = {{"stats", Json::array({1})},
                         {"fills", "none"},
                         {"ibkr_executions", Json::array({Json::object({{"qty", 2}}), 7, "x"})}};
    const answers::FillsAnswer F = answers::readFills(answer);
    EXPECT_TRUE(F.loaded);
    EXPECT_EQ(F.stats, Json::object());
    EXPECT_TRUE(F.fills.empty());
    // The list keeps its length: 7 and "x" become empty objects in their own places instead of
    // being dropped. The size is asserted because the next lines index up to 2.
    ASSERT_EQ(F.executions.size(), 3u);
    EXPECT_EQ(F.executions[0], Json::object({{"qty", 2}}));
    EXPECT_EQ(F.executions[1], Json::object());
    EXPECT_EQ(F.executions[2], Json::object());
}

TEST(DeskAnswerReaders, TextsAndFlags) {
    // Null takes two forms here: about becomes an optional without a value, note an empty text.
    // ticks is passed on as it came, even when it is a text.
    const answers::PnlAnswer none = answers::readPnl(Json{{"about", nullptr}, {"note", nullptr}, {"ticks", "oops"}});
    EXPECT_FALSE(none.about.has_value());
    EXPECT_EQ(none.note, QString());
    EXPECT_EQ(none.ticks, Json("oops"));
    EXPECT_TRUE(none.tests.is_null());
    const answers::PnlAnswer some = answers::readPnl(Json{{"about", 12}, {"note", "n"}});
    // A number is turned into text, so 12 arrives as "12" and does not count as wrong-typed.
    EXPECT_EQ(some.about, QStringLiteral("12"));
    EXPECT_EQ(some.note, QStringLiteral("n"));

    // Only the value true counts as open or available.
    EXPECT_TRUE(answers::readSummary(Json{{"market_open", true}}).marketOpen);
    EXPECT_FALSE(answers::readSummary(Json{{"market_open", 1}}).marketOpen);
    EXPECT_FALSE(answers::readSummary(Json{{"market_open", "true"}}).marketOpen);
    EXPECT_TRUE(answers::readAnalytics(Json{{"available", true}}).available);
    EXPECT_FALSE(answers::readAnalytics(Json{{"available", "yes"}}).available);
}

TEST(DeskAnswerReaders, NestedMembers) {
    const Json summary = {{"accounts", {{"ibkr", {{"equity", 5}}}}}, {"limit", "high"}};
    const answers::SummaryAnswer S = answers::readSummary(summary);
    EXPECT_EQ(S.ibkrAccount, (Json{{"equity", 5}}));
    EXPECT_EQ(S.limit, Json::object());
    EXPECT_EQ(answers::readSummary(Json{{"accounts", {{"ibkr", 3}}}}).ibkrAccount, Json::object());

    const Json futures = {{"futures", {{"rolls", {{"ES", 1}}}, {"items", Json::array({Json::object(), 4})}}},
                          {"badge", nullptr}};
    // badge sits beside "futures" in the answer, while rolls and items are read from inside it.
    // The 4 among the items stays as a row, which gives two.
    const answers::FuturesAnswer F = answers::readFutures(futures);
    EXPECT_EQ(F.rolls, (Json{{"ES", 1}}));
    EXPECT_EQ(F.items.size(), 2u);
    EXPECT_EQ(F.badge, QString());
    EXPECT_TRUE(answers::readFutures(Json{{"futures", 1}}).feed.empty());

    const Json strategy = {{"research_alpaca", {{"title", nullptr}, {"closed", Json::array({1})}}}};
    const answers::StrategyAnswer R = answers::readStrategy(strategy);
    EXPECT_TRUE(R.loaded);
    EXPECT_TRUE(R.research.present);
    EXPECT_FALSE(R.research.title.has_value());
    EXPECT_EQ(R.research.closed, std::vector<Json>{Json::object()});
    // An empty research object counts as absent, while the one above is present although its title
    // is null and its closed list holds no object.
    EXPECT_FALSE(answers::readStrategy(Json{{"research_alpaca", Json::object()}}).research.present);
}

TEST(DeskAnswerReaders, TakeRoutesBySectionName) {
    DeskAnswers all;
    all.take(QStringLiteral("orders"), Json{{"open", Json::array({Json::object({{"id", 1}})})}});
    all.take(QStringLiteral("fills"), Json{{"fills", Json::array({Json::object()})}});
    // The unknown name carries a valid fills list of three. If take() went by content instead of
    // name, the count of 1 below would become 3.
    all.take(QStringLiteral("nonsense"), Json{{"fills", Json::array({1, 2, 3})}});
    EXPECT_EQ(all.orders.open.size(), 1u);
    EXPECT_TRUE(all.orders.journal.empty());
    EXPECT_EQ(all.fills.fills.size(), 1u);
    EXPECT_FALSE(all.positions.loaded);
    // A later answer replaces the earlier one whole.
    all.take(QStringLiteral("fills"), Json{{"stats", {{"n", 2}}}});
    // This answer has no "fills" member. Merging it into the earlier one would leave the old row
    // standing, so the empty list proves the replacement.
    EXPECT_TRUE(all.fills.fills.empty());
    EXPECT_EQ(all.fills.stats, (Json{{"n", 2}}));
}

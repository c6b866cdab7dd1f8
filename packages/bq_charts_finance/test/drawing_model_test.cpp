// The stored form of drawings: writing, the read rules of each member, and
// reading whole lists.
#include <bq_charts_finance/drawing_model.h>
#include <bq_core/json.h>

#include <gtest/gtest.h>

using bq_core::Json;

namespace {
Json parse(const char* text) { return bq_core::decodeJson(text); }
}  // namespace

TEST(DrawingModel, RoundTripKeepsEveryFieldAndExactDoubles) {
    // Each member gets a value away from its default, so one lost in writing or reading shows up
    // in the comparison.
    BqDrawing d;
    d.kind = BqDrawKind::trend;
    // 0.1 + 0.2 is stored as 0.30000000000000004, not 0.3. A writer that rounds to fewer digits
    // reads back a different double and fails here.
    d.a = {1700000000123.0, 0.1 + 0.2};
    d.b = BqAnchor{1700000060000.5, 101.123456789012345};
    d.text = QStringLiteral("Über \"quoted\"");
    d.color = -3;
    d.extend = true;
    d.pane = QStringLiteral("study");
    const std::vector<BqDrawing> list{d};
    const auto back = bq_drawings::readList(bq_drawings::writeList(list));
    // An assertion rather than an expectation: the lines below index back[0], which an empty
    // result doesn't have.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], d);
    // EXPECT_EQ on doubles compares with == and allows no tolerance, so the last bit of the price
    // has to survive.
    EXPECT_EQ(back[0].a.p, 0.1 + 0.2);
    EXPECT_EQ(toString(BqDrawKind::fib), QStringLiteral("BqDrawKind.fib"));
}

TEST(DrawingModel, WritesOnlyTheMembersThatCarrySomething) {
    BqDrawing level;
    level.kind = BqDrawKind::hline;
    level.a = {1000, 2.5};
    // "c" and "pn" are written even at their defaults, while an absent "b", an empty text and a
    // false extend leave no key. The raw string also fixes the order of the keys and the form of
    // whole numbers, 1000.0 rather than 1000.
    EXPECT_EQ(bq_core::writeJson(level.toJson()), R"({"k":"hline","a":{"t":1000.0,"p":2.5},"c":0,"pn":"price"})");
    BqDrawing box;
    box.kind = BqDrawKind::rect;
    box.a = {1, 2};
    box.b = BqAnchor{3, 4};
    box.text = QStringLiteral("x");
    box.extend = true;
    EXPECT_EQ(bq_core::writeJson(box.toJson()),
              R"({"k":"rect","a":{"t":1.0,"p":2.0},"b":{"t":3.0,"p":4.0},"x":"x","c":0,"e":true,"pn":"price"})");
}

TEST(DrawingModel, ReadRulesOfEachMember) {
    // The defaults are what a drawing holding only "k" and "a" must read as, so a row names just
    // what differs. A row with gives == false is checked for that alone.
    struct Case {
        const char* json;
        bool gives;
        std::int64_t color = 0;
        bool extend = false;
        const char* pane = "price";
        const char* text = "";
        bool hasB = false;
    };
    // An unknown or missing kind, or an "a" that is no object, gives no drawing and no exception;
    // the match on kinds is case sensitive. Fractions in "c" are cut toward zero (2.9 to 2, -2.9
    // to -2), and INT64_MAX must come back exactly, which a detour through double can't do. Only a
    // JSON true sets "e", and a "b" of another type is ignored.
    const Case cases[] = {
        {R"({"k":"Trend","a":{"t":1,"p":2}})", false},
        {R"({"k":"trend"})", false},
        {R"({"k":"trend","a":[1,2]})", false},
        {R"({"a":{"t":1,"p":2}})", false},
        {R"(5)", false},
        {R"({"k":"trend","a":{"t":1,"p":2}})", true},
        {R"({"k":"trend","a":{"t":1,"p":2},"c":2.9})", true, 2},
        {R"({"k":"trend","a":{"t":1,"p":2},"c":-2.9})", true, -2},
        {R"({"k":"trend","a":{"t":1,"p":2},"c":null,"x":null,"pn":null})", true, 0},
        {R"({"k":"trend","a":{"t":1,"p":2},"c":9223372036854775807})", true, INT64_MAX},
        {R"({"k":"trend","a":{"t":1,"p":2},"e":"true"})", true, 0, false},
        {R"({"k":"trend","a":{"t":1,"p":2},"e":1})", true, 0, false},
        {R"({"k":"trend","a":{"t":1,"p":2},"e":true})", true, 0, true},
        {R"({"k":"text","a":{"t":1,"p":2},"x":"hi","pn":"vol"})", true, 0, false, "vol", "hi"},
        {R"({"k":"hline","a":{"t":1,"p":2},"b":{"t":3,"p":4}})", true, 0, false, "price", "", true},
        {R"({"k":"fib","a":{"t":1,"p":2},"b":"no"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto d = BqDrawing::fromJson(parse(c.json));
        // Ends the whole test on a mismatch, so d is dereferenced below only when a drawing was
        // expected and came.
        ASSERT_EQ(d.has_value(), c.gives);
        if (!d) continue;
        EXPECT_EQ(d->color, c.color);
        EXPECT_EQ(d->extend, c.extend);
        EXPECT_EQ(d->pane, QString::fromUtf8(c.pane));
        EXPECT_EQ(d->text, QString::fromUtf8(c.text));
        EXPECT_EQ(d->b.has_value(), c.hasB);
    }
}

TEST(DrawingModel, WronglyTypedMembersAreErrors) {
    // Unlike the rows that merely give no drawing, these have a valid kind and an object for "a",
    // but a member in them can't be used. An anchor object lacking "t" or "p" counts too, even the
    // optional "b".
    const char* bad[] = {
        R"({"k":"trend","a":{"t":"1","p":2}})",
        R"({"k":"trend","a":{"p":2}})",
        R"({"k":"trend","a":{"t":1,"p":2},"b":{"t":1}})",
        R"({"k":"trend","a":{"t":1,"p":2},"x":5})",
        R"({"k":"trend","a":{"t":1,"p":2},"pn":1})",
        R"({"k":"trend","a":{"t":1,"p":2},"c":"2"})",
        // Outside the 64-bit range: converting it would be undefined.
        R"({"k":"trend","a":{"t":1,"p":2},"c":1e300})",
        R"({"k":"trend","a":{"t":1,"p":2},"c":-1e19})",
        R"({"k":"trend","a":{"t":1,"p":2},"c":18446744073709551615})",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        EXPECT_THROW(BqDrawing::fromJson(parse(json)), BqDrawingError);
    }
    // The anchor reader throws by itself, without a drawing around it.
    EXPECT_THROW(BqAnchor::fromJson(parse(R"({"t":1})")), BqDrawingError);
}

TEST(DrawingModel, ReadingAList) {
    // The numbers in the names are the positions in the lists below. The element for position
    // three is written inline, since it differs between the two cases.
    const std::string one = R"({"k":"hline","a":{"t":1,"p":1}})";
    const std::string two = R"({"k":"hline","a":{"t":2,"p":2}})";
    const std::string four = R"({"k":"hline","a":{"t":4,"p":4}})";
    // An error in the third element keeps the first two only.
    EXPECT_EQ(bq_drawings::readList("[" + one + "," + two + R"(,{"k":"hline","a":{"t":3,"p":3},"x":5},)" + four + "]").size(), 2u);
    // A third element that describes nothing is skipped.
    EXPECT_EQ(bq_drawings::readList("[" + one + "," + two + ",7," + four + "]").size(), 3u);
    // Text that can't be parsed, a single object in place of a list, and no text at all give an
    // empty list instead of an exception.
    EXPECT_TRUE(bq_drawings::readList("not json").empty());
    EXPECT_TRUE(bq_drawings::readList(one).empty());
    EXPECT_TRUE(bq_drawings::readList("").empty());
}

TEST(DrawingModel, NonFiniteAnchorsAreNotWritten) {
    BqDrawing ok, bad;
    ok.kind = bad.kind = BqDrawKind::hline;
    ok.a = {1, 2};
    // JSON has no number for NaN. The drawing with it has to drop out by itself and leave its
    // neighbour readable, hence one of two comes back.
    bad.a = {1, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(bq_drawings::readList(bq_drawings::writeList(std::vector<BqDrawing>{ok, bad})).size(), 1u);
}

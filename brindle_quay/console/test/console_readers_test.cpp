// The answer readers and the result table's rows, columns and cut line.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <bq_console/answer_readers.h>
#include <bq_console/result_blocks.h>

using namespace bq::console;
using bq_core::decodeJson;
using bq_core::Json;

TEST(ConsoleReaders, LenientReads) {
    // A value of the wrong type gives an empty container of the wanted type, not an exception.
    EXPECT_TRUE(obj(Json::array()).is_object());
    EXPECT_TRUE(arr(Json("x")).is_array());
    EXPECT_EQ(dbl(Json(3)), 3.0);
    // Whole numbers are read as doubles, but digits in a text are not converted.
    EXPECT_FALSE(dbl(Json("3")).has_value());
    EXPECT_EQ(shortText(Json("abcdef"), 6), "abcdef");
    // The limit counts the characters kept, and the ellipsis comes on top: six of six stay as they
    // are, five of six become "abcde…".
    EXPECT_EQ(shortText(Json("abcdef"), 5), "abcde\u2026");
    EXPECT_EQ(shortText(Json()), "");
    EXPECT_EQ(shortText(Json("\u00e9\u00e9\u00e9"), 2), "\u00e9\u00e9\u2026");  // characters, not bytes
    const auto p = pts(decodeJson(R"([1, "x", 3])"), decodeJson("[4, 5, 6, 7]"));
    // Pairs are made by position first and dropped afterwards: "x" takes the 5 with it, so 3 still
    // meets 6. The 7 has no partner and is left out.
    EXPECT_EQ(p, (std::vector<std::pair<double, double>>{{1, 4}, {3, 6}}));
}

TEST(ConsoleReaders, Tables) {
    const TableBlock a = rowsOf(decodeJson(R"({"K": [1, 2, 3], "iv": [0.2], "note": "x", "legs": [[1, 2]]})"));
    // Only arrays become columns, so the text under "note" is left out. The longest column sets
    // the row count, and shorter ones are filled with null.
    EXPECT_EQ(a.columns, (std::vector<std::string>{"K", "iv", "legs"}));
    ASSERT_EQ(a.rows.size(), 3u);
    EXPECT_TRUE(a.rows[1]["iv"].is_null());
    // A text holding "[1,2]", not an array: nested values are written out as JSON for their cell.
    EXPECT_EQ(a.rows[0]["legs"], Json("[1,2]"));
    EXPECT_EQ(a.limit, 500);
    const TableBlock none = rowsOf(decodeJson(R"({"a": 1})"));
    EXPECT_TRUE(none.columns.empty() && none.rows.empty());

    const TableBlock r = recs(decodeJson(R"([{"a": 1}, {"b": {"c": 2}}, 5])"));
    // The columns are the keys of all records together. The 5 is no record but still takes a row,
    // with null in each column.
    EXPECT_EQ(r.columns, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0]["a"], 1);
    EXPECT_TRUE(r.rows[0]["b"].is_null());
    EXPECT_EQ(r.rows[1]["b"], Json("{\"c\":2}"));
    EXPECT_TRUE(r.rows[2]["a"].is_null() && r.rows[2]["b"].is_null());
    const TableBlock dropped = recs(decodeJson(R"([{"strip": 1, "x": 2}, {"strip": 3}])"), {"strip"});
    // A name in the second argument is dropped as a column, also where it is a record's only key.
    EXPECT_EQ(dropped.columns, (std::vector<std::string>{"x"}));

    const TableBlock k = kv(decodeJson(R"({"a": {"b": 1, "c": [2, 3]}, "d": "x"})"));
    // Nested objects are flattened to dotted paths, while an array stays one value, written as
    // JSON text.
    ASSERT_EQ(k.rows.size(), 3u);
    EXPECT_EQ(k.rows[0], decodeJson(R"({"field": "a.b", "value": 1})"));
    EXPECT_EQ(k.rows[1], decodeJson(R"({"field": "a.c", "value": "[2,3]"})"));
    EXPECT_EQ(k.rows[2], decodeJson(R"({"field": "d", "value": "x"})"));
    EXPECT_TRUE(kv(Json(5)).rows.empty());

    // For two rows a single value is repeated and an array is taken as it is. "sigma" is absent
    // and stays out, whereas the null under "q" is present and is repeated.
    EXPECT_EQ(inputsOf(decodeJson(R"({"S": 100, "K": [90, 100], "q": null})"), 2, {"S", "K", "sigma", "q"}),
              decodeJson(R"({"S": [100, 100], "K": [90, 100], "q": [null, null]})"));
}

TEST(ConsoleReaders, DataTableShowsTheLimitAndSortsMixedColumns) {
    // Both sides of the limit: 500 rows fit and need no line, 501 are cut by one.
    for (const auto& [count, cut] : std::vector<std::pair<int, bool>>{{500, false}, {501, true}}) {
        TableBlock b;
        b.columns = {"v"};
        for (int i = 0; i < count; ++i) b.rows.push_back(Json{{"v", i}});
        // The whole table and the part a result shows of it read the same.
        const TableBlock part = shownPart(b);
        EXPECT_EQ(part.rows.size(), 500u);
        // The part holds 500 rows but remembers the full count, which the cut line needs to say
        // "of 501".
        EXPECT_EQ(part.rowCount(), static_cast<std::size_t>(count));
        EXPECT_EQ(b.rowCount(), static_cast<std::size_t>(count));
        // The cast gives both entries one pointer type, without which the braced list has no type.
        for (const TableBlock* block : {static_cast<const TableBlock*>(&b), &part}) {
            DataTable2 t(*block);
            EXPECT_EQ(t.table()->rows().size(), 500u);
            EXPECT_EQ(!t.cutLine().isEmpty(), cut);
            if (cut) {
                EXPECT_EQ(t.cutLine(), QStringLiteral("First 500 of 501 rows; the export holds all of them."));
            }
        }
    }
    // Numbers, texts, none and NaN in one column: one strict order, NaN and
    // none last in either direction.
    TableBlock m;
    m.columns = {"value"};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Json& v : {Json(3), Json("x"), Json(nan), Json(), Json(-1.5), Json("a"), Json(nan), Json(2)})
        m.rows.push_back(Json{{"value", v}});
    DataTable2 t(m);
    auto* table = t.table();
    // The texts among the values do not stop the column from counting as numeric.
    EXPECT_TRUE(table->column(0).numeric);
    EXPECT_EQ(table->column(0).text(0), QStringLiteral("3.000000"));
    for (const bool descending : {false, true}) {
        table->tapHeading(0);
        // Tapped again only when the first tap gave the other direction, so the test does not
        // depend on which one comes first.
        if (table->descending() != descending) table->tapHeading(0);
        ASSERT_EQ(table->descending(), descending);
        QStringList shown;
        for (int i = 0; i < static_cast<int>(table->shownRows().size()); ++i) {
            // Null and text are ruled out before the number is read, since get<double>() throws on
            // them.
            const Json& v = table->shownRow(i)["value"];
            shown << (v.is_null() ? QStringLiteral("none") : v.is_string() ? QString::fromStdString(v.get<std::string>())
                                                                             : (std::isnan(v.get<double>()) ? QStringLiteral("nan") : QString::number(v.get<double>())));
        }
        // Eight values: five can be ordered, and the last three places belong to the two NaN and
        // the one null.
        const QStringList head = shown.mid(0, 5);
        const QStringList tail = shown.mid(5);
        // Numbers come before texts when ascending, and descending reverses these five only.
        EXPECT_EQ(descending ? head : head, descending ? (QStringList{"x", "a", "3", "2", "-1.5"}) : (QStringList{"-1.5", "2", "3", "a", "x"}))
            << shown.join(",").toStdString();
        EXPECT_EQ(tail.size(), 3);
        // The order among these three is left open.
        for (const QString& s : tail) EXPECT_TRUE(s == "nan" || s == "none");
    }
}

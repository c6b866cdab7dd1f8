// The research table: cells as numbers and texts, the sort, and the widget's
// rows, control, total line, widths and kept state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include <QTest>

#include <bq_design_system/fonts.h>
#include <bq_design_system/widgets.h>

#include <bq_desk/research/research_table.h>

using namespace bq::gd::research;
using bq_core::Json;

namespace {

// Row i holds the number i and the text "r" plus i, so a table made from it has one numeric and
// one text column. With n = 0 the list is empty, not null.
Json rowsOf(int n) {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i) rows.push_back(Json::array({i, "r" + std::to_string(i)}));
    return rows;
}

// There is no "rows_total" key here, so the total falls back to the number of rows passed in and
// no total line shows. Tests that need one add the key themselves.
Json tableOf(int n) { return Json{{"title", "Fills"}, {"columns", {"n", "name"}}, {"rows", rowsOf(n)}}; }

// Takes the first cell by direct index, so the rows given to it must be lists with at least one
// cell. The ragged rows further down are compared whole for that reason.
std::vector<Json> column(const std::vector<Json>& rows) {
    std::vector<Json> out;
    for (const Json& r : rows) out.push_back(r[0]);
    return out;
}

}  // namespace

TEST(ResearchTableCells, NumbersFromCells) {
    struct Case {
        Json cell;
        std::optional<double> number;
    };
    // The cases fix the reading rules. U+2212 counts as a minus and thousands commas are dropped.
    // A sign may stand on either side of the dollar, and two minus signs cancel, so "-$-5" is 5.
    // One trailing unit is accepted, but "12%%" leaves a percent sign over and is no number. A
    // JSON true is not read as 1.
    const Case cases[] = {
        {"\u22121,234.5", -1234.5}, {"+$12", 12.0}, {"-$-5", 5.0}, {"$-5", -5.0}, {"-$5", -5.0},
        {"45s", 45.0},             {"3.2x", 3.2},  {"12.5%", 12.5}, {"12%%", std::nullopt},
        {"", std::nullopt},        {"n/a", std::nullopt}, {"  7 ", 7.0}, {7, 7.0}, {-0.25, -0.25},
        {Json(), std::nullopt},    {true, std::nullopt}, {"1e3", 1000.0}, {"x", std::nullopt},
    };
    // The comparison is exact. A NaN case could not stand in this table, because NaN is unequal to
    // itself, so it is checked on its own below.
    for (const Case& c : cases) EXPECT_EQ(researchNumber(c.cell), c.number) << c.cell.dump();
    // A text that spells NaN reads as a number that is none.
    ASSERT_TRUE(researchNumber(Json("NaN%")));
    EXPECT_TRUE(std::isnan(*researchNumber(Json("NaN%"))));
}

TEST(ResearchTableCells, CellTexts) {
    // Without a column to follow, the decimals come from the value's own size: 0.0123 keeps four,
    // 3.14159 three and 1234.56 one. The sign plays no part, so -2.5 gets three like 2.5 would.
    // Whole numbers drop their decimals, but 1e15 is already past that rule and shows ".0".
    const std::pair<Json, const char*> cases[] = {
        {1250.0, "1250"}, {0.0123, "0.0123"}, {3.14159, "3.142"}, {1234.56, "1234.6"},
        {-2.5, "-2.500"}, {0, "0"},           {-40, "-40"},       {1e15, "1000000000000000.0"},
        {Json(), "\u2014"}, {"+$12", "+$12"}, {false, "false"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(cell(value), QString::fromUtf8(text)) << value.dump();
}

TEST(ResearchTableCells, OneNumberOfDecimalsPerColumn) {
    struct Case {
        const char* what;
        std::vector<Json> column;
        int decimals;
        std::vector<const char*> texts;
    };
    // The largest value sets the decimals for the whole column: 152.25 asks for one, so 0.0123
    // shrinks to "0.0" and 7 grows to "7.0". The exact half in 152.25 rounds away from zero to
    // "152.3". In the last case the null and "+$12" do not take part, and 2.5 sets three.
    const Case cases[] = {
        {"the largest value's decimals", {0.0123, 3.14159, 152.25, 7}, 1, {"0.0", "3.1", "152.3", "7.0"}},
        {"below one", {0.0123, -0.5, 0.25}, 4, {"0.0123", "-0.5000", "0.2500"}},
        {"whole numbers stay whole", {12, 40.0, -3}, 0, {"12", "40", "-3"}},
        {"texts and nulls as they are", {Json(), "+$12", 2.5, 1.25}, 3, {"\u2014", "+$12", "2.500", "1.250"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // columnDecimals takes pointers to the cells. They point into the case's own column, which
        // stays unchanged while they are in use.
        std::vector<const Json*> refs;
        for (const Json& v : c.column) refs.push_back(&v);
        const int d = columnDecimals(refs);
        EXPECT_EQ(d, c.decimals);
        for (std::size_t i = 0; i < c.column.size(); ++i) EXPECT_EQ(cell(c.column[i], d), QString::fromUtf8(c.texts[i])) << i;
    }
}

TEST(ResearchTableCells, SortedAsNumbersOrTexts) {
    // The cells that are not null read as numbers, so the column sorts by value and 3 comes before
    // 12. Sorted as text, "12%" would come first. The null goes last in both directions, so
    // descending is not simply the ascending list reversed.
    const std::vector<Json> numeric = {Json::parse(R"(["12%"])"), Json::parse("[null]"), Json::parse(R"(["3%"])")};
    EXPECT_EQ(column(researchSorted(numeric, 0, true)), (std::vector<Json>{"3%", "12%", Json()}));
    EXPECT_EQ(column(researchSorted(numeric, 0, false)), (std::vector<Json>{"12%", "3%", Json()}));
    EXPECT_EQ(column(numeric), (std::vector<Json>{"12%", Json(), "3%"}));  // the input is kept

    // One cell that is no number, "abc", turns the whole column to text order, "12%" included.
    // Case is ignored: "abc" stands before "ABD" because c comes before d, while plain byte order
    // would put the capitals first.
    const std::vector<Json> text = {Json::parse(R"(["abc"])"), Json::parse(R"(["12%"])"), Json::parse(R"(["ABD"])")};
    EXPECT_EQ(column(researchSorted(text, 0, true)), (std::vector<Json>{"12%", "abc", "ABD"}));
    EXPECT_EQ(column(researchSorted(text, 0, false)), (std::vector<Json>{"ABD", "abc", "12%"}));

    // Short rows and rows that are not lists hold nulls; an all-null column keeps its order.
    const std::vector<Json> ragged = {Json::array(), Json("x"), Json::parse("[2]"), Json::parse("[1]")};
    const std::vector<Json> sorted = researchSorted(ragged, 0, true);
    EXPECT_EQ(sorted[0], Json::parse("[1]"));
    EXPECT_EQ(sorted[1], Json::parse("[2]"));
    // Column 5 lies beyond the end of these rows, so the cells are equal nulls and even a
    // descending sort has to leave the order alone.
    EXPECT_EQ(researchSorted(ragged, 5, false), ragged);
}

TEST(ResearchTableCells, SortIsAStrictWeakOrderWithNaNAsNull) {
    // Many NaN, nulls and numbers: a comparator that is not a strict weak
    // order would scramble or crash here.
    std::vector<Json> rows;
    // The four kinds take turns, 100 rows each. Plain numbers and percent texts must mix by value:
    // row 2 holds 74 and row 3 holds "62%", so row 3 sorts lower. The percent texts are 100 values
    // below 97, so some repeat and the sort meets ties.
    for (int i = 0; i < 400; ++i) {
        switch (i % 4) {
            case 0: rows.push_back(Json::parse(R"(["NaN%"])")); break;
            case 1: rows.push_back(Json::parse("[null]")); break;
            case 2: rows.push_back(Json::parse("[" + std::to_string((i * 37) % 101) + "]")); break;
            default: rows.push_back(Json::parse("[\"" + std::to_string((i * 53) % 97) + "%\"]")); break;
        }
    }
    for (const bool up : {true, false}) {
        const std::vector<Json> sorted = researchSorted(rows, 0, up);
        ASSERT_EQ(sorted.size(), rows.size());
        // The list's size stands for "no gap seen yet". Until a null or NaN turns up, the check
        // that i is below firstGap therefore holds for a number; after that it fails.
        std::size_t firstGap = sorted.size();
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const std::optional<double> v = researchNumber(sorted[i][0]);
            const bool gap = !v || std::isnan(*v);
            if (gap && firstGap == sorted.size()) firstGap = i;
            if (!gap) {
                EXPECT_LT(i, firstGap) << "a number after a null";
                // Before the first gap the row above is known to be a number, so its optional can
                // be dereferenced. Without the second condition a misplaced number could follow a
                // null and read an empty optional.
                if (i > 0 && i < firstGap) {
                    const double prev = *researchNumber(sorted[i - 1][0]);
                    EXPECT_TRUE(up ? prev <= *v : prev >= *v);
                }
            }
        }
        // 100 NaN and 100 nulls out of 400 rows leave 200 numbers, at indexes 0 to 199, so the
        // first gap is at 200 in both directions.
        EXPECT_EQ(firstGap, 200u);
    }
}

TEST(ResearchTableWidget, FortyRowsThenTheShowAllControl) {
    ResearchTable forty(tableOf(40));
    EXPECT_EQ(forty.showAllText(), QString());
    // isHidden reads a child's own hide flag, which is meaningful although the table is never
    // shown; isVisible would be false here in any case. Either the control or the widget holding
    // it may carry the flag.
    EXPECT_TRUE(forty.showAllControl()->isHidden() || forty.showAllControl()->parentWidget()->isHidden());
    EXPECT_EQ(forty.shownTexts().size(), 40u);

    // 41 is the smallest count that cuts rows off: 40 show and the control offers the rest.
    // Activating it switches between the two forms, and its text names what the next activation
    // will do.
    ResearchTable more(tableOf(41));
    EXPECT_EQ(more.shownTexts().size(), 40u);
    EXPECT_EQ(more.showAllText(), QStringLiteral("Show all 41 rows"));
    more.showAllControl()->activate();
    EXPECT_EQ(more.shownTexts().size(), 41u);
    EXPECT_EQ(more.showAllText(), QStringLiteral("Show the first 40 rows"));
    more.showAllControl()->activate();
    EXPECT_EQ(more.shownTexts().size(), 40u);
}

TEST(ResearchTableWidget, TotalLineRowsAndNote) {
    Json t = tableOf(500);
    t["rows_total"] = 5000;
    EXPECT_EQ(ResearchTable(t).totalText(), QStringLiteral("The study has 5000 rows; the desk keeps the first 500."));
    // The fraction is cut off, not rounded, so 5000.9 gives 5000 and not 5001.
    t["rows_total"] = 5000.9;
    EXPECT_EQ(ResearchTable(t).total(), 5000);
    t["rows_total"] = "many";  // not a number: the rows received
    EXPECT_EQ(ResearchTable(t).total(), 500);
    EXPECT_EQ(ResearchTable(t).totalText(), QString());
    EXPECT_EQ(ResearchTable(tableOf(3)).totalText(), QString());

    // The three columns decide the shape of the output: a short row is filled with dashes, the
    // fourth cell of the second row is dropped, and a row that is not a list becomes a line of
    // dashes.
    const Json ragged = Json::parse(R"({"columns": ["a", "b", "c"],
                                        "rows": [["x"], ["y", 2, 3, 4], "not a row"],
                                        "note": "Fees included."})");
    ResearchTable r(ragged);
    const std::vector<QStringList> shown = r.shownTexts();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], (QStringList{"x", "\u2014", "\u2014"}));
    EXPECT_EQ(shown[1], (QStringList{"y", "2", "3"}));
    EXPECT_EQ(shown[2], (QStringList{"\u2014", "\u2014", "\u2014"}));
    EXPECT_EQ(r.noteText(), QStringLiteral("Fees included."));
    // Missing cells do not count against a numeric column: "b" has a single 2 and "c" a single 3,
    // and both are numeric. Column "a" holds texts, so it is not.
    EXPECT_EQ(r.numeric(), (std::vector<bool>{false, true, true}));
}

TEST(ResearchTableWidget, WidthsFitOrScroll) {
    // Widths: max(min(L, 40), W) × 9 + 30 within 92 … 380.
    Json t = Json::parse(R"({"columns": ["n", "a longish heading", "wide"], "rows": [[1, "x", ""], [22, "y", "z"]]})");
    // Sixty letters are cut to 40 by the formula, giving 40 × 9 + 30 = 390, which the upper limit
    // brings down to 380.
    t["rows"][0][2] = std::string(60, 'w');
    ResearchTable table(t);
    // L is the longest cell text and W the longest word of the heading. "n" has two digits at
    // most, so 2 × 9 + 30 = 48 rises to 92. The second heading's longest word has 7 letters, so 7
    // × 9 + 30 = 93, although its cells have one letter.
    EXPECT_EQ(table.widths(), (std::vector<double>{92, 93, 380}));

    ResearchTable narrow(tableOf(3));
    narrow.resize(800, 300);
    const std::vector<double> fitted = narrow.fittedWidths();
    // The natural widths are 92 + 92 = 184, so the columns stretch to fill the 800 given, less 2
    // that the box keeps for itself.
    EXPECT_DOUBLE_EQ(std::accumulate(fitted.begin(), fitted.end(), 0.0), 798.0);
    EXPECT_DOUBLE_EQ(narrow.boxWidth(), 800.0);
    EXPECT_FALSE(narrow.scrolls());

    table.resize(400, 300);  // 565 wide
    // When the natural widths do not fit, the columns keep them instead of shrinking. The box
    // grows to 565 + 2 = 567 and scrolls inside the 400 it was given.
    EXPECT_EQ(table.fittedWidths(), table.widths());
    EXPECT_DOUBLE_EQ(table.boxWidth(), 567.0);
    EXPECT_TRUE(table.scrolls());

    ResearchTable none(Json{{"title", "Nothing"}, {"note", "Empty."}});
    none.resize(300, 100);
    EXPECT_TRUE(none.columns().isEmpty());
    EXPECT_DOUBLE_EQ(none.boxWidth(), 300.0);
    EXPECT_FALSE(none.scrolls());
    EXPECT_TRUE(none.heads().empty());
    EXPECT_EQ(none.title(), QStringLiteral("Nothing"));
}

TEST(ResearchTableWidget, HeadsSortAndTheStateSurvivesARebuild) {
    // The states must outlive the tables that use them. Declared first, they are destroyed last.
    ResearchTableStates states;
    const Json t = Json::parse(R"({"columns": ["name", "pnl"], "rows": [["b", "+$12"], ["a", "−$3"], ["c", null]]})");
    {
        ResearchTable table(t, states.of("fills"));
        ASSERT_EQ(table.heads().size(), 2u);
        EXPECT_EQ(table.heads()[1]->tooltip(), QStringLiteral("Sort by this column"));
        EXPECT_TRUE(table.heads()[1]->focusable());
        // The first activation of a head sorts ascending: −$3 reads as -3 and comes before +$12.
        table.heads()[1]->activate();
        EXPECT_EQ(table.shownTexts()[0][1], QStringLiteral("−$3"));
        table.heads()[1]->activate();  // the sort column again: descending, null still last
        EXPECT_EQ(table.shownTexts()[0][1], QStringLiteral("+$12"));
        EXPECT_EQ(table.shownTexts()[2][1], QStringLiteral("\u2014"));
    }
    // The first table is gone by now, so column and direction can only come from the kept state.
    // The rows are sorted from the start, without a head being activated.
    ResearchTable rebuilt(t, states.of("fills"));
    EXPECT_EQ(rebuilt.state().sortColumn, 1);
    EXPECT_FALSE(rebuilt.state().ascending);
    EXPECT_EQ(rebuilt.shownTexts()[0][1], QStringLiteral("+$12"));
    rebuilt.heads()[0]->activate();  // another column: ascending
    EXPECT_TRUE(rebuilt.state().ascending);
    EXPECT_EQ(rebuilt.shownTexts()[0][0], QStringLiteral("a"));

    // Another key has a state of its own with no sort column, so the rows stay in the order
    // received.
    ResearchTable other(t, states.of("other"));
    EXPECT_EQ(other.state().sortColumn, std::nullopt);
    EXPECT_EQ(other.shownTexts()[0][0], QStringLiteral("b"));

    // Leaves column 1 as the sort column, an index the one-column table below does not have. That
    // table must then keep "z" before "y".
    rebuilt.heads()[1]->activate();
    // A new table object with fewer columns: the sort column no longer applies.
    rebuilt.setTable(Json::parse(R"({"columns": ["only"], "rows": [["z"], ["y"]]})"));
    EXPECT_EQ(rebuilt.shownTexts()[0][0], QStringLiteral("z"));
}

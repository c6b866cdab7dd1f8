/*
 * Checks the module catalogue in two steps: the rows built into the library, then a live JSON list
 * that is parsed into rows and put in their place. The list in use is shared by the whole process,
 * so the second test puts the built-in rows back at its end.
 */
#include <gtest/gtest.h>

#include <bq_api/catalogue.h>

using namespace bq_api;
using bq_core::Json;

TEST(Catalogue, BuiltinRows) {
    const auto& rows = bqBuiltinModules();
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(bqModules(), rows);
    struct Case {
        std::size_t index;
        const char* slug;
        const char* title;
        bool core;
    };
    for (const Case& c : {Case{0, "iv-solver", "Implied Volatility Solver", true},
                          Case{4, "surfaces", "Volatility Surface Builder", true},
                          Case{5, "reproducibility", "Reproducibility Certificates", true},
                          Case{6, "surrogates", "Surrogate Pricers", false},
                          Case{15, "replay", "Strategy Replay", false}}) {
        const BqModule& m = rows[c.index];
        EXPECT_EQ(m.slug, c.slug);
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.core, c.core);
        EXPECT_TRUE(m.routes.empty());
        EXPECT_FALSE(m.status.has_value());
    }
    EXPECT_EQ(rows[15].blurb, QString::fromUtf8("P/L attributed to Δ, Γ, Θ, ν and residual per position"));
}

TEST(Catalogue, LiveListReplacesTheRows) {
    const Json list = bq_core::decodeJson(R"J([
        {"slug":"greeks","title":"Greeks (live)","status":"beta","routes":[{"path":"v1/greeks/named"},{"route":"v1/g2"},3]},
        {"slug":"tarot"},
        {"slug":"scanner","routes":[{"other":1}]}])J");
    const auto mods = bqModulesFrom(list);
    ASSERT_EQ(mods.size(), 3u);
    const BqModule& g = mods[0];
    EXPECT_EQ(g.slug, "greeks");
    EXPECT_TRUE(g.core);
    // The live row has no blurb, so it comes from the built-in row with the same slug, at index 1.
    EXPECT_EQ(g.blurb, bqBuiltinModules()[1].blurb);
    EXPECT_EQ(g.title, "Greeks (live)");
    EXPECT_EQ(g.status, QStringLiteral("beta"));
    // A route is read from "path" or "route"; the bare number 3 becomes the text "3".
    EXPECT_EQ(g.routes, (std::vector<QString>{"v1/greeks/named", "v1/g2", "3"}));
    const BqModule& t = mods[1];
    EXPECT_EQ(t.slug, "tarot");
    EXPECT_EQ(t.title, "tarot");
    EXPECT_EQ(t.blurb, "");
    EXPECT_FALSE(t.core);
    EXPECT_EQ(mods[2].title, "Rich/Cheap Scanner");
    // An object with neither "path" nor "route" still counts, as an empty text.
    EXPECT_EQ(mods[2].routes, (std::vector<QString>{""}));

    EXPECT_EQ(bqModulesFrom(Json::array()), bqBuiltinModules());
    // One unusable row fails the whole list, even after a good one.
    EXPECT_THROW(bqModulesFrom(bq_core::decodeJson(R"([{"slug":"greeks"},{"slug":"x","title":5}])")), CatalogueError);
    EXPECT_THROW(bqModulesFrom(bq_core::decodeJson(R"([{"slug":"x","status":true}])")), CatalogueError);

    setBqModules(mods);
    EXPECT_EQ(bqModules().size(), 3u);
    // BuiltinRows expects bqModules() to equal the built-in rows, whichever test runs first.
    setBqModules(bqBuiltinModules());
}

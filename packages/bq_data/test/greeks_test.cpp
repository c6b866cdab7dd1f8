/*
 * Checks that greekName turns a set of derivative orders into the right name and partial, and that
 * greekBase finds the greek a decay is named after.
 */
#include <bq_data/greeks.h>

#include <gtest/gtest.h>

using namespace bq::data;

TEST(Greeks, Names) {
    // The five numbers of e are the orders in S, σ, r, q and t: {2, 0, 0, 0, 1} has total order 3
    // and reads ∂³V/∂S²∂t.
    struct C { GreekExponents e; const char* name; const char* partial; };
    for (const C& c : std::vector<C>{
             {{1, 0, 0, 0, 0}, "Delta", "∂V/∂S"},
             {{2, 0, 0, 0, 0}, "Gamma", "∂²V/∂S²"},
             {{1, 1, 0, 0, 0}, "Vanna", "∂²V/∂S∂σ"},
             {{2, 0, 0, 0, 1}, "Color", "∂³V/∂S²∂t"},
             {{0, 3, 0, 0, 0}, "Ultima", "∂³V/∂σ³"},
             {{0, 0, 0, 0, 2}, "Theta decay", "∂²V/∂t²"},
             {{1, 1, 0, 0, 1}, "Vanna decay", "∂³V/∂S∂σ∂t"},
             {{0, 2, 0, 0, 1}, "Vomma decay", "∂³V/∂σ²∂t"},
             {{1, 0, 1, 0, 1}, "Charm rate sensitivity", "∂³V/∂S∂r∂t"},
             {{1, 0, 1, 1, 0}, "Delta rate–dividend cross-sensitivity", "∂³V/∂S∂r∂q"},
             {{0, 0, 0, 2, 1}, "Dividend convexity decay", "∂³V/∂q²∂t"},
             {{1, 0, 0, 0, 2}, "Delta time convexity", "∂³V/∂S∂t²"},
             {{0, 0, 0, 0, 0}, "∂V/", "∂V/"},
         }) {
        auto g = greekName(c.e);
        EXPECT_EQ(g.name, c.name);
        EXPECT_EQ(g.partial, c.partial);
    }
    // Taking away the one order in t leaves {1, 1, 0, 0, 0}, which is Vanna.
    EXPECT_EQ(*detail::greekBase({1, 1, 0, 0, 1}), (GreekExponents{1, 1, 0, 0, 0}));
}

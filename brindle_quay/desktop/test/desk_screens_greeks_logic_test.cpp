// The Greeks screen's sets, chain rows, cell texts and the mapping of the
// engine's partials onto keyed columns.
#include <bq_desktop/greeks_screen.h>

#include <bq_design_system/tokens.h>
#include <bq_testing/render_check.h>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace bq::desktop;
using bq::data::Dataset;
using bq::data::Quote;

namespace {
// Every monomial of five variables up to total order 3, order 0 first, in
// the engine's variable order (spot, vol, time, rate, dividend).
std::vector<std::array<int, 5>> allMonomials() {
    std::vector<std::array<int, 5>> out;
    for (int order = 0; order <= 3; ++order)
        for (int a = order; a >= 0; --a)
            for (int b = order - a; b >= 0; --b)
                for (int c = order - a - b; c >= 0; --c)
                    for (int d = order - a - b - c; d >= 0; --d) out.push_back({a, b, c, d, order - a - b - c - d});
    return out;
}
}  // namespace

TEST(DeskGreeksLogic, FullPartialsAreKeyedOrderedAndTimeNegated) {
    const auto mono = allMonomials();
    ASSERT_EQ(mono.size(), 56u);
    // Kept rows 3 and 7 (a row without a volatility was left out before).
    std::vector<std::vector<double>> values(2, std::vector<double>(mono.size()));
    for (std::size_t m = 0; m < mono.size(); ++m) {
        values[0][m] = 1.0 + static_cast<double>(m);
        values[1][m] = -1.0 - static_cast<double>(m);
    }
    const FullPartials f = fullFromPartials(mono, values, {3, 7});
    ASSERT_EQ(f.columns.size(), 55u);
    std::set<QString> keys;
    int lastOrder = 0;
    for (const auto& [key, label] : f.columns) {
        keys.insert(key);
        int order = 0;
        for (int i = 2; i < key.size(); ++i) order += key[i].digitValue();
        EXPECT_GE(order, lastOrder) << key.toStdString();
        lastOrder = order;
        EXPECT_FALSE(label.isEmpty());
    }
    EXPECT_EQ(keys.size(), 55u);
    // Delta: spot first; display order is spot, vol, rate, dividend, time.
    EXPECT_TRUE(keys.count("d_10000"));
    EXPECT_TRUE(keys.count("d_00001"));
    // Theta (engine time index 2) is negated; delta is not.
    std::size_t thetaIndex = 0, deltaIndex = 0, rhoIndex = 0;
    for (std::size_t m = 0; m < mono.size(); ++m) {
        if (mono[m] == std::array<int, 5>{0, 0, 1, 0, 0}) thetaIndex = m;
        if (mono[m] == std::array<int, 5>{1, 0, 0, 0, 0}) deltaIndex = m;
        if (mono[m] == std::array<int, 5>{0, 0, 0, 1, 0}) rhoIndex = m;
    }
    EXPECT_DOUBLE_EQ(f.values.at("d_00001").at(3), -values[0][thetaIndex]);
    EXPECT_DOUBLE_EQ(f.values.at("d_10000").at(7), values[1][deltaIndex]);
    EXPECT_DOUBLE_EQ(f.values.at("d_00100").at(3), values[0][rhoIndex]);
    // Second order in time is even: kept as is.
    EXPECT_EQ(f.values.at("d_00002").count(3), 1u);
    EXPECT_EQ(f.values.at("d_10000").count(0), 0u);  // rows outside the run have no value
    EXPECT_EQ(f.columns.front().first.size(), 7);
    EXPECT_EQ(greekLabel("d_10000"), "d_10000");
    EXPECT_EQ(greekLabel("volga"), "Vomma");
}

TEST(DeskGreeksLogic, ChainRowsAndCells) {
    Quote c{.underlying = "SPY", .expiry = "", .strike = 100, .call = true, .price = 5.123456, .spot = 100, .T = 0.25};
    Quote p = c;
    p.call = false;
    p.price = 4.5;
    Quote later = c;
    later.price = 6;  // same side and strike: the later row wins
    Quote other = c;
    other.strike = 110;
    other.call = false;
    Dataset ds("d", {c, p, later, other}, "file");
    ds.computed["iv"] = {0.2, NAN, 0.25, 0.3};
    ds.computed["model_price"] = {5.1, 4.4, 6.0, 10.0};
    ds.computed["delta"] = {0.55, -0.45, 0.5, -0.9};
    ASSERT_EQ(ds.expiries("SPY"), std::vector<std::string>{"T=0.2500"});
    const ChainRows rows = chainRows(ds, "SPY", "T=0.2500");
    EXPECT_EQ(rows.rows, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(rows.strikes, (std::vector<double>{100, 110}));
    EXPECT_EQ(rows.lookup.at({true, 100.0}), 2);
    EXPECT_EQ(rows.lookup.count({true, 110.0}), 0u);
    EXPECT_DOUBLE_EQ(*rows.spot, 100);

    EXPECT_EQ(greekCellText(ds, "price", 0, nullptr), "5.1235");
    EXPECT_EQ(greekCellText(ds, "iv", 0, nullptr), "20.00%");
    EXPECT_EQ(greekCellText(ds, "iv", 1, nullptr), "");
    EXPECT_EQ(greekCellText(ds, "model_price", 3, nullptr), "10.0000");
    EXPECT_EQ(greekCellText(ds, "delta", 1, nullptr), "-0.45000");
    EXPECT_EQ(greekCellText(ds, "delta", std::nullopt, nullptr), "");
    EXPECT_EQ(greekCellText(ds, "gamma", 0, nullptr), "");
    FullPartials full;
    full.values["d_10000"][2] = 0.5;
    EXPECT_EQ(greekCellText(ds, "d_10000", 2, &full), "0.50000");
    EXPECT_EQ(greekCellText(ds, "d_10000", 0, &full), "");
}

TEST(DeskGreeksLogic, TableTakesItsWholeSizeBeyondTheScreen) {
    // A chain wider and taller than the screen keeps every column and row;
    // the box around it scrolls.
    GreeksTableModel m;
    for (int c = 0; c < 40; ++c) m.headers.push_back({QStringLiteral("C GAMMA %1").arg(c), c < 20 ? -1 : 1});
    for (int r = 0; r < 200; ++r) m.rows.emplace_back(m.headers.size(), GreeksTableCell{QStringLiteral("-0.00104")});
    GreeksTable t;
    t.setModel(m);
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    ASSERT_GT(t.sizeHint().width(), screen.width());
    ASSERT_GT(t.sizeHint().height(), screen.height());
    EXPECT_EQ(t.size(), t.sizeHint());
}

TEST(DeskGreeksLogic, TablePaintsShadingAndStrikeColours) {
    GreeksTableModel m;
    m.headers = {{"C DELTA", -1}, {"STRIKE", 0}, {"P DELTA", 1}};
    m.rows = {{{"0.60000", true}, {"100.00", false, true, true}, {"-0.40000", false}},
              {{"0.40000", false}, {"110.00", false, true, false}, {"-0.60000", true}}};
    GreeksTable t;
    t.setModel(m);
    const QImage img = bq::testing::renderWidget(t, t.sizeHint());
    const BqTokens& k = BqTokens::dark();
    const auto widths = t.columnWidths();
    const int rh = t.rowHeight();
    // The in-the-money call of row 1 and the put of row 2 are shaded with
    // the in-the-money tint; the opposite cells are not.
    const QColor shaded = img.pixelColor(3, rh + 3), plain = img.pixelColor(3, 2 * rh + 3);
    EXPECT_NE(shaded, plain);
    EXPECT_EQ(img.pixelColor(widths[0] + widths[1] + 3, 2 * rh + 3), shaded);
    EXPECT_EQ(img.pixelColor(widths[0] + widths[1] + 3, rh + 3), plain);
    // The at-the-money strike is drawn in the accent colour somewhere in its cell.
    bool accent = false;
    for (int x = widths[0]; x < widths[0] + widths[1]; ++x)
        for (int y = rh; y < 2 * rh; ++y) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - k.accent.red()) < 40 && std::abs(c.green() - k.accent.green()) < 40 &&
                std::abs(c.blue() - k.accent.blue()) < 40 && c != img.pixelColor(widths[0] + 2, rh + 2))
                accent = true;
        }
    EXPECT_TRUE(accent);
}

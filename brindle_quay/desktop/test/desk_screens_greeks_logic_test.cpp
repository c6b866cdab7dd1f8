// The Greeks screen's sets, chain rows, cell texts and the mapping of the
// engine's partials onto keyed columns.
#include <bq_desktop/greeks_screen.h>

#include <bq_design_system/tokens.h>
#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/workers.h>
#include <bq_testing/run_task.h>
#include <bq_testing/render_check.h>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace bq::desktop;
using bq::data::Dataset;
using bq::data::Quote;

namespace {
// Every monomial of five variables up to total order 3, order 0 first, in
// the engine library's variable order (spot, vol, rate, dividend, time).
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
    // Theta (engine time index 4) is negated; delta and rho are not.
    std::size_t thetaIndex = 0, deltaIndex = 0, rhoIndex = 0;
    for (std::size_t m = 0; m < mono.size(); ++m) {
        if (mono[m] == std::array<int, 5>{0, 0, 0, 0, 1}) thetaIndex = m;
        if (mono[m] == std::array<int, 5>{1, 0, 0, 0, 0}) deltaIndex = m;
        if (mono[m] == std::array<int, 5>{0, 0, 1, 0, 0}) rhoIndex = m;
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

TEST(DeskGreeksLogic, FullPartialsOfTheRealEngineMatchItsNamedGreeks) {
    // The screen's columns from the engine's own answer: every first-order
    // column and the named second and third orders are the engine's named
    // Greeks of the same contract, under the same names as the First-order set.
    const std::vector<Quote> quotes = {
        {.underlying = "DJX", .expiry = "", .strike = 398, .call = true, .price = 1, .spot = 398, .T = 0.75, .r = 0.045, .q = 0.018},
        {.underlying = "DJX", .expiry = "", .strike = 420, .call = false, .american = true, .price = 1, .spot = 398, .T = 0.1, .r = 0.045, .q = 0.018},
    };
    const std::vector<double> vols = {0.19, 0.23};
    const bq_engine::Partials p = bq::testing::run(bq_engine::runPartials(QStringLiteral(BQ_REAL_ENGINE), quotes, vols));
    std::vector<std::array<int, 5>> mono;
    for (const auto& m : p.first) mono.push_back({static_cast<int>(m[0]), static_cast<int>(m[1]), static_cast<int>(m[2]),
                                                  static_cast<int>(m[3]), static_cast<int>(m[4])});
    const FullPartials f = fullFromPartials(mono, p.second, {5, 9});
    auto engine = bq_engine::Engine::open(QStringLiteral(BQ_REAL_ENGINE));
    struct Named {
        const char* key;
        const char* engineName;
        const char* label;
    };
    const Named named[] = {{"d_10000", "delta", "Delta"}, {"d_01000", "vega", "Vega"},     {"d_00100", "rho", "Rho"},
                           {"d_00010", "phi", "Epsilon"}, {"d_00001", "theta", "Theta"},   {"d_10001", "charm", "Charm"},
                           {"d_01100", "vera", "Vera"},   {"d_20001", "color", "Color"},   {"d_00020", "phi2", "Dividend convexity"}};
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        const Quote& q = quotes[i];
        const auto greeks = engine->greeksNamed({q.spot}, {q.strike}, {q.T}, {q.r}, {q.q}, {vols[i]}, {q.call ? 1 : 0}, false);
        for (const Named& n : named) {
            SCOPED_TRACE(std::string(n.key) + " row " + std::to_string(i));
            double want = NAN;
            for (const auto& [name, col] : greeks)
                if (name == QLatin1String(n.engineName)) want = col.front();
            const double got = f.values.at(n.key).at(i == 0 ? 5 : 9);
            EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want)));
            const auto col = std::find_if(f.columns.begin(), f.columns.end(), [&](const auto& c) { return c.first == n.key; });
            ASSERT_NE(col, f.columns.end());
            EXPECT_EQ(col->second, QString::fromLatin1(n.label));
            EXPECT_EQ(greekLabel(QString::fromLatin1(n.engineName)), QString::fromLatin1(n.label));
        }
    }
}

TEST(DeskGreeksLogic, ColumnTipsNameTheGreekAndItsUnit) {
    struct Case {
        const char* key;
        const char* tip;
    };
    const Case cases[] = {
        {"theta", "Theta (\u2212\u2202V/\u2202T), per year"},
        {"vega", "Vega (\u2202V/\u2202\u03C3), per 1.00 of volatility"},
        {"d_00001", "Theta (\u2202V/\u2202t), per 1.00 of each variable and per year of time; a calendar-time decay"},
        {"d_11000", "Vanna (\u2202\u00B2V/\u2202S\u2202\u03C3), per 1.00 of each variable and per year of time"},
        {"price", "Price (V), per unit of the underlying"},
        {"iv", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(greekColumnTip(QString::fromLatin1(c.key)), QString::fromUtf8(c.tip)) << c.key;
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

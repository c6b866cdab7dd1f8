// The application's drawing store on the one preferences store: keys, values
// that are not strings, no store at all, and drawings back after a restart.
#include <bq_platform/preferences.h>
#include <bq_app/prefs_drawing_store.h>

#include <bq_charts/controller.h>
#include <bq_charts_finance/drawing_layer.h>
#include <bq_core/json.h>
#include <bq_testing/run_task.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

using bq::app::MemoryPreferences;
using bq::app::PreferencesStore;
using bq::app::PrefsDrawingStore;

namespace {
// Passed to the drawing layers as their first argument; it completes at once with no value, so a
// test never waits there for input.
QCoro::Task<std::optional<QString>> noText() { co_return std::nullopt; }

// Values lie 60000 apart from 1.7e12, so times(3) ends at 1.7e12 + 120000.
std::vector<double> times(int n) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) t.push_back(1.7e12 + i * 60000.0);
    return t;
}
}  // namespace

TEST(PrefsDrawingStore, KeepsEachChartUnderItsOwnKey) {
    MemoryPreferences prefs;
    PrefsDrawingStore store([&]() -> PreferencesStore* { return &prefs; });
    bq::testing::run(store.save(QStringLiteral("workspace/Trader/SPY"), "[1]"));
    EXPECT_EQ(prefs.values["bq-drawings/workspace/Trader/SPY"], "[1]");
    EXPECT_EQ(bq::testing::run(store.load(QStringLiteral("workspace/Trader/SPY"))), std::optional<std::string>("[1]"));
    EXPECT_EQ(bq::testing::run(store.load(QStringLiteral("charts/XYZ/daily"))), std::nullopt);
    // Written straight into the map, past save(), so the prefixed key exists but holds a number,
    // and load() has to tell that from a string.
    prefs.values["bq-drawings/odd"] = 5;  // not a string: nothing
    EXPECT_EQ(bq::testing::run(store.load(QStringLiteral("odd"))), std::nullopt);
}

TEST(PrefsDrawingStore, WithoutAPreferencesStoreLoadsNothingAndSavesQuietly) {
    PrefsDrawingStore store([]() -> PreferencesStore* { return nullptr; });
    EXPECT_NO_THROW(bq::testing::run(store.save(QStringLiteral("k"), "[]")));
    EXPECT_EQ(bq::testing::run(store.load(QStringLiteral("k"))), std::nullopt);
}

TEST(PrefsDrawingStore, DrawingsAreBackAfterARestartAndOtherPreferencesStay) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const QString key = QStringLiteral("charts/XYZ/daily");
    BqBars bars;
    const auto t = times(30);
    const std::vector<double> v(t.size(), 100);
    bars.load(t, v, v, v, v);
    {
        auto prefs = bq::testing::run(bq::app::openPreferences(path));
        prefs->set("bq-theme", "light");
        BqPriceScale scale;
        BqChartController chart(bars);
        chart.addPane(scale, QString(), {.id = QStringLiteral("price")});
        // The getter captures prefs by reference; layer is declared after prefs and so is
        // destroyed before it.
        BqDrawingLayer layer(noText, bars, std::make_shared<PrefsDrawingStore>([&] { return prefs.get(); }));
        chart.addLayer(layer);
        chart.layout(QSizeF(600, 422));
        bq::testing::run(layer.use(key));
        layer.setTool(BqDrawKind::hline);
        const BqTimeScale& ts = chart.timeScale;
        const double x = 200, y = 150;
        // The third value turns the pixel into a bar position counted back from the right edge:
        // with a width of 550 and a spacing of 10, x = 200 lies 35 bars left of rightEdge.
        layer.pointer(chart, BqChartPointer{BqPointerPhase::down, QPointF(x, y),
                                            ts.rightEdge - (ts.width - x) / ts.spacing, 101.25});
        // Runs while the layer, the scale and the preferences still exist; the end of the block
        // then destroys them.
        chart.dispose();
    }
    // Opened afresh from the same path, so what is found here must have come through the file.
    auto prefs = bq::testing::run(bq::app::openPreferences(path));
    EXPECT_EQ(prefs->get("bq-theme"), bq_core::Json("light"));
    BqDrawingLayer layer(noText, bars, std::make_shared<PrefsDrawingStore>([&] { return prefs.get(); }));
    bq::testing::run(layer.use(key));
    // ASSERT rather than EXPECT, because the next lines index element 0 and need the test to stop
    // on an empty list.
    ASSERT_EQ(layer.drawings().size(), 1u);
    EXPECT_EQ(layer.drawings()[0]->kind, BqDrawKind::hline);
    // 101.25 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(layer.drawings()[0]->a.p, 101.25);
}

// The workspace price chart's finance layers over the engine library: the
// EMA 20 and Bollinger-band studies, the expected-move cone, their header
// chips and what a chip's toggle changes.
#include "desk_screens_workspace_util.h"

#include <bq_desktop/workspace/price_chart_layers.h>
#include <bq_desktop/workspace/price_chart_pane.h>

#include <bq_charts/controller.h>
#include <bq_charts_finance/cone_layer.h>
#include <bq_charts_finance/drawing_layer.h>
#include <bq_charts_finance/drawing_model.h>
#include <bq_charts_finance/drawing_store.h>
#include <bq_charts_finance/drawing_toolbar.h>
#include <bq_charts_finance/study.h>
#include <bq_engine/local_engine.h>
#include <bq_testing/wait.h>

#include <QTest>

#include <cmath>

namespace {

using namespace bq::desktop;
using ws_test::chain;
using ws_test::stateWith;

// Builds n daily bars on a sine wave with a slow upward drift, so the closes both rise and fall.
// Times are in seconds and 86400 apart. High and low sit 1 either side of the close, which keeps
// the open, at close − 0.3, inside each bar's range.
bq::data::Bars daily(int n) {
    bq::data::Bars b;
    for (int i = 0; i < n; ++i) {
        const double c = 100 + 5 * std::sin(i / 7.0) + 0.1 * i;
        b.time.push_back(1.7e9 + 86400.0 * i);
        b.open.push_back(c - 0.3);
        b.high.push_back(c + 1);
        b.low.push_back(c - 1);
        b.close.push_back(c);
        b.volume.push_back(1000 + i);
    }
    return b;
}

// Collects the chips not explicitly hidden. isHidden() is used rather than isVisible() because a
// chip in a pane that was never shown is not visible either, and some tests here read the chips
// without calling show().
std::vector<ToggleChip*> chipsOf(const PriceChartPane& pane) {
    std::vector<ToggleChip*> out;
    for (ToggleChip* c : pane.findChildren<ToggleChip*>())
        if (!c->isHidden()) out.push_back(c);
    return out;
}

// Finds a chip by the start of its label, since labels carry figures such as "30d · 20.0%" that
// change with the data. Returns null when there is none. A toggle makes the header again, so look
// the chip up afresh after each one instead of keeping the pointer.
ToggleChip* chip(const PriceChartPane& pane, const QString& startsWith) {
    for (ToggleChip* c : chipsOf(pane))
        if (c->label().startsWith(startsWith)) return c;
    return nullptr;
}

// Installs the chart layers for each test and undoes it afterwards. The store factory and the
// attach and detach hooks are static, so whatever a test puts there would reach panes built by
// later tests.
class WorkspaceLayers : public desk_test::DeskFolderTest {
protected:
    void SetUp() override {
        DeskFolderTest::SetUp();
        installPriceChartLayers();
        // Kept so that a test may replace the store factory freely; TearDown puts this value back.
        saved_ = PriceChartLayers::storeFor();
    }
    PriceChartLayers::StoreFor saved_;
    void TearDown() override {
        PriceChartLayers::storeFor() = saved_;
        PriceChartPane::attachPoint() = nullptr;
        PriceChartPane::detachPoint() = nullptr;
        DeskFolderTest::TearDown();
    }
};

// Follows one pane from its first build through two chip toggles to an explicit rebuild. It reads
// the layer objects, the chip labels and the right offset side by side, so a chip that changes
// without its layer shows up here.
TEST_F(WorkspaceLayers, StudiesConeAndTheirChipsOverTheEngine) {
    auto state = stateWith(chain({"AAA"}));
    state->engine = bq_engine::openLocalEngine();
    // 80 bars leave plenty after the 20-bar window has filled; the last index, 79, is the one read
    // below.
    state->bars[QStringLiteral("AAA")] = daily(80);
    // The horizon is given in years: 30.0 / 365 makes the 30-day cone checked below.
    PriceChartPane pane(*state, QStringLiteral("AAA"), 30.0 / 365);
    pane.resize(900, 400);
    pane.show();
    // The backend may not be there straight after show(), so the test lets events run until it is.
    ASSERT_TRUE(bq::testing::waitFor([&] { return pane.backend() != nullptr; }));

    PriceChartLayers* layers = PriceChartLayers::of(pane);
    ASSERT_NE(layers, nullptr);
    ASSERT_NE(layers->ema(), nullptr);
    ASSERT_NE(layers->bands(), nullptr);
    EXPECT_EQ(layers->ema()->info().name, QStringLiteral("EMA"));
    EXPECT_EQ(layers->bands()->info().name, QStringLiteral("BBANDS"));
    EXPECT_DOUBLE_EQ(layers->ema()->params().at(QStringLiteral("timeperiod")), 20.0);
    EXPECT_TRUE(layers->ema()->visible());
    EXPECT_TRUE(layers->bands()->visible());
    // The EMA follows the bars: its last value is finite after the warm-up.
    ASSERT_FALSE(layers->ema()->outputs().empty());
    EXPECT_TRUE(std::isfinite(layers->ema()->outputs()[0]->at(79)));

    // Every quote of the chain has an iv of 0.2: the cone is drawn at 20 %
    // over 30 days, and the chart leaves room for it on the right.
    ASSERT_NE(layers->cone(), nullptr);
    EXPECT_TRUE(layers->cone()->enabled);
    EXPECT_DOUBLE_EQ(layers->cone()->iv, 0.2);
    EXPECT_DOUBLE_EQ(layers->cone()->days, 30);
    // Calendar days become trading bars, plus one bar of margin: 30 × 252 / 365 + 1 is about
    // 21.71.
    EXPECT_NEAR(pane.rightOffset(), 30 * 252.0 / 365 + 1, 1e-9);

    std::vector<QString> labels;
    for (ToggleChip* c : chipsOf(pane)) labels.push_back(c->label());
    // Compares the whole list, so order and absence count too: studies first, then the cone, and
    // no "Draw" chip, as this test supplies no drawing store.
    EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("EMA 20"), QString::fromUtf8("Bands 20 · 2σ"),
                                            QString::fromUtf8("±1σ cone 30d · 20.0%")}));
    EXPECT_EQ(pane.headerTexts().back(), QStringLiteral("Engine exact indicators"));

    // Toggling a chip hides its layer and keeps the others; the header is
    // made again with the chip off.
    QTest::keyClick(chip(pane, QStringLiteral("EMA")), Qt::Key_Space);
    EXPECT_FALSE(layers->showEma);
    EXPECT_FALSE(layers->ema()->visible());
    EXPECT_TRUE(layers->bands()->visible());
    // The header is made again after the key press, so the condition looks the chip up on every
    // try and allows for it being null in between.
    ASSERT_TRUE(bq::testing::waitFor([&] { return chip(pane, QStringLiteral("EMA")) && !chip(pane, QStringLiteral("EMA"))->isOn(); }));

    QTest::keyClick(chip(pane, QString::fromUtf8("±1σ")), Qt::Key_Space);
    EXPECT_FALSE(layers->cone()->enabled);
    // Without a cone the chart falls back to its plain margin of 3 bars.
    EXPECT_DOUBLE_EQ(pane.rightOffset(), 3);
    // The studies are attached once: a rebuild does not add them again.
    BqStudy* ema = layers->ema();
    pane.build();
    EXPECT_EQ(layers->ema(), ema);
}

TEST_F(WorkspaceLayers, WithoutEngineOrVolatilityOnlyWhatCanBeShown) {
    // No engine: no study and no study chip; the cone from the chain's iv.
    auto state = stateWith(chain({"AAA"}));
    state->bars[QStringLiteral("AAA")] = daily(40);
    // With no horizon given the cone takes 30 days, which is why its label below still reads
    // "30d".
    PriceChartPane pane(*state, QStringLiteral("AAA"), std::nullopt);
    PriceChartLayers* layers = PriceChartLayers::of(pane);
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->ema(), nullptr);
    std::vector<QString> labels;
    for (ToggleChip* c : chipsOf(pane)) labels.push_back(c->label());
    EXPECT_EQ(labels, (std::vector<QString>{QString::fromUtf8("±1σ cone 30d · 20.0%")}));

    // A chain without an "iv" column: no cone and no cone chip.
    auto d = chain({"BBB"});
    d->computed.erase("iv");
    auto other = stateWith(d);
    other->bars[QStringLiteral("BBB")] = daily(40);
    PriceChartPane bare(*other, QStringLiteral("BBB"), 10.0 / 365);
    ASSERT_NE(PriceChartLayers::of(bare), nullptr);
    // The cone layer object exists even without volatility and is merely switched off, so the test
    // may dereference it.
    EXPECT_FALSE(PriceChartLayers::of(bare)->cone()->enabled);
    EXPECT_TRUE(chipsOf(bare).empty());
    EXPECT_DOUBLE_EQ(bare.rightOffset(), 3);
}

// Drawings are stored under "workspace/<layout>/<symbol>". The test seeds one key, moves the same
// pane to another layout and back, and then works the toolbar through the "Draw" chip.
TEST_F(WorkspaceLayers, DrawingsBelongToTheLayoutAndSymbolAndTheDrawChipShowsTheToolbar) {
    auto store = std::make_shared<BqMemoryDrawingStore>();
    BqDrawing level;
    level.kind = BqDrawKind::hline;
    // The drawing's time is in milliseconds while the bars use seconds: 1.7e12 here is the first
    // bar's 1.7e9 times 1000.
    level.a = {1.7e12, 101.5};
    store->texts[QStringLiteral("workspace/Trader/AAA")] = bq_drawings::writeList(std::vector<BqDrawing>{level});
    // Set before the pane is constructed so that its first build already finds the store. The
    // lambda holds a shared pointer, which keeps the store alive as long as the factory is
    // installed.
    PriceChartLayers::storeFor() = [store](PriceChartPane&) { return store; };

    auto state = stateWith(chain({"AAA"}));
    state->bars[QStringLiteral("AAA")] = daily(40);
    PriceChartPane pane(*state, QStringLiteral("AAA"), 20.0 / 365);
    PriceChartLayers* layers = PriceChartLayers::of(pane);
    ASSERT_NE(layers, nullptr);
    ASSERT_NE(layers->drawings(), nullptr);
    // Loading finishes later, so the set must not be read before loading() turns false. The same
    // wait follows each change of layout below.
    ASSERT_TRUE(bq::testing::waitFor([&] { return !layers->drawings()->loading(); }));
    EXPECT_EQ(layers->drawings()->chartKey(), QStringLiteral("workspace/Trader/AAA"));
    ASSERT_EQ(layers->drawings()->drawings().size(), 1u);
    EXPECT_EQ(*layers->drawings()->drawings()[0], level);

    // Another layout: its own, empty set; back again: the level returns.
    state->prefs["layout"] = "Analytics";
    pane.build();
    ASSERT_TRUE(bq::testing::waitFor([&] { return !layers->drawings()->loading(); }));
    EXPECT_EQ(layers->drawings()->chartKey(), QStringLiteral("workspace/Analytics/AAA"));
    EXPECT_TRUE(layers->drawings()->drawings().empty());
    // With no "layout" preference the key falls back to "Trader". Finding the level again also
    // shows that the visit to the empty layout did not write over it.
    state->prefs.erase("layout");
    pane.build();
    ASSERT_TRUE(bq::testing::waitFor([&] { return !layers->drawings()->loading(); }));
    EXPECT_EQ(layers->drawings()->drawings().size(), 1u);

    // "Draw" shows the toolbar under the header; off again, the tool is put down.
    EXPECT_EQ(layers->toolbar(), nullptr);
    QTest::keyClick(chip(pane, QStringLiteral("Draw")), Qt::Key_Space);
    EXPECT_TRUE(layers->draw);
    ASSERT_NE(layers->toolbar(), nullptr);
    EXPECT_EQ(layers->toolbar()->parentWidget(), &pane);
    layers->drawings()->setTool(BqDrawKind::trend);
    // Putting the chip on made the header again, so the second press needs a newly found chip.
    ASSERT_TRUE(bq::testing::waitFor([&] { return chip(pane, QStringLiteral("Draw")) != nullptr; }));
    QTest::keyClick(chip(pane, QStringLiteral("Draw")), Qt::Key_Space);
    EXPECT_FALSE(layers->draw);
    EXPECT_FALSE(layers->drawings()->tool().has_value());
    // The toolbar is made at the first press and afterwards hidden rather than destroyed, so the
    // pointer is still good here.
    EXPECT_TRUE(layers->toolbar()->isHidden());
}

// A factory may return a null store. The layers object is still made, but without a drawings layer
// and without its "Draw" chip, so there is nothing that could save an empty set.
TEST_F(WorkspaceLayers, WithoutAStoreNoDrawingsAreMadeSoNothingIsOverwritten) {
    PriceChartLayers::storeFor() = [](PriceChartPane&) { return std::shared_ptr<BqDrawingStore>(); };
    auto state = stateWith(chain({"AAA"}));
    state->bars[QStringLiteral("AAA")] = daily(40);
    PriceChartPane pane(*state, QStringLiteral("AAA"), std::nullopt);
    ASSERT_NE(PriceChartLayers::of(pane), nullptr);
    EXPECT_EQ(PriceChartLayers::of(pane)->drawings(), nullptr);
    EXPECT_EQ(chip(pane, QStringLiteral("Draw")), nullptr);
}

}  // namespace

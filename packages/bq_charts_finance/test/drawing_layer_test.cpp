// The drawing layer through its edge cases, driven by synthetic pointers on a
// chart with fixed scales (drawing_fixture.h).
#include "drawing_fixture.h"

#include <bq_charts/render.h>
#include <bq_charts/theme.h>
#include <bq_charts/widget.h>

#include <QApplication>
#include <QMouseEvent>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QCoro/QCoroSignal>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using drawing_test::Chart;
using Phase = BqPointerPhase;

namespace {

// A store whose loads wait until the test opens them, one key at a time.
class Gate : public QObject {
    Q_OBJECT
signals:
    // The loading coroutine waits on this signal, so emitting it resumes the load.
    void opened();
};

// Each load queues a gate and suspends there, so a test decides in which order overlapping loads
// finish.
class GatedStore : public BqMemoryDrawingStore {
public:
    QCoro::Task<std::optional<std::string>> load(QString key) override {
        ++loads;
        // The coroutine shares ownership of its gate, which therefore outlives its removal from
        // the list in open().
        auto gate = std::make_shared<Gate>();
        gates.emplace_back(key, gate);
        co_await qCoro(gate.get(), &Gate::opened);
        // The text is looked up after the wait, so the load returns what the store holds when the
        // gate opens, not when it was asked.
        auto it = texts.find(key);
        if (it == texts.end()) co_return std::nullopt;
        std::optional<std::string> text = it->second;
        co_return text;
    }
    // Completes the oldest waiting load of the key.
    void open(const QString& key) {
        for (auto it = gates.begin(); it != gates.end(); ++it)
            if (it->first == key) {
                // The gate is copied out and erased before the signal goes out: the resumed
                // coroutine may start another load, and adding to the vector would invalidate the
                // iterator.
                auto gate = it->second;
                gates.erase(it);
                emit gate->opened();
                return;
            }
    }
    std::vector<std::pair<QString, std::shared_ptr<Gate>>> gates;
};


// A level anchored at bar 0 of the default times. Tests use the colour as a mark to tell equal
// levels apart.
BqDrawing level(double price, std::int64_t color = 0) {
    BqDrawing d;
    d.kind = BqDrawKind::hline;
    d.a = {1.7e12, price};
    d.color = color;
    return d;
}

// Reads back what reached the store, not what the layer holds; a key that was never saved gives an
// empty list.
std::vector<BqDrawing> saved(const Chart& c, const QString& key) {
    auto it = c.store->texts.find(key);
    return it == c.store->texts.end() ? std::vector<BqDrawing>{} : bq_drawings::readList(it->second);
}

}  // namespace

TEST(DrawingLayer, WithoutBarsTimesAndIndicesAreZeroAndTheMagnetDoesNothing) {
    Chart c(std::vector<double>{});
    EXPECT_EQ(c.layer->timeOf(3.5), 0);
    EXPECT_EQ(c.layer->indexOf(1.7e12), 0);
    c.layer->setMagnet(true);
    c.layer->setTool(BqDrawKind::hline);
    // On a chart with bars the high of 102 would be 6 px away and would pull the level to it; here
    // the price stays as clicked.
    EXPECT_TRUE(c.click(Chart::xOf(3), Chart::yOf(101.7)));
    ASSERT_EQ(c.layer->drawings().size(), 1u);
    EXPECT_NEAR(c.layer->drawings()[0]->a.p, 101.7, 1e-9);
}

TEST(DrawingLayer, TimeOfAndIndexOfFollowTheBarsAndExtrapolateWithTheSmallestStep) {
    // Bars one minute apart with a one-hour gap after bar 2.
    std::vector<double> t{0, 60000, 120000, 3720000, 3780000};
    Chart c(t);
    struct Case {
        double x, time;
    };
    // Between bars the time is interpolated, even across the gap: 2.5 is halfway from 120000 to
    // 3720000. Outside them the smallest step counts: 6 is two minutes after bar 4, not two hours.
    const Case cases[] = {{0, 0},          {1.5, 90000},      {2.5, 1920000}, {4, 3780000},
                          {6, 3900000},    {-2, -120000},     {3.25, 3735000}};
    // Each pair is checked in both directions, so the two functions must be inverses of each other
    // here.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.x);
        EXPECT_DOUBLE_EQ(c.layer->timeOf(k.x), k.time);
        EXPECT_DOUBLE_EQ(c.layer->indexOf(k.time), k.x);
    }
    // One bar: the step is a minute.
    Chart one(std::vector<double>{1000});
    EXPECT_DOUBLE_EQ(one.layer->timeOf(2), 1000 + 120000);
    EXPECT_DOUBLE_EQ(one.layer->indexOf(1000 - 30000), -0.5);
}

TEST(DrawingLayer, TrendByTwoClicksWithTheRubberBandAndByOneDrag) {
    Chart c;
    int notified = 0;
    QObject::connect(c.layer.get(), &BqDrawingLayer::changed, [&] { ++notified; });
    c.layer->setTool(BqDrawKind::trend);
    EXPECT_TRUE(c.send(Phase::down, Chart::xOf(10), Chart::yOf(100)));
    EXPECT_TRUE(c.send(Phase::up, Chart::xOf(10) + 3, Chart::yOf(100) + 3));  // within 6 px: a click
    // The first click leaves an unfinished drawing whose second anchor follows the hover; it joins
    // the list at the second click.
    ASSERT_NE(c.layer->pending(), nullptr);
    EXPECT_TRUE(c.send(Phase::hover, Chart::xOf(20), Chart::yOf(105)));
    EXPECT_DOUBLE_EQ(c.layer->indexOf(c.layer->pending()->b->t), 20);
    EXPECT_NEAR(c.layer->pending()->b->p, 105, 1e-9);
    EXPECT_TRUE(c.layer->drawings().empty());
    EXPECT_TRUE(c.click(Chart::xOf(25), Chart::yOf(104)));
    ASSERT_EQ(c.layer->drawings().size(), 1u);
    // Finishing the trend clears the pending drawing, selects the new one and drops the tool, so
    // the next press does not start another.
    EXPECT_EQ(c.layer->pending(), nullptr);
    EXPECT_EQ(c.layer->selected(), c.layer->drawings()[0].get());
    EXPECT_FALSE(c.layer->tool().has_value());
    EXPECT_DOUBLE_EQ(c.layer->indexOf(c.layer->drawings()[0]->b->t), 25);

    c.layer->setTool(BqDrawKind::rect);
    // A press that travels further than a click sets both anchors, the second one at the release.
    c.drag(QPointF(Chart::xOf(5), Chart::yOf(95)), QPointF(Chart::xOf(15), Chart::yOf(92)));
    ASSERT_EQ(c.layer->drawings().size(), 2u);
    EXPECT_EQ(c.layer->drawings()[1]->kind, BqDrawKind::rect);
    EXPECT_DOUBLE_EQ(c.layer->indexOf(c.layer->drawings()[1]->b->t), 15);
    EXPECT_FALSE(c.layer->tool().has_value());
    // A lower bound, so that additional notifications don't break the test.
    EXPECT_GE(notified, 4);
}

TEST(DrawingLayer, LevelIsMadeAndSelectedOnOneClick) {
    Chart c;
    c.layer->setTool(BqDrawKind::hline);
    EXPECT_TRUE(c.click(Chart::xOf(30), Chart::yOf(103)));
    ASSERT_EQ(c.layer->drawings().size(), 1u);
    EXPECT_EQ(c.layer->selected(), c.layer->drawings()[0].get());
    // A level has one anchor, so the second stays unset and no further click is awaited.
    EXPECT_FALSE(c.layer->drawings()[0]->b.has_value());
    EXPECT_FALSE(c.layer->tool().has_value());
}

TEST(DrawingLayer, MagnetSnapsWithinFourteenPixelsOnly) {
    Chart c;
    c.layer->setMagnet(true);
    c.layer->setTool(BqDrawKind::hline);
    // The high 102 is at y 160, the close 101 at 180.
    c.click(Chart::xOf(10.3), 150);
    ASSERT_EQ(c.layer->drawings().size(), 1u);
    // The click at y 150 means price 102.5 and is 10 px from the high. It takes both the high and
    // the time of bar 10, dropping the fraction 0.3.
    EXPECT_EQ(c.layer->drawings()[0]->a.p, 102);
    EXPECT_EQ(c.layer->drawings()[0]->a.t, c.bars.time(10));
    c.layer->setTool(BqDrawKind::hline);
    // At y 146 the high is exactly 14 px away, which is already too far: price 102.7 and index
    // 10.3 stay as clicked.
    c.click(Chart::xOf(10.3), 146);
    ASSERT_EQ(c.layer->drawings().size(), 2u);
    EXPECT_NEAR(c.layer->drawings()[1]->a.p, 102.7, 1e-9);
    EXPECT_DOUBLE_EQ(c.layer->indexOf(c.layer->drawings()[1]->a.t), 10.3);
}

TEST(DrawingLayer, HitTestTakesTheLaterDrawingAndAnchorsBeforeBodies) {
    Chart c;
    // Two levels at the same price differ just in colour, so the hit must be decided by their
    // order in the list.
    std::vector<BqDrawing> ds{level(100, 1), level(100, 2)};
    BqDrawing trend;
    trend.kind = BqDrawKind::trend;
    trend.a = {c.bars.time(5), 95};
    trend.b = BqAnchor{c.bars.time(15), 95};
    ds.push_back(trend);
    c.layer->putDrawings(ds);
    auto h = c.layer->hit(QPointF(Chart::xOf(30), Chart::yOf(100) + 4));
    EXPECT_EQ(h.drawing, c.layer->drawings()[1].get());
    // Part 2 is the body of a drawing; part 0, below, is its first anchor.
    EXPECT_EQ(h.part, 2);
    // This point is 2 px from the anchor and also on the line, so the anchor has to win over the
    // body.
    h = c.layer->hit(QPointF(Chart::xOf(5) + 2, Chart::yOf(95)));
    EXPECT_EQ(h.drawing, c.layer->drawings()[2].get());
    EXPECT_EQ(h.part, 0);
    // The tolerance shows from both sides: 5 px off the line still hits, 7 px misses.
    h = c.layer->hit(QPointF(Chart::xOf(10), Chart::yOf(95) + 5));
    EXPECT_EQ(h.part, 2);
    EXPECT_EQ(c.layer->hit(QPointF(Chart::xOf(10), Chart::yOf(95) + 7)).drawing, nullptr);
    // Beyond the plot (over the price axis) a level is not hit.
    EXPECT_EQ(c.layer->hit(QPointF(560, Chart::yOf(100))).drawing, nullptr);
}

TEST(DrawingLayer, RectangleIsHitOnItsBorderBandUnlessItIsSmall) {
    Chart c;
    BqDrawing box;
    box.kind = BqDrawKind::rect;
    box.a = {c.bars.time(10), 100};  // (142, 200)
    box.b = BqAnchor{c.bars.time(20), 95};  // (242, 300)
    BqDrawing small = box;
    small.a = {c.bars.time(30), 105};  // (342, 100)
    small.b = BqAnchor{c.bars.time(31), 104.6};  // 10 wide, 8 high
    c.layer->putDrawings({box, small});
    // The large box spans x 142 to 242 and y 200 to 300. Points 5 and 5.5 px from its border hit,
    // those 6 or 7 px away miss, and its middle is open. The small box can be taken at its centre
    // and just outside its edges, but not 7 px below.
    const struct {
        QPointF q;
        int which;  // -1 none
    } cases[] = {
        {{192, 200}, 0}, {{192, 205}, 0}, {{192, 207}, -1}, {{192, 250}, -1}, {{136.5, 250}, 0},
        {{135, 250}, -1}, {{248, 250}, -1}, {{347, 104}, 1}, {{341, 110}, 1},  {{347, 115}, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.q.x() << "," << k.q.y());
        const auto h = c.layer->hit(k.q);
        if (k.which < 0) EXPECT_EQ(h.drawing, nullptr);
        else EXPECT_EQ(h.drawing, c.layer->drawings()[static_cast<std::size_t>(k.which)].get());
    }
}

TEST(DrawingLayer, DraggingKeepsTheShapeInBarsOverGapsAndExtrapolatesBeyondTheLastBar) {
    std::vector<double> t = drawing_test::minuteTimes(50);
    // The gap makes bars and time disagree, which tells a move by bars from a move by minutes.
    for (std::size_t i = 20; i < t.size(); ++i) t[i] += 3600000;  // an hour's gap before bar 20
    Chart c(t);
    BqDrawing trend;
    trend.kind = BqDrawKind::trend;
    trend.a = {c.bars.time(16), 100};
    trend.b = BqAnchor{c.bars.time(18), 104};
    c.layer->putDrawings({trend});
    // Grab the middle of the line and move it 4 bars right and 1 down in price.
    c.drag(QPointF(Chart::xOf(17), Chart::yOf(102)), QPointF(Chart::xOf(21), Chart::yOf(101)));
    // Moved by four minutes instead of four bars, the first anchor would land inside the gap, at
    // about index 19.02 rather than 20. The price moves from 102 to 101 at the pointer, so both
    // anchors drop by 1.
    const BqDrawing& d = *c.layer->drawings()[0];
    EXPECT_NEAR(c.layer->indexOf(d.a.t), 20, 1e-9);
    EXPECT_NEAR(c.layer->indexOf(d.b->t), 22, 1e-9);
    EXPECT_NEAR(d.a.p, 99, 1e-9);
    EXPECT_NEAR(d.b->p, 103, 1e-9);
    EXPECT_EQ(saved(c, "").size(), 0u);  // no key in use: nothing saved
    // Anchor b dragged three bars past the last one.
    c.drag(QPointF(Chart::xOf(22), Chart::yOf(103)), QPointF(Chart::xOf(52), Chart::yOf(103)));
    // Bar 52 doesn't exist; its time is that of bar 49 plus three of the smallest steps.
    EXPECT_DOUBLE_EQ(c.layer->drawings()[0]->b->t, c.bars.time(49) + 3 * 60000.0);
}

TEST(DrawingLayer, KeysEscapeAndDelete) {
    Chart c;
    // With no tool and no selection the keys are reported as not handled.
    EXPECT_FALSE(c.layer->key(QStringLiteral("Escape")));
    EXPECT_FALSE(c.layer->key(QStringLiteral("Delete")));
    c.layer->setTool(BqDrawKind::trend);
    EXPECT_TRUE(c.layer->key(QStringLiteral("Escape")));
    EXPECT_FALSE(c.layer->tool().has_value());
    c.layer->putDrawings({level(100)});
    // A plain click on the level selects it, which gives the delete key something to act on.
    c.click(Chart::xOf(20), Chart::yOf(100));
    ASSERT_NE(c.layer->selected(), nullptr);
    // Backspace deletes the selection just as Delete does.
    EXPECT_TRUE(c.layer->key(QStringLiteral("Backspace")));
    EXPECT_TRUE(c.layer->drawings().empty());
    EXPECT_FALSE(c.layer->key(QStringLiteral("x")));
}

TEST(DrawingLayer, DoubleTapTogglesTheExtensionOfATrend) {
    Chart c;
    BqDrawing trend;
    trend.kind = BqDrawKind::trend;
    trend.a = {c.bars.time(10), 100};
    trend.b = BqAnchor{c.bars.time(20), 100};
    trend.extend = true;
    c.layer->putDrawings({trend});
    // Extended, the line is hit on its continuation to the right edge.
    EXPECT_NE(c.layer->hit(QPointF(500, Chart::yOf(100))).drawing, nullptr);
    // The second anchor is at x 242, so the point at x 500 could be hit just because of the
    // extension, which the double tap removes.
    EXPECT_TRUE(c.send(Phase::doubleTap, Chart::xOf(15), Chart::yOf(100)));
    EXPECT_FALSE(c.layer->drawings()[0]->extend);
    EXPECT_EQ(c.layer->hit(QPointF(500, Chart::yOf(100))).drawing, nullptr);
    // Price 90 is far below the line: with nothing under the pointer the double tap is not
    // handled.
    EXPECT_FALSE(c.send(Phase::doubleTap, Chart::xOf(15), Chart::yOf(90)));
}

TEST(DrawingLayer, WhatSavesAndWhatDoesNot) {
    Chart c;
    c.store->texts["k"] = bq_drawings::writeList(std::vector<BqDrawing>{level(100), level(104)});
    bq::testing::run(c.layer->use(QStringLiteral("k")));
    ASSERT_EQ(c.layer->drawings().size(), 2u);
    // Counting from here leaves out whatever loading the key may have saved.
    const int base = c.store->saves;
    // Choosing a tool, the magnet or the next colour changes no drawing, so none of these may
    // write to the store.
    c.layer->setTool(BqDrawKind::trend);
    c.layer->setTool(std::nullopt);
    c.layer->setMagnet(true);
    c.layer->setColor(3);  // nothing selected: only the next drawing's colour
    EXPECT_EQ(c.store->saves, base);
    // The level follows the pointer during the drag, but the whole drag costs one save, at the
    // release.
    c.send(Phase::down, Chart::xOf(20), Chart::yOf(100));  // select and start a drag
    c.send(Phase::move, Chart::xOf(20), Chart::yOf(101));
    EXPECT_EQ(c.store->saves, base);
    c.send(Phase::up, Chart::xOf(20), Chart::yOf(101));
    EXPECT_EQ(c.store->saves, base + 1);
    // The dragged level is still selected, so this recolours it and saves.
    c.layer->setColor(4);
    EXPECT_EQ(c.store->saves, base + 2);
    EXPECT_EQ(saved(c, "k")[0].color, 4);
    EXPECT_NEAR(saved(c, "k")[0].a.p, 101, 1e-9);
    c.layer->deleteSelected();
    EXPECT_EQ(saved(c, "k").size(), 1u);
    c.layer->clearAll();
    // Drag, recolour, delete and clear have made one save each: four in all.
    EXPECT_EQ(c.store->saves, base + 4);
    EXPECT_TRUE(saved(c, "k").empty());
    // A down elsewhere clears the selection, is not handled, and saves nothing.
    c.layer->putDrawings({level(100)});
    c.click(Chart::xOf(20), Chart::yOf(100));
    // Price 95 is 100 px below the level, so the press hits nothing.
    EXPECT_FALSE(c.send(Phase::down, Chart::xOf(20), Chart::yOf(95)));
    EXPECT_EQ(c.layer->selected(), nullptr);
}

TEST(DrawingLayer, PointersOutsideThePaneOrWithoutAPriceAreLeftToTheChart) {
    Chart c;
    c.layer->setTool(BqDrawKind::hline);
    // The plot ends at x 542 and the price pane at y 400, so neither press may place a level
    // although the tool is active.
    EXPECT_FALSE(c.send(Phase::down, 560, Chart::yOf(100)));  // over the price axis
    EXPECT_FALSE(c.send(Phase::down, Chart::xOf(10), 410));    // the time axis
    EXPECT_TRUE(c.layer->drawings().empty());
    c.layer->putDrawings({level(100)});
    c.send(Phase::down, Chart::xOf(20), Chart::yOf(100));
    // At y 415 the fixture passes NaN as the price. The drag is already running, and the level
    // must keep its 100 instead of taking that over.
    c.send(Phase::move, Chart::xOf(20), 415);  // below every pane: no price
    EXPECT_EQ(c.layer->drawings()[0]->a.p, 100);
    c.send(Phase::up, Chart::xOf(20), 415);
    // The saved text stays JSON: no NaN was put into an anchor.
    EXPECT_TRUE(std::isfinite(c.layer->drawings()[0]->a.p));

    // Without any pane there is no price at any point, so presses and cursor requests are
    // declined.
    Chart bare(drawing_test::minuteTimes(10), false);
    EXPECT_FALSE(bare.send(Phase::down, 100, 100));
    EXPECT_FALSE(bare.layer->cursorAt(*bare.controller, QPointF(100, 100)).has_value());
}

TEST(DrawingLayer, CursorsFollowTheToolAndTheHit) {
    Chart c;
    c.layer->putDrawings({level(100)});
    // The level's anchor is at bar 0, so at bar 20 the pointer is over its body and gets the move
    // cursor.
    EXPECT_EQ(c.layer->cursorAt(*c.controller, QPointF(Chart::xOf(20), Chart::yOf(100))), Qt::SizeAllCursor);
    EXPECT_EQ(c.layer->cursorAt(*c.controller, QPointF(Chart::xOf(20), Chart::yOf(95))), std::nullopt);
    BqDrawing at20 = level(100);
    // Now the anchor itself lies under the pointer, which changes the cursor to the open hand.
    at20.a.t = c.bars.time(20);
    c.layer->putDrawings({at20});
    EXPECT_EQ(c.layer->cursorAt(*c.controller, QPointF(Chart::xOf(20), Chart::yOf(100))), Qt::OpenHandCursor);
    c.layer->setTool(BqDrawKind::fib);
    // An active tool decides before any hit test: the cross shows where there is no drawing.
    EXPECT_EQ(c.layer->cursorAt(*c.controller, QPointF(10, 10)), Qt::CrossCursor);
}

TEST(DrawingLayer, NotesAskForTheirTextTrimmedAndIgnoreABlankAnswer) {
    Chart c;
    // One answer for each dialog, in order: the new note, a cancelled one, a blank one and the
    // later edit.
    c.answers = {QStringLiteral("  Breakout  "), std::nullopt, QStringLiteral("   "), QStringLiteral("Edited")};
    c.layer->setTool(BqDrawKind::text);
    EXPECT_TRUE(c.click(Chart::xOf(10), Chart::yOf(100)));
    // The dialog is a coroutine, so the note may appear after the click has returned.
    ASSERT_TRUE(bq::testing::waitFor([&] { return c.layer->drawings().size() == 1; }));
    EXPECT_EQ(c.layer->drawings()[0]->text, QStringLiteral("Breakout"));
    EXPECT_EQ(c.layer->selected(), c.layer->drawings()[0].get());
    EXPECT_FALSE(c.layer->tool().has_value());
    for (int i = 0; i < 2; ++i) {  // cancelled, then blank
        c.layer->setTool(BqDrawKind::text);
        c.click(Chart::xOf(30), Chart::yOf(95));
    }
    // All three clicks asked, yet just the first made a note.
    EXPECT_EQ(c.asked, 3);
    EXPECT_EQ(c.layer->drawings().size(), 1u);
    // A double tap on the note's label edits it.
    EXPECT_TRUE(c.send(Phase::doubleTap, Chart::xOf(10) + 20, Chart::yOf(100) - 8));
    ASSERT_TRUE(bq::testing::waitFor([&] { return c.layer->drawings()[0]->text == QStringLiteral("Edited"); }));
}

TEST(DrawingLayer, ANoteDeletedWhileItsTextIsAskedIsLeftAlone) {
    Chart c;
    // Both dialogs of this test wait on the same gate, so one signal answers them together, after
    // the deletion and the key switch.
    Gate gate;
    std::optional<QString> reply = QStringLiteral("late");
    c.ask = [&]() -> QCoro::Task<std::optional<QString>> {
        co_await qCoro(&gate, &Gate::opened);
        co_return reply;
    };
    BqDrawing note;
    note.kind = BqDrawKind::text;
    note.a = {c.bars.time(10), 100};
    note.text = QStringLiteral("old");
    c.layer->putDrawings({note});
    c.send(Phase::doubleTap, Chart::xOf(10) + 10, Chart::yOf(100) - 8);
    // The click selects the note so that it can be deleted while its dialog is still open.
    c.click(Chart::xOf(10) + 10, Chart::yOf(100) - 8);
    c.layer->deleteSelected();
    // A new note placed before a key switch is not added to the new key.
    c.layer->setTool(BqDrawKind::text);
    c.click(Chart::xOf(20), Chart::yOf(100));
    bq::testing::run(c.layer->use(QStringLiteral("other")));
    // Both replies arrive late. The first belongs to a deleted note, the second to a key no longer
    // in use, so neither may leave a drawing.
    emit gate.opened();
    EXPECT_TRUE(c.layer->drawings().empty());
}

TEST(DrawingLayer, AKeySwitchDuringASlowLoadLeavesOnlyTheNewKeysDrawings) {
    // Both finishing orders matter: A arriving last must not replace B's drawings, and A arriving
    // first must not end the wait for B.
    for (bool newerFirst : {true, false}) {
        SCOPED_TRACE(newerFirst);
        Chart c;
        auto store = std::make_shared<GatedStore>();
        // A's levels have colour 1 and B's has colour 2, so the colour shows whose drawings
        // survived.
        store->texts["A"] = bq_drawings::writeList(std::vector<BqDrawing>{level(100, 1), level(101, 1)});
        store->texts["B"] = bq_drawings::writeList(std::vector<BqDrawing>{level(95, 2)});
        c.layer->setStore(store);
        auto a = bq::testing::start(c.layer->use(QStringLiteral("A")));
        auto b = bq::testing::start(c.layer->use(QStringLiteral("B")));
        // While B loads, a level drawn now is not saved yet.
        c.layer->setTool(BqDrawKind::hline);
        c.click(Chart::xOf(20), Chart::yOf(105));
        // The new level is already in the layer but not in the store; saving now would overwrite
        // B's text before it was read.
        EXPECT_TRUE(c.layer->loading());
        EXPECT_EQ(store->saves, 0);
        if (newerFirst) {
            store->open("B");
            store->open("A");
        } else {
            store->open("A");
            store->open("B");
        }
        // Both tasks are run to their end before the checks, including the one whose result is
        // discarded.
        a.finish();
        b.finish();
        // The loaded level comes first and the one drawn during the load is kept after it.
        ASSERT_EQ(c.layer->drawings().size(), 2u);
        EXPECT_EQ(c.layer->drawings()[0]->color, 2);
        EXPECT_NEAR(c.layer->drawings()[1]->a.p, 105, 1e-9);
        // The held save went out once, under B, with B's drawing and the new one.
        EXPECT_EQ(store->saves, 1);
        const auto underB = bq_drawings::readList(store->texts["B"]);
        ASSERT_EQ(underB.size(), 2u);
        EXPECT_EQ(underB[0].color, 2);
        // A still has its own two levels, so neither the switch nor the held save wrote under the
        // old key.
        EXPECT_EQ(bq_drawings::readList(store->texts["A"]).size(), 2u);
    }
}

TEST(DrawingLayer, AHeldSaveGoesOutWhenTheLoadFindsNothing) {
    Chart c;
    auto store = std::make_shared<GatedStore>();
    c.layer->setStore(store);
    auto loading = bq::testing::start(c.layer->use(QStringLiteral("C")));
    c.layer->setTool(BqDrawKind::hline);
    c.click(Chart::xOf(20), Chart::yOf(100));
    // The save is held back even though this key has no text, because that isn't known until the
    // load ends.
    EXPECT_EQ(store->saves, 0);
    store->open("C");
    loading.finish();
    EXPECT_FALSE(c.layer->loading());
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(bq_drawings::readList(store->texts["C"]).size(), 1u);
    // The empty key: nothing is loaded or saved.
    bq::testing::run(c.layer->use(QString()));
    c.layer->setTool(BqDrawKind::hline);
    c.click(Chart::xOf(20), Chart::yOf(100));
    EXPECT_EQ(store->loads, 1);
    EXPECT_EQ(store->saves, 1);
}

TEST(DrawingLayer, AStoredTwoPointDrawingWithoutBIsPassedOverButKept) {
    Chart c;
    // The trend, fib and rect lack the second anchor their kinds need. Their first anchors are at
    // bar 10, ten minutes after the first bar, and price 100, right on the level.
    c.store->texts["k"] =
        R"([{"k":"trend","a":{"t":1700000600000,"p":100}},{"k":"hline","a":{"t":1700000000000,"p":100}},)"
        R"({"k":"fib","a":{"t":1700000600000,"p":100}},{"k":"rect","a":{"t":1700000600000,"p":100}}])";
    bq::testing::run(c.layer->use(QStringLiteral("k")));
    ASSERT_EQ(c.layer->drawings().size(), 4u);
    // At the trend's anchor the level below it is hit, not the trend.
    const auto h = c.layer->hit(QPointF(Chart::xOf(10), Chart::yOf(100)));
    EXPECT_EQ(h.drawing, c.layer->drawings()[1].get());
    QImage img(600, 422, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    // Painting has to get through the incomplete drawings as well; the picture itself is not
    // compared.
    c.controller->renderer().paintBase(p, QSizeF(600, 422), BqChartTheme::darkSet(), 1);
    p.end();
    c.click(Chart::xOf(30), Chart::yOf(100));  // selects the level; the release saves
    EXPECT_EQ(c.layer->selected(), c.layer->drawings()[1].get());
    // Saving writes all four back, so drawings that are passed over are not lost from the store.
    EXPECT_EQ(saved(c, "k").size(), 4u);
}
TEST(DrawingLayer, TheChartViewHandsItsPointerAndKeysToTheLayer) {
    Chart c;
    BqChart view(*c.controller);
    // The widget is shown and laid out as usual, but no window appears on the screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(600, 422);
    view.show();
    // Delivers the pending show and resize events before the first mouse event.
    QApplication::processEvents();
    auto mouse = [&](QEvent::Type type, QPointF p) {
        // Qt reports the buttons still held after the event: none on a release, the left one on a
        // press or a drag move.
        QMouseEvent e(type, p, view.mapToGlobal(p), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &e);
    };
    c.layer->setTool(BqDrawKind::rect);
    mouse(QEvent::MouseButtonPress, QPointF(Chart::xOf(10), Chart::yOf(100)));
    mouse(QEvent::MouseMove, QPointF(Chart::xOf(14), Chart::yOf(98)));
    mouse(QEvent::MouseMove, QPointF(Chart::xOf(20), Chart::yOf(96)));
    mouse(QEvent::MouseButtonRelease, QPointF(Chart::xOf(20), Chart::yOf(96)));
    ASSERT_EQ(c.layer->drawings().size(), 1u);
    EXPECT_NEAR(c.layer->drawings()[0]->b->p, 96, 1e-6);
    // The layer took the press, so the chart view must not have begun a drag of its own.
    EXPECT_EQ(view.drag(), BqChart::Drag::none);
    // The new rectangle is selected once it is finished, so the key that the view passes on
    // deletes it.
    EXPECT_TRUE(view.handleKey(Qt::Key_Delete, Qt::NoModifier, QString()));
    EXPECT_TRUE(c.layer->drawings().empty());
}

#include "drawing_layer_test.moc"

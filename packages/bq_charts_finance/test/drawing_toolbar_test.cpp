// The drawing toolbar drives its layer and follows it; the note dialog
// answers with the typed text or with none.
#include "drawing_fixture.h"

#include <bq_charts_finance/drawing_toolbar.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/overlay.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

using drawing_test::Chart;

namespace {

// Position 0 is select mode, 1 the trend line and 2 the level.
BqHover* tool(BqDrawingToolbar& bar, int i) { return bar.toolButtons()[static_cast<std::size_t>(i)]; }

// sendEvent delivers before it returns and doesn't take ownership, so the event can live on the
// stack. Only the press is sent, no release.
void key(QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Gives the first match in the widget tree, or null. Callers use the result unchecked, so the
// labels they pass must match the buttons exactly.
BqButton* buttonLabelled(QWidget* root, const QString& label) {
    for (auto* b : root->findChildren<BqButton*>())
        if (b->label() == label) return b;
    return nullptr;
}

}  // namespace

TEST(DrawingToolbar, ToolButtonsArmToggleAndSwitchTools) {
    Chart c;
    BqDrawingToolbar bar(*c.layer);
    ASSERT_EQ(bar.toolButtons().size(), 6u);
    EXPECT_EQ(tool(bar, 1)->tooltip(), QStringLiteral("Trend line: two clicks or a drag (double-click it to extend)"));
    tool(bar, 1)->activate();
    EXPECT_EQ(c.layer->tool(), BqDrawKind::trend);
    tool(bar, 1)->activate();  // the active tool again: select mode
    EXPECT_FALSE(c.layer->tool().has_value());
    tool(bar, 1)->activate();
    c.send(BqPointerPhase::down, Chart::xOf(10), Chart::yOf(100));
    c.send(BqPointerPhase::up, Chart::xOf(10), Chart::yOf(100));
    // Makes sure there is a pending line to drop; otherwise the null check after the switch would
    // prove nothing.
    ASSERT_NE(c.layer->pending(), nullptr);
    tool(bar, 2)->activate();  // "Level" drops the pending trend
    EXPECT_EQ(c.layer->tool(), BqDrawKind::hline);
    EXPECT_EQ(c.layer->pending(), nullptr);
    tool(bar, 0)->activate();
    EXPECT_FALSE(c.layer->tool().has_value());
    bar.magnetCheck()->activate();
    EXPECT_TRUE(c.layer->magnet());
    EXPECT_TRUE(bar.magnetCheck()->value());
}

TEST(DrawingToolbar, DeleteAndClearAllAreEnabledOnlyWhenTheyCanAct) {
    Chart c;
    // Runs to the end before the toolbar is built and anything is drawn, so the saves counted
    // later come from the actions of this test.
    bq::testing::run(c.layer->use(QStringLiteral("k")));
    BqDrawingToolbar bar(*c.layer);
    EXPECT_FALSE(bar.deleteButton()->isActive());
    EXPECT_FALSE(bar.clearButton()->isActive());
    // The tool is armed anew for each level. The second click leaves its own level selected, which
    // is what enables the delete button.
    c.layer->setTool(BqDrawKind::hline);
    c.click(Chart::xOf(10), Chart::yOf(100));
    c.layer->setTool(BqDrawKind::hline);
    c.click(Chart::xOf(10), Chart::yOf(104));  // the tool cleared the selection first
    EXPECT_TRUE(bar.deleteButton()->isActive());
    EXPECT_TRUE(bar.clearButton()->isActive());
    // A swatch recolours the selected drawing and saves.
    const int saves = c.store->saves;
    bar.swatches()[3]->activate();
    // The second level, selected since its click, takes the index of the swatch as its colour.
    EXPECT_EQ(c.layer->drawings()[1]->color, 3);
    EXPECT_EQ(c.store->saves, saves + 1);
    bar.deleteButton()->activate();
    EXPECT_EQ(c.layer->drawings().size(), 1u);
    EXPECT_FALSE(bar.deleteButton()->isActive());
    // With nothing selected a swatch only sets the next colour.
    bar.swatches()[5]->activate();
    EXPECT_EQ(c.layer->color(), 5);
    // The remaining level was drawn before any swatch was used and was not selected, so it keeps
    // colour 0.
    EXPECT_EQ(c.layer->drawings()[0]->color, 0);
    // Two saves since the count was taken: the recolouring and the deletion. The swatch used
    // without a selection adds none.
    EXPECT_EQ(c.store->saves, saves + 2);
    bar.clearButton()->activate();  // at once, no question
    EXPECT_TRUE(c.layer->drawings().empty());
    EXPECT_FALSE(bar.clearButton()->isActive());
}

class NoteDialog : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with its own visible
    // window and no dialog left over.
    NoteDialog() {
        window.resize(480, 320);
        window.show();
    }
    QWidget window;
};

TEST_F(NoteDialog, AnswersByWayOfClosing) {
    // addEmpty is kept apart from cancel because an empty note and no answer are different
    // results.
    enum class Way { add, enter, cancel, escape, addEmpty };
    for (Way way : {Way::add, Way::enter, Way::cancel, Way::escape, Way::addEmpty}) {
        auto task = bq::testing::start(askNoteText(&window));
        BqOverlayLayer* layer = BqOverlayStack::of(&window)->top();
        ASSERT_NE(layer, nullptr);
        auto* field = layer->findChild<BqField*>();
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->text().isEmpty());
        if (way != Way::addEmpty) field->setText(QStringLiteral("Range high"));
        switch (way) {
        case Way::add:
        case Way::addEmpty: buttonLabelled(layer, QStringLiteral("Add"))->activate(); break;
        // Return goes to the line edit inside the field, as if typed there, while Escape goes to
        // the layer itself.
        case Way::enter: key(field->lineEdit(), Qt::Key_Return); break;
        case Way::cancel: buttonLabelled(layer, QStringLiteral("Cancel"))->activate(); break;
        case Way::escape: key(layer, Qt::Key_Escape); break;
        }
        const std::optional<QString> got = task.finish(bq::testing::kDefaultWaitMs);
        switch (way) {
        case Way::add:
        case Way::enter: EXPECT_EQ(got, QStringLiteral("Range high")); break;
        // The optional must hold an empty string here; an empty optional would compare unequal to
        // QString().
        case Way::addEmpty: EXPECT_EQ(got, QString()); break;
        default: EXPECT_EQ(got, std::nullopt);
        }
        // The layer may still be on the stack once the answer is there. The next round takes top()
        // as its new dialog, so this one has to be gone first.
        EXPECT_TRUE(bq::testing::waitFor([&] { return BqOverlayStack::of(&window)->top() == nullptr; }));
    }
}

TEST_F(NoteDialog, ALayerAddsTheNoteItAsksForThroughTheDialog) {
    Chart c;
    // Replaces the fixture's way of asking with the real dialog. The captured window belongs to
    // the test fixture and outlives c, which is local.
    c.ask = [this] { return askNoteText(&window); };
    c.layer->setTool(BqDrawKind::text);
    c.click(Chart::xOf(10), Chart::yOf(100));
    BqOverlayLayer* layer = BqOverlayStack::of(&window)->top();
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(c.layer->drawings().empty());  // not in the list while asked
    layer->findChild<BqField*>()->setText(QStringLiteral("  Gap fill "));
    buttonLabelled(layer, QStringLiteral("Add"))->activate();
    // Waits because the note needn't be in the list when activate returns; it also guards the
    // index below.
    ASSERT_TRUE(bq::testing::waitFor([&] { return c.layer->drawings().size() == 1; }));
    // Spaces at both ends are trimmed, the one between the words stays.
    EXPECT_EQ(c.layer->drawings()[0]->text, QStringLiteral("Gap fill"));
}

/*
 * Drives the kit's input controls and its confirmation overlay with synthetic Qt events and checks
 * what their callbacks receive, then paints the controls into one sheet per theme and compares it
 * with a control image. The helpers at the top send enter, press, focus and key events straight to
 * a widget, so these tests need neither a real pointer nor an active window. The applied theme is
 * global and outlives a test, so the fixture puts the dark one back after each. The confirmation
 * tests share a host window, whose overlay stack tells them which layer is open.
 */
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>
#include <bq_testing/render_check.h>

#include "sheet_util.h"
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QMimeData>
#include <QClipboard>
#include <QDir>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

// sendEvent delivers at once, so the hover is in place on return. No leave follows, so the widget
// stays hovered.
void hoverOn(QWidget* w) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w, &enter);
}
void pressOn(QWidget* w) {
    hoverOn(w);
    // There is no matching release, which leaves the button held down for the picture.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}
void focusOn(QWidget* w) {
    // Only the event is delivered: the widget does not become the application's focus widget, but
    // its handler sees the tab reason a real Tab key would give.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(w, &in);
}
// Sends press and release as a pair, so a control that acted on both would be counted twice by its
// callback.
void key(QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

class Controls : public ::testing::Test {
protected:
    // loadFonts returns an error text, and an empty one means success. A failure here makes gtest
    // skip the test body.
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

TEST_F(Controls, ButtonActivationByKeysCallsOnce) {
    int presses = 0;
    BqButton b(QStringLiteral("Save"), [&] { ++presses; }, {.kind = BqButtonKind::primary});
    // The mask tests the tab bit alone, so a policy that also takes focus by click passes too.
    EXPECT_EQ(b.focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    focusOn(&b);
    // No enter event was sent: keyboard focus alone makes the button count as hovered.
    EXPECT_TRUE(b.hovered());
    key(&b, Qt::Key_Space);
    EXPECT_EQ(presses, 1);
    key(&b, Qt::Key_Return);
    EXPECT_EQ(presses, 2);
}

TEST_F(Controls, DisabledAndBusyButtonsTakeNoTaps) {
    int presses = 0;
    // A null callback is what disables a button: it has no tap, is no tab stop, ignores the enter
    // event and keeps the arrow cursor.
    BqButton disabled(QStringLiteral("Save"), nullptr);
    EXPECT_FALSE(disabled.hasTap());
    EXPECT_EQ(disabled.focusPolicy() & Qt::TabFocus, 0);
    hoverOn(&disabled);
    EXPECT_FALSE(disabled.hovered());
    EXPECT_EQ(disabled.cursor().shape(), Qt::ArrowCursor);

    // A busy button has a callback but swallows activation by call and by key. The count is 1
    // after the one activation that follows setBusy(false), so the earlier ones were dropped, not
    // queued.
    BqButton busy(QStringLiteral("Save"), [&] { ++presses; }, {.busy = true});
    busy.activate();
    key(&busy, Qt::Key_Space);
    EXPECT_EQ(presses, 0);
    busy.setBusy(false);
    busy.activate();
    EXPECT_EQ(presses, 1);
}

TEST_F(Controls, CheckReportsNegationAndKeepsItsLook) {
    std::vector<bool> reported;
    // The check reports the opposite of its value but does not store it; the owner has to set the
    // new one. From false, two activations therefore report true and true, where a self-toggling
    // box would report true and false.
    BqCheck c(false, [&](bool v) { reported.push_back(v); }, QStringLiteral("Remember"));
    c.activate();
    c.activate();
    EXPECT_EQ(reported, (std::vector<bool>{true, true}));
    EXPECT_FALSE(c.value());
}

TEST_F(Controls, ChoicesReportTheirValueAlsoWhenSelected) {
    for (auto look : {BqChoiceRow::Look::segmented, BqChoiceRow::Look::tabs}) {
        std::vector<QVariant> got;
        // The row starts at 2. Activating the selected second entry still reports 2, the first
        // then reports 1, and value() remains 2 because the row leaves the change to its owner.
        BqChoiceRow row(look, {{1, QStringLiteral("One")}, {2, QStringLiteral("Two")}}, 2,
                        [&](QVariant v) { got.push_back(v); });
        ASSERT_EQ(row.entries().size(), 2u);
        row.entries()[1]->activate();
        row.entries()[0]->activate();
        EXPECT_EQ(got, (std::vector<QVariant>{2, 1}));
        EXPECT_EQ(row.value(), 2);
    }
}

TEST_F(Controls, SelectShowsOnlyKnownValuesAndOpensOnlyWithOptions) {
    QWidget window;
    std::vector<QVariant> got;
    // The window owns the select and deletes it. The starting value "z" matches no option, so the
    // label is empty instead of showing the raw value.
    auto* s = new BqSelect({{QStringLiteral("a"), QStringLiteral("Alpha")}, {QStringLiteral("b"), QStringLiteral("Beta")}},
                           QStringLiteral("z"), [&](QVariant v) { got.push_back(v); }, &window);
    EXPECT_EQ(s->shownLabel(), QString());
    s->setValue(QStringLiteral("b"));
    EXPECT_EQ(s->shownLabel(), QStringLiteral("Beta"));
    // The window counts as visible to Qt without appearing on a screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    s->control()->activate();
    ASSERT_NE(s->popup(), nullptr);
    // Each option in the popup is a BqHover, so two options must give exactly two matches.
    auto items = s->popup()->findChildren<BqHover*>();
    ASSERT_EQ(items.size(), 2);
    items[1]->activate();  // the selected one again
    EXPECT_EQ(got, (std::vector<QVariant>{QStringLiteral("b")}));
    // The choice is reported at once, but the popup may take some turns of the event loop to go,
    // hence the wait.
    EXPECT_TRUE(bq::testing::waitFor([&] { return s->popup() == nullptr; }));

    auto* empty = new BqSelect({}, QVariant(), [&](QVariant v) { got.push_back(v); }, &window);
    empty->control()->activate();
    EXPECT_EQ(empty->popup(), nullptr);
}

TEST_F(Controls, FieldLimitsAndObscures) {
    QString submitted;
    BqField f(QStringLiteral("Code"),
              {.obscure = true, .maxLength = 4, .onSubmitted = [&](QString t) { submitted = t; }});
    // Six characters are typed and the limit of 4 keeps "1234", dropping the rest.
    QTest::keyClicks(f.lineEdit(), QStringLiteral("123456"));
    EXPECT_EQ(f.text(), QStringLiteral("1234"));
    EXPECT_EQ(f.lineEdit()->echoMode(), QLineEdit::Password);
    // displayText() is what the user sees, while text() keeps the real characters. The mask must
    // be four bullets, U+2022.
    EXPECT_EQ(f.lineEdit()->displayText(), QString(4, QChar(0x2022)));
    QTest::keyClick(f.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringLiteral("1234"));
}

TEST_F(Controls, SpinnerSpokeAlphas) {
    // Spoke k = 8 (just before the phase) is opaque, the one at the phase the faintest.
    QImage img(QSize(24, 24), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the alphas read below need a clear background.
    img.fill(Qt::transparent);
    QPainter p(&img);
    bqPaintSpokes(p, QRectF(0, 0, 24, 24), Qt::black, 0);
    p.end();
    // The centre is (12, 12) and the eight spokes run clockwise in steps of 45 degrees, so spoke 0
    // points up and spoke 6, at 270 degrees, points left.
    const int atPhase = qAlpha(img.pixel(12, 4));   // spoke 0, upwards
    const int before = qAlpha(img.pixel(4, 12));    // spoke 6 (left), k = 7
    const int head = qAlpha(img.pixel(6, 6));       // spoke 7 (upper left), k = 8
    // Alpha follows 0.25 + 0.75 * k / 8. At the phase k is 1, giving 0.34375 or about 88 of 255; k
    // = 7 gives 0.90625 or about 231, and k = 8 gives the full 255.
    EXPECT_NEAR(atPhase, 255 * 0.34375, 4);
    EXPECT_NEAR(before, 255 * (0.25 + 0.75 * 7 / 8), 4);
    EXPECT_NEAR(head, 255, 25);
    BqSpinner s;
    EXPECT_EQ(s.sizeHint(), QSize(13, 13));
}

// --- Confirmation ---------------------------------------------------------

class Confirm : public Controls {
protected:
    void SetUp() override {
        // A failed font check returns only from the base method, so the window is still prepared,
        // but gtest then skips the test body.
        Controls::SetUp();
        window.resize(600, 400);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
    }
    QWidget window;
};

BqButton* buttonLabelled(BqOverlayLayer* layer, const QString& label) {
    // Returns the first match, or null if no button has the label. Callers dereference the result
    // directly, so they must pass a label the layer really shows.
    for (auto* b : layer->findChildren<BqButton*>())
        if (b->label() == label) return b;
    return nullptr;
}

TEST_F(Confirm, OnlyTheConfirmButtonYieldsTrue) {
    enum class Way { confirm, cancel, escape, outside };
    for (Way way : {Way::confirm, Way::cancel, Way::escape, Way::outside}) {
        // An optional tells "not answered yet" apart from the answer false.
        std::optional<bool> got;
        BqOverlayLayer* layer = bqConfirm(&window, QStringLiteral("Delete job?"), QStringLiteral("It cannot be undone."),
                                          QStringLiteral("Delete"), [&](bool v) { got = v; });
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(BqOverlayStack::of(&window)->top(), layer);
        switch (way) {
        case Way::confirm: buttonLabelled(layer, QStringLiteral("Delete"))->activate(); break;
        case Way::cancel: buttonLabelled(layer, QStringLiteral("Cancel"))->activate(); break;
        case Way::escape: key(layer, Qt::Key_Escape); break;
        // The point (3, 3) lies in the corner of the 600 by 400 window, away from the dialog.
        case Way::outside: QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(3, 3)); break;
        }
        // The answer must be there as soon as the action returns, without waiting for the layer to
        // close.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, way == Way::confirm);
        // The stack has to be empty before the next round, whose check of top() must see its own
        // new layer.
        EXPECT_TRUE(bq::testing::waitFor([&] { return BqOverlayStack::of(&window)->top() == nullptr; }));
    }
}

TEST_F(Confirm, AwaitableForm) {
    for (bool confirm : {true, false}) {
        // Starting the task runs it far enough to open the dialog, so the layer is on the stack
        // right afterwards; the task stays suspended until an answer comes.
        auto task = bq::testing::start(bqConfirm(&window, QStringLiteral("Sign out?"), QStringLiteral("Jobs keep running."),
                                                 QStringLiteral("Sign out")));
        BqOverlayLayer* layer = BqOverlayStack::of(&window)->top();
        ASSERT_NE(layer, nullptr);
        if (confirm)
            buttonLabelled(layer, QStringLiteral("Sign out"))->activate();
        else
            key(layer, Qt::Key_Escape);
        EXPECT_EQ(task.finish(bq::testing::kDefaultWaitMs), confirm);
    }
}

TEST_F(Confirm, ClosingTheWindowAnswersFalse) {
    std::optional<bool> got;
    // This test uses its own heap window because it has to destroy the host while the dialog is
    // open.
    auto* w = new QWidget;
    w->resize(400, 300);
    bqConfirm(w, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"), [&](bool v) { got = v; });
    delete w;
    // An empty optional does not equal false, so this passes only if the callback ran during the
    // deletion.
    EXPECT_EQ(got, false);
}

// --- Render checks ----------------------------------------------------------

// Each control in its states, rendered one by one into a sheet.
QImage controlSheet(bool dark) {
    // The theme is applied before any control is built, and the sheet is filled from the same
    // token set, so controls and background match.
    bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
    const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
    QImage out(QSize(560, 300), QImage::Format_ARGB32_Premultiplied);
    out.fill(t.bg);
    QPainter p(&out);
    auto put = [&](QWidget& w, QSize size, QPoint at) { putOnSheet(p, w, size, at, t.bg); };
    const BqButtonKind kinds[] = {BqButtonKind::primary, BqButtonKind::secondary, BqButtonKind::ghost,
                                  BqButtonKind::danger};
    int y = 8;
    for (BqButtonKind kind : kinds) {
        // The columns are plain with an icon, hovered, pressed, focused, disabled and busy. At 88
        // pixels a step the last one starts at 448 and ends at 528, inside the 560 wide sheet.
        for (int state = 0; state < 6; ++state) {
            BqButton b(QStringLiteral("Run"), [] {}, {.icon = state == 0 ? &BqIcons::play : nullptr, .kind = kind});
            if (state == 1) hoverOn(&b);
            if (state == 2) pressOn(&b);
            if (state == 3) focusOn(&b);
            // Taking the callback away disables a button that was built enabled.
            if (state == 4) b.setOnPressed(nullptr);
            if (state == 5) b.setBusy(true);
            put(b, QSize(80, 26), QPoint(8 + state * 88, y));
        }
        // Four rows of 34 bring y from 8 to 144; the later steps lead to 184 and 228, leaving 72
        // pixels for the fields.
        y += 34;
    }
    {
        BqButton s(QStringLiteral("Small"), [] {}, {.kind = BqButtonKind::secondary, .small = true});
        put(s, QSize(60, 22), QPoint(8, y));
        BqIconButton idle(BqIcons::refresh, QStringLiteral("Refresh"), [] {}, 24);
        put(idle, QSize(24, 24), QPoint(80, y));
        BqIconButton hov(BqIcons::refresh, QStringLiteral("Refresh"), [] {}, 24);
        hoverOn(&hov);
        put(hov, QSize(24, 24), QPoint(112, y));
        BqCheck on(true, [](bool) {}, QStringLiteral("On"));
        put(on, QSize(60, 18), QPoint(150, y + 3));
        BqCheck off(false, [](bool) {}, QStringLiteral("Off"));
        put(off, QSize(60, 18), QPoint(220, y + 3));
        BqCheck offHover(false, [](bool) {}, QStringLiteral("Hover"));
        hoverOn(&offHover);
        put(offHover, QSize(70, 18), QPoint(290, y + 3));
        BqSelect sel({{1, QStringLiteral("Last 30 days")}, {2, QStringLiteral("Year")}}, 1, [](QVariant) {});
        put(sel, QSize(140, 26), QPoint(380, y));
    }
    y += 40;
    {
        BqSegmented seg({{1, QStringLiteral("Calls")}, {2, QStringLiteral("Puts")}, {3, QStringLiteral("Both")}}, 2,
                        [](QVariant) {});
        // The hovered entry is not the selected one, so the sheet shows both looks side by side;
        // the tabs do the same.
        hoverOn(seg.entries()[0]);
        put(seg, seg.sizeHint(), QPoint(8, y));
        BqTabs tabs({{1, QStringLiteral("Overview")}, {2, QStringLiteral("Greeks")}, {3, QStringLiteral("Log")}}, 1,
                    [](QVariant) {});
        hoverOn(tabs.entries()[2]);
        put(tabs, QSize(260, 30), QPoint(200, y));
    }
    y += 44;
    {
        BqField f(QStringLiteral("API key"), {.hint = QStringLiteral("paste here"), .note = QStringLiteral("optional")});
        put(f, QSize(240, f.sizeHint().height()), QPoint(8, y));
        BqField m(QStringLiteral("Strike"), {.mono = true});
        m.setText(QStringLiteral("4,125.50"));
        put(m, QSize(240, m.sizeHint().height()), QPoint(280, y));
    }
    // The painter has to let go of the image before it is returned.
    p.end();
    return out;
}

TEST_F(Controls, RenderDark) {
    EXPECT_TRUE(bq::testing::matchesControl(controlSheet(true), control(QStringLiteral("controls_dark.png")),
                                            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 200}));
}

TEST_F(Controls, RenderLight) {
    // Applies the light theme, which TearDown then replaces with the dark one.
    EXPECT_TRUE(bq::testing::matchesControl(controlSheet(false), control(QStringLiteral("controls_light.png")),
                                            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 200}));
}

TEST_F(Controls, ATextAreaWrapsAVeryLongLineAnywhere) {
    // Word wrapping lays out a line without break points in quadratic time;
    // such a line, set or pasted, wraps anywhere, and ordinary text again by words.
    BqTextArea area(QStringLiteral("Request"), 3, 8);
    const QString longLine = QStringLiteral("{\"big\": \"") + QString(200000, QLatin1Char('z')) + QStringLiteral("\"}");
    // One area goes through these cases in order, so the last shows that it returns to word
    // wrapping. The limit applies to a single line: 2,000 characters still wrap by words, 2,001
    // wrap anywhere, even when short lines come first.
    const struct {
        const char* what;
        QString text;
        QTextOption::WrapMode mode;
    } cases[] = {
        {"short lines", QStringLiteral("{\n \"a\": 1\n}"), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"one line of 200,000 characters", longLine, QTextOption::WrapAnywhere},
        {"a line of 2,000 characters", QString(2000, QLatin1Char('x')), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"a line of 2,001 characters after short ones", QStringLiteral("a\nb\n") + QString(2001, QLatin1Char('x')), QTextOption::WrapAnywhere},
        {"short lines again", QStringLiteral("x y"), QTextOption::WrapAtWordBoundaryOrAnywhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        area.setText(c.text);
        EXPECT_EQ(area.editor()->wordWrapMode(), c.mode);
        // Switching the mode must not insert breaks or cut the text.
        EXPECT_EQ(area.text(), c.text);
    }
    // A paste of such a line switches before it is laid out; later typing keeps it.
    area.editor()->moveCursor(QTextCursor::End);
    // The area still holds "x y" in word mode from the last case, so the change of mode below can
    // only come from the paste.
    QApplication::clipboard()->setText(longLine);
    area.editor()->paste();
    EXPECT_EQ(area.editor()->wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_TRUE(area.text().endsWith(longLine));
    area.editor()->insertPlainText(QStringLiteral(" "));
    EXPECT_EQ(area.editor()->wordWrapMode(), QTextOption::WrapAnywhere);
}

}  // namespace

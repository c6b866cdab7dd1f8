#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <bq_design_system/controls.h>
#include <bq_design_system/overlay.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_shell/signed_in_shell.h>

using namespace bq::app;
using namespace bq::app::test;
using bq::testing::waitFor;
using bq_core::Json;

namespace {

QKeyEvent press(int key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return QKeyEvent(QEvent::KeyPress, key, mods, text);
}

struct ShellFixture {
    explicit ShellFixture(bool offline) {
        if (offline) {
            // The start option and the stored session both have to be in place before the
            // controller is made and started below.
            s.options = {{"BQ_OFFLINE", "1"}};
        } else {
            s.addUser("sh@example.test", {{"role", "analyst"}, {"firm", {{"name", "Acme Capital"}, {"tier", "pilot"}}}});
            s.storeSessionOf("sh@example.test");
        }
        controller = s.make();
        run(controller->start());
        window.resize(1280, 800);
        shell = new AppShell(*controller, &window);
        shell->resize(window.size());
        window.show();
        // Replaces the handler's time source, so no test has to sleep. The lambda holds the
        // fixture's address, so the fixture must stay where it was built.
        shell->keys()->now = [this] { return clock; };
    }
    // Lets the queued rebuild run.
    void settle() {
        // The second pass gives a turn to work that the first one leaves queued.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Calls the handler directly, bypassing focus and event delivery. The result is the handler's
    // own answer: true when it took the key, false when the key should go on to others.
    bool key(int k, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent e = press(k, text, mods);
        return shell->keys()->onKey(&e);
    }
    Stands s;
    std::unique_ptr<AppController> controller;
    QWidget window;
    AppShell* shell = nullptr;
    qint64 clock = 1'000'000;
};

}  // namespace

TEST(Shell, OfflineFormOfTheFrame) {
    ShellFixture f(true);
    const BqShell::Params& p = f.shell->frame()->params();
    ASSERT_FALSE(p.crumbs.isEmpty());
    EXPECT_EQ(p.crumbs.front(), QStringLiteral("This machine"));
    EXPECT_EQ(p.crumbs, (QStringList{"This machine", "Data and jobs", "Desk data"}));
    EXPECT_EQ(p.edition, QStringLiteral("Desk"));
    EXPECT_EQ(p.current, QStringLiteral("desk-data"));
    // The sign-in button has to be the last action; the cast gives null if another kind of widget
    // stands there.
    auto* signIn = qobject_cast<BqButton*>(p.actions.back());
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(signIn->label(), QStringLiteral("Sign in"));
    signIn->activate();
    // Read without settling: the phase and the offline flag change within the activation itself.
    EXPECT_EQ(f.controller->phase(), Phase::signedOut);
    EXPECT_FALSE(f.controller->offline());
}

TEST(Shell, SignedInFrameAndSidebarNavigation) {
    ShellFixture f(false);
    {
        // The reference stays inside this block because navigation replaces the frame's
        // parameters; they are fetched again afterwards.
        const BqShell::Params& p = f.shell->frame()->params();
        EXPECT_EQ(p.edition, QStringLiteral("Pro"));
        EXPECT_EQ(p.crumbs, (QStringList{"Acme Capital", "Account and data", "Overview"}));
        EXPECT_EQ(p.current, QString());
    }
    QWidget* before = f.shell->page();
    f.shell->frame()->navigate(QStringLiteral("pressure"));
    EXPECT_EQ(f.controller->route(), QStringLiteral("pressure"));
    f.settle();
    const BqShell::Params& p = f.shell->frame()->params();
    // The marked sidebar entry need not equal the route: the route "pressure" marks "strike-plot",
    // while the last crumb names the page itself.
    EXPECT_EQ(p.current, QStringLiteral("strike-plot"));
    EXPECT_EQ(p.crumbs, (QStringList{"Acme Capital", "Analysis", "Pressure map"}));
    EXPECT_NE(f.shell->page(), before);
    EXPECT_NE(f.shell->sectionFrame()->tabs(), nullptr);
    // A single-tab section shows no tab strip; section title equal to the page title gives two crumbs.
    f.controller->go(QStringLiteral("workspace"));
    f.settle();
    EXPECT_EQ(f.shell->sectionFrame()->tabs(), nullptr);
    EXPECT_EQ(f.shell->frame()->params().crumbs, (QStringList{"Acme Capital", "Workspace"}));
    // A change of the query alone builds a fresh page.
    QWidget* workspace = f.shell->page();
    f.controller->go(QStringLiteral("workspace"), {{QStringLiteral("x"), QStringLiteral("1")}});
    f.settle();
    EXPECT_NE(f.shell->page(), workspace);
}

TEST(Shell, PaletteCommands) {
    ShellFixture f(true);
    std::vector<BqCommand> commands = f.shell->paletteCommands();
    QStringList labels;
    for (const auto& c : commands) labels << c.label;
    EXPECT_EQ(labels.front(), QStringLiteral("Go to Data and jobs: Desk data"));
    EXPECT_TRUE(labels.contains(QStringLiteral("Go to Analysis: Pressure map")));
    // The general commands come after the page commands, so the last six are compared however many
    // pages precede them.
    const QStringList tail = labels.mid(labels.size() - 6);
    EXPECT_EQ(tail, (QStringList{"Light mode", "Larger text", "Smaller text", "Collapse the sidebar",
                                 "Open the Console guide", "Sign out"}));
    // Labels and commands share their indexes, so size - 6 is "Light mode", the first of the tail.
    const BqCommand& theme = commands[commands.size() - 6];
    EXPECT_EQ(theme.icon.name, BqIcons::sun.name);
    EXPECT_EQ(theme.hint, QStringLiteral("Ctrl+D"));
    // The hint shows the typographic minus sign U+2212, not the ASCII hyphen, so a plain "-" would
    // fail here.
    EXPECT_EQ(commands[commands.size() - 4].hint, QStringLiteral("Ctrl+") + QChar(0x2212));
    // Going by the palette.
    for (const auto& c : commands)
        if (c.label == QStringLiteral("Go to Analysis: Pressure map")) c.action();
    EXPECT_EQ(f.controller->route(), QStringLiteral("pressure"));
    commands[commands.size() - 5].action();  // larger text
    EXPECT_DOUBLE_EQ(f.controller->uiScale(), 1.15);
    // Signing out from the palette in offline mode ends offline mode.
    commands.back().action();
    // Signing out finishes through the event loop, so the phase is polled rather than read at
    // once.
    ASSERT_TRUE(waitFor([&] { return f.controller->phase() == Phase::signedOut; }));
    EXPECT_FALSE(f.controller->offline());
}

TEST(Shell, ChordsWithinTheirWindow) {
    ShellFixture f(false);
    struct Step {
        const char* text;
        // Added to the clock before the key is sent, so it is the time since the previous key.
        qint64 advance;
        bool handled;
        const char* route;  // route after the key
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The window is open strictly below 1500: "j" at 1499 after "g" goes to "jobs", at 1500 it
    // passes through. A letter with no target also ends the chord, so "j" after "g", "x" does
    // nothing. A second "g" inside the window completes the chord to "greeks" instead of arming
    // again, but after "q" has ended the chord it arms anew and "k" then reaches "keys".
    const std::vector<Case> cases = {
        {"g then j", {{"g", 0, true, ""}, {"j", 1499, true, "jobs"}}},
        {"g then x passes x", {{"g", 0, true, ""}, {"x", 10, false, ""}, {"j", 10, false, ""}}},
        {"too late", {{"g", 0, true, ""}, {"j", 1500, false, ""}}},
        {"g then g", {{"g", 0, true, ""}, {"g", 100, true, "greeks"}}},
        {"re-armed g", {{"g", 0, true, ""}, {"q", 10, false, ""}, {"g", 10, true, ""}, {"k", 10, true, "keys"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Resets the route, so an empty expected route means that the keys did not navigate.
        f.controller->go(QString());
        for (const Step& st : k.steps) {
            f.clock += st.advance;
            const QString t = QString::fromLatin1(st.text);
            // The key code is derived from the letter: "g" is 6 after "a", and Key_A + 6 is Key_G.
            // This holds for lower-case letters only.
            EXPECT_EQ(f.key(Qt::Key_A + (t.at(0).unicode() - 'a'), t), st.handled) << st.text;
            EXPECT_EQ(f.controller->route(), QString::fromLatin1(st.route)) << st.text;
        }
        // Moves well past the window, so an armed "g" cannot leak into the next case.
        f.clock += 5000;
    }
    // Key releases and repeats are not handled.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
    EXPECT_FALSE(f.shell->keys()->onKey(&release));
    // The last argument marks the press as an auto-repeat, so holding "g" down neither arms nor
    // completes a chord.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"), true);
    EXPECT_FALSE(f.shell->keys()->onKey(&repeat));
}

TEST(Shell, OfflineChordsGoNowhere) {
    ShellFixture f(true);
    EXPECT_TRUE(f.key(Qt::Key_G, QStringLiteral("g")));
    // The "g" is still taken offline, but "j" comes back unhandled and the route stays where the
    // offline start put it.
    EXPECT_FALSE(f.key(Qt::Key_J, QStringLiteral("j")));
    EXPECT_EQ(f.controller->route(), QStringLiteral("desk-data"));
}

TEST(Shell, ControlShortcutsPaletteAndEscape) {
    ShellFixture f(false);
    EXPECT_FALSE(f.key(Qt::Key_Escape));  // nothing open
    // Alt rules the shortcut out, whereas Shift added to Ctrl+K is accepted below.
    EXPECT_FALSE(f.key(Qt::Key_K, {}, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(f.shell->paletteOpen());
    EXPECT_TRUE(f.key(Qt::Key_K, {}, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(f.shell->paletteOpen());
    // With the palette open letters go to its field, "?" does nothing, Escape closes it.
    EXPECT_FALSE(f.key(Qt::Key_G, QStringLiteral("g")));
    EXPECT_TRUE(f.key(Qt::Key_Escape));
    // Escape is taken at once, but the palette closes a little later.
    ASSERT_TRUE(waitFor([&] { return !f.shell->paletteOpen(); }));
    EXPECT_TRUE(f.key(Qt::Key_D, {}, Qt::ControlModifier));
    // The controller starts in dark mode, so one toggle ends in light mode.
    EXPECT_FALSE(f.controller->dark());
    // Meta is accepted in place of Ctrl.
    EXPECT_TRUE(f.key(Qt::Key_B, {}, Qt::MetaModifier));
    EXPECT_TRUE(f.controller->sidebarCollapsed());
    EXPECT_FALSE(f.key(Qt::Key_Equal, QStringLiteral("="), Qt::ControlModifier));  // the scale's own keys
}

TEST(Shell, TypingInAFieldNeverStartsAChord) {
    ShellFixture f(false);
    auto* field = new QLineEdit(f.shell);
    field->show();
    QApplication::setActiveWindow(&f.window);
    field->setFocus();
    // Focus arrives only once the window is active; without this wait the keys could be sent
    // before the field counts as focused.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }));
    // Through the application: the key press reaches the handler before the field.
    QKeyEvent g = press(Qt::Key_G, QStringLiteral("g"));
    QApplication::sendEvent(field, &g);
    QKeyEvent j = press(Qt::Key_J, QStringLiteral("j"));
    QApplication::sendEvent(field, &j);
    EXPECT_EQ(field->text(), QStringLiteral("gj"));
    // The clock has not moved between the two keys, so the chord window is still open; it is the
    // focused field that keeps "g" from arming.
    EXPECT_EQ(f.controller->route(), QString());
    // Ctrl+D acts while typing.
    QKeyEvent d = press(Qt::Key_D, {}, Qt::ControlModifier);
    QApplication::sendEvent(field, &d);
    EXPECT_FALSE(f.controller->dark());
}

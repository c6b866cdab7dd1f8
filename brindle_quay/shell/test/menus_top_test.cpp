// The top bar's key status, text-size menu, account menu and the shortcuts
// sheet, on a signed-in controller over the stand-ins.
#include <bq_app_testing/auth_support.h>

#include <bq_shell/shortcuts_sheet.h>
#include <bq_shell/top_menus.h>

#include <bq_api/format.h>
#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/overlay.h>
#include <bq_testing/run_task.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QDateTime>

using namespace bq::test;
using bq::screens::KeyStatusLook;
using bq::screens::MenuEntry;
using bq_core::Json;

namespace {

// Microseconds, the unit in which keyStatusLook() and keyDaysLeft() are given the time; the clock
// itself is read in milliseconds.
std::int64_t nowUs() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

// An ISO time `hours` from now.
std::string inHours(double hours) {
    // The cast and the date format both drop fractions of a second, so the result can lie slightly
    // early. Cases that sit on a limit therefore add half an hour.
    return QDateTime::currentDateTimeUtc().addSecs(static_cast<qint64>(hours * 3600)).toString(Qt::ISODate).toStdString();
}

// Writes a menu as a list of strings, with "--" for a divider and "* " ahead of a checked entry,
// so that one comparison checks order, dividers and marks together.
QStringList texts(const std::vector<MenuEntry>& entries) {
    QStringList out;
    for (const MenuEntry& e : entries)
        out << (e.kind == MenuEntry::Kind::divider ? QStringLiteral("--") : (e.checked ? "* " : "") + e.text);
    return out;
}

}  // namespace

TEST(KeyStatusLook, ByActiveAndExpiringKeys) {
    const std::int64_t now = nowUs();
    const std::string soon = inHours(24 * 10);
    struct Case {
        Json keys;
        KeyStatusLook want;
    };
    // A key ten days from expiry sets the text even beside one with forty days left. An unreadable
    // date counts as active without a warning, and a revoked key is ignored although its date is
    // near. In the last case 336.5 hours are cut to 336, which is 14 days and not less.
    const std::vector<Case> cases = {
        {Json::array({{{"status", "active"}, {"expires", inHours(24 * 40)}}, {{"status", "active"}, {"expires", soon}}}),
         {"Key expires " + bq_api::bqDay(Json(soon)), BqTone::warn}},
        {Json::array({{{"status", "active"}}}), {"1 active key", BqTone::ok}},
        {Json::array({{{"status", "active"}}, {{"status", "active"}}, {{"status", "active"}, {"expires", "bad"}}}),
         {"3 active keys", BqTone::ok}},
        {Json::array({{{"status", "revoked"}, {"expires", soon}}, {{"status", "expired"}}}), {"No active key", BqTone::bad}},
        {Json::array(), {"No active key", BqTone::bad}},
        // Exactly 14 days is not expiring; a little less is.
        {Json::array({{{"status", "active"}, {"expires", inHours(24 * 14 + 0.5)}}}), {"1 active key", BqTone::ok}},
    };
    for (const Case& c : cases) EXPECT_EQ(bq::screens::keyStatusLook(c.keys, now), c.want) << c.keys.dump();
    // Having no key list differs from having an empty one: the first is neutral, the second is
    // bad.
    EXPECT_EQ(bq::screens::keyStatusLook(std::nullopt, now), (KeyStatusLook{"API keys", BqTone::neutral}));

    // Days left: whole hours cut toward zero over 24.
    EXPECT_DOUBLE_EQ(bq::screens::keyDaysLeft({{"expires", inHours(36.5)}}, now), 1.5);
    // 13.9 days are 333.6 hours, cut to 333, and 333 / 24 is 13.875.
    EXPECT_LT(bq::screens::keyDaysLeft({{"expires", inHours(24 * 13.9)}}, now), 14);
    // Infinity stands for a missing or unreadable date, so such a key does not fall below a limit
    // of days.
    EXPECT_TRUE(std::isinf(bq::screens::keyDaysLeft(Json::object(), now)));
    EXPECT_TRUE(std::isinf(bq::screens::keyDaysLeft({{"expires", "soon"}}, now)));
    EXPECT_LT(bq::screens::keyDaysLeft({{"expires", inHours(-30)}}, now), 0);
}

TEST(TextSizeSteps, StepsBetweenTheLevels) {
    using bq::screens::uiScaleStep;
    // The step goes to the next level beyond the present scale and stays put at the ends, 0.9 and
    // 2.0. A scale between two levels works too: up from 1.1501 leads to 1.3.
    EXPECT_EQ(uiScaleStep(1, 1.0), 1.15);
    EXPECT_EQ(uiScaleStep(-1, 0.9), 0.9);
    EXPECT_EQ(uiScaleStep(1, 2.0), 2.0);
    EXPECT_EQ(uiScaleStep(1, 1.1501), 1.3);
    EXPECT_EQ(uiScaleStep(-1, 1.15), 1.0);
}

namespace {

class TopBar : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stands.open()); }
    StandIns stands;
};

}  // namespace

TEST_F(TopBar, KeyStatusLoadsOnceAndLeadsToTheKeysPage) {
    // The answer must be in place before the widget is made, as the widget loads the keys by
    // itself.
    stands.hosted.answer("GET", QStringLiteral("keys"), 200,
                         {{"keys", {{{"key_id", "k1"}, {"status", "active"}}, {{"key_id", "k2"}, {"status", "active"}}}},
                          {"endpoint", "https://keys.example.test/live"}});
    ASSERT_TRUE(stands.signIn("ann@example.test"));
    auto* status = new bq::screens::KeyStatus(*stands.ctl);
    Host host(status, {300, 40});
    ASSERT_TRUE(waitFor([&] { return status->loaded(); }));
    EXPECT_EQ(status->look(), (KeyStatusLook{"2 active keys", BqTone::ok}));
    EXPECT_EQ(status->tooltip(), "API keys");
    // Left its dot only by a full bar, it says its status in the tooltip.
    status->resize(status->minimumSizeHint());
    EXPECT_EQ(status->tooltip(), "API keys: 2 active keys");
    status->resize(status->sizeHint());
    EXPECT_EQ(status->tooltip(), "API keys");
    EXPECT_TRUE(status->focusable());
    bq::screens::KeyStatus second(*stands.ctl);
    ASSERT_TRUE(waitFor([&] { return second.loaded(); }));
    // The second widget reports loaded, yet the count stays at one, so the two share the first
    // result. It is waited for first, or a late request could escape the count.
    EXPECT_EQ(stands.hosted.requestsTo("keys").size(), 1);
    status->activate();
    EXPECT_EQ(stands.ctl->route(), "keys");
}

TEST_F(TopBar, AFailedKeyRequestShowsTheNeutralText) {
    stands.hosted.answer("GET", QStringLiteral("keys"), 500, {{"error", "nope"}});
    ASSERT_TRUE(stands.signIn("ann@example.test"));
    bq::screens::KeyStatus status(*stands.ctl);
    // loaded() becomes true for a failed request as well; it says that the request is over, not
    // that there are keys.
    ASSERT_TRUE(waitFor([&] { return status.loaded(); }));
    EXPECT_EQ(status.look(), (KeyStatusLook{"API keys", BqTone::neutral}));
}

TEST_F(TopBar, TextSizeKeepsItsTextInACrowdedBar) {
    // Beside a path that takes every pixel it is given, the percentage keeps
    // the width of its text at every level (an elided "1…" says nothing).
    QWidget bar;
    bar.setAttribute(Qt::WA_DontShowOnScreen);
    auto* row = new QHBoxLayout(&bar);
    auto* path = new QLabel(QStringLiteral("Quay Capital  ›  Modules  ›  Volatility Surface Builder  ›  a long path"));
    path->setMinimumWidth(0);
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* size = new bq::screens::TextSize(*stands.ctl);
    row->addWidget(path, 1);
    row->addWidget(size);
    // Asks for far less width than the path wants, so that the layout has to choose which widget
    // gives way.
    bar.resize(30, 40);
    bar.show();
    for (const double scale : {1.0, 1.75}) {
        stands.ctl->setUiScale(scale);
        // A new scale changes the size hint, so the layout is run again before the width is
        // compared with it.
        QCoreApplication::processEvents();
        bar.layout()->activate();
        EXPECT_EQ(size->width(), size->sizeHint().width()) << scale;
    }
    stands.ctl->setUiScale(1.0);
}

TEST_F(TopBar, TextSizeMenuMarksTheCurrentLevelAndSetsTheScale) {
    auto* size = new bq::screens::TextSize(*stands.ctl);
    Host host(size, {1200, 600});
    EXPECT_EQ(size->percentText(), "100%");
    EXPECT_EQ(size->tooltip(), "Text size (100%)");
    // Entries 0 and 1 step up and down, 2 is the divider and 3 to 9 are the levels; the indexes
    // used below rest on this order.
    EXPECT_EQ(texts(size->menuEntries()), (QStringList{"A+  Larger text", "A−  Smaller text", "--", "90%",
                                                       "* 100% (default)", "115%", "130%", "150%", "175%", "200%"}));
    stands.ctl->setUiScale(1.15);
    EXPECT_EQ(size->percentText(), "115%");
    EXPECT_EQ(size->tooltip(), "Text size (115%)");
    EXPECT_EQ(texts(size->menuEntries())[5], "* 115%");

    BqOverlayLayer* layer = size->openMenu();
    ASSERT_NE(layer, nullptr);
    auto* list = qobject_cast<bq::screens::TopMenuList*>(layer->content());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->geometry().top(), size->mapTo(&host.window, QPoint(0, 0)).y() + 36);
    // At 1.15 the value of "Larger text" is the next level, so choosing it gives 1.3.
    ASSERT_TRUE(list->choose(size->menuEntries()[0].value));  // larger
    EXPECT_DOUBLE_EQ(stands.ctl->uiScale(), 1.3);
    EXPECT_TRUE(waitFor([&] { return BqOverlayStack::of(&host.window)->layers().empty(); }));

    stands.ctl->setUiScale(2.0);
    EXPECT_EQ(size->menuEntries()[0].value.toDouble(), 2.0);  // larger offers 2.0 again
    size->choose(size->menuEntries()[3].value);                // 90%
    EXPECT_DOUBLE_EQ(stands.ctl->uiScale(), 0.9);
    stands.ctl->setUiScale(1.0);
}

TEST_F(TopBar, AccountMenuEntriesAndActions) {
    ASSERT_TRUE(stands.signIn("ann@example.test", "admin"));
    auto* menu = new bq::screens::UserMenu(*stands.ctl, *stands.ctl->me());
    Host host(menu, {1400, 700});
    EXPECT_EQ(menu->tooltip(), "Account");
    // The email depends on the window's width: it is shown at 1400 pixels and hidden at 1300, at
    // the end of the test.
    EXPECT_TRUE(menu->emailShown());
    const auto entries = menu->menuEntries();
    EXPECT_EQ(texts(entries), (QStringList{"ann@example.test", "--", "Team and security", "API keys", "Usage and billing",
                                           "Light mode", "Keyboard shortcuts", "Support", "--", "Sign out"}));
    EXPECT_EQ(entries[0].detail, "Admin · Quay Capital");
    EXPECT_EQ(entries[0].kind, MenuEntry::Kind::header);

    menu->choose(QStringLiteral("usage"));
    EXPECT_EQ(stands.ctl->route(), "usage");
    menu->choose(QStringLiteral("theme"));
    EXPECT_FALSE(stands.ctl->dark());
    // entries is a snapshot from before the change, so the menu is asked again.
    EXPECT_EQ(menu->menuEntries()[5].text, "Dark mode");
    menu->choose(QStringLiteral("theme"));

    QStringList opened;
    // The opener is replaced so that the address lands in a list and no mail program is started.
    // The lambda refers to a local variable, so the opener has to be reset before the test ends.
    bq::auth::setAddressOpener([&](const QString& url) { opened << url; });
    menu->choose(QStringLiteral("support"));
    bq::auth::setAddressOpener(nullptr);
    EXPECT_EQ(opened, QStringList{"mailto:" + bq::auth::authAddresses().supportEmail + "?subject=Brindle%20Quay"});

    menu->choose(QStringLiteral("keysList"));
    auto layers = BqOverlayStack::of(&host.window)->layers();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]->content()->objectName(), "shortcutsSheet");
    layers[0]->close();

    // From the open menu: choosing "Sign out" closes it and signs out.
    BqOverlayLayer* layer = menu->openMenu();
    auto* list = qobject_cast<bq::screens::TopMenuList*>(layer->content());
    ASSERT_TRUE(list->choose(QStringLiteral("out")));
    ASSERT_TRUE(waitFor([&] { return stands.ctl->phase() == bq::app::Phase::signedOut; }));
    EXPECT_FALSE(list->choose(QStringLiteral("nothing")));

    host.window.resize(1300, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu->emailShown());
}

TEST(AccountBadge, TwoLettersOrAQuestionMark) {
    // The badge takes the first two characters in capitals; a single one is not enough.
    EXPECT_EQ(bq::screens::UserMenu::badgeText("a"), "?");
    EXPECT_EQ(bq::screens::UserMenu::badgeText(""), "?");
    EXPECT_EQ(bq::screens::UserMenu::badgeText("ann@example.test"), "AN");
}

TEST_F(TopBar, AnalystHeader) {
    ASSERT_TRUE(stands.signIn("bo@example.test", "analyst"));
    bq::screens::UserMenu menu(*stands.ctl, *stands.ctl->me());
    EXPECT_EQ(menu.menuEntries()[0].detail, "Analyst · Quay Capital");
}

TEST(ShortcutsSheet, RowsAndClosing) {
    const auto rows = bq::screens::shortcutRows();
    ASSERT_EQ(rows.size(), 17u);
    const QString m = bq::screens::modKey();
    EXPECT_EQ(rows[0], std::make_pair(m + "K", QStringLiteral("Command palette: every screen, symbol and action")));
    EXPECT_EQ(rows[3].first, m + "=  " + m + "−  " + m + "0");
    EXPECT_EQ(rows[15], std::make_pair(QStringLiteral("?"), QStringLiteral("This list")));
    EXPECT_EQ(rows[16], std::make_pair(QStringLiteral("esc"), QStringLiteral("Close a menu or dialog")));

    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(900, 800);
    window.show();
    // The task is started and left pending. It ends when the sheet is closed, so waiting for it
    // here would block.
    auto shown = bq::testing::start(bq::screens::showShortcuts(&window));
    auto layers = BqOverlayStack::of(&window)->layers();
    ASSERT_EQ(layers.size(), 1u);
    QWidget* sheet = layers[0]->content();
    EXPECT_LE(sheet->width(), 460);
    auto* close = sheet->findChild<BqIconButton*>(QStringLiteral("close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), "Close");
    EXPECT_FALSE(shown.done());
    // A QPointer turns null when its object is deleted, which is how the test sees that the layer
    // is really gone and not just hidden.
    QPointer<BqOverlayLayer> layer(layers[0]);
    close->activate();
    EXPECT_TRUE(waitFor([&] { return layer.isNull(); }));
    EXPECT_NO_THROW(shown.finish(bq::testing::kDefaultWaitMs));
}

// Offline the shell takes no "g" chords, so the sheet offers none; no key
// cell runs into its description, and no description is cut (in the program's
// own faces, which wrap two of the descriptions at the sheet's width).
TEST(ShortcutsSheet, OfflineRowsAndCellsThatFit) {
    // The faces must be loaded before the sheet is built, since the widths and wraps below are
    // measured with them.
    ASSERT_EQ(bq::loadFonts(), QString());
    const auto offline = bq::screens::shortcutRows(true);
    EXPECT_EQ(offline.size(), 10u);
    for (const auto& row : offline) EXPECT_FALSE(row.first.startsWith(QStringLiteral("g "))) << row.first.toStdString();

    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1024, 768);
    window.show();
    QPointer<BqOverlayLayer> layer(bq::screens::openShortcuts(&window));
    ASSERT_TRUE(layer);
    QWidget* sheet = layer->content();
    QCoreApplication::processEvents();
    const auto kbds = sheet->findChildren<BqKbd*>();
    // The sheet opened here shows the full list, with one key cell for each row.
    ASSERT_EQ(kbds.size(), bq::screens::shortcutRows().size());
    for (BqKbd* kbd : kbds) {
        QWidget* cell = kbd->parentWidget();
        // Two separate checks: the keys fit into their cell, and they got the width they ask for
        // rather than being squeezed.
        EXPECT_LE(kbd->sizeHint().width(), cell->width());
        EXPECT_GE(kbd->width(), kbd->sizeHint().width());
    }
    for (QLabel* text : sheet->findChildren<QLabel*>()) {
        if (!text->wordWrap()) continue;
        // heightForWidth() is the height that the wrapped text needs at its real width; a lower
        // label would cut off its last line.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
    }
    layer->close();
}

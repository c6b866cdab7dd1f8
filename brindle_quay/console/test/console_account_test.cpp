// The account pages over the seeded firm: usage, audit log, API keys, team.
#include "console_support.h"
#include <algorithm>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include <bq_api/format.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>

#include <bq_console/audit.h>
#include <bq_console/keys.h>
#include <bq_console/team.h>
#include <bq_console/usage.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {

// Confirmations answered by the test; the questions recorded.
struct Confirms {
    // Read when a question is asked, not when the hook is set, so a test can refuse first and then
    // set this to true to accept the same action.
    bool answer = true;
    std::vector<QString> titles;
    Confirms() {
        // The hook keeps this object's address, so a Confirms has to stay alive, at the same
        // place, for as long as a page can still ask something.
        consolePlatform().confirm = [this](QWidget*, QString title, QString, QString) -> QCoro::Task<bool> {
            titles.push_back(title);
            const bool a = answer;
            co_return a;
        };
    }
};

// Copies the recorded writes of one method in the order they were recorded, so at(0) and at(1) in
// the tests mean the first and second of that method. An empty result is how a test shows that
// nothing was sent.
std::vector<Json> writesTo(const bq::testing::StandFirm& f, const std::string& method) {
    std::vector<Json> out;
    for (const Json& w : f.writes)
        if (w["method"] == method) out.push_back(w);
    return out;
}

}  // namespace

// Checks the two formatting functions without a page. In the second case 1550 ms reads as 1.6 s,
// the quotes given as the text "1200" get a thousands separator, and a month cost of 50 against a
// cap of 200 gives 25.0%. Without a numeric cap there is no fourth figure.
TEST(ConsoleUsage, FiguresAndDayLabels) {
    const struct {
        const char* what;
        Json usage;
        // The length matters as well as the texts: three entries mean that no cost figure may
        // appear, four that it must.
        std::vector<const char*> values;
    } cases[] = {
        {"no days", Json::object(), {"0", "0", "0.0 s"}},
        {"a cost cap makes four figures",
         Json{{"limits", {{"cost_cap_usd", 200}, {"month_cost_usd", 50}}},
              {"days", {{{"day", "2025-03-05"}, {"requests", 3}, {"quotes", "1200"}, {"compute_ms", 1550}}}}},
         {"3", "1,200", "1.6 s", "25.0%"}},
        {"a cap without month cost counts it as 0", Json{{"limits", {{"cost_cap_usd", 10}}}}, {"0", "0", "0.0 s", "0.0%"}},
        {"a cap that is no number is none", Json{{"limits", {{"cost_cap_usd", "lots"}}}}, {"0", "0", "0.0 s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto k = usageKpis(bq_api::Usage(c.usage));
        // Stops the test on a wrong count, because the loop below runs over k and would otherwise
        // read past the end of c.values.
        ASSERT_EQ(k.size(), c.values.size());
        for (std::size_t i = 0; i < k.size(); ++i) EXPECT_EQ(k[i].value, QString::fromUtf8(c.values[i]));
    }
    EXPECT_EQ(usageDayLabel(QStringLiteral("2025-03-05")), QStringLiteral("Mar 5"));
    EXPECT_EQ(usageDayLabel(QStringLiteral("2025-12-31")), QStringLiteral("Dec 31"));
    // A text that is no calendar date comes back unchanged: neither "W1" nor a thirteenth month
    // may turn into a month name or an empty label.
    EXPECT_EQ(usageDayLabel(QStringLiteral("W1")), QStringLiteral("W1"));
    EXPECT_EQ(usageDayLabel(QStringLiteral("2025-13-01")), QStringLiteral("2025-13-01"));
}

TEST(ConsoleUsage, ThePageOverTheSeededFirm) {
    Firm f;
    auto* page = new UsageScreen(*f.ctl);
    Shown shown(page);
    // The page is filled from answers that arrive through the event loop, so its parts are waited
    // for and not looked up right after showing it.
    ASSERT_TRUE(waitFor([&] { return page->findChild<BqKpiStrip*>(QStringLiteral("usageKpis")) != nullptr; }));
    QCoreApplication::processEvents();
    // The plans in the fixed order; only the answer's plan id is accented, "api" has no rule.
    std::vector<QString> plans;
    for (StatusRow* r : visibleOf<StatusRow>(page)) {
        plans.push_back(r->title());
        // Both sides are booleans, so this checks two things at once: the team plan has the accent
        // tone, and a row with another name must not have it.
        EXPECT_EQ(r->tone() == BqTone::accent, r->objectName() == QStringLiteral("plan:team")) << r->title().toStdString();
    }
    // Comparing the whole list checks the order and also that no further StatusRow is visible on
    // the page.
    EXPECT_EQ(plans, (std::vector<QString>{"Pilot", "Team", "Enterprise", "API"}));
    auto* byKey = page->findChild<BqTable<Json>*>(QStringLiteral("usageByKey"));
    ASSERT_NE(byKey, nullptr);
    ASSERT_EQ(byKey->rows().size(), 2u);
    EXPECT_EQ(byKey->column(4).text(1), QStringLiteral("1.23"));
    buttonOf(page, QStringLiteral("Write about billing"))->activate();
    // An assertion and not an expectation, since back() on an empty list is undefined.
    ASSERT_FALSE(f.rec.links.empty());
    EXPECT_TRUE(f.rec.links.back().startsWith(QStringLiteral("mailto:")));
    // Only the scheme and the subject are fixed here; the address between them is left open. The
    // space in the subject has to be percent-encoded as %20.
    EXPECT_TRUE(f.rec.links.back().endsWith(QStringLiteral("?subject=Brindle%20Quay%20billing")));
}

TEST(ConsoleAudit, AdminsSeeTheLogNewestFirstAnalystsANote) {
    // The "text" entry is left out of the detail line, a boolean is written as a word, and the
    // pairs keep the order they were given in: route before ok, not alphabetical.
    EXPECT_EQ(bq_api::AuditEvent(Json{{"detail", {{"text", "x"}, {"route", "v1/greeks"}, {"ok", true}}}}).detailText(),
              QStringLiteral("route=v1/greeks ok=true"));
    Firm f;
    // Added before the page exists, so that its first read already contains an event that has no
    // time.
    f.firm->audit["events"].push_back({{"action", "undated"}});
    auto* page = new AuditScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return page->findChild<BqTable<bq_api::AuditEvent>*>(QStringLiteral("auditTable")) != nullptr; }));
    auto* t = page->findChild<BqTable<bq_api::AuditEvent>*>(QStringLiteral("auditTable"));
    // shownRows() holds indexes into rows() in display order, so a displayed event is
    // rows()[order[i]]. Indexing rows() directly would give the order of the data, not of the
    // screen.
    const auto& order = t->shownRows();
    ASSERT_EQ(order.size(), 7u);  // with the two module runs' events
    EXPECT_EQ(t->rows()[order.front()].action(), QStringLiteral("module.run"));
    EXPECT_EQ(t->rows()[order.back()].action(), QStringLiteral("undated"));  // no time sorts last
    t->tapHeading(0);
    // The undated event must still be last after the tap on the heading, so a missing time cannot
    // simply be sorted as the smallest or largest value. The order is asked for again here because
    // the tap may have changed it.
    EXPECT_EQ(t->rows()[t->shownRows().back()].action(), QStringLiteral("undated"));

    // A second firm with its own server, so the request list checked below holds nothing of the
    // admin's page above.
    Firm analyst({.role = "analyst"});
    auto* other = new AuditScreen(*analyst.ctl);
    Shown shown2(other);
    EXPECT_TRUE(waitFor([&] { return showsNote(other, QStringLiteral("The audit log is for firm admins.")); }));
    // A few more turns of the event loop give a late request time to reach the server; without
    // them the check below could pass merely because it ran too early.
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    for (const auto& r : analyst.apiServer.requests()) EXPECT_FALSE(r.path.endsWith(QStringLiteral("/audit")));
}

TEST(ConsoleKeys, WhoMayRevokeAndTheQuickStart) {
    const struct {
        const char* what;
        Json key;
        bool admin;
        bool revocable;
    } cases[] = {
        {"an active key for an admin", {{"key_id", "a"}, {"status", "active"}}, true, true},
        {"the console's own key never", {{"key_id", "c"}, {"status", "active"}, {"purpose", "console"}}, true, false},
        {"a revoked key", {{"key_id", "r"}, {"status", "revoked"}}, true, false},
        {"an analyst", {{"key_id", "a"}, {"status", "active"}}, false, false},
    };
    // The first case meets all the conditions and the others each break one: the key has to be
    // active, must not have the purpose "console", and the user has to be an admin.
    for (const auto& c : cases) EXPECT_EQ(revocable(bq_api::ApiKey(c.key), c.admin), c.revocable) << c.what;
    const QString q = keysQuickStart(QStringLiteral("https://e.test"));
    // The base address passed in goes directly before the route, and the first line ends in a
    // backslash and a newline, so the shell reads the command on into the next line.
    EXPECT_TRUE(q.startsWith(QStringLiteral("curl -s https://e.test/v1/greeks/named \\\n")));
    EXPECT_TRUE(q.contains(QStringLiteral("# batch: create a job, PUT the file, poll")));
}

TEST(ConsoleKeys, CreateShowsTheSecretOnceAndEnterWhileBusyIsIgnored) {
    // The sandbox tier is needed for the create row; a pilot firm gets a note in its place and has
    // no name field to type into.
    Firm f({.tier = "sandbox"});
    auto* page = new KeysScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return page->findChild<QWidget*>(QStringLiteral("keysTable")) != nullptr; }));
    // A name of blanks is "Programmatic"; a second Enter while the first runs sends nothing.
    ASSERT_TRUE(waitFor([&] { return page->nameField() != nullptr; }));
    page->nameField()->setText(QStringLiteral("   "));
    emit page->nameField()->lineEdit()->returnPressed();
    // Sent with no turn of the event loop in between, so it arrives while the first create still
    // waits for its answer. This works only if create marks the page busy before it first waits,
    // which the next check confirms.
    emit page->nameField()->lineEdit()->returnPressed();
    EXPECT_TRUE(page->busy());
    ASSERT_TRUE(waitFor([&] { return page->createdKey().has_value() && !page->busy(); }));
    ASSERT_EQ(writesTo(*f.firm, "POST").size(), 1u);
    // The blanks are replaced before sending: the server receives the default name, not the three
    // spaces.
    EXPECT_EQ(writesTo(*f.firm, "POST")[0]["body"], (Json{{"name", "Programmatic"}}));
    const QString secret = QString::fromStdString((*page->createdKey())["value"].get<std::string>());
    ASSERT_TRUE(waitFor([&] { return page->findChild<BqCode*>(QStringLiteral("newKeyValue")) != nullptr; }));
    // The secret is in the page only: not in the cached list, and a new page has no box.
    auto* again = new KeysScreen(*f.ctl);
    Shown shown2(again);
    ASSERT_TRUE(waitFor([&] { return again->findChild<QWidget*>(QStringLiteral("keysTable")) != nullptr; }));
    EXPECT_EQ(again->findChild<QWidget*>(QStringLiteral("newKeyBox")), nullptr);
    // Each key of the firm's list is searched as dumped text, so the secret would be found under
    // whatever field it was stored.
    for (const Json& k : f.firm->keys["keys"]) EXPECT_EQ(k.dump().find(secret.toStdString()), std::string::npos);
}

// A key's expiry reads as a day, as the console dates things elsewhere, and
// whole in its column at the page width of a 1440 px window (a stamp with
// its time of day was cut to "2027-03-17T07:…").
TEST(ConsoleKeys, ExpiryReadsAsADayWholeInItsColumn) {
    Firm f({.tier = "sandbox"});
    auto* page = new KeysScreen(*f.ctl);
    Shown shown(page, {1236, 860});
    QWidget* table = nullptr;
    // The lambda stores the widget as well as testing for it, so the table is set once the wait
    // succeeds.
    ASSERT_TRUE(waitFor([&] { return (table = page->findChild<QWidget*>(QStringLiteral("keysTable"))) != nullptr; }));
    QApplication::processEvents();
    // Has to exist before grab(), which makes the table paint: the probe's texts are read
    // afterwards to see what was drawn.
    BqTextProbe probe;
    table->grab();
    int dated = 0;
    for (const Json& k : f.firm->keys["keys"]) {
        // A key whose expiry is missing or null has no day to look for; the count at the end makes
        // sure that not all keys are skipped here.
        if (!k.contains("expires") || !k["expires"].is_string()) continue;
        const QString day = bq_api::bqDay(k["expires"]);
        ASSERT_FALSE(day.isEmpty()) << k["expires"];
        ++dated;
        const auto drawn = std::find_if(probe.texts.begin(), probe.texts.end(),
                                        [&](const BqDrawnText& d) { return d.text == day; });
        ASSERT_NE(drawn, probe.texts.end()) << day.toStdString();
        // The text handed to the painter and the text that was visible must agree; a column that
        // is too narrow would shorten the second.
        EXPECT_EQ(drawn->shown, drawn->text);
    }
    // Without this the test would pass on a list with no dated keys, having compared nothing.
    EXPECT_GE(dated, 2);
}

TEST(ConsoleKeys, RevokeAsksFirstAndPilotFirmsGetTheNote) {
    Firm f;  // a pilot firm: no create row
    Confirms confirms;
    auto* page = new KeysScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return page->findChild<QWidget*>(QStringLiteral("keysTable")) != nullptr; }));
    // Once the account is read; before it, neither a create row nor a note.
    ASSERT_TRUE(waitFor([&] { return showsTextStarting(page, QStringLiteral("Keys of pilot and production firms are issued")); }));
    EXPECT_EQ(buttonOf(page, QStringLiteral("Create key")), nullptr);
    // The user is an admin here, so the reason shown has to be the firm's tier and not the user's
    // role.
    EXPECT_FALSE(showsText(page, QStringLiteral("Only firm admins create keys.")));
    const bq_api::ApiKey desk(f.firm->keys["keys"][0]);
    confirms.answer = false;
    page->revoke(desk);
    ASSERT_TRUE(waitFor([&] { return confirms.titles.size() == 1; }));
    // The question has been answered with no by now; one more turn lets a DELETE sent in spite of
    // that show up before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(writesTo(*f.firm, "DELETE").empty());
    confirms.answer = true;
    page->revoke(desk);
    // No toast may exist yet while waiting, so lastToast() is tested before its text is read.
    ASSERT_TRUE(waitFor([&] { return f.rec.lastToast() && f.rec.lastToast()->text == QStringLiteral("Key revoked."); }));
    EXPECT_EQ(writesTo(*f.firm, "DELETE").at(0)["path"], "keys/bqk_7f3a");
    // Revoking changes the key's status and leaves its entry in the list, so it can still be read
    // at index 0.
    EXPECT_EQ(f.firm->keys["keys"][0]["status"], "revoked");
}

// The page rebuilds after a create or an invite; the keyboard focus stays in
// it (typing must not land in the window's other fields, such as the symbol
// box of the frame), on the control that was used when it is there again.
TEST(ConsoleAccountFocus, StaysInThePageAfterACreateOrAnInvite) {
    struct Case {
        const char* what;
        // A factory and not a page, because each case needs its own firm and the page is built on
        // that firm's controller.
        std::function<ConsolePage*(bq::app::AppController&)> make;
        QString button;
        std::string tier;  // keys are created on sandbox firms only
        QString used;      // the control that has the focus: the button, or a field (its line edit)
    };
    const auto keys = [](bq::app::AppController& c) -> ConsolePage* { return new KeysScreen(c); };
    const auto team = [](bq::app::AppController& c) -> ConsolePage* { return new TeamScreen(c); };
    const Case cases[] = {
        {"create a key", keys, QStringLiteral("createKey"), "sandbox", QStringLiteral("createKey")},
        {"create a key from its name field", keys, QStringLiteral("createKey"), "sandbox", QStringLiteral("keyName")},
        {"send an invite", team, QStringLiteral("sendInvite"), "pilot", QStringLiteral("sendInvite")},
        {"send an invite from the email field", team, QStringLiteral("sendInvite"), "pilot", QStringLiteral("inviteEmail")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Firm f({.tier = k.tier});
        ConsolePage* page = k.make(*f.ctl);
        Shown shown(page);
        // A field in the same window but outside the page. When a rebuild destroys the focused
        // control, Qt may pass the focus on to another widget of the window, and this one gives it
        // somewhere wrong to go.
        auto* symbolBox = new QLineEdit(&shown.window);
        symbolBox->setGeometry(0, 0, 100, 20);
        symbolBox->show();
        QApplication::setActiveWindow(&shown.window);
        // The rebuild may delete this control; a QPointer then becomes null, where a plain pointer
        // would dangle.
        QPointer<QWidget> used;
        ASSERT_TRUE(waitFor([&] { return (used = page->findChild<QWidget*>(k.used)) != nullptr; }));
        // A BqField wraps a line edit, and it is the inner widget that takes the keys, so the
        // focus is put there and compared there.
        if (auto* field = qobject_cast<BqField*>(used.data())) used = field->lineEdit();
        used->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(shown.window.focusWidget(), used.data());
        const int before = page->builds();
        // Exactly one of the two casts succeeds for a case. The action is called directly and not
        // by a click, so that the focus stays on the control under test, also when that is a
        // field.
        if (auto* keys = qobject_cast<KeysScreen*>(page)) keys->create();
        if (auto* team = qobject_cast<TeamScreen*>(page)) {
            team->emailField()->setText(QStringLiteral("dee@example.test"));
            team->invite();
        }
        ASSERT_TRUE(waitFor([&] {
            auto* keys = qobject_cast<KeysScreen*>(page);
            auto* team = qobject_cast<TeamScreen*>(page);
            // Being idle is not enough, as the page could still be showing its old controls. With
            // builds() at 3 before the action, the wait goes on until it is at least 5.
            if (page->builds() < before + 2 || (keys ? keys->busy() : team->busy())) return false;
            // The list read again after the write: its control is back.
            for (QWidget* w : page->findChildren<QWidget*>(k.button))
                if (w->isVisible() && w->isEnabled()) return true;
            return false;
        }));
        QApplication::processEvents();
        QApplication::processEvents();
        // Asked of the window and not of the application: a window remembers its focus child even
        // if the platform never made it active.
        QWidget* now = shown.window.focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now, symbolBox);
        EXPECT_TRUE(page->isAncestorOf(now)) << now->metaObject()->className();
        // On the control of the new build that was used: typing goes on into it.
        const bool onUsed = now->objectName() == k.used ||
                            (now->parentWidget() && now->parentWidget()->objectName() == k.used);
        EXPECT_TRUE(onUsed) << now->metaObject()->className() << " " << now->objectName().toStdString();
    }
}

TEST(ConsoleTeam, AnAnalystSeesPlainRolesAndNoAdminControls) {
    Firm f({.role = "analyst"});
    auto* page = new TeamScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return page->findChild<QWidget*>(QStringLiteral("members")) != nullptr; }));
    EXPECT_EQ(buttonOf(page, QStringLiteral("Audit log")), nullptr);
    EXPECT_EQ(buttonOf(page, QStringLiteral("Send invite")), nullptr);
    EXPECT_EQ(buttonOf(page, QStringLiteral("Remove")), nullptr);
    // No select at all is visible: neither one for a member's role nor one for the role of an
    // invitation. The role is shown as plain text instead.
    EXPECT_TRUE(visibleOf<BqSelect>(page).empty());
    EXPECT_TRUE(showsText(page, QStringLiteral("admin")));
    // Waited for separately, because the members being there does not mean that the passkeys have
    // been read.
    ASSERT_TRUE(waitFor([&] { return showsText(page, QStringLiteral("No passkeys yet.")); }));
}

TEST(ConsoleTeam, AdminsInviteChangeRolesAndRemove) {
    Firm f;
    Confirms confirms;
    auto* page = new TeamScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return page->findChild<QWidget*>(QStringLiteral("members")) != nullptr; }));
    // No select or "Remove" on the own row; the invited member shows its badge.
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("role:u-ann")), nullptr);
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("role:u-cai")), nullptr);
    bool badge = false;
    // Counts a visible badge that carries no object name, which is how the invited member's badge
    // is told apart here.
    for (BqBadge* b : visibleOf<BqBadge>(page)) badge = badge || b->objectName().isEmpty();
    EXPECT_TRUE(badge);
    // A refused invitation still empties the field.
    ASSERT_TRUE(waitFor([&] { return page->emailField() != nullptr; }));
    page->emailField()->setText(QStringLiteral("  not-an-address "));
    page->invite();
    ASSERT_TRUE(waitFor([&] { return !page->busy(); }));
    // The blanks around the address are cut off before sending, and the role is "analyst" as long
    // as none was chosen.
    EXPECT_EQ(writesTo(*f.firm, "POST").at(0)["body"], (Json{{"email", "not-an-address"}, {"role", "analyst"}}));
    EXPECT_EQ(f.rec.lastToast()->tone, BqTone::bad);
    // Both the text the page keeps and the field on screen have to be empty; if only the field
    // were cleared, a rebuild could bring the old address back.
    EXPECT_EQ(page->emailText(), QString());
    ASSERT_TRUE(waitFor([&] { return page->emailField() != nullptr; }));
    EXPECT_EQ(page->emailField()->text(), QString());
    // Enter in the field sends nothing.
    page->emailField()->setText(QStringLiteral("dee@quay.example"));
    emit page->emailField()->lineEdit()->returnPressed();
    QCoreApplication::processEvents();
    // Still only the refused invitation from above. Unlike the name field of a new key, this field
    // does not submit on Enter.
    EXPECT_EQ(writesTo(*f.firm, "POST").size(), 1u);
    page->setInviteRole(QStringLiteral("admin"));
    page->invite();
    ASSERT_TRUE(waitFor([&] { return f.rec.lastToast()->text == QStringLiteral("Invitation sent."); }));
    EXPECT_EQ(f.firm->users["users"].size(), 4u);
    // A role change is sent at once.
    page->setRole(bq_api::TeamUser(Json{{"sub", "u-ben"}}), QStringLiteral("admin"));
    ASSERT_TRUE(waitFor([&] { return f.rec.lastToast()->text == QStringLiteral("Role updated."); }));
    EXPECT_EQ(writesTo(*f.firm, "PATCH").at(0)["body"], (Json{{"role", "admin"}}));
    // Removal asks first.
    confirms.answer = false;
    page->remove(bq_api::TeamUser(Json{{"sub", "u-ben"}, {"email", "ben@quay.example"}}));
    // Exactly one question so far also shows that the invitations and the role change asked none.
    ASSERT_TRUE(waitFor([&] { return confirms.titles.size() == 1; }));
    QCoreApplication::processEvents();
    // A removal is a PATCH too, so the role change is the one write expected here and a second
    // would mean that the refusal was ignored.
    EXPECT_EQ(writesTo(*f.firm, "PATCH").size(), 1u);
    confirms.answer = true;
    page->remove(bq_api::TeamUser(Json{{"sub", "u-ben"}, {"email", "ben@quay.example"}}));
    ASSERT_TRUE(waitFor([&] { return f.rec.lastToast()->text == QStringLiteral("User removed."); }));
    EXPECT_EQ(writesTo(*f.firm, "PATCH").at(1)["body"], (Json{{"remove", true}}));
}

TEST(ConsoleTeam, PasskeysListAndDelete) {
    Firm f;
    Confirms confirms;
    // Put in place before the page reads them. Only the second has a name of its own, so the first
    // must fall back to the title "Passkey".
    f.identity.user("ann@quay.example")->passkeys = {Json{{"CredentialId", "cred-1"}, {"CreatedAt", 1760000000}},
                                                     Json{{"CredentialId", "cred-2"}, {"FriendlyCredentialName", "Laptop"}}};
    auto* page = new TeamScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return visibleOf<StatusRow>(page).size() == 2; }));
    EXPECT_EQ(visibleOf<StatusRow>(page)[0]->title(), QStringLiteral("Passkey"));
    page->deletePasskey(QStringLiteral("cred-1"));
    ASSERT_TRUE(waitFor([&] { return f.rec.lastToast() && f.rec.lastToast()->text == QStringLiteral("Passkey deleted."); }));
    // A separate wait, since the toast can appear before the shortened list has been read and
    // shown.
    ASSERT_TRUE(waitFor([&] { return visibleOf<StatusRow>(page).size() == 1; }));
    EXPECT_EQ(visibleOf<StatusRow>(page)[0]->title(), QStringLiteral("Laptop"));
}

TEST(ConsoleKeys, TheNewKeyBoxInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    Firm f({.tier = "sandbox"});
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        // Both rounds use the same firm and controller. Dropping the cached list makes the second
        // page read the keys again, with the one created in the first round.
        f.ctl->invalidate(QStringLiteral("keys"));
        auto* page = new KeysScreen(*f.ctl);
        Shown shown(page, {1400, 800});
        ASSERT_TRUE(waitFor([&] { return page->nameField() != nullptr; }));
        page->nameField()->setText(QStringLiteral("research-notebook"));
        page->create();
        ASSERT_TRUE(waitFor([&] {
            auto* box = page->findChild<QWidget*>(QStringLiteral("newKeyBox"));
            // Existing is not enough: the box also has to be laid out with a height, or the
            // picture could be taken without it.
            return box && box->isVisibleTo(page) && box->height() > 0;
        }));
        for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(waitFor([&] {
            // Waits until no visible BqRise is still under way, since a box caught halfway would
            // change the colours counted below.
            for (BqRise* r : page->findChildren<BqRise*>())
                if (r->isVisibleTo(page) && r->progress() < 1) return false;
            return true;
        }));
        const QImage img = bq::testing::renderWidget(shown.window, shown.window.size());
        ASSERT_TRUE(img.save(QStringLiteral(BQ_TEST_OUT_DIR "/console_keys_") + (dark ? "dark" : "light") + ".png"));
        // The box is filled in the soft ok tone: a wide greenish area (the
        // table's "active" badges alone are far smaller).
        qint64 greenish = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Green has to lead red by more than 6 and blue by more than 3. A pixel of 20, 40,
                // 30 counts, while a grey such as 30, 30, 30 does not, in the dark scheme as in
                // the light one.
                if (c.green() > c.red() + 6 && c.green() > c.blue() + 3) ++greenish;
            }
        EXPECT_GT(greenish, 40000) << (dark ? "dark" : "light");
    }
    // The theme applies to the whole process and the loop ends on light, so dark is set again for
    // the tests that follow.
    bqApplyTheme(BqTokens::dark());
}

/*
 * Builds the page where admins invite members, change roles and remove users, and where the
 * signed-in person sees their own passkeys and the firm's attestation. build() makes the widgets
 * anew from users_, usersError_, emailText_, role_ and busy_ and launches fetchUsers(), which
 * schedules another build when the loaded list or error differs. Account changes run as static
 * coroutines that hold the page through a QPointer, confirm a removal first, and pass through
 * act(), which awaits the change, drops the cached "users" and shows a toast. The controller
 * travels as a raw pointer, so it has to outlive these coroutines.
 */
#include <bq_console/team.h>

#include <QTimer>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>

#include <bq_api/cognito.h>
#include <bq_api/console_api.h>
#include <bq_api/format.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

using bq_api::TeamUser;

namespace {

const char* const kWebApp = "https://app.brindlequay.com";

// Value and label are the same word in both choices; the value is what role_ holds and what
// setRole() sends to the API.
std::vector<BqChoice> roleChoices() {
    return {{QStringLiteral("analyst"), QStringLiteral("analyst")}, {QStringLiteral("admin"), QStringLiteral("admin")}};
}

// A user without a role reads as "analyst", so the role select in members() still starts on one of
// its own choices.
QString roleOf(const TeamUser& u) {
    const QString r = memberText(u.json, "role");
    return r.isEmpty() ? QStringLiteral("analyst") : r;
}

// A change whose answer is not needed. A free coroutine with its arguments
// by value: a coroutine lambda's captures would not outlive the lambda.
QCoro::Task<> done(QCoro::Task<Json> change) { co_await std::move(change); }

}  // namespace

TeamScreen::TeamScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {}

// Static, with its arguments by value, because the page can be destroyed while the change is under
// way. The change arrives as a function rather than a running task, which lets this coroutine
// decide when it starts.
QCoro::Task<> TeamScreen::act(QPointer<TeamScreen> self, bq::app::AppController* c, std::function<QCoro::Task<>()> change,
                              QString success) {
    try {
        // The call to change() stands inside the try together with the await, so an exception
        // thrown while the task is being made ends in the same toast as one thrown by the request.
        co_await change();
    } catch (...) {
        pageToast(self, failureText(std::current_exception()), BqTone::bad);
        // Leaves before the invalidation: a failed change keeps the cached list as it was.
        co_return;
    }
    // Done without looking at self, because the cache belongs to the controller and must forget
    // the old list even when this page is already closed.
    c->invalidate(QStringLiteral("users"));
    pageToast(self, success);
}

// Loads the members into users_, or the failure text into usersError_. The results are first
// gathered in locals, since self may be gone by the time the load ends.
QCoro::Task<> TeamScreen::fetchUsers(QPointer<TeamScreen> self, bq::app::AppController* c) {
    std::optional<std::vector<TeamUser>> users;
    std::optional<QString> failure;
    try {
        std::function<QCoro::Task<std::vector<TeamUser>>()> loader = [c]() { return c->api().users(); };
        users = co_await c->load<std::vector<TeamUser>>(QStringLiteral("users"), loader);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // The page may have been closed during the await, so self is tested before its first use after
    // it.
    if (!self) co_return;
    // Rebuilt only when the list changed (every build asks the cache again).
    auto same = [](const std::optional<std::vector<TeamUser>>& a, const std::optional<std::vector<TeamUser>>& b) {
        // No list and an empty list count as different: build() shows the loading sign for the
        // first and members() its empty text for the second.
        if (a.has_value() != b.has_value()) return false;
        if (!a) return true;
        if (a->size() != b->size()) return false;
        // Compared element by element on the raw JSON, so a changed role or a different order of
        // the same users also counts as a new list.
        for (std::size_t i = 0; i < a->size(); ++i)
            if ((*a)[i].json != (*b)[i].json) return false;
        return true;
    };
    // This return ends the cycle of build() launching a fetch and the fetch scheduling a build.
    // Without it an unchanged list would rebuild the page again and again.
    if (same(self->users_, users) && self->usersError_ == failure) co_return;
    // Both members are replaced together. After a failure users is empty and after a success
    // failure is empty, so one of the two is set and an old error does not outlive a good load.
    self->users_ = std::move(users);
    self->usersError_ = std::move(failure);
    self->scheduleRebuild();
}

// Sends the invitation for the typed address and the chosen role. busy_ is set before the rebuild
// is scheduled, so the new button is drawn busy, and a second call returns at once until
// runInvite() clears the flag.
void TeamScreen::invite() {
    if (busy_) return;
    busy_ = true;
    // The live field wins over the stored text. email_ is a QPointer and null when no field
    // exists, in which case emailText_ is used as it stands.
    if (email_) emailText_ = email_->text();
    launch(runInvite(QPointer<TeamScreen>(this), &controller(), emailText_.trimmed().toStdString(), role_.toStdString()));
    scheduleRebuild();
}

// The strings are taken by value because they must last across the awaits, long after invite() has
// returned.
QCoro::Task<> TeamScreen::runInvite(QPointer<TeamScreen> self, bq::app::AppController* c, std::string email, std::string role) {
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    std::function<QCoro::Task<>()> change = [c, email, role]() { return done(c->api().invite(email, role)); };
    // act() turns a failed request into a toast instead of passing the exception on, so the lines
    // below run then too and busy_ does not stay set.
    co_await act(self, c, std::move(change), QStringLiteral("Invitation sent."));
    if (!self) co_return;
    self->emailText_.clear();
    // Clearing the widget fires textChanged, whose handler writes the same empty text to
    // emailText_. The member is cleared separately because the field may not exist at this moment.
    if (self->email_) self->email_->setText(QString());
    self->busy_ = false;
    self->scheduleRebuild();
}

// Sends the new role without asking first, unlike remove(). The id and role are copied into the
// closure, so it does not depend on the caller's references.
void TeamScreen::setRole(const TeamUser& user, const QString& role) {
    auto* c = &controller();
    const QString sub = user.sub();
    const std::string r = role.toStdString();
    launch(act(QPointer<TeamScreen>(this), c, [c, sub, r]() { return done(c->api().setRole(sub, r)); },
               QStringLiteral("Role updated.")));
}

void TeamScreen::remove(const TeamUser& user) { launch(runRemove(QPointer<TeamScreen>(this), &controller(), user)); }

// Takes the user by value: the confirmation can stay open while a fetch replaces users_, and the
// email and id must still be those of the row that was clicked.
QCoro::Task<> TeamScreen::runRemove(QPointer<TeamScreen> self, bq::app::AppController* c, TeamUser user) {
    // Starts as false and changes only through an answer, so a dialog that throws counts as a "no"
    // and nothing is removed.
    bool ok = false;
    try {
        ok = co_await consolePlatform().confirm(self, QStringLiteral("Remove this user?"),
                                                user.email() + QStringLiteral(" is removed from the firm and signed out everywhere."),
                                                QStringLiteral("Remove"));
    } catch (...) {
    }
    // The page is tested as well as the answer: if it closed while the question was open, the
    // removal is dropped even after a "yes".
    if (!ok || !self) co_return;
    const QString sub = user.sub();
    std::function<QCoro::Task<>()> change = [c, sub]() { return done(c->api().removeUser(sub)); };
    co_await act(self, c, std::move(change), QStringLiteral("User removed."));
}

void TeamScreen::deletePasskey(const QString& id) {
    launch(runDeletePasskey(QPointer<TeamScreen>(this), &controller(), id.toStdString()));
}

// Follows the same path as runRemove(): confirm, stop on a "no", an exception or a closed page,
// then change through act().
QCoro::Task<> TeamScreen::runDeletePasskey(QPointer<TeamScreen> self, bq::app::AppController* c, std::string id) {
    bool ok = false;
    try {
        ok = co_await consolePlatform().confirm(self, QStringLiteral("Delete this passkey?"),
                                                QStringLiteral("You can still sign in with your password and authenticator."),
                                                QStringLiteral("Delete"));
    } catch (...) {
    }
    if (!ok || !self) co_return;
    // deletePasskey() can be returned as it is, without done(), because it has no JSON answer to
    // discard.
    std::function<QCoro::Task<>()> change = [c, id]() { return c->auth().deletePasskey(id); };
    co_await act(self, c, std::move(change), QStringLiteral("Passkey deleted."));
    // act() drops only "users", while the passkeys are cached under their own key. act() reports
    // no outcome, so this runs after a failed deletion as well and the next load asks the service
    // again.
    c->invalidate(QStringLiteral("passkeys"));
}

// Makes a complete new set of widgets on each call. What must survive a rebuild is therefore read
// from members, not from the old widgets.
std::vector<QWidget*> TeamScreen::build() {
    auto& c = controller();
    bq::app::AppController* ctl = &c;
    QPointer<TeamScreen> self(this);
    const bool admin = c.admin();
    std::vector<QWidget*> actions;
    if (admin)
        actions.push_back(new BqButton(QStringLiteral("Audit log"), [ctl] { ctl->go(bq::app::ids::audit); },
                                       BqButton::Options{.icon = &BqIcons::shield, .kind = BqButtonKind::ghost, .small = true}));
    auto* header = new BqPageHeader(QStringLiteral("Team and security"), QString(),
                                    QStringLiteral("Admins manage users, keys and connections. Analysts run modules and download results."),
                                    actions);

    // The widgets below show the state of the last finished fetch. On the first build neither
    // users_ nor usersError_ is set, so the loading sign appears until the fetch schedules the
    // next build.
    launch(fetchUsers(self, ctl));
    QWidget* users = nullptr;
    if (usersError_)
        users = new BqNote(*usersError_, BqTone::bad);
    else if (users_)
        users = members(*users_);
    else
        users = new BqLoading(QStringLiteral("Loading"));
    std::vector<QWidget*> usersParts = {users};
    if (admin) {
        // The select starts from role_ and writes each choice back to it, so a rebuild in the
        // middle of filling in the form keeps the role.
        auto* roleSelect = new BqSelect(roleChoices(), role_, [self](QVariant v) { if (self) self->role_ = v.toString(); },
                                        BqSelect::Options{.label = QStringLiteral("Role")});
        auto* send = new BqButton(QStringLiteral("Send invite"), [self] { if (self) self->invite(); },
                                  BqButton::Options{.kind = BqButtonKind::primary, .busy = busy_});
        send->setObjectName(QStringLiteral("sendInvite"));
        usersParts.push_back(gap(12));
        BqField::Options fo;
        fo.hint = QStringLiteral("name@yourfirm.com");
        // Enter sends nothing: only the button sends an invitation.
        auto* field = new BqField(QStringLiteral("Invite by email"), fo);
        field->setObjectName(QStringLiteral("inviteEmail"));
        // The stored text is restored before the signal is connected, so only later edits go
        // through the handler.
        field->setText(emailText_);
        QObject::connect(field->lineEdit(), &QLineEdit::textChanged, this, [self](const QString& t) { if (self) self->emailText_ = t; });
        // From here on invite() and runInvite() reach the new field through this pointer; the one
        // from the previous build is no longer used.
        email_ = field;
        usersParts.push_back(row({field, roleSelect, send}, 8, false));
    }

    // Without a loaded profile an empty Me stands in, and the attestation panel is still built,
    // with blanks for the optional values that are absent.
    const bq_api::Me me = c.me() ? bq_api::Me(*c.me()) : bq_api::Me();
    const bq_api::Firm firm = me.firm();
    const auto att = firm.attestation();
    const auto at = firm.attestedAt();
    auto* attestation = new BqKeyValues({{QStringLiteral("Category"), att ? attestationLabel(*att) : QString()},
                                         {QStringLiteral("Attested by"), firm.attestedBy().value_or(QString())},
                                         {QStringLiteral("Date"), at ? bq_api::bqWhen(Json(at->toStdString())) : QString()},
                                         {QStringLiteral("Firm id"), memberText(firm.json, "firm_id")}});
    attestation->setObjectName(QStringLiteral("attestation"));


    std::function<QCoro::Task<Json>()> passkeyLoader = [ctl]() { return ctl->auth().listPasskeys(); };
    // The passkeys load apart from the members, so the rest of the page appears without waiting
    // for them.
    auto* keys = loaded<Json>(c.load<Json>(QStringLiteral("passkeys"), passkeyLoader),
                              [self](const Json& a) -> QWidget* {
                                  if (!self) return new QWidget;
                                  QWidget* w = self->passkeys(a);
                                  // The widget can be placed only after this callback has returned
                                  // it, so the refit waits for the next turn of the event loop.
                                  // The inner test covers a page that is gone by then.
                                  QTimer::singleShot(0, self, [self] { if (self) requestRefit(self); });
                                  return w;
                              },
                              QStringLiteral("Loading passkeys"));
    auto* signIn = new BqPanel(
        column({bodyText(me.email() +
                         QStringLiteral(" \u00b7 authenticator app (TOTP) is on for every account. Passkeys are added in the browser, at ") +
                         QString::fromLatin1(kWebApp) + QLatin1Char('.')),
                gap(10), keys}),
        {.title = QStringLiteral("Your sign-in")});
    std::vector<QWidget*> main = {
        new BqPanel(column(usersParts), {.title = QStringLiteral("Users")}),
        new BqPanel(attestation, {.title = QStringLiteral("Data attestation"),
                                  .subtitle = QStringLiteral("Recorded at onboarding. Changing it goes through Brindle Quay with your agreement.")})};
    return {header, new BqSplit(main, {signIn}, 420)};
}

// Lays out the heading and one line per user. For admins, each user other than themselves gets a
// role select and a Remove button; all other rows show the role as plain text.
QWidget* TeamScreen::members(const std::vector<TeamUser>& users) {
    auto& c = controller();
    const bool admin = c.admin();
    const QString meSub = c.me() ? bq_api::Me(*c.me()).sub() : QString();
    QPointer<TeamScreen> self(this);
    if (users.empty()) return new BqEmpty(QStringLiteral("Nothing here yet."));
    // One line per member, the cells in shares 5:3:3 and a fixed 92 for the action.
    auto line = [](QWidget* email, QWidget* role, QWidget* added, QWidget* action) {
        auto* w = new QWidget;
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(bqIntPx(12));
        l->addWidget(email, 5);
        l->addWidget(role, 3);
        l->addWidget(added, 3);
        auto* slot = new QWidget;
        slot->setFixedWidth(bqIntPx(92));
        auto* sl = new QHBoxLayout(slot);
        sl->setContentsMargins(0, 0, 0, 0);
        // A null action leaves the slot empty but still 92 wide, which keeps the heading and the
        // rows without a button in line with the others.
        if (action) sl->addWidget(action);
        l->addWidget(slot);
        // One fixed line height, so the page measures the list as it is drawn.
        w->setFixedHeight(std::max(w->sizeHint().height(), bqIntPx(30)));
        return w;
    };
    std::vector<QWidget*> lines = {line(smallMuted(QStringLiteral("Email")), smallMuted(QStringLiteral("Role")),
                                        smallMuted(QStringLiteral("Added")), nullptr)};
    for (const TeamUser& u : users) {
        // Admins get no controls on their own row, so they cannot demote or remove themselves from
        // this list.
        const bool other = admin && u.sub() != meSub;
        std::vector<QWidget*> email = {bodyText(u.email(), false)};
        if (u.invited()) email.push_back(new BqBadge(QStringLiteral("invited"), BqTone::warn));
        QWidget* role = nullptr;
        BqButton* rm = nullptr;
        if (other) {
            // The closures copy the whole user, because a later fetch may replace users_ while
            // this row is still on screen.
            auto* sel = new BqSelect(roleChoices(), roleOf(u), [self, u](QVariant v) { if (self) self->setRole(u, v.toString()); },
                                     BqSelect::Options{.width = 130});
            sel->setObjectName(QStringLiteral("role:") + u.sub());
            role = sel;
            rm = new BqButton(QStringLiteral("Remove"), [self, u] { if (self) self->remove(u); },
                              BqButton::Options{.kind = BqButtonKind::danger, .small = true});
            rm->setObjectName(QStringLiteral("remove:") + u.sub());
        } else {
            role = bodyText(roleOf(u), false);
        }
        const auto added = u.added();
        lines.push_back(line(row(email, 6), role, monoText(added ? bq_api::bqShortWhen(Json(added->toStdString())) : QString()), rm));
    }
    QWidget* w = column(lines, 6);
    w->setObjectName(QStringLiteral("members"));
    return w;
}

QWidget* TeamScreen::passkeys(const Json& answer) {
    QPointer<TeamScreen> self(this);
    // Accepts both an object with a "Credentials" list and the bare list. Anything that turns out
    // not to be an array is shown like an empty list.
    const Json list = answer.is_object() && answer.contains("Credentials") ? answer["Credentials"] : answer;
    if (!list.is_array() || list.empty()) return smallMuted(QStringLiteral("No passkeys yet."));
    std::vector<QWidget*> rows;
    for (const Json& k : list) {
        QString name = memberText(k, "FriendlyCredentialName");
        if (name.isEmpty()) name = QStringLiteral("Passkey");
        // Read as seconds since 1970, possibly with a fraction: 1700000000.5 becomes 1700000000500
        // ms below. The type is checked first because get<double>() throws on a string.
        const double created = k.is_object() && k.contains("CreatedAt") && k["CreatedAt"].is_number() ? k["CreatedAt"].get<double>() : 0;
        const QString when = bq_api::bqWhen(Json(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(created * 1000), Qt::UTC)
                                                     .toString(Qt::ISODateWithMs)
                                                     .toStdString()));
        // The id goes into the button's closure by value, since the answer need not outlive this
        // call.
        const QString id = memberText(k, "CredentialId");
        auto* del = new BqButton(QStringLiteral("Delete"), [self, id] { if (self) self->deletePasskey(id); },
                                 BqButton::Options{.kind = BqButtonKind::danger, .small = true});
        rows.push_back(row({new StatusRow(BqTone::ok, name, when, QString(), {}), del}, 8, false));
    }
    return column(rows, 4);
}

// Only describes the page to the registry; a TeamScreen is made when the page function is called.
void registerTeamScreen(bq::app::ScreenRegistry& r) {
    using G = bq::app::NavGroupKind;
    r.add({.id = bq::app::ids::team,
           .title = QStringLiteral("Team and security"),
           .icon = &BqIcons::team,
           .area = bq::app::ScreenArea::console,
           .nav = {.group = G::admin, .order = 2},
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new TeamScreen(c, parent); }});
}

}  // namespace bq::console

/*
 * Builds the screens for signing in, the second factor, sign-up, confirmation and password reset,
 * and swaps them as the controller's route changes. AuthFlow follows the controller's changed
 * signal and replaces the screen when the route's screen name differs. A submit copies the field
 * texts and gives run() an action, which calls the service and hands the resulting step or a new
 * route back to the controller. Screens pass the e-mail, step and pending password to one another
 * through the controller. An action can outlast its screen, so it captures the controller and
 * copies, and reaches the screen only through a QPointer.
 */
#include <bq_auth/auth_screens.h>

#include <bq_app/app_controller.h>
#include <bq_auth/qr_code.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace bq::auth {

using bq_api::AuthException;
using bq_api::SignInStep;

namespace {

QString uriComponent(const QString& text) {
    // encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ).
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

std::string utf8(const QString& s) { return s.toStdString(); }

// A hint for input methods such as on-screen keyboards; it does not check what a hardware keyboard
// types.
void numericKeys(BqField* field) { field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly); }
void emailKeys(BqField* field) {
    field->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
}

// The "Work email" field with e-mail keys, holding prefill when one is given.
BqField* workEmailField(const std::optional<QString>& prefill, BqField::Options options = {}) {
    auto* field = new BqField(QStringLiteral("Work email"), std::move(options));
    // A plain QString passed by a caller counts as given even when it is empty; the field then
    // simply stays empty.
    if (prefill) field->setText(*prefill);
    emailKeys(field);
    return field;
}

// A field for a 6-digit code: figures in the monospace face, at most six.
BqField* sixDigitField(const QString& label, BqField::Options options) {
    // Set over whatever the caller passed; the other options, such as onSubmitted, are kept.
    options.mono = true;
    options.maxLength = 6;
    auto* field = new BqField(label, std::move(options));
    numericKeys(field);
    return field;
}

QWidget* centred(QWidget* child) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(child);
    row->addStretch(1);
    return box;
}

// Grouping parts in one box lets a screen show or hide them together, with the gaps between them.
QWidget* column(std::initializer_list<QWidget*> parts) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    for (QWidget* p : parts) col->addWidget(p);
    return box;
}

}  // namespace

// The account label and the issuer are percent-encoded, so the space and colon in the label and
// the @ of the e-mail cannot break the address. The secret goes in as it is and must therefore
// hold only characters that a query allows, as Base32 does.
QString enrolmentText(const QString& email, const QString& secret) {
    return QStringLiteral("otpauth://totp/") + uriComponent(QStringLiteral("Brindle Quay:") + email) +
           QStringLiteral("?secret=") + secret + QStringLiteral("&issuer=") + uriComponent(QStringLiteral("Brindle Quay"));
}

// "ABCDEFGHIJ" becomes "ABCD EFGH IJ": mid() returns a short last group when fewer than four
// characters remain. An empty secret gives an empty string.
QString groupedKey(const QString& secret) {
    QString out;
    for (int i = 0; i < secret.size(); i += 4) {
        if (!out.isEmpty()) out += QLatin1Char(' ');
        out += secret.mid(i, 4);
    }
    return out.trimmed();
}

// " Ann " becomes "ann", and a field of blanks becomes empty. The screens use this one form for
// each service call that takes an e-mail, so different typing of the same address still matches.
std::string normalisedEmail(const QString& typed) { return typed.trimmed().toLower().toStdString(); }

// --- AuthScreen -------------------------------------------------------------

AuthScreen::AuthScreen(app::AppController& controller, QWidget* parent)
    : QWidget(parent), Busy(this), ctl_(controller) {}

// Call it once, at the end of a screen's constructor. The refresh() here already runs that
// screen's own override, which uses its parts: SetupScreen, for one, needs waitBox_, codeBlock_
// and button_ to exist by then.
void AuthScreen::setCard(AuthCard* card) {
    card_ = card;
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(card);
    refresh();
}

// Buttons in busyButtons_ show the busy state, while those in idleOnlyButtons_ just lose their
// handler until the action ends. The second list is matched to idleActions_ by index, so both must
// have the same order and length.
void AuthScreen::refresh() {
    refreshBusy();
    for (BqButton* b : busyButtons_) b->setBusy(busy());
    for (size_t i = 0; i < idleOnlyButtons_.size(); ++i)
        idleOnlyButtons_[i]->setOnPressed(busy() ? std::function<void()>() : idleActions_[i]);
}

// Takes a guarded pointer because callers come here after an await, when the screen may be
// deleted. A screen that AuthFlow has hidden but not yet deleted shows no toast either.
void AuthScreen::toast(QPointer<QWidget> screen, const QString& message) {
    if (screen && screen->isVisible()) bqToast(screen, message, BqTone::neutral);
}

BqButton* AuthScreen::mainButton(const QString& label) {
    auto* b = new BqButton(label, [this] { submit(); }, BqButton::Options{.kind = BqButtonKind::primary, .expand = true});
    // Registering the button here is what lets refresh() give it the busy state without further
    // work in the screen.
    busyButtons_.push_back(b);
    return b;
}

// --- Sign in ----------------------------------------------------------------

SignInScreen::SignInScreen(app::AppController& controller, QWidget* parent) : AuthScreen(controller, parent) {
    // Takes over an error the controller already holds. Set before setCard(), whose refresh() puts
    // it on screen.
    if (ctl_.error()) setError(ctl_.error());
    // The e-mail field asks for focus only when it has nothing prefilled.
    const bool startsEmpty = ctl_.email().isEmpty();
    email_ = workEmailField(ctl_.email(), BqField::Options{.autofocus = startsEmpty});
    password_ = new BqField(QStringLiteral("Password"),
                            BqField::Options{.obscure = true, .onSubmitted = [this](QString) { submit(); }});
    // Enter in the e-mail field moves on to the password.
    connect(email_, &BqField::submitted, this, [this] { password_->lineEdit()->setFocus(Qt::TabFocusReason); });

    // No handler is given here: refresh() installs the one from idleActions_, for the first time
    // inside setCard().
    auto* demo = new BqButton(QStringLiteral("View the demo"), nullptr,
                              BqButton::Options{.icon = &BqIcons::play, .kind = BqButtonKind::secondary, .expand = true});
    auto* offline = new BqButton(QStringLiteral("Work offline on this machine"), nullptr,
                                 BqButton::Options{.kind = BqButtonKind::ghost, .expand = true});
    demo->setObjectName(QStringLiteral("demo"));
    offline->setObjectName(QStringLiteral("offline"));
    idleOnlyButtons_ = {demo, offline};
    auto& ctl = ctl_;
    // Same order as the buttons above: index 0 opens the demo, index 1 goes offline. Going offline
    // is a direct call, without run().
    idleActions_ = {[this] { viewDemo(); }, [&ctl] { ctl.goOffline(); }};

    auto* card = new AuthCard(
        QStringLiteral("Sign in"),
        QStringLiteral("Your firm's Brindle Quay Console: connect data, run modules, download certified results."),
        {email_, authGap(12), password_, authGap(16), errorLine(), mainButton(QStringLiteral("Sign in")), authGap(8),
         demo, authGap(8), offline},
        {new AuthLink(QStringLiteral("Create a sandbox account"), [&ctl] { ctl.showAuth(QStringLiteral("signup")); }),
         new AuthLink(QStringLiteral("Forgot password?"), [&ctl] { ctl.showAuth(QStringLiteral("forgot")); })});
    setCard(card);
}

// The texts are copied before the action starts, so later typing or the loss of the screen cannot
// change what is sent. The checks sit inside the action because run() turns what they throw into
// the error line.
QCoro::Task<> SignInScreen::submit() {
    const QString emailText = email_->text();
    // Taken exactly as typed, without trimming, since spaces can be part of a password.
    const QString password = password_->text();
    // Capturing this local reference by reference binds to the controller itself, so the action
    // may go on using it after submit() has returned.
    auto& ctl = ctl_;
    return run([&ctl, emailText, password]() -> QCoro::Task<> {
        const std::string email = normalisedEmail(emailText);
        if (email.empty()) throw AuthException("Enter your work email.");
        if (password.isEmpty()) throw AuthException("Enter your password.");
        // Stored before the service is called, so the controller keeps the e-mail even when
        // signing in fails.
        ctl.setEmail(QString::fromStdString(email));
        SignInStep step = co_await ctl.auth().signInAs(email, utf8(password));
        // The controller may change the route here and so replace this screen; nothing of the
        // screen is used afterwards.
        co_await ctl.next(std::move(step));
        // Qt Widgets has no autofill context to finish: password managers
        // read the fields themselves.
    });
}

QCoro::Task<> SignInScreen::viewDemo() {
    auto& ctl = ctl_;
    return run([&ctl]() -> QCoro::Task<> {
        SignInStep step = co_await ctl.auth().signInGuest();
        co_await ctl.next(std::move(step));
    });
}

// --- Second factor ----------------------------------------------------------

TotpScreen::TotpScreen(app::AppController& controller, QWidget* parent) : AuthScreen(controller, parent) {
    code_ = sixDigitField(QStringLiteral("Code"),
                          BqField::Options{.autofocus = true, .onSubmitted = [this](QString) { submit(); }});
    auto& ctl = ctl_;
    setCard(new AuthCard(QStringLiteral("Two-step verification"),
                         QStringLiteral("Enter the 6-digit code from your authenticator app."),
                         {code_, authGap(16), errorLine(), mainButton(QStringLiteral("Verify"))},
                         {new AuthLink(QStringLiteral("Back to sign in"),
                                       [&ctl] { ctl.showAuth(QStringLiteral("signin")); })}));
}

QCoro::Task<> TotpScreen::submit() {
    const QString code = code_->text().trimmed();
    auto& ctl = ctl_;
    return run([&ctl, code]() -> QCoro::Task<> {
        // The step comes from the controller, not from this screen. Without one there is no
        // sign-in to answer, and the check also keeps the dereference below valid.
        if (!ctl.step()) throw AuthException("Sign in again to continue.");
        SignInStep step = co_await ctl.auth().answerTotp(*ctl.step(), utf8(code));
        co_await ctl.next(std::move(step));
    });
}

// --- Authenticator set-up ---------------------------------------------------

SetupScreen::SetupScreen(app::AppController& controller, QWidget* parent) : AuthScreen(controller, parent) {
    // The waiting spinner and the code block are separate boxes, since refresh() shows one, the
    // other or neither.
    spinner_ = new BqSpinner(16);
    waitBox_ = centred(spinner_);
    auto* qrBox = new QWidget;
    qrSlot_ = new QVBoxLayout(qrBox);
    qrSlot_->setContentsMargins(0, 0, 0, 0);
    key_ = new QLabel;
    key_->setAlignment(Qt::AlignCenter);
    key_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    key_->setObjectName(QStringLiteral("setupKey"));
    code_ = sixDigitField(QStringLiteral("Code from the app"),
                          BqField::Options{.onSubmitted = [this](QString) { submit(); }});
    codeBlock_ = column({qrBox, authGap(10), key_, authGap(14), code_, authGap(16)});
    button_ = mainButton(QStringLiteral("Turn on and continue"));
    setCard(new AuthCard(QStringLiteral("Set up two-step verification"),
                         QStringLiteral("Every Brindle Quay account uses a second factor. Scan this code with an "
                                        "authenticator app (1Password, Google Authenticator, Microsoft "
                                        "Authenticator, Authy), then enter the 6-digit code."),
                         {waitBox_, codeBlock_, errorLine(), button_}));
    // Must come last: a QCoro task starts at once, so run() calls refresh() before begin()
    // returns, and that needs the widgets above.
    begin();
}

// Asks the service for a set-up step as soon as the screen exists. On failure step_ stays empty,
// so the error line is left without a code block or a button.
QCoro::Task<> SetupScreen::begin() {
    auto& ctl = ctl_;
    QPointer<SetupScreen> self(this);
    return run([&ctl, self]() -> QCoro::Task<> {
        if (!ctl.step()) throw AuthException("Sign in again to set up two-step verification.");
        SignInStep step = co_await ctl.auth().beginTotpSetup(*ctl.step());
        // The controller gets a copy first and the screen takes the original by move; in the other
        // order the controller would receive a moved-from step.
        ctl.setStep(step);
        // No refresh is needed here, because run() calls one when the action ends, and that shows
        // the code.
        if (self) self->step_ = std::move(step);
    });
}

// Three states follow from the step and the busy flag: no secret while busy shows the spinner, no
// secret when idle shows neither block, and a secret shows the code block with its button. During
// submit() the secret is still there, so the code stays visible.
void SetupScreen::refresh() {
    AuthScreen::refresh();
    const bool hasSecret = step_ && step_->secret && !step_->secret->empty();
    // Built once, when the secret first arrives; later refreshes find qr_ set and leave the
    // picture and key as they are.
    if (hasSecret && !qr_) {
        const QString secret = QString::fromStdString(*step_->secret);
        qr_ = new QrView(enrolmentText(QString::fromStdString(step_->email), secret), 168, 10);
        qrSlot_->addWidget(qr_, 0, Qt::AlignHCenter);
        const QString grouped = groupedKey(secret);
        key_->setText(grouped);
        // The grouped key alone would be read out as loose characters, so the name says what it
        // is.
        key_->setAccessibleName(QStringLiteral("Setup key ") + grouped);
        const BqTokens& t = BqTokens::read(this);
        key_->setFont(t.mono(12.5).font());
        QPalette pal = key_->palette();
        pal.setColor(QPalette::WindowText, t.ink2);
        key_->setPalette(pal);
    }
    waitBox_->setVisible(!hasSecret && busy());
    codeBlock_->setVisible(hasSecret);
    button_->setVisible(hasSecret);
}

QCoro::Task<> SetupScreen::submit() {
    const QString code = code_->text().trimmed();
    // Copied from the screen's own step_, the one whose secret is on display. It is empty until
    // begin() has succeeded, and the action then stops with a message.
    const std::optional<SignInStep> step = step_;
    auto& ctl = ctl_;
    return run([&ctl, code, step]() -> QCoro::Task<> {
        if (!step) throw AuthException("Wait for the code to appear, then enter it.");
        SignInStep next = co_await ctl.auth().finishTotpSetup(*step, utf8(code));
        co_await ctl.next(std::move(next));
    });
}

// --- New password -----------------------------------------------------------

NewPasswordScreen::NewPasswordScreen(app::AppController& controller, QWidget* parent)
    : AuthScreen(controller, parent) {
    password_ = new BqField(QStringLiteral("New password"), BqField::Options{.obscure = true});
    repeat_ = new BqField(QStringLiteral("Repeat it"),
                          BqField::Options{.obscure = true, .onSubmitted = [this](QString) { submit(); }});
    setCard(new AuthCard(QStringLiteral("Choose your password"),
                         QStringLiteral("You were invited with a temporary password. Choose your own: at least 12 "
                                        "characters with upper-case and lower-case letters and a number."),
                         {password_, authGap(12), repeat_, authGap(16), errorLine(),
                          mainButton(QStringLiteral("Continue"))}));
}

// The two entries are compared exactly, case and spaces included, before the service is called. A
// refusal by the service ends up in the same error line, through run().
QCoro::Task<> NewPasswordScreen::submit() {
    const QString password = password_->text();
    const QString repeat = repeat_->text();
    auto& ctl = ctl_;
    return run([&ctl, password, repeat]() -> QCoro::Task<> {
        if (password != repeat) throw AuthException("The passwords do not match.");
        if (!ctl.step()) throw AuthException("Sign in again to continue.");
        SignInStep step = co_await ctl.auth().newPassword(*ctl.step(), utf8(password));
        co_await ctl.next(std::move(step));
    });
}

// --- Sign up ----------------------------------------------------------------

SignUpScreen::SignUpScreen(app::AppController& controller, QWidget* parent) : AuthScreen(controller, parent) {
    email_ = workEmailField(std::nullopt);
    password_ = new BqField(QStringLiteral("Password"),
                            BqField::Options{.note = QStringLiteral("At least 12 characters, upper and lower case and a number"),
                                             .obscure = true,
                                             .onSubmitted = [this](QString) { submit(); }});
    auto& ctl = ctl_;
    setCard(new AuthCard(QStringLiteral("Create a sandbox account"),
                         QStringLiteral("The sandbox runs every module on Brindle Quay's synthetic sample chain. "
                                        "Firms on a paid plan bring their own data."),
                         {email_, authGap(12), password_, authGap(16), errorLine(),
                          mainButton(QStringLiteral("Create account"))},
                         {new AuthLink(QStringLiteral("I have an account"),
                                       [&ctl] { ctl.showAuth(QStringLiteral("signin")); })}));
}

// Nothing is stored unless signUp() succeeds, since an exception leaves the action at that line.
// The password is left with the controller so that ConfirmScreen can sign in without asking again.
QCoro::Task<> SignUpScreen::submit() {
    const QString emailText = email_->text();
    const QString password = password_->text();
    auto& ctl = ctl_;
    return run([&ctl, emailText, password]() -> QCoro::Task<> {
        const std::string email = normalisedEmail(emailText);
        co_await ctl.auth().signUp(email, utf8(password));
        ctl.setEmail(QString::fromStdString(email));
        ctl.setPendingPassword(password);
        // Comes last, because the new ConfirmScreen reads the controller's e-mail while it is
        // being built.
        ctl.showAuth(QStringLiteral("confirm"));
    });
}

// --- Confirm ----------------------------------------------------------------

ConfirmScreen::ConfirmScreen(app::AppController& controller, QWidget* parent) : AuthScreen(controller, parent) {
    email_ = workEmailField(ctl_.email());
    emailBlock_ = column({email_, authGap(12)});
    // A known e-mail hides the field but still fills it, and submit() and resend() read it from
    // there. This is decided once, at construction.
    emailBlock_->setVisible(ctl_.email().isEmpty());
    code_ = sixDigitField(QStringLiteral("Verification code"),
                          BqField::Options{.onSubmitted = [this](QString) { submit(); }});
    // Not in the busy or idle-only lists, so its look and handler stay the same during an action;
    // run() drops a press made meanwhile.
    auto* resendButton = new BqButton(QStringLiteral("Send a new code"), [this] { resend(); },
                                      BqButton::Options{.kind = BqButtonKind::ghost, .expand = true});
    resendButton->setObjectName(QStringLiteral("resend"));
    setCard(new AuthCard(QStringLiteral("Check your email"), subtitleText(),
                         {emailBlock_, code_, authGap(16), errorLine(), mainButton(QStringLiteral("Confirm email")),
                          authGap(8), resendButton}));
}

QString ConfirmScreen::subtitleText() const {
    const QString to = ctl_.email().isEmpty() ? QStringLiteral("your email") : ctl_.email();
    return QStringLiteral("We sent a 6-digit code to ") + to + QStringLiteral(". It can take a minute to arrive.");
}

// AuthFlow calls this when the controller changes but the screen stays, so the sentence keeps
// naming the controller's current e-mail. No card exists until setCard() has run.
void ConfirmScreen::controllerChanged() {
    if (card_) card_->setSubtitle(subtitleText());
}

// Confirms the address, then signs in with the password kept from sign-up if there is one;
// otherwise it sends the user to the sign-in screen.
QCoro::Task<> ConfirmScreen::submit() {
    const QString emailText = email_->text();
    const QString code = code_->text().trimmed();
    auto& ctl = ctl_;
    QPointer<QWidget> self(this);
    return run([&ctl, self, emailText, code]() -> QCoro::Task<> {
        const std::string email = normalisedEmail(emailText);
        co_await ctl.auth().confirmSignUp(email, utf8(code));
        ctl.setEmail(QString::fromStdString(email));
        const std::optional<QString> pending = ctl.pendingPassword();
        // Cleared before the sign-in, so the controller does not hold it any longer even if that
        // fails; the local copy is used below. A wrong code throws earlier, at confirmSignUp(),
        // and leaves the password in place for another try.
        ctl.setPendingPassword(std::nullopt);
        if (!pending) {
            // The toast goes before the route change, because toast() skips a screen that is no
            // longer visible.
            toast(self, QStringLiteral("Email confirmed. Sign in to continue."));
            ctl.showAuth(QStringLiteral("signin"));
            co_return;
        }
        SignInStep step = co_await ctl.auth().signIn(email, utf8(*pending));
        co_await ctl.next(std::move(step));
    });
}

// Goes through run() like a submit, so it clears an old error and cannot overlap a confirmation in
// progress.
QCoro::Task<> ConfirmScreen::resend() {
    const QString emailText = email_->text();
    auto& ctl = ctl_;
    QPointer<QWidget> self(this);
    return run([&ctl, self, emailText]() -> QCoro::Task<> {
        co_await ctl.auth().resendCode(normalisedEmail(emailText));
        toast(self, QStringLiteral("A new code is on its way."));
    });
}

// --- Forgot -----------------------------------------------------------------

ForgotScreen::ForgotScreen(app::AppController& controller, QWidget* parent) : AuthScreen(controller, parent) {
    email_ = workEmailField(ctl_.email());
    // No submit handler here: Enter submits from the password field, the last one of the second
    // stage.
    code_ = sixDigitField(QStringLiteral("Code"), BqField::Options{});
    password_ = new BqField(QStringLiteral("New password"),
                            BqField::Options{.obscure = true, .onSubmitted = [this](QString) { submit(); }});
    sentBlock_ = column({authGap(12), code_, authGap(12), password_});
    button_ = mainButton(QStringLiteral("Send code"));
    auto& ctl = ctl_;
    setCard(new AuthCard(QStringLiteral("Reset your password"),
                         QStringLiteral("We'll email you a code. Your second factor stays as it is."),
                         {email_, sentBlock_, authGap(16), errorLine(), button_},
                         {new AuthLink(QStringLiteral("Back to sign in"),
                                       [&ctl] { ctl.showAuth(QStringLiteral("signin")); })}));
}

// One screen serves two stages. Until sent_ is true, the code and password fields are hidden and
// the button asks for a code; after that the same button sets the new password.
void ForgotScreen::refresh() {
    AuthScreen::refresh();
    sentBlock_->setVisible(sent_);
    button_->setLabel(sent_ ? QStringLiteral("Set new password") : QStringLiteral("Send code"));
}

QCoro::Task<> ForgotScreen::submit() {
    const QString emailText = email_->text();
    const QString code = code_->text().trimmed();
    const QString password = password_->text();
    // The stage is copied at the press, so the action does what the button said at that moment.
    const bool sent = sent_;
    auto& ctl = ctl_;
    QPointer<ForgotScreen> self(this);
    return run([&ctl, self, emailText, code, password, sent]() -> QCoro::Task<> {
        const std::string email = normalisedEmail(emailText);
        if (!sent) {
            co_await ctl.auth().forgot(email);
            if (self) self->sent_ = true;  // shown by the refresh that ends the action
            co_return;
        }
        // Reached only in the second stage. If the code or password is refused, the exception
        // leaves sent_ true, so the fields stay open for another try.
        co_await ctl.auth().confirmForgot(email, utf8(code), utf8(password));
        // Stored before the route changes, so the sign-in screen is built with the e-mail already
        // filled in.
        ctl.setEmail(QString::fromStdString(email));
        toast(QPointer<QWidget>(self.data()), QStringLiteral("Password changed. Sign in with it."));
        ctl.showAuth(QStringLiteral("signin"));
    });
}

// --- Demo -------------------------------------------------------------------

DemoScreen::DemoScreen(app::AppController& controller, QWidget* parent) : AuthScreen(controller, parent) {
    setCard(new AuthCard(QStringLiteral("Opening the demo…"),
                         QStringLiteral("Signing you in to Brindle Quay Demo Capital (synthetic data)."),
                         {centred(new BqSpinner(20))}));
}

// --- AuthFlow ---------------------------------------------------------------

QString AuthFlow::screenRoute(const QString& r) {
    for (const char* known : {"demo", "signin/totp", "signin/setup", "signin/new-password", "signup", "confirm", "forgot"})
        if (r == QLatin1String(known)) return r;
    return QStringLiteral("signin");
}

AuthFlow::AuthFlow(app::AppController& controller, QWidget* parent) : QWidget(parent), ctl_(controller) {
    // The layout must exist before follow() runs at the end of the constructor, because follow()
    // adds the first screen to it.
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    connect(&ctl_, &app::AppController::changed, this, [this] { follow(); });
    follow();
}

void AuthFlow::follow() {
    const QString route = screenRoute(ctl_.authRoute());
    // Compares screen names, not raw routes: a change from "signin" to an unknown route keeps the
    // sign-in screen and what was typed in it.
    if (screen_ && route == shown_) {
        screen_->controllerChanged();
        return;
    }
    // A route change builds a fresh screen even when the same screen returns.
    if (screen_) {
        // The route often changes from inside the old screen's own button handler or action, so
        // deleting it on the spot would destroy objects still in use. Hiding it takes it out of
        // sight until the event loop deletes it.
        screen_->hide();
        screen_->deleteLater();
    }
    shown_ = route;
    AuthScreen* s = nullptr;
    if (route == QLatin1String("demo")) s = new DemoScreen(ctl_);
    else if (route == QLatin1String("signin/totp")) s = new TotpScreen(ctl_);
    else if (route == QLatin1String("signin/setup")) s = new SetupScreen(ctl_);
    else if (route == QLatin1String("signin/new-password")) s = new NewPasswordScreen(ctl_);
    else if (route == QLatin1String("signup")) s = new SignUpScreen(ctl_);
    else if (route == QLatin1String("confirm")) s = new ConfirmScreen(ctl_);
    else if (route == QLatin1String("forgot")) s = new ForgotScreen(ctl_);
    else s = new SignInScreen(ctl_);
    screen_ = s;
    // The screens are built without a parent; adding one to the layout makes this widget its
    // parent and owner.
    layout()->addWidget(s);
}

}  // namespace bq::auth

#pragma once
// The eight screens of the sign-in flow. Each is a fresh widget for one visit
// of its route; AuthFlow picks them by the controller's auth route.
#include <bq_auth/auth_card.h>

#include <bq_api/cognito.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class BqButton;
class BqField;
class BqSpinner;

namespace bq::app {
class AppController;
}

namespace bq::auth {

class QrView;

// The enrolment text of an authenticator:
// "otpauth://totp/" + component("Brindle Quay:" + email) + "?secret=" + secret
// + "&issuer=" + component("Brindle Quay"), where component percent-encodes as
// a URI component.
QString enrolmentText(const QString& email, const QString& secret);
// The secret in groups of four separated by single spaces, no trailing space.
QString groupedKey(const QString& secret);
// A typed e-mail address as it is used: trimmed and lower-cased.
std::string normalisedEmail(const QString& typed);

// What every screen of the flow shares: the controller, its card and the busy
// handling.
class AuthScreen : public QWidget, public Busy {
    Q_OBJECT
public:
    AuthScreen(app::AppController& controller, QWidget* parent);
    AuthCard* card() const { return card_; }
    // Runs the screen's main action (the main button and the named field's
    // Enter). Returns the action's task (already running).
    virtual QCoro::Task<> submit() = 0;
    // The controller notified: screens that show controller state update.
    virtual void controllerChanged() {}

protected:
    // Places the card; call once the parts exist.
    void setCard(AuthCard* card);
    void refresh() override;
    // Shows a neutral toast while the screen is still on display.
    static void toast(QPointer<QWidget> screen, const QString& message);
    // A full-width primary button whose busy flag follows the screen.
    BqButton* mainButton(const QString& label);

    app::AppController& ctl_;
    AuthCard* card_ = nullptr;
    std::vector<BqButton*> busyButtons_;     // shown busy while busy
    std::vector<BqButton*> idleOnlyButtons_;  // enabled only while not busy
    std::vector<std::function<void()>> idleActions_;
};

class SignInScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit SignInScreen(app::AppController& controller, QWidget* parent = nullptr);
    QCoro::Task<> submit() override;
    QCoro::Task<> viewDemo();
    BqField* emailField() const { return email_; }
    BqField* passwordField() const { return password_; }

private:
    BqField* email_;
    BqField* password_;
};

class TotpScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit TotpScreen(app::AppController& controller, QWidget* parent = nullptr);
    QCoro::Task<> submit() override;
    BqField* codeField() const { return code_; }

private:
    BqField* code_;
};

class SetupScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit SetupScreen(app::AppController& controller, QWidget* parent = nullptr);
    QCoro::Task<> submit() override;
    const std::optional<bq_api::SignInStep>& step() const { return step_; }
    QrView* qrView() const { return qr_; }
    QLabel* setupKey() const { return key_; }
    BqField* codeField() const { return code_; }
    BqSpinner* spinner() const { return spinner_; }

protected:
    void refresh() override;

private:
    QCoro::Task<> begin();

    std::optional<bq_api::SignInStep> step_;
    QWidget* waitBox_;
    BqSpinner* spinner_;
    QWidget* codeBlock_;
    QVBoxLayout* qrSlot_;
    QrView* qr_ = nullptr;
    QLabel* key_;
    BqField* code_;
    BqButton* button_;
};

class NewPasswordScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit NewPasswordScreen(app::AppController& controller, QWidget* parent = nullptr);
    QCoro::Task<> submit() override;
    BqField* passwordField() const { return password_; }
    BqField* repeatField() const { return repeat_; }

private:
    BqField* password_;
    BqField* repeat_;
};

class SignUpScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit SignUpScreen(app::AppController& controller, QWidget* parent = nullptr);
    QCoro::Task<> submit() override;
    BqField* emailField() const { return email_; }
    BqField* passwordField() const { return password_; }

private:
    BqField* email_;
    BqField* password_;
};

class ConfirmScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit ConfirmScreen(app::AppController& controller, QWidget* parent = nullptr);
    QCoro::Task<> submit() override;
    QCoro::Task<> resend();
    void controllerChanged() override;
    BqField* emailField() const { return email_; }
    BqField* codeField() const { return code_; }

private:
    QString subtitleText() const;
    QWidget* emailBlock_;
    BqField* email_;
    BqField* code_;
};

class ForgotScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit ForgotScreen(app::AppController& controller, QWidget* parent = nullptr);
    QCoro::Task<> submit() override;
    bool sent() const { return sent_; }
    BqField* emailField() const { return email_; }
    BqField* codeField() const { return code_; }
    BqField* passwordField() const { return password_; }

protected:
    void refresh() override;

private:
    BqField* email_;
    QWidget* sentBlock_;
    BqField* code_;
    BqField* password_;
    BqButton* button_;
    bool sent_ = false;
};

class DemoScreen : public AuthScreen {
    Q_OBJECT
public:
    explicit DemoScreen(app::AppController& controller, QWidget* parent = nullptr);
    QCoro::Task<> submit() override { co_return; }
};

// The sign-in flow: the screen of the controller's auth route, built afresh
// whenever that route changes.
class AuthFlow : public QWidget {
    Q_OBJECT
public:
    explicit AuthFlow(app::AppController& controller, QWidget* parent = nullptr);
    AuthScreen* screen() const { return screen_; }
    // The route whose screen is shown ("signin" for any unknown one).
    QString shownRoute() const { return shown_; }
    // The screen's route for an auth route.
    static QString screenRoute(const QString& authRoute);

private:
    void follow();
    app::AppController& ctl_;
    QPointer<AuthScreen> screen_;
    QString shown_;
};

}  // namespace bq::auth

/*
 * Keeps one page on screen that matches the controller's phase. Each change of the controller
 * queues refresh(), which first applies theme, scale and background and then swaps the page if the
 * phase differs from the one it was built for. The sign-in and onboarding pages come from
 * replaceable builders.
 */
#include <bq_shell/root_view.h>

#include <QVBoxLayout>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/app_controller.h>
#include <bq_auth/auth_screens.h>
#include <bq_shell/onboarding.h>
#include <bq_shell/signed_in_shell.h>

namespace bq::app {


// The reference leads to a single static function shared by all root views; assigning to it
// affects pages built afterwards, not the one on screen.
std::function<QWidget*(AppController&, QWidget*)>& RootView::authFlow() {
    static std::function<QWidget*(AppController&, QWidget*)> build = [](AppController& c, QWidget* parent) -> QWidget* {
        return new bq::auth::AuthFlow(c, parent);
    };
    return build;
}

std::function<QWidget*(AppController&, QWidget*)>& RootView::onboarding() {
    static std::function<QWidget*(AppController&, QWidget*)> build = [](AppController& c, QWidget* parent) -> QWidget* {
        return new bq::screens::OnboardingScreen(c, parent);
    };
    return build;
}

RootView::RootView(AppController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(true);
    // The controller keeps this callback and may outlive the view, hence the guard.
    QPointer<RootView> self(this);
    controller_.onNotice = [self](const QString& text) {
        if (self) bqToast(self, text, BqTone::neutral);
    };
    // Queued, so that a page whose own handler caused the change is not replaced in the middle of
    // that call. The direct refresh() below builds the first page without waiting.
    connect(&controller_, &AppController::changed, this, &RootView::refresh, Qt::QueuedConnection);
    refresh();
}

AppShell* RootView::shell() const { return qobject_cast<AppShell*>(page_.data()); }

void RootView::refresh() {
    const int dark = controller_.dark() ? 1 : 0;
    // appliedDark_ starts at -1, which matches neither 0 nor 1, so the first refresh applies a
    // theme in either mode.
    if (dark != appliedDark_) {
        appliedDark_ = dark;
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
    }
    if (bqUiScale() != controller_.uiScale()) bqSetUiScale(controller_.uiScale());
    // Read after the theme is applied, so the background comes from the new tokens.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, BqTokens::read(this).bg);
    setPalette(pal);

    const Phase phase = controller_.phase();
    // The sign-in flow and onboarding follow the controller themselves; a
    // page is rebuilt only when the phase changes (the shell refreshes
    // itself, the sign-in flow is rebuilt on a change of its page).
    if (page_ && pagePhase_ == static_cast<int>(phase)) return;
    pagePhase_ = static_cast<int>(phase);
    // Deletion waits for the event loop, which lets handlers of the old page that are still
    // running finish.
    if (page_) page_->deleteLater();
    QWidget* next = nullptr;
    switch (phase) {
        case Phase::starting: {
            next = new QWidget(this);
            auto* l = new QVBoxLayout(next);
            l->addStretch(1);
            l->addWidget(new BqSpinner(22), 0, Qt::AlignCenter);
            l->addStretch(1);
            break;
        }
        case Phase::signedOut: next = authFlow()(controller_, this); break;
        case Phase::onboarding: next = onboarding()(controller_, this); break;
        case Phase::ready: next = new AppShell(controller_, this); break;
    }
    page_ = next;
    layout_->addWidget(next);
    next->show();
    if (auto* shell = qobject_cast<AppShell*>(next)) shell->setFocus();
}

}  // namespace bq::app

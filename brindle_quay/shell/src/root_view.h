#pragma once
// The root view: the page of the controller's phase (a spinner while
// starting, the sign-in flow, onboarding, or the signed-in shell), with the
// theme and the interface scale of the controller applied.
#include <functional>

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace bq::app {

class AppController;
class AppShell;
enum class Phase;

class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(AppController& controller, QWidget* parent = nullptr);

    // Builders of the sign-in flow and the onboarding screen (replaceable
    // in tests).
    static std::function<QWidget*(AppController&, QWidget*)>& authFlow();
    static std::function<QWidget*(AppController&, QWidget*)>& onboarding();

    // The page shown now, and the phase it was built for.
    QWidget* page() const { return page_; }
    AppShell* shell() const;
    // Rebuilds from the controller (connected to its changes, queued).
    void refresh();

private:
    AppController& controller_;
    QVBoxLayout* layout_;
    QPointer<QWidget> page_;
    int pagePhase_ = -1;
    int appliedDark_ = -1;
};

}  // namespace bq::app

#pragma once
// DeskScreen: the view through which the shell shows every desktop route. It
// holds back the screens until the engine is ready, shows the empty-state
// page while a data-guarded screen has no priced data, and otherwise the
// screen of the route.
#include <bq_desktop/app_state.h>
#include <bq_app/screen_registry.h>

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace bq::desktop {

// The navigation of the application controller: route id and query.
using GoFn = std::function<void(const QString& route, const QMap<QString, QString>& query)>;

// Moves to a desktop screen by its label ("Data", "Workspace", "Greeks Engine",
// ...: the labels of the desktop screens' records); a label no screen declares
// is taken as the route: the page naming an unknown route shows. Nothing happens before a DeskScreen was built.
class Shell {
public:
    static void go(const QString& label);
    static void setGo(GoFn go);
    // The route id of a label; the label itself when no screen declares it.
    static QString routeOf(const QString& label);
};

// Builds the screen of one route inside a DeskScreen; the state is in scope.
using DeskScreenFactory = bq::app::DeskScreenFactory;

class DeskScreen : public QWidget {
    Q_OBJECT
public:
    // The form the screen table builds: the controller is read from the
    // enclosing scope once the screen is placed in the window (its desktop
    // state, its navigation and its notification).
    explicit DeskScreen(QString routeId, QWidget* parent = nullptr);
    // `notifyController` tells the controller's listeners that the sample
    // from the empty-state page has been run (the shell rebuilds).
    DeskScreen(QString routeId, AppState* state, GoFn go, std::function<void()> notifyController = {},
               QWidget* parent = nullptr);

    const QString& routeId() const { return routeId_; }
    AppState* state() const { return state_; }

    // What the switch shows now: "error", "spinner", "nodata" or "screen".
    QString showing() const { return showing_; }
    // The page shown: the route's screen, the empty-state page, the error
    // page or the spinner (the first two sit inside the state's scope).
    QWidget* body() const;
    // The same as body().
    QWidget* content() const { return body(); }
    // The scope of the state around the screen or the empty-state page.
    QWidget* scope() const { return body_; }

    // True for the routes whose records need a priced dataset, and for ids
    // that no desktop screen has.
    static bool guarded(const QString& routeId);

    // Rebuilds from the state (connected to its changes).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Takes state, navigation and notification from the enclosing controller.
    void bindController();
    bool bound_ = false;
    QString routeId_;
    QPointer<AppState> state_;
    GoFn go_;
    std::function<void()> notifyController_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* body_ = nullptr;
    QString showing_;
    QString bodyKey_;
};

// The empty-state page of a data-guarded route.
class DeskNoData : public QWidget {
    Q_OBJECT
public:
    DeskNoData(QString routeId, AppState* state, GoFn go, std::function<void()> notifyController,
               QWidget* parent = nullptr);

    QString title() const;
    // Runs the synthetic sample; a failure is shown as a note on this page.
    QCoro::Task<void> openSample();
    // The failure of the last sample run, when it failed.
    std::optional<QString> failure() const { return failure_; }

private:
    void rebuild();
    QString routeId_;
    QPointer<AppState> state_;
    GoFn go_;
    std::function<void()> notifyController_;
    std::optional<QString> failure_;
    bool running_ = false;
};

}  // namespace bq::desktop

#pragma once
// DeskScreen: the view through which the shell shows every desktop route. It
// holds back the screens until the engine is ready, shows the empty-state
// page while a data-guarded screen has no priced data, and otherwise the
// screen of the route.
#include <brindle_quay/desktop/app_state.h>

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <map>

class QVBoxLayout;

namespace bq::desktop {

// The navigation of the application controller: route id and query.
using GoFn = std::function<void(const QString& route, const QVariantMap& query)>;

// Moves to a desktop screen by its label ("Data", "Workspace", "Greeks Engine",
// ...); an unknown label goes to "workspace". Nothing happens before a
// DeskScreen was built.
class Shell {
public:
    static void go(const QString& label);
    static void setGo(GoFn go);
    // The route id of a label.
    static QString routeOf(const QString& label);
};

// Builds the screen of one route inside a DeskScreen; the state is in scope.
using DeskScreenFactory = std::function<QWidget*(AppState& state, const QString& route, QWidget* parent)>;

class DeskScreen : public QWidget {
    Q_OBJECT
public:
    // `notifyController` tells the controller's listeners that the sample
    // from the empty-state page has been run (the shell rebuilds).
    DeskScreen(QString routeId, AppState* state, GoFn go, std::function<void()> notifyController = {},
               QWidget* parent = nullptr);

    const QString& routeId() const { return routeId_; }
    AppState* state() const { return state_; }

    // What the switch shows now: "error", "spinner", "nodata" or "screen".
    QString showing() const { return showing_; }
    QWidget* body() const { return body_; }

    // True for the routes that need a priced dataset.
    static bool guarded(const QString& routeId);
    // The screen factory of a route id; screens not built yet show a
    // placeholder page. Set entries to put a screen in place.
    static std::map<QString, DeskScreenFactory>& factories();

    // Rebuilds from the state (connected to its changes).
    void refresh();

private:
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

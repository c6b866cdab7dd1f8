// The desktop area: every screen of the desktop route switch, in the order of
// the screen table. Each screen registers its record from its own file (one
// line here).
#include <bq_app/screen_registry.h>

#include <bq_app/app_controller.h>
#include <bq_desktop/app_state_desk.h>
#include <bq_desktop/desk_screen.h>
#include <bq_desktop/desktop_screens.h>
#include <bq_desktop/about_screen.h>
#include <bq_desktop/data_screen.h>
#include <bq_desktop/greeks_screen.h>
#include <bq_desktop/history_screen.h>
#include <bq_desktop/indicators_screen.h>
#include <bq_desktop/jobs_screen.h>
#include <bq_desktop/live/live_hooks.h>
#include <bq_desktop/studio_embed.h>
#include <bq_desktop/workspace/workspace_screen.h>
#include <bq_desktop/pricer_screen.h>
#include <bq_desktop/surface_screen.h>

#include <bq_design_system/pages.h>

#include <QPointer>

namespace bq::desktop {

namespace {

// A desktop route: the route switch over the controller's desktop state (the
// route's title with a stand-in desk in tests).
QWidget* desktopPage(bq::app::AppController& c, const bq::app::ScreenRecord& r, QWidget* parent) {
    AppState* state = bq::app::appStateOf(c);
    if (!state) return new BqPage({new BqPageHeader(r.title)}, parent);
    QPointer<bq::app::AppController> controller(&c);
    auto go = [controller](const QString& route, const QMap<QString, QString>& q) {
        if (!controller) return;
        bq::app::Query query;
        for (auto it = q.cbegin(); it != q.cend(); ++it) query.insert(it.key(), it.value());
        controller->go(route, query);
    };
    auto notify = [controller] {
        if (controller) controller->notifyDesk();
    };
    return new DeskScreen(r.id, state, go, notify, parent);
}

}  // namespace

void registerDesktopScreens(bq::app::ScreenRegistry& r) {
    r.setDesktopPage(desktopPage);
    // The screens' hooks onto the recorder, the broker client, the keychain
    // and the studio.
    installLiveHooks();
    installStudioEmbed();
    registerDataScreen(r);
    registerWorkspaceScreens(r);
    registerGreeksScreen(r);
    registerPricerScreen(r);
    registerSurfaceScreen(r);
    registerIndicatorsScreen(r);
    registerHistoryScreen(r);
    registerJobsScreen(r);
    registerAboutScreen(r);
}

}  // namespace bq::desktop

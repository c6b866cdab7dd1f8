// The console's screens. A record without a builder shows a page with its
// title until its screen registers one.
#include "brindle_quay/screens/screen_registry.h"

#include "brindle_quay/screens/console/certificates.h"
#include "brindle_quay/screens/console/data.h"
#include "brindle_quay/screens/console/jobs.h"
#include "brindle_quay/screens/console/module_screen.h"
#include "brindle_quay/screens/console/overview.h"

#include "brindle_quay/app/app_controller.h"
#include "brindle_quay/screens/charts_screen.h"

namespace bq::app {

namespace {

ScreenRecord consolePage(QLatin1String id, const char* title, const BqIconData& icon, ScreenNav nav) {
    return {.id = id, .title = QString::fromUtf8(title), .icon = &icon, .area = ScreenArea::console,
            .nav = std::move(nav)};
}

}  // namespace

void registerConsoleScreens(ScreenRegistry& r) {
    using G = NavGroupKind;
    bq::console::registerOverviewScreen(r);
    bq::console::registerConsoleDataScreen(r);
    bq::console::registerConsoleJobsScreen(r);
    registerChartsScreen(r);
    r.add(consolePage(ids::usage, "Usage and billing", BqIcons::usage, {.group = G::admin, .order = 1}));
    r.add(consolePage(ids::team, "Team and security", BqIcons::team, {.group = G::admin, .order = 2}));
    r.add(consolePage(ids::keys, "API keys", BqIcons::key, {.group = G::admin, .order = 3}));
    r.add(consolePage(ids::audit, "Audit log", BqIcons::shield,
                      {.group = G::admin, .order = 4, .when = [](const AppController& c) { return c.admin(); }}));
    // "modules" and the one page of every catalogue module (ModuleScreen).
    bq::console::registerModuleScreens(r);
}

}  // namespace bq::app

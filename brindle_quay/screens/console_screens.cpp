// The console's screens. A record without a builder shows a page with its
// title until its screen registers one.
#include "brindle_quay/screens/screen_registry.h"

#include "brindle_quay/screens/console/certificates.h"
#include "brindle_quay/screens/console/data.h"
#include "brindle_quay/screens/console/jobs.h"
#include "brindle_quay/screens/console/module_screen.h"
#include "brindle_quay/screens/console/overview.h"
#include "brindle_quay/screens/console/audit.h"
#include "brindle_quay/screens/console/keys.h"
#include "brindle_quay/screens/console/team.h"
#include "brindle_quay/screens/console/usage.h"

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
    bq::console::registerUsageScreen(r);
    bq::console::registerTeamScreen(r);
    bq::console::registerKeysScreen(r);
    bq::console::registerAuditScreen(r);
    // "modules" and the one page of every catalogue module (ModuleScreen).
    bq::console::registerModuleScreens(r);
}

}  // namespace bq::app

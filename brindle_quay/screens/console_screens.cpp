// The console's screens: each screen registers its own record.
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

// Passes one registry by reference to the register function of each console screen in turn, with
// the charts screen between jobs and usage and the module pages last. The order of the calls is
// the order in which the registry meets the screens, so a new screen belongs at its intended place
// in this list. The function keeps no state of its own.
void registerConsoleScreens(ScreenRegistry& r) {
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

// The console's screens: each screen registers its own record.
#include <bq_console/console_screens.h>

#include <bq_app/screen_registry.h>

#include <bq_console/certificates.h>
#include <bq_console/data.h>
#include <bq_console/jobs.h>
#include <bq_console/module_screen.h>
#include <bq_console/overview.h>
#include <bq_console/audit.h>
#include <bq_console/keys.h>
#include <bq_console/team.h>
#include <bq_console/usage.h>

#include <bq_app/app_controller.h>

namespace bq::app {

void registerConsoleScreens(ScreenRegistry& r) {
    bq::console::registerOverviewScreen(r);
    bq::console::registerConsoleDataScreen(r);
    bq::console::registerConsoleJobsScreen(r);
    bq::console::registerUsageScreen(r);
    bq::console::registerTeamScreen(r);
    bq::console::registerKeysScreen(r);
    bq::console::registerAuditScreen(r);
    // "modules" and the one page of every catalogue module (ModuleScreen).
    bq::console::registerModuleScreens(r);
}

}  // namespace bq::app

// The console's screens: each screen registers its own record.
#include <bq_console/console_screens.h>

#include <bq_app/screen_registry.h>

#include <bq_console/audit.h>
#include <bq_console/certificates.h>
#include <bq_console/data.h>
#include <bq_console/greeks.h>
#include <bq_console/history.h>
#include <bq_console/jobs.h>
#include <bq_console/keys.h>
#include <bq_console/module_fit.h>
#include <bq_console/module_pricing.h>
#include <bq_console/module_scan.h>
#include <bq_console/module_screen.h>
#include <bq_console/module_vol.h>
#include <bq_console/overview.h>
#include <bq_console/pricer.h>
#include <bq_console/surface.h>
#include <bq_console/team.h>
#include <bq_console/usage.h>
#include <bq_console/module_pages.h>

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
    // "modules", and the routes page of a catalogue module without a page.
    bq::console::registerModuleScreens(r);
    // The module pages, each shown while the catalogue lists its module.
    bq::console::registerVolModuleScreens(r);
    bq::console::registerConsoleGreeksScreen(r);
    bq::console::registerConsolePricerScreen(r);
    bq::console::registerPricingModuleScreens(r);
    bq::console::registerConsoleSurfaceScreen(r);
    bq::console::registerCertificatesScreen(r);
    bq::console::registerFitModuleScreens(r);
    bq::console::registerConsoleHistoryScreen(r);
    bq::console::registerScanModuleScreens(r);
}

}  // namespace bq::app

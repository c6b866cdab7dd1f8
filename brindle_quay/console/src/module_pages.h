#pragma once
// The module pages' registration functions, one per file of module pages:
// each adds the records of its pages (route id, title, icon, the catalogue
// module's slug, page). registerConsoleScreens calls each once.
namespace bq::app {
class ScreenRegistry;
}  // namespace bq::app

namespace bq::console {

// "iv", "exposure", "qvi", "events", "exercise" (module_vol.cpp).
void registerVolModuleScreens(bq::app::ScreenRegistry& r);
// "greeks" (greeks.cpp).
void registerConsoleGreeksScreen(bq::app::ScreenRegistry& r);
// "pricer" (pricer.cpp).
void registerConsolePricerScreen(bq::app::ScreenRegistry& r);
// "american", "surrogates" (module_pricing.cpp).
void registerPricingModuleScreens(bq::app::ScreenRegistry& r);
// "surface" (surface.cpp).
void registerConsoleSurfaceScreen(bq::app::ScreenRegistry& r);
// "certificates" (certificates.cpp).
void registerCertificatesScreen(bq::app::ScreenRegistry& r);
// "calibration" (module_fit.cpp).
void registerFitModuleScreens(bq::app::ScreenRegistry& r);
// "history" (history.cpp).
void registerConsoleHistoryScreen(bq::app::ScreenRegistry& r);
// "indicators", "scanner", "replay" (module_scan.cpp).
void registerScanModuleScreens(bq::app::ScreenRegistry& r);

}  // namespace bq::console

// The console's screens in the registry of these tests, named before any test runs.
#include <bq_app/screen_registry.h>
#include <bq_console/console_screens.h>

namespace {

[[maybe_unused]] const bool registered = (bq::app::ScreenRegistry::setAreas({bq::app::registerConsoleScreens}), true);

}  // namespace

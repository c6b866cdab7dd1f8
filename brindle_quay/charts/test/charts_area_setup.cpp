// The charts screen in the registry of these tests, named before any test runs.
#include <bq_app/screen_registry.h>
#include <bq_charts_screen/charts_screen.h>

namespace {

[[maybe_unused]] const bool registered = (bq::app::ScreenRegistry::setAreas({bq::app::registerChartsScreen}), true);

}  // namespace

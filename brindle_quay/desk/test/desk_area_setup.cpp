// The internal desk's screens in the registry of these tests, named before any test runs.
#include <bq_app/screen_registry.h>
#include <bq_desk/internal_desk_screens.h>

namespace {

[[maybe_unused]] const bool registered = (bq::app::ScreenRegistry::setAreas({bq::app::registerInternalDeskScreens}), true);

}  // namespace

// The desktop's screens in the registry of these tests and the desktop state as
// the controllers' default desk, named before any test runs.
#include <memory>

#include <bq_app/app_controller.h>
#include <bq_app/screen_registry.h>
#include <bq_desktop/app_state_desk.h>
#include <bq_desktop/desktop_screens.h>

namespace {

[[maybe_unused]] const bool registered = [] {
    bq::app::ScreenRegistry::setAreas({bq::desktop::registerDesktopScreens});
    bq::app::setDefaultDesk([] { return std::make_unique<bq::app::AppStateDesk>(); });
    return true;
}();

}  // namespace

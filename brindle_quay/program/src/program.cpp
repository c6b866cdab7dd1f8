#include <bq_program/program.h>

#include <memory>

#include <bq_app/app_controller.h>
#include <bq_app/screen_registry.h>
#include <bq_charts_screen/charts_screen.h>
#include <bq_console/console_screens.h>
#include <bq_desk/internal_desk_screens.h>
#include <bq_desktop/app_state_desk.h>
#include <bq_desktop/desktop_screens.h>

namespace bq::program {

void install() {
    // The order of the screen table: the console, the charts, the desktop,
    // the internal desk.
    bq::app::ScreenRegistry::setAreas({bq::app::registerConsoleScreens, bq::app::registerChartsScreen,
                                       bq::desktop::registerDesktopScreens, bq::app::registerInternalDeskScreens});
    bq::app::setDefaultDesk([] { return std::make_unique<bq::app::AppStateDesk>(); });
}

}  // namespace bq::program

#pragma once
// The desktop area's registration: every screen of the desktop route switch
// and the one page builder of the desktop routes.
namespace bq::app {
class ScreenRegistry;
}

namespace bq::desktop {

void registerDesktopScreens(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop

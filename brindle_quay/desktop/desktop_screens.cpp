// The desktop area: every screen of the desktop route switch, in the order of
// the screen table. Each screen registers its record from its own file (one
// line here).
#include "brindle_quay/screens/screen_registry.h"

#include <brindle_quay/app/app_controller.h>
#include <brindle_quay/desktop/about_screen.h>
#include <brindle_quay/desktop/data_screen.h>
#include <brindle_quay/desktop/greeks_screen.h>
#include <brindle_quay/desktop/history_screen.h>
#include <brindle_quay/desktop/indicators_screen.h>
#include <brindle_quay/desktop/jobs_screen.h>
#include <brindle_quay/desktop/live/live_hooks.h>
#include <brindle_quay/desktop/studio/studio_embed.h>
#include <brindle_quay/desktop/workspace/workspace_screen.h>
#include <brindle_quay/desktop/pricer_screen.h>
#include <brindle_quay/desktop/surface_screen.h>

namespace bq::desktop {

void registerDesktopScreens(bq::app::ScreenRegistry& r) {
    // The screens' hooks onto the recorder, the broker client, the keychain
    // and the studio.
    installLiveHooks();
    installStudioEmbed();
    registerDataScreen(r);
    registerWorkspaceScreens(r);
    registerGreeksScreen(r);
    registerPricerScreen(r);
    registerSurfaceScreen(r);
    registerIndicatorsScreen(r);
    registerHistoryScreen(r);
    registerJobsScreen(r);
    registerAboutScreen(r);
}

}  // namespace bq::desktop

// The desktop area: every screen of the desktop route switch, in the order of
// the screen table. A screen with code of its own registers its record from
// its own file (one line here); the records below are the screens not built
// yet, shown by the route switch with their header only.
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

using bq::app::NavGroupKind;
using bq::app::ScreenArea;
using bq::app::ScreenRecord;
namespace ids = bq::app::ids;

namespace {

// A desktop screen not built yet (the route switch shows its header).
ScreenRecord notBuilt(QLatin1String id, const char* title, const char* label, const BqIconData& icon,
                      bq::app::ScreenNav nav, bool needsPricedData) {
    return {.id = id, .title = QString::fromUtf8(title), .label = QString::fromUtf8(label), .icon = &icon,
            .area = ScreenArea::desktop, .nav = std::move(nav), .needsPricedData = needsPricedData,
            .followsSymbol = true};
}

}  // namespace

void registerDesktopScreens(bq::app::ScreenRegistry& r) {
    // The screens' hooks onto the recorder, the broker client, the keychain
    // and the studio.
    installLiveHooks();
    installStudioEmbed();
    const QString analysis = ids::strikePlot;
    using G = NavGroupKind;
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

// The console's screens. None of their pages is part of this build yet: each
// record shows a page with its title until its screen registers a builder.
#include "brindle_quay/screens/screen_registry.h"

#include "brindle_quay/app/app_controller.h"
#include "brindle_quay/screens/charts_screen.h"

namespace bq::app {

namespace {

ScreenRecord consolePage(QLatin1String id, const char* title, const BqIconData& icon, ScreenNav nav) {
    return {.id = id, .title = QString::fromUtf8(title), .icon = &icon, .area = ScreenArea::console,
            .nav = std::move(nav)};
}

}  // namespace

void registerConsoleScreens(ScreenRegistry& r) {
    using G = NavGroupKind;
    const QString overviewSection = ids::overview;
    r.add(consolePage(ids::overview, "Overview", BqIcons::home,
                      {.group = G::account, .sectionTitle = QStringLiteral("Account and data"), .order = 1}));
    r.add(consolePage(ids::data, "Data connections", BqIcons::data,
                      {.group = G::account, .section = overviewSection, .order = 2}));
    r.add(consolePage(ids::jobs, "Jobs", BqIcons::jobs, {.group = G::account, .section = overviewSection, .order = 3}));
    registerChartsScreen(r);
    r.add(consolePage(ids::usage, "Usage and billing", BqIcons::usage, {.group = G::admin, .order = 1}));
    r.add(consolePage(ids::team, "Team and security", BqIcons::team, {.group = G::admin, .order = 2}));
    r.add(consolePage(ids::keys, "API keys", BqIcons::key, {.group = G::admin, .order = 3}));
    r.add(consolePage(ids::audit, "Audit log", BqIcons::shield,
                      {.group = G::admin, .order = 4, .when = [](const AppController& c) { return c.admin(); }}));
    r.add(consolePage(ids::modules, "Modules", BqIcons::lattice, {.group = G::account, .order = 50, .ownsModules = true}));
}

}  // namespace bq::app

// The internal desk's sections and its research screen (resolved for an
// internal firm only). The eight sections show the desk section page; the
// research screen shows the study registry.
#include <bq_desk/internal_desk_screens.h>

#include <bq_app/screen_registry.h>

#include <bq_desk/desk_screen.h>
#include <bq_desk/research/research_screen.h>

namespace bq::app {

namespace {

struct DeskSection {
    QLatin1String id;
    const char* title;
    const BqIconData* icon;
    ScreenNav nav;
};

}  // namespace

void registerInternalDeskScreens(ScreenRegistry& r) {
    using G = NavGroupKind;
    const QString pnl = ids::gdPnl, strategy = ids::gdStrategy, data = ids::gdData;
    const DeskSection sections[] = {
        {ids::gdPnl, "Live P&L", &BqIcons::live, {.group = G::internalDesk, .tab = QStringLiteral("P&L"), .order = 1}},
        {ids::gdPositions, "Positions and orders", &BqIcons::workspace,
         {.group = G::internalDesk, .section = pnl, .order = 2}},
        {ids::gdFills, "Fills", &BqIcons::check, {.group = G::internalDesk, .section = pnl, .order = 3}},
        {ids::gdStrategy, "Strategy", &BqIcons::sigma, {.group = G::internalDesk, .order = 10}},
        {ids::gdData, "Data", &BqIcons::data,
         {.group = G::internalDesk, .sectionTitle = QStringLiteral("Market data"), .order = 20}},
        {ids::gdFutures, "Overnight futures", &BqIcons::pressure,
         {.group = G::internalDesk, .section = data, .order = 21}},
        {ids::gdAnalytics, "IBKR vs Brindle Quay", &BqIcons::lattice,
         {.group = G::internalDesk, .section = strategy, .order = 11}},
        {ids::gdAlerts, "Alerts", &BqIcons::shield, {.group = G::internalDesk, .order = 30}},
        {ids::gdResearch, "Research", &BqIcons::lattice, {.group = G::internalDesk, .order = 40}},
    };
    for (const DeskSection& s : sections) {
        ScreenRecord record{.id = s.id, .title = QString::fromUtf8(s.title), .icon = s.icon, .area = ScreenArea::desk,
                            .nav = s.nav};
        // The eight live sections share one page over the desk's live state.
        if (QLatin1String(s.id) != ids::gdResearch) {
            const QString route = s.id;
            record.page = [route](AppController& c, QWidget* parent) {
                return bq::gd::makeDeskSectionPage(c, route, parent);
            };
        } else {
            record.page = [](AppController& c, QWidget* parent) {
                return bq::gd::research::makeResearchScreen(c, parent);
            };
        }
        r.add(std::move(record));
    }
}

}  // namespace bq::app

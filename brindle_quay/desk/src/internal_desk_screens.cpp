// The internal desk's sections and its research screen (resolved for an
// internal firm only): each registers its own record. A section's record
// names the service's sections it reads and its pane; the desk's section
// page (GullwakeDeskScreen) frames the pane.
#include <bq_desk/internal_desk_screens.h>

#include <bq_app/screen_registry.h>

#include <bq_desk/alerts.h>
#include <bq_desk/analytics.h>
#include <bq_desk/data_panes.h>
#include <bq_desk/desk_fills.h>
#include <bq_desk/desk_positions.h>
#include <bq_desk/desk_strategy.h>
#include <bq_desk/futures.h>
#include <bq_desk/live_pnl_section.h>
#include <bq_desk/research/research_screen.h>
#include <bq_desk/desk_sections.h>

namespace bq::app {

void registerInternalDeskScreens(ScreenRegistry& r) {
    bq::gd::registerPnlSection(r);
    bq::gd::registerPositionsSection(r);
    bq::gd::registerFillsSection(r);
    bq::gd::registerStrategySection(r);
    bq::gd::registerDataSection(r);
    bq::gd::registerFuturesSection(r);
    bq::gd::registerAnalyticsSection(r);
    bq::gd::registerAlertsSection(r);
    bq::gd::research::registerResearchScreen(r);
}

}  // namespace bq::app

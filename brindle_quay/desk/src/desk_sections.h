#pragma once
// The internal desk's sections as screen records. Each section registers its
// record from its own file through addDeskSection (route id, title, icon,
// navigation, the service's sections it reads, its pane); the desk's section
// page (GullwakeDeskScreen) frames the pane. registerInternalDeskScreens
// calls each registration function once.
namespace bq::app {
class ScreenRegistry;
struct ScreenRecord;
}  // namespace bq::app

namespace bq::gd {

// Adds a section's record as a desk screen whose page is the section page.
void addDeskSection(bq::app::ScreenRegistry& r, bq::app::ScreenRecord record);

void registerPnlSection(bq::app::ScreenRegistry& r);        // live_pnl_section.cpp
void registerPositionsSection(bq::app::ScreenRegistry& r);  // desk_positions.cpp
void registerFillsSection(bq::app::ScreenRegistry& r);      // desk_fills.cpp
void registerStrategySection(bq::app::ScreenRegistry& r);   // desk_strategy.cpp
void registerDataSection(bq::app::ScreenRegistry& r);       // data_panes.cpp
void registerFuturesSection(bq::app::ScreenRegistry& r);    // futures.cpp
void registerAnalyticsSection(bq::app::ScreenRegistry& r);  // analytics.cpp
void registerAlertsSection(bq::app::ScreenRegistry& r);     // alerts.cpp

}  // namespace bq::gd

namespace bq::gd::research {

void registerResearchScreen(bq::app::ScreenRegistry& r);  // research/research_screen.cpp

}  // namespace bq::gd::research

#pragma once
// The internal desk area's registration: its sections and its research
// screen.
namespace bq::app {

class ScreenRegistry;

void registerInternalDeskScreens(ScreenRegistry& registry);

}  // namespace bq::app

#pragma once
// The console area's registration: each console screen registers its own
// record.
namespace bq::app {

class ScreenRegistry;

void registerConsoleScreens(ScreenRegistry& registry);

}  // namespace bq::app

// The Windows entry point. Without a Windows Qt build the engine here is the
// stub view; a Windows build of the application puts its root widget behind
// the same view-host interface.
#include <windows.h>

#include "runner_win.h"
#include "stub_view_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    bq::runner::StubEngine engine;
    return bq::runner::runStartUp(engine);
}

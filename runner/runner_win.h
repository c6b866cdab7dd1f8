#pragma once
// Start-up of the Windows runner: console, COM, the engine project from the
// data folder beside the executable, the arguments as UTF-8, the window
// placed by the shared rules, the message loop and the exit code.
#include <windows.h>

#include <string>
#include <vector>

#include "view_host_win.h"
#include "window_rules.h"

namespace bq::runner {

void OpenDebugConsole();
std::vector<std::string> CommandLineArgumentsUtf8();
// UTF-8 of a NUL-terminated wide text, cut at 32,767 units; "" for null or
// text that is not valid UTF-16.
std::string ToUtf8(const wchar_t* text);
void RegisterNativePlugIns(ViewHost& engine);

// The folder of the running executable, without a trailing separator.
std::wstring programFolder();
// The work area of the primary monitor in physical pixels (empty when the
// query fails) and the system DPI, through the shared placement rule.
WindowPlacement startPlacement();
// Translates and dispatches until GetMessageW returns 0 (the quit message)
// or -1 (an error); returns that last value.
int runMessageLoop(HWND filter = nullptr);

// The whole start: returns the process exit code (0 after a close, 1 when
// the window could not be created).
int runStartUp(ViewEngine& engine);

}  // namespace bq::runner

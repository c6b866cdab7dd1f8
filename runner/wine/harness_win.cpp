// The Win32 module's checks, run under wine. Usage:
//   runner_harness.exe <report file> window|start|refuse [arguments...]
// Each line of the report is "name value"; the Linux test reads it (a GUI
// program's standard output is unreliable under wine).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "app_window_win.h"
#include "runner_win.h"
#include "stub_view_win.h"

using namespace bq::runner;

namespace {

// Opened by wWinMain() before the checks start; put() relies on it being open.
FILE* report = nullptr;

// Flushing each line keeps the results so far if the process is killed at its time limit. The
// reader splits at the first space, so a value may hold spaces but a name may not.
void put(const char* name, const std::string& value) {
    std::fprintf(report, "%s %s\n", name, value.c_str());
    std::fflush(report);
}

// "a b" becomes 612062. Empty text becomes "-", since the reader could not tell an empty value
// from a missing line. The bytes are taken as unsigned so that those from 0x80 up give a valid
// index.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Writes width and height in place of right and bottom: 100, 80, 1300, 880 gives "100 80 1200
// 800". placement() keeps the same order, so the two lines can be compared.
std::string rect(const RECT& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
           std::to_string(r.bottom - r.top);
}

std::string placement(const WindowPlacement& p) {
    return std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.width) + " " +
           std::to_string(p.height);
}

const char* titleBar(TitleBar t) {
    return t == TitleBar::dark ? "dark" : t == TitleBar::light ? "light" : "unchanged";
}

std::string utf8(const std::wstring& w) { return ToUtf8(w.c_str()); }

// Pumps messages until done() holds or the bound passes.
bool pumpUntil(bool (*done)(StubEngine&), StubEngine& engine, DWORD boundMs) {
    const DWORD start = GetTickCount();
    MSG msg;
    while (!done(engine)) {
        // Unsigned subtraction stays correct when the tick count wraps around to zero.
        if (GetTickCount() - start > boundMs) return false;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            // Waking after at most 20 ms lets the time bound be checked even when no message
            // arrives.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    }
    return true;
}

// Repeats the cases of the shared rule's own test, so that ToUtf8() and utf16ToUtf8() are held to
// the same results. The long texts are reported by length only.
void conversions() {
    put("utf8_null", hex(ToUtf8(nullptr)));
    put("utf8_empty", hex(utf8(L"")));
    put("utf8_text", hex(utf8(L"a\x00e9\x20ac\xd83d\xde00")));
    put("utf8_high_alone", hex(utf8(L"a\xd83dz")));
    put("utf8_low_alone", hex(utf8(L"a\xde00")));
    put("utf8_32768_len", std::to_string(utf8(std::wstring(32768, L'x')).size()));
    // The cut at 32,767 units falls inside a surrogate pair: unpaired, so "".
    put("utf8_cut_pair_len", std::to_string(utf8(std::wstring(32766, L'x') + L"\xd83d\xde00").size()));
}

// The steps share one window and build on each other, so their order matters, with the close last.
// Values are only recorded, not judged: the result is 1 when creation fails and 0 otherwise,
// whatever was measured.
int windowChecks() {
    put("system_dpi", std::to_string(GetDpiForSystem()));
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    put("work_area", rect(area));
    const WindowPlacement p = startPlacement();
    put("placement", placement(p));
    conversions();

    // Declared before the window, which keeps a reference to it, and therefore destroyed after it.
    StubEngine engine;
    AppWindow window(engine, engineProjectFor(programFolder() + L"\\data"));
    if (!window.Create(L"Brindle Quay", POINT{p.x, p.y}, SIZE{p.width, p.height})) {
        put("created", "0");
        return 1;
    }
    const HWND top = window.handle();
    put("created", "1");
    put("title_bar", titleBar(window.lastTitleBar()));
    put("visible_after_create", IsWindowVisible(top) ? "1" : "0");
    RECT outer{};
    GetWindowRect(top, &outer);
    put("window_rect", rect(outer));
    std::string order;
    for (const auto& s : engine.record.plugIns) order += (order.empty() ? "" : ",") + s;
    put("plug_ins", order);

    const bool framed = pumpUntil([](StubEngine& e) { return e.record.frames > 0; }, engine, 5000);
    put("frames", std::to_string(engine.record.frames));
    // A timeout also writes 0, the value of a window still hidden; the frames line tells the two
    // apart.
    put("visible_at_frame", framed && engine.record.visibleAtFrame ? "1" : "0");
    put("visible_after_frame", engine.record.visibleAfterFrame ? "1" : "0");

    // WM_SIZE: the child follows the client area.
    SetWindowPos(top, nullptr, 50, 40, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client = window.ClientArea();
    RECT child{};
    GetWindowRect(window.content(), &child);
    // GetWindowRect answers in screen coordinates. Mapping both corners into the parent's client
    // coordinates makes the result comparable with ClientArea(), which starts at 0, 0.
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&child), 2);
    put("client_after_size", rect(client));
    put("child_after_size", rect(child));

    // WM_ACTIVATE: the keyboard focus goes to the view.
    SetFocus(top);
    SendMessageW(top, WM_ACTIVATE, WA_ACTIVE, 0);
    put("focus_is_view", GetFocus() == window.content() ? "1" : "0");

    // WM_DPICHANGED: the window takes the suggested rectangle.
    RECT suggested{100, 80, 1300, 880};
    SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    GetWindowRect(top, &outer);
    put("rect_after_dpi_change", rect(outer));
    client = window.ClientArea();
    GetWindowRect(window.content(), &child);
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&child), 2);
    put("child_fills_after_dpi_change", EqualRect(&client, &child) ? "1" : "0");

    SendMessageW(top, WM_FONTCHANGE, 0, 0);
    put("font_reloads", std::to_string(engine.record.fontReloads));

    // The title bar follows the setting only at WM_DWMCOLORIZATIONCOLORCHANGED.
    const int before = window.titleBarApplications();
    // SendMessageW returns after the message is handled, so the counter can be read straight away.
    // With one application at creation the line reads "1 1 2".
    SendMessageW(top, WM_SETTINGCHANGE, 0, 0);
    SendMessageW(top, WM_SIZE, 0, 0);
    const int afterOthers = window.titleBarApplications();
    SendMessageW(top, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    put("title_bar_applications", std::to_string(before) + " " + std::to_string(afterOthers) + " " +
                                      std::to_string(window.titleBarApplications()));

    // The loop stops on GetMessageW's error value: a filter that is no window.
    PostQuitMessage(0);
    put("loop_on_error", std::to_string(runMessageLoop(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7ff0)))));
    // The quit message posted above is still queued: take it out.
    MSG quit;
    // Left in the queue, it would end the next loop before the close was handled.
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);

    // A close ends the loop with the quit message.
    window.QuitWhenClosed(true);
    // Posted, not sent, so that the loop itself handles it: DefWindowProcW turns WM_CLOSE into
    // DestroyWindow(), and WM_DESTROY then clears the handle and posts the quit message.
    PostMessageW(top, WM_CLOSE, 0, 0);
    put("loop_after_close", std::to_string(runMessageLoop()));
    put("window_after_close", window.handle() ? "1" : "0");
    return 0;
}

// The record belongs to the engine, so it can still be read after runStartUp() has returned. The
// start's own code is passed on and becomes the exit code of the process.
int startChecks(bool refuse) {
    StubEngine engine({.refuse = refuse, .closeAfterFrame = true});
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    put("cwd", utf8(cwd));
    put("program_folder", utf8(programFolder()));
    const int code = runStartUp(engine);
    put("app_library", utf8(engine.record.appLibraryPath));
    // One line per argument, in order; an empty one is written as "-" and keeps its place.
    for (const auto& a : engine.record.arguments) put("argument", hex(a));
    put("view_size", std::to_string(engine.record.createdWidth) + " " + std::to_string(engine.record.createdHeight));
    put("visible_at_frame", engine.record.visibleAtFrame ? "1" : "0");
    put("exit", std::to_string(code));
    return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    // Code 2 means the harness could not run: too few arguments or no report file, and then
    // nothing is reported. An unknown mode also ends with 2, but with a "done" line.
    if (!argv || count < 3) return 2;
    report = _wfopen(argv[1], L"w");
    if (!report) return 2;
    const std::wstring mode = argv[2];
    // Frees the whole argument block, so the path must be used and the mode copied before this.
    LocalFree(argv);
    int code = 2;
    if (mode == L"window") code = windowChecks();
    if (mode == L"start") code = startChecks(false);
    if (mode == L"refuse") code = startChecks(true);
    // Written last: a report without this line comes from a run that ended early.
    put("done", std::to_string(code));
    std::fclose(report);
    return code;
}

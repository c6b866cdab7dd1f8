#include "runner_win.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <memory>

#include "app_window_win.h"

namespace bq::runner {

void OpenDebugConsole() {
    if (!AllocConsole()) return;
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
    // The C++ streams follow the C ones (synchronised by default); the
    // engine's own streams are resynchronised by the engine when it starts.
    std::fflush(stdout);
}

std::string ToUtf8(const wchar_t* text) {
    if (!text) return {};
    int n = 0;
    while (n < kMaxArgumentUnits && text[n] != 0) ++n;
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, n, nullptr, 0, nullptr, nullptr);
    if (size == 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, n, out.data(), size, nullptr, nullptr) == 0) return {};
    return out;
}

std::vector<std::string> CommandLineArgumentsUtf8() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return args;
    for (int i = 1; i < count; ++i) args.push_back(ToUtf8(argv[i]));
    LocalFree(argv);
    return args;
}

void RegisterNativePlugIns(ViewHost& engine) {
    secureStoragePlugInRegister(engine.registrarForPlugIn(kSecureStoragePlugIn));
    linkOpeningPlugInRegister(engine.registrarForPlugIn(kLinkOpeningPlugIn));
}

// On a Windows build of the application both services come from the
// application library (the keychain token store and link opening); the
// plug-ins tell the engine they are there.
void secureStoragePlugInRegister(PlugInRegistrar* registrar) {
    if (registrar) registrar->provide("secure-storage");
}

void linkOpeningPlugInRegister(PlugInRegistrar* registrar) {
    if (registrar) registrar->provide("link-opening");
}

EngineProject engineProjectFor(const std::wstring& dataFolder) {
    EngineProject p;
    p.assetPath = dataFolder + L"\\assets";
    p.icuDataPath = dataFolder + L"\\icudtl.dat";
    p.appLibraryPath = dataFolder + L"\\app.so";
    return p;
}

std::wstring programFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

WindowPlacement startPlacement() {
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return windowPlacement({area.left, area.top, area.right - area.left, area.bottom - area.top},
                           static_cast<double>(GetDpiForSystem()));
}

int runMessageLoop(HWND filter) {
    MSG msg;
    int rc = 0;
    // GetMessageW answers -1 on an error: looping while it is non-zero would
    // spin on it forever.
    while ((rc = static_cast<int>(GetMessageW(&msg, filter, 0, 0))) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return rc;
}

int runStartUp(ViewEngine& engine) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) OpenDebugConsole();
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Resolved against the executable's folder, not the working directory,
    // so a start from another folder still loads this program's library.
    EngineProject project = engineProjectFor(programFolder() + L"\\data");
    project.entryPointArguments = CommandLineArgumentsUtf8();
    auto window = std::make_unique<AppWindow>(engine, std::move(project));
    const WindowPlacement p = startPlacement();
    if (!window->Create(L"Brindle Quay", POINT{p.x, p.y}, SIZE{p.width, p.height})) {
        window.reset();
        return 1;
    }
    window->QuitWhenClosed(true);
    runMessageLoop();
    CoUninitialize();
    window.reset();
    return 0;
}

}  // namespace bq::runner

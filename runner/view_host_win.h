#pragma once
// What the Win32 window drives: the user-interface engine with its view,
// behind a small interface. On a Windows Qt build the host is the
// application's root widget as a native child window; the cross build here
// uses the stub view (stub_view_win.h).
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bq::runner {

// What the runner hands to the engine when the window creates its view.
struct EngineProject {
    std::wstring assetPath;
    std::wstring icuDataPath;
    std::wstring appLibraryPath;
    std::string entryPoint;  // empty: the engine's default
    std::vector<std::string> entryPointArguments;
};

// The project for a data folder (a full path: the folder beside the executable).
EngineProject engineProjectFor(const std::wstring& dataFolder);

// Handed to a plug-in's registration function by the engine.
class PlugInRegistrar {
public:
    virtual ~PlugInRegistrar() = default;
    // The plug-in tells the engine which service it provides.
    virtual void provide(const char* service) = 0;
};

// A view controller: owns the engine and the engine's view.
class ViewHost {
public:
    virtual ~ViewHost() = default;
    virtual bool hasEngine() const = 0;
    // The view's native child window; null when there is no view.
    virtual HWND viewWindow() const = 0;
    virtual PlugInRegistrar* registrarForPlugIn(const char* name) = 0;
    // Called once, on the thread of the loop, after the next frame is drawn.
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;
    virtual void forceRedraw() = 0;
    // The engine sees each top-level message first: a result, or nothing
    // when it declines.
    virtual std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
    virtual void reloadSystemFonts() = 0;
};

// The engine library: makes view controllers and answers a monitor's DPI.
class ViewEngine {
public:
    virtual ~ViewEngine() = default;
    // A controller with a view of width x height physical pixels; null, or
    // one without engine or view, when that fails.
    virtual std::unique_ptr<ViewHost> createView(const EngineProject& project, int width, int height) = 0;
    virtual UINT monitorDpi(HMONITOR monitor) = 0;
};

// The plug-ins' names and registration functions, registered in this order.
inline constexpr const char* kSecureStoragePlugIn = "BqSecureStoragePlugIn";
inline constexpr const char* kLinkOpeningPlugIn = "BqLinkOpeningPlugIn";
void secureStoragePlugInRegister(PlugInRegistrar* registrar);
void linkOpeningPlugInRegister(PlugInRegistrar* registrar);

}  // namespace bq::runner

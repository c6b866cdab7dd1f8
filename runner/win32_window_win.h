#pragma once
// A small DPI-aware base for a Win32 top-level window: one class per process,
// creation in logical units scaled to the monitor's DPI, the title bar in
// the user's light or dark app setting, one child filling the client area.
#include <windows.h>

#include <string>

namespace bq::runner {

class ViewEngine;

// What the last title-bar application decided.
enum class TitleBar { unchanged, dark, light };

class Win32Window {
public:
    explicit Win32Window(ViewEngine& engine);
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Origin and size in logical units (96 DPI); the size is the outer size.
    bool Create(const std::wstring& title, POINT origin, SIZE size);
    void Destroy();
    bool Show();
    void QuitWhenClosed(bool quitWhenClosed) { quitOnClose_ = quitWhenClosed; }
    void AttachContent(HWND content);
    RECT ClientArea() const;
    HWND handle() const { return window_; }
    HWND content() const { return content_; }

    TitleBar ApplyTitleBarTheme(HWND window);
    TitleBar lastTitleBar() const { return lastTitleBar_; }
    int titleBarApplications() const { return titleBarApplications_; }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // The class name for registration, creation and unregistration.
    static const wchar_t* className();

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool AfterCreate() { return true; }
    virtual void BeforeDestroy() {}
    ViewEngine& engine_;

private:
    bool quitOnClose_ = false;
    HWND window_ = nullptr;
    HWND content_ = nullptr;
    TitleBar lastTitleBar_ = TitleBar::unchanged;
    int titleBarApplications_ = 0;
};

// The user's "AppsUseLightTheme" value; -1 when it is absent or not a REG_DWORD.
long long readAppsUseLightTheme();

}  // namespace bq::runner

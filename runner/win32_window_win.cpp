/*
 * Wraps one native top-level window per object and routes its messages to virtual methods.
 * Create() passes the object through CreateWindowExW; WindowProcedure() stores that pointer in the
 * window at WM_NCCREATE and hands later messages to HandleMessage(). Objects share one window
 * class, registered by the first Create() and released when the count of live objects reaches
 * zero. Destroy() is reached from Create(), the destructor and WM_DESTROY, so it has to stand
 * being entered again.
 */
#include "win32_window_win.h"

#include <dwmapi.h>

#include "view_host_win.h"

namespace bq::runner {

namespace {

// Counts Win32Window objects, not native windows: an object whose window is closed still keeps the
// class registered. It is a plain int without a lock, so objects belong on one thread.
int liveWindows = 0;

// Registers the window class on first use and unregisters it when the last
// window object is gone.
class WindowClassRegistrar {
public:
    static WindowClassRegistrar& instance() {
        static WindowClassRegistrar registrar;
        return registrar;
    }
    void ensureRegistered() {
        if (registered_) return;
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = Win32Window::WindowProcedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // Icon group 101 has to exist in the executable's own resources; the resource test looks
        // for that same number.
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(101));
        wc.hbrBackground = nullptr;
        wc.lpszMenuName = nullptr;
        wc.lpszClassName = Win32Window::className();
        RegisterClassW(&wc);
        registered_ = true;
    }
    void unregister() {
        if (!registered_) return;
        UnregisterClassW(Win32Window::className(), GetModuleHandleW(nullptr));
        registered_ = false;
    }

private:
    bool registered_ = false;
};

// The function is looked up at run time because older Windows versions lack it, and a direct
// import would keep the program from loading there. Without it the call is skipped.
void enableNonClientDpiScaling(HWND window) {
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (!user32) return;
    using Fn = BOOL(WINAPI*)(HWND);
    if (auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")))) {
        fn(window);
    }
    FreeLibrary(user32);
}

constexpr DWORD kImmersiveDarkMode = 20;

}  // namespace

long long readAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The type flag makes a value of another registry type fail like a missing one. The wider
    // return type keeps -1 apart from every DWORD.
    const LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                    L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return rc == ERROR_SUCCESS ? static_cast<long long>(value) : -1;
}

Win32Window::Win32Window(ViewEngine& engine) : engine_(engine) { ++liveWindows; }

// The count drops before Destroy() so that the last object finds zero there and releases the
// class. BeforeDestroy() runs in its base form here, as the derived part is already gone; a
// subclass cleans up in its own destructor.
Win32Window::~Win32Window() {
    --liveWindows;
    Destroy();
}

const wchar_t* Win32Window::className() { return L"BrindleQuayRunnerWindow"; }

bool Win32Window::Create(const std::wstring& title, POINT origin, SIZE size) {
    Destroy();
    WindowClassRegistrar::instance().ensureRegistered();
    const HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    const double scale = engine_.monitorDpi(monitor) / 96.0;
    // Without WS_VISIBLE the window stays hidden until Show(). Logical units become pixels here:
    // 1280 x 693 at 144 DPI gives 1920 x 1039. WM_NCCREATE arrives during this call, so window_ is
    // set before AfterCreate() runs.
    const HWND window = CreateWindowExW(0, className(), title.c_str(), WS_OVERLAPPEDWINDOW,
                                        static_cast<int>(origin.x * scale), static_cast<int>(origin.y * scale),
                                        static_cast<int>(size.cx * scale), static_cast<int>(size.cy * scale), nullptr,
                                        nullptr, GetModuleHandleW(nullptr), this);
    if (!window) return false;
    ApplyTitleBarTheme(window);
    return AfterCreate();
}

void Win32Window::Destroy() {
    BeforeDestroy();
    if (window_) {
        const HWND window = window_;
        // DestroyWindow() sends WM_DESTROY at once, and its handler calls Destroy() again. The
        // cleared handle stops a second DestroyWindow(), but BeforeDestroy() does run twice, so
        // overrides must allow that.
        window_ = nullptr;
        DestroyWindow(window);
    }
    if (liveWindows == 0) WindowClassRegistrar::instance().unregister();
}

// ShowWindow reports the earlier visibility, so false on a first showing is no failure.
bool Win32Window::Show() { return ShowWindow(window_, SW_SHOWNORMAL) != 0; }

void Win32Window::AttachContent(HWND content) {
    content_ = content;
    SetParent(content, window_);
    const RECT r = ClientArea();
    MoveWindow(content, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::ClientArea() const {
    RECT r{};
    GetClientRect(window_, &r);
    return r;
}

TitleBar Win32Window::ApplyTitleBarTheme(HWND window) {
    // Counted before the setting is read, so an application that changes nothing counts too.
    ++titleBarApplications_;
    const long long light = readAppsUseLightTheme();
    if (light < 0) {
        lastTitleBar_ = TitleBar::unchanged;
        return lastTitleBar_;
    }
    const BOOL dark = light == 0 ? TRUE : FALSE;
    // Older systems and wine may not know the attribute; the decision stands.
    DwmSetWindowAttribute(window, kImmersiveDarkMode, &dark, sizeof(dark));
    lastTitleBar_ = dark ? TitleBar::dark : TitleBar::light;
    return lastTitleBar_;
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->window_ = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Messages that come before WM_NCCREATE find no stored pointer and get the default handling.
    if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->HandleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DESTROY:
            // The window is already going away; clearing the handle keeps Destroy() from
            // destroying it again.
            window_ = nullptr;
            Destroy();
            if (quitOnClose_) PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED: {
            const auto* r = reinterpret_cast<const RECT*>(lparam);
            // The move leads to WM_SIZE, which refits the content. DefWindowProcW sends that
            // message while handling WM_WINDOWPOSCHANGED, so the latter must keep reaching the
            // default branch.
            SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE: {
            const RECT r = ClientArea();
            if (content_) MoveWindow(content_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
            return 0;
        }
        case WM_ACTIVATE:
            if (content_) SetFocus(content_);
            return 0;
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            ApplyTitleBarTheme(window);
            return 0;
        default:
            // After WM_DESTROY window_ is null, yet WM_NCDESTROY still follows and needs the
            // handle from the parameter.
            return DefWindowProcW(window_ ? window_ : window, message, wparam, lparam);
    }
}

}  // namespace bq::runner

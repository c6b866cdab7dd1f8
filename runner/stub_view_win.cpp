/*
 * Turns a forced redraw into a posted message, so drawing happens in the window procedure once the
 * message loop runs. There the frame is drawn, the pending callback runs and visibility is noted
 * on either side of it. Views hold a reference to the engine's record, so the engine must outlive
 * them.
 */
#include "stub_view_win.h"

namespace bq::runner {

namespace {

constexpr UINT kDrawFrame = WM_APP + 1;
constexpr COLORREF kBackground = RGB(0x0b, 0x0f, 0x14);

class StubView : public ViewHost, public PlugInRegistrar {
public:
    StubView(StubRecord& record, StubOptions options, int width, int height) : record_(record), options_(options) {
        // Shared by all views: a class name can be registered once per process, so later views
        // reuse it.
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = procedure;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.lpszClassName = L"BrindleQuayStubView";
            RegisterClassW(&wc);
            registered = true;
        }
        // Made under the message-only parent, as an engine makes its view
        // before it is embedded; the window re-parents it.
        view_ = CreateWindowExW(0, L"BrindleQuayStubView", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        // Set only after creation returns, so messages sent during creation find a null pointer
        // and never reach this object.
        if (view_) SetWindowLongPtrW(view_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~StubView() override {
        if (view_) DestroyWindow(view_);
    }

    bool hasEngine() const override { return true; }
    HWND viewWindow() const override { return view_; }
    // The view is its own registrar whatever name is asked for, so all plug-ins' services land in
    // one list.
    PlugInRegistrar* registrarForPlugIn(const char*) override { return this; }
    void provide(const char* service) override { record_.plugIns.emplace_back(service); }
    void setNextFrameCallback(std::function<void()> callback) override { nextFrame_ = std::move(callback); }
    void forceRedraw() override { PostMessageW(view_, kDrawFrame, 0, 0); }
    std::optional<LRESULT> handleTopLevelMessage(HWND, UINT, WPARAM, LPARAM) override {
        ++record_.topLevelMessages;
        return std::nullopt;
    }
    void reloadSystemFonts() override { ++record_.fontReloads; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<StubView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == kDrawFrame) {
            self->drawFrame();
            return 0;
        }
        // Claims the background is erased, since WM_PAINT fills the whole invalid area itself;
        // this avoids flicker.
        if (message == WM_ERASEBKGND) return 1;
        if (message == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            HBRUSH brush = CreateSolidBrush(kBackground);
            FillRect(dc, &ps.rcPaint, brush);
            DeleteObject(brush);
            EndPaint(window, &ps);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The engine draws into its own surface; the frame exists before the
    // window is on screen.
    void drawFrame() {
        RECT r{};
        GetClientRect(view_, &r);
        HDC screen = GetDC(view_);
        HDC memory = CreateCompatibleDC(screen);
        // Each side is at least 1, so an 800 x 0 client area still gets an 800 x 1 bitmap.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right > 0 ? r.right : 1, r.bottom > 0 ? r.bottom : 1);
        HGDIOBJ old = SelectObject(memory, bitmap);
        HBRUSH brush = CreateSolidBrush(kBackground);
        FillRect(memory, &r, brush);
        DeleteObject(brush);
        // GDI cannot delete a bitmap while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(view_, screen);
        ++record_.frames;
        const HWND top = GetAncestor(view_, GA_ROOT);
        if (record_.frames == 1) record_.visibleAtFrame = top && IsWindowVisible(top);
        // Moved out and cleared before the call, so it fires once and may set a successor that is
        // kept.
        if (auto callback = std::move(nextFrame_)) {
            nextFrame_ = nullptr;
            callback();
        }
        if (record_.frames == 1) {
            record_.visibleAfterFrame = top && IsWindowVisible(top);
            // Posted, so the close is handled after this method returns rather than while the view
            // is still in use.
            if (options_.closeAfterFrame && top) PostMessageW(top, WM_CLOSE, 0, 0);
        }
    }

    StubRecord& record_;
    StubOptions options_;
    HWND view_ = nullptr;
    std::function<void()> nextFrame_;
};

}  // namespace

StubEngine::StubEngine(StubOptions options) : options_(options) {}

// Records the request before refusing, so a refused call still leaves its size and arguments to
// inspect.
std::unique_ptr<ViewHost> StubEngine::createView(const EngineProject& project, int width, int height) {
    record.createdWidth = width;
    record.createdHeight = height;
    record.appLibraryPath = project.appLibraryPath;
    record.arguments = project.entryPointArguments;
    if (options_.refuse) return nullptr;
    return std::make_unique<StubView>(record, options_, width, height);
}

UINT StubEngine::monitorDpi(HMONITOR monitor) {
    // Per-monitor DPI where the system has it (shcore), else the system DPI.
    using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    if (HMODULE shcore = LoadLibraryA("Shcore.dll")) {
        // Looked up at run time, so the program still starts where the function is absent.
        auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT x = 0;
        UINT y = 0;
        const bool ok = fn && fn(monitor, 0, &x, &y) == S_OK && x > 0;
        FreeLibrary(shcore);
        if (ok) return x;
    }
    return GetDpiForSystem();
}

}  // namespace bq::runner

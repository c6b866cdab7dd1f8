/*
 * Builds the view once the window exists, wires it up and lets its first frame show the window.
 * While a view exists it is offered each message before the base class.
 */
#include "app_window_win.h"

#include <utility>

#include "runner_win.h"

namespace bq::runner {

AppWindow::AppWindow(ViewEngine& engine, EngineProject project) : Win32Window(engine), project_(std::move(project)) {}

AppWindow::~AppWindow() { view_.reset(); }

bool AppWindow::AfterCreate() {
    if (!Win32Window::AfterCreate()) return false;
    const RECT frame = ClientArea();
    view_ = engine_.createView(project_, frame.right - frame.left, frame.bottom - frame.top);
    if (!view_ || !view_->hasEngine() || !view_->viewWindow()) return false;
    RegisterNativePlugIns(*view_);
    AttachContent(view_->viewWindow());
    // Must be set before the redraw is forced, or that frame could find no callback to run.
    view_->setNextFrameCallback([this] { Show(); });
    view_->forceRedraw();
    return true;
}

LRESULT AppWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (view_) {
        if (const std::optional<LRESULT> result = view_->handleTopLevelMessage(window, message, wparam, lparam)) {
            return *result;
        }
    }
    if (message == WM_FONTCHANGE && view_ && view_->hasEngine()) view_->reloadSystemFonts();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void AppWindow::BeforeDestroy() {
    if (view_) {
        // view_ is already null while the view is torn down, so messages arriving meanwhile bypass
        // it.
        std::unique_ptr<ViewHost> view = std::move(view_);
        view.reset();
    }
    Win32Window::BeforeDestroy();
}

}  // namespace bq::runner

#pragma once
// The runner's window: hosts the engine's view, registers the plug-ins and
// shows itself only when the engine has drawn its first frame.
#include <memory>

#include "view_host_win.h"
#include "win32_window_win.h"

namespace bq::runner {

class AppWindow : public Win32Window {
public:
    AppWindow(ViewEngine& engine, EngineProject project);
    ~AppWindow() override;
    ViewHost* viewHost() const { return view_.get(); }

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool AfterCreate() override;
    void BeforeDestroy() override;

private:
    EngineProject project_;
    std::unique_ptr<ViewHost> view_;
};

}  // namespace bq::runner

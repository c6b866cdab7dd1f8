#pragma once
// A stand-in for the user-interface engine: a child window of the asked size
// that "draws" a frame (into a memory bitmap) when a redraw is forced, then
// calls the next-frame callback. It records what the window did to it, for
// the harness run under wine.
#include <string>
#include <vector>

#include "view_host_win.h"

namespace bq::runner {

struct StubRecord {
    std::vector<std::string> plugIns;  // services in registration order
    int frames = 0;
    int fontReloads = 0;
    int topLevelMessages = 0;
    bool visibleAtFrame = true;  // the top-level window's visibility when the frame was drawn
    bool visibleAfterFrame = false;
    int createdWidth = 0;
    int createdHeight = 0;
    std::wstring appLibraryPath;
    std::vector<std::string> arguments;
};

struct StubOptions {
    bool refuse = false;            // createView fails (no view)
    bool closeAfterFrame = false;   // post WM_CLOSE to the top-level window after the first frame
};

class StubEngine : public ViewEngine {
public:
    explicit StubEngine(StubOptions options = {});
    std::unique_ptr<ViewHost> createView(const EngineProject& project, int width, int height) override;
    UINT monitorDpi(HMONITOR monitor) override;
    StubRecord record;

private:
    StubOptions options_;
};

}  // namespace bq::runner

#pragma once
// Per-frame work and frame timings for Qt Widgets, which has neither: a
// ticker driven by Qt's animation timer (one call per animation frame, the
// display rate), and a hub on a top-level window that times each frame.
//
// A frame's "build" is the application's work for it: the time the tickers
// of the window spend in their callbacks before the frame is drawn (zero
// length when nothing ran). Its "raster" is the window's handling of one
// update request: painting every dirty widget and flushing to the screen.
// The hub hands the frames to its listeners in batches, as a later step of
// the event loop.
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QWidget;

namespace bq::app {

// Monotonic microseconds of this process.
std::int64_t frameClockUs();

struct FrameTiming {
    std::int64_t buildStartUs = 0;
    std::int64_t buildFinishUs = 0;
    std::int64_t rasterStartUs = 0;
    std::int64_t rasterFinishUs = 0;
};

class FrameTimingsHub : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(const std::vector<FrameTiming>&)>;
    // The hub of the top-level window of widget, made on first use.
    static FrameTimingsHub* of(QWidget* widget);

    // Registers a listener; the id removes it.
    int add(Listener listener);
    void remove(int id);
    std::size_t listenerCount() const { return listeners_.size(); }

    // Brackets of the application's work for the coming frame.
    void beginBuild();
    void endBuild();
    // Records one frame (the raster pass of the window) and schedules the
    // batch's delivery.
    void recordRaster(std::int64_t startUs, std::int64_t finishUs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FrameTimingsHub(QWidget* window);
    void deliver();
    QPointer<QWidget> window_;
    std::map<int, Listener> listeners_;
    int nextId_ = 1;
    std::vector<FrameTiming> pending_;
    bool deliveryQueued_ = false;
    bool inRaster_ = false;
    int buildDepth_ = 0;
    std::int64_t buildStart_ = -1, buildFinish_ = -1;
};

// Calls back once per displayed frame while started.
class FrameTicker {
public:
    using Tick = std::function<void(std::int64_t elapsedUs)>;
    virtual ~FrameTicker() = default;
    // Starts (or restarts) calling tick with the time since this start.
    virtual void start(Tick tick) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

// The ticker on Qt's animation timer; its callbacks count as the build of
// the frame on the hub of context's window.
std::unique_ptr<FrameTicker> animationTicker(QWidget* context);

}  // namespace bq::app

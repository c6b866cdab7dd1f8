/*
 * Times the frames of a top-level window and drives per-frame callbacks from Qt's animation clock.
 * A ticker wraps its callback in beginBuild and endBuild on the window's hub, and the hub's event
 * filter then times the next update request and joins both spans into one record. Records are kept
 * only while a listener is registered and go out in batches from a timer. The build marks are
 * shared state that each recorded raster uses up, so a build has to close before the raster it
 * belongs to.
 */
#include <bq_charts_screen/frame_clock.h>

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace bq::app {

std::int64_t frameClockUs() {
    // Starts on the first call, so readings count from there and are never negative. That lets -1
    // stand for "no mark" in the build fields.
    static const QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t.nsecsElapsed() / 1000;
}

FrameTimingsHub::FrameTimingsHub(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("frameTimingsHub"));
    window->installEventFilter(this);
    if (QWindow* h = window->windowHandle()) h->installEventFilter(this);
}

FrameTimingsHub* FrameTimingsHub::of(QWidget* widget) {
    if (!widget) return nullptr;
    QWidget* w = widget->window();
    // A dialog parented to this window can carry a hub of its own; searching direct children only
    // keeps that one from being returned here.
    if (auto* h = w->findChild<FrameTimingsHub*>(QStringLiteral("frameTimingsHub"), Qt::FindDirectChildrenOnly))
        return h;
    return new FrameTimingsHub(w);
}

int FrameTimingsHub::add(Listener listener) {
    const int id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void FrameTimingsHub::remove(int id) { listeners_.erase(id); }

void FrameTimingsHub::beginBuild() {
    // Builds that run before the same raster merge: 100–103 and 110–112 are reported as 100–112,
    // gap included.
    if (buildDepth_++ == 0 && buildStart_ < 0) buildStart_ = frameClockUs();
}

void FrameTimingsHub::endBuild() {
    if (buildDepth_ > 0 && --buildDepth_ == 0) buildFinish_ = frameClockUs();
}

void FrameTimingsHub::recordRaster(std::int64_t startUs, std::int64_t finishUs) {
    FrameTiming f;
    if (buildStart_ >= 0 && buildFinish_ >= buildStart_) {
        f.buildStartUs = buildStart_;
        f.buildFinishUs = buildFinish_;
    } else {
        f.buildStartUs = f.buildFinishUs = startUs;
    }
    // Cleared even when nobody listens, or an old build would be charged to a later frame.
    buildStart_ = buildFinish_ = -1;
    f.rasterStartUs = startUs;
    f.rasterFinishUs = finishUs;
    if (listeners_.empty()) return;
    pending_.push_back(f);
    if (!deliveryQueued_) {
        deliveryQueued_ = true;
        // One timer at most is pending, and with this as its context it is dropped if the hub is
        // destroyed first.
        QTimer::singleShot(100, this, [this] { deliver(); });
    }
}

void FrameTimingsHub::deliver() {
    deliveryQueued_ = false;
    std::vector<FrameTiming> batch;
    batch.swap(pending_);
    if (batch.empty()) return;
    // A listener may remove itself (or another) while the batch goes out.
    std::vector<int> ids;
    for (const auto& [id, l] : listeners_) ids.push_back(id);
    for (int id : ids) {
        auto it = listeners_.find(id);
        if (it == listeners_.end()) continue;
        // Called through a copy, because a listener that removes itself erases the stored function
        // while it runs.
        Listener l = it->second;
        l(batch);
    }
}

bool FrameTimingsHub::eventFilter(QObject* watched, QEvent* event) {
    // The native window comes with the first show: watch it too (installing
    // again only moves the filter to the front).
    if ((event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) && watched == window_.data())
        if (QWindow* h = window_->windowHandle()) h->installEventFilter(this);
    // Both the widget and its native window are watched; an update request nested inside one being
    // timed passes through, so the frame counts once.
    if (event->type() != QEvent::UpdateRequest || inRaster_) return QObject::eventFilter(watched, event);
    // Times the window's own handling of the request: the filter runs it and
    // reports it handled.
    inRaster_ = true;
    const std::int64_t start = frameClockUs();
    watched->event(event);
    const std::int64_t finish = frameClockUs();
    inRaster_ = false;
    recordRaster(start, finish);
    return true;
}

namespace {

// An endless animation: Qt calls updateCurrentTime once per animation frame.
class TickAnimation : public QAbstractAnimation {
public:
    explicit TickAnimation(QObject* parent) : QAbstractAnimation(parent) {}
    int duration() const override { return -1; }
    std::function<void(int)> onTime;

protected:
    void updateCurrentTime(int ms) override {
        if (onTime) onTime(ms);
    }
};

class AnimationTicker : public FrameTicker {
public:
    explicit AnimationTicker(QWidget* context) : context_(context), animation_(new TickAnimation(nullptr)) {}
    ~AnimationTicker() override {
        animation_->stop();
        delete animation_;
    }
    void start(Tick tick) override {
        animation_->stop();
        tick_ = std::move(tick);
        started_ = frameClockUs();
        // The hub is looked up on each tick, so a widget moved to another window reports there.
        // Once the widget is gone, ticks go on untimed.
        animation_->onTime = [this](int) {
            FrameTimingsHub* hub = context_ ? FrameTimingsHub::of(context_) : nullptr;
            if (hub) hub->beginBuild();
            if (tick_) tick_(frameClockUs() - started_);
            if (hub) hub->endBuild();
        };
        animation_->start();
    }
    void stop() override { animation_->stop(); }
    bool active() const override { return animation_->state() == QAbstractAnimation::Running; }

private:
    QPointer<QWidget> context_;
    TickAnimation* animation_;
    Tick tick_;
    std::int64_t started_ = 0;
};

}  // namespace

std::unique_ptr<FrameTicker> animationTicker(QWidget* context) { return std::make_unique<AnimationTicker>(context); }

}  // namespace bq::app

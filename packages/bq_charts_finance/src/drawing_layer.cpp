// The drawing layer's state, anchors, pointer and key handling, hit test and
// saving. Painting is in drawing_paint.cpp.
#include <bq_charts_finance/drawing_layer.h>

#include "drawing_styles.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kAnchorSlop = 8;   // pixels around an anchor that hit it
constexpr double kBodySlop = 6;     // pixels around a line or border that hit it
constexpr double kDragFinish = 6;   // a drag longer than this draws the shape in one gesture
constexpr double kMagnetReach = 14; // pixels within which the magnet snaps to a bar's value

double dist(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// Projects q onto the segment and clamps the result to its ends. For s (0,0), e (10,0) and q
// (13,4), u is 1.3, clamped to 1, so the distance is 5, measured to e. A segment of no length is
// treated as the point s.
double segDist(QPointF q, QPointF s, QPointF e) {
    const QPointF d = e - s;
    const double dd = d.x() * d.x() + d.y() * d.y();
    QPointF nearest = s;
    if (dd > 0) {
        const double u = std::clamp(((q.x() - s.x()) * d.x() + (q.y() - s.y()) * d.y()) / dd, 0.0, 1.0);
        nearest = s + d * u;
    }
    return dist(q, nearest);
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// Saves through the store without the caller waiting; the store is kept alive
// until it is done, and a failure is swallowed.
QCoro::Task<> saveVia(std::shared_ptr<BqDrawingStore> store, QString key, std::string text) {
    try {
        co_await store->save(std::move(key), std::move(text));
    } catch (...) {
    }
}
}  // namespace

BqDrawingLayer::BqDrawingLayer(AskText askText, BqBars& bars, std::shared_ptr<BqDrawingStore> store,
                               QObject* parent)
    : QObject(parent), askText_(std::move(askText)), bars_(&bars), store_(std::move(store)) {}

BqDrawingLayer::~BqDrawingLayer() = default;

// --- anchors --------------------------------------------------------------

double BqDrawingLayer::timeOf(double x) const {
    // Linear between neighbouring bars, and by the smallest step outside them. With bar times 0,
    // 10 and 40 and a step of 10, index 1.5 gives 25, index 4 gives 60 and index -1 gives -10.
    const std::int64_t n = bars_->length();
    if (n == 0) return 0;
    const double step = std::isfinite(bars_->minStep()) ? bars_->minStep() : 60000.0;
    const double last = static_cast<double>(n - 1);
    if (x >= last) return bars_->time(n - 1) + (x - last) * step;
    if (x > 0) {
        const auto i = static_cast<std::int64_t>(std::floor(x));
        return bars_->time(i) + (x - static_cast<double>(i)) * (bars_->time(i + 1) - bars_->time(i));
    }
    return bars_->time(0) + x * step;
}

// The inverse of timeOf, which has to use the same step and fallback or anchors would shift on a
// round trip. With bar times 0, 10 and 40, time 25 falls in the gap after bar 1 and gives 1 + 15 /
// 30 = 1.5.
double BqDrawingLayer::indexOf(double t) const {
    const std::int64_t n = bars_->length();
    if (n == 0) return 0;
    const double step = std::isfinite(bars_->minStep()) ? bars_->minStep() : 60000.0;
    const double tl = bars_->time(n - 1);
    if (t >= tl) return static_cast<double>(n - 1) + (t - tl) / step;
    const double t0 = bars_->time(0);
    if (t <= t0) return (t - t0) / step;
    const std::int64_t i = bars_->floorIndex(t);
    const std::int64_t j = std::min(n - 1, i + 1);
    const double ti = bars_->time(i), tj = bars_->time(j);
    // Neighbours with equal times would divide by zero, so the whole index is used for them.
    if (ti < tj) return static_cast<double>(i) + (t - ti) / (tj - ti);
    return static_cast<double>(i);
}

BqChartPane* BqDrawingLayer::pane() const {
    if (!controller_) return nullptr;
    if (BqChartPane* p = controller_->paneById(pricePane)) return p;
    return controller_->panes.empty() ? nullptr : controller_->panes.front().get();
}

// An anchor holds a time and a price, so its pixel is worked out anew from the current bars and
// scales. It therefore stays on its bar when older bars are added in front.
QPointF BqDrawingLayer::px(const BqAnchor& a) const {
    const BqChartPane* p = pane();
    if (!p) return {};
    return {controller_->timeScale.xOf(indexOf(a.t)), p->paneRect.top() + p->priceScale->yOf(a.p)};
}

std::optional<BqAnchor> BqDrawingLayer::data(const BqChartPointer& e) const {
    double x = e.bar, p = e.price;
    // Outside every pane the pointer has no price: nothing to place.
    if (!std::isfinite(x) || !std::isfinite(p)) return std::nullopt;
    const std::int64_t n = bars_->length();
    const BqChartPane* pn = pane();
    if (magnet_ && n > 0 && pn) {
        // The magnet looks at the nearest bar only, clamped to the existing ones, and measures
        // just the vertical distance. A pointer right of the last bar but level with its close
        // thus lands on that bar.
        const auto m = static_cast<std::int64_t>(std::clamp(roundHalfAway(x), 0.0, static_cast<double>(n - 1)));
        const double values[4] = {bars_->open()[m], bars_->high()[m], bars_->low()[m], bars_->close()[m]};
        const double py = e.position.y() - pn->paneRect.top();
        double best = std::numeric_limits<double>::infinity();
        double bestValue = p;
        for (double v : values) {
            const double d = std::fabs(pn->priceScale->yOf(v) - py);
            if (d < best) {
                best = d;
                bestValue = v;
            }
        }
        if (best < kMagnetReach) {
            x = static_cast<double>(m);
            p = bestValue;
        }
    }
    return BqAnchor{timeOf(x), p};
}

// --- operations -----------------------------------------------------------

bool BqDrawingLayer::owns(const BqDrawing* d) const {
    // Compares addresses without reading through d, because the drawing may already have been
    // deleted.
    return d && std::any_of(drawings_.begin(), drawings_.end(), [d](const auto& u) { return u.get() == d; });
}

void BqDrawingLayer::changed_(bool save) {
    if (controller_) controller_->repaint();
    emit changed();
    if (!save || chartKey_.isEmpty() || !store_) return;
    if (loading_) {
        // The key's own drawings are not in yet: saving now would overwrite
        // them with a partial list. Saved once the load is in.
        saveHeld_ = true;
        return;
    }
    std::vector<const BqDrawing*> list;
    list.reserve(drawings_.size());
    for (const auto& d : drawings_) list.push_back(d.get());
    // The list is turned into text here, before any waiting, so later edits cannot alter this
    // save. The task is not awaited and runs on by itself.
    saveVia(store_, chartKey_, bq_drawings::writeList(list));
}

QCoro::Task<> BqDrawingLayer::use(QString key) {
    chartKey_ = key;
    drawings_.clear();
    // selected_ points into drawings_, so it has to be cleared whenever the list is emptied.
    selected_ = nullptr;
    const std::uint64_t generation = ++generation_;
    saveHeld_ = false;
    loading_ = !key.isEmpty() && store_ != nullptr;
    if (loading_) {
        // The layer may be destroyed while the load is out. The QPointer shows that afterwards,
        // and the local store pointer keeps the store alive even if setStore replaces it.
        QPointer<BqDrawingLayer> self(this);
        std::shared_ptr<BqDrawingStore> store = store_;
        std::optional<std::string> text;
        try {
            text = co_await store->load(key);
        } catch (...) {
            text.reset();
        }
        // Gone, or another key chosen meanwhile: this load is stale.
        if (!self || generation != generation_) co_return;
        // Cleared only after the stale check, since the flag belongs to the latest use; an older
        // load must not release its saves. It also has to be false before the held save below, or
        // changed_ would hold that one again.
        loading_ = false;
        std::vector<std::unique_ptr<BqDrawing>> loaded;
        if (text)
            for (BqDrawing& d : bq_drawings::readList(*text)) loaded.push_back(std::make_unique<BqDrawing>(std::move(d)));
        // The stored drawings are older than any drawn while the load was out.
        drawings_.insert(drawings_.begin(), std::make_move_iterator(loaded.begin()),
                         std::make_move_iterator(loaded.end()));
        // With two stored drawings and one drawn during the load, the save now writes all three,
        // the stored ones first.
        if (saveHeld_) {
            saveHeld_ = false;
            changed_(true);
            co_return;
        }
    }
    changed_(false);
}

void BqDrawingLayer::setTool(std::optional<BqDrawKind> tool) {
    tool_ = tool;
    pending_.reset();
    selected_ = nullptr;
    handle_ = -1;
    changed_(false);
}

void BqDrawingLayer::setColor(std::int64_t color) {
    color_ = color;
    // A selected drawing changes its look, so it is repainted and saved. Otherwise only the
    // listeners need to know.
    if (selected_) {
        selected_->color = color;
        changed_();
    } else {
        emit changed();
    }
}

void BqDrawingLayer::setMagnet(bool on) {
    magnet_ = on;
    emit changed();
}

void BqDrawingLayer::deleteSelected() {
    if (!selected_) return;
    // The predicate reads selected_, so the pointer may be cleared only after the erase.
    std::erase_if(drawings_, [this](const auto& d) { return d.get() == selected_; });
    selected_ = nullptr;
    handle_ = -1;
    changed_();
}

void BqDrawingLayer::clearAll() {
    drawings_.clear();
    selected_ = nullptr;
    handle_ = -1;
    changed_();
}

void BqDrawingLayer::putDrawings(std::vector<BqDrawing> drawings) {
    drawings_.clear();
    selected_ = nullptr;
    handle_ = -1;
    // Each drawing has its own allocation, so pointers such as selected_ stay valid when the
    // vector grows.
    for (BqDrawing& d : drawings) drawings_.push_back(std::make_unique<BqDrawing>(std::move(d)));
}

// Needs a pending drawing. Its address is taken first because the move leaves pending_ empty.
// Disarming the tool means each arming makes one drawing.
void BqDrawingLayer::finish() {
    BqDrawing* d = pending_.get();
    drawings_.push_back(std::move(pending_));
    selected_ = d;
    tool_.reset();
    changed_();
}

// Places a new note when fresh is given, otherwise changes the text of existing. A cancelled,
// failed or blank answer drops the new note and leaves an existing one as it was.
QCoro::Task<> BqDrawingLayer::askFor(BqDrawing* existing, std::unique_ptr<BqDrawing> fresh) {
    if (!askText_) co_return;
    QPointer<BqDrawingLayer> self(this);
    const std::uint64_t generation = generation_;
    // Held in the coroutine's own frame, so the callable outlives the call even if the layer is
    // destroyed while the user is typing.
    AskText ask = askText_;
    std::optional<QString> answer;
    try {
        answer = co_await ask();
    } catch (...) {
        co_return;
    }
    if (!self || !answer) co_return;
    const QString text = answer->trimmed();
    if (text.isEmpty()) co_return;
    if (fresh) {
        // A new note belongs to the key it was placed on.
        if (generation != generation_) co_return;
        fresh->text = text;
        BqDrawing* d = fresh.get();
        drawings_.push_back(std::move(fresh));
        selected_ = d;
    } else {
        // The note may have been deleted, or the key switched, meanwhile.
        if (!owns(existing)) co_return;
        existing->text = text;
    }
    changed_();
}

// --- hit test -------------------------------------------------------------

BqDrawingLayer::Hit BqDrawingLayer::hit(QPointF q) {
    const BqChartPane* pn = pane();
    if (!pn) return {};
    const double plotRight = pn->plotRect.right();
    // Later drawings lie on top, so the search runs backwards. Anchors come before the body within
    // one drawing only: the body of an upper drawing still wins over an anchor of a lower one.
    for (auto it = drawings_.rbegin(); it != drawings_.rend(); ++it) {
        BqDrawing& d = **it;
        // The cases for two-anchor kinds read pb without a check and rely on this line to have
        // passed over drawings that lack b.
        if (d.pane != pricePane || d.lacksB()) continue;
        const QPointF pa = px(d.a);
        if (dist(q, pa) <= kAnchorSlop) return {&d, 0};
        std::optional<QPointF> pb;
        if (d.b) {
            pb = px(*d.b);
            if (dist(q, *pb) <= kAnchorSlop) return {&d, 1};
        }
        bool on = false;
        switch (d.kind) {
        case BqDrawKind::trend: {
            QPointF e = *pb;
            // The line through both anchors is carried on to the plot's right side. With a at
            // (100,200), b at (200,180) and the side at 400, it ends at y = 200 - 20 × 300 / 100 =
            // 140. A vertical line has no slope and stays as it is.
            if (d.extend && pa.x() != pb->x())
                e = QPointF(plotRight, pa.y() + (pb->y() - pa.y()) * (plotRight - pa.x()) / (pb->x() - pa.x()));
            on = segDist(q, pa, e) <= kBodySlop;
            break;
        }
        case BqDrawKind::hline: on = std::fabs(q.y() - pa.y()) <= kBodySlop && q.x() <= plotRight; break;
        case BqDrawKind::rect: {
            const double l = std::min(pa.x(), pb->x()), r = std::max(pa.x(), pb->x());
            const double t = std::min(pa.y(), pb->y()), b = std::max(pa.y(), pb->y());
            // Only a band around the border counts, so a press well inside reaches what lies
            // beneath. For a box from x = 100 to 200, the band covers 94 to 106 and 194 to 206. A
            // box less than 12 pixels wide or high has no inner part and is hit everywhere.
            const bool grown = l - kBodySlop <= q.x() && q.x() < r + kBodySlop && t - kBodySlop <= q.y() &&
                               q.y() < b + kBodySlop;
            const bool inner = l + kBodySlop < q.x() && q.x() < r - kBodySlop && t + kBodySlop < q.y() &&
                               q.y() < b - kBodySlop;
            on = grown && !inner;
            break;
        }
        case BqDrawKind::fib:
            // The whole area counts, not just the lines, and it runs on to the plot's right side
            // rather than stopping at the second anchor.
            on = std::min(pa.x(), pb->x()) - kBodySlop <= q.x() && q.x() < plotRight + kBodySlop &&
                 std::min(pa.y(), pb->y()) - kBodySlop <= q.y() && q.y() < std::max(pa.y(), pb->y()) + kBodySlop;
            break;
        case BqDrawKind::text: {
            // The note's box depends on its laid-out text, so without a theme only its anchor can
            // be hit.
            if (!controller_ || !controller_->theme) break;
            prepareStyles();
            const QString label = d.text.isEmpty() ? QStringLiteral("Note") : d.text;
            const TextLayout& l = texts_.get(label, noteStyle(paletteColor(d.color)));
            // Relative to the anchor, a text 12 pixels high gives a box from 19 pixels above to 5
            // below.
            const QRectF box(pa.x() - 3, pa.y() - l.height() - 4 - 3, l.width() + 12 + 6, l.height() + 6 + 6);
            on = box.left() <= q.x() && q.x() <= box.right() && box.top() <= q.y() && q.y() <= box.bottom();
            break;
        }
        }
        if (on) return {&d, 2};
    }
    return {};
}

// --- chart layer ----------------------------------------------------------

void BqDrawingLayer::attach(BqChartController& controller) { controller_ = &controller; }

// Drops what was made for painting; the drawings and the selection stay for a later attach.
void BqDrawingLayer::detach() {
    controller_ = nullptr;
    texts_.clear();
    sprites_.clear();
    styles_.reset();
}

// A two-anchor shape can be made in two ways: press, drag and release, or press, move and press
// again. Both start by filling pending_ on the first press. What differs is whether the release is
// far enough away to finish it.
bool BqDrawingLayer::pointer(BqChartController&, const BqChartPointer& e) {
    const BqChartPane* pn = pane();
    if (!pn) return false;
    switch (e.phase) {
    case BqPointerPhase::hover: {
        if (!pending_) return false;
        if (auto d = data(e); d && pending_->b) pending_->b = *d;
        return true;
    }
    case BqPointerPhase::down: {
        const QPointF q = e.position;
        const bool inside =
            pn->paneRect.top() <= q.y() && q.y() < pn->paneRect.bottom() && q.x() <= pn->plotRect.right();
        if (!inside) return false;
        const auto d = data(e);
        if (!d) return false;
        if (!tool_ && !pending_) {
            const Hit h = hit(q);
            if (!h.drawing) {
                if (selected_) {
                    selected_ = nullptr;
                    changed_(false);
                }
                // A press on empty chart is reported as not handled, even when it has just cleared
                // the selection.
                return false;
            }
            selected_ = h.drawing;
            handle_ = h.part;
            // Dragging a whole drawing is reckoned from these starting values, not from the
            // previous move, so rounding and magnet snaps do not add up.
            dragStart_ = *d;
            origA_ = h.drawing->a;
            origB_ = h.drawing->b;
            changed_(false);
            return true;
        }
        if (pending_) {
            pending_->b = *d;
            finish();
            return true;
        }
        const BqDrawKind kind = *tool_;
        auto fresh = std::make_unique<BqDrawing>();
        fresh->kind = kind;
        fresh->a = *d;
        fresh->color = color_;
        fresh->pane = pricePane;
        // A level needs one anchor, so it is complete, selected and saved on the first press.
        if (kind == BqDrawKind::hline) {
            BqDrawing* made = fresh.get();
            drawings_.push_back(std::move(fresh));
            selected_ = made;
            tool_.reset();
            changed_();
        } else if (kind == BqDrawKind::text) {
            // Not in the list until its text is in; listeners learn of it then.
            tool_.reset();
            askFor(nullptr, std::move(fresh));
        } else {
            // Both anchors start at the same point, so the shape has its second one before the
            // pointer moves.
            fresh->b = *d;
            pending_ = std::move(fresh);
            downAt_ = q;
        }
        return true;
    }
    case BqPointerPhase::move: {
        const auto d = data(e);
        if (pending_) {
            if (d) pending_->b = *d;
            return true;
        }
        if (!selected_ || handle_ < 0) return false;
        if (!d) return true;
        if (handle_ == 0) {
            selected_->a = *d;
        } else if (handle_ == 1) {
            selected_->b = *d;
        } else {
            // The shift is counted in bars, not time, so the drawing keeps its width on screen
            // across gaps. With bar times 0, 10 and 40, moving one bar to the right takes an
            // anchor at 0 to 10 and one at 10 to 40.
            const double shift = indexOf(d->t) - indexOf(dragStart_.t);
            const double dp = d->p - dragStart_.p;
            selected_->a = BqAnchor{timeOf(indexOf(origA_.t) + shift), origA_.p + dp};
            if (origB_) selected_->b = BqAnchor{timeOf(indexOf(origB_->t) + shift), origB_->p + dp};
        }
        // Moves change the drawing in place without saving; the release saves once.
        return true;
    }
    case BqPointerPhase::up: {
        if (!pending_) {
            if (handle_ < 0) return false;
            handle_ = -1;
            changed_();
            return true;
        }
        // A release 6 pixels or less from the press counts as a click: the shape stays pending,
        // follows the pointer and is finished by the next press.
        if (dist(e.position, downAt_) > kDragFinish) {
            if (auto d = data(e)) pending_->b = *d;
            finish();
        }
        return true;
    }
    case BqPointerPhase::doubleTap: {
        const Hit h = hit(e.position);
        if (!h.drawing) return false;
        if (h.drawing->kind == BqDrawKind::trend) {
            h.drawing->extend = !h.drawing->extend;
            changed_();
        } else if (h.drawing->kind == BqDrawKind::text) {
            askFor(h.drawing, nullptr);
        }
        return true;
    }
    }
    // Each case above returns, so only a phase without a case gets here. It abandons the
    // unfinished shape and ends the drag.
    pending_.reset();
    handle_ = -1;
    return false;
}

bool BqDrawingLayer::key(const QString& label) {
    if (label == QStringLiteral("Escape")) {
        // With nothing to cancel, the key is left for others to handle.
        if (!tool_ && !pending_ && !selected_) return false;
        setTool(std::nullopt);
        return true;
    }
    if ((label == QStringLiteral("Delete") || label == QStringLiteral("Backspace")) && selected_) {
        deleteSelected();
        return true;
    }
    return false;
}

std::optional<Qt::CursorShape> BqDrawingLayer::cursorAt(BqChartController&, QPointF position) {
    if (!pane()) return std::nullopt;
    // An armed tool decides the cursor before any hit test, since a press would then start a shape
    // and not select one.
    if (tool_) return Qt::CrossCursor;
    const Hit h = hit(position);
    if (!h.drawing) return std::nullopt;
    return h.part == 2 ? Qt::SizeAllCursor : Qt::OpenHandCursor;
}

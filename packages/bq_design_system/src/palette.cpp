/*
 * Runs a command palette: typed text narrows a list of commands, and the chosen one is executed
 * after the palette is told to close. BqPalette holds the commands, the hits as indices into them,
 * and the selection; BqPaletteList paints from that state and hands clicks back to it, while an
 * event filter on the search field handles the keys. Each change of the text goes through
 * searchChanged, which rebuilds the hits, resets the selection and resizes the list. showBqPalette
 * puts the palette on an overlay layer, and its coroutine form finishes once that layer has closed
 * or gone.
 */
#include <bq_design_system/palette.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// Logical pixels, scaled where used. Height, hit testing and painting are all computed from these
// two, so rows stay where clicks expect them.
constexpr double kRow = 32;
constexpr double kListMargin = 6;
}  // namespace

// Returns positions in commands, in their given order and without ranking, so they hold only while
// that vector is unchanged. Each typed word must occur somewhere in the label, group or hint, in
// any order: "fi open" finds "Open file".
std::vector<int> bqPaletteHits(const std::vector<BqCommand>& commands, const QString& search) {
    const QString q = search.trimmed().toLower();
    std::vector<int> out;
    // A blank search lists all commands.
    if (q.isEmpty()) {
        out.resize(commands.size());
        for (size_t i = 0; i < commands.size(); ++i) out[i] = static_cast<int>(i);
        return out;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = q.split(blanks, Qt::SkipEmptyParts);
    for (size_t i = 0; i < commands.size(); ++i) {
        const BqCommand& c = commands[i];
        // The fields are joined by spaces, and the search words contain none, so a word cannot
        // match across the end of one field and the start of the next.
        const QString hay =
            (c.label + QLatin1Char(' ') + c.group + QLatin1Char(' ') + c.hint.value_or(QString())).toLower();
        if (std::all_of(words.begin(), words.end(), [&](const QString& w) { return hay.contains(w); }))
            out.push_back(static_cast<int>(i));
    }
    return out;
}

// The painted list of hits: one row per hit, 32 high, with the pointer's row
// drawn hovered and the selected row raised. A click on a row runs it.
class BqPaletteList : public QWidget {
public:
    explicit BqPaletteList(BqPalette* palette) : QWidget(nullptr), palette_(palette) {
        // Without tracking, move events come only while a button is held, and hovering would not
        // show.
        setMouseTracking(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void refit() {
        // The fixed height is what the scroll area scrolls over: 5 hits at scale 1 give 5 * 32 +
        // 12 = 172.
        setFixedHeight(static_cast<int>(palette_->hits().size()) * bqIntPx(kRow) + 2 * bqIntPx(kListMargin));
        update();
    }
    int rowAt(QPoint p) const {
        const int m = bqIntPx(kListMargin);
        // The top margin is ruled out before dividing, because integer division would round a
        // small negative offset to row 0.
        if (p.x() < m || p.x() >= width() - m || p.y() < m) return -1;
        const int i = (p.y() - m) / bqIntPx(kRow);
        // The bottom margin lies past the last row and gives -1 as well.
        return i < static_cast<int>(palette_->hits().size()) ? i : -1;
    }
    QRect rowRect(int i) const {
        const int m = bqIntPx(kListMargin);
        return {m, m + i * bqIntPx(kRow), width() - 2 * m, bqIntPx(kRow)};
    }
    int hoveredRow() const { return hover_; }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const BqTokens& t = BqTokens::of(this);
        const auto& hits = palette_->hits();
        const int m = bqIntPx(kListMargin), rh = bqIntPx(kRow);
        // Only the rows that touch the exposed area are painted, which keeps scrolling a long list
        // cheap.
        const int first = std::max(0, (e->rect().top() - m) / rh);
        const int last = std::min<int>(static_cast<int>(hits.size()) - 1, (e->rect().bottom() - m) / rh);
        // Two steps: a row leads to a hit, and the hit to its command.
        for (int i = first; i <= last; ++i) paintRow(p, t, i, palette_->commands()[hits[i]]);
    }
    void mouseMoveEvent(QMouseEvent* e) override { setHover(rowAt(e->position().toPoint())); }
    void leaveEvent(QEvent*) override {
        setHover(-1);
        // A pending press is dropped as well, so a later release cannot complete it.
        down_ = -1;
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Remembers the row for the release; any other button clears it.
        down_ = e->button() == Qt::LeftButton ? rowAt(e->position().toPoint()) : -1;
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const int row = rowAt(e->position().toPoint());
        // Taken and cleared first, because no member may be touched once the command has run.
        const int down = down_;
        down_ = -1;
        // Press and release must fall on the same row, so sliding to another row before letting go
        // cancels the click.
        if (e->button() != Qt::LeftButton || row < 0 || row != down) return;
        palette_->run(palette_->hits()[row]);  // may delete this widget
    }

private:
    void setHover(int row) {
        // Moving within one row causes no repaint.
        if (row == hover_) return;
        hover_ = row;
        setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    void paintRow(QPainter& p, const BqTokens& t, int i, const BqCommand& c) const {
        const QRectF r(rowRect(i));
        const bool sel = i == palette_->selected();
        // Selection by key and hover by pointer are separate and may mark two rows; on a row with
        // both, the selection's fill wins.
        if (sel || i == hover_) {
            p.setPen(Qt::NoPen);
            p.setBrush(sel ? t.raised : t.hover);
            p.drawRoundedRect(r, bqPx(3), bqPx(3));
        }
        const QRectF inner = r.adjusted(bqPx(10), 0, -bqPx(10), 0);
        const double ie = bqPx(15);
        bqPaintIcon(p, c.icon, QRectF(inner.left(), r.center().y() - ie / 2, ie, ie), sel ? t.accent : t.muted, 1.8);
        // The free right edge: the hint and then the group are placed against it and move it left,
        // and the label gets what remains.
        double right = inner.right();
        if (c.hint) {
            const BqTextStyle ks = t.mono(10.5, {.color = t.muted, .height = 1.0, .w = 500});
            const double kw = std::ceil(bqPx(8) + 2 + bqTextWidth(ks, *c.hint));
            const double kh = std::ceil(bqPx(4) + 3 + ks.lineBox());
            const QRectF k(right - kw, r.center().y() - kh / 2, kw, kh);
            p.setPen(Qt::NoPen);
            p.setBrush(t.border);
            p.drawRoundedRect(k, bqPx(3), bqPx(3));
            // Inset by 1 at the top and sides but 2 at the bottom, so the border-coloured shape
            // beneath shows a thicker lower edge, like a key cap.
            p.setBrush(t.surface);
            p.drawRoundedRect(k.adjusted(1, 1, -1, -2), bqPx(3) - 1, bqPx(3) - 1);
            bqDrawText(p, k.adjusted(0, 0, 0, -1), ks, *c.hint, Qt::AlignCenter);
            right = k.left() - bqPx(10);
        }
        if (!c.group.isEmpty()) {
            const BqTextStyle gs = t.text(11.5, {.color = t.muted});
            const double gw = bqTextWidth(gs, c.group);
            bqDrawText(p, QRectF(right - gw, r.top(), gw + 1, r.height()), gs, c.group);
            right -= gw + bqPx(8);
        }
        const double lx = inner.left() + ie + bqPx(10);
        // A narrow row can leave no room at all, so the width is held at 0 rather than going
        // negative.
        bqDrawText(p, QRectF(lx, r.top(), std::max(0.0, right - lx), r.height()), t.text(13), c.label);
    }

    BqPalette* palette_;
    int hover_ = -1;
    // The row where the left button went down, or -1 when no click is under way.
    int down_ = -1;
};

namespace {

// The palette's header: 48 high, a 1-pixel rule at its bottom.
class PaletteHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), BqTokens::of(this).line);
    }
};

}  // namespace

BqPalette::BqPalette(std::vector<BqCommand> commands, QWidget* parent)
    : QWidget(parent), commands_(std::move(commands)) {
    setAccessibleName(QStringLiteral("Command palette"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);

    auto* header = new PaletteHeader(this);
    header->setFixedHeight(bqIntPx(48));
    auto* row = new QHBoxLayout(header);
    // The one pixel at the bottom leaves the header's rule uncovered.
    row->setContentsMargins(bqIntPx(14), 0, bqIntPx(14), 1);
    row->setSpacing(0);
    auto* icon = new BqIcon(BqIcons::search, 16, header);
    icon->setStroke(1.8);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addSpacing(bqIntPx(10));
    search_ = new QLineEdit(header);
    search_->setFrame(false);
    search_->setTextMargins(0, 0, 0, 0);
    search_->setPlaceholderText(QStringLiteral("Type a command or a screen"));
    search_->setProperty("bqOwnFocus", true);
    // The field keeps the focus throughout; the filter sees its keys first and takes those that
    // steer the list.
    search_->installEventFilter(this);
    row->addWidget(search_, 1, Qt::AlignVCenter);
    row->addWidget(new BqKbd(QStringLiteral("esc"), header), 0, Qt::AlignVCenter);
    col->addWidget(header);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new BqPaletteList(this);
    scroll_->setWidget(list_);
    list_->setAutoFillBackground(false);  // setWidget turns it on
    col->addWidget(scroll_, 1);
    // Shares the place of the scroll area: searchChanged shows one of the two and hides the other.
    empty_ = new BqEmpty(QStringLiteral("No command matches."), this);
    col->addWidget(empty_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this] { searchChanged(); });
    restyle();
    // Called last, since it needs the list and the empty notice to exist; with the blank field it
    // fills in all commands.
    searchChanged();
}

QWidget* BqPalette::list() const { return list_; }
// In the list's coordinates, not the palette's.
QRect BqPalette::rowRect(int i) const { return list_->rowRect(i); }

QSize BqPalette::sizeHint() const { return {bqIntPx(580), bqIntPx(440)}; }

void BqPalette::restyle() {
    const BqTokens& t = BqTokens::read(this);
    search_->setFont(t.text(14).font());
    QPalette pal = search_->palette();
    pal.setColor(QPalette::Text, t.ink);
    pal.setColor(QPalette::PlaceholderText, t.faint);
    // Transparent, so the surface painted by the palette shows behind the text.
    pal.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(pal);
    search_->setStyleSheet(QStringLiteral("QLineEdit{border:none;padding:0;margin:0;background:transparent;}"));
}

void BqPalette::changeEvent(QEvent* event) {
    // The new colours are set on the search field and not on this widget, so restyling does not
    // bring this event back here.
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

void BqPalette::searchChanged() {
    hits_ = bqPaletteHits(commands_, search_->text());
    // The old row number would point at a different command among the new hits, so the selection
    // returns to the top.
    selected_ = 0;
    clamp();
    const bool none = hits_.empty();
    scroll_->setVisible(!none);
    empty_->setVisible(none);
    // Needed after each change of hits_, as the list's height depends on their number.
    list_->refit();
}

void BqPalette::clamp() {
    // With no hits the selection rests at 0, which is then not a valid index, so hits_ must be
    // checked before it is used.
    const int last = std::max(0, static_cast<int>(hits_.size()) - 1);
    selected_ = std::clamp(selected_, 0, last);
}

void BqPalette::moveSelection(int delta) {
    // Stops at the first and last row instead of wrapping round.
    selected_ += delta;
    clamp();
    list_->update();
}

void BqPalette::runSelected() {
    if (hits_.empty()) return;
    clamp();
    run(hits_[selected_]);
}

void BqPalette::run(int commandIndex) {
    // A palette runs at most one command, so a second click or Enter during closing does nothing.
    // A bad index is ignored without using up that one run.
    if (ran_ || commandIndex < 0 || commandIndex >= static_cast<int>(commands_.size())) return;
    ran_ = true;
    // Closing may delete this widget later; take what the action needs first.
    auto action = commands_[commandIndex].action;
    auto closer = closer_;
    // Closing comes before the action, and from here on only the local copies are used.
    if (closer) closer();
    if (action) action();
}

bool BqPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        switch (k->key()) {
            case Qt::Key_Down:
                moveSelection(1);
                // Returning true keeps the key from the line edit, whose cursor would otherwise
                // react.
                return true;
            case Qt::Key_Up:
                moveSelection(-1);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                runSelected();
                return true;
            case Qt::Key_Escape:
                if (closer_) {
                    // Called through a copy, because closing may destroy the palette and its
                    // closer_ while the function is still running.
                    auto closer = closer_;
                    closer();
                }
                return true;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BqPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
}

namespace {

// Keeps the palette at its place on the layer: 580 × 440 (scaled), centred
// across, at the vertical alignment −0.55, at least 24 from the edges.
class PalettePlacer : public QObject {
public:
    // The layer is the parent, so the placer lives as long as the layer it watches.
    PalettePlacer(BqOverlayLayer* layer, BqPalette* palette) : QObject(layer), layer_(layer), palette_(palette) {
        layer->installEventFilter(this);
        place();
    }
    void place() {
        const int margin = bqIntPx(24);
        const QRect area = layer_->rect().adjusted(margin, margin, -margin, -margin);
        // The size shrinks with a small layer: one 400 wide leaves 352 at scale 1. The inner bound
        // turns a negative area into 0.
        const QSize s = palette_->sizeHint().boundedTo(area.size().expandedTo(QSize(0, 0)));
        const int x = area.left() + (area.width() - s.width()) / 2;
        // An alignment of -1 is the top and 0 the middle, so -0.55 puts 22.5% of the spare height
        // above. In a layer 800 high at scale 1 the spare is 752 - 440 = 312, which gives 70 and a
        // top of 94.
        const int y = area.top() + static_cast<int>(std::lround((area.height() - s.height()) * (1 - 0.55) / 2));
        palette_->setGeometry(x, y, s.width(), s.height());
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) place();
        // The layer still gets its own events.
        return false;
    }

private:
    BqOverlayLayer* layer_;
    BqPalette* palette_;
};

// Turns the closing callback into a signal that a coroutine can await. Having Q_OBJECT in a source
// file is why palette.moc is included at the end.
class PaletteWaiter : public QObject {
    Q_OBJECT
signals:
    void done();
};

}  // namespace

BqOverlayLayer* showBqPalette(QWidget* context, std::vector<BqCommand> commands, std::function<void()> closed) {
    auto* palette = new BqPalette(std::move(commands));
    // The layer enters as a dialog does: a 100 ms decelerating fade.
    BqOverlayLayer* layer = BqOverlayStack::of(context)->push(
        palette, {.barrier = true, .dismissible = true, .centred = false, .enter = true});
    new PalettePlacer(layer, palette);
    // Becomes null when the layer is destroyed, so a late call of the closer does nothing.
    QPointer<BqOverlayLayer> guard(layer);
    palette->setCloser([guard] {
        if (guard) guard->close();
    });
    // Shared by both connections below, so whichever signal comes first uses up the callback for
    // the two.
    auto once = std::make_shared<std::function<void()>>(std::move(closed));
    auto finish = [once] {
        if (!*once) return;
        // Moved out and cleared before the call, so a callback that itself leads to the other
        // signal is not run twice.
        auto f = std::move(*once);
        *once = nullptr;
        f();
    };
    QObject::connect(layer, &BqOverlayLayer::closed, finish);
    // Covers a layer that is destroyed without having reported closed.
    QObject::connect(layer, &QObject::destroyed, finish);

    // Done once the palette is on its layer, so typing reaches the search field at once.
    palette->searchField()->setFocus(Qt::OtherFocusReason);
    return layer;
}

QCoro::Task<void> showBqPalette(QWidget* context, std::vector<BqCommand> commands) {
    // Held in shared storage because the callback may outlive this coroutine's frame.
    auto done = std::make_shared<bool>(false);
    auto waiter = std::make_unique<PaletteWaiter>();
    // If the coroutine is destroyed while waiting, its waiter goes too, and the callback then
    // finds null and emits nothing.
    QPointer<PaletteWaiter> w(waiter.get());
    showBqPalette(context, std::move(commands), [done, w] {
        *done = true;
        if (w) emit w->done();
    });
    // A signal emitted before the wait begins would be missed and the wait would not end, so the
    // flag is tested first.
    if (!*done) co_await qCoro(waiter.get(), &PaletteWaiter::done);
}

#include "palette.moc"

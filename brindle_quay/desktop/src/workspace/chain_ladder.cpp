/*
 * Draws the option chain of one underlying and expiry as a ladder, calls left of the strikes and
 * puts right, and turns clicks on bids and asks into legs. Each refresh of the screen runs the
 * ladder's rebuild, which takes a new snapshot, lays out the columns, finds the cells whose values
 * changed and repaints the strips and the table. The table reads snapshot, layout and flash state
 * from the ladder, and painting, hover and clicks all resolve a cell through the same function.
 * User actions write the screen's shared state and then ask the screen to refresh, instead of
 * changing the ladder directly. The smile and term charts at the end work independently of the
 * ladder.
 */
#include <bq_desktop/workspace/chain_ladder.h>

#include <bq_shell/desk_theme.h>

#include <bq_charts_finance/plot_view.h>
#include <bq_design_system/display.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace bq::desktop {

namespace {

// Replaces the colour's alpha instead of scaling it, so a token that is already translucent ends
// up at exactly a. The colour comes by value, which leaves the caller's token unchanged.
QColor alpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

// Blends each channel in a straight line, alpha included: f = 0 gives a, f = 1 gives b. Including
// alpha lets a flash fade into a cell without a background: halfway from an opaque colour to
// transparent black the alpha is 0.5. Expects f within 0 to 1, which fade() ensures by clamping.
QColor mix(const QColor& a, const QColor& b, double f) {
    QColor out;
    out.setRgbF(a.redF() + (b.redF() - a.redF()) * f, a.greenF() + (b.greenF() - a.greenF()) * f,
                a.blueF() + (b.blueF() - a.blueF()) * f, a.alphaF() + (b.alphaF() - a.alphaF()) * f);
    return out;
}

QFont styleFont(const QWidget* w, double size, bool mono, int weight = 400) {
    return T::of(w).text(size, {.mono = mono, .w = weight}).font();
}

// A fixed-height strip painted by a function; clicks and the wheel go to handlers.
class PaintStrip : public QWidget {
public:
    // Each handler is optional and tested before its call. The strip keeps no content of its own,
    // so whatever a handler captures has to outlive the strip.
    std::function<void(QPainter&, const QWidget&)> paint;
    std::function<void(QPoint)> click;
    std::function<void(int)> wheel;
    std::function<QString(QPoint)> tip;
    explicit PaintStrip(int h) {
        setFixedHeight(bqIntPx(h));
        // Without tracking, Qt sends move events only while a button is held, and the hover look
        // would not follow the pointer.
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (paint) paint(p, *this);
    }
    // Acts on release. Qt keeps sending the mouse to the pressed widget, so the position can lie
    // outside the strip after a drag; the handler must test it against its own rectangles.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (click && e->button() == Qt::LeftButton) click(e->position().toPoint());
    }
    // The paint function reads the cursor itself, so a move or a leave needs nothing more than a
    // repaint.
    void mouseMoveEvent(QMouseEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void wheelEvent(QWheelEvent* e) override {
        // Both axes are added, so a sideways wheel or a horizontal trackpad gesture scrolls the
        // strip too.
        if (wheel) wheel(e->angleDelta().y() + e->angleDelta().x());
    }
    bool event(QEvent* e) override {
        // Without a tip function the event goes on to QWidget. With one, an empty answer hides the
        // tip, so the text of one chip does not linger while the pointer is over the gap beside
        // it.
        if (e->type() == QEvent::ToolTip && tip) {
            auto* h = static_cast<QHelpEvent*>(e);
            const QString t = tip(h->pos());
            if (t.isEmpty()) QToolTip::hideText();
            else QToolTip::showText(h->globalPos(), t, this);
            return true;
        }
        return QWidget::event(e);
    }
};

// The rectangle is in strip coordinates with the scroll offset already subtracted. The key is what
// the screen's state stores; main and days are display text only.
struct Chip {
    QString key, main, days, tooltip;
    QRectF rect;
};

// Lays out the chips from left to right. Painting, clicks and tips each call it afresh with the
// current offset, so they agree on where a chip is without a stored list. At scale 1 an offset of
// 60 puts the first chip at 8 - 60 = -52.
std::vector<Chip> chipsOf(const QWidget* w, const bq::data::Dataset& ds, const QString& und, const QStringList& expiries,
                          int offset) {
    std::vector<Chip> chips;
    const std::string u = und.toStdString();
    // The main text is measured at weight 600, the weight of a selected chip, though other chips
    // are drawn at 500. A chip's width therefore does not depend on the selection, and picking one
    // does not shift its neighbours.
    const QFontMetricsF mMain(styleFont(w, 11, true, 600)), mDays(styleFont(w, 10, true));
    double x = bqPx(8) - offset;
    for (const QString& key : expiries) {
        const std::string k = key.toStdString();
        // The first quote of this underlying and expiry stands for the whole expiry: the label and
        // the time in the tip come from it.
        const bq::data::Quote* q = nullptr;
        for (const auto& c : ds.quotes)
            if (c.underlying.view() == u && bq::data::Dataset::expiryKey(c) == k) {
                q = &c;
                break;
            }
        // An expiry with no quote for this underlying is left out and takes no room, because x has
        // not moved yet.
        if (!q) continue;
        // The label is split at its middle dot. Without a dot the list has one part, which becomes
        // the main text, and days stays empty.
        const QStringList parts = QString::fromStdString(bq::data::expiryLabel(*q, chainValuationTime(ds, *q))).split(QString::fromUtf8(" · "));
        Chip c;
        c.key = key;
        c.main = parts.front().toUpper();
        if (parts.size() >= 2) c.days = parts.back();
        c.tooltip = QStringLiteral("T ") + fmtNum(q->T, 4) + QStringLiteral(" years") +
                    (q->expiry.view().empty() ? QStringLiteral(" (date from the valuation time)") : QString()) +
                    QString::fromUtf8(" · [ and ] step");
        // The 20 of padding is 10 on each side, and the 5 is the gap that painting leaves before
        // the days. At scale 1, texts 40 and 20 wide give 40 + 5 + 20 + 20 = 85; the days start at
        // 15 + 40 = 55 and end at 75, 10 short of the edge. Change these numbers together with
        // those in the paint function.
        const double wd = mMain.horizontalAdvance(c.main) + (c.days.isEmpty() ? 0 : bqPx(5) + mDays.horizontalAdvance(c.days)) +
                          bqPx(20);
        c.rect = QRectF(x, bqPx(2), wd, bqPx(22));
        x += wd + bqPx(2);
        chips.push_back(c);
    }
    return chips;
}

}  // namespace

// ---- the ladder ------------------------------------------------------------------

// The title bar: the underlying, its price and change, the figures of the
// title's texts and the legs' badge, above a rule.
void ChainLadder::paintTitle(QPainter& p, const QWidget& w) const {
    const BqTokens& t = BqTokens::of(&w);
    double x = bqPx(10);
    const double cy = w.height() / 2.0;
    // Draws one text at x and moves x past it, so the order of the calls is the order on screen.
    // The extra pixel of width keeps rounding from cutting the last glyph.
    auto draw = [&](const QString& s, const QFont& f, const QColor& c, double gap = 6) {
        p.setFont(f);
        p.setPen(c);
        const double wd = QFontMetricsF(f).horizontalAdvance(s);
        p.drawText(QRectF(x, 0, wd + 1, w.height()), Qt::AlignVCenter | Qt::AlignLeft, s);
        x += wd + bqPx(gap);
    };
    draw(und_, styleFont(&w, 14, false, 700), t.ink, 8);
    draw(fmtNum(snap_.S, 2), styleFont(&w, 13, true), t.ink, 6);
    // The change is a fraction: 0.0123 is shown as an up arrow and 1.23%. The arrow carries the
    // sign, hence the absolute value. Zero counts as up, and a change that is not finite leaves
    // only a gap.
    if (std::isfinite(snap_.change))
        draw((snap_.change >= 0 ? QString::fromUtf8("▲ ") : QString::fromUtf8("▼ ")) +
                 QString::number(std::abs(100 * snap_.change), 'f', 2) + QStringLiteral("%"),
             styleFont(&w, 11.5, true), snap_.change >= 0 ? t.ok : t.bad, 14);
    else
        x += bqPx(8);
    const QStringList texts = titleTexts();
    // After the underlying and its price, the texts come in threes: label, value, note. With 14
    // texts i takes 2, 5, 8 and 11, and the bound skips an incomplete last group. An empty note is
    // not drawn.
    for (int i = 2; i + 2 < texts.size(); i += 3) {
        draw(texts[i], styleFont(&w, 9.5, false, 600), t.muted, 5);
        draw(texts[i + 1], styleFont(&w, 12, true), t.ink, 4);
        if (!texts[i + 2].isEmpty()) draw(texts[i + 2], styleFont(&w, 10, true), t.muted, 4);
        x += bqPx(10);
    }
    const QString badge = legsBadge();
    if (!badge.isEmpty()) {
        const QFont f = styleFont(&w, 11, false, 600);
        // The badge is placed from the right edge, regardless of where x ended, and is drawn last,
        // so in a narrow pane it lies over the figures.
        const double wd = QFontMetricsF(f).horizontalAdvance(badge) + bqPx(16);
        const QRectF r(w.width() - wd - bqPx(10), cy - bqPx(10), wd, bqPx(20));
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(t.accent, 0.16));
        p.drawRoundedRect(r, bqPx(3), bqPx(3));
        p.setPen(t.accent);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, badge);
    }
    p.setPen(QPen(t.line, 1));
    // The half pixel centres the one-pixel pen on a pixel row; on a whole coordinate antialiasing
    // would spread the rule over two rows.
    p.drawLine(QPointF(0, w.height() - 0.5), QPointF(w.width(), w.height() - 0.5));
}

// The strip of expiry chips: a click picks one, the wheel scrolls them, and
// each tells its time to expiry as a tip.
QWidget* ChainLadder::expiryStrip() {
    auto* strip = new PaintStrip(26);
    strip->setObjectName(QStringLiteral("chainExpiries"));
    // Each chip's fill, underline and texts move to a new look over 120 ms
    // (a new selection, the pointer coming or going).
    struct ChipLook {
        // The transitions are children of the strip widget. A QPointer turns null if one is
        // destroyed, and the next paint then makes a new one.
        QPointer<BqTransition> fill, line, main, days;
    };
    // Shared with the paint function so that the looks survive from one paint to the next. They
    // are keyed by expiry, not by position, so scrolling or a changed list of expiries does not
    // hand one chip's running transition to another.
    auto looks = std::make_shared<std::map<QString, ChipLook>>();
    strip->paint = [this, looks](QPainter& p, const QWidget& w) {
        const BqTokens& t = BqTokens::of(&w);
        // A paint event carries no pointer position, so the cursor is asked for directly. The
        // underMouse test is needed as well, because the mapped point alone does not tell whether
        // another widget covers the strip.
        const QPoint mouse = w.mapFromGlobal(QCursor::pos());
        const bool inside = w.underMouse();
        auto* owner = const_cast<QWidget*>(&w);
        // Creates the transition on first use, then gives it the wanted colour and returns the one
        // to paint now.
        const auto follow = [owner](QPointer<BqTransition>& slot, const QColor& target) {
            if (!slot) slot = new BqTransition(owner, BqTransition::kChoiceMs);
            return slot->follow(target);
        };
        for (const Chip& c : chipsOf(&w, *ds_, und_, screen_->expiries(), stripOffset_)) {
            const bool sel = screen_->state().expiry == c.key;
            // The selected chip is excluded, so its accent fill is not replaced by the hover
            // colour.
            const bool hovered = !sel && inside && c.rect.contains(mouse);
            ChipLook& look = (*looks)[c.key];
            const QColor transparent(0, 0, 0, 0);
            p.fillRect(c.rect, follow(look.fill, sel ? alpha(t.accent, 0.1) : hovered ? t.hover : transparent));
            // An unselected chip's underline aims at the accent with zero alpha, not at
            // transparent black, so the line keeps its hue while it fades.
            p.fillRect(QRectF(c.rect.left(), c.rect.bottom() - bqPx(2), c.rect.width(), bqPx(2)),
                       follow(look.line, sel ? t.accent : alpha(t.accent, 0)));
            const QFont fm = styleFont(&w, 11, true, sel ? 600 : 500);
            p.setFont(fm);
            p.setPen(follow(look.main, sel ? t.ink : t.ink2));
            const double mw = QFontMetricsF(fm).horizontalAdvance(c.main);
            p.drawText(QRectF(c.rect.left() + bqPx(10), c.rect.top(), mw + 1, c.rect.height()), Qt::AlignVCenter, c.main);
            if (!c.days.isEmpty()) {
                p.setFont(styleFont(&w, 10, true));
                p.setPen(follow(look.days, sel ? t.accent : t.muted));
                p.drawText(QRectF(c.rect.left() + bqPx(15) + mw, c.rect.top(), c.rect.width(), c.rect.height()),
                           Qt::AlignVCenter, c.days);
            }
        }
        p.setPen(QPen(t.line, 1));
        p.drawLine(QPointF(0, w.height() - 0.5), QPointF(w.width(), w.height() - 0.5));
    };
    // Returns at the first hit. The key belongs to this call's own list of chips, so it stays
    // valid while pickExpiry refreshes the screen.
    strip->click = [this, strip](QPoint pos) {
        for (const Chip& c : chipsOf(strip, *ds_, und_, screen_->expiries(), stripOffset_))
            if (c.rect.contains(pos)) return pickExpiry(c.key);
    };
    strip->wheel = [this, strip](int delta) {
        // Laid out at offset 0, the right edge of the last chip gives the full content width, to
        // which a margin of 8 is added.
        const auto chips = chipsOf(strip, *ds_, und_, screen_->expiries(), 0);
        const int full = chips.empty() ? 0 : static_cast<int>(chips.back().rect.right() + bqPx(8));
        // Half the wheel angle is the distance in pixels, and the result stays between 0 and the
        // overflow. With content 500 wide in a strip of 460, a notch of -120 from 0 asks for 60
        // and gets 40. When all chips fit, the upper bound is 0 and the strip stays put.
        stripOffset_ = std::clamp(stripOffset_ - delta / 2, 0, std::max(0, full - strip->width()));
        strip->update();
    };
    strip->tip = [this, strip](QPoint pos) {
        for (const Chip& c : chipsOf(strip, *ds_, und_, screen_->expiries(), stripOffset_))
            if (c.rect.contains(pos)) return c.tooltip;
        return QString();
    };
    return strip;
}

// The legend's swatches and the line that explains the ladder.
void ChainLadder::paintLegend(QPainter& p, const QWidget& w) const {
    const BqTokens& t = BqTokens::of(&w);
    p.setPen(QPen(t.line, 1));
    p.drawLine(QPointF(0, 0.5), QPointF(w.width(), 0.5));
    double x = bqPx(10);
    const QFont f = styleFont(&w, 10.5, false);
    p.setFont(f);
    // The heat swatches show one sample each, at 0.8 of the scale, taken from the same token
    // functions that tint the cells.
    const std::pair<QColor, QString> items[] = {{t.itm(), QStringLiteral("ITM")},
                                                {t.heatDelta(0.8), QString::fromUtf8("|Δ| heat")},
                                                {t.heatGamma(0.8), QString::fromUtf8("Γ heat")},
                                                {t.flash(true), QStringLiteral("up tick")},
                                                {t.flash(false), QStringLiteral("down tick")}};
    const double y = bqPx(5);
    for (const auto& [c, label] : items) {
        p.setPen(QPen(t.border, 1));
        p.setBrush(c);
        p.drawRoundedRect(QRectF(x, y + bqPx(2), bqPx(10), bqPx(10)), bqPx(2), bqPx(2));
        p.setPen(t.muted);
        const double wd = QFontMetricsF(f).horizontalAdvance(label);
        p.drawText(QRectF(x + bqPx(14), y, wd + 1, bqPx(14)), Qt::AlignVCenter, label);
        x += bqPx(14) + wd + bqPx(12);
    }
    // The explanation after the swatches, or on the second line when the pane is narrow.
    const QString text = legend();
    const QFontMetricsF fm(f);
    double tx = x + bqPx(6), ty = y;
    // The text moves to the second line as a whole when it does not fit beside the swatches, and
    // is elided only if it is too wide there too. At scale 1 the first line covers 5 to 19 and the
    // second 19 to 33, which is why the strip is 34 high.
    if (fm.horizontalAdvance(text) > w.width() - tx - bqPx(8)) {
        tx = bqPx(10);
        ty = y + bqPx(14);
    }
    p.setPen(t.muted);
    p.drawText(QRectF(tx, ty, w.width() - tx - bqPx(8), bqPx(14)), Qt::AlignVCenter,
               fm.elidedText(text, Qt::ElideRight, w.width() - tx - bqPx(8)));
}

ChainLadder::ChainLadder(WorkspaceScreen& screen, AppState& app, DatasetPtr ds, QString und, QWidget* parent)
    : QWidget(parent), screen_(&screen), app_(&app), ds_(std::move(ds)), und_(std::move(und)) {
    setObjectName(QStringLiteral("chainLadder"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* title = new PaintStrip(34);
    title->paint = [this](QPainter& p, const QWidget& w) { paintTitle(p, w); };
    title_ = title;
    v->addWidget(title);

    strip_ = expiryStrip();
    v->addWidget(strip_);

    table_ = new ChainTable(*this);
    v->addWidget(table_, 1);

    auto* legendStrip = new PaintStrip(24);
    // Overrides the height given to the constructor, to make room for the legend's second line.
    legendStrip->setFixedHeight(bqIntPx(34));
    legendStrip->paint = [this](QPainter& p, const QWidget& w) { paintLegend(p, w); };
    legend_ = legendStrip;
    v->addWidget(legendStrip);

    fadeTimer_.setInterval(16);
    connect(&fadeTimer_, &QTimer::timeout, this, [this] {
        // The 600 ms must match the divisor in ChainTable::fade. Clearing the map ends the
        // blending, and the repaint that follows draws the cells with their settled backgrounds.
        if (fadeClock_.elapsed() >= 600) {
            fadeTimer_.stop();
            fadeFrom_.clear();
        }
        table_->viewport()->update();
    });
    // The screen rebuilds on every notification of the state: one build per frame.
    connect(&screen, &WorkspaceScreen::refreshed, this, &ChainLadder::rebuild);
    // Comes last because rebuild uses the title, strip, table and legend widgets created above.
    rebuild();
}

QString ChainLadder::legend() const {
    return QString::fromUtf8(
        "Click a bid to sell, an ask to buy: the leg goes to Analysis (hypothetical, no orders). Θ per calendar day, "
        "ν per vol point. P(ITM) risk-neutral, from the engine.");
}

// The height in unscaled units, as chainScrollOffset takes it; scrollToMoney applies the scale
// once, to the result.
double ChainLadder::height0() const { return height() / bqPx(1); }

// The order of the steps matters. The layout needs the snapshot's number of greek columns, the
// scroll ranges need the layout, and the rows in view are known only after the scroll position is
// settled.
void ChainLadder::rebuild() {
    if (!screen_ || !app_) return;
    // The screen may have moved to another dataset of the same underlying.
    if (DatasetPtr d = app_->datasetFor(und_)) ds_ = d;
    WorkspaceState& s = screen_->state();
    const QString expiry = s.expiry.value_or(QString());
    std::vector<double> spark;
    if (const auto it = app_->spark.find(und_); it != app_->spark.end()) spark = it->second;
    snap_ = chainSnapshot(*ds_, und_, expiry, s.greekSet, s.legs, spark, pricerFor(*app_));
    // Until the table has a width, the layout assumes 1400 unscaled units; resizeEvent lays the
    // columns out again with the real width.
    layout_ = chainLayout(table_->viewport()->width() > 0 ? width() / bqPx(1) : 1400.0,
                          static_cast<int>(snap_.greekCols.size()));
    table_->updateRanges();
    // A new underlying or expiry opens with the at-the-money row mid-pane.
    const QString key = und_ + QStringLiteral("/") + expiry;
    // A refresh with the same underlying and expiry leaves the scroll where the user put it. The
    // pending flag keeps the request alive if scrollToMoney cannot act yet, and resizeEvent then
    // tries again.
    if (s.chainScrollKey != key) {
        s.chainScrollKey = key;
        scrollPending_ = true;
        scrollToMoney();
    }
    // The flashes of the cells in view; they become the values last shown.
    const std::set<QString> before = flashing_;
    std::map<QString, QColor> fromColours;
    // Copied before lastValues is cleared below: buildFlashes compares against this copy while it
    // fills lastValues anew. builtRows_ has to be emptied as well, or rows already built would be
    // skipped and their values lost.
    previous_ = s.lastValues;
    flashing_.clear();
    builtRows_.clear();
    const double top = table_->verticalScrollBar()->value();
    const double rowPx = bqPx(ChainTable::kRow);
    const double bodyH = table_->viewport()->height() - bqPx(ChainTable::kBand + ChainTable::kHeader);
    const int from = std::max(0, static_cast<int>(top / rowPx));
    // The end is exclusive and leaves a row to spare. With rows of 24 pixels, a scroll of 36 and a
    // body of 100, from is 1 and to is 5 + 2 = 7: row 5 is the last one partly in view.
    const int to = std::min(static_cast<int>(snap_.strikes.size()), static_cast<int>((top + bodyH) / rowPx) + 2);
    s.lastValues.clear();
    buildFlashes(from, to);
    const BqTokens& t = BqTokens::of(this);
    fadeFrom_.clear();
    // A flash holds from one rebuild to the next. A cell that flashed before and does not flash
    // now starts to fade from the colour of its last recorded direction, or from the up colour
    // when none was recorded.
    for (const QString& k : before)
        if (!flashing_.count(k)) fadeFrom_[k] = t.flash(s.moves.count(k) ? s.moves[k] : true);
    if (!fadeFrom_.empty()) {
        fadeClock_.start();
        fadeTimer_.start();
    }
    title_->update();
    strip_->update();
    legend_->update();
    table_->viewport()->update();
}

// Compares the cells of rows from up to, but not including, to with the values of the previous
// build. builtRows_ lets each row through once per rebuild, so painting and resizing may call this
// for overlapping ranges.
void ChainLadder::buildFlashes(int from, int to) {
    if (!screen_) return;
    WorkspaceState& s = screen_->state();
    // The columns whose cells can carry a cellKey; mid, pitm and extr have none and do not flash.
    // Greek slots beyond the current set come back with an empty key and are skipped.
    static const QStringList keys{"bid", "ask", "iv", "g0", "g1", "g2", "g3"};
    for (int p = from; p < to; ++p) {
        if (!builtRows_.insert(p).second) continue;
        for (bool call : {true, false})
            for (const QString& k : keys) {
                const ChainCell c = cell(p, call, k);
                if (c.cellKey.isEmpty()) continue;
                const auto prev = previous_.find(c.cellKey);
                const bool finite = c.value && std::isfinite(*c.value);
                // Only finite values are remembered, so a cell that comes back after a NaN has
                // nothing to compare with and does not flash.
                if (finite) s.lastValues[c.cellKey] = *c.value;
                if (prev != previous_.end() && finite && prev->second != *c.value)
                    s.moves[c.cellKey] = *c.value > prev->second;
                // A change from 1.20 to 1.25 flashes and records an up move. A change from 1.25 to
                // NaN also flashes but records no direction, so the earlier one stays. A cell with
                // no previous value, such as one in a row just scrolled into view, does not flash.
                if (prev != previous_.end() && (!finite || prev->second != *c.value)) flashing_.insert(c.cellKey);
            }
    }
}

// Returns with the request still pending when the ladder has no height or is hidden, since no
// middle of the pane can be worked out then.
void ChainLadder::scrollToMoney() {
    if (!scrollPending_ || height() <= 0 || !isVisible()) return;
    scrollPending_ = false;
    // The range has to be current first, because a scroll bar clamps setValue to the range it has.
    table_->updateRanges();
    table_->verticalScrollBar()->setValue(static_cast<int>(std::lround(bqPx(chainScrollOffset(snap_, height0())))));
}

void ChainLadder::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layout_ = chainLayout(width() / bqPx(1), static_cast<int>(snap_.greekCols.size()));
    table_->updateRanges();
    scrollToMoney();
    if (screen_) {
        // Rows that came into view by the resize are built now.
        const double rowPx = bqPx(ChainTable::kRow);
        const double top = table_->verticalScrollBar()->value();
        buildFlashes(std::max(0, static_cast<int>(top / rowPx)),
                     std::min(static_cast<int>(snap_.strikes.size()),
                              static_cast<int>((top + table_->viewport()->height()) / rowPx) + 2));
    }
}

QStringList ChainLadder::titleTexts() const {
    // The time to expiry goes from years to days, with one decimal below 10: 0.02 years gives 7.3d
    // and 0.25 years gives 91d. The move's note is the straddle over the spot, so 5 on 200 is
    // 0.025. paintTitle relies on this sequence of two texts followed by groups of three.
    const double T = snap_.T * 365;
    return {und_,
            fmtNum(snap_.S, 2),
            QStringLiteral("EXP MOVE"),
            QString::fromUtf8("±") + fmtNum(snap_.straddle, 2),
            std::isfinite(snap_.straddle) ? fmtPct(snap_.straddle / snap_.S, 1) : QString(),
            QString::fromUtf8("ATM σ"),
            fmtPct(snap_.atmIv, 1),
            QString(),
            QStringLiteral("T"),
            std::isfinite(T) ? QString::number(T, 'f', T < 10 ? 1 : 0) + QStringLiteral("d") : QString(),
            QString(),
            QStringLiteral("STRIKES"),
            QString::number(snap_.strikes.size()),
            QString()};
}

// Counts the entries in the list of legs, not their quantities: two clicks on the same ask give
// two legs.
QString ChainLadder::legsBadge() const {
    if (!screen_ || screen_->state().legs.empty()) return {};
    const auto n = screen_->state().legs.size();
    return QString::number(n) + QStringLiteral(" leg") + (n == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" in Analysis");
}

QStringList ChainLadder::expiryChips() const {
    QStringList out;
    for (const Chip& c : chipsOf(this, *ds_, und_, screen_->expiries(), 0))
        out << (c.days.isEmpty() ? c.main : c.main + QStringLiteral(" ") + c.days);
    return out;
}

// Writes the choice to the shared state and leaves the redraw to the screen's refresh, which also
// informs its other views.
void ChainLadder::pickExpiry(const QString& key) {
    if (!screen_) return;
    screen_->state().expiry = key;
    screen_->refresh();
}

// Appends without merging, so a repeated click adds another entry. The quote is an index into the
// dataset's quotes; the quantity is negative for a sale.
void ChainLadder::addLeg(std::int64_t quote, int qty) {
    if (!screen_) return;
    screen_->state().legs.push_back({quote, qty});
    screen_->refresh();
}

// Resolves one column of one side at strike row p. The flash comparison, painting, hover, tips and
// clicks all use it, so a cell reacts exactly as it is drawn. A row out of range or a side without
// a quote gives a cell with no text, no cellKey and no click.
ChainCell ChainLadder::cell(int p, bool call, const QString& key) const {
    ChainCell c;
    const BqTokens& t = BqTokens::of(this);
    c.color = t.ink;
    if (p < 0 || p >= static_cast<int>(snap_.strikes.size())) return c;
    const auto qi = snap_.quoteAt(call, snap_.strikes[static_cast<std::size_t>(p)]);
    if (!qi) return c;  // a side without a quote: a blank cell
    const std::int64_t i = *qi;
    const auto& q = ds_->quotes[static_cast<std::size_t>(i)];
    c.quote = i;
    // A missing bid or ask falls back to the quote's price. With no bid, a price of 2.10 and an
    // ask of 2.30, the bid shows 2.10 and the mid 2.20.
    const double bid = q.bid ? *q.bid : q.price, ask = q.ask ? *q.ask : q.price;
    // Both tests use the quote's own spot, not the snapshot's. A call struck at 95 with the spot
    // at 100 has an intrinsic value of 5 and is tinted; with strike equal to spot neither side is.
    const double intrinsic = q.call ? std::max(0.0, q.spot - q.strike) : std::max(0.0, q.strike - q.spot);
    const bool itm = q.call ? q.strike < q.spot : q.strike > q.spot;
    const std::optional<QColor> tint = itm ? std::optional<QColor>(t.itm()) : std::nullopt;
    c.background = tint;
    const auto legIt = snap_.legAt.find(i);
    // The leg's signed quantity at this row, 0 when none.
    const std::int64_t leg = legIt == snap_.legAt.end() ? 0 : legIt->second;
    const QString label = QString::fromStdString(q.label());
    if (key == "bid") {
        c.text = fmtNum(bid, 2);
        c.color = t.sky;
        c.cellKey = QStringLiteral("b") + QString::number(i);
        c.value = bid;
        c.clickable = true;
        c.legQty = -1;
        c.tooltip = QStringLiteral("Sell ") + label + QStringLiteral(" at the bid (hypothetical)");
        // The snapshot holds one signed quantity per quote, so a short position frames the bid, a
        // long one frames the ask, and the two are not framed together.
        c.framed = leg < 0;
    } else if (key == "mid") {
        c.text = fmtNum((bid + ask) / 2, 2);
        c.bold = true;
    } else if (key == "ask") {
        c.text = fmtNum(ask, 2);
        c.color = t.rose;
        c.cellKey = QStringLiteral("a") + QString::number(i);
        c.value = ask;
        c.clickable = true;
        c.legQty = 1;
        c.tooltip = QStringLiteral("Buy ") + label + QStringLiteral(" at the ask (hypothetical)");
        c.framed = leg >= 1;
    } else if (key == "iv") {
        const double v = snap_.ivOf(i);
        c.text = fmtPct(v, 1);
        // A rank colour replaces the in-the-money tint; without one the tint stays.
        if (screen_)
            if (const auto rank = ivRankColor(t, screen_->state().ivHistory, q, v)) c.background = rank;
        c.cellKey = QStringLiteral("iv") + QString::number(i);
        c.value = v;
    } else if (key.startsWith('g')) {
        // The digit after the g is the slot in the current greek set. A slot past its end returns
        // before a cellKey is set, which is how buildFlashes recognises it.
        const int k = key.mid(1).toInt();
        if (k >= snap_.greekCols.size()) return c;
        const QString name = snap_.greekCols[k];
        // Stays empty when the dataset has no computed column of this name or the column is too
        // short to reach this quote.
        std::optional<double> v;
        if (const auto it = ds_->computed.find(name.toStdString());
            it != ds_->computed.end() && static_cast<std::size_t>(i) < it->second.size())
            v = it->second[static_cast<std::size_t>(i)];
        c.text = shortNumber(greekUnit(name, v));
        // Heat of |Δ| and of |Γ| / maxGamma; an absent value counts as 0, a NaN gets the plain tint.
        const double heat = v ? std::abs(*v) : 0.0;
        if (name == "delta" && std::isfinite(heat)) c.background = t.heatDelta(heat);
        else if (name == "gamma" && std::isfinite(heat)) c.background = t.heatGamma(heat / snap_.maxGamma);
        c.color = name == "theta" && v && *v < 0 ? t.ink2 : t.ink;
        // The key uses the greek's name, not its slot, so after a change of the greek set a delta
        // is not compared with another greek. The raw value is stored, not the converted one in
        // the text, so a cell can flash although its printed digits stay the same.
        c.cellKey = name + QString::number(i);
        c.value = v;
    } else if (key == "pitm") {
        const auto it = snap_.pItm.find(i);
        c.text = it == snap_.pItm.end() ? QString() : fmtPct(it->second, 0);
        c.color = t.ink2;
    } else if (key == "extr") {
        // A difference within rounding of the price is zero, not 1e-15.
        const double extrinsic = q.price - intrinsic;
        // The tolerance grows with the price: 1e-9 up to a price of 1, and 2.5e-7 at 250. A price
        // below intrinsic, such as 4.90 against 5, shows zero instead of a negative value.
        c.text = fmtNum(std::abs(extrinsic) <= 1e-9 * std::max(1.0, std::abs(q.price)) ? 0.0 : std::max(0.0, extrinsic), 2);
        c.color = t.ink2;
    }
    // Comes last so that a flash covers the tint, the heat and the rank colour. Without a recorded
    // direction it takes the up colour.
    if (!c.cellKey.isEmpty() && flashing_.count(c.cellKey) && screen_) {
        const auto m = screen_->state().moves.find(c.cellKey);
        c.background = t.flash(m == screen_->state().moves.end() ? true : m->second);
    }
    return c;
}

// ---- the table ------------------------------------------------------------------

ChainTable::ChainTable(ChainLadder& ladder) : QAbstractScrollArea(&ladder), l_(ladder) {
    setObjectName(QStringLiteral("chainTable"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
}

// Scroll positions are scaled pixels over the rows alone; the band and header stay fixed and are
// taken off the body. 40 rows of 24 pixels over a body of 400 give a range of 0 to 560. Call it
// after any change of the snapshot, the layout or the size.
void ChainTable::updateRanges() {
    const double rows = static_cast<double>(l_.snap_.strikes.size()) * bqPx(kRow);
    const double body = viewport()->height() - bqPx(kBand + kHeader);
    verticalScrollBar()->setPageStep(std::max(1, static_cast<int>(body)));
    verticalScrollBar()->setSingleStep(bqIntPx(kRow));
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(rows - body))));
    const double w = bqPx(l_.layout_.tableWidth);
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(w - viewport()->width()))));
}

// How far the fade has come, eased to start fast and settle slowly: 0 is the full flash and 1 the
// cell's own background. With nothing fading it is 1, and the clamp covers a paint that arrives
// after the 600 ms.
double ChainTable::fade() const {
    if (l_.fadeFrom_.empty()) return 1;
    QEasingCurve ease(QEasingCurve::BezierSpline);
    ease.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return ease.valueForProgress(std::clamp(l_.fadeClock_.elapsed() / 600.0, 0.0, 1.0));
}

// The left edge of a column in viewport coordinates. With 7 columns of 60 a side and a strike
// column of 80, the table is 920 wide; in a pane of 1000 it starts at 40 and the puts at 40 + 420
// + 80 = 540. Both sides are taken to have as many columns as putKeys.
int ChainTable::columnX(bool call, int col) const {
    const double e = bqPx(l_.layout_.e);
    const int m = static_cast<int>(l_.layout_.putKeys.size());
    // Centred when the columns need less than the pane offers.
    const double x0 = std::max(0.0, (viewport()->width() - bqPx(2 * m * l_.layout_.e + kStrike)) / 2) -
                      horizontalScrollBar()->value();
    if (call) return static_cast<int>(x0 + col * e);
    return static_cast<int>(x0 + m * e + bqPx(kStrike) + col * e);
}

// An empty key stands for the strike column, as it does in hitAt. A key that the side does not
// show gives an empty rectangle.
QRect ChainTable::cellRect(int row, bool call, const QString& key) const {
    const double e = bqPx(l_.layout_.e);
    const int y = static_cast<int>(bqPx(kBand + kHeader) + row * bqPx(kRow) - verticalScrollBar()->value());
    if (key.isEmpty()) return QRect(columnX(false, 0) - bqIntPx(kStrike), y, bqIntPx(kStrike), bqIntPx(kRow));
    const QStringList& keys = call ? l_.layout_.callKeys : l_.layout_.putKeys;
    const int col = static_cast<int>(keys.indexOf(key));
    if (col < 0) return {};
    return QRect(columnX(call, col), y, static_cast<int>(std::ceil(e)), bqIntPx(kRow));
}

// The inverse of the cell geometry. With the rows starting at 50, a scroll of 30 and rows of 24, a
// y of 100 gives (50 + 30) / 24, so row 3. Points over the band and header hit nothing, which
// keeps the rows scrolled beneath them from taking clicks.
std::optional<ChainTable::Hit> ChainTable::hitAt(QPoint pos) const {
    const double top = bqPx(kBand + kHeader);
    if (pos.y() < top) return std::nullopt;
    const int row = static_cast<int>((pos.y() - top + verticalScrollBar()->value()) / bqPx(kRow));
    if (row < 0 || row >= static_cast<int>(l_.snap_.strikes.size())) return std::nullopt;
    const double e = bqPx(l_.layout_.e);
    const int m = static_cast<int>(l_.layout_.putKeys.size());
    const double xc = pos.x() - columnX(true, 0);
    if (xc < 0) return std::nullopt;
    // The bounds are tested from left to right, so the index is below the number of columns here.
    // On the strike column the key is empty and the side has no meaning.
    if (xc < m * e) return Hit{row, true, l_.layout_.callKeys[static_cast<int>(xc / e)]};
    if (xc < m * e + bqPx(kStrike)) return Hit{row, true, QString()};
    const double xp = pos.x() - columnX(false, 0);
    if (xp < m * e) return Hit{row, false, l_.layout_.putKeys[static_cast<int>(xp / e)]};
    return std::nullopt;
}

void ChainTable::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const BqTokens& t = BqTokens::of(this);
    const ChainSnapshot& s = l_.snap_;
    const ChainLayout& L = l_.layout_;
    const double e = bqPx(L.e);
    const int m = static_cast<int>(L.putKeys.size());
    const double rowH = bqPx(kRow);
    const double top = bqPx(kBand + kHeader);
    const int W = viewport()->width();
    const double cx = columnX(true, 0), sx = columnX(false, 0) - bqPx(kStrike), px = columnX(false, 0);
    const double pad = L.e >= 52 ? bqPx(6) : bqPx(4);
    const QFont cellFont = styleFont(this, 11.5, true), boldFont = styleFont(this, 11.5, true, 600);
    const double f = fade();
    const int hover = l_.screen_ ? l_.screen_->state().hoverRow.value_or(-1) : -1;  // -1: no row
    const std::optional<int> spotRow = spotLineRow(s);

    // Rows in view.
    p.save();
    // Keeps a row that is partly scrolled off from painting over the band and header; the restore
    // after the loop lifts the clip again.
    p.setClipRect(QRectF(0, top, W, viewport()->height() - top));
    const int first = std::max(0, static_cast<int>(verticalScrollBar()->value() / rowH));
    const int last = std::min(static_cast<int>(s.strikes.size()),
                              static_cast<int>((verticalScrollBar()->value() + viewport()->height()) / rowH) + 1);
    // Scrolling does not run rebuild, so rows that have just come into view are compared here.
    // This must precede the loop, because cell() reads the set of flashing cells.
    l_.buildFlashes(first, last);
    for (int r = first; r < last; ++r) {
        const double K = s.strikes[static_cast<std::size_t>(r)];
        const double y = top + r * rowH - verticalScrollBar()->value();
        const QRectF row(cx, y, 2 * m * e + bqPx(kStrike), rowH);
        // Painted before the cells, so their tints and flashes lie over the hover colour.
        if (hover == r) p.fillRect(row, alpha(t.raised, 0.65));
        for (bool call : {true, false}) {
            const QStringList& keys = call ? L.callKeys : L.putKeys;
            for (int k = 0; k < keys.size(); ++k) {
                const ChainCell c = l_.cell(r, call, keys[k]);
                const QRectF box((call ? cx : px) + k * e, y, e, rowH);
                std::optional<QColor> bg = c.background;
                // Blank cells have an empty key and are kept out of the blend. A cell without a
                // background fades towards transparent.
                if (const auto it = l_.fadeFrom_.find(c.cellKey); it != l_.fadeFrom_.end() && !c.cellKey.isEmpty())
                    bg = mix(it->second, bg.value_or(QColor(0, 0, 0, 0)), f);
                if (bg) p.fillRect(box, *bg);
                if (c.framed) {
                    p.setPen(QPen(t.accent, 1));
                    p.setBrush(Qt::NoBrush);
                    // Inset by half a pixel so that the one-pixel frame lies inside the cell and
                    // the neighbour's fill does not cover half of it.
                    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
                }
                if (!c.text.isEmpty()) {
                    // A text wider than its cell is drawn smaller to fit it,
                    // never clipped at its left end.
                    QFont font = c.bold ? boldFont : cellFont;
                    const QRectF inner = box.adjusted(pad, 0, -pad, 0);
                    const double wide = QFontMetricsF(font).horizontalAdvance(c.text);
                    // A text 50 wide in a space of 40 goes from 10 points to 8. Qt reports a point
                    // size of -1 for a font sized in pixels, and such a font is left as it is.
                    if (wide > inner.width() && wide > 0 && font.pointSizeF() > 0)
                        font.setPointSizeF(font.pointSizeF() * inner.width() / wide);
                    p.setFont(font);
                    p.setPen(c.color);
                    p.drawText(inner, Qt::AlignVCenter | Qt::AlignRight, c.text);
                }
            }
        }
        // The strike cell.
        const bool atm = K == s.atm;
        const QRectF sk(sx, y, bqPx(kStrike), rowH);
        p.fillRect(sk, atm ? alpha(t.accent, 0.22) : t.hover);
        p.setPen(QPen(t.border, 1));
        p.drawLine(QPointF(sk.left() + 0.5, y), QPointF(sk.left() + 0.5, y + rowH));
        p.drawLine(QPointF(sk.right() - 0.5, y), QPointF(sk.right() - 0.5, y + rowH));
        p.setFont(styleFont(this, 11.5, true, 600));
        p.setPen(atm ? t.ink : t.ink2);
        // Whole strikes from 100 up drop their decimals: 450 is formatted with none, while 450.5
        // and 95 get two.
        const QString kt = K >= 100 && K == std::floor(K) ? fmtNum(K, 0) : fmtNum(K, 2);
        p.drawText(sk, Qt::AlignCenter, kt);
        // The bottom rule; the spot line under the last strike not above the spot.
        const bool spotLine = spotRow == r;
        // The line replaces the thin rule and lies wholly within this row: its width of 1.5 is
        // centred 0.75 above the edge, so the fills of the next row do not cover it.
        if (spotLine) {
            p.setPen(QPen(t.accent, bqPx(1.5)));
            p.drawLine(QPointF(row.left(), y + rowH - bqPx(0.75)), QPointF(row.right(), y + rowH - bqPx(0.75)));
        } else {
            p.setPen(QPen(alpha(t.line, 0.7), bqPx(0.5)));
            p.drawLine(QPointF(row.left(), y + rowH - bqPx(0.25)), QPointF(row.right(), y + rowH - bqPx(0.25)));
        }
    }
    p.restore();

    // The band and the header, fixed over the rows.
    p.fillRect(QRectF(0, 0, W, top), t.surface);
    const QFont bandFont = styleFont(this, 10, false, 700);
    p.setFont(bandFont);
    p.setPen(t.ok);
    const QRectF callBand(cx + bqPx(6), 0, m * e - bqPx(6), bqPx(kBand));
    p.drawText(callBand, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("CALLS"));
    p.setPen(QPen(alpha(t.ok, 0.55), 1));
    p.drawLine(QPointF(cx, bqPx(kBand) - 1), QPointF(cx + m * e, bqPx(kBand) - 1));
    p.setPen(t.accent);
    p.setFont(styleFont(this, 10.5, true, 600));
    p.drawText(QRectF(sx, 0, bqPx(kStrike), bqPx(kBand)), Qt::AlignCenter, fmtNum(s.S, 2));
    p.setFont(bandFont);
    p.setPen(t.bad);
    p.drawText(QRectF(px, 0, m * e - bqPx(6), bqPx(kBand)), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("PUTS"));
    p.setPen(QPen(alpha(t.bad, 0.55), 1));
    p.drawLine(QPointF(px, bqPx(kBand) - 1), QPointF(px + m * e, bqPx(kBand) - 1));
    const QRectF header(0, bqPx(kBand), W, bqPx(kHeader));
    p.fillRect(header, t.hover);
    p.setPen(QPen(t.line, 1));
    p.drawLine(QPointF(0, header.bottom() - 0.5), QPointF(W, header.bottom() - 0.5));
    p.setFont(styleFont(this, 9.5, false, 600));
    for (bool call : {true, false}) {
        const QStringList& keys = call ? L.callKeys : L.putKeys;
        for (int k = 0; k < keys.size(); ++k) {
            // The same x formula as for the cells, so the labels stay over their columns during
            // sideways scrolling.
            const QRectF box((call ? cx : px) + k * e, header.top(), e, header.height());
            p.setPen(keys[k] == "bid" ? t.sky : keys[k] == "ask" ? t.rose : t.muted);
            p.drawText(box.adjusted(pad, 0, -pad, 0), Qt::AlignVCenter | Qt::AlignRight,
                       columnLabel(keys[k], s.greekCols).toUpper());
        }
    }
    p.setPen(t.muted);
    p.drawText(QRectF(sx, header.top(), bqPx(kStrike), header.height()), Qt::AlignCenter, QStringLiteral("STRIKE"));
}

void ChainTable::mouseMoveEvent(QMouseEvent* e) {
    const auto hit = hitAt(e->position().toPoint());
    viewport()->setCursor(hit && !hit->key.isEmpty() && l_.cell(hit->row, hit->call, hit->key).clickable
                              ? Qt::PointingHandCursor
                              : Qt::ArrowCursor);
    if (!l_.screen_) return;
    const std::optional<int> row = hit ? std::optional<int>(hit->row) : std::nullopt;
    // The hovered row is kept in the screen's state, and the table repaints only when it changes,
    // not on every move within a row.
    if (l_.screen_->state().hoverRow != row) {
        l_.screen_->state().hoverRow = row;
        viewport()->update();
    }
}

void ChainTable::leaveEvent(QEvent* e) {
    QAbstractScrollArea::leaveEvent(e);
    if (l_.screen_ && l_.screen_->state().hoverRow) {
        l_.screen_->state().hoverRow.reset();
        viewport()->update();
    }
}

void ChainTable::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const auto hit = hitAt(e->position().toPoint());
    if (!hit || hit->key.isEmpty()) return;
    const ChainCell c = l_.cell(hit->row, hit->call, hit->key);
    // The cell supplies the quantity: -1 on a bid and 1 on an ask. Other columns have a quote too
    // but are not clickable.
    if (c.clickable && c.quote) l_.addLeg(*c.quote, c.legQty);
}

bool ChainTable::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* h = static_cast<QHelpEvent*>(e);
        QString tip;
        // hitAt finds nothing over the header, so the column is looked up one pixel below it, in
        // the first row in view. With no strikes there is no hit and no tip.
        if (h->pos().y() >= bqPx(kBand) && h->pos().y() < bqPx(kBand + kHeader)) {
            const auto hit = hitAt(QPoint(h->pos().x(), static_cast<int>(bqPx(kBand + kHeader) + 1)));
            if (hit && !hit->key.isEmpty()) tip = columnTooltip(hit->key, l_.snap_.greekCols);
        } else if (const auto hit = hitAt(h->pos()); hit && !hit->key.isEmpty()) {
            tip = l_.cell(hit->row, hit->call, hit->key).tooltip;
        }
        if (tip.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(h->globalPos(), tip, viewport());
        return true;
    }
    // Passed on by hand, so the hovered row is also cleared when the pointer moves from the cells
    // to a scroll bar, which leaves the viewport but not the scroll area.
    if (e->type() == QEvent::Leave) leaveEvent(e);
    return QAbstractScrollArea::viewportEvent(e);
}

void ChainTable::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateRanges();
}

// Repaints the whole viewport instead of shifting its pixels, since the band and header must stay
// in place while the rows move.
void ChainTable::scrollContentsBy(int, int) { viewport()->update(); }

// ---- smile and term ------------------------------------------------------------------

namespace {

// The returned widget has no parent; the caller has to put it in a layout, which then takes it
// over. The chart gets all the spare height.
QWidget* captioned(const QString& caption, QWidget* chart) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(bqIntPx(10), bqIntPx(6), bqIntPx(10), bqIntPx(6));
    v->setSpacing(bqIntPx(4));
    v->addWidget(new TextLine(caption, [](const T& t) { return t.text(11, {.color = t.k().muted}); }, false));
    v->addWidget(chart, 1);
    return w;
}

}  // namespace

ChainSmileView::ChainSmileView(WorkspaceScreen& screen, AppState&, DatasetPtr ds, QString sym, QWidget* parent)
    : QWidget(parent), screen_(&screen), ds_(std::move(ds)), sym_(std::move(sym)) {
    setObjectName(QStringLiteral("chainSmile"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    connect(&screen, &WorkspaceScreen::refreshed, this, &ChainSmileView::rebuild);
    rebuild();
}

void ChainSmileView::rebuild() {
    if (!screen_) return;
    const WorkspaceState& s = screen_->state();
    // The screen's expiry applies only while its legs' underlying is this symbol; otherwise the
    // input is built without one.
    const std::optional<QString> expiry = s.legsUnderlying == sym_ ? s.expiry : std::nullopt;
    const QString key = expiry.value_or(QString());
    // The dataset is fixed for the life of the view, so only another expiry calls for a new chart.
    // Other refreshes end here and leave the chart as it is.
    if (body_ && key == shownKey_) return;
    shownKey_ = key;
    in_ = smileInput(*ds_, sym_, expiry);
    // rebuild can run inside a signal, so the old body is destroyed only once control is back in
    // the event loop.
    if (body_) body_->deleteLater();
    // Here empty is a message, not a flag: when it has text, that text is shown in place of the
    // chart.
    if (!in_.empty.isEmpty()) body_ = new BqEmpty(in_.empty);
    else body_ = captioned(in_.caption, new BqPlotViewWidget(smileChart(this, in_.curves, in_.spot)));
    layout()->addWidget(body_);
}

// Built once, with no connection to the screen, so later refreshes do not change it. The dataset
// is read only here.
ChainTermView::ChainTermView(AppState&, DatasetPtr ds, QString sym, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chainTerm"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    in_ = termInput(*ds, sym);
    if (!in_.empty.isEmpty()) v->addWidget(new BqEmpty(in_.empty));
    else v->addWidget(captioned(in_.caption, new BqPlotViewWidget(termChart(this, in_.days, in_.vols))));
}

}  // namespace bq::desktop

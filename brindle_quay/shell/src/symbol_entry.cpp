/*
 * Runs the symbol box and the button for the command palette. In SymbolEntry, typed text is
 * filtered as it arrives, and Enter passes it through submit to openSymbol, which changes the
 * controller's linked symbol. The display goes the other way: refresh reads the linked symbol,
 * price and closes back from the controller when that reports a change, and also after focus and
 * palette changes. The flag focused_ ties the two together, since refresh leaves the field's text
 * alone while it is set. CommandField shares no state with this and takes its width from that of
 * its window.
 */
#include <bq_shell/symbol_entry.h>

#include <bq_app/app_controller.h>
#include <bq_app/screen_registry.h>
#include <bq_shell/status_items.h>

#include <bq_core/number_text.h>
#include <bq_data/quote.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace bq::screens {

namespace {

// The symbol box's frame: input fill, radius 3, 1 px border (1.2 px accent
// while the field has the focus).
class BoxFrame : public QWidget {
public:
    // Holds a reference to the owner's flag, not a copy, so the frame paints the current focus
    // state. Whoever changes the flag must also ask for a repaint, as refresh does at its end.
    BoxFrame(const bool& focused, QWidget* parent) : QWidget(parent), focused_(focused) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const BqTokens& t = BqTokens::of(this);
        const double w = focused_ ? 1.2 : 1.0;
        p.setPen(QPen(focused_ ? t.accent : t.border, w));
        p.setBrush(t.input);
        p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), bqPx(3), bqPx(3));
    }

private:
    const bool& focused_;
};

// The 9 × 9 blue link square.
class LinkSquare : public QWidget {
public:
    explicit LinkSquare(QWidget* parent) : QWidget(parent) {
        setFixedSize(bqIntPx(9), bqIntPx(9));
        setToolTip(QStringLiteral("Blue link: every blue pane follows this symbol"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(BqTokens::of(this).links[0]);
        p.drawRoundedRect(QRectF(rect()), bqPx(2), bqPx(2));
    }
};

}  // namespace

// Works on single UTF-16 units and keeps ASCII only, so upper-casing cannot change the length; the
// cursor arithmetic in SymbolEntry relies on that. "spy$é 1" gives "SPY 1".
QString symbolFilter(const QString& typed) {
    QString out;
    out.reserve(typed.size());
    for (QChar c : typed) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                        u == '-' || u == '^' || u == '/' || u == ' ';
        if (ok) out += c;
    }
    return out.toUpper();
}

std::optional<double> dayChange(const std::vector<double>& closes, std::optional<double> price) {
    // The price only decides whether there is a change to show; the figure itself comes from the
    // last two closes. Closes of 100 and 102 give 0.02, whether the price is 102 or 105.
    if (!price || !std::isfinite(*price) || closes.size() < 2) return std::nullopt;
    const double last = closes[closes.size() - 1];
    const double previous = closes[closes.size() - 2];
    if (!std::isfinite(previous) || previous == 0) return std::nullopt;
    return (last - previous) / previous;
}

bool openSymbol(app::AppController& ctl, const QString& text) {
    const QString wanted = text.trimmed().toUpper();
    // An empty text is no symbol (every symbol would start with it).
    if (wanted.isEmpty()) return false;
    const QStringList symbols = deskSymbols(ctl);
    QString found;
    for (const QString& s : symbols)
        if (s.toUpper() == wanted) {
            found = s;
            break;
        }
    // The prefix pass runs after the whole list has failed to match exactly. With AAB listed
    // before A, "a" still links A, while "aa" links AAB.
    if (found.isEmpty())
        for (const QString& s : symbols)
            if (s.toUpper().startsWith(wanted)) {
                found = s;
                break;
            }
    if (found.isEmpty()) return false;
    ctl.desk().setLinked(0, found);
    // A page that follows the linked symbol keeps its route.
    if (!app::followsSymbol(ctl.route())) ctl.go(app::ids::workspace);
    ctl.notifyDesk();
    return true;
}

// --- SymbolEntry ------------------------------------------------------------

SymbolEntry::SymbolEntry(app::AppController& ctl, QWidget* parent) : QWidget(parent), ctl_(ctl) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    box_ = new BoxFrame(focused_, this);
    box_->setFixedSize(bqIntPx(132), bqIntPx(26));
    auto* inner = new QHBoxLayout(box_);
    inner->setContentsMargins(bqIntPx(7), 0, bqIntPx(4), 0);
    inner->setSpacing(0);
    inner->addWidget(new LinkSquare(box_), 0, Qt::AlignVCenter);
    inner->addSpacing(bqIntPx(7));
    field_ = new QLineEdit(box_);
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("Symbol"));
    field_->setAccessibleName(QStringLiteral("Symbol"));
    field_->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    field_->setTextMargins(0, 0, 0, 0);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; margin: 0; }"));
    field_->installEventFilter(this);
    inner->addWidget(field_, 1);
    search_ = new BqIcon(BqIcons::search, 12, box_);
    search_->setStroke(1.8);
    inner->addWidget(search_, 0, Qt::AlignVCenter);
    row->addWidget(box_, 0, Qt::AlignVCenter);

    price_ = new QLabel(this);
    price_->setContentsMargins(bqIntPx(10), 0, 0, 0);
    change_ = new QLabel(this);
    change_->setContentsMargins(bqIntPx(7), 0, 0, 0);
    sim_ = new QLabel(QStringLiteral("SIM"), this);
    sim_->setContentsMargins(bqIntPx(7), 0, 0, 0);
    for (QLabel* l : {price_, change_, sim_}) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(l, 0, Qt::AlignVCenter);
    }
    row->addStretch(0);

    connect(field_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        // textEdited fires for user edits and not for setText, so the correction below does not
        // call this again. Lower-case input also counts as a difference and is rewritten in upper
        // case.
        const QString kept = symbolFilter(typed);
        if (kept == typed) return;
        // Keep the cursor where it was, less the characters dropped before it.
        const int cursor = field_->cursorPosition();
        // Example: in "ab$c" with the cursor after "$" the position is 3; the part before it
        // filters to "AB", so the cursor goes to 2, between B and C.
        const int before = symbolFilter(typed.left(cursor)).size();
        field_->setText(kept);
        field_->setCursorPosition(before);
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(&ctl_, &app::AppController::changed, this, [this] { refresh(); });
    refresh();
}

void SymbolEntry::refresh() {
    const BqTokens& t = BqTokens::read(this);
    field_->setFont(t.mono(12.5, {.height = 1.1, .w = 600}).font());
    QPalette pal = field_->palette();
    pal.setColor(QPalette::Text, t.ink);
    pal.setColor(QPalette::PlaceholderText, t.faint);
    field_->setPalette(pal);
    search_->setColor(t.faint);

    const QString linked = linkedSymbol(ctl_);
    // While the user types, the linked symbol must not overwrite the text. The comparison avoids a
    // needless setText, which would move the cursor and clear the undo history.
    if (!focused_ && field_->text() != linked) field_->setText(linked);
    search_->setVisible(!focused_);

    std::optional<double> price;
    bool synthetic = false;
    if (!linked.isEmpty())
        if (auto d = deskDatasetFor(ctl_, linked)) {
            const std::string sym = linked.toStdString();
            for (const auto& q : d->quotes)
                if (q.underlying == sym) {
                    price = q.spot;
                    break;
                }
            synthetic = d->synthetic;
        }
    const bool hasPrice = price && std::isfinite(*price);
    price_->setVisible(hasPrice);
    change_->setVisible(false);
    sim_->setVisible(hasPrice && synthetic);
    if (hasPrice) {
        price_->setText(_px(*price));
        bqSetLabelStyle(price_, t.mono(12.5, {.color = t.ink, .height = 1.0, .w = 600}));
        if (auto c = dayChange(deskCloses(ctl_, linked), price)) {
            // A change of 0 counts as up: it gets the plus sign and the ok colour. 0.0123 is shown
            // as "+1.23%".
            change_->setText((*c >= 0 ? QStringLiteral("+") : QString()) +
                             QString::fromStdString(bq_core::fixedText(*c * 100, 2, bq_core::MinusSign::WhenNegative)) +
                             QStringLiteral("%"));
            bqSetLabelStyle(change_, t.mono(11.5, {.color = *c >= 0 ? t.ok : t.bad, .height = 1.0, .w = 500}));
            change_->setVisible(true);
        }
        bqSetLabelStyle(sim_, t.text(9.5, {.color = t.warn, .height = 1.0, .spacing = 0.6, .w = 600}));
    }
    box_->update();
}

// isVisibleTo tells whether the label itself was hidden, so the answer holds even before the
// window is shown.
QString SymbolEntry::priceText() const { return price_->isVisibleTo(this) ? price_->text() : QString(); }
QString SymbolEntry::changeText() const { return change_->isVisibleTo(this) ? change_->text() : QString(); }
bool SymbolEntry::simShown() const { return sim_->isVisibleTo(this); }
bool SymbolEntry::searchIconShown() const { return search_->isVisibleTo(this); }

void SymbolEntry::submit() {
    const QString text = field_->text().trimmed();
    if (text.isEmpty()) return;
    auto notice = [this](const QString& m) {
        if (ctl_.onNotice) ctl_.onNotice(m);
    };
    const QStringList symbols = deskSymbols(ctl_);
    if (deskHasEngine(ctl_) && !symbols.isEmpty()) {
        // A text that matches nothing ends in a notice that lists the open symbols. The refresh
        // below then puts the linked symbol back, so the rejected text does not stay in the field.
        if (!openSymbol(ctl_, text))
            notice(text + QStringLiteral(" is not in the open data (") + symbols.join(QStringLiteral(", ")) +
                   QStringLiteral(")."));
    } else {
        notice(QStringLiteral("Open data first: the synthetic sample, a file or a feed (Trading desk, Data)."));
    }
    field_->clearFocus();
    // Must be false before refresh, which otherwise leaves the typed text standing. clearFocus
    // sends FocusOut only if the field had the focus, so the flag is also set here.
    focused_ = false;
    refresh();
}

bool SymbolEntry::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::FocusIn) {
            focused_ = true;
            // After the click that gave the focus has placed the cursor.
            QTimer::singleShot(0, field_, [f = field_] { f->selectAll(); });
            refresh();
        } else if (event->type() == QEvent::FocusOut) {
            focused_ = false;
            refresh();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SymbolEntry::changeEvent(QEvent* event) {
    // refresh copies the colours into the field and the labels, so a new palette needs another
    // run. It sets the field's palette, not this widget's, and so does not come back here.
    if (event->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(event);
}

// --- CommandField -----------------------------------------------------------

double CommandField::widthFor(double w) { return w < 1180 ? 34 : w < 1440 ? 200 : 260; }

CommandField::CommandField(std::function<void()> onTap, QWidget* parent)
    : BqHover(Options{.onTap = std::move(onTap)}, parent) {
    setAccessibleName(QStringLiteral("Command palette"));
#if defined(Q_OS_MACOS) || defined(Q_OS_IOS)
    kbd_ = new BqKbd(QStringLiteral("⌘K"), this);
#else
    kbd_ = new BqKbd(QStringLiteral("Ctrl K"), this);
#endif
    // The key cap lies on top of the button; without this it would take the clicks meant for the
    // button.
    kbd_->setAttribute(Qt::WA_TransparentForMouseEvents);
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(120);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        updateGeometry();
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CommandField::sizeHint() const { return {bqIntPx(shown_), bqIntPx(26)}; }

void CommandField::showEvent(QShowEvent* e) {
    BqHover::showEvent(e);
    // The window can differ at a later show, after a move to another parent. The filter then moves
    // along, so that one window is watched at a time.
    if (window() != window_) {
        if (window_) window_->removeEventFilter(this);
        window_ = window();
        window_->installEventFilter(this);
    }
    follow(false);
}

bool CommandField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) follow(true);
    return BqHover::eventFilter(watched, event);
}

// Brings the width to the target for the window: 1100 gives 34, 1300 gives 200, 1440 gives 260.
// Without a window the width counts as 0. The key cap is switched at once, before the width starts
// to move.
void CommandField::follow(bool animate) {
    const double ww = window_ ? window_->width() : 0;
    const double target = widthFor(ww);
    const bool wide = wideFor(ww);
    kbd_->setVisible(wide);
    if (target == target_ && !animate) {
        shown_ = target;
        updateGeometry();
        return;
    }
    if (target == target_) return;
    target_ = target;
    anim_->stop();
    if (!animate) {
        shown_ = target;
        updateGeometry();
        return;
    }
    // Starting from the width now shown, not from the old target, avoids a jump when the window
    // crosses a second limit within the 120 ms.
    anim_->setStartValue(shown_);
    anim_->setEndValue(target);
    anim_->start();
}

void CommandField::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(hovered ? t.faint : t.border, 1));
    p.setBrush(hovered ? t.hover : t.input);
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
    const double pad = bqPx(8);
    const double icon = bqPx(13);
    bqPaintIcon(p, BqIcons::search, QRectF(pad, (rect.height() - icon) / 2, icon, icon), t.muted, 1.8);
    if (!kbd_->isVisibleTo(this)) return;
    const QSize k = kbd_->sizeHint();
    const int kx = rect.width() - bqIntPx(8) - k.width();
    kbd_->setGeometry(kx, (rect.height() - k.height()) / 2, k.width(), k.height());
    const double tx = pad + icon + bqPx(7);
    // The text gets what is left between icon and key cap; at scale 1 it starts at 8 + 13 + 7 =
    // 28. The lower bound of 0 keeps the rectangle valid while the button is still narrow during
    // the animation.
    bqDrawText(p, QRectF(tx, 0, std::max(0.0, kx - bqPx(6) - tx), rect.height()),
               t.text(12, {.color = t.faint, .height = 1.0}), QStringLiteral("Screens, symbols, commands"));
}

}  // namespace bq::screens

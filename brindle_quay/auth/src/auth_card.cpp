/*
 * Lays out the scrolling card that the authentication screens share and runs their asynchronous
 * actions with busy and error state. AuthCard builds its widgets once; restyle() then applies
 * colours and fonts, and place() sizes and centres the column whenever the viewport or the content
 * changes. Busy::run() wraps an action: it marks the screen busy, awaits, turns an exception into
 * text and calls the screen's refresh(), which passes through refreshBusy() to the error line.
 * Links go through openAddress(), whose replaceable opener is shared by the whole process.
 */
#include <bq_auth/auth_card.h>

#include <bq_design_system/brand.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>
#include <bq_platform/platform.h>

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace bq::auth {

// Built on the first call and shared afterwards, so the returned reference stays valid for callers
// to keep.
const AuthAddresses& authAddresses() {
    static const AuthAddresses addresses;
    return addresses;
}

namespace {

// One process-wide slot, empty at first. A function set here stays in force for later callers
// until another call replaces it.
std::function<void(const QString&)>& opener() {
    static std::function<void(const QString&)> f;
    return f;
}

// The bordered card: surface fill, 1 px line border, corner radius 4.
class CardBox : public BqBox {
public:
    explicit CardBox(QWidget* parent = nullptr)
        : BqBox(BqBoxLook{.fill = &BqTokens::surface, .border = &BqTokens::line, .radius = 4}, parent) {}
};

// The scroll area's content: the background colour.
class Backdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up at each paint, so a change of scheme needs only an update() of this
    // widget.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), BqTokens::of(this).bg);
    }
};

// The height is worked out on each size query and not stored, so it follows the interface scale.
// At a scale of 1.25 a gap of 14 gives 17.5, rounded to 18 pixels.
class Gap : public QWidget {
public:
    Gap(double logical, QWidget* parent) : QWidget(parent), logical_(logical) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override { return {0, static_cast<int>(std::lround(bqPx(logical_)))}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    double logical_;
};

}  // namespace

void openAddress(const QString& url, QWidget* context) {
    if (opener()) {
        opener()(url);
        return;
    }
    bq::app::openLink(url, context);
}

void setAddressOpener(std::function<void(const QString&)> f) { opener() = std::move(f); }

QWidget* authGap(double logical, QWidget* parent) { return new Gap(logical, parent); }

// --- AuthLink ---------------------------------------------------------------

AuthLink::AuthLink(const QString& label, std::function<void()> onTap, QWidget* parent)
    : BqHover(Options{.onTap = std::move(onTap)}, parent), label_(label) {
    // The label is painted by hand, so assistive tools learn the text only from this name.
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize AuthLink::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).text(13);
    // Rounding up plus one spare pixel keeps the last glyph from being cut: a text width of 87.2
    // gives 89.
    return {static_cast<int>(std::ceil(bqTextWidth(s, label_))) + 1, static_cast<int>(std::ceil(s.lineBox()))};
}

void AuthLink::paintContent(QPainter& painter, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    BqTextStyle s = t.text(13, {.color = t.accent});
    // The underline is set on a copy of the style's font and drawn directly; the plain state goes
    // through bqDrawText with the same size and colour.
    if (pointerOver() && hovered) {
        QFont f = s.font();
        f.setUnderline(true);
        painter.setFont(f);
        painter.setPen(t.accent);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, label_);
        return;
    }
    bqDrawText(painter, rect, s, label_);
}

// --- AuthCard ---------------------------------------------------------------

AuthCard::AuthCard(const QString& title, const QString& subtitle, const std::vector<QWidget*>& children,
                   const std::vector<QWidget*>& links, double width, QWidget* parent)
    : QScrollArea(parent), title_(title), width_(width) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area must not size its content itself, because place() sets the geometry of both
    // the backdrop and the column.
    setWidgetResizable(false);
    auto* backdrop = new Backdrop;
    setWidget(backdrop);
    viewport()->setAutoFillBackground(false);

    column_ = new QWidget(backdrop);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    // The backdrop has no layout to react when the column's content changes size, so eventFilter()
    // watches for the column's layout requests.
    column_->installEventFilter(this);

    auto* lockup = new BqLockup(QStringLiteral("powered by Gullwake"), false, 1.15, column_);
    columnLayout_->addWidget(lockup, 0, Qt::AlignLeft);
    columnLayout_->addWidget(authGap(20));

    card_ = new CardBox(column_);
    auto* cardLayout = new QVBoxLayout(card_);
    const int pad = static_cast<int>(std::lround(bqPx(24)));
    cardLayout->setContentsMargins(pad, pad, pad, pad);
    cardLayout->setSpacing(0);
    titleLabel_ = new QLabel(title, card_);
    titleLabel_->setWordWrap(true);
    cardLayout->addWidget(titleLabel_);
    cardLayout->addWidget(authGap(6));
    subtitleLabel_ = new QLabel(subtitle, card_);
    subtitleLabel_->setWordWrap(true);
    cardLayout->addWidget(subtitleLabel_);
    cardLayout->addWidget(authGap(4));
    cardLayout->addWidget(authGap(14));
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    cardLayout->addLayout(body_);
    for (QWidget* child : children) body_->addWidget(child);
    columnLayout_->addWidget(card_);

    if (!links.empty()) {
        columnLayout_->addWidget(authGap(14));
        auto* row = new QWidget(column_);
        auto* flow = new BqFlowLayout(row, 16, 8, BqFlowLayout::Align::center, true);
        for (QWidget* link : links) flow->addWidget(link);
        columnLayout_->addWidget(row);
    }
    belowIndex_ = columnLayout_->count();
    columnLayout_->addWidget(authGap(18));

    legal_ = new QLabel(column_);
    legal_->setWordWrap(true);
    legal_->setTextFormat(Qt::RichText);
    // With this off the label emits linkActivated instead of opening the address, so the legal
    // links also reach a replaced opener.
    legal_->setOpenExternalLinks(false);
    legal_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(legal_, &QLabel::linkActivated, this, [this](const QString& url) { openAddress(url, this); });
    columnLayout_->addWidget(legal_);
    restyle();
}

QString AuthCard::subtitle() const { return subtitleLabel_->text(); }
void AuthCard::setSubtitle(const QString& subtitle) { subtitleLabel_->setText(subtitle); }

// The index starts just after the card or the links row: 3 without links, 5 with them. Raising it
// on each call keeps added parts in call order, ahead of the 18 gap and the legal line.
void AuthCard::addBelow(QWidget* widget) {
    columnLayout_->insertWidget(belowIndex_++, widget);
}

// Safe to repeat: it sets styles and rebuilds the legal text, whose link colour is written into
// the HTML and would otherwise keep the old scheme's accent. The title and subtitle texts are left
// alone.
void AuthCard::restyle() {
    const BqTokens& t = BqTokens::read(this);
    bqSetLabelStyle(titleLabel_, t.h1().withColor(t.ink));
    bqSetLabelStyle(subtitleLabel_, t.text(13, {.color = t.muted}));
    bqSetLabelStyle(legal_, t.text(11.5, {.color = t.muted}));
    const AuthAddresses& a = authAddresses();
    // One arg() call with three strings fills the places in a single pass, so a percent sign
    // inside an address is not taken for a place marker.
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>");
    const QString accent = t.accent.name();
    legal_->setText(QStringLiteral("Brindle Quay, a Gullwake Compute company. By continuing you agree to the ") +
                    link.arg(a.privacyUrl.toHtmlEscaped(), accent, QStringLiteral("privacy notice")) +
                    QStringLiteral(". Support: ") +
                    link.arg((QStringLiteral("mailto:") + a.supportEmail).toHtmlEscaped(), accent,
                             a.supportEmail.toHtmlEscaped()));
    widget()->update();
}

// With scale 1, a width of 400 and a 1000 by 800 viewport, a column 500 high lands at x = 300, y =
// 150. In a viewport 320 wide the column shrinks to 280 with 20 at each side; a column 900 high
// makes the content 980 high, and it scrolls.
void AuthCard::place() {
    QWidget* inner = widget();
    const int vw = viewport()->width();
    const int vh = viewport()->height();
    const int side = static_cast<int>(std::lround(bqPx(20)));
    const int top = static_cast<int>(std::lround(bqPx(40)));
    const int w = std::max(0, std::min(static_cast<int>(std::lround(bqPx(width_))), vw - 2 * side));
    // Wrapped labels grow taller as the column narrows, so the height has to be asked for the
    // final width.
    const int h = columnLayout_->hasHeightForWidth() ? columnLayout_->totalHeightForWidth(w)
                                                     : columnLayout_->totalSizeHint().height();
    const int innerH = std::max(vh, h + 2 * top);
    inner->resize(vw, innerH);
    column_->setGeometry((vw - w) / 2, (innerH - h) / 2, w, h);
}

bool AuthCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == column_ && event->type() == QEvent::LayoutRequest) place();
    // The event is passed on, so the column still handles its own layout request.
    return QScrollArea::eventFilter(watched, event);
}

void AuthCard::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    place();
}

// A card can be built before it has a parent, so style and geometry are worked out again once it
// is shown.
void AuthCard::showEvent(QShowEvent* e) {
    QScrollArea::showEvent(e);
    restyle();
    place();
}

void AuthCard::changeEvent(QEvent* e) {
    if (e->type() == QEvent::PaletteChange) restyle();
    QScrollArea::changeEvent(e);
}

// --- Busy -------------------------------------------------------------------

namespace {
class ErrorLine : public QWidget {
public:
    explicit ErrorLine(QWidget* parent) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        layout_->setSpacing(0);
        layout_->setContentsMargins(0, static_cast<int>(std::lround(bqPx(2))), 0,
                                    static_cast<int>(std::lround(bqPx(10))));
        hide();
    }
    // Hides QWidget::show(), hence setVisible() for visibility. The old note is hidden at once
    // because deleteLater() removes it only when control is back in the event loop.
    void show(const std::optional<QString>& text) {
        if (note_) {
            note_->hide();
            note_->deleteLater();
            note_ = nullptr;
        }
        if (!text) {
            setVisible(false);
            return;
        }
        note_ = new BqNote(*text, BqTone::bad, nullptr, this);
        note_->setAccessibleName(*text);
        layout_->addWidget(note_);
        setVisible(true);
    }
    BqNote* note() const { return note_; }

private:
    QVBoxLayout* layout_;
    BqNote* note_ = nullptr;
};
}  // namespace

// The error line takes self as its parent, so the screen's QWidget base must be constructed before
// this one.
Busy::Busy(QWidget* self) : self_(self), errorLine_(new ErrorLine(self)) {
    errorLine_->setObjectName(QStringLiteral("errorLine"));
}

// Only stores the text; the error line changes at the next refreshBusy().
void Busy::setError(std::optional<QString> error) { error_ = std::move(error); }

void Busy::refreshBusy() {
    // An unchanged error keeps its note instead of building a new one at each refresh.
    if (shown_ == error_) return;
    shown_ = error_;
    static_cast<ErrorLine*>(errorLine_)->show(error_);
}

// The action is taken by value and so lives in this coroutine's frame; the captures of a coroutine
// lambda stay valid until it has finished.
QCoro::Task<> Busy::run(std::function<QCoro::Task<>()> action) {
    if (busy_) co_return;
    busy_ = true;
    error_.reset();
    refresh();
    // The screen may be closed while the action runs: after the await only
    // the guard is read until it says the screen is still there.
    QPointer<QWidget> self = self_;
    // The exception is kept aside so that the guard can be checked before error_, a member of the
    // screen, is written.
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) error_ = failureText(failure);
    // Cleared before refresh(), which reads it to set the buttons.
    busy_ = false;
    refresh();
}

// Needs a non-null pointer, since rethrowing a null one is undefined. It works from the pointer
// alone, so run() can call it after its catch block has ended.
QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

}  // namespace bq::auth

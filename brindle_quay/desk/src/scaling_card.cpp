/*
 * Builds two views of one JSON object: a full card and a compact tile that opens it on a click. In
 * both, setData and restyle lead to build, which throws the old body away and makes a new tree of
 * labels, badges, progress bars and grids. The text functions turn JSON values into display text
 * and settle what a missing value looks like. A null body_ is the shared sign of "nothing to
 * show": painting and clicks check it first. CellGrid lays out its cells itself, and hover ties a
 * delayed note to a widget through a property and an event filter.
 */
#include <bq_desk/input_cells.h>
#include <bq_desk/scaling_card.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <bq_core/money_text.h>
#include <bq_core/number_text.h>
#include <bq_design_system/display.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/ui_scale.h>

#include <bq_desk/desk_view.h>

namespace bq::gd {

using inputs::at;

namespace {

// The gate for numbers that are shown or rounded: a value that gives no number, a NaN and an
// infinity all come back as nullopt, so callers have one missing case to handle.
std::optional<double> finite(const Json& value) {
    const std::optional<double> v = d(value);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

QLabel* label(const QString& t, const BqTextStyle& s, bool wrap = true, QWidget* parent = nullptr) {
    auto* l = new QLabel(t, parent);
    // The texts come largely from the data. Left to detect the format itself, QLabel would render
    // a string that looks like markup instead of showing it as written.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    bqSetLabelStyle(l, s);
    return l;
}

// Compares addresses, not colours: a copy of the dark tokens would count as light, so pass the
// tokens on by reference.
bool isDark(const BqTokens& tk) { return &tk == &BqTokens::dark(); }

QString grouped(double magnitude) {
    // Two decimals of the exact binary value, ties away from zero, commas between groups of three.
    return QString::fromStdString(bq_core::groupedFixed(std::fabs(magnitude), 2));
}

// The note the hover shows: one shared top-level label.
class HoverNote : public QLabel {
public:
    HoverNote() : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    static HoverNote& one() {
        // The label has no parent to delete it, so a guarded pointer keeps it. Should it ever be
        // destroyed, the pointer reads null and the next call makes a new one.
        static QPointer<HoverNote> note;
        if (!note) note = new HoverNote();
        return *note;
    }
    void showFor(QWidget* owner, const QString& t, QPoint global) {
        // The theme is read from the hovered widget, since the note itself has no parent to take
        // one from. The colours are then reversed: a light note on a dark page and a dark note on
        // a light one.
        const BqTokens& tk = BqTokens::of(owner);
        const bool dark = isDark(tk);
        bqSetLabelStyle(this, tk.text(14, {.color = dark ? QColor(0x07, 0x08, 0x0B) : QColor(Qt::white), .height = 1.4}));
        setStyleSheet(QStringLiteral("QLabel{background:%1;border-radius:4px;padding:%2px;}")
                          .arg(dark ? QStringLiteral("#E8EAF0") : QStringLiteral("#1B1F2A"))
                          .arg(bqIntPx(8)));
        setText(t);
        setMaximumWidth(bqIntPx(460));
        // Must follow the style, the text and the maximum width, because the size is worked out
        // from all three. The note is reused, so without this it would keep the size of the
        // previous text.
        adjustSize();
        // Set off to the lower right of the pointer. A note opening under the pointer would make
        // the owner receive Leave, which hides the note again.
        move(global + QPoint(bqIntPx(10), bqIntPx(16)));
        show();
    }
};

// Found among its owner's children by its name: the class has no meta-object
// of its own, so findChild<HoverFilter*> would take any child (a layout) for one.
const QString kHoverFilterName = QStringLiteral("bqHoverFilter");

// Shows the owner's note once the pointer has stayed 250 ms. The filter is a child of the widget
// it watches, so it is deleted with that widget and owner_ needs no guard.
class HoverFilter : public QObject {
public:
    explicit HoverFilter(QWidget* owner) : QObject(owner), owner_(owner) {
        setObjectName(kHoverFilterName);
        timer_.setSingleShot(true);
        timer_.setInterval(250);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // The text is read when the timer fires, not when the filter is made, so a later
            // hover() call on the same widget is honoured. A blank text shows nothing.
            const QString t = hoverText(owner_);
            if (!t.trimmed().isEmpty()) HoverNote::one().showFor(owner_, t, QCursor::pos());
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Enter: timer_.start(); break;
            case QEvent::MouseMove:
                // Starting a running timer sets it back to the full 250 ms, so movement puts the
                // note off. Once a note is visible, moving no longer restarts anything.
                if (!HoverNote::one().isVisible()) timer_.start();
                break;
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            // Hide matters for rebuilds: build() hides the old body, its visible children receive
            // Hide, and a waiting or open note goes with them.
            case QEvent::Hide:
                timer_.stop();
                HoverNote::one().hide();
                break;
            default: break;
        }
        // Only watches. Returning true would swallow the event, and a press on the tile's title
        // would no longer reach the tile's click handling.
        return false;
    }

private:
    QWidget* owner_;
    QTimer timer_;
};

BqBadge* badge(const QString& t, BqTone tone, QWidget* parent = nullptr) { return new BqBadge(t, tone, false, parent); }

QWidget* row(std::initializer_list<QWidget*> items, int spacing, QWidget* parent = nullptr, bool stretchEnd = true) {
    auto* w = new QWidget(parent);
    auto* r = new QHBoxLayout(w);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(bqIntPx(spacing));
    for (QWidget* i : items) r->addWidget(i, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the items together at the left. Without it
    // the layout would spread that width among them.
    if (stretchEnd) r->addStretch(1);
    return w;
}

// The box is drawn in by half the border, because a pen paints half its width on each side of the
// line. With a shadow, 2 more pixels are kept free below. A 100 by 50 widget with a border of 1
// gets a box from 0.5 to 47.5 in height, and its shadow ends at 49.5, still inside the widget.
void paintBox(QWidget* w, const QColor& fill, const QColor& border, double borderWidth, bool shadow) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = bqPx(4);
    const QRectF box = QRectF(w->rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2,
                                                  -borderWidth / 2 - (shadow ? 2 : 0));
    if (shadow) {
        QColor s(0, 0, 0, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(s);
        p.drawRoundedRect(box.translated(0, 2), r, r);
    }
    p.setPen(QPen(border, borderWidth));
    p.setBrush(fill);
    p.drawRoundedRect(box, r, r);
}

// A box painted by a callback, with a vertical layout.
class Box : public QWidget {
public:
    // The painter runs at every repaint for as long as the box lives. Whatever it captures by
    // reference must outlive the box.
    Box(std::function<void(QWidget*)> painter, int pad, int spacing, QWidget* parent = nullptr)
        : QWidget(parent), painter_(std::move(painter)) {
        col = new QVBoxLayout(this);
        col->setContentsMargins(bqIntPx(pad), bqIntPx(pad), bqIntPx(pad), bqIntPx(pad));
        col->setSpacing(bqIntPx(spacing));
    }
    QVBoxLayout* col;

protected:
    void paintEvent(QPaintEvent*) override { painter_(this); }

private:
    std::function<void(QWidget*)> painter_;
};

QWidget* conditionView(const BqTokens& tk, const Json& c) {
    const bool met = isTrue(c, "met");
    // Captures the tokens by reference, so they must stay alive as long as the box. A changed look
    // reaches the box through a rebuild, not through this lambda.
    auto* box = new Box([&tk](QWidget* w) { paintBox(w, tk.input, tk.line, 1, false); }, 12, 6);
    box->setObjectName(QStringLiteral("scalingCondition"));
    auto* name = label(text(c, "label"), tk.text(12.5, {.color = tk.ink2, .w = 600}));
    // Caps the name at two text lines, rounded up, plus one pixel against clipping: a line box of
    // 17.5 gives 35 + 1 = 36. The same cap is used for stage names.
    name->setMaximumHeight(int(std::ceil(tk.text(12.5).lineBox() * 2)) + 1);
    auto* head = new QWidget;
    auto* hr = new QHBoxLayout(head);
    hr->setContentsMargins(0, 0, 0, 0);
    hr->addWidget(name, 1);
    hr->addWidget(badge(met ? QStringLiteral("Met") : QStringLiteral("Not yet"), met ? BqTone::ok : BqTone::neutral), 0,
                  Qt::AlignTop);
    box->col->addWidget(head);
    box->col->addWidget(label(text(c, "now"), tk.mono(21, {.color = met ? tk.ok : tk.ink, .w = 500})));
    box->col->addWidget(new Progress(progressOf(c), met));
    box->col->addWidget(label(text(c, "plain"), tk.small().withColor(tk.muted)));
    // Cells in one grid row are all given the height of the tallest. The stretch sends the extra
    // height to the bottom instead of pulling the texts apart.
    box->col->addStretch(1);
    hover(box, text(c, "plain") + QStringLiteral("\n\n") + text(c, "tooltip"));
    return box;
}

// Compares the stage's own number with the current one. With current 2, stage 1 is passed and has
// a filled circle, stage 2 is also filled and gets the accent frame and the "Now" badge, and stage
// 3 stays plain.
QWidget* stageView(const BqTokens& tk, const Json& s, int current) {
    const int n = roundedOr(at(s, "stage"), 0);
    const bool now = n == current;
    const bool passed = n < current;
    QColor edge = tk.accent;
    edge.setAlphaF(isDark(tk) ? 0.55f : 0.45f);
    // The edge colour is a local and is copied into the painter. The tokens are held by reference
    // and must outlive the box.
    auto* box = new Box(
        [&tk, now, edge](QWidget* w) {
            if (now)
                paintBox(w, tk.accentSoft(), edge, bqPx(1.5), false);
            else
                paintBox(w, tk.surface, tk.line, 1, false);
        },
        12, 4);
    box->setObjectName(now ? QStringLiteral("scalingStageNow") : QStringLiteral("scalingStage"));
    auto* circle = new QLabel(QString::number(n));
    circle->setAlignment(Qt::AlignCenter);
    circle->setFixedSize(bqIntPx(24), bqIntPx(24));
    const bool filled = now || passed;
    circle->setFont(tk.text(12, {.w = 700}).font());
    circle->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:%3px;}")
                              .arg((filled ? tk.primary : tk.raised).name(), (filled ? QColor(Qt::white) : tk.muted).name())
                              .arg(bqIntPx(12)));
    const QColor ink = now ? tk.ink : tk.ink2;
    const QString name = text(s, "name").isEmpty() ? QStringLiteral("Stage %1").arg(n) : text(s, "name");
    auto* title = label(name, tk.text(13, {.color = ink, .w = 600}));
    title->setMaximumHeight(int(std::ceil(tk.text(13).lineBox() * 2)) + 1);
    QWidget* head = now ? row({circle, title, badge(QStringLiteral("Now"), BqTone::accent)}, 8)
                        : row({circle, title}, 8);
    box->col->addWidget(head);
    box->col->addWidget(label(text(s, "size"), tk.text(13, {.color = ink, .w = 600})));
    box->col->addWidget(label(QStringLiteral("Loss limit: ") + text(s, "limit"), tk.small().withColor(tk.muted)));
    box->col->addStretch(1);
    // The number is filled in first, then the five texts in a single call. That call does not
    // rescan what it inserted, so a "%" followed by a digit inside a data text is left as it is.
    hover(box, QStringLiteral("Stage %1, %2%3.\nWhen: %4.\nSize: %5.\nDaily loss limit: %6.")
                   .arg(n)
                   .arg(name, now ? QStringLiteral(" (now)") : QString(), text(s, "entry"), text(s, "size"),
                        text(s, "limit")));
    return box;
}

QWidget* meterView(const BqTokens& tk, const Json& c) {
    auto* w = new QWidget;
    // The empty widget still takes a cell, so the meters after it keep their columns. It has no
    // layout and adds no height to its row.
    if (c.is_null()) return w;  // an empty place
    const bool met = isTrue(c, "met");
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(6));
    auto* head = new QWidget;
    auto* hr = new QHBoxLayout(head);
    hr->setContentsMargins(0, 0, 0, 0);
    hr->addWidget(label(text(c, "label"), tk.small().withColor(tk.muted).withWeight(600)), 1);
    auto* now = label(text(c, "now"), tk.mono(15, {.color = met ? tk.ok : tk.ink, .w = 500}), false);
    now->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hr->addWidget(now);
    col->addWidget(head);
    col->addWidget(new Progress(progressOf(c), met));
    w->setObjectName(QStringLiteral("scalingMeter"));
    hover(w, text(c, "plain") + QStringLiteral("\n\n") + text(c, "tooltip"));
    return w;
}

}  // namespace

// --- Text functions ------------------------------------------------------------

const Json& sm(const Json& value) { return m(value); }

// Zero and missing both give no colour, so only a real gain or loss is tinted.
std::optional<QColor> signTone(const BqTokens& tokens, const Json& value) {
    const std::optional<double> v = finite(value);
    if (!v || *v == 0) return std::nullopt;
    return *v > 0 ? tokens.ok : tokens.bad;
}

QString money(const Json& value, bool sign) {
    const std::optional<double> v = finite(value);
    if (!v) return kDash;
    return QString::fromStdString(bq_core::moneyText(*v, 2, sign));
}

QString share(const Json& value) {
    const std::optional<double> v = finite(value);
    // A finite value can still overflow when multiplied by 100, hence the second check. Halves
    // round away from zero: 0.125 becomes 12.5 and shows as 13%.
    if (!v || !std::isfinite(*v * 100)) return kDash;
    return QString::number(std::round(*v * 100), 'f', 0) + QStringLiteral("%");
}

int roundedOr(const Json& value, int fallback) {
    const std::optional<double> v = finite(value);
    // The bound keeps the cast within the range of int, as converting a larger double is
    // undefined. Within it halves round away from zero, so 2.5 gives 3; beyond it the fallback is
    // returned.
    if (!v || std::fabs(*v) > 1e9) return fallback;
    return static_cast<int>(std::round(*v));
}

// Strict on purpose of type: only a JSON boolean true counts. A 1 or the string "true" is false,
// as is a missing key.
bool isTrue(const Json& object, const char* key) {
    const Json& v = at(object, key);
    return v.is_boolean() && v.get<bool>();
}

// May be called again on the same widget: the property is overwritten and the existing filter
// stays. A second filter would run its own timer beside the first.
void hover(QWidget* child, const QString& text) {
    if (!child) return;
    child->setProperty("bqHover", text);
    // Looks at direct children only. A condition box can hold widgets with filters of their own,
    // and finding one of those would leave the box without any.
    if (!child->findChild<QObject*>(kHoverFilterName, Qt::FindDirectChildrenOnly))
        child->installEventFilter(new HoverFilter(child));
    child->setAttribute(Qt::WA_Hover);
}

QString hoverText(const QWidget* child) { return child ? child->property("bqHover").toString() : QString(); }

// --- Progress --------------------------------------------------------------------

Progress::Progress(double value, bool met, QWidget* parent) : QWidget(parent), value_(value), met_(met) {
    setObjectName(QStringLiteral("scalingProgress"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(bqIntPx(10));
}

// The finite test comes first because clamp would let a NaN through to the painting. An infinity
// counts as 0, not as a full bar; 1.3 becomes 1 and -0.2 becomes 0.
double Progress::fraction() const { return std::isfinite(value_) ? std::clamp(value_, 0.0, 1.0) : 0.0; }

QSize Progress::sizeHint() const { return {bqIntPx(120), bqIntPx(10)}; }

void Progress::paintEvent(QPaintEvent*) {
    const BqTokens& tk = BqTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF r = rect();
    const double radius = r.height() / 2;
    p.setBrush(tk.raised);
    p.drawRoundedRect(r, radius, radius);
    const double f = fraction();
    if (f <= 0) return;
    QPainterPath clip;
    clip.addRoundedRect(r, radius, radius);
    // Clipping to the track keeps a very short fill inside the rounded left end, where its own
    // corners would not match the track's.
    p.setClipPath(clip);
    p.setBrush(met_ ? tk.ok : tk.accent);
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * f, r.height()), radius, radius);
}

// Returns the number unchecked, so it may lie outside 0 to 1 or not be finite. Progress::fraction
// puts that right when drawing.
double progressOf(const Json& condition) {
    const std::optional<double> v = d(at(condition, "progress"));
    return v ? *v : 0.0;
}

// --- CellGrid --------------------------------------------------------------------

CellGrid::CellGrid(std::function<int(double)> columnsFor, double gap, double rowGap, QWidget* parent)
    : QWidget(parent), columnsFor_(std::move(columnsFor)), gap_(gap), rowGap_(rowGap) {
    // Tells the parent layout to ask heightForWidth, since a narrower grid has fewer columns and
    // needs more height.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// Takes ownership of the cell through the parent link. Changing a widget's parent hides it and
// nothing here shows it again, so add cells before the grid itself is shown.
void CellGrid::add(QWidget* cell) {
    cell->setParent(this);
    cells_.push_back(cell);
    updateGeometry();
}

int CellGrid::columnsAt(int width) const {
    // The rule reads logical pixels.
    return std::max(1, columnsFor_(width / bqPx(1)));
}

// Measures and places with the same arithmetic, so the height promised to the parent matches the
// geometry set later. With apply false it moves nothing and only returns the height.
int CellGrid::place(int width, bool apply) const {
    const int cols = columnsAt(width);
    const double gap = bqPx(gap_), rowGap = bqPx(rowGap_);
    // There is one gap fewer than there are columns. At scale 1, a width of 1000 with 4 columns
    // and a gap of 10 gives (1000 - 30) / 4 = 242.5 per cell, and the cells start at 0, 253, 505
    // and 758.
    const double cw = (width - (cols * gap - gap)) / cols;
    double y = 0;
    for (std::size_t i = 0; i < cells_.size(); i += std::size_t(cols)) {
        int h = 0;
        for (std::size_t k = i; k < std::min(cells_.size(), i + std::size_t(cols)); ++k) {
            QWidget* c = cells_[k];
            // Wrapped text grows taller as it narrows, so such a cell is asked for its height at
            // the very width it will get, cut to a whole number in the same way as when it is
            // placed.
            const int ch = c->hasHeightForWidth() ? c->heightForWidth(int(cw)) : c->sizeHint().height();
            h = std::max(h, ch);
        }
        if (apply)
            for (std::size_t k = i; k < std::min(cells_.size(), i + std::size_t(cols)); ++k)
                cells_[k]->setGeometry(int(std::round((k - i) * (cw + gap))), int(std::round(y)), int(cw), h);
        y += h + rowGap;
    }
    // Each row adds a gap after itself, so the last one is taken off again. Rows of 80 and 60 with
    // a gap of 10 bring y to 160, and the result is 150. Without cells the subtraction would go
    // negative, hence the separate 0.
    return cells_.empty() ? 0 : int(std::ceil(y - rowGap));
}

int CellGrid::heightForWidth(int width) const { return place(width, false); }
QSize CellGrid::sizeHint() const { return {bqIntPx(400), place(std::max(width(), bqIntPx(400)), false)}; }
void CellGrid::resizeEvent(QResizeEvent*) { place(width(), true); }
bool CellGrid::event(QEvent* e) {
    // With no QLayout installed, the grid has to react itself when a cell's size hint changes: it
    // reports its new height and places the cells again at the current width.
    if (e->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place(width(), true);
    }
    return QWidget::event(e);
}

// --- The card ----------------------------------------------------------------------

ScalingStageCard::ScalingStageCard(const Json& data, QWidget* parent) : BqRestyled(parent), data_(sm(data)) {
    setObjectName(QStringLiteral("scalingStageCard"));
    col_ = new QVBoxLayout(this);
    build();
}

void ScalingStageCard::setData(const Json& data) {
    // Equal data keeps the widgets in place, along with any open note. Without a body the card
    // goes through build() again, which ends early for empty data.
    if (sm(data) == data_ && body_) return;
    data_ = sm(data);
    build();
}

// Colours, fonts and scaled sizes are fixed into the children when they are made, so a change of
// look needs a full rebuild.
void ScalingStageCard::restyle() { build(); }

QString ScalingStageCard::title(const Json& data) {
    // Missing numbers fall back to 1 and 3, so an object without either key reads "Stage 1 of 3".
    return QStringLiteral("Stage %1 of %2").arg(roundedOr(at(data, "stage"), 1)).arg(roundedOr(at(data, "of"), 3));
}

QString ScalingStageCard::statusTip(const Json& data) {
    return text(data, "status_line") + QStringLiteral(". ") + text(data, "display_only");
}

// Without commission data the line says "assumed at $0.65" and "$2.60 a round trip", which is four
// fills of 0.65. The two fallbacks are separate: if only the fee per fill is given, the round trip
// still shows 2.60 and is not worked out from it.
QString ScalingStageCard::costLine(const Json& data) {
    const Json& c = sm(at(data, "commission"));
    const bool measured = text(c, "label") == QLatin1String("measured");
    const std::optional<double> per = finite(at(c, "per_contract_fill"));
    const std::optional<double> trip = finite(at(c, "vertical_round_trip"));
    return QStringLiteral("Costs: ") +
           (measured ? QStringLiteral("IBKR commission as reported; fallback ")
                     : QStringLiteral("IBKR commission assumed at ")) +
           QStringLiteral("$") + grouped(per.value_or(0.65)) + QStringLiteral(" a contract per fill ($") +
           grouped(trip.value_or(2.6)) +
           QStringLiteral(" a round trip on a 1-lot credit vertical) where IBKR did not report one. ") +
           text(data, "display_only");
}

// The width is in logical pixels, as CellGrid passes it. From 1000 there are four columns, from
// 560 two, below that one; 999 still gives two.
int ScalingStageCard::conditionColumns(double width) { return width >= 1000 ? 4 : width >= 560 ? 2 : 1; }

std::vector<BqMetric> ScalingStageCard::metrics(const BqTokens& tk, const Json& data) {
    const Json& T = sm(at(data, "totals"));
    const Json& E = sm(at(data, "explain"));
    const Json& C = sm(at(data, "commission"));
    const Json& ci = sm(at(data, "ci"));
    const bool assumed = text(C, "label") != QLatin1String("measured");
    // A missing count reads "0". Whole numbers are asked for without decimals and others with two,
    // so a fractional count is not silently rounded.
    auto count = [&](const char* key) {
        const std::optional<double> v = finite(at(T, key));
        return v ? n(Json(*v), std::floor(*v) == *v ? 0 : 2) : QStringLiteral("0");
    };
    auto explain = [&](const char* key) { return text(E, key); };
    // For totals where nothing yet means zero: a missing value is shown as a zero amount. The
    // other amounts go to money() directly and show the dash instead.
    auto zero = [&](const char* key) {
        const Json& v = at(T, key);
        return v.is_null() ? Json(0) : v;
    };
    std::vector<BqMetric> out;
    out.push_back({QStringLiteral("Days counted"), count("fill_days") + QStringLiteral(" of ") + count("trading_days"),
                   QStringLiteral("Days with real fills, of IBKR trading days"), explain("days")});
    out.push_back({QStringLiteral("Signals"), count("signals"), QStringLiteral("Every trade K9 wanted to make"),
                   explain("signals")});
    out.push_back({QStringLiteral("Filled"), count("filled") + QStringLiteral(" of ") + count("sent"),
                   QStringLiteral("Real fills, of orders sent"), explain("filled")});
    out.push_back({QStringLiteral("Fill rate"), share(at(T, "fill_rate")), QStringLiteral("Filled out of sent"),
                   explain("fill_rate")});
    out.push_back({QStringLiteral("Real P&L"), money(zero("real_pnl"), true),
                   QStringLiteral("After IBKR commissions") + (assumed ? QStringLiteral(" (assumed)") : QString()),
                   explain("real_pnl") + QStringLiteral("\n\n") + text(C, "note"), signTone(tk, at(T, "real_pnl"))});
    const Json& range = at(ci, "per_trade");
    // Only a list of exactly two values is shown as a range; anything else gives the sentence
    // about needing more days. Each end is formatted alone, so a single unusable end shows as a
    // dash.
    const QString rangeText = range.is_array() && range.size() == 2
                                  ? QStringLiteral("95% range ") + money(range[0], true) + QStringLiteral(" to ") +
                                        money(range[1], true)
                                  : QStringLiteral("95% range: needs 2 days of fills");
    out.push_back({QStringLiteral("Per trade"), money(at(T, "per_trade"), true), rangeText,
                   (explain("per_trade") + QStringLiteral(" ") + text(ci, "method")).trimmed(),
                   signTone(tk, at(T, "per_trade"))});
    const Json& worst = at(T, "worst_day");
    // An empty object counts as no worst day, just like null, so the value and the caption beneath
    // it agree.
    const bool hasWorst = worst.is_object() && !worst.empty();
    const QString worstDay = hasWorst ? text(worst, "day") : QString();
    out.push_back({QStringLiteral("Worst day"), hasWorst ? money(at(worst, "pnl"), true) : kDash,
                   worstDay.isEmpty() ? QStringLiteral("No finished day with fills yet") : worstDay,
                   explain("worst_day"), signTone(tk, at(worst, "pnl"))});
    out.push_back({QStringLiteral("Typical day"), money(at(T, "typical_day"), true),
                   QStringLiteral("The middle day (median)"), explain("typical_day"), signTone(tk, at(T, "typical_day"))});
    out.push_back({QStringLiteral("Capture"), share(at(T, "capture")),
                   QStringLiteral("Real \u00f7 expected (") + money(zero("expected")) + QStringLiteral(")"),
                   explain("capture")});
    const Json& normal = at(T, "worst_normal_day");
    QString limit = at(T, "stage2_limit").is_null() ? kDash : money(at(T, "stage2_limit"));
    // Drops the cents only when they are zero: an amount ending in .00 becomes whole, one ending
    // in .50 stays as it is. The limit is taken from the data; the "3×" in the caption below is
    // text and nothing here multiplies.
    limit.replace(QStringLiteral(".00"), QString());
    out.push_back({QStringLiteral("Stage-2 loss limit"), limit,
                   normal.is_object() && !normal.empty()
                       ? QStringLiteral("3\u00d7 worst normal day (") + text(normal, "day") + QStringLiteral(")")
                       : QStringLiteral("Needs a losing normal day"),
                   explain("stage2_limit")});
    return out;
}

void ScalingStageCard::paintEvent(QPaintEvent*) {
    if (!body_) return;
    const BqTokens& tk = BqTokens::of(this);
    // The shadow is drawn in the light theme only. The 2 extra pixels of bottom margin set in
    // build() depend on the same test, so change both together.
    paintBox(this, tk.surface, tk.border, 1, !isDark(tk));
}

void ScalingStageCard::build() {
    // The old body is taken out of the layout at once but deleted later, because build() may be
    // running inside an event of one of its children. Hiding it first also closes any hover note
    // it had open.
    if (body_) {
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    body_ = nullptr;
    conditions_ = nullptr;
    // Resets the margins before the early return, so a card that has lost its data takes up no
    // padding. The repaint clears the old frame.
    col_->setContentsMargins(0, 0, 0, 0);
    update();
    if (data_.empty()) return;
    const BqTokens& tk = BqTokens::read(this);
    const int pad = bqIntPx(18);
    col_->setContentsMargins(pad, pad, pad, pad + (isDark(tk) ? 0 : 2));
    body_ = new QWidget(this);
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(10));

    auto* caption = label(QStringLiteral("SCALING STAGE"), tk.eyebrow().withColor(tk.muted), false);
    auto* title = label(ScalingStageCard::title(data_), tk.text(26, {.w = 700}), false);
    title->setObjectName(QStringLiteral("scalingTitle"));
    hover(title, statusTip(data_));
    auto* head = new QWidget;
    auto* hr = new QHBoxLayout(head);
    hr->setContentsMargins(0, 0, 0, 0);
    hr->setSpacing(bqIntPx(12));
    hr->addWidget(caption, 0, Qt::AlignVCenter);
    hr->addWidget(title, 0, Qt::AlignVCenter);
    const QString stageName = at(data_, "stage_name").is_null() ? QStringLiteral("Learning") : text(data_, "stage_name");
    hr->addWidget(badge(stageName, BqTone::accent), 0, Qt::AlignVCenter);
    if (isTrue(data_, "ready_for_next"))
        hr->addWidget(badge(QStringLiteral("Ready for stage 2: waits for the owner"), BqTone::ok), 0, Qt::AlignVCenter);
    hr->addStretch(1);
    col->addWidget(head);

    // An error replaces everything below the heading, and conditions_ stays null in that case. The
    // body still has to be given to the layout before returning, or it would never get a size.
    if (!at(data_, "error").is_null()) {
        col->addWidget(new BqNote(text(data_, "error"), BqTone::warn));
        col_->addWidget(body_);
        return;
    }
    col->addWidget(label(text(data_, "sentence"), tk.text(19, {.w = 600})));
    const QString since = at(data_, "since").is_null() ? QStringLiteral("2026-12-04") : text(data_, "since");
    col->addWidget(label(text(data_, "status_line") + QStringLiteral(" \u00b7 counted from ") + since +
                             QStringLiteral(" \u00b7 real fills only (the paper book)."),
                         tk.text(13, {.color = tk.ink2})));
    // These days are listed so that a reader can see why the counted days are fewer. A day without
    // its own "line" gets one made from its date.
    for (const Json& day : bq_core::getArray(data_, "excluded_days")) {
        const QString line = at(day, "line").is_null()
                                 ? QStringLiteral("Learning day (not counted) \u00b7 ") + text(day, "day")
                                 : text(day, "line");
        auto* l = label(line, tk.small().withColor(tk.muted));
        l->setObjectName(QStringLiteral("scalingExcluded"));
        hover(l, QStringLiteral("Not counted toward any stage-2 rule. Reason: ") + text(day, "reason"));
        col->addWidget(l);
    }
    const Json& stages = bq_core::getArray(data_, "stages");
    if (!stages.empty()) {
        // The stage count is copied into the lambda, because the grid calls it at every resize,
        // long after this function has returned. From 640 logical pixels all stages stand side by
        // side, below that they are stacked; the surrounding check keeps the count above zero.
        auto* ladder = new CellGrid([n = int(stages.size())](double w) { return w >= 640 ? n : 1; }, 8, 8);
        ladder->setObjectName(QStringLiteral("scalingLadder"));
        const int current = roundedOr(at(data_, "stage"), 1);
        for (const Json& s : stages) ladder->add(stageView(tk, s, current));
        col->addWidget(ladder);
    }
    col->addWidget(label(QStringLiteral("What stage 2 needs"), tk.text(14, {.w = 600})));
    // Made even when there are no conditions, so after a full build conditions_ is set. An empty
    // grid reports a height of 0.
    conditions_ = new CellGrid(&ScalingStageCard::conditionColumns, 10, 10);
    conditions_->setObjectName(QStringLiteral("scalingConditions"));
    for (const Json& c : bq_core::getArray(data_, "conditions")) conditions_->add(conditionView(tk, c));
    col->addWidget(conditions_);
    col->addWidget(new BqMetricStrip(metrics(tk, data_), 190));
    auto* cost = label(costLine(data_), tk.small().withColor(tk.muted));
    cost->setObjectName(QStringLiteral("scalingCost"));
    hover(cost, text(sm(at(data_, "commission")), "note"));
    col->addWidget(cost);
    col_->addWidget(body_);
}

// --- The tile ------------------------------------------------------------------------

ScalingStageTile::ScalingStageTile(const Json& data, std::function<void()> onOpen, QWidget* parent)
    : BqRestyled(parent), data_(sm(data)), onOpen_(std::move(onOpen)) {
    setObjectName(QStringLiteral("scalingStageTile"));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    build();
}

void ScalingStageTile::setData(const Json& data) {
    if (sm(data) == data_) return;
    data_ = sm(data);
    build();
}

void ScalingStageTile::restyle() { build(); }

QString ScalingStageTile::title(const Json& data) {
    const QString name = at(data, "stage_name").is_null() ? QStringLiteral("Learning") : text(data, "stage_name");
    return ScalingStageCard::title(data) + QStringLiteral(" \u00b7 ") + name;
}

// Gives three places in a fixed order, whatever the order in the data. If only "profit" is
// present, the result is null, profit, null and the meter stays in the middle column. When a key
// occurs twice, the later condition wins.
std::array<Json, 3> ScalingStageTile::meters(const Json& data) {
    std::map<QString, Json> byKey;
    for (const Json& c : bq_core::getArray(data, "conditions")) byKey[text(c, "key")] = c.is_object() ? c : Json::object();
    std::array<Json, 3> out;
    const char* keys[] = {"days", "profit", "fill_rate"};
    for (int i = 0; i < 3; ++i) {
        const auto it = byKey.find(QString::fromLatin1(keys[i]));
        if (it != byKey.end()) out[std::size_t(i)] = it->second;
    }
    return out;
}

void ScalingStageTile::paintEvent(QPaintEvent*) {
    if (!body_) return;
    const BqTokens& tk = BqTokens::of(this);
    paintBox(this, tk.surface, tk.line, 1, false);
}

void ScalingStageTile::mousePressEvent(QMouseEvent* e) {
    // Accepting the press is what makes Qt send the matching release here. Without a body the
    // press is passed on to the parent, so a blank tile does not block clicks.
    if (body_ && e->button() == Qt::LeftButton) e->accept();
    else e->ignore();
}

void ScalingStageTile::mouseReleaseEvent(QMouseEvent* e) {
    // Opens on release, and only inside the tile: pressing, dragging out and letting go cancels
    // the click. An empty callback is skipped.
    if (body_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onOpen_) onOpen_();
}

void ScalingStageTile::build() {
    if (body_) {
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    body_ = nullptr;
    col_->setContentsMargins(0, 0, 0, 0);
    // Undoes the hand cursor of an earlier build before the early return, since a blank tile
    // cannot be clicked.
    setCursor(Qt::ArrowCursor);
    update();
    // Unlike the card, the tile does not show an error: it goes blank, with no body, margins or
    // frame. The layout above is told, so that the space can be given back.
    if (data_.empty() || !at(data_, "error").is_null()) {
        updateGeometry();
        return;
    }
    const BqTokens& tk = BqTokens::read(this);
    const int pad = bqIntPx(14);
    col_->setContentsMargins(pad, pad, pad, pad);
    setCursor(Qt::PointingHandCursor);
    body_ = new QWidget(this);
    // The body has to stay open to the mouse. Making it transparent would cut off its children
    // too, and the title's hover note would stop working.
    body_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(8));
    auto* caption = label(QStringLiteral("SCALING STAGE"), tk.eyebrow().withColor(tk.muted), false);
    auto* title = label(ScalingStageTile::title(data_), tk.text(17, {.w = 700}), false);
    title->setObjectName(QStringLiteral("scalingTileTitle"));
    hover(title, text(data_, "status_line") + QStringLiteral(". Click for the full card on Strategy."));
    // Only a label, with no handler of its own. A click on it is left unhandled and travels up to
    // the tile.
    auto* details = label(QStringLiteral("Details  \u2192"), tk.text(13, {.color = tk.accent, .w = 600}), false);
    auto* head = new QWidget;
    auto* hr = new QHBoxLayout(head);
    hr->setContentsMargins(0, 0, 0, 0);
    hr->setSpacing(bqIntPx(12));
    hr->addWidget(caption, 0, Qt::AlignVCenter);
    hr->addWidget(title, 0, Qt::AlignVCenter);
    hr->addStretch(1);
    hr->addWidget(details, 0, Qt::AlignVCenter);
    col->addWidget(head);
    col->addWidget(label(text(data_, "sentence"), tk.text(13, {.color = tk.ink2})));
    // Three columns match the three places from meters(), from 640 logical pixels up; narrower
    // tiles stack them.
    auto* grid = new CellGrid([](double w) { return w >= 640 ? 3 : 1; }, 18, 8);
    grid->setObjectName(QStringLiteral("scalingMeters"));
    for (const Json& c : meters(data_)) grid->add(meterView(tk, c));
    col->addWidget(grid);
    col_->addWidget(body_);
    updateGeometry();
}

}  // namespace bq::gd

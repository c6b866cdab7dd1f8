/*
 * Supplies the visual blocks of a research page: text lines, cards, result and note boxes, a
 * three-column table, a button, label and value pairs, bullets and a grid of one or more columns.
 * Most blocks build their labels and margins once in the constructor and then call restyle, which
 * reads the theme tokens of the widget and sets the text styles; it needs the labels to exist by
 * then. Backgrounds, borders and dots are painted separately, with the tokens read anew at each
 * paint. ColumnGrid has no Qt layout: one routine both measures and places its children, so the
 * height it reports matches what it lays out.
 */
#include <bq_desk/research/study_blocks.h>

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <bq_design_system/label_style.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>

#include <bq_desk/research/research_parts.h>

namespace bq::gd::research {

namespace {

constexpr double kBoxPad = 20;
constexpr double kBoxGap = 16;  // space below a box

// The format is set to plain because a QLabel otherwise guesses, and a text holding something like
// "<b>" would be shown as markup. Word wrap makes the label's height depend on its width, which
// the layouts and ColumnGrid::place rely on.
QLabel* plainLabel(QWidget* parent, const QString& text, bool selectable = false) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// Moves the edges in by half a pixel so that a 1-pixel pen, centred on the outline, covers whole
// pixels: a left edge at 0 becomes 0.5 and the stroke runs from 0 to 1.
QRectF rounded(const QRect& r) { return QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5); }

}  // namespace

BqTextStyle body(const BqTokens& tokens) { return tokens.text(16.5, {.height = 1.55}); }

BqTextStyle label(const BqTokens& tokens) {
    return tokens.text(14, {.color = tokens.muted, .spacing = 0.2, .w = 600});
}

// ---- text line ------------------------------------------------------------

TextLine::TextLine(const QString& text, StyleOf style, bool selectable, QWidget* parent)
    : BqRestyled(parent), style_(std::move(style)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    label_ = plainLabel(this, text, selectable);
    col->addWidget(label_);
    // This must come after label_ is made. It is called here because a virtual call from the base
    // constructor would not reach this override.
    restyle();
}

QString TextLine::text() const { return label_->text(); }

// The style function runs again at each restyle with the current tokens, so it should take its
// colours from its argument; a colour captured earlier would not follow the theme.
void TextLine::restyle() { bqSetLabelStyle(label_, style_(BqTokens::of(this))); }

// ---- box and section ------------------------------------------------------

Box::Box(const std::vector<QWidget*>& children, QWidget* parent) : QWidget(parent) {
    col_ = new QVBoxLayout(this);
    const int pad = bqIntPx(kBoxPad);
    // The space below the card is part of the widget, inside its bottom margin: 20 + 16 = 36 at a
    // scale of 1. card() takes the same bqIntPx(kBoxGap) off again, so the two must change
    // together.
    col_->setContentsMargins(pad, pad, pad, pad + bqIntPx(kBoxGap));
    col_->setSpacing(bqIntPx(10));
    for (QWidget* c : children) add(c);
}

void Box::add(QWidget* child) {
    // A null child is skipped, so a caller can pass an optional block without testing it. The
    // layout makes the child a child widget of this box, which then owns it.
    if (child) col_->addWidget(child, 0, Qt::Alignment());
}

QRect Box::card() const { return rect().adjusted(0, 0, 0, -bqIntPx(kBoxGap)); }

bool Box::castsShadow() const { return !BqTokens::of(this).isDark; }

void Box::paintEvent(QPaintEvent*) {
    const BqTokens& t = BqTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = rounded(this->card());
    const double r = bqPx(kRadius);
    if (castsShadow()) {
        // A soft shadow 2 pixels down with a 10-pixel blur, as rings of
        // falling opacity (the space below the card holds it).
        QColor shade = t.shadow;
        const double base = shade.alphaF();
        p.setPen(Qt::NoPen);
        const int rings = 5;
        // The widest ring is drawn first and the narrower ones over it, so opacity builds up
        // towards the card: ring 5 has 0.16 * 1/5 = 0.032 of the base, ring 1 the full 0.16. At a
        // scale of 1 the widest ring reaches 10 pixels below the card, plus the shift of 2, which
        // makes 12 of the 16 pixels kept free there.
        for (int i = rings; i >= 1; --i) {
            const double grow = bqPx(2.0 * i);
            shade.setAlphaF(base * 0.16 * (rings + 1 - i) / rings);
            p.setBrush(shade);
            p.drawRoundedRect(card.translated(0, bqPx(2)).adjusted(-grow / 2, -grow / 4, grow / 2, grow), r + grow / 2,
                              r + grow / 2);
        }
    }
    // The rings are filled shapes, not outlines, so the card has to be painted after them.
    p.setBrush(t.surface);
    p.setPen(QPen(t.line, 1));
    p.drawRoundedRect(card, r, r);
}

// Box is given no children, and they are added here after the title line; handed to Box directly
// they would stand above it.
Section::Section(const QString& title, const std::vector<QWidget*>& children, const QString& key, QWidget* parent)
    : Box({}, parent), title_(title) {
    if (!key.isEmpty()) setObjectName(key);
    add(new TextLine(title, [](const BqTokens& t) { return t.text(20, {.height = 1.3, .w = 700}); }));
    for (QWidget* c : children) add(c);
}

// ---- result box -----------------------------------------------------------

ResultBox::ResultBox(const QString& title, const QString& text, QColor color, QWidget* parent)
    : BqRestyled(parent), color_(std::move(color)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(bqIntPx(16), bqIntPx(16), bqIntPx(16), bqIntPx(14));
    col->setSpacing(bqIntPx(6));
    title_ = plainLabel(this, title);
    // An empty text still gets a sentence, so the box is not left with a bare title. Only this
    // label is selectable.
    text_ = plainLabel(this, text.isEmpty() ? QStringLiteral("Not stated.") : text, true);
    col->addWidget(title_);
    col->addWidget(text_);
    // Takes up spare height, for example in a stretched row of ColumnGrid, so that title and text
    // stay together at the top.
    col->addStretch(1);
    restyle();
}

QColor ResultBox::titleColor() const {
    const BqTokens& t = BqTokens::of(this);
    // A box coloured in the theme's ink2 counts as neutral and gets its title in ink; another
    // colour is used for the title as it is. The strip in paintEvent uses color_ in both cases.
    return color_ == t.ink2 ? t.ink : color_;
}

QString ResultBox::title() const { return title_->text(); }
QString ResultBox::shownText() const { return text_->text(); }

void ResultBox::restyle() {
    const BqTokens& t = BqTokens::of(this);
    bqSetLabelStyle(title_, t.text(16, {.color = titleColor(), .height = 1.35, .w = 700}));
    bqSetLabelStyle(text_, body(t));
}

void ResultBox::paintEvent(QPaintEvent*) {
    const BqTokens& t = BqTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    const double r = bqPx(kRadius);
    clip.addRoundedRect(QRectF(rect()), r, r);
    // The clip makes the 3-pixel strip along the top follow the rounded corners, which fillRect
    // alone would paint square.
    p.setClipPath(clip);
    p.fillRect(rect(), t.hover);
    p.fillRect(QRectF(0, 0, width(), bqPx(3)), color_);
}

// ---- rows table -----------------------------------------------------------

QString rowCell(const Json& row, const char* name) {
    const Json& v = key(row, name);
    // Null is caught before s turns the value into text, so the cell shows a dash.
    if (v.is_null()) return QStringLiteral("\u2014");
    return s(v);
}

namespace {

// The background of one table row. A heading is filled; a body row draws only a 1-pixel line along
// its top edge, which separates it from the row above.
class RowBox : public QWidget {
public:
    RowBox(bool head, QWidget* parent) : QWidget(parent), head_(head) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const BqTokens& t = BqTokens::of(this);
        QPainter p(this);
        if (head_) {
            // The table's top corners are rounded: the heading follows them.
            p.setRenderHint(QPainter::Antialiasing);
            // One less than the table's radius, because the row lies 1 pixel inside the table's
            // border and the two curves should run parallel.
            const double r = bqPx(kRadius) - 1;
            QPainterPath path;
            // The shape is taller than the row by r, so its lower corners fall outside the clip
            // and only the upper ones look round: with r = 9 and a height of 40 it ends at 49, and
            // the lower curves lie between 40 and 49.
            path.addRoundedRect(QRectF(0, 0, width(), height() + r), r, r);
            p.setClipRect(rect());
            p.fillPath(path, t.hover);
        } else
            p.fillRect(QRectF(0, 0, width(), 1), t.line);
    }

private:
    bool head_;
};

// Each row has a grid of its own, so the columns line up between rows only because all of them get
// the same margins, gaps and stretches from here. At a scale of 1 a row 756 wide leaves 756 - 28 -
// 28 = 700, shared 3:2:2 as 300, 200 and 200, as long as no cell needs more than its share.
QGridLayout* threeColumns(QWidget* box) {
    auto* g = new QGridLayout(box);
    g->setContentsMargins(bqIntPx(14), bqIntPx(10), bqIntPx(14), bqIntPx(10));
    g->setHorizontalSpacing(bqIntPx(14));
    g->setVerticalSpacing(bqIntPx(2));
    g->setColumnStretch(0, 3);
    g->setColumnStretch(1, 2);
    g->setColumnStretch(2, 2);
    return g;
}

}  // namespace

RowsTable::RowsTable(const Json& rows, QWidget* parent) : BqRestyled(parent) {
    auto* col = new QVBoxLayout(this);
    // Child widgets are painted over their parent, so without this pixel the rows would cover the
    // border drawn in paintEvent.
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);
    head_ = new RowBox(true, this);
    QGridLayout* hg = threeColumns(head_);
    int c = 0;
    for (const char* h : {"Measure", "In-sample", "Held back"}) {
        QLabel* l = plainLabel(head_, QString::fromUtf8(h));
        heads_.push_back(l);
        hg->addWidget(l, 0, c++, Qt::AlignTop);
    }
    col->addWidget(head_);
    // Here l is the helper function again; the label of the same name ended with the loop above.
    for (const Json& raw : l(rows)) {
        const Json& row = raw.is_object() ? raw : m(raw);
        auto* box = new RowBox(false, this);
        QGridLayout* g = threeColumns(box);
        Row r{};
        r.label = plainLabel(box, s(key(row, "label")), true);
        const QString note = s(key(row, "note"));
        r.note = plainLabel(box, note, true);
        // The note label is made even when there is no note, so restyle can use it without a test.
        // Hidden, it takes no room in the layout below, and texts() reports it as empty.
        r.note->setVisible(!note.isEmpty());
        r.in = plainLabel(box, rowCell(row, "in_sample"), true);
        r.out = plainLabel(box, rowCell(row, "out_of_sample"), true);
        auto* first = new QWidget(box);
        auto* fc = new QVBoxLayout(first);
        fc->setContentsMargins(0, 0, 0, 0);
        fc->setSpacing(bqIntPx(2));
        fc->addWidget(r.label);
        fc->addWidget(r.note);
        // Aligned to the top, so that the two values stay level with the label's first line when
        // the label wraps or a note follows it.
        g->addWidget(first, 0, 0, Qt::AlignTop);
        g->addWidget(r.in, 0, 1, Qt::AlignTop);
        g->addWidget(r.out, 0, 2, Qt::AlignTop);
        rows_.push_back(r);
        rowBoxes_.push_back(box);
        col->addWidget(box);
    }
    restyle();
}

std::vector<QStringList> RowsTable::texts() const {
    std::vector<QStringList> out;
    QStringList head;
    for (QLabel* h : heads_) head << h->text();
    out.push_back(head);
    // isHidden looks at the note's own flag, so the result is right even before the table is on
    // screen, when isVisible would be false for each label.
    for (const Row& r : rows_)
        out.push_back({r.label->text(), r.note->isHidden() ? QString() : r.note->text(), r.in->text(), r.out->text()});
    return out;
}

void RowsTable::restyle() {
    const BqTokens& t = BqTokens::of(this);
    for (QLabel* h : heads_) bqSetLabelStyle(h, t.text(14.5, {.color = t.muted, .w = 700}));
    for (const Row& r : rows_) {
        bqSetLabelStyle(r.label, t.text(15.5, {.height = 1.4}));
        bqSetLabelStyle(r.note, t.text(13.5, {.color = t.muted, .height = 1.4}));
        bqSetLabelStyle(r.in, t.text(15.5, {.height = 1.4, .w = 600}));
        bqSetLabelStyle(r.out, t.text(15.5, {.height = 1.4, .w = 600}));
    }
}

void RowsTable::paintEvent(QPaintEvent*) {
    // The rows lie 1 pixel inside the rounded border; the heading rounds its
    // own top corners.
    const BqTokens& t = BqTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = bqPx(kRadius);
    p.setPen(QPen(t.line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rounded(rect()), r, r);
}

// ---- big button -----------------------------------------------------------

BigButton::BigButton(const QString& label, const BqIconData& icon, std::function<void()> onTap, QWidget* parent)
    : BqHover(Options{.onTap = std::move(onTap), .tooltip = QString(), .focusable = true}, parent),
      label_(label),
      icon_(&icon),
      fill_(new BqTransition(this, 120)) {
    // The fixed policy holds the button at its sizeHint. The button keeps only the address of the
    // icon data, which must therefore outlive it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

namespace {
// Taken from the dark tokens with white text whatever the current theme is. sizeHint and
// paintContent both use it, so the text is drawn in the style it was measured in.
BqTextStyle buttonText() { return BqTokens::dark().text(16, {.color = Qt::white, .height = 1.3, .w = 600}); }
}  // namespace

QSize BigButton::sizeHint() const {
    const BqTextStyle st = buttonText();
    // The sum is left pad, icon, gap and right pad, 65 in all, so a text 100 wide gives 165 at a
    // scale of 1. paintContent repeats these numbers and must change with them.
    return {static_cast<int>(std::ceil(bqTextWidth(st, label_) + bqPx(18 + 19 + 10 + 18))),
            static_cast<int>(std::ceil(std::max(st.lineBox(), bqPx(19)) + bqPx(24)))};
}

void BigButton::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_->follow(hovered ? t.primaryHover : t.primary));
    const double r = bqPx(kRadius);
    p.drawRoundedRect(QRectF(rect), r, r);
    const double icon = bqPx(19);
    const double x = bqPx(18);
    bqPaintIcon(p, *icon_, QRectF(x, (rect.height() - icon) / 2, icon, icon), Qt::white);
    // The text's rectangle runs to the button's right edge; the right pad stays empty because
    // sizeHint added it to the measured text.
    bqDrawText(p, QRectF(x + icon + bqPx(10), 0, rect.width() - x - icon - bqPx(10), rect.height()), buttonText(),
               label_);
}

// ---- big note -------------------------------------------------------------

BigNote::BigNote(const QString& text, bool warn, QWidget* parent) : BqRestyled(parent), warn_(warn) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(bqIntPx(16), bqIntPx(12), bqIntPx(14), bqIntPx(12));
    label_ = plainLabel(this, text, true);
    row->addWidget(label_);
    restyle();
}

QString BigNote::text() const { return label_->text(); }

QColor BigNote::ruleColor() const {
    const BqTokens& t = BqTokens::of(this);
    // The warning flag changes only the rule along the left edge; background and text stay the
    // same.
    return warn_ ? t.warn : t.border;
}

void BigNote::restyle() { bqSetLabelStyle(label_, BqTokens::of(this).text(15.5, {.height = 1.45})); }

void BigNote::paintEvent(QPaintEvent*) {
    const BqTokens& t = BqTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    const double r = bqPx(6);
    clip.addRoundedRect(QRectF(rect()), r, r);
    p.setClipPath(clip);
    p.fillRect(rect(), t.hover);
    p.fillRect(QRectF(0, 0, bqPx(3), height()), ruleColor());
}

// ---- label and value, bullet ---------------------------------------------

KeyValue::KeyValue(const QString& labelText, const QString& value, QWidget* parent) : BqRestyled(parent) {
    // With an empty value no labels are made and the widget takes no room, so callers can add a
    // pair without testing its value. restyle and the two getters check the pointers for this
    // case.
    if (value.isEmpty()) {
        setFixedSize(0, 0);
        hide();
        return;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, bqIntPx(8));
    row->setSpacing(0);
    label_ = plainLabel(this, labelText);
    // One fixed label width makes the values of stacked pairs start at the same x.
    label_->setFixedWidth(bqIntPx(190));
    value_ = plainLabel(this, value, true);
    row->addWidget(label_, 0, Qt::AlignTop);
    row->addWidget(value_, 1, Qt::AlignTop);
    restyle();
}

QString KeyValue::labelText() const { return label_ ? label_->text() : QString(); }
QString KeyValue::valueText() const { return value_ ? value_->text() : QString(); }

void KeyValue::restyle() {
    if (!value_) return;
    const BqTokens& t = BqTokens::of(this);
    bqSetLabelStyle(label_, t.text(15.5, {.color = t.muted, .height = 1.45, .w = 600}));
    bqSetLabelStyle(value_, t.text(15.5, {.height = 1.45}));
}

// The result has no parent: it belongs to the caller until a layout or Box::add takes it.
KeyValue* kv(const QString& labelText, const QString& value) { return new KeyValue(labelText, value); }

Bullet::Bullet(const QString& text, bool small, QWidget* parent) : BqRestyled(parent), small_(small) {
    auto* row = new QHBoxLayout(this);
    // The left margin of 18 leaves room for the dot, which paintEvent draws from 3 to 9.
    row->setContentsMargins(bqIntPx(18), 0, 0, bqIntPx(small ? 4 : 8));
    label_ = plainLabel(this, text, true);
    row->addWidget(label_);
    restyle();
}

QString Bullet::text() const { return label_->text(); }

void Bullet::restyle() {
    const BqTokens& t = BqTokens::of(this);
    bqSetLabelStyle(label_, small_ ? t.text(14, {.color = t.ink2, .height = 1.45}) : body(t));
    // The dot is painted by this widget and not by the label, so a new label style alone need not
    // redraw it in the new colour.
    update();
}

void Bullet::paintEvent(QPaintEvent*) {
    const BqTokens& t = BqTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.muted);
    // Level with the first line: the line box's middle.
    const BqTextStyle st = small_ ? t.text(14, {.height = 1.45}) : body(t);
    // The style must keep the size and line height used in restyle, or the dot drifts from the
    // text. With a line box of 26 and a label 78 high, the middle is 13 below the label's top. The
    // smaller value is taken so that the dot stays centred on a label lower than one line box.
    const double mid = label_->y() + std::min<double>(st.lineBox(), label_->height()) / 2;
    const double d = bqPx(6);
    p.drawEllipse(QRectF(bqPx(3), mid - d / 2, d, d));
}

Bullet* bullet(const QString& text, bool small) { return new Bullet(text, small); }

// ---- two-column grid ------------------------------------------------------

ColumnGrid::ColumnGrid(std::vector<QWidget*> children, double twoFrom, double gap, bool stretch, QWidget* parent)
    : QWidget(parent), children_(std::move(children)), twoFrom_(twoFrom), gap_(gap), stretch_(stretch) {
    // Unlike Box::add, this does not skip null: each entry must be a widget.
    for (QWidget* c : children_) c->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes a parent layout ask heightForWidth for the height instead of relying on sizeHint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ColumnGrid::columns() const { return columnsFor(width(), bqPx(twoFrom_)); }

// Goes through the children row by row and returns the total height; only with apply does it move
// them. Measuring and placing share this code so that they cannot disagree. Three children 100,
// 140 and 80 high, in two columns with a gap of 20, give 140 + 20 + 80 = 240. The column count
// must be at least 1, as it is both the divisor and the loop step.
int ColumnGrid::place(int width, bool apply) const {
    const int cols = columnsFor(width, bqPx(twoFrom_));
    const double gap = bqPx(gap_);
    const double cell = (width - gap * (cols - 1)) / cols;
    double y = 0;
    for (std::size_t i = 0; i < children_.size(); i += cols) {
        int rowHeight = 0;
        const std::size_t end = std::min(children_.size(), i + cols);
        std::vector<int> heights;
        for (std::size_t j = i; j < end; ++j) {
            QWidget* c = children_[j];
            // The child is measured at the same whole width it is given below; at a wider one,
            // wrapped text could need a line more than was counted.
            const int cw = static_cast<int>(std::floor(cell));
            const int h = c->hasHeightForWidth() ? c->heightForWidth(cw) : c->sizeHint().height();
            heights.push_back(h);
            rowHeight = std::max(rowHeight, h);
        }
        if (apply)
            for (std::size_t j = i; j < end; ++j) {
                // Positions are computed as fractions and rounded only here, so rounding errors do
                // not add up. With two columns, a width of 661 and a gap of 20, a cell is 320.5:
                // children are 320 wide and the second starts at 340.5, rounded to 341.
                const double x = (j - i) * (cell + gap);
                children_[j]->setGeometry(static_cast<int>(std::round(x)), static_cast<int>(std::round(y)),
                                          static_cast<int>(std::floor(cell)), stretch_ ? rowHeight : heights[j - i]);
            }
        y += rowHeight;
        // The gap stands only between rows, so none is left below the last one.
        if (end < children_.size()) y += gap;
    }
    return static_cast<int>(std::ceil(y));
}

// Layouts may ask for several widths in turn, and each measurement goes through every child, so
// the last kKept answers are kept. The slots are used in a circle, a new width replacing the
// oldest; a width of -1 marks an empty slot.
int ColumnGrid::heightForWidth(int width) const {
    for (int i = 0; i < kKept; ++i)
        if (hfwWidth_[i] == width) return hfwHeight_[i];
    hfwNewest_ = (hfwNewest_ + 1) % kKept;
    hfwHeight_[hfwNewest_] = place(width, false);
    hfwWidth_[hfwNewest_] = width;
    return hfwHeight_[hfwNewest_];
}

// The height here is merely the current one; the height that fits comes from heightForWidth.
QSize ColumnGrid::sizeHint() const {
    // Layouts ask heightForWidth at the width they give; a hint measured at
    // another width would lay every child out once more.
    return {width() > 0 ? width() : bqIntPx(640), height()};
}

void ColumnGrid::resizeEvent(QResizeEvent*) { place(width(), true); }

bool ColumnGrid::event(QEvent* e) {
    // A new font can change the children's heights, so the kept answers no longer hold.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) std::fill(std::begin(hfwWidth_), std::end(hfwWidth_), -1);
    if (e->type() == QEvent::LayoutRequest) {
        // A child changed its size: measure again.
        std::fill(std::begin(hfwWidth_), std::end(hfwWidth_), -1);
        // The kept heights must be cleared before this call, since the layout above will ask
        // heightForWidth again and would otherwise get the old answer.
        updateGeometry();
        // Placed at once because a resize event comes only if the grid's own size changes. A child
        // that grows within a row of unchanged height would otherwise keep its old geometry.
        place(width(), true);
    }
    return QWidget::event(e);
}

}  // namespace bq::gd::research

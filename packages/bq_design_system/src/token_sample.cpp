// A page of the design tokens: swatches, text styles, tones, tints and
// buttons, with Ctrl+T flipping the scheme. The program shows it until the
// root view exists; the render checks draw it in both schemes.
#include "token_sample.h"

#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <utility>
#include <vector>

namespace bq {

namespace {

// The colour is held as a pointer to member rather than a value, so one constant table serves both
// schemes: paintEvent applies it to whichever set is current.
struct Swatch {
    const char* name;
    QColor BqTokens::*field;
};

// The 25 entries fill the 5 by 5 grid that paintEvent lays out in this order. Its panel height is
// fixed at five rows, so a 26th entry would start a sixth row that runs past the panel's bottom
// edge.
const Swatch kSwatches[] = {
    {"bg", &BqTokens::bg},           {"sidebar", &BqTokens::sidebar}, {"surface", &BqTokens::surface},
    {"hover", &BqTokens::hover},     {"raised", &BqTokens::raised},   {"input", &BqTokens::input},
    {"ink", &BqTokens::ink},         {"ink2", &BqTokens::ink2},       {"muted", &BqTokens::muted},
    {"faint", &BqTokens::faint},     {"line", &BqTokens::line},       {"border", &BqTokens::border},
    {"accent", &BqTokens::accent},   {"primary", &BqTokens::primary}, {"primaryHover", &BqTokens::primaryHover},
    {"onPrimary", &BqTokens::onPrimary}, {"ok", &BqTokens::ok},       {"warn", &BqTokens::warn},
    {"bad", &BqTokens::bad},         {"grid", &BqTokens::grid},       {"chrome", &BqTokens::chrome},
    {"sky", &BqTokens::sky},         {"rose", &BqTokens::rose},       {"blue", &BqTokens::blue},
    {"violet", &BqTokens::violet},
};

// Draws one line of text in a style with its top-left at (x, y); returns the
// advance.
double drawText(QPainter& p, const BqTextStyle& style, double x, double y, const QString& text) {
    // The font has to be set first, because the width below is measured from the painter's current
    // font.
    p.setFont(style.font());
    p.setPen(style.color);
    const QFontMetricsF m(p.font());
    const double w = m.horizontalAdvance(text);
    // The box is 2 wider than the measured text so that the last glyph has room, but the returned
    // advance leaves this out. The text is centred in the line box, so y is the top of that box
    // and not of the letters.
    p.drawText(QRectF(x, y, w + 2, style.lineBox()), Qt::AlignLeft | Qt::AlignVCenter, text);
    return w;
}

// A button of one kind, drawn from the hover flags.
class SampleButton : public BqHover {
public:
    SampleButton(BqButtonKind kind, QString label, Options options, QWidget* parent)
        : BqHover(std::move(options), parent), kind_(kind), label_(std::move(label)) {}

    // Measures with the same size and weight as paintContent draws with; if the two differ, the
    // label no longer fits its padding. The width is worked out on each call, so it follows the
    // interface scale, and int() drops the fraction: a label 50.6 wide plus 28 gives 78.
    QSize sizeHint() const override {
        const BqTextStyle s = BqTokens::of(this).text(12.5, {.w = 500});
        const double w = QFontMetricsF(s.font()).horizontalAdvance(label_);
        return QSize(int(w + bqPx(28)), int(bqPx(28)));
    }

protected:
    // Looks the tokens up on every paint, so after a scheme flip a repaint is enough and no colour
    // is kept in the button.
    void paintContent(QPainter& p, const QRect& rect, bool hovered, bool pressed) override {
        const BqTokens& t = BqTokens::of(this);
        // The fill starts as an invalid colour, so each kind has to set it. Text and border have
        // defaults, which is why ghost sets the fill alone.
        QColor fill, text = t.ink2, border = Qt::transparent;
        switch (kind_) {
            case BqButtonKind::primary:
                fill = hovered ? t.primaryHover : t.primary;
                text = t.onPrimary;
                break;
            case BqButtonKind::secondary:
                fill = hovered ? t.hover : t.surface;
                text = t.ink;
                border = hovered ? t.faint : t.border;
                break;
            case BqButtonKind::ghost: fill = hovered ? t.hover : QColor(Qt::transparent); break;
            case BqButtonKind::danger:
                fill = hovered ? t.bad : t.badSoft();
                text = hovered ? t.onPrimary : t.bad;
                break;
        }
        // Set before anything is drawn, so fill, border and label all fade together.
        if (pressed) p.setOpacity(0.8);
        // The half-pixel inset puts the 1-wide outline on pixel centres: a rect from 0 to 80 is
        // stroked at 0.5 and 79.5, which keeps the line sharp and inside the widget.
        const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // A border with zero alpha, as primary, ghost and danger have, means no outline at all.
        p.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, bqPx(3), bqPx(3));
        const BqTextStyle s = t.text(12.5, {.color = text, .height = 1.0, .w = 500});
        p.setFont(s.font());
        p.setPen(s.color);
        p.drawText(rect, Qt::AlignCenter, label_);
    }

private:
    BqButtonKind kind_;
    QString label_;
};

// Decides from the application's set, not from a widget's scope, so the button and the shortcut
// always toggle the same state and two calls lead back to the start.
void flipScheme() {
    const bool dark = BqThemeHolder::instance()->tokens().isDark;
    bqApplyTheme(dark ? BqTokens::light() : BqTokens::dark());
}

}  // namespace

// Builds the buttons but gives them no geometry; placeButtons does that on the first resize event.
// The buttons are children of this widget, which deletes them, and the list only refers to them.
TokenSample::TokenSample(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole rect itself, so a background fill by Qt would be wasted.
    setAutoFillBackground(false);
    const std::pair<BqButtonKind, const char*> kinds[] = {
        {BqButtonKind::primary, "Primary"},
        {BqButtonKind::secondary, "Secondary"},
        {BqButtonKind::ghost, "Ghost"},
        {BqButtonKind::danger, "Danger"},
    };
    for (const auto& [kind, label] : kinds) {
        // These four only show their looks, so the tap does nothing. The tooltip is the full enum
        // name, such as "BqButtonKind.ghost".
        buttons_ << new SampleButton(kind, QString::fromLatin1(label),
                                     {.onTap = [] {}, .tooltip = toString(kind), .focusable = true}, this);
    }
    buttons_ << new SampleButton(BqButtonKind::secondary, QStringLiteral("Dark / light"),
                                 {.onTap = flipScheme, .tooltip = QStringLiteral("Ctrl+T"), .focusable = true}, this);
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+T")), this);
    // With this context the keys work from any window of the application, not only while this
    // page's window is active.
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, flipScheme);
    // A scale change alters the size hints without necessarily resizing the page, so the row is
    // laid out again here.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] { placeButtons(); });
}

void TokenSample::resizeEvent(QResizeEvent*) { placeButtons(); }

// Lays the buttons out in one row from their current size hints. With bqPx(n) equal to n, a first
// button 78 wide puts the second at 24 + 78 + 8 = 110. The row ends at 92, above the swatch panel
// at 112, so the two offsets must change together.
void TokenSample::placeButtons() {
    double x = bqPx(24);
    for (QWidget* b : buttons_) {
        const QSize s = b->sizeHint();
        b->setGeometry(int(x), int(bqPx(64)), s.width(), s.height());
        x += s.width() + bqPx(8);
    }
}

// Draws the page from top to bottom with running positions and keeps nothing between paints. The
// left half is the swatch panel; the right half starts at sx, where y moves down after each
// section, so a section that grows pushes the later ones down.
void TokenSample::paintEvent(QPaintEvent*) {
    const BqTokens& t = BqTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), t.bg);

    const double pad = bqPx(24);
    drawText(p, t.h1(), pad, pad, QStringLiteral("Brindle Quay tokens"));
    drawText(p, t.small(), pad, pad + t.h1().lineBox() + bqPx(2),
             t.isDark ? QStringLiteral("Dark scheme · Ctrl+T switches") : QStringLiteral("Light scheme · Ctrl+T switches"));

    // Colour swatches on a surface panel.
    const double top = bqPx(112);
    const double cellW = bqPx(128), cellH = bqPx(40);
    const int columns = 5;
    // Five rows of 40 plus 52: the grid starts 34 below the panel's top, under the title, which
    // leaves 18 below the last cell.
    const QRectF panel(pad, top, columns * cellW + bqPx(24), 5 * cellH + bqPx(52));
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surface);
    p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
    drawText(p, t.eyebrow(), panel.left() + bqPx(12), panel.top() + bqPx(12), QStringLiteral("COLOURS"));
    int i = 0;
    for (const Swatch& s : kSwatches) {
        // Remainder and quotient give column and row: index 7 ("ink2") is column 2, row 1, so with
        // bqPx(n) equal to n it lies 268 right of and 74 below the panel's corner.
        const double x = panel.left() + bqPx(12) + (i % columns) * cellW;
        const double y = panel.top() + bqPx(34) + (i / columns) * cellH;
        const QColor c = t.*(s.field);
        p.setPen(QPen(t.line, 1));
        p.setBrush(c);
        p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, bqPx(28), bqPx(28)), bqPx(3), bqPx(3));
        drawText(p, t.text(11.5, {.color = t.ink2, .height = 1.2}), x + bqPx(36), y, QString::fromLatin1(s.name));
        // HexRgb leaves the alpha out, so the code shown is the plain six-digit colour.
        drawText(p, t.mono(10, {.color = t.muted, .height = 1.2}), x + bqPx(36), y + bqPx(14),
                 c.name(QColor::HexRgb).toUpper());
        ++i;
    }

    // Text styles.
    const double sx = panel.right() + bqPx(24);
    double y = top;
    drawText(p, t.eyebrow(), sx, y, QStringLiteral("TEXT STYLES"));
    y += bqPx(20);
    const std::pair<const char*, BqTextStyle> styles[] = {
        {"h1", t.h1()},           {"h2", t.h2()},         {"panelTitle", t.panelTitle()},
        {"tableText", t.tableText()}, {"small", t.small()}, {"eyebrow", t.eyebrow()},
        {"kpi", t.kpi()},
    };
    for (const auto& [name, style] : styles) {
        // The eyebrow style is sampled in capitals; the others show their own name and some
        // digits, as in "h1 1,234.50".
        const QString sample = QString::fromLatin1(name) == QLatin1String("eyebrow")
                                   ? QStringLiteral("EYEBROW 0123")
                                   : QStringLiteral("%1 1,234.50").arg(QString::fromLatin1(name));
        drawText(p, style, sx, y, sample);
        // Each style advances by its own line box, so large styles do not run into the next line.
        y += style.lineBox() + bqPx(6);
    }
    drawText(p, t.mono(12, {.color = t.ink2}), sx, y, QStringLiteral("mono 0123456789 -1.05%"));
    y += bqPx(18);
    drawText(p, t.text(12, {.color = t.ink2}), sx, y, QStringLiteral("text 1111 0000 8888"));
    y += bqPx(28);

    // Tone chips.
    drawText(p, t.eyebrow(), sx, y, QStringLiteral("TONES"));
    y += bqPx(20);
    double cx = sx;
    for (BqTone tone : {BqTone::neutral, BqTone::accent, BqTone::ok, BqTone::warn, BqTone::bad}) {
        // Cuts off the seven characters of "BqTone.", so "BqTone.warn" becomes "warn". This
        // depends on the exact text toString returns.
        const QString label = toString(tone).mid(7);
        const BqTextStyle s = t.text(11.5, {.color = BqToneColors::tone(t, tone), .height = 1.0, .w = 500});
        // The extra 20 is 14 at the left, where the dot spans 5 to 11, and 6 at the right of the
        // label.
        const double w = QFontMetricsF(s.font()).horizontalAdvance(label) + bqPx(20);
        const QRectF chip(cx, y, w, bqPx(20));
        p.setPen(QPen(t.border, 1));
        // toneSoft returns a fully transparent colour for neutral, so that chip takes the input
        // colour to have a visible fill.
        p.setBrush(tone == BqTone::neutral ? t.input : BqToneColors::toneSoft(t, tone));
        p.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
        p.setPen(Qt::NoPen);
        p.setBrush(BqToneColors::tone(t, tone));
        p.drawEllipse(QPointF(chip.left() + bqPx(8), chip.center().y()), bqPx(3), bqPx(3));
        p.setFont(s.font());
        p.setPen(s.color);
        p.drawText(chip.adjusted(bqPx(14), 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
        cx += w + bqPx(6);
    }
    y += bqPx(34);

    // Link-group and series colours.
    drawText(p, t.eyebrow(), sx, y, QStringLiteral("LINKS AND SERIES"));
    y += bqPx(20);
    // The bound must match the six entries of links and linkNames, which share their index.
    for (int g = 0; g < 6; ++g) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.links[g]);
        p.drawEllipse(QRectF(sx + g * bqPx(60), y, bqPx(10), bqPx(10)));
        drawText(p, t.text(11, {.color = t.muted, .height = 1.0}), sx + g * bqPx(60) + bqPx(14), y,
                 BqTokens::linkNames()[g]);
    }
    y += bqPx(20);
    for (int s = 0; s < 4; ++s) {
        p.setPen(QPen(t.series[s], bqPx(2)));
        // Each line is 48 long in a step of 60, which leaves a gap of 12 between series.
        p.drawLine(QPointF(sx + s * bqPx(60), y + bqPx(5)), QPointF(sx + s * bqPx(60) + bqPx(48), y + bqPx(5)));
    }
    y += bqPx(24);

    // Tints.
    const std::pair<const char*, QColor> tints[] = {
        {"accentSoft", t.accentSoft()}, {"okSoft", t.okSoft()},     {"warnSoft", t.warnSoft()},
        {"badSoft", t.badSoft()},       {"itm", t.itm()},           {"flash", t.flash(true)},
    };
    double tx = sx;
    for (const auto& [name, colour] : tints) {
        p.setPen(QPen(t.line, 1));
        p.setBrush(colour);
        // The tints are translucent and are drawn straight on the page background, so what shows
        // is their blend with bg.
        p.drawRect(QRectF(tx + 0.5, y + 0.5, bqPx(56), bqPx(22)));
        drawText(p, t.text(9.5, {.color = t.ink2, .height = 1.0}), tx + bqPx(4), y + bqPx(6), QString::fromLatin1(name));
        tx += bqPx(60);
    }
    y += bqPx(30);
    for (int k = 0; k <= 10; ++k) {
        p.setPen(Qt::NoPen);
        // Eleven steps from 0 to 1, delta in the upper row and gamma in the lower. Dividing by
        // 10.0 matters: integer division would give 0 for every step but the last.
        p.setBrush(t.heatDelta(k / 10.0));
        p.drawRect(QRectF(sx + k * bqPx(30), y, bqPx(28), bqPx(14)));
        p.setBrush(t.heatGamma(k / 10.0));
        p.drawRect(QRectF(sx + k * bqPx(30), y + bqPx(16), bqPx(28), bqPx(14)));
    }
}

}  // namespace bq

#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// Windows headers define "small" as a type; the token set has a style by that name.
#if defined(_WIN32) && defined(small)
#undef small
#endif

class QWidget;

// The status colour of notes, badges, chips, dots, toasts and status items.
enum class BqTone { neutral, accent, ok, warn, bad };
// The style of a button.
enum class BqButtonKind { primary, secondary, ghost, danger };

// "BqTone.neutral" and so on.
QString toString(BqTone tone);
// "BqButtonKind.primary" and so on.
QString toString(BqButtonKind kind);

// A text style: what a text is drawn with. Sizes are logical pixels at
// interface scale 1; font() and lineBox() apply the current interface scale.
struct BqTextStyle {
    QString family;
    QStringList fallbacks;
    double size = 13;
    int weight = 400;
    double letterSpacing = 0;  // absolute, in logical pixels
    double height = 1.45;      // line height as a multiple of the size
    QColor color;
    std::vector<std::pair<QString, int>> features;  // as baked into the face

    // The font for this style: families (then fallbacks), point size
    // size × 0.75 × scale (the 96-dpi logical conversion, since pixel sizes
    // must be whole), weight and absolute letter spacing.
    QFont font() const;
    // The height of one line box: size × height × scale. This is the one way
    // a text box is measured anywhere in the kit: QFont has no line height.
    double lineBox() const;

    BqTextStyle withColor(const QColor& c) const;
    BqTextStyle withWeight(int w) const;
    BqTextStyle withHeight(double h) const;
    BqTextStyle withSpacing(double s) const;
};

// The line box at interface scale 1 (size × height), for painters whose
// painter or zoom applies the scale to everything they draw.
inline double bqLineBoxAtOne(const BqTextStyle& s) { return s.size * s.height; }

// The optional named values of BqTokens::text.
struct BqTextOptions {
    std::optional<QColor> color = std::nullopt;  // default BqTokens::ink
    double height = 1.45;
    double spacing = 0;  // 0: automatic (−0.011 × size from 16 up, else 0)
    int w = 400;
};

// The optional named values of BqTokens::mono.
struct BqMonoOptions {
    std::optional<QColor> color = std::nullopt;  // default BqTokens::ink
    double height = 1.45;
    int w = 400;
};

struct BqTheme;

// The design tokens of one colour scheme. There are exactly two sets,
// BqTokens::dark() and BqTokens::light(); each is one object for the life of
// the program, so a set's address identifies its scheme.
struct BqTokens {
    bool isDark;
    QColor bg;
    QColor sidebar;
    QColor surface;
    QColor hover;
    QColor raised;
    QColor input;
    QColor ink;
    QColor ink2;
    QColor muted;
    QColor faint;
    QColor line;
    QColor border;
    QColor accent;
    QColor primary;
    QColor primaryHover;
    QColor onPrimary;
    QColor ok;
    QColor warn;
    QColor bad;
    QColor grid;
    QColor chrome;
    QColor sky;
    QColor rose;
    QColor blue;
    QColor violet;
    std::array<QColor, 6> links;  // group g uses links[g mod 6]
    std::array<QColor, 4> series;
    QColor shadow;
    QColor barrier;

    static const BqTokens& dark();
    static const BqTokens& light();

    // The display names of the link groups, in the order of links.
    static const std::array<QString, 6>& linkNames();

    // The token set for a widget: the nearest scope on its parent chain that
    // carries a set (see setScope), else the application's theme
    // (bqApplyTheme), else dark(). Never null. A change of the application
    // theme reaches every widget as a palette change (which repaints it), so
    // painted widgets need only call of() in each paint; composed widgets that
    // set child state connect to BqThemeHolder::changed or handle
    // QEvent::PaletteChange.
    static const BqTokens& of(const QWidget* widget);
    // The same lookup; kept apart for code that reads once and does not follow
    // changes.
    static const BqTokens& read(const QWidget* widget);
    // Makes a widget a scope that carries a token set for itself and its
    // descendants (nullptr removes it). The widget gets the set's palette and,
    // while the application theme is the other set, the kit's style sheet of
    // its set (so toolkit inputs inside follow the scope too); the scope
    // widget's own style sheet is the kit's.
    static void setScope(QWidget* widget, const BqTokens* tokens);

    // The text face at a size, with optional colour, line height, letter
    // spacing and weight.
    BqTextStyle text(double size, const BqTextOptions& options = {}) const;
    // The figure face at a size; never sets letter spacing.
    BqTextStyle mono(double size, const BqMonoOptions& options = {}) const;

    BqTextStyle h1() const;
    BqTextStyle h2() const;
    BqTextStyle panelTitle() const;
    BqTextStyle tableText() const;
    BqTextStyle small() const;
    BqTextStyle eyebrow() const;
    BqTextStyle kpi() const;

    QColor accentSoft() const;
    QColor okSoft() const;
    QColor warnSoft() const;
    QColor badSoft() const;
    QColor itm() const;
    QColor flash(bool up) const;
    QColor heatGamma(double v) const;
    QColor heatDelta(double v) const;

    QColor tone(BqTone tone) const;
    QColor toneSoft(BqTone tone) const;

    // The set to show at fraction t of a change towards target: this set
    // below 0.5, the target from 0.5 on, this set when there is no target.
    // Colours are never mixed.
    const BqTokens& blend(const BqTokens* target, double t) const;

    // The application theme of this set (palette, style sheet, font).
    BqTheme theme() const;
};

// A token set's colour and soft tint for a tone.
struct BqToneColors {
    static QColor tone(const BqTokens& t, BqTone tone);
    static QColor toneSoft(const BqTokens& t, BqTone tone);
};

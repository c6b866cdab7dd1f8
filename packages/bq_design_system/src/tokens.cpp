/*
 * Defines the dark and light token sets, finds the set that applies to a widget, and derives text
 * styles and translucent tints from it. A lookup walks up the widget's parents to the nearest
 * scope and falls back to the application's set in BqThemeHolder. Scopes and lookups pass sets
 * around by address, which works because both built-in sets are statics that stay in place.
 * Setting a scope also gives the widget a matching palette and, where its scheme differs from the
 * application's, a style sheet. Sizes are stored unscaled; the interface scale enters only when a
 * font or line box is computed.
 */
#include <bq_design_system/tokens.h>
#include <bq_design_system/colour.h>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Text that Qt cannot parse as a colour gives an invalid QColor and no error.
QColor hex(const char* text) { return QColor(QLatin1String(text)); }


// NaN is tested first because its comparisons are all false, so std::clamp would hand it back
// unchanged.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Dynamic property that holds the address of a scope's set as a quintptr; setScope writes it and
// BqTokens::of reads it.
const char* const kScopeProperty = "_bq_tokens";

// Keeps the style sheet of a scope in step with its set. The application's
// style sheet (inputs, menus, scrollbars) follows the application theme, and
// a sheet rule wins over any palette, so a scope whose set differs from the
// application's carries the kit's sheet of its own set; a sheet on a widget
// takes precedence over the application's for it and its descendants. It is
// set again when the application theme or the interface scale changes.
class ScopeSheet : public QObject {
public:
    // Being a child of the scope widget, the object is deleted with it, which also ends the
    // connection, so scope_ needs no check.
    explicit ScopeSheet(QWidget* scope) : QObject(scope), scope_(scope) {
        setObjectName(QStringLiteral("bqScopeSheet"));
        connect(BqThemeHolder::instance(), &BqThemeHolder::changed, this, &ScopeSheet::apply);
    }
    // Returns the widget's helper, made on first use, so repeated setScope calls share one. The
    // search covers direct children only; otherwise an outer scope could pick up the helper of a
    // scope nested inside it.
    static ScopeSheet* of(QWidget* scope) {
        if (auto* s = scope->findChild<ScopeSheet*>(QStringLiteral("bqScopeSheet"), Qt::FindDirectChildrenOnly))
            return s;
        return new ScopeSheet(scope);
    }
    void set(const BqTokens* tokens) {
        tokens_ = tokens;
        apply();
    }
    // Runs on each set and on each theme change. In a dark application a light scope gets the
    // light sheet; once the application turns light as well, the next run clears it. The scope
    // widget's own styleSheet is therefore owned by this object, and other text put there is
    // replaced.
    void apply() {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        // With no QApplication or an empty application sheet there is nothing to override. Sets
        // are compared by isDark, not by address, so two different dark sets count as equal.
        const bool own = tokens_ && app && !app->styleSheet().isEmpty() &&
                         tokens_->isDark != BqThemeHolder::instance()->tokens().isDark;
        const QString sheet = own ? tokens_->theme().styleSheet : QString();
        // Setting a sheet makes Qt restyle the widget and its descendants, so an unchanged one is
        // skipped.
        if (scope_->styleSheet() != sheet) scope_->setStyleSheet(sheet);
    }

private:
    QWidget* scope_;
    const BqTokens* tokens_ = nullptr;
};

}  // namespace

// The "BqTone." prefix is part of the contract: the token sample cuts off exactly seven characters
// to get its chip labels.
QString toString(BqTone tone) {
    switch (tone) {
        case BqTone::neutral: return QStringLiteral("BqTone.neutral");
        case BqTone::accent: return QStringLiteral("BqTone.accent");
        case BqTone::ok: return QStringLiteral("BqTone.ok");
        case BqTone::warn: return QStringLiteral("BqTone.warn");
        case BqTone::bad: return QStringLiteral("BqTone.bad");
    }
    // Reached only by a value outside the enum, which yields an empty string.
    return {};
}

QString toString(BqButtonKind kind) {
    switch (kind) {
        case BqButtonKind::primary: return QStringLiteral("BqButtonKind.primary");
        case BqButtonKind::secondary: return QStringLiteral("BqButtonKind.secondary");
        case BqButtonKind::ghost: return QStringLiteral("BqButtonKind.ghost");
        case BqButtonKind::danger: return QStringLiteral("BqButtonKind.danger");
    }
    return {};
}

// --- BqTextStyle -----------------------------------------------------------

QFont BqTextStyle::font() const {
    const double scale = bqUiScale();
    QFont f;
    QStringList families{family};
    families += fallbacks;
    f.setFamilies(families);
    // Turns pixels at 96 per inch into points: size 12 is 9 points at scale 1 and 13.5 at scale
    // 1.5.
    f.setPointSizeF(size * 0.75 * scale);
    // QFont accepts weights from 1 to 1000 only, so others are pulled into that range before the
    // cast.
    f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    // Absolute spacing is in pixels, so it must be scaled along with the size.
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing * scale);
    return f;
}

// The height is a multiple of the size: 17 at 1.25 gives 21.25 at scale 1.
double BqTextStyle::lineBox() const { return size * height * bqUiScale(); }

// This and the three below return a changed copy and leave the original as it was, so calls can be
// chained.
BqTextStyle BqTextStyle::withColor(const QColor& c) const {
    BqTextStyle s = *this;
    s.color = c;
    return s;
}

BqTextStyle BqTextStyle::withWeight(int w) const {
    BqTextStyle s = *this;
    s.weight = w;
    return s;
}

BqTextStyle BqTextStyle::withHeight(double h) const {
    BqTextStyle s = *this;
    s.height = h;
    return s;
}

BqTextStyle BqTextStyle::withSpacing(double spacing) const {
    BqTextStyle s = *this;
    s.letterSpacing = spacing;
    return s;
}

// --- the two sets ------------------------------------------------------------

const BqTokens& BqTokens::dark() {
    // Built on the first call and never moved, so its address may be kept, as scopes do.
    // Designated initialisers must follow the order in which the fields are declared.
    static const BqTokens t{
        .isDark = true,
        .bg = hex("#07080B"),
        .sidebar = hex("#0A0C10"),
        .surface = hex("#0D1015"),
        .hover = hex("#13171E"),
        .raised = hex("#1A2029"),
        .input = hex("#090B0F"),
        .ink = hex("#E8ECF2"),
        .ink2 = hex("#A9B3C1"),
        .muted = hex("#7D8899"),
        .faint = hex("#4C5564"),
        .line = hex("#1A1F28"),
        .border = hex("#272E3A"),
        .accent = hex("#4C9AFF"),
        .primary = hex("#1A6DFF"),
        .primaryHover = hex("#3380FF"),
        .onPrimary = hex("#FFFFFF"),
        .ok = hex("#22D07D"),
        .warn = hex("#F2B33D"),
        .bad = hex("#FF4F61"),
        .grid = hex("#141922"),
        .chrome = hex("#0A0C10"),
        .sky = hex("#45C4FF"),
        .rose = hex("#FF7683"),
        .blue = hex("#2F7BFF"),
        .violet = hex("#A77DFF"),
        .links = {hex("#4C9AFF"), hex("#22D07D"), hex("#F2B33D"), hex("#C77DFF"), hex("#FF5C8A"), hex("#2CD3C5")},
        .series = {hex("#4C9AFF"), hex("#F2B33D"), hex("#B08CFF"), hex("#22D07D")},
        .shadow = bqWithAlpha(hex("#000000"), 0.6),
        .barrier = QColor(0x03, 0x04, 0x06, 166),
    };
    return t;
}

const BqTokens& BqTokens::light() {
    static const BqTokens t{
        .isDark = false,
        .bg = hex("#E5E9EF"),
        .sidebar = hex("#F7F8FA"),
        .surface = hex("#FFFFFF"),
        .hover = hex("#F1F3F6"),
        .raised = hex("#E3E8EF"),
        .input = hex("#FFFFFF"),
        .ink = hex("#070A0F"),
        .ink2 = hex("#2B3441"),
        .muted = hex("#55606F"),
        .faint = hex("#959FAC"),
        .line = hex("#D9DEE6"),
        .border = hex("#C3CBD6"),
        .accent = hex("#0B5BE0"),
        .primary = hex("#0F62F0"),
        .primaryHover = hex("#0B52CC"),
        .onPrimary = hex("#FFFFFF"),
        .ok = hex("#00804A"),
        .warn = hex("#D9480F"),
        .bad = hex("#D0202F"),
        .grid = hex("#EBEEF2"),
        .chrome = hex("#FFFFFF"),
        .sky = hex("#0062A8"),
        .rose = hex("#C21F33"),
        .blue = hex("#0F62F0"),
        .violet = hex("#7048E8"),
        .links = {hex("#0F62F0"), hex("#00804A"), hex("#E8590C"), hex("#7048E8"), hex("#D6336C"), hex("#0C8599")},
        .series = {hex("#0B5BE0"), hex("#E8590C"), hex("#7048E8"), hex("#0CA678")},
        .shadow = QColor(0x10, 0x18, 0x28, 38),
        .barrier = bqWithAlpha(hex("#101620"), 0.4),
    };
    return t;
}

// The names go by position with the links array of both sets, so the two must be reordered
// together.
const std::array<QString, 6>& BqTokens::linkNames() {
    static const std::array<QString, 6> names{QStringLiteral("Blue"),   QStringLiteral("Green"),
                                              QStringLiteral("Amber"),  QStringLiteral("Violet"),
                                              QStringLiteral("Pink"),   QStringLiteral("Teal")};
    return names;
}

// --- lookup ------------------------------------------------------------------

const BqTokens& BqTokens::of(const QWidget* widget) {
    // The search starts at the widget itself and goes up, so the innermost scope wins. A null
    // widget skips the loop and gets the application's set.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kScopeProperty);
        if (v.isValid()) {
            if (const auto* t = reinterpret_cast<const BqTokens*>(v.value<quintptr>())) return *t;
        }
    }
    return BqThemeHolder::instance()->tokens();
}

const BqTokens& BqTokens::read(const QWidget* widget) { return of(widget); }

// Only the address is stored, so the set must outlive the scope; dark() and light() do. A null set
// removes the scope, and a null widget is ignored.
void BqTokens::setScope(QWidget* widget, const BqTokens* tokens) {
    if (!widget) return;
    if (tokens) {
        // The property is written before the palette because setPalette notifies the widget at
        // once, and a handler that calls of() should already find the new set.
        widget->setProperty(kScopeProperty, QVariant::fromValue(reinterpret_cast<quintptr>(tokens)));
        widget->setPalette(tokens->theme().palette);
    } else {
        widget->setProperty(kScopeProperty, QVariant());
        // A default palette sets no roles of its own, so the widget inherits its colours again.
        widget->setPalette(QPalette());
    }
    ScopeSheet::of(widget)->set(tokens);
    // Widgets that paint straight from the tokens need a repaint even where palette and sheet stay
    // the same.
    widget->update();
}

// --- text styles ---------------------------------------------------------------

BqTextStyle BqTokens::text(double size, const BqTextOptions& o) const {
    BqTextStyle s;
    s.family = QLatin1String(bq::kTextFamily);
    s.size = size;
    s.weight = o.w;
    s.height = o.height;
    s.color = o.color.value_or(ink);
    // A spacing of 0 means automatic: sizes from 16 up are tightened in proportion, so 17 gets
    // -0.187 while 13.5 gets 0.
    s.letterSpacing = o.spacing != 0 ? o.spacing : (size >= 16 ? -0.011 * size : 0.0);
    // The tnum feature gives digits equal widths, so changing numbers do not shift.
    s.features = {{QStringLiteral("tnum"), 1}, {QStringLiteral("calt"), 1}};
    return s;
}

BqTextStyle BqTokens::mono(double size, const BqMonoOptions& o) const {
    BqTextStyle s;
    s.family = QLatin1String(bq::kMonoFamily);
    // The text face steps in for characters the mono face lacks.
    s.fallbacks = {QLatin1String(bq::kTextFamily)};
    s.size = size;
    s.weight = o.w;
    s.height = o.height;
    s.color = o.color.value_or(ink);
    s.letterSpacing = 0;
    s.features = {{QStringLiteral("tnum"), 1}};
    return s;
}

BqTextStyle BqTokens::h1() const { return text(17, {.height = 1.25, .w = 600}); }
BqTextStyle BqTokens::h2() const { return text(13.5, {.height = 1.25, .w = 600}); }
BqTextStyle BqTokens::panelTitle() const { return text(12, {.height = 1.2, .w = 600}); }
BqTextStyle BqTokens::tableText() const { return text(12); }
BqTextStyle BqTokens::small() const { return text(11.5, {.color = muted}); }
// The explicit 0.7 takes the place of the automatic spacing in text().
BqTextStyle BqTokens::eyebrow() const { return text(10.5, {.color = muted, .height = 1.0, .spacing = 0.7, .w = 500}); }
// Built on mono(), so its size of 17 brings no tightening, unlike h1.
BqTextStyle BqTokens::kpi() const { return mono(17, {.height = 1.2, .w = 500}); }

// --- tints -------------------------------------------------------------------

QColor BqTokens::accentSoft() const { return bqWithAlpha(accent, isDark ? 0.12 : 0.08); }
QColor BqTokens::okSoft() const { return bqWithAlpha(ok, isDark ? 0.12 : 0.09); }
QColor BqTokens::warnSoft() const { return bqWithAlpha(warn, isDark ? 0.12 : 0.10); }
QColor BqTokens::badSoft() const { return bqWithAlpha(bad, isDark ? 0.12 : 0.08); }
QColor BqTokens::itm() const { return bqWithAlpha(accent, isDark ? 0.18 : 0.16); }
// The strongest of these fixed tints in both schemes, at 0.30 and 0.20.
QColor BqTokens::flash(bool up) const { return bqWithAlpha(up ? ok : bad, isDark ? 0.30 : 0.20); }

// The cube keeps low values faint and lets high ones stand out: in dark, 0.5 gives an alpha of
// 0.0525 and 1 gives 0.28. Zero and NaN still leave 0.02.
QColor BqTokens::heatGamma(double v) const {
    const double c = clamp01(v);
    return bqWithAlpha(violet, (isDark ? 0.26 : 0.22) * c * c * c + 0.02);
}

// Linear, unlike heatGamma: in dark, 0.5 gives 0.15 and 1 gives 0.27, with 0.03 as the floor.
QColor BqTokens::heatDelta(double v) const {
    const double c = clamp01(v);
    return bqWithAlpha(blue, (isDark ? 0.24 : 0.20) * c + 0.03);
}

QColor BqTokens::tone(BqTone t) const { return BqToneColors::tone(*this, t); }
QColor BqTokens::toneSoft(BqTone t) const { return BqToneColors::toneSoft(*this, t); }

// Mixes no colours but switches sets halfway: 0.49 keeps this one and 0.5 returns the target. The
// negated test also sends NaN to this set.
const BqTokens& BqTokens::blend(const BqTokens* target, double t) const {
    if (!target || !(t >= 0.5)) return *this;
    return *target;
}

QColor BqToneColors::tone(const BqTokens& t, BqTone tone) {
    switch (tone) {
        case BqTone::accent: return t.accent;
        case BqTone::ok: return t.ok;
        case BqTone::warn: return t.warn;
        case BqTone::bad: return t.bad;
        case BqTone::neutral: break;
    }
    // Neutral, like a value outside the enum, gets the secondary ink.
    return t.ink2;
}

QColor BqToneColors::toneSoft(const BqTokens& t, BqTone tone) {
    switch (tone) {
        case BqTone::accent: return t.accentSoft();
        case BqTone::ok: return t.okSoft();
        case BqTone::warn: return t.warnSoft();
        case BqTone::bad: return t.badSoft();
        case BqTone::neutral: break;
    }
    // Neutral has no tint, so a caller that wants a visible fill must choose one itself.
    return QColor(0, 0, 0, 0);
}

/*
 * Checks the colour and text tokens of the dark and light schemes, the Qt theme built from them,
 * the lookup that finds the set for a widget, and the UI scale. Many of the tests just compare
 * values read from the two shared BqTokens objects. The lookup, theme and scale tests also change
 * state shared by the whole process: the application theme through bqApplyTheme and the factor
 * through bqSetUiScale. They end on the dark theme and a factor of 1.0, because other tests in the
 * same process rely on both.
 */
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Tolerance for values that come out of a multiplication, such as -0.011 * 17, where exact
// comparison would trip over rounding.
constexpr double kEps = 1e-9;

// Restores the dark theme after a test that changes it.
struct DarkAfter {
    // Being a destructor, this also runs when a failed ASSERT leaves the test body early.
    ~DarkAfter() { bqApplyTheme(BqTokens::dark()); }
};

// A spacing of 0 asks for the automatic value: none below size 16, and -0.011 times the size from
// 16 up, so 20 gives -0.22. A spacing other than 0 is kept as passed, whatever the size. The rows
// 15.99 and 16 pin the boundary.
TEST(BqTokensText, AutomaticLetterSpacing) {
    const BqTokens& t = BqTokens::dark();
    struct Case {
        double size;
        double spacing;  // passed
        double expected;
    };
    const Case cases[] = {
        {15.99, 0, 0.0}, {16, 0, -0.176}, {17, 0, -0.187}, {20, 0, -0.22}, {20, 0.1, 0.1}, {12, -0.3, -0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_NEAR(t.text(c.size, {.spacing = c.spacing}).letterSpacing, c.expected, kEps);
    }
    EXPECT_NEAR(t.text(20).letterSpacing, -0.22, kEps);  // defaulted spacing is the automatic one
    // The h1 style has size 17, so it takes the automatic spacing: 17 * -0.011 = -0.187.
    EXPECT_NEAR(t.h1().letterSpacing, -0.187, kEps);
}

TEST(BqTokensText, TextDefaultsAndFeatures) {
    const BqTokens& t = BqTokens::light();
    const BqTextStyle s = t.text(12.5);
    EXPECT_EQ(s.family, QLatin1String(bq::kTextFamily));
    EXPECT_EQ(s.weight, 400);
    EXPECT_DOUBLE_EQ(s.height, 1.45);
    EXPECT_EQ(s.color, t.ink);
    // Vector equality compares order too, so tnum has to stay ahead of calt.
    const std::vector<std::pair<QString, int>> features{{QStringLiteral("tnum"), 1}, {QStringLiteral("calt"), 1}};
    EXPECT_EQ(s.features, features);
    const BqTextStyle given = t.text(11, {.color = t.bad, .height = 1.1, .w = 600});
    EXPECT_EQ(given.color, t.bad);
    EXPECT_DOUBLE_EQ(given.height, 1.1);
    EXPECT_EQ(given.weight, 600);
}

// Sizes 16 and 24 would get negative spacing from text(); mono() must leave it at zero so that
// columns of figures stay aligned. The text family serves as the fallback.
TEST(BqTokensText, MonoNeverSpacesOrUsesContextualAlternates) {
    const BqTokens& t = BqTokens::dark();
    for (double size : {9.5, 16.0, 24.0}) {
        const BqTextStyle s = t.mono(size, {.w = 500});
        EXPECT_EQ(s.letterSpacing, 0.0);
        EXPECT_EQ(s.family, QLatin1String(bq::kMonoFamily));
        EXPECT_EQ(s.fallbacks, QStringList{QLatin1String(bq::kTextFamily)});
        const std::vector<std::pair<QString, int>> features{{QStringLiteral("tnum"), 1}};
        EXPECT_EQ(s.features, features);
        EXPECT_EQ(s.font().letterSpacing(), 0.0);
    }
}

TEST(BqTokensText, FontAndLineBox) {
    const BqTextStyle s = BqTokens::dark().text(20, {.height = 1.25, .w = 600});
    const QFont f = s.font();
    // A style's size is in pixels and the font's in points, at 0.75 points a pixel: 20 becomes 15.
    EXPECT_DOUBLE_EQ(f.pointSizeF(), 15.0);
    EXPECT_EQ(f.weight(), QFont::DemiBold);
    EXPECT_EQ(f.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_NEAR(f.letterSpacing(), -0.22, 1.0 / 64);  // QFont keeps 1/64 px
    EXPECT_EQ(f.families().value(0), QLatin1String(bq::kTextFamily));
    // The line box is size times height: 20 * 1.25 = 25.
    EXPECT_DOUBLE_EQ(s.lineBox(), 25.0);

    // The style was made at factor 1.0 and is used again here, so the factor must be read when
    // font() and lineBox() are called, not stored in the style: 15 * 1.5 = 22.5 and 25 * 1.5 =
    // 37.5.
    bqSetUiScale(1.5);
    EXPECT_DOUBLE_EQ(s.font().pointSizeF(), 22.5);
    EXPECT_DOUBLE_EQ(s.lineBox(), 37.5);
    // The factor is global, and later tests expect unscaled sizes.
    bqSetUiScale(1.0);
}

TEST(BqTokensText, NamedStyles) {
    const BqTokens& t = BqTokens::dark();
    struct Case {
        const char* name;
        BqTextStyle style;
        double size;
        int weight;
        double height;
        QColor color;
        double spacing;
    };
    // Three sources of spacing meet here: h1 gets the automatic value, eyebrow passes its own 0.7,
    // and kpi has none despite its size of 17 because it is a mono style.
    const Case cases[] = {
        {"h1", t.h1(), 17, 600, 1.25, t.ink, -0.187},
        {"h2", t.h2(), 13.5, 600, 1.25, t.ink, 0},
        {"panelTitle", t.panelTitle(), 12, 600, 1.2, t.ink, 0},
        {"tableText", t.tableText(), 12, 400, 1.45, t.ink, 0},
        {"small", t.small(), 11.5, 400, 1.45, t.muted, 0},
        {"eyebrow", t.eyebrow(), 10.5, 500, 1.0, t.muted, 0.7},
        {"kpi", t.kpi(), 17, 500, 1.2, t.ink, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.style.size, c.size);
        EXPECT_EQ(c.style.weight, c.weight);
        EXPECT_DOUBLE_EQ(c.style.height, c.height);
        EXPECT_EQ(c.style.color, c.color);
        EXPECT_NEAR(c.style.letterSpacing, c.spacing, kEps);
    }
    EXPECT_EQ(t.kpi().family, QLatin1String(bq::kMonoFamily));
}

// Values are clamped to 0..1 before the alpha is worked out, so -1 matches 0 and 5 matches 1.
// Gamma grows with the cube of the value and delta in a straight line: at 0.5 in the dark set,
// gamma is 0.26 * 0.125 + 0.02 = 0.0525 and delta is 0.24 * 0.5 + 0.03 = 0.15.
TEST(BqTokensTints, HeatTintsClampTheirValue) {
    struct Case {
        const BqTokens* t;
        double v;
        double gamma;
        double delta;
    };
    const BqTokens& d = BqTokens::dark();
    const BqTokens& l = BqTokens::light();
    const Case cases[] = {
        {&d, -1, 0.02, 0.03}, {&d, 0, 0.02, 0.03}, {&d, 1, 0.28, 0.27}, {&d, 5, 0.28, 0.27},
        {&l, -1, 0.02, 0.03}, {&l, 0, 0.02, 0.03}, {&l, 1, 0.24, 0.23}, {&l, 5, 0.24, 0.23},
        {&d, 0.5, 0.26 * 0.125 + 0.02, 0.24 * 0.5 + 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.t->isDark ? "dark " : "light ") << c.v);
        const QColor g = c.t->heatGamma(c.v);
        const QColor h = c.t->heatDelta(c.v);
        EXPECT_NEAR(g.alphaF(), c.gamma, 2e-5);  // QColor keeps 16-bit alpha
        EXPECT_NEAR(h.alphaF(), c.delta, 2e-5);
        // rgb() leaves the alpha out, so this compares the base colour alone.
        EXPECT_EQ(g.rgb(), c.t->violet.rgb());
        EXPECT_EQ(h.rgb(), c.t->blue.rgb());
    }
    EXPECT_EQ(d.heatGamma(-1), d.heatGamma(0));
    EXPECT_EQ(l.heatGamma(5), l.heatGamma(1));
    // Comparisons with NaN are false, so a plain min/max clamp can let it through; it has to end
    // up as the tint for 0.
    EXPECT_EQ(d.heatDelta(std::numeric_limits<double>::quiet_NaN()), d.heatDelta(0));
}

// In-the-money rows must be told from the others at a glance: the tint over
// the surface stands at least 1.25:1 from it (the relative luminance ratio),
// in both schemes.
TEST(BqTokensTints, InTheMoneyShadingIsVisible) {
    // Each channel is made linear before weighting, since luminance ratios of raw sRGB values
    // would come out differently.
    const auto luminance = [](const QColor& c) {
        const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    for (const BqTokens* t : {&BqTokens::dark(), &BqTokens::light()}) {
        const QColor tint = t->itm();
        const double a = tint.alphaF();
        // The tint is translucent, so it is first laid over the surface by hand. With the dark
        // alpha of 0.18, each channel keeps 82% of the surface and takes 18% of the tint.
        const QColor shaded = QColor::fromRgbF(t->surface.redF() * (1 - a) + tint.redF() * a,
                                               t->surface.greenF() * (1 - a) + tint.greenF() * a,
                                               t->surface.blueF() * (1 - a) + tint.blueF() * a);
        const double l1 = luminance(shaded), l2 = luminance(t->surface);
        // Dividing the lighter by the darker keeps the ratio at 1 or above, whether the tint
        // brightens the surface or darkens it.
        const double ratio = (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
        EXPECT_GE(ratio, 1.25) << (t->isDark ? "dark" : "light");
        // Still a tint: the figures on it keep their contrast.
        EXPECT_LE(ratio, 1.6) << (t->isDark ? "dark" : "light");
    }
}

// A soft tint is a token colour with just its alpha lowered, so colour and alpha are checked
// apart. The alpha tolerance of 2e-5 is a little more than one 16-bit step, 1/65535.
TEST(BqTokensTints, SoftTintsPerScheme) {
    const BqTokens& d = BqTokens::dark();
    const BqTokens& l = BqTokens::light();
    struct Case {
        const char* name;
        QColor dark, light, darkBase, lightBase;
        double darkAlpha, lightAlpha;
    };
    const Case cases[] = {
        {"accentSoft", d.accentSoft(), l.accentSoft(), d.accent, l.accent, 0.12, 0.08},
        {"okSoft", d.okSoft(), l.okSoft(), d.ok, l.ok, 0.12, 0.09},
        {"warnSoft", d.warnSoft(), l.warnSoft(), d.warn, l.warn, 0.12, 0.10},
        {"badSoft", d.badSoft(), l.badSoft(), d.bad, l.bad, 0.12, 0.08},
        {"itm", d.itm(), l.itm(), d.accent, l.accent, 0.18, 0.16},
        {"flash up", d.flash(true), l.flash(true), d.ok, l.ok, 0.30, 0.20},
        {"flash down", d.flash(false), l.flash(false), d.bad, l.bad, 0.30, 0.20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.dark.rgb(), c.darkBase.rgb());
        EXPECT_EQ(c.light.rgb(), c.lightBase.rgb());
        EXPECT_NEAR(c.dark.alphaF(), c.darkAlpha, 2e-5);
        EXPECT_NEAR(c.light.alphaF(), c.lightAlpha, 2e-5);
    }
}

// The neutral tone has no tint of its own: its soft form is fully transparent, while the other
// tones share the soft tints of the set.
TEST(BqTokensTones, ToneAndSoftTone) {
    for (const BqTokens* t : {&BqTokens::dark(), &BqTokens::light()}) {
        EXPECT_EQ(BqToneColors::tone(*t, BqTone::neutral), t->ink2);
        EXPECT_EQ(BqToneColors::toneSoft(*t, BqTone::neutral).alpha(), 0);
        EXPECT_EQ(BqToneColors::tone(*t, BqTone::accent), t->accent);
        EXPECT_EQ(BqToneColors::tone(*t, BqTone::ok), t->ok);
        EXPECT_EQ(BqToneColors::tone(*t, BqTone::warn), t->warn);
        EXPECT_EQ(BqToneColors::tone(*t, BqTone::bad), t->bad);
        EXPECT_EQ(BqToneColors::toneSoft(*t, BqTone::accent), t->accentSoft());
        EXPECT_EQ(BqToneColors::toneSoft(*t, BqTone::ok), t->okSoft());
        EXPECT_EQ(BqToneColors::toneSoft(*t, BqTone::warn), t->warnSoft());
        EXPECT_EQ(BqToneColors::toneSoft(*t, BqTone::bad), t->badSoft());
    }
}

TEST(BqTokensEnums, TextForms) {
    EXPECT_EQ(toString(BqTone::neutral), QStringLiteral("BqTone.neutral"));
    EXPECT_EQ(toString(BqTone::bad), QStringLiteral("BqTone.bad"));
    EXPECT_EQ(toString(BqButtonKind::primary), QStringLiteral("BqButtonKind.primary"));
    EXPECT_EQ(toString(BqButtonKind::danger), QStringLiteral("BqButtonKind.danger"));
}

TEST(BqTokensSets, SharedValuesAndFixedColours) {
    const BqTokens& d = BqTokens::dark();
    const BqTokens& l = BqTokens::light();
    EXPECT_TRUE(d.isDark);
    EXPECT_FALSE(l.isDark);
    EXPECT_EQ(d.chrome, d.sidebar);
    EXPECT_EQ(d.links[0], d.accent);
    EXPECT_EQ(d.series[0], d.accent);
    EXPECT_EQ(l.surface, QColor(Qt::white));
    EXPECT_EQ(l.input, QColor(Qt::white));
    EXPECT_EQ(l.chrome, QColor(Qt::white));
    EXPECT_EQ(l.blue, l.primary);
    EXPECT_EQ(d.barrier, QColor(3, 4, 6, 166));
    EXPECT_EQ(l.shadow, QColor(0x10, 0x18, 0x28, 38));
    // The tolerance covers an alpha rounded to 8 bits, which can be off by half a step, about
    // 0.002.
    EXPECT_NEAR(d.shadow.alphaF(), 0.6, 0.003);
    EXPECT_NEAR(l.barrier.alphaF(), 0.4, 0.003);
    EXPECT_EQ(BqTokens::linkNames()[5], QStringLiteral("Teal"));
    EXPECT_EQ(&BqTokens::dark(), &d);  // one object per scheme
}

// Sets are not mixed: blend() returns a reference to one of the two, the receiver below 0.5 and
// the other from 0.5 on. A null other yields the receiver at any fraction. Comparing addresses
// works because each scheme has one shared object.
TEST(BqTokensBlend, FlipsAtHalfWay) {
    const BqTokens& d = BqTokens::dark();
    const BqTokens& l = BqTokens::light();
    EXPECT_EQ(&d.blend(&l, 0), &d);
    EXPECT_EQ(&d.blend(&l, 0.49), &d);
    EXPECT_EQ(&d.blend(&l, 0.5), &l);
    EXPECT_EQ(&d.blend(&l, 1), &l);
    EXPECT_EQ(&d.blend(nullptr, 0.7), &d);
    EXPECT_EQ(&d.blend(nullptr, 1), &d);
}

// theme() builds a value and does not apply it, so this test leaves the application untouched.
TEST(BqTokensTheme, ColourSchemeOverrides) {
    const BqTheme light = BqTokens::light().theme();
    EXPECT_EQ(light.scheme.surface, QColor(Qt::white));
    EXPECT_EQ(light.scheme.outline, QColor(0xC3, 0xCB, 0xD6));
    EXPECT_EQ(light.scheme.outlineVariant, BqTokens::light().line);
    EXPECT_EQ(light.scheme.primary, BqTokens::light().primary);
    EXPECT_EQ(light.scheme.onPrimary, QColor(Qt::white));
    EXPECT_EQ(light.scheme.error, BqTokens::light().bad);
    EXPECT_FALSE(light.scheme.isDark);
    // The tooltip box is dark in the light scheme as well.
    EXPECT_EQ(light.tooltipBox, QColor(0x1B, 0x22, 0x2C));
    EXPECT_EQ(light.palette.color(QPalette::Window), BqTokens::light().bg);
    const BqTheme dark = BqTokens::dark().theme();
    EXPECT_EQ(dark.tooltipBox, QColor(0x22, 0x29, 0x35));
    EXPECT_EQ(dark.tooltipText, QColor(0xF2, 0xF4, 0xF7));
    EXPECT_EQ(dark.tokens, &BqTokens::dark());
    // The same colour as tooltipBox above, written as text: the style sheet and the field have to
    // agree.
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("#222935")));
    EXPECT_EQ(dark.font.families().value(0), QLatin1String(bq::kTextFamily));
}

// This holds only while no light theme is left over from an earlier test, which is why tests that
// switch the theme put dark back. A null widget gets the same fallback.
TEST(BqTokensLookup, WithoutScopeOrThemeIsDark) {
    QWidget w;
    EXPECT_EQ(&BqTokens::of(&w), &BqTokens::dark());
    EXPECT_EQ(&BqTokens::of(nullptr), &BqTokens::dark());
}

TEST(BqTokensLookup, NearestScopeWins) {
    // Declared before the widgets, so it is destroyed after them and the theme switches once the
    // tree is gone.
    DarkAfter restore;
    QWidget root;
    auto* scope = new QWidget(&root);
    auto* inner = new QWidget(scope);
    auto* leaf = new QWidget(inner);
    // The tree is root, scope, inner, leaf. The lookup climbs from the widget through its parents
    // and stops at the first scope, so leaf finds light here while root, which is above the scope,
    // does not.
    BqTokens::setScope(scope, &BqTokens::light());
    EXPECT_EQ(&BqTokens::of(leaf), &BqTokens::light());
    EXPECT_EQ(&BqTokens::of(&root), &BqTokens::dark());
    BqTokens::setScope(inner, &BqTokens::dark());
    EXPECT_EQ(&BqTokens::of(leaf), &BqTokens::dark());
    EXPECT_EQ(&BqTokens::read(inner), &BqTokens::dark());
    // The leaf was given no palette itself; setting the scope on inner has to reach its
    // descendants.
    EXPECT_EQ(leaf->palette().color(QPalette::Window), BqTokens::dark().bg);

    // An application theme does not override a scope.
    bqApplyTheme(BqTokens::light());
    EXPECT_EQ(&BqTokens::of(&root), &BqTokens::light());
    EXPECT_EQ(&BqTokens::of(leaf), &BqTokens::dark());
    // A null set removes the scope, and the lookup goes on to the next ancestor that has one.
    BqTokens::setScope(inner, nullptr);
    EXPECT_EQ(&BqTokens::of(leaf), &BqTokens::light());
}

// A painted widget that counts its paints and remembers the set it saw.
class Probe : public QWidget {
public:
    int paints = 0;
    const BqTokens* seen = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        // Looked up during the paint, so it records the set in force when the picture was drawn.
        seen = &BqTokens::of(this);
    }
};

TEST(BqTokensLookup, ApplyingAThemeRepaintsEveryWidget) {
    DarkAfter restore;
    // Starts from dark so that the switch to light below is a real change.
    bqApplyTheme(BqTokens::dark());
    QWidget top;
    auto* probe = new Probe;
    // Probe declares no constructor that takes a parent, so the parent is set afterwards.
    probe->setParent(&top);
    probe->resize(40, 40);
    top.resize(60, 60);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe->paints > 0; }, 2000));
    // Forgets the paints from showing the window; a count above zero after this comes from a later
    // repaint.
    probe->paints = 0;
    QSignalSpy changed(BqThemeHolder::instance(), &BqThemeHolder::changed);

    bqApplyTheme(BqTokens::light());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(&BqThemeHolder::instance()->tokens(), &BqTokens::light());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), BqTokens::light().bg);
    // Nothing here calls update(), so the repaint has to follow from applying the theme. It
    // arrives through the event loop, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe->paints > 0; }, 2000));
    EXPECT_EQ(probe->seen, &BqTokens::light());
}

TEST(BqUiScale, OneFactorWithNotification) {
    QSignalSpy spy(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed);
    bqSetUiScale(1.3);
    EXPECT_DOUBLE_EQ(bqUiScale(), 1.3);
    EXPECT_DOUBLE_EQ(bqPx(10), 13.0);
    // Zero and NaN are refused: the factor stays 1.3 and no signal is sent. The final count of 2
    // is therefore for 1.3 and for the return to 1.0.
    bqSetUiScale(0);
    bqSetUiScale(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(bqUiScale(), 1.3);
    bqSetUiScale(1.0);
    EXPECT_EQ(spy.count(), 2);
}

}  // namespace

namespace {

TEST(BqTokensTheme, AppliedStyle) {
    bqApplyTheme(BqTokens::dark());
    // The pointer is kept across the scale change below, so changing the factor must not replace
    // the style object.
    QStyle* style = QApplication::style();
    EXPECT_EQ(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
    EXPECT_EQ(style->pixelMetric(QStyle::PM_ScrollBarExtent), 6);
    EXPECT_EQ(QApplication::font().families().value(0), QLatin1String(bq::kTextFamily));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QToolTip")));
    EXPECT_EQ(QApplication::palette().color(QPalette::ToolTipBase), QColor(0x22, 0x29, 0x35));
    // The factor alone has to refresh both the style's metrics and the application's style sheet,
    // without another bqApplyTheme: the scroll bar goes from 6 to 6 * 2 = 12 pixels in both.
    bqSetUiScale(2.0);
    EXPECT_EQ(style->pixelMetric(QStyle::PM_ScrollBarExtent), 12);
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("width: 12px")));
    bqSetUiScale(1.0);
}

}  // namespace

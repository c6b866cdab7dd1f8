/*
 * Checks that the bundled fonts load, that the token styles resolve to them at the weights asked
 * for, and that the text face has the digit widths and glyph substitution the interface relies on.
 * Every test starts from loaded fonts, since Qt would otherwise quietly substitute another family.
 */
#include <bq_design_system/fonts.h>
#include <bq_design_system/tokens.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

class BqFonts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
};

// The glyph indexes a font gives a text after shaping.
QList<quint32> glyphsOf(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    // Glyph runs exist only for lines that were laid out, so one line is created even for a short
    // text.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> out;
    // Shaping may split a text into several runs; joining them gives one list.
    for (const QGlyphRun& run : layout.glyphRuns()) out += run.glyphIndexes();
    return out;
}

// SetUp has already loaded the fonts, so this is a repeated call and must report no error either.
TEST_F(BqFonts, LoadingTwiceIsHarmless) { EXPECT_EQ(bq::loadFonts(), QString()); }

TEST_F(BqFonts, FamiliesResolveToOurFaces) {
    const BqTokens& t = BqTokens::dark();
    for (int w : {400, 500, 600}) {
        SCOPED_TRACE(w);
        // QFontInfo describes the font Qt really matched, not the one requested, so a missing face
        // or weight shows up here.
        const QFontInfo text(t.text(13, {.w = w}).font());
        EXPECT_EQ(text.family(), QLatin1String(bq::kTextFamily));
        EXPECT_EQ(text.weight(), w);
        const QFontInfo mono(t.mono(13, {.w = w}).font());
        EXPECT_EQ(mono.family(), QLatin1String(bq::kMonoFamily));
        EXPECT_EQ(mono.weight(), w);
        EXPECT_TRUE(mono.fixedPitch());
    }
    // The qualified names must lead to the same families as the plain ones.
    QFont qualified;
    qualified.setFamilies({QLatin1String(bq::kTextFamilyQualified)});
    EXPECT_EQ(QFontInfo(qualified).family(), QLatin1String(bq::kTextFamily));
    qualified.setFamilies({QLatin1String(bq::kMonoFamilyQualified)});
    EXPECT_EQ(QFontInfo(qualified).family(), QLatin1String(bq::kMonoFamily));
}

TEST_F(BqFonts, TextFaceHasTabularDigits) {
    // Letter spacing is zero so that the advances are the face's own.
    const QFontMetricsF m(BqTokens::dark().text(20).withSpacing(0).font());
    const double zero = m.horizontalAdvance(QStringLiteral("0"));
    for (QChar digit : QStringLiteral("123456789")) {
        SCOPED_TRACE(QString(digit).toStdString());
        EXPECT_NEAR(m.horizontalAdvance(QString(digit)), zero, 1e-6);
    }
    // Whole strings are compared too, as kerning between digits could change a width that single
    // digits do not reveal.
    EXPECT_NEAR(m.horizontalAdvance(QStringLiteral("1111")), m.horizontalAdvance(QStringLiteral("0000")), 1e-6);
}

TEST_F(BqFonts, TextFaceAppliesContextualAlternates) {
    // Inter's contextual alternates raise a hyphen between capitals.
    const QFont f = BqTokens::dark().text(20).withSpacing(0).font();
    const QList<quint32> caps = glyphsOf(f, QStringLiteral("X-X"));
    const QList<quint32> lower = glyphsOf(f, QStringLiteral("x-x"));
    // With three glyphs for three characters, index 1 is the hyphen in both lists.
    ASSERT_EQ(caps.size(), 3);
    ASSERT_EQ(lower.size(), 3);
    EXPECT_NE(caps[1], lower[1]);
}

}  // namespace

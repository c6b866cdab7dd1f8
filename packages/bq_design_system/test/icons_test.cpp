/*
 * Follows icons from their text form to pixels: path strings are parsed into QPainterPath and
 * compared by elements, bounds or points on the curve, then shape strings, the named icon set with
 * its cache of parsed shapes, and the icon widget. Expected coordinates are worked out by hand
 * with y pointing down, as Qt paints. The last part paints the whole set on one sheet and compares
 * it with a control image for each size and scheme. Those sheets need the fonts loaded first and
 * change the application's theme, so the fixture sets dark again after each test.
 */
#include <bq_design_system/icons.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>
#include <bq_testing/render_check.h>

#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

// The elements of a path: (type, x, y).
struct El {
    int type;
    double x, y;
};
// A cubic takes three entries, its two control points and its end, so an index into the result
// counts control points as well as corners.
std::vector<El> elements(const QPainterPath& p) {
    std::vector<El> out;
    for (int i = 0; i < p.elementCount(); ++i) {
        const auto e = p.elementAt(i);
        out.push_back({static_cast<int>(e.type), e.x, e.y});
    }
    return out;
}
// A cubic counts once for CurveToElement, because its other two points have the type
// CurveToDataElement.
int countType(const QPainterPath& p, QPainterPath::ElementType t) {
    int n = 0;
    for (int i = 0; i < p.elementCount(); ++i) n += p.elementAt(i).type == t;
    return n;
}

TEST(IconPath, MovesAndLinesWithRelativeSteps) {
    struct Case {
        const char* data;
        std::vector<QPointF> points;
        int moves;
    };
    // Numbers may run together: a minus sign or a second decimal point starts the next one, and
    // extra numbers repeat the command. In the second case h4 leads from (3,12) to (7,12), then l
    // takes three pairs: 3 -7 to (10,5), 4 14 to (14,19) and 3 -7 to (17,12). Pairs repeated after
    // m are relative lines, after M absolute ones.
    const std::vector<Case> cases = {
        {"M4 5h16M4 10h16", {{4, 5}, {20, 5}, {4, 10}, {20, 10}}, 2},
        {"M3 12h4l3-7 4 14 3-7h4", {{3, 12}, {7, 12}, {10, 5}, {14, 19}, {17, 12}, {21, 12}}, 1},
        {"M3 17l5-5 4 4 8-8", {{3, 17}, {8, 12}, {12, 16}, {20, 8}}, 1},
        {"m1 1 2 2", {{1, 1}, {3, 3}}, 1},
        {"M1 1 2 2", {{1, 1}, {2, 2}}, 1},
        {"M12 17h.01", {{12, 17}, {12.01, 17}}, 1},
        {"M.5.5l.5.5", {{0.5, 0.5}, {1, 1}}, 1},
        {"M5 15V5H1v-2", {{5, 15}, {5, 5}, {1, 5}, {1, 3}}, 1},
    };
    for (const auto& c : cases) {
        const QPainterPath p = bqParseIconPath(QString::fromLatin1(c.data));
        const auto els = elements(p);
        // Stops the test on a wrong count, since the loop below indexes the expected points by the
        // parsed elements.
        ASSERT_EQ(els.size(), c.points.size()) << c.data;
        for (size_t i = 0; i < els.size(); ++i) {
            EXPECT_NEAR(els[i].x, c.points[i].x(), 1e-9) << c.data << " #" << i;
            EXPECT_NEAR(els[i].y, c.points[i].y(), 1e-9) << c.data << " #" << i;
        }
        EXPECT_EQ(countType(p, QPainterPath::MoveToElement), c.moves) << c.data;
    }
    // A close returns to the start of the subpath; relative steps go on from there.
    EXPECT_EQ(bqParseIconPath(QStringLiteral("M1 1L2 2z l3 0")).currentPosition(), QPointF(4, 1));
    // A close takes no numbers, so the bare 3 0 after it has no command to repeat and is refused.
    EXPECT_THROW(bqParseIconPath(QStringLiteral("M1 1L2 2z 3 0")), std::invalid_argument);
}

TEST(IconPath, QuarterArcIsOneCubicHalfCircleTwo) {
    const QPainterPath quarter = bqParseIconPath(QStringLiteral("M4 12a8 8 0 0 0 8 8"));
    EXPECT_EQ(countType(quarter, QPainterPath::CurveToElement), 1);
    EXPECT_EQ(quarter.currentPosition(), QPointF(12, 20));
    // Sweep 0 from (4,12) to (12,20): the centre is (12,12), the arc passes
    // its midpoint at 45° on the lower left.
    const QPointF mid = quarter.pointAtPercent(0.5);
    // 8/√2 is about 5.657, so the midpoint is near (6.343, 17.657). The tolerance is there because
    // a cubic only approximates a circle.
    EXPECT_NEAR(mid.x(), 12 - 8 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(mid.y(), 12 + 8 / std::sqrt(2.0), 0.01);

    const QPainterPath half = bqParseIconPath(QStringLiteral("M4 12A8 8 0 0 1 20 12"));
    EXPECT_EQ(countType(half, QPainterPath::CurveToElement), 2);
    // Sweep 1 (clockwise with y down) goes over the top.
    EXPECT_LT(half.boundingRect().top(), 4.1);
    // Both ends lie at y = 12 and the arc bulges upwards, so nothing reaches below them.
    EXPECT_NEAR(half.boundingRect().bottom(), 12, 1e-9);

    // A radius too small for the chord is scaled up to a half circle.
    const QPainterPath grown = bqParseIconPath(QStringLiteral("M0 0A1 1 0 0 1 10 0"));
    // The chord is 10 long, so the radius grows from 1 to 5 and the half circle is 5 high.
    EXPECT_NEAR(grown.boundingRect().height(), 5, 0.01);
}

TEST(IconPath, DegenerateArcsAreLines) {
    // With one radius zero there is no ellipse to follow, which leaves a move and a straight line
    // to the end point.
    const QPainterPath zero = bqParseIconPath(QStringLiteral("M1 1A0 5 0 0 1 5 5"));
    EXPECT_EQ(countType(zero, QPainterPath::CurveToElement), 0);
    EXPECT_EQ(zero.elementCount(), 2);
    EXPECT_EQ(zero.currentPosition(), QPointF(5, 5));
    const QPainterPath same = bqParseIconPath(QStringLiteral("M3 3a4 4 0 0 1 0 0"));
    // A line of zero length (which QPainterPath keeps as the move alone).
    EXPECT_EQ(countType(same, QPainterPath::CurveToElement), 0);
    EXPECT_EQ(same.currentPosition(), QPointF(3, 3));
}

// A flag is a single digit, so the next number may follow it with no separator. Reading 011 as one
// number would leave the arc short of arguments.
TEST(IconPath, PackedArcFlags) {
    // "011 1": large 0, sweep 1, end (1, 1) relative.
    const QPainterPath packed = bqParseIconPath(QStringLiteral("M0 0a8 8 0 011 1"));
    const QPainterPath spaced = bqParseIconPath(QStringLiteral("M0 0a8 8 0 0 1 1 1"));
    EXPECT_EQ(packed, spaced);
    EXPECT_EQ(packed.currentPosition(), QPointF(1, 1));
}

TEST(IconPath, SmoothCurvesReflectOnlyAfterTheirKind) {
    // S after C reflects the second control point about the current point.
    const auto s = elements(bqParseIconPath(QStringLiteral("M0 0C1 2 3 2 4 0S7 -2 8 0")));
    // One move and two cubics of three entries each make seven, so entry 4 is the first control
    // point of the S curve: (3,2) mirrored about (4,0) gives (5,-2).
    ASSERT_EQ(s.size(), 7u);
    EXPECT_DOUBLE_EQ(s[4].x, 5);
    EXPECT_DOUBLE_EQ(s[4].y, -2);
    // S after L uses the current point.
    const auto l = elements(bqParseIconPath(QStringLiteral("M0 0L4 0S7 -2 8 0")));
    // Entry 0 is the move and 1 the line, so 2 is the first control point of the curve.
    EXPECT_DOUBLE_EQ(l[2].x, 4);
    EXPECT_DOUBLE_EQ(l[2].y, 0);
    // T after Q reflects; Qt stores quadratics as cubics, so compare a point.
    const QPainterPath t = bqParseIconPath(QStringLiteral("M0 0Q2 4 4 0T8 0"));
    // The mirrored control point is (6,-4), and a quadratic rises to half its control point's
    // height, so y = -2 at its middle. Both curves are equally long, which puts that middle at
    // three quarters of the path.
    EXPECT_NEAR(t.pointAtPercent(0.75).y(), -2, 0.2);
}

// Two kinds of failure are kept apart: running out of numbers gives out_of_range, and text that is
// not a number gives invalid_argument.
TEST(IconPath, ErrorsAreReported) {
    EXPECT_THROW(bqParseIconPath(QStringLiteral("M1 1L2")), std::out_of_range);
    EXPECT_THROW(bqParseIconPath(QStringLiteral("M1 1A1 1 0 0")), std::out_of_range);
    EXPECT_THROW(bqParseIconShape(QStringLiteral("c:1,2")), std::out_of_range);
    EXPECT_THROW(bqParseIconShape(QStringLiteral("r:1,2,x,4,5")), std::invalid_argument);
}

TEST(IconShape, KindsAndFill) {
    const BqParsedShape filled = bqParseIconShape(QStringLiteral("f:c:12,12,4"));
    const BqParsedShape stroked = bqParseIconShape(QStringLiteral("c:12,12,4"));
    EXPECT_TRUE(filled.filled);
    EXPECT_FALSE(stroked.filled);
    EXPECT_EQ(filled.path, stroked.path);
    // Centre 12 less radius 4 gives 8 for the left and top, and the diameter is 8.
    EXPECT_EQ(filled.path.boundingRect(), QRectF(8, 8, 8, 8));
    EXPECT_EQ(bqParseIconShape(QStringLiteral("e:12,5,8,3")).path.boundingRect(), QRectF(4, 2, 16, 6));
    // The two values after width and height leave the bounds as they are.
    EXPECT_EQ(bqParseIconShape(QStringLiteral("r:3,4,18,16,2,99")).path.boundingRect(), QRectF(3, 4, 18, 16));
    EXPECT_EQ(bqParseIconShape(QStringLiteral("p:M9 6l6 6-6 6")).path.currentPosition(), QPointF(9, 18));
}

TEST(IconSet, EveryIconParsesOncePerNameAndNamesAreUnique) {
    std::set<std::string_view> names;
    for (const BqIconData* icon : BqIcons::all()) {
        EXPECT_TRUE(names.insert(icon->name).second) << icon->name;
        EXPECT_NO_THROW(bqIconShapes(*icon)) << icon->name;
        EXPECT_EQ(bqIconShapes(*icon).size(), icon->shapes.size());
    }
    // Adding or removing an icon means changing this count; the sheet below has room for 50 in its
    // five rows.
    EXPECT_EQ(names.size(), 49u);
    // Read after the first pass has asked for each icon's shapes, so the second pass must be
    // answered without parsing again.
    const int parses = bqIconCacheParses();
    for (const BqIconData* icon : BqIcons::all()) bqIconShapes(*icon);
    EXPECT_EQ(bqIconCacheParses(), parses);
}

// Addresses are compared, so a lookup must return the shared icon and not a copy. Names are case
// sensitive, and an unknown or empty name gives the doc icon.
TEST(IconSet, ByName) {
    EXPECT_EQ(&BqIcons::byName(QStringLiteral("qvi")), &BqIcons::qvi);
    EXPECT_EQ(&BqIcons::byName(QStringLiteral("lattice")), &BqIcons::lattice);
    EXPECT_EQ(&BqIcons::byName(QStringLiteral("home")), &BqIcons::home);
    EXPECT_EQ(&BqIcons::byName(QStringLiteral("QVI")), &BqIcons::doc);
    EXPECT_EQ(&BqIcons::byName(QStringLiteral("check")), &BqIcons::doc);
    EXPECT_EQ(&BqIcons::byName(QString()), &BqIcons::doc);
}

TEST(IconWidget, ColourFallsBackToAmbientThenGrey) {
    BqIcon bare(BqIcons::dot, 12);
    EXPECT_EQ(bare.effectiveColor(), QColor(0x8A, 0x94, 0xA3));
    QWidget parent;
    QPalette pal = parent.palette();
    pal.setColor(QPalette::WindowText, QColor(0x12, 0x34, 0x56));
    parent.setPalette(pal);
    // Made after the palette is set, with no colour of its own, so it takes the parent's
    // WindowText; a colour set on the icon then wins over that. The parent deletes it.
    auto* child = new BqIcon(BqIcons::dot, 12, &parent);
    EXPECT_EQ(child->effectiveColor(), QColor(0x12, 0x34, 0x56));
    child->setColor(QColor(Qt::red));
    EXPECT_EQ(child->effectiveColor(), QColor(Qt::red));
    EXPECT_EQ(child->sizeHint(), QSize(12, 12));
}

TEST(IconWidget, TwiceTheSizeDrawsTheSameShapeTwiceAsLarge) {
    // Both calls give an image of 24 × 24 device pixels, 24 at ratio 1 and 12 at ratio 2. The
    // ratio is set before the painter opens, so the drawing itself works in logical units.
    auto draw = [](int edge, qreal dpr) {
        QImage img(QSize(edge, edge) * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        QPainter p(&img);
        bqPaintIcon(p, BqIcons::search, QRectF(0, 0, edge, edge), Qt::black);
        // The painter must let go of the image before it is returned.
        p.end();
        return img;
    };
    const QImage big = draw(24, 1.0);
    const QImage small2x = draw(12, 2.0);
    EXPECT_EQ(big.size(), small2x.size());
    // The icon is black on transparent, so alpha alone carries its shape. Differences of up to 8
    // in 255 are tolerated, and no pixel may exceed that.
    qint64 differing = 0;
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            differing += std::abs(qAlpha(big.pixel(x, y)) - qAlpha(small2x.pixel(x, y))) > 8;
    EXPECT_EQ(differing, 0);
}

// One sheet of every icon per size and scheme, 10 to a row.
class IconSheet : public QWidget {
public:
    explicit IconSheet(double size) : size_(size) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        p.fillRect(rect(), t.surface);
        const double cell = size_ + 8;
        int i = 0;
        for (const BqIconData* icon : BqIcons::all()) {
            // Each icon has 4 pixels around it within its cell. At size 12 a cell is 20, so icon
            // 12 stands in column 2 of row 1, at (44, 24).
            const QRectF box(4 + (i % 10) * cell, 4 + (i / 10) * cell, size_, size_);
            bqPaintIcon(p, *icon, box, t.ink);
            ++i;
        }
    }

private:
    double size_;
};

class IconRender : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

TEST_P(IconRender, Sheet) {
    const auto [size, dark] = GetParam();
    bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
    IconSheet sheet(size);
    const int cell = size + 8;
    // Must agree with the cells in paintEvent: 200 × 100 at size 12 and 320 × 160 at size 24. More
    // than 50 icons would need another row here.
    const QSize area(10 * cell + 8 - 8, 5 * cell + 8 - 8);
    const QString name = QStringLiteral("icons_%1_%2.png").arg(size).arg(dark ? "dark" : "light");
    EXPECT_TRUE(bq::testing::renderMatchesControl(sheet, area, 1.0, control(name), QStringLiteral(BQ_TEST_OUT_DIR),
                                                  {.channelDelta = 16, .pixels = 20}));
}

// Two sizes by two schemes give four sheets, each with its own control image, so another size
// needs two more images.
INSTANTIATE_TEST_SUITE_P(SizesAndSchemes, IconRender,
                         ::testing::Combine(::testing::Values(12, 24), ::testing::Bool()));

}  // namespace

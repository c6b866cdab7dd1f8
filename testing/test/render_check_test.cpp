/*
 * Renders a widget into an image and compares it with a stored PNG control, using a two-coloured
 * widget whose pixels are easy to predict. The tests look at the verdict, its message and the
 * files left in the output directory. BQ_UPDATE_CONTROLS turns the comparison into writing the
 * control, so the fixture keeps it out of the environment while a test runs.
 */
#include <bq_testing/render_check.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A widget that paints two blocks: red on the left, blue on the right.
class Blocks : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, 0, width() / 2.0, height()), QColor(200, 30, 30));
        p.fillRect(QRectF(width() / 2.0, 0, width() / 2.0, height()), QColor(30, 30, 200));
    }
};

// Clears BQ_UPDATE_CONTROLS for a test and restores it after.
class RenderCheck : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("BQ_UPDATE_CONTROLS");
        qunsetenv("BQ_UPDATE_CONTROLS");
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override {
        // An empty saved_ means the variable was unset or empty before the test, and it then stays
        // unset.
        if (!saved_.isEmpty()) qputenv("BQ_UPDATE_CONTROLS", saved_);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Googletest builds a new fixture for each test, so no test sees the controls or output of
    // another.
    QTemporaryDir dir_;
    QByteArray saved_;
};

TEST_F(RenderCheck, RendersAtTheDevicePixelRatio) {
    Blocks w;
    const QImage image = bq::testing::renderWidget(w, QSize(20, 10), 2.0);
    EXPECT_EQ(image.size(), QSize(40, 20));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    // pixelColor counts device pixels: 20 logical pixels at ratio 2 give 40, so the colours meet
    // at x = 20.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(200, 30, 30));
    EXPECT_EQ(image.pixelColor(35, 15), QColor(30, 30, 200));
}

TEST_F(RenderCheck, MatchesWithinTolerance) {
    Blocks w;
    const QImage image = bq::testing::renderWidget(w, QSize(20, 10));
    ASSERT_TRUE(image.save(path("blocks.png")));
    EXPECT_TRUE(bq::testing::matchesControl(image, path("blocks.png"), path("out")));

    QImage changed = image.convertToFormat(QImage::Format_ARGB32);
    changed.setPixelColor(1, 1, QColor(204, 30, 30));    // off by 4
    changed.setPixelColor(2, 2, QColor(0, 255, 0));      // off by 255
    changed.setPixelColor(3, 3, QColor(0, 255, 0));
    // Both limits are inclusive: the pixel off by exactly 4 passes, and the two green ones just
    // use up the allowance of 2.
    EXPECT_TRUE(bq::testing::matchesControl(changed, path("blocks.png"), path("out"), {.channelDelta = 4, .pixels = 2}));
    EXPECT_FALSE(QFile::exists(path("out/blocks.diff.png")));

    // With a delta of 3 the pixel at (1, 1) counts too, so 3 differing pixels exceed the 2
    // allowed.
    const auto result =
        bq::testing::matchesControl(changed, path("blocks.png"), path("out"), {.channelDelta = 3, .pixels = 2});
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("3 of 200 pixels differ"), std::string::npos) << result.message();
    EXPECT_TRUE(QFile::exists(path("out/blocks.actual.png")));
    const QImage diff(path("out/blocks.diff.png"));
    ASSERT_FALSE(diff.isNull());
    EXPECT_EQ(diff.pixelColor(2, 2), QColor(255, 0, 60));
    EXPECT_NE(diff.pixelColor(10, 5), QColor(255, 0, 60));
}

TEST_F(RenderCheck, SizeMismatchAndMissingControlFail) {
    Blocks w;
    ASSERT_TRUE(bq::testing::renderWidget(w, QSize(20, 10)).save(path("small.png")));
    const auto bigger = bq::testing::renderMatchesControl(w, QSize(21, 10), 1.0, path("small.png"), path("out"));
    EXPECT_FALSE(bigger);
    EXPECT_NE(std::string(bigger.message()).find("differs from the control"), std::string::npos);

    // A missing control fails instead of being created silently; the render is still saved, and
    // the message names the variable that writes it.
    const auto missing = bq::testing::renderMatchesControl(w, QSize(20, 10), 1.0, path("none.png"), path("out"));
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("BQ_UPDATE_CONTROLS=1"), std::string::npos);
    EXPECT_TRUE(QFile::exists(path("out/none.actual.png")));
}

TEST_F(RenderCheck, UpdateModeWritesTheControl) {
    Blocks w;
    qputenv("BQ_UPDATE_CONTROLS", "1");
    const auto written = bq::testing::renderMatchesControl(w, QSize(20, 10), 2.0, path("sub/new.png"), path("out"));
    // Back to comparing: with the variable still set, the last check would write the control again
    // and prove nothing.
    qunsetenv("BQ_UPDATE_CONTROLS");
    EXPECT_TRUE(written);
    EXPECT_NE(std::string(written.message()).find("wrote the control"), std::string::npos);
    EXPECT_EQ(QImage(path("sub/new.png")).size(), QSize(40, 20));
    EXPECT_TRUE(bq::testing::renderMatchesControl(w, QSize(20, 10), 2.0, path("sub/new.png"), path("out")));
}

}  // namespace

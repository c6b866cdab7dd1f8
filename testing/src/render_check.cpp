/*
 * Draws a widget into an image in memory and compares it, pixel by pixel, with a PNG kept on disk.
 * renderMatchesControl chains the two halves: renderWidget settles the layout and paints, and
 * matchesControl loads the control and checks that it exists, then its size, then its pixels,
 * stopping at the first check that fails. A failed check leaves its evidence in outDir, while the
 * update mode replaces the control before any comparison takes place.
 */
#include <bq_testing/render_check.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace bq::testing {

namespace {

// Only the exact value 1 switches it on, so "true" or an empty variable leaves the comparison in
// force.
bool updateMode() { return qgetenv("BQ_UPDATE_CONTROLS") == "1"; }

// The largest of the four channel gaps, not their sum: (10, 20, 30, 255) against (12, 15, 30, 255)
// gives 5.
int channelGap(QRgb a, QRgb b) {
    const int dr = std::abs(qRed(a) - qRed(b));
    const int dg = std::abs(qGreen(a) - qGreen(b));
    const int db = std::abs(qBlue(a) - qBlue(b));
    const int da = std::abs(qAlpha(a) - qAlpha(b));
    return std::max(std::max(dr, dg), std::max(db, da));
}

// The folder has to be made first, because QImage::save does not create missing directories.
bool writeImage(const QImage& image, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

}  // namespace

QImage renderWidget(QWidget& widget, QSize logicalSize, qreal dpr) {
    widget.resize(logicalSize);
    if (!widget.parentWidget()) {
        // Must be set before show(), or a real window would appear.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
    }
    widget.ensurePolished();
    // Gives the children their geometry now; the posted events that follow then deliver what the
    // resize and the layout have queued, before anything is painted.
    if (widget.layout()) widget.layout()->activate();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // A logical size of 101 x 50 at a ratio of 1.5 gives 152 x 75 pixels, as qRound takes 151.5
    // up.
    const QSize physical(qRound(logicalSize.width() * dpr), qRound(logicalSize.height() * dpr));
    QImage image(physical, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised memory, so whatever the widget leaves unpainted must be
    // cleared here.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        widget.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    return image;
}

::testing::AssertionResult matchesControl(const QImage& actualIn, const QString& controlPath, const QString& outDir,
                                          RenderTolerance tolerance) {
    // Both sides are brought to the same 32-bit format without premultiplied alpha, so that their
    // scan lines can be read as QRgb and compared directly.
    const QImage actual = actualIn.convertToFormat(QImage::Format_ARGB32);
    const QString name = QFileInfo(controlPath).completeBaseName();
    const QString actualPath = QDir(outDir).filePath(name + QStringLiteral(".actual.png"));
    const QString diffPath = QDir(outDir).filePath(name + QStringLiteral(".diff.png"));

    // Comes before the control is loaded, so it also works when there is none yet; the tolerance
    // plays no part here.
    if (updateMode()) {
        if (!writeImage(actual, controlPath)) {
            return ::testing::AssertionFailure() << "could not write the control " << controlPath.toStdString();
        }
        std::printf("BQ_UPDATE_CONTROLS=1: wrote the control %s\n", controlPath.toLocal8Bit().constData());
        return ::testing::AssertionSuccess() << "wrote the control " << controlPath.toStdString();
    }

    const QImage control = QImage(controlPath).convertToFormat(QImage::Format_ARGB32);
    if (control.isNull()) {
        writeImage(actual, actualPath);
        return ::testing::AssertionFailure()
               << "no control image at " << controlPath.toStdString() << " (actual written to "
               << actualPath.toStdString() << "; run with BQ_UPDATE_CONTROLS=1 to create it)";
    }
    if (control.size() != actual.size()) {
        writeImage(actual, actualPath);
        return ::testing::AssertionFailure()
               << "size " << actual.width() << "x" << actual.height() << " differs from the control's "
               << control.width() << "x" << control.height() << " (" << controlPath.toStdString()
               << "); actual written to " << actualPath.toStdString();
    }

    qint64 differing = 0;
    int worst = 0;
    QImage diff(actual.size(), QImage::Format_ARGB32);
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* c = reinterpret_cast<const QRgb*>(control.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const int gap = channelGap(a[x], c[x]);
            worst = std::max(worst, gap);
            // A gap equal to channelDelta still passes, so a tolerance of 0 demands equal
            // channels.
            if (gap > tolerance.channelDelta) {
                ++differing;
                d[x] = qRgb(255, 0, 60);
            } else {
                // Matching pixels become a dim grey between 32 and 95, which keeps the picture
                // recognisable behind the red ones.
                const int grey = qGray(a[x]) / 4 + 32;
                d[x] = qRgb(grey, grey, grey);
            }
        }
    }
    if (differing > tolerance.pixels) {
        writeImage(actual, actualPath);
        writeImage(diff, diffPath);
        return ::testing::AssertionFailure()
               << differing << " of " << qint64(actual.width()) * actual.height() << " pixels differ by more than "
               << tolerance.channelDelta << " (allowed " << tolerance.pixels << ", largest gap " << worst
               << ") from " << controlPath.toStdString() << "; wrote " << actualPath.toStdString() << " and "
               << diffPath.toStdString();
    }
    return ::testing::AssertionSuccess() << differing << " pixels differ, largest gap " << worst;
}

::testing::AssertionResult renderMatchesControl(QWidget& widget, QSize logicalSize, qreal dpr,
                                                const QString& controlPath, const QString& outDir,
                                                RenderTolerance tolerance) {
    return matchesControl(renderWidget(widget, logicalSize, dpr), controlPath, outDir, tolerance);
}

}  // namespace bq::testing

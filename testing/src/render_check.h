#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace bq::testing {

// How far a rendering may stray from its control image.
struct RenderTolerance {
    int channelDelta = 0;   // a pixel differs when a channel (r, g, b, a) differs by more
    qint64 pixels = 0;      // how many differing pixels are still a match
};

// Renders a widget at a logical size and device pixel ratio into an image of
// size × dpr physical pixels (its devicePixelRatio set to dpr). A widget
// without a parent is shown off screen first so that its layouts are active
// and it is polished as it would be on screen.
QImage renderWidget(QWidget& widget, QSize logicalSize, qreal dpr = 1.0);

// Compares an image with the control PNG at controlPath. On a mismatch (or a
// missing control) writes <name>.actual.png and <name>.diff.png into outDir
// and fails with the counts. With BQ_UPDATE_CONTROLS=1 in the environment it
// writes the control instead, says so, and succeeds.
::testing::AssertionResult matchesControl(const QImage& actual, const QString& controlPath, const QString& outDir,
                                          RenderTolerance tolerance = {});

// renderWidget followed by matchesControl.
::testing::AssertionResult renderMatchesControl(QWidget& widget, QSize logicalSize, qreal dpr,
                                                const QString& controlPath, const QString& outDir,
                                                RenderTolerance tolerance = {});

}  // namespace bq::testing

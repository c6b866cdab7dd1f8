// Renders the brand mark as the runner's icon images: square 32-bit PNGs of
// 16 to 256 pixels, the mark centred on a transparent ground.
//   runner_icons <output folder>   writes mark-<size>.png for each size
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include <bq_design_system/brand.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: runner_icons <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The design grid is 96.72 x 79.18: full width, centred vertically.
        const double width = size;
        const double height = width * 79.18 / 96.72;
        BqMark::paint(painter, QPointF(0, (size - height) / 2), width);
        painter.end();
        const QString file = out.filePath(QStringLiteral("mark-%1.png").arg(size));
        if (!image.convertToFormat(QImage::Format_ARGB32).save(file, "PNG")) {
            std::fprintf(stderr, "The icon image %s could not be written.\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

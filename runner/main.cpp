// The host program on Linux: one top-level window placed by the shared
// rules, with the application library's view inside, shown once the
// application has drawn its first frame.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "runner.h"
#include "window_rules.h"

namespace {

// Test trace: with BQ_RUNNER_TRACE set, one line per step of the start
// ("frame", "shown") is appended to that file, so a test can tell the order
// in which the window was drawn and mapped.
void trace(const char* step) {
    const QString path = qEnvironmentVariable("BQ_RUNNER_TRACE");
    if (path.isEmpty()) return;
    QFile f(path);
    if (f.open(QIODevice::Append)) {
        f.write(step);
        f.write("\n");
    }
}

// The window icon: the mark's images of 16 to 256 pixels in data/icons.
QIcon markIcon(const QString& programDir) {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString file = QDir(programDir).filePath(QStringLiteral("data/icons/mark-%1.png").arg(size));
        if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
    }
    return icon;
}

// Placement from the primary screen's available geometry in device pixels at
// 96 x the pixel ratio. Qt sizes the client area, the window manager adds
// its frame around it (on Windows the rule's size is the outer size).
void place(QWidget& window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    bq::runner::PixelRect area;
    double ratio = 1.0;
    if (screen) {
        ratio = screen->devicePixelRatio();
        const QRect a = screen->availableGeometry();
        area = {static_cast<int>(a.x() * ratio), static_cast<int>(a.y() * ratio), static_cast<int>(a.width() * ratio),
                static_cast<int>(a.height() * ratio)};
    }
    const bq::runner::WindowPlacement p = bq::runner::windowPlacement(area, 96.0 * ratio);
    window.setGeometry(p.x, p.y, p.width, p.height);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindle Quay"));
    const QString programDir = QApplication::applicationDirPath();

    // Built hidden; it is shown only after the application has drawn.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Brindle Quay"));
    window.setWindowIcon(markIcon(programDir));
    place(window);

    QStringList args = QApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();
    const QString error = bq::runner::startApplication(&window, programDir, args);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // On the theme's background (the application has applied its theme).
    window.setAutoFillBackground(true);

    // The first frame: the application's root (its start spinner) is laid
    // out and painted once into an image before the window is mapped, so the
    // window never appears empty.
    QTimer::singleShot(0, &window, [&window] {
        window.ensurePolished();
        if (window.layout()) window.layout()->activate();
        QImage frame(window.size() * window.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(window.devicePixelRatioF());
        window.render(&frame);
        trace("frame");
        window.show();
        trace("shown");
    });
    return app.exec();
}

// The host program: one top-level window sized to the screen's work area,
// with the application library's view inside.
#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <cstdio>

#include "runner.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindle Quay"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Brindle Quay"));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window.setGeometry(screen->availableGeometry());
    }

    QStringList args = QApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();
    const QString error = bq::runner::startApplication(&window, QApplication::applicationDirPath(), args);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    window.show();
    return app.exec();
}

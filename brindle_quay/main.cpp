// Entry point of the application library. The runner creates the
// QApplication and the top-level window, loads this library from its data
// folder and calls bq_app_attach with the window and the command line.
#include <QWidget>

#include <bq_program/program.h>
#include <bq_shell/entry.h>

extern "C" Q_DECL_EXPORT int bq_app_attach(QWidget* host, int argc, const char* const* argv) {
    bq::program::install();
    return bq::app::attach(host, argc, argv);
}

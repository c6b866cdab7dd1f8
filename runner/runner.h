#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace bq::runner {

// Path of the application library inside the data folder beside the program.
QString appLibraryPath(const QString& programDir);

// Loads the application library and attaches it to the window. Returns an
// empty string on success, else one sentence saying what went wrong.
QString startApplication(QWidget* window, const QString& programDir, const QStringList& args);

}  // namespace bq::runner

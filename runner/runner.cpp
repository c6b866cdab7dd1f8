/*
 * Starts the application by loading its library from the data folder and calling one entry point
 * with the window and the arguments in UTF-8. Each stage that fails ends the start with its own
 * message.
 */
#include "runner.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QWidget>

#include <string>
#include <vector>

#include "window_rules.h"

namespace bq::runner {

QString appLibraryPath(const QString& programDir) {
#ifdef _WIN32
    return QDir(programDir).filePath(QStringLiteral("data/app.dll"));
#else
    return QDir(programDir).filePath(QStringLiteral("data/libapp.so"));
#endif
}

QString startApplication(QWidget* window, const QString& programDir, const QStringList& args) {
    using AttachFn = int (*)(QWidget*, int, const char* const*);
    const QString path = appLibraryPath(programDir);
    // The library stays loaded for the life of the process.
    if (!QFileInfo::exists(path)) return QStringLiteral("The application library %1 is missing.").arg(path);
    auto* lib = new QLibrary(path);
    if (!lib->load()) {
        return QStringLiteral("The application library %1 could not be loaded: %2.").arg(path, lib->errorString());
    }
    // The lookup carries no type, so AttachFn must match the library's function exactly.
    auto attach = reinterpret_cast<AttachFn>(lib->resolve("bq_app_attach"));
    if (!attach) {
        return QStringLiteral("The application library %1 has no entry point.").arg(path);
    }
    std::vector<std::string> utf8;
    utf8.reserve(args.size());
    // The same rule as on Windows: an argument that is not valid UTF-16
    // becomes "" and keeps its place.
    for (const QString& a : args) utf8.push_back(utf16ToUtf8(reinterpret_cast<const char16_t*>(a.utf16())));
    // Filled only once utf8 is complete, because growing that vector could move the strings these
    // pointers refer to.
    std::vector<const char*> argv;
    for (const auto& s : utf8) argv.push_back(s.c_str());
    // The closing null is not counted: two arguments give a count of 2 and three pointers.
    argv.push_back(nullptr);
    const int rc = attach(window, static_cast<int>(utf8.size()), argv.data());
    if (rc != 0) return QStringLiteral("The application did not start (code %1).").arg(rc);
    return {};
}

}  // namespace bq::runner

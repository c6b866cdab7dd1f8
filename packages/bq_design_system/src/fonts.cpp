/*
 * Registers six bundled font files from the Qt resources and substitutes two package-qualified
 * family names, all inside the initialiser of a function-local static, so later calls only hand
 * back the stored text.
 */
#include <bq_design_system/fonts.h>

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace bq {

QString loadFonts() {
    static const QString result = [] {
        static const char* const files[] = {
            "InterBQ-Regular.otf",     "InterBQ-Medium.otf",     "InterBQ-SemiBold.otf",
            "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf",
        };
        QStringList failed;
        for (const char* file : files) {
            const QString path = QStringLiteral(":/bq_design_system/fonts/") + QLatin1String(file);
            // A file that fails returns -1 and the loop goes on, so the message can name every
            // failed file.
            if (QFontDatabase::addApplicationFont(path) < 0) failed << QLatin1String(file);
        }
        QFont::insertSubstitution(QLatin1String(kTextFamilyQualified), QLatin1String(kTextFamily));
        QFont::insertSubstitution(QLatin1String(kMonoFamilyQualified), QLatin1String(kMonoFamily));
        if (!failed.isEmpty()) {
            return QStringLiteral("The interface fonts could not be loaded (%1).").arg(failed.join(QStringLiteral(", ")));
        }
        return QString();
    }();
    return result;
}

}  // namespace bq

#pragma once
// The module catalogue that the navigation and the palette follow: the
// modules the service lists, replacing the built-in list when it arrives.
#include <vector>

#include <QString>

#include <bq_core/json.h>

namespace bq::app {

struct CatalogueModule {
    QString slug;
    QString title;
    QString icon;   // an icon name of the set
    QString route() const { return QStringLiteral("module/") + slug; }
};

// The current catalogue (empty until one is set).
const std::vector<CatalogueModule>& catalogue();
void setCatalogue(std::vector<CatalogueModule> modules);

// Reads "slug", "title" and "icon" of each module entry; entries without a
// slug are skipped.
std::vector<CatalogueModule> modulesFrom(const bq_core::Json& entries);

}  // namespace bq::app

#pragma once
// The module catalogue as the navigation and the palette read it: the
// catalogue of the service clients (built in, replaced by the live list).
#include <vector>

#include <QString>

namespace bq::app {

struct CatalogueModule {
    QString slug;
    QString title;
    QString icon;     // an icon name of the set
    QString routeId = {};  // empty: "module/" + slug
    QString route() const { return routeId.isEmpty() ? QStringLiteral("module/") + slug : routeId; }
};

// The current catalogue, in its order.
std::vector<CatalogueModule> catalogue();
// Replaces the catalogue (tests; the controller replaces it with the live list).
void setCatalogue(const std::vector<CatalogueModule>& modules);
// Puts the built-in catalogue back.
void resetCatalogue();

}  // namespace bq::app

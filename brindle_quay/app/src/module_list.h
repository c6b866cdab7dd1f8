#pragma once
// The module catalogue as the navigation, the palette and the pages read it:
// the catalogue of the service clients (built in, replaced by the live list),
// each module with the route and icon of its page (the module page's record,
// else "module/<slug>" and the document icon).
#include <optional>
#include <vector>

#include <QString>

#include <bq_design_system/icons.h>

namespace bq::app {

struct ScreenRecord;

struct CatalogueModule {
    QString slug;
    QString title;

    // The module page's record, or none.
    const ScreenRecord* record() const;
    QString route() const;
    const BqIconData& icon() const;
};

// The route of the module page of a slug ("module/<slug>" without one).
QString moduleRoute(const QString& slug);
// The icon of the module page of a slug (the document icon without one).
const BqIconData& moduleIcon(const QString& slug);

// The current catalogue, in its order.
std::vector<CatalogueModule> catalogue();
// The module of the current catalogue whose page has this route, or none.
std::optional<CatalogueModule> catalogueModuleAt(const QString& route);
// Replaces the catalogue (tests; the controller replaces it with the live list).
void setCatalogue(const std::vector<CatalogueModule>& modules);
// Puts the built-in catalogue back.
void resetCatalogue();

// The name of the module a job names by its module's route id ("surfaces",
// the surface builder's slug, too): the title of that module page. Missing
// or empty names the Greeks Engine; any other id is its own name.
QString jobModuleName(const std::optional<QString>& key);

}  // namespace bq::app

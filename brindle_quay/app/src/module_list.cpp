/*
 * Joins the service's module list with the screen registry. A module carries just its slug and
 * title; route and icon are looked up by slug at each call, so they follow the registry as it
 * stands then. The list itself is held by bq_api and is replaced whole, while job names go through
 * a fixed set of route ids instead.
 */
#include <bq_app/module_list.h>

#include <bq_api/catalogue.h>

#include <bq_app/screen_registry.h>

namespace bq::app {

const ScreenRecord* CatalogueModule::record() const { return ScreenRegistry::instance().byModule(slug); }
QString CatalogueModule::route() const { return moduleRoute(slug); }
const BqIconData& CatalogueModule::icon() const { return moduleIcon(slug); }

QString moduleRoute(const QString& slug) {
    const ScreenRecord* r = ScreenRegistry::instance().byModule(slug);
    return r ? r->id : QStringLiteral("module/") + slug;
}

const BqIconData& moduleIcon(const QString& slug) {
    const ScreenRecord* r = ScreenRegistry::instance().byModule(slug);
    // A record registered without an icon gets the document icon too.
    return r && r->icon ? *r->icon : BqIcons::doc;
}

std::vector<CatalogueModule> catalogue() {
    std::vector<CatalogueModule> out;
    for (const bq_api::BqModule& m : bq_api::bqModules()) out.push_back({m.slug, m.title});
    return out;
}

std::optional<CatalogueModule> catalogueModuleAt(const QString& route) {
    for (const CatalogueModule& m : catalogue())
        if (m.route() == route) return m;
    return std::nullopt;
}

void setCatalogue(const std::vector<CatalogueModule>& modules) {
    std::vector<bq_api::BqModule> list;
    // Slug and title are all that is carried over; the remaining two fields become empty and
    // false.
    for (const CatalogueModule& m : modules) list.emplace_back(m.slug, m.title, QString(), false);
    bq_api::setBqModules(std::move(list));
}

void resetCatalogue() { bq_api::setBqModules(bq_api::bqBuiltinModules()); }

QString jobModuleName(const std::optional<QString>& key) {
    // The modules whose runs are jobs, by the route id a job names them with.
    static const QLatin1String named[] = {
        ids::greeksModule,   ids::pricerModule,   ids::surfaceModule, ids::historyModule,    ids::surrogatesModule,
        ids::calibrationModule, ids::exposureModule, ids::qviModule, ids::eventsModule,     ids::exerciseModule,
        ids::indicatorsModule, ids::scannerModule, ids::replayModule,
    };
    QString route = key && !key->isEmpty() ? *key : QString(ids::greeksModule);
    // The surface builder's jobs may name it by its slug.
    if (route == QLatin1String("surfaces")) route = ids::surfaceModule;
    // An id outside the set is returned as it came, even if a page is registered for it: "iv"
    // stays "iv".
    for (const QLatin1String id : named)
        if (route == id)
            if (const ScreenRecord* r = ScreenRegistry::instance().find(route)) return r->title;
    // Reached also when a listed page has no record: "surfaces" then gives "surfaces", not
    // "surface", and a missing key gives "greeks".
    return key && !key->isEmpty() ? *key : route;
}

}  // namespace bq::app

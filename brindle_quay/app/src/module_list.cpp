#include <bq_app/module_list.h>

#include <bq_api/catalogue.h>

namespace bq::app {

std::vector<CatalogueModule> catalogue() {
    std::vector<CatalogueModule> out;
    for (const bq_api::BqModule& m : bq_api::bqModules()) out.push_back({m.slug, m.title, m.icon, m.route});
    return out;
}

void setCatalogue(const std::vector<CatalogueModule>& modules) {
    std::vector<bq_api::BqModule> list;
    for (const CatalogueModule& m : modules) list.emplace_back(m.slug, m.route(), m.icon, m.title, QString(), false);
    bq_api::setBqModules(std::move(list));
}

void resetCatalogue() { bq_api::setBqModules(bq_api::bqBuiltinModules()); }

}  // namespace bq::app

/*
 * Keeps one process-wide list of modules and turns a JSON array into such a list; reading the JSON
 * does not install the result, which takes a separate setCatalogue call.
 */
#include "brindle_quay/app/module_list.h"

namespace bq::app {

namespace {
std::vector<CatalogueModule>& current() {
    static std::vector<CatalogueModule> modules;
    return modules;
}
}  // namespace

// The reference stays valid, but setCatalogue replaces the contents, so do not keep iterators or
// element references across it.
const std::vector<CatalogueModule>& catalogue() { return current(); }

void setCatalogue(std::vector<CatalogueModule> modules) { current() = std::move(modules); }

std::vector<CatalogueModule> modulesFrom(const bq_core::Json& entries) {
    std::vector<CatalogueModule> out;
    if (!entries.is_array()) return out;
    for (const auto& e : entries) {
        const QString slug = bq_core::getQString(e, "slug");
        if (slug.isEmpty()) continue;
        const QString title = bq_core::getQString(e, "title");
        // An entry with slug "risk" and no title is shown as "risk".
        out.push_back({slug, title.isEmpty() ? slug : title, bq_core::getQString(e, "icon")});
    }
    return out;
}

}  // namespace bq::app

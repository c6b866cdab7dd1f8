#pragma once
// The module catalogue: what the hosted service says of its modules (slug,
// title, description, routes, status). The sixteen built-in rows are the
// service's list as the program knows it by heart, replaced by the live list
// once a user is loaded. How the program shows a module (its route id, icon
// and page) is the module page's screen record, found by the slug.
#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>

#include <bq_core/json.h>

namespace bq_api {

using bq_core::Json;

// One module. Built through its constructor (not an aggregate, so that a
// temporary written inside a co_await expression is safe on g++ 12).
class BqModule {
public:
    BqModule(QString slug, QString title, QString blurb, bool core, std::vector<QString> routes = {},
             std::optional<QString> status = std::nullopt)
        : slug(std::move(slug)), title(std::move(title)), blurb(std::move(blurb)), core(core),
          routes(std::move(routes)), status(std::move(status)) {}

    // A copy with the live routes, and the status and title where given.
    BqModule withLive(std::vector<QString> liveRoutes, std::optional<QString> liveStatus = std::nullopt,
                      std::optional<QString> liveTitle = std::nullopt) const;

    QString slug;    // the service's identifier
    QString title;
    QString blurb;   // one-line description
    bool core;
    std::vector<QString> routes;    // hosted route paths the service reports
    std::optional<QString> status;  // status text the service reports

    bool operator==(const BqModule&) const = default;
};

// A module entry whose "title" or "status" is present and not a text.
class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The built-in rows, in their fixed order.
const std::vector<BqModule>& bqBuiltinModules();

// The current catalogue (the built-in rows until replaced as a whole).
const std::vector<BqModule>& bqModules();
void setBqModules(std::vector<BqModule> modules);

// The catalogue made from the service's list of module objects: the built-in
// rows for an empty list, else one module per entry in the service's order.
// Throws CatalogueError.
std::vector<BqModule> bqModulesFrom(const std::vector<Json>& entries);
std::vector<BqModule> bqModulesFrom(const Json& list);

}  // namespace bq_api

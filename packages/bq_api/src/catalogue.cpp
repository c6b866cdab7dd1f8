/*
 * Keeps the program's current list of modules and builds a new one from the service's JSON
 * entries. The built-in rows are made once and never change; the current list starts as a copy of
 * them and is replaced as a whole by setBqModules. bqModulesFrom matches entries to built-in rows
 * by slug and lays the live routes, status and title over them, so the description and core flag
 * survive. It only returns the result, and the caller has to install it. Replacing the list
 * invalidates references to the rows of the earlier one.
 */
#include "catalogue.h"

#include <bq_core/json_member.h>

namespace bq_api {

namespace {

// Texts pass through fromUtf8 because several hold characters outside ASCII, such as σ and Δ.
// Routes and status stay unset, as only live data supplies them.
std::vector<BqModule> builtins() {
    auto row = [](const char* slug, const char* title, const char* blurb, bool core) {
        return BqModule(QString::fromUtf8(slug), QString::fromUtf8(title), QString::fromUtf8(blurb), core);
    };
    return {
        row("iv-solver", "Implied Volatility Solver",
            "σ inversion from price, on the forward or from spot", true),
        row("greeks", "Greeks Engine", "σ inversion and every partial derivative to third order",
            true),
        row("pricer", "Theoretical Option Pricer",
            "Theoretical value and sensitivities, European and American", true),
        row("american", "American Option Pricer",
            "Early-exercise value, sensitivities, and σ from American prices", true),
        row("surfaces", "Volatility Surface Builder",
            "Raw SVI per expiry, arbitrage-free SSVI across expiries", true),
        row("reproducibility", "Reproducibility Certificates",
            "Ed25519-signed hashes of inputs, outputs and engine build", true),
        row("surrogates", "Surrogate Pricers",
            "Trained pricers: discrete-dividend American, Asian, Heston, rBergomi", false),
        row("calibration", "Model Calibrator",
            "Heston, SABR and rough Bergomi fits with exact Jacobians", false),
        row("dealer-exposure", "Dealer Exposure",
            "GEX, DEX, VEX, CEX from open interest; walls and gamma flip", false),
        row("vol-index", "Implied Variance Index",
            "Model-free variance strips and a constant-maturity index", false),
        row("event-moves", "Event Move Calculator",
            "Event variance from the term structure around the date", false),
        row("early-exercise", "Early-Exercise Monitor",
            "Exercise boundary under discrete cash dividends", false),
        row("history", "Option History",
            "Value and sensitivities through time from your own quotes", false),
        row("indicators", "Indicators", "Exact rolling sums on integer price ticks", false),
        row("scanner", "Rich/Cheap Scanner",
            "Quotes off an arbitrage-free smile by more than a half-spread", false),
        row("replay", "Strategy Replay", "P/L attributed to Δ, Γ, Θ, ν and residual per position",
            false),
    };
}

// Made on first use, so it does not depend on the order in which static objects of different
// sources are initialised.
std::vector<BqModule>& current() {
    static std::vector<BqModule> modules = bqBuiltinModules();
    return modules;
}

// Texts unchanged, anything else as compact JSON.
QString textForm(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    try {
        return QString::fromStdString(bq_core::writeJson(v));
    } catch (const std::exception&) {
        // A value that cannot be written as JSON becomes an empty text instead of failing the
        // whole list.
        return {};
    }
}

// Treats a JSON null like a missing key, so callers test one pointer for both. The pointer leads
// into the entry and must not outlive it.
const Json* present(const Json& entry, const char* key) {
    const Json* v = bq_core::findMember(entry, key);
    return v && !v->is_null() ? v : nullptr;
}

// Missing or null gives no value, a text gives that text, and any other type throws; unlike
// textForm, it converts nothing.
std::optional<QString> optionalText(const Json& entry, const char* key) {
    const Json* v = present(entry, key);
    if (!v) return std::nullopt;
    if (!v->is_string())
        throw CatalogueError(std::string("The module list holds a \"") + key + "\" that is not a text.");
    return QString::fromStdString(v->get<std::string>());
}

}  // namespace

// Routes are replaced even by an empty list, while an absent status or title leaves the row's own
// in place.
BqModule BqModule::withLive(std::vector<QString> liveRoutes, std::optional<QString> liveStatus,
                            std::optional<QString> liveTitle) const {
    BqModule m = *this;
    m.routes = std::move(liveRoutes);
    if (liveStatus) m.status = std::move(liveStatus);
    if (liveTitle) m.title = std::move(*liveTitle);
    return m;
}

const std::vector<BqModule>& bqBuiltinModules() {
    static const std::vector<BqModule> rows = builtins();
    return rows;
}

const std::vector<BqModule>& bqModules() { return current(); }
void setBqModules(std::vector<BqModule> modules) { current() = std::move(modules); }

// The result is built in a local list, so a throw on a bad entry leaves the current catalogue as
// it was. Entries that repeat a slug each get their own row.
std::vector<BqModule> bqModulesFrom(const std::vector<Json>& entries) {
    if (entries.empty()) return bqBuiltinModules();
    std::vector<BqModule> out;
    out.reserve(entries.size());
    for (const Json& entry : entries) {
        const Json* slugValue = present(entry, "slug");
        // A slug that is not a text is matched by its JSON form, so the number 7 becomes "7"; a
        // missing one becomes empty.
        const QString slug = slugValue ? textForm(*slugValue) : QString();
        std::vector<QString> routes;
        if (const Json* list = present(entry, "routes"); list && list->is_array()) {
            for (const Json& r : *list) {
                if (r.is_object()) {
                    const Json* path = present(r, "path");
                    const Json* route = present(r, "route");
                    // "path" wins over "route". An object with neither still adds an empty text,
                    // so the routes match the service's array one for one.
                    routes.push_back(path ? textForm(*path) : route ? textForm(*route) : QString());
                } else {
                    routes.push_back(textForm(r));
                }
            }
        }
        const std::optional<QString> title = optionalText(entry, "title");
        const std::optional<QString> status = optionalText(entry, "status");
        // Points into the static built-in rows, which never move, so it stays valid while out
        // grows.
        const BqModule* base = nullptr;
        for (const BqModule& b : bqBuiltinModules())
            if (b.slug == slug) {
                base = &b;
                break;
            }
        if (base) {
            out.push_back(base->withLive(std::move(routes), status, title));
        } else {
            // With no built-in row to draw on, the slug stands in for a missing title and the
            // status text serves as the description: slug "x" with status "beta" gives title "x",
            // description "beta" and core false.
            const BqModule fresh(slug, title.value_or(slug), status.value_or(QString()), false);
            out.push_back(fresh.withLive(std::move(routes), status, title));
        }
    }
    return out;
}

std::vector<BqModule> bqModulesFrom(const Json& list) {
    return bqModulesFrom(bq_core::objectsOf(list));
}

}  // namespace bq_api

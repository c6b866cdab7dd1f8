/*
 * Renders the answers of the American and surrogate pricing routes as figures, charts and tables,
 * and declares the two workbench pages that use these renderers. A renderer takes the inputs from
 * the request and the solved values from the answer, because a row shows both side by side. Most
 * tables go through Columns, which collects pointers to lists in display order and builds the rows
 * in one go; the surrogate vols build theirs by hand, since a Jacobian row has to be split into
 * columns. Columns copies nothing until table() runs, so the answer and request must still be
 * alive then. The table is handed to endWithTable last, after the figures and any chart are in the
 * Result.
 */
#include <bq_console/module_pricing.h>
#include <bq_console/module_screen.h>
#include <bq_console/module_pages.h>

#include <algorithm>

#include <cmath>
#include <stdexcept>
#include <string_view>

#include <bq_api/format.h>
#include <bq_app/screen_registry.h>
#include <bq_design_system/icons.h>

namespace bq::console {

namespace {

using bq_api::bqInt;

// A null that lives as long as the program, so that _sigmaTable can point at it when the answer
// has none of the names it looks for.
const Json kNone;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The text of a member that must be a text; anything else reads as absent.
std::string textOf(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// A cell as the readers' tables hold it: nested lists and maps as compact JSON.
Json cell(const Json& v) { return v.is_array() || v.is_object() ? Json(bq_core::writeJson(v)) : v; }

QString count(std::size_t n) { return bqInt(Json(n)); }

// Takes the whole sentence, with the member and position already filled in. Being noreturn, it
// lets the code after a check rely on the condition that was checked.
[[noreturn]] void fail(const QString& sentence) { throw std::runtime_error(sentence.toStdString()); }

// The columns of a table as rowsOf would make them from a map of column
// lists, read in place from the answer and the request: a list as it is, a
// value repeated, a later column of an earlier name in that one's place, and
// members that are no list left out. Large answers (100,000 quotes) are
// tabled without copying every list into a map first.
class Columns {
public:
    // The member as a column when it is a list (anything else keeps the
    // name's place but gives no column, as in rowsOf).
    void list(const std::string& name, const Json& v) { put({name, v.is_array() ? &v : nullptr, nullptr, 0}); }
    // inputsOf: each key present in the request, its list or n copies of it.
    void inputs(const Json& request, std::size_t n, const std::vector<std::string>& keys) {
        // The order of keys is the order of the columns. A key the request lacks gives no column
        // at all, without an error.
        for (const std::string& k : keys)
            if (const Json* v = bq_core::findMember(obj(request), k)) {
                // A single value stands for all n contracts: with n = 3 and "r" given as 0.05, the
                // column reads 0.05 in three rows. A list keeps its own length, even when that
                // differs from n.
                if (v->is_array())
                    list(k, *v);
                else
                    put({k, nullptr, v, n});
            }
    }
    // Every member of an object, in its order.
    void members(const Json& o) {
        for (auto it = obj(o).begin(); it != obj(o).end(); ++it) list(it.key(), it.value());
    }

    // Works in two passes: the first picks the columns that have a source and finds the longest,
    // the second fills the rows. A "price" list of 3 beside a "K" list of 2 gives 3 rows, the last
    // with a null K.
    TableBlock table() const {
        TableBlock t;
        std::vector<const Column*> shown;
        std::size_t count = 0;
        for (const Column& c : cols_) {
            // An entry with neither source only holds the place of a name, so it adds no column
            // and does not count towards the rows.
            if (!c.list && !c.value) continue;
            shown.push_back(&c);
            t.columns.push_back(c.name);
            count = std::max(count, c.list ? c.list->size() : c.count);
        }
        t.rows.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Json row = Json::object();
            // Appends straight to the ordered object's storage, which skips the key lookup that
            // row[name] would do for each cell. Nothing checks for a repeated key here; put()
            // keeps the names unique, and the rows depend on that.
            auto& cells = row.get_ref<Json::object_t&>();
            cells.reserve(shown.size());
            for (const Column* c : shown) {
                // Past the end of its source a column gives a null cell, so each row carries the
                // full set of names. A nested list is written as compact JSON text.
                const Json* v = c->list ? (i < c->list->size() ? &(*c->list)[i] : nullptr) : (i < c->count ? c->value : nullptr);
                cells.emplace_back(c->name, v ? (v->is_array() ? Json(bq_core::writeJson(*v)) : *v) : Json());
            }
            t.rows.push_back(std::move(row));
        }
        return t;
    }

private:
    // At most one of list and value is set. Both are borrowed pointers into the answer or the
    // request, so a Columns must not outlive those two.
    struct Column {
        std::string name;
        const Json* list;   // a list column
        const Json* value;  // or one value repeated count times
        std::size_t count;
    };
    // A repeated name replaces the earlier entry where it stands: after S, K, price, a second K
    // changes the values of the second column and the order stays S, K, price. If the later one is
    // not a list, the slot remains but the column disappears from the table.
    void put(Column c) {
        for (Column& x : cols_)
            if (x.name == c.name) {
                x = std::move(c);
                return;
            }
        cols_.push_back(std::move(c));
    }
    // In display order; names are unique because put() is the one place that adds to it.
    std::vector<Column> cols_;
};

// Fixes the input columns for σ from American prices. Here "price" is the market price from the
// request, an input, while on the value tab it is the answer's result.
Result americanIvResult(const Json& answer, const Json& request) {
    return _sigmaTable(answer, request, {"price", "S", "K", "T", "r", "q", "is_call"}, QStringLiteral("american-iv"));
}

}  // namespace

// ---- American pricing ---------------------------------------------------------------

Result americanValueResult(const Json& answer, const Json& request) {
    // The number of prices sets how often a single-valued input is repeated, so inputs() can be
    // called only once n is known.
    const Json& prices = arr(member(answer, "price"));
    const std::size_t n = prices.size();
    Columns columns;
    // Inputs first, then the price, then the sensitivities; the calls below set the left-to-right
    // order of the table.
    columns.inputs(request, n, {"S", "K", "T", "r", "q", "sigma", "is_call"});
    columns.list("price", prices);
    columns.members(member(answer, "greeks"));
    TableBlock table = columns.table();

    // Shows the request's own setting; a request without "steps" reads "default" instead of a
    // number.
    const Json& steps = member(request, "steps");
    StatsBlock figures{{{QStringLiteral("Contracts"), count(n)},
                        {QStringLiteral("Steps"), steps.is_null() ? QStringLiteral("default") : qs(valueText(steps))}}};

    Result r;
    r.blocks.push_back(std::move(figures));
    // The chart needs a strike axis, so a request with no list of strikes gets the figures and the
    // table alone.
    const Json& strikes = arr(member(request, "K"));
    if (!strikes.empty()) {
        const Json& spots = member(request, "S");
        const Json& calls = member(request, "is_call");
        // Element i of a per-contract input, or the scalar that stands for all.
        auto at = [&strikes](const Json& v, std::size_t i, const char* name, const char* what) -> const Json& {
            // The index is checked because reading past the end of a const JSON list is undefined.
            // With 5 strikes and 3 spots, i = 3 fails with "(3 of 5): contract 4 has no spot";
            // positions in the sentence count from 1.
            if (!v.is_array()) return v;
            if (i >= v.size())
                fail(QStringLiteral("The request's \"%1\" list is shorter than \"K\" (%2 of %3): contract %4 has no %5.")
                         .arg(QLatin1String(name), count(v.size()), count(strikes.size()), count(i + 1), QLatin1String(what)));
            return v[i];
        };
        BqXYSeries intrinsic{QStringLiteral("intrinsic"), {}, false, true};
        intrinsic.points.reserve(strikes.size());
        for (std::size_t i = 0; i < strikes.size(); ++i) {
            // Checked before the conversion so that a null or a text gives a sentence with the
            // strike's position instead of the JSON library's type error.
            if (!strikes[i].is_number())
                fail(QStringLiteral("Strike %1 of the request's \"K\" is not a number.").arg(count(i + 1)));
            const double k = strikes[i].get<double>();
            const Json& flag = at(calls, i, "is_call", "call flag");
            const bool call = flag.is_number() && flag.get<double>() == 1.0;
            const double s = dbl(at(spots, i, "S", "spot")).value_or(0.0);
            // The sign turns one formula into both payoffs. With s = 95 and k = 100 a put gives -1
            // * (95 - 100) = 5, while a call gives -5, which the next line raises to 0.
            const double x = (call ? 1.0 : -1.0) * (s - k);
            // std::max(0.0, NaN) returns 0.0, which would draw an unknown value as a true zero, so
            // a NaN is passed on as it is.
            intrinsic.points.emplace_back(k, std::isnan(x) ? x : std::max(0.0, x));
        }
        BqXYSeries value{QStringLiteral("value"), pts(strikes, prices), true, true};
        r.blocks.push_back(chartOf({std::move(value), std::move(intrinsic)}, QStringLiteral("Value against intrinsic"),
                                 QStringLiteral("strike"), false));
    }
    return endWithTable(std::move(r), std::move(table), QStringLiteral("american-value"));
}

Result _sigmaTable(const Json& answer, const Json& request, const std::vector<std::string>& inputs, const QString& name) {
    // The first of "sigma", "iv", "result" that is there decides, list or not.
    const Json* chosen = &kNone;
    // A null member counts as not there, so an answer with "sigma" null and a list under "iv" is
    // read from "iv".
    for (const char* key : {"sigma", "iv", "result"})
        if (const Json& v = member(answer, key); !v.is_null()) {
            // v refers into the answer and is no copy, so the pointer stays good after the loop.
            chosen = &v;
            break;
        }
    const Json& sigma = arr(*chosen);
    const std::size_t n = sigma.size();
    // The answer first: the solved σ is seen without scrolling sideways
    // past the quotes' inputs.
    Columns columns;
    columns.list("sigma", sigma);
    columns.inputs(request, n, inputs);
    columns.members(member(answer, "greeks"));
    TableBlock table = columns.table();

    // Quotes without a finite σ stay in the total and in the table but not in this count: [0.21,
    // null, 0.24] reads "2 of 3".
    std::size_t solved = 0;
    for (const Json& v : sigma)
        if (v.is_number() && std::isfinite(v.get<double>())) ++solved;

    Result r;
    r.blocks.push_back(StatsBlock{{{QStringLiteral("Quotes"), count(n)},
                                   {QStringLiteral("Solved"), count(solved) + QStringLiteral(" of ") + count(n)}}});
    const Json& strikes = member(request, "K");
    // One strike shared by all quotes gives no axis to plot against, so the chart is left out.
    if (strikes.is_array())
        r.blocks.push_back(chartOf({BqXYSeries{QStringLiteral("\u03C3"), pts(strikes, sigma), true, true}},
                                 QStringLiteral("\u03C3 by strike"), QStringLiteral("strike"), true));
    return endWithTable(std::move(r), std::move(table), name);
}

// The member names in the help texts are the ones the two renderers look up in the request.
// Columns skips a name it does not find, so one changed on one side only would lose its column
// without an error.
WorkbenchPage american() {
    return {QStringLiteral("American Option Pricer"),
            QStringLiteral("Early-exercise value and its sensitivities, and \u03C3 inverted from American prices. Lattice steps, "
                           "Richardson extrapolation and the accuracy setting are request options."),
            {certifiedTab("price", QStringLiteral("Value"), "v1/price/american",
                          QStringLiteral("S, K, T, r, q, sigma, is_call per contract [, greeks, steps, richardson, accuracy: "
                                         "fast | accurate]."),
                          americanValueResult),
             certifiedTab("iv", QStringLiteral("\u03C3 from price"), "v1/iv/american",
                          QStringLiteral("price (market), S, K, T, r, q, is_call per quote [, greeks, steps, richardson]."),
                          americanIvResult)},
            true};
}

// ---- surrogates ---------------------------------------------------------------------

Result surrogatePriceResult(const Json& answer, const Json& request) {
    const Json& prices = arr(member(answer, "price"));
    const std::size_t n = prices.size();
    const Json& inputs = obj(member(request, "inputs"));
    // Every input, a list or a value repeated; a later column of an earlier
    // name takes its values and keeps its place.
    Columns columns;
    // The names come from the request itself because the American and the Asian models take
    // different inputs; both are tabled in the order they were sent.
    std::vector<std::string> names;
    for (auto it = inputs.begin(); it != inputs.end(); ++it) names.push_back(it.key());
    columns.inputs(inputs, n, names);
    columns.list("price", prices);
    columns.members(member(answer, "greeks"));
    TableBlock table = columns.table();

    Result r;
    // A model or weights member that is not a text is shown as empty text. The hash is shortened
    // for the figures.
    r.blocks.push_back(StatsBlock{{{QStringLiteral("Model"), qs(textOf(member(answer, "model")))},
                                   {QStringLiteral("Prices"), count(n)},
                                   {QStringLiteral("Weights"), qs(shortText(Json(textOf(member(answer, "weights_sha256")))))}}});
    // The model prices per unit strike, so the axis is moneyness and not a strike. A single m for
    // all prices gives no chart.
    if (const Json& m = member(inputs, "m"); m.is_array())
        r.blocks.push_back(chartOf({BqXYSeries{QStringLiteral("price / K"), pts(m, prices), true, true}}, QStringLiteral("Price"),
                                 QStringLiteral("S / K"), false));
    return endWithTable(std::move(r), std::move(table), QStringLiteral("surrogate-prices"));
}

// The number of vols decides the number of rows. Lists that are read by row index are checked
// against it before the loop, because the reads in the loop are unchecked.
Result surrogateIvResult(const Json& answer, const Json& request) {
    const Json& vols = arr(member(answer, "iv"));
    const std::size_t n = vols.size();
    const Json& ks = arr(member(request, "k"));
    const Json& times = member(request, "T");
    // A single T serves all quotes and needs no check. A list of 2 for 3 vols fails with "(2 of
    // 3): quote 3 has no T".
    if (times.is_array() && times.size() < n)
        fail(QStringLiteral("The request's \"T\" list is shorter than the answer's \"iv\" (%1 of %2): quote %3 has no T.")
                 .arg(count(times.size()), count(n), count(times.size() + 1)));
    // An empty Jacobian is a valid answer and just gives no partial columns. One that has rows
    // must have a row for each vol.
    const Json& jac = arr(member(answer, "jacobian"));
    if (!jac.empty() && jac.size() < n)
        fail(QStringLiteral("The answer's \"jacobian\" is shorter than its \"iv\" (%1 of %2): quote %3 has no row.")
                 .arg(count(jac.size()), count(n), count(jac.size() + 1)));
    // The request's parameter count sets the partial columns: five Heston parameters give
    // d_iv/d_p0 to d_iv/d_p4.
    const std::size_t params = arr(member(request, "params")).size();

    TableBlock table;
    table.columns = {"k", "T", "iv"};
    std::vector<std::string> partials;
    if (!jac.empty())
        for (std::size_t j = 0; j < params; ++j) partials.push_back("d_iv/d_p" + std::to_string(j));
    table.columns.insert(table.columns.end(), partials.begin(), partials.end());
    table.rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Json row = Json::object();
        // Unlike T, a short k list does not fail: the missing cells are null.
        row["k"] = i < ks.size() ? cell(ks[i]) : Json();
        row["T"] = cell(times.is_array() ? times[i] : times);
        row["iv"] = cell(vols[i]);
        if (!partials.empty()) {
            const Json& d = arr(jac[i]);
            // A Jacobian row shorter than the parameter list is filled up with nulls, so the rows
            // keep the same columns.
            for (std::size_t j = 0; j < params; ++j) row[partials[j]] = j < d.size() ? cell(d[j]) : Json();
        }
        table.rows.push_back(std::move(row));
    }

    Result r;
    r.blocks.push_back(StatsBlock{{{QStringLiteral("Model"), qs(textOf(member(answer, "model")))},
                                   {QStringLiteral("Quotes"), count(n)},
                                   {QStringLiteral("Weights"), qs(shortText(Json(textOf(member(answer, "weights_sha256")))))}}});
    r.blocks.push_back(chartOf({BqXYSeries{QStringLiteral("iv"), pts(ks, vols), true, true}}, QStringLiteral("Smile"),
                             QStringLiteral("ln(K/F)"), true));
    return endWithTable(std::move(r), std::move(table), QStringLiteral("surrogate-iv"));
}

// One price tab serves both the American and the Asian models, because surrogatePriceResult takes
// its columns from whatever inputs the request names.
WorkbenchPage surrogates() {
    return {QStringLiteral("Surrogate Pricers"),
            QStringLiteral("Trained pricers for American options with a discrete cash dividend, Asian options, and Heston and rough "
                           "Bergomi implied volatilities, with their sensitivities or the exact parameter Jacobian. Weights ship "
                           "with the engine; every answer carries the weights' SHA-256."),
            {certifiedTab("price", QStringLiteral("American and Asian prices"), "v1/surrogate/price",
                          QStringLiteral("Prices per unit strike. American inputs: m = S/K, T, sigma, r, d = dividend/K, t1 = "
                                         "years to the dividend; Asian: m, T, sigma, r, q."),
                          surrogatePriceResult, QStringLiteral("inputs")),
             certifiedTab("iv", QStringLiteral("Heston and rough Bergomi vols"), "v1/surrogate/iv",
                          QStringLiteral("One parameter set: Heston (v0, kappa, theta, xi, rho) or rough Bergomi (H, eta, rho, "
                                         "xi0); k = ln(K/F) and T per quote."),
                          surrogateIvResult)},
            false};
}

// The page functions are passed on uncalled. The titles here repeat the ones in the pages and have
// to be kept the same by hand.
void registerPricingModuleScreens(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::americanModule,
           .title = QStringLiteral("American Option Pricer"),
           .icon = &BqIcons::lattice,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("american"),
           .page = workbenchPage(american)});
    r.add({.id = bq::app::ids::surrogatesModule,
           .title = QStringLiteral("Surrogate Pricers"),
           .icon = &BqIcons::surrogate,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("surrogates"),
           .page = workbenchPage(surrogates)});
}

}  // namespace bq::console

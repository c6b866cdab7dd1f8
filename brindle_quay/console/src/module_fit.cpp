/*
 * Turns the hosted engine's calibration answers into result blocks for the Model Calibrator page
 * and registers that page. Heston and SABR answers are laid out directly by fitResult, with no
 * further call. A rough Bergomi answer takes a second round: slicePlan groups the request's quotes
 * by slice, sliceBody builds the request for the model's volatilities at the fitted parameters,
 * and sliceSeries matches the reply to the quotes by position. That matching holds because
 * sliceBody and sliceSeries both walk a slice's quotes in the order given by quotesOf.
 */
#include <bq_console/module_fit.h>

#include <algorithm>

#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>

#include <bq_api/console_api.h>
#include <bq_api/format.h>

#include <bq_app/app_controller.h>
#include <bq_app/screen_registry.h>
#include <bq_console/common.h>
#include <bq_console/module_screen.h>
#include <bq_console/module_pages.h>
#include <bq_design_system/icons.h>

namespace bq::console {

namespace {

// An index past the names still gets a label: with three names, index 3 gives "p3".
std::string nameAt(const std::vector<std::string>& names, std::size_t i) {
    return i < names.size() ? names[i] : "p" + std::to_string(i);
}

std::string namesAt(const Json& names, std::size_t i) {
    return i < names.size() ? valueText(names[i]) : "p" + std::to_string(i);
}

TableBlock parameterTable() {
    // Both fitTable and rbergomiRender start from this table. Its columns are the two keys that
    // nameValue writes into a row, so the three strings pairs must change together.
    TableBlock t;
    t.columns = {"name", "value"};
    t.limit = 500;
    return t;
}

Json nameValue(std::string name, const Json& value) {
    Json row = Json::object();
    row["name"] = std::move(name);
    row["value"] = value;
    return row;
}

// Gives blank text for anything but a number, so bqInt is handed numbers only.
QString figureOf(const Json& n) { return n.is_number() ? bq_api::bqInt(n) : QString(); }

// Shared by Heston and SABR, which differ in names, export name and the solver flag. The whole
// table is kept in r.table, while the blocks get what shownPart makes of it. With solver set, a
// non-null "info" adds one more block.
Result fitResult(const Json& answer, const std::vector<std::string>& names, bool solver, const char* exportName) {
    const Json& a = obj(answer);
    Result r;
    r.table = fitTable(a, names);
    r.blocks.push_back(StatsBlock{{{QStringLiteral("Options"), figureOf(member(a, "n"))}}});
    r.blocks.push_back(shownPart(r.table));
    if (solver) {
        const Json& info = member(a, "info");
        if (!info.is_null()) r.blocks.push_back(kv(info, std::string("Solver")));
    }
    r.name = QString::fromLatin1(exportName);
    return r;
}

// ---- rough Bergomi --------------------------------------------------------------

// The request's quotes grouped by slice.
struct SlicePlan {
    Json ks, Ts, market;
    std::map<long long, std::vector<std::size_t>> quotes;  // slice -> quote positions, increasing
    long long count = 1;
};

// With slice_idx [0, 0, 2] the quotes become {0: [0, 1], 2: [2]} and count is 3: slice 1 has no
// quotes but keeps its number, because the fitted variances are looked up by slice number. Without
// a slice_idx array, each entry of "T" is a quote of slice 0 and count is 1.
SlicePlan slicePlan(const Json& request) {
    const Json& r = obj(request);
    SlicePlan plan;
    plan.ks = arr(member(r, "k"));
    plan.Ts = arr(member(r, "T"));
    plan.market = arr(member(r, "iv_mkt"));
    const Json& idx = member(r, "slice_idx");
    // Starting at 0 keeps count at 1 or more, even for an empty slice_idx.
    long long largest = 0;
    if (idx.is_array()) {
        for (std::size_t i = 0; i < idx.size(); ++i) {
            const Json& v = idx[i];
            if (!v.is_number()) throw std::runtime_error("slice_idx " + std::to_string(i) + " is not a number.");
            // A cut towards zero; a value past the integer range has no slice.
            const double cut = std::trunc(v.get<double>());
            // The range test is negated so that NaN, which fails both comparisons, is refused as
            // well; casting it below would be undefined. Within the range, 1.9 becomes slice 1 and
            // -0.5 becomes slice 0.
            if (!(cut >= static_cast<double>(INT_MIN) && cut <= static_cast<double>(INT_MAX)))
                throw std::runtime_error("slice_idx " + std::to_string(i) + " is beyond the range of slice numbers.");
            const long long s = static_cast<long long>(cut);
            plan.quotes[s].push_back(i);
            largest = std::max(largest, s);
        }
    } else {
        for (std::size_t i = 0; i < plan.Ts.size(); ++i) plan.quotes[0].push_back(i);
    }
    // largest is at most INT_MAX, so adding 1 in long long cannot overflow.
    plan.count = largest + 1;
    return plan;
}

// A slice without quotes is a normal case and yields the empty list. That list is static because a
// reference to it is returned.
const std::vector<std::size_t>& quotesOf(const SlicePlan& plan, long long s) {
    static const std::vector<std::size_t> none;
    const auto it = plan.quotes.find(s);
    return it == plan.quotes.end() ? none : it->second;
}

// The parameters are three shared values followed by one forward variance per slice, so slice s
// reads index s + 3: with five parameters slice 1 uses index 4, while slice 2 needs index 5 and
// throws. s must not be negative, or the index would fall among the shared values; the caller
// counts up from 0.
Json sliceBody(const Json& params, const SlicePlan& plan, long long s) {
    const std::size_t variance = static_cast<std::size_t>(s) + 3;
    if (params.size() <= variance)
        throw std::runtime_error("The fit has no forward variance for slice " + std::to_string(s) + ".");
    Json k = Json::array(), T = Json::array();
    // k and T are filled in the order of quotesOf, since the reply is read back by position. Both
    // lengths are checked because the positions come from slice_idx, which may be longer than
    // either list.
    for (std::size_t i : quotesOf(plan, s)) {
        if (i >= plan.ks.size()) throw std::runtime_error("Quote " + std::to_string(i) + " has no \"k\".");
        if (i >= plan.Ts.size()) throw std::runtime_error("Quote " + std::to_string(i) + " has no \"T\".");
        k.push_back(plan.ks[i]);
        T.push_back(plan.Ts[i]);
    }
    Json body = Json::object();
    body["model"] = "rbergomi";
    body["params"] = Json::array({params[0], params[1], params[2], params[variance]});
    body["k"] = std::move(k);
    body["T"] = std::move(T);
    return body;
}

// The fitted smiles of a slice, one line per maturity: a slice's quotes may
// span several maturities, and one line through them all zigzags between
// their smiles at every strike.
std::vector<BqXYSeries> sliceSeries(const Json& answer, const SlicePlan& plan, long long s) {
    // fitted[m] belongs to the m-th quote of the slice, not to quote m of the request: if slice 1
    // holds quotes 4 and 5, fitted[0] is drawn at the k of quote 4. Too few volatilities are an
    // error; extra ones are not read.
    const Json& fitted = arr(member(obj(answer), "iv"));
    const std::vector<std::size_t>& idx = quotesOf(plan, s);
    if (fitted.size() < idx.size())
        throw std::runtime_error("The model answer for slice " + std::to_string(s) + " has " + std::to_string(fitted.size()) +
                                 " volatilities for " + std::to_string(idx.size()) + " quotes.");
    // Ordered by maturity, so the lines come out with the shortest T first.
    std::map<double, BqXYSeries> byMaturity;
    for (std::size_t m = 0; m < idx.size(); ++m) {
        // A volatility that is not a number, such as null, costs its own point and no more,
        // whereas a k that is not a number fails the chart.
        if (!fitted[m].is_number()) continue;
        const Json& k = plan.ks[idx[m]];
        if (!k.is_number()) throw std::runtime_error("\"k\" of quote " + std::to_string(idx[m]) + " is not a number.");
        // A T that is not a number is grouped under 0.
        const Json& t = idx[m] < plan.Ts.size() ? plan.Ts[idx[m]] : Json();
        const double T = t.is_number() ? t.get<double>() : 0.0;
        auto [it, fresh] = byMaturity.try_emplace(T);
        // The first quote of a maturity names its line. Slice 1 of several at T 0.25 gives "fit,
        // slice 1, T 0.25"; with a single slice the slice part is left out.
        if (fresh) {
            QString name = QStringLiteral("fit");
            if (plan.count > 1) name += QStringLiteral(", slice ") + QString::number(s);
            if (t.is_number()) name += QStringLiteral(", T ") + QString::number(T, 'g', 4);
            it->second = BqXYSeries{name, {}, true, true};
        }
        it->second.points.emplace_back(k.get<double>(), fitted[m].get<double>());
    }
    std::vector<BqXYSeries> out;
    for (auto& [T, series] : byMaturity) {
        // Points arrive in request order, and a line drawn that way could run back and forth, so
        // they are sorted by k. Equal strikes keep their request order.
        std::stable_sort(series.points.begin(), series.points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out.push_back(std::move(series));
    }
    return out;
}

// These await nothing: co_return is what turns the finished Result into the task that a tab's
// renderer has to return. Request and context are not needed here.
QCoro::Task<Result> hestonTask(Json answer, Json, WorkbenchContext) { co_return hestonResult(answer); }
QCoro::Task<Result> sabrTask(Json answer, Json, WorkbenchContext) { co_return sabrResult(answer); }

}  // namespace

TableBlock fitTable(const Json& answer, const std::vector<std::string>& names) {
    // The first entry decides the shape for the whole list. With the SABR names, [[0.2, -0.4,
    // 0.5], [0.3, -0.1, 0.6]] gives six rows, from "alpha (maturity 0)" to "nu (maturity 1)"; a
    // flat list gives one row per value with no maturity in its name.
    const Json& a = obj(answer);
    const Json& given = member(a, "params");
    const Json& ps = given.is_array() ? given : arr(member(a, "result"));
    TableBlock t = parameterTable();
    if (!ps.empty() && ps[0].is_array()) {
        for (std::size_t i = 0; i < ps.size(); ++i) {
            const Json& set = arr(ps[i]);
            for (std::size_t j = 0; j < set.size(); ++j)
                t.rows.push_back(nameValue(nameAt(names, j) + " (maturity " + std::to_string(i) + ")", set[j]));
        }
    } else {
        for (std::size_t i = 0; i < ps.size(); ++i) t.rows.push_back(nameValue(nameAt(names, i), ps[i]));
    }
    return t;
}

// Names are matched to values by position alone, so they must stay in the order that the Heston
// tab's help gives for p0.
Result hestonResult(const Json& answer) { return fitResult(answer, {"v0", "kappa", "theta", "xi", "rho"}, true, "heston-fit"); }

Result sabrResult(const Json& answer) { return fitResult(answer, {"alpha", "rho", "nu"}, false, "sabr-fit"); }

QCoro::Task<Result> hestonRender(Json answer, Json request, WorkbenchContext context) {
    return hestonTask(std::move(answer), std::move(request), std::move(context));
}

QCoro::Task<Result> sabrRender(Json answer, Json request, WorkbenchContext context) {
    return sabrTask(std::move(answer), std::move(request), std::move(context));
}

QCoro::Task<Result> rbergomiRender(Json answer, Json request, WorkbenchContext context) {
    // The figures and the table are built before the first call, so they are shown whatever
    // becomes of the chart. The calls then end in one of three ways: a full chart, a note with the
    // failure or, once the bench is gone, neither.
    const Json a = obj(answer);
    const Json params = arr(member(a, "params"));
    const Json names = arr(member(a, "names"));
    const Json& used = arr(member(a, "used"));
    TableBlock table = parameterTable();
    for (std::size_t i = 0; i < params.size(); ++i) table.rows.push_back(nameValue(namesAt(names, i), params[i]));
    // An entry other than a true boolean is not counted but stays in the total: [true, false,
    // null] reads "1 of 3".
    std::size_t usedCount = 0;
    for (const Json& u : used)
        if (u.is_boolean() && u.get<bool>()) ++usedCount;
    const Json& info = obj(member(a, "info"));
    StatsBlock figures{{{QStringLiteral("Quotes used"), QString::number(usedCount) + QStringLiteral(" of ") + QString::number(used.size())},
                        {QStringLiteral("Iterations"), QString::fromStdString(valueText(member(info, "iterations")))},
                        {QStringLiteral("Status"), QString::fromStdString(valueText(member(info, "status")))}}};

    ChartBlock chart = chartOf({}, QStringLiteral("Fit"), QStringLiteral("ln(K/F)"), true);
    bool failed = false, stopped = false;
    QString failure;
    // A failure in the plan, a request body, a call or a reply lands in the same handler and
    // replaces the chart by a note, dropping lines already added, so a partial fit is never shown
    // as the result.
    try {
        const SlicePlan plan = slicePlan(request);
        chart.series.push_back(BqXYSeries{QStringLiteral("market"), pts(plan.ks, plan.market), false, false});
        for (long long s = 0; s < plan.count; ++s) {
            // Built before the call is sent, so a slice number beyond the fitted variances throws
            // here. This also bounds the loop when slice_idx names a very large slice.
            std::optional<Json> body = sliceBody(params, plan, s);
            // Each call may hold the hosted engine for a long time: none for
            // a bench that is gone.
            if (!context.live()) {
                stopped = true;
                break;
            }
            const QString route = QStringLiteral("v1/surrogate/iv");
            Json fitted = co_await context.controller->api().hosted(route, body);
            // The bench can go away while the call is awaited, so this is asked again before the
            // reply is used.
            if (!context.live()) {
                stopped = true;
                break;
            }
            for (BqXYSeries& line : sliceSeries(fitted, plan, s)) chart.series.push_back(std::move(line));
        }
    } catch (...) {
        failed = true;
        failure = withoutExceptionPrefix(failureText(std::current_exception()));
    }

    Result r;
    r.blocks.push_back(std::move(figures));
    if (failed)
        r.blocks.push_back(NoteBlock{failure, BqTone::neutral});
    else if (!stopped)
        r.blocks.push_back(std::move(chart));
    co_return endWithTable(std::move(r), std::move(table), QStringLiteral("rbergomi-fit"));
}

// ---- the page -------------------------------------------------------------------

WorkbenchPage calibration() {
    // Each tab ties a route to the renderer that understands its answers, so the two must change
    // together. The Heston and SABR help texts list the parameters in the same order as the names
    // in hestonResult and sabrResult; rough Bergomi takes its names from the answer.
    return {QStringLiteral("Model Calibrator"),
            QStringLiteral("Heston, SABR and rough Bergomi fits to your option prices or implied volatilities, with exact "
                           "parameter Jacobians. Rough Bergomi runs on the packaged surrogate weights."),
            {BenchTab{.id = QStringLiteral("heston"),
                      .label = QStringLiteral("Heston"),
                      .route = QStringLiteral("v1/calib/heston"),
                      .help = QStringLiteral("Maturities T, F, D, at-the-money vols; per option: mat_idx (which maturity), K, "
                                             "is_call, price_mkt; start p0 = (v0, kappa, theta, xi, rho)."),
                      .certificate = true,
                      .render = hestonRender},
             BenchTab{.id = QStringLiteral("sabr"),
                      .label = QStringLiteral("SABR"),
                      .route = QStringLiteral("v1/calib/sabr"),
                      .help = QStringLiteral("Per maturity T and F; per option mat_idx, K, iv_mkt; params0 per maturity "
                                             "(alpha, rho, nu); beta."),
                      .certificate = true,
                      .render = sabrRender},
             BenchTab{.id = QStringLiteral("rbergomi"),
                      .label = QStringLiteral("Rough Bergomi"),
                      .route = QStringLiteral("v1/calib/rbergomi"),
                      .help = QStringLiteral("Per quote: slice_idx (one flat forward variance per slice; H, eta and rho "
                                             "shared), T, k = ln(K/F), iv_mkt. Optional p0, weight, lo, hi."),
                      .certificate = true,
                      .render = rbergomiRender}},
            false};
}

void registerFitModuleScreens(bq::app::ScreenRegistry& r) {
    // The page is given as the function calibration itself, not as a page already built here.
    r.add({.id = bq::app::ids::calibrationModule,
           .title = QStringLiteral("Model Calibrator"),
           .icon = &BqIcons::calib,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("calibration"),
           .page = workbenchPage(calibration)});
}

}  // namespace bq::console

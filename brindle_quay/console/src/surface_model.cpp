/*
 * Turns option rows or a sample answer into expiry slices, and the service's SVI and SSVI answers
 * into the curves, figures, tables and export of a fit. jobSlices or sampleSlices makes the
 * slices, fitBody writes them for the request, and assembleFit joins them with both answers. The
 * slices, the SVI fits and the thetas are matched by position alone, so their order must not
 * change between these steps. Both models give total variance, which volOf turns into volatility.
 * Answers may be shorter than the slices; the functions that draw or list a fit check the lengths
 * and leave out what is lacking.
 */
#include <bq_console/surface_model.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <bq_api/format.h>

#include <bq_console/common.h>
#include <bq_console/results.h>

namespace bq::console::surface {

namespace {

// Stands for a number that is absent or unreadable. It passes through the arithmetic, and
// jsonNumber keeps it out of the JSON.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// number and number0 differ in what a missing value becomes: NaN, which spoils the result visibly,
// or 0, which lets the formula go on without that term.
double number(const Json& o, const char* name) { return dbl(member(o, name)).value_or(kNaN); }
double number0(const Json& o, const char* name) { return dbl(member(o, name)).value_or(0.0); }

// JSON has no way to write NaN or infinity, so a value that is not finite becomes a default Json
// instead.
Json jsonNumber(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// One quote that passed the filters of jobSlices. T is kept for each quote because the slice takes
// the mean of them.
struct Point {
    double k, iv, T;
};

// The numbers of a sample list; throws when an element is not a number.
std::vector<double> numbers(const Json& list, std::size_t expiry, const char* name) {
    std::vector<double> out;
    for (const Json& v : arr(list)) {
        const std::optional<double> d = dbl(v);
        // expiry counts from zero while the message counts from one, as the labels of sampleSlices
        // do: index 0 is reported as expiry 1.
        if (!d)
            throw std::runtime_error("The sample's expiry " + std::to_string(expiry + 1) + " holds a \"" + name +
                                     "\" value that is not a number.");
        out.push_back(*d);
    }
    return out;
}

}  // namespace

QString tooFewQuotesText() {
    // The 5 is written out here, while jobSlices tests kMinQuotes; a change to one needs the same
    // change to the other.
    return QStringLiteral("Not enough out-of-the-money quotes (at least 5 per expiry) to fit a surface.");
}

QString tooFewParametersText() {
    return QStringLiteral("The hosted fit returned too few parameters for these expiries; the curves it lacks are not drawn.");
}

// Keeps the out-of-the-money quotes of one underlying, grouped by expiry. Unusable quotes and thin
// expiries are skipped quietly; it throws only when the underlying is not found or no expiry is
// left.
std::vector<Exp> jobSlices(const ResultTable& rows, const std::optional<QString>& underlying) {
    const ChainGroups groups = groupChain(rows);
    const std::vector<std::pair<QString, std::vector<std::size_t>>>* expiries = nullptr;
    if (underlying)
        for (const auto& g : groups)
            if (g.first == *underlying) expiries = &g.second;
    // This also covers a call without an underlying, since expiries is then never set.
    if (!expiries) throw std::runtime_error("These results hold no rows of the chosen underlying to fit.");
    std::vector<const std::pair<QString, std::vector<std::size_t>>*> ordered;
    for (const auto& e : *expiries) ordered.push_back(&e);
    // Sorting by label first settles ties: the sort by T at the end is stable, so expiries with
    // equal T stay in label order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    const std::size_t cIv = rows.column("iv"), cS = rows.column("S"), cK = rows.column("K"), cT = rows.column("T"),
                      cR = rows.column("r"), cQ = rows.column("q");
    std::vector<Exp> out;
    std::vector<Point> points;
    for (const auto* e : ordered) {
        points.clear();
        for (const std::size_t row : e->second) {
            const double iv = rows.number(cIv, row);
            if (!std::isfinite(iv) || iv <= 0) continue;
            const double S = rows.number(cS, row), K = rows.number(cK, row), T = rows.number(cT, row), r = rows.number(cR, row),
                         q = rows.number(cQ, row);
            // A missing or non-numeric input would make F and k NaN (and
            // send NaN to the fit): such quotes are not used.
            if (!std::isfinite(S) || !std::isfinite(K) || !std::isfinite(T) || !std::isfinite(r) || !std::isfinite(q)) continue;
            // The logarithm below needs a positive S and K, and volOf later divides by T.
            if (S <= 0 || K <= 0 || T <= 0) continue;
            // The forward price. With S 100, r 0.05, q 0.01 and T 0.5 it is 100 * exp(0.02), about
            // 102.02.
            const double F = S * std::exp((r - q) * T);
            if (!std::isfinite(F) || F <= 0) continue;
            const bool call = isCall(rows, row);
            // Calls are kept from the forward upwards and puts below it, so a strike equal to F
            // counts as a call only. With F 102.02, the call at 105 stays and the put at 105 goes.
            if (call ? K < F : K >= F) continue;
            // Log-moneyness is negative for the puts and zero or more for the calls. For K 105 and
            // F 102.02 it is about 0.0288.
            const double k = std::log(K / F);
            if (!std::isfinite(k)) continue;
            points.push_back({k, iv, T});
        }
        // Only this expiry is dropped; the others are still fitted.
        if (points.size() < kMinQuotes) continue;
        // smileGrid takes the first and last k as the ends of its range, so the quotes must be in
        // order of k.
        std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.k < b.k; });
        Exp x;
        x.label = e->first;
        double sumT = 0;
        for (const Point& p : points) {
            x.k.push_back(p.k);
            x.iv.push_back(p.iv);
            sumT += p.T;
        }
        // Rows of one expiry may differ slightly in T, so the slice gets their mean: four quotes
        // at 0.50 and one at 0.55 give 0.51.
        x.T = sumT / static_cast<double>(points.size());
        out.push_back(std::move(x));
    }
    if (out.empty()) throw std::runtime_error(tooFewQuotesText().toStdString());
    std::stable_sort(out.begin(), out.end(), [](const Exp& a, const Exp& b) { return a.T < b.T; });
    return out;
}

// Bad input throws here instead of being skipped as in jobSlices: the sample's fits are already
// made, and leaving out an expiry would pair the later ones with the wrong parameters.
std::vector<Exp> sampleSlices(const Json& sviAnswer) {
    const Json& list = arr(member(obj(member(sviAnswer, "inputs")), "expiries"));
    std::vector<Exp> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& e = obj(list[i]);
        Exp x;
        x.label = QStringLiteral("Expiry ") + QString::number(i + 1);
        const std::optional<double> T = dbl(member(e, "T"));
        if (!T) throw std::runtime_error("The sample's expiry " + std::to_string(i + 1) + " has no numeric T.");
        x.T = *T;
        x.k = numbers(member(e, "k"), i, "k");
        x.iv = numbers(member(e, "iv"), i, "iv");
        // k and iv are paired by index, so lists of different length cannot be matched up.
        if (x.k.size() != x.iv.size())
            throw std::runtime_error("The sample's expiry " + std::to_string(i + 1) + " has " + std::to_string(x.k.size()) +
                                     " k values and " + std::to_string(x.iv.size()) + " iv values.");
        out.push_back(std::move(x));
    }
    if (out.empty()) throw std::runtime_error("The sample answer holds no expiries.");
    return out;
}

// The label is not sent. The answer is tied back to the expiries by their order in this list.
Json fitBody(const std::vector<Exp>& slices) {
    Json expiries = Json::array();
    for (const Exp& e : slices) {
        Json k = Json::array(), iv = Json::array();
        for (double v : e.k) k.push_back(v);
        for (double v : e.iv) iv.push_back(v);
        Json x = Json::object();
        x["k"] = std::move(k);
        x["iv"] = std::move(iv);
        x["T"] = e.T;
        expiries.push_back(std::move(x));
    }
    Json body = Json::object();
    body["expiries"] = std::move(expiries);
    return body;
}

// The lengths of the answers are not checked here, so svi and theta may be shorter than expiries;
// complete() and the curve functions deal with that.
Fit assembleFit(std::vector<Exp> slices, const Json& sviAnswer, const Json& ssviAnswer) {
    Fit f;
    f.expiries = std::move(slices);
    for (const Json& v : arr(member(sviAnswer, "fits"))) f.svi.push_back(obj(v));
    f.ssvi = obj(member(ssviAnswer, "fit"));
    // An unreadable theta stays in the list as NaN, because dropping it would move the later
    // thetas to the wrong expiry.
    for (const Json& v : arr(member(ssviAnswer, "theta"))) f.theta.push_back(dbl(v).value_or(kNaN));
    // calendar stays unset when the answer lacks the member, and figures then shows an empty text.
    if (const Json* calendar = bq_core::findMember(sviAnswer, "calendar_violations_on_grid")) f.calendar = *calendar;
    // The sum of both services' times, not the time waited; a time that is missing counts as 0.
    f.computeMs = number0(sviAnswer, "compute_ms") + number0(ssviAnswer, "compute_ms");
    return f;
}

// Raw SVI total variance at log-moneyness k. With a 0.01, b 0.1, rho -0.5, m 0 and s 0.3, k 0
// gives 0.01 + 0.1 * 0.3 = 0.04. A missing parameter counts as 0.
double svi(const Json& fit, double k) {
    const double a = number0(fit, "a"), b = number0(fit, "b"), rho = number0(fit, "rho"), m = number0(fit, "m"),
                 s = number0(fit, "s");
    const double d = k - m;
    return a + b * (rho * d + std::sqrt(d * d + s * s));
}

// All three parameters are needed. Unlike svi, ssvi does not replace a missing one by 0 but gives
// NaN for the whole curve.
bool ssviUsable(const Json& fit) {
    return dbl(member(fit, "eta")) && dbl(member(fit, "gamma")) && dbl(member(fit, "rho"));
}

double ssvi(const Json& fit, double theta, double k) {
    if (!ssviUsable(fit)) return kNaN;
    const double eta = number(fit, "eta"), gamma = number(fit, "gamma"), rho = number(fit, "rho");
    // phi scales k by a power law in theta, so one set of eta, gamma and rho serves all expiries.
    const double phi = eta / (std::pow(theta, gamma) * std::pow(1 + theta, 1 - gamma));
    const double pk = phi * k;
    // At k 0 the root is 1, so the result is theta itself. That is why the SSVI term curve agrees
    // with the ATM vol in the parameter table.
    return theta / 2 * (1 + rho * pk + std::sqrt((pk + rho) * (pk + rho) + 1 - rho * rho));
}

// Total variance 0.04 at T 0.25 gives sqrt(0.16) = 0.4, a volatility of 40%. A negative variance
// gives NaN.
double volOf(double w, double T) { return std::sqrt(w / T); }

// Compares counts and the presence of the SSVI parameters, not the values: a theta that is NaN
// still counts, so callers that need finite numbers must test them too.
bool complete(const Fit& fit, bool ssviChosen) {
    const std::size_t n = fit.expiries.size();
    if (!ssviChosen) return fit.svi.size() >= n;
    return fit.theta.size() >= n && ssviUsable(fit.ssvi);
}

int clampIndex(int index, std::size_t count) {
    // Zero is returned for an empty list as well, so callers must check for emptiness before
    // indexing. With 3 entries, 7 becomes 2 and -1 becomes 0.
    if (count == 0 || index < 0) return 0;
    return std::min(index, static_cast<int>(count) - 1);
}

std::optional<double> rmse(const Fit& fit, bool ssviChosen) {
    // SSVI has one error for the whole surface. The SVI figure below is the plain mean over its
    // expiries: 0.002 and 0.004 give 0.003, however many quotes each has.
    if (ssviChosen) return dbl(member(fit.ssvi, "rmse"));
    double sum = 0;
    for (const Json& s : fit.svi) sum += number0(s, "rmse");
    return sum / static_cast<double>(fit.svi.size());  // NaN without fits: no text
}

std::vector<std::pair<QString, QString>> figures(const Fit& fit, bool ssviChosen) {
    std::size_t quotes = 0;
    for (const Exp& e : fit.expiries) quotes += e.k.size();
    const std::optional<double> err = rmse(fit, ssviChosen);
    std::vector<std::pair<QString, QString>> out;
    out.emplace_back(QStringLiteral("Expiries fitted"), QString::number(fit.expiries.size()));
    out.emplace_back(QStringLiteral("Quotes used"), bq_api::bqInt(Json(static_cast<std::int64_t>(quotes))));
    // A missing error and a NaN both reach the formatter as a default Json, never as a number.
    out.emplace_back(QStringLiteral("RMSE (vol)"), bq_api::bqPct(err ? jsonNumber(*err) : Json(), 3));
    if (ssviChosen)
        out.emplace_back(QStringLiteral("Arbitrage"), QStringLiteral("Free by construction"));
    else
        out.emplace_back(QStringLiteral("Calendar crossings (SVI)"),
                         fit.calendar ? QString::fromStdString(valueText(*fit.calendar)) : QString());
    out.emplace_back(QStringLiteral("Fit time"), bq_api::bqNum(jsonNumber(fit.computeMs), 1) + QStringLiteral(" ms"));
    return out;
}

std::vector<double> smileGrid(const Exp& e) {
    std::vector<double> out;
    if (e.k.empty()) return out;
    const double first = e.k.front(), last = e.k.back();
    out.reserve(kGridPoints);
    // Evenly spaced points that include both ends. Multiplying by j first keeps the sum in
    // doubles; j / (kGridPoints - 1) on its own would be an integer division.
    for (int j = 0; j < kGridPoints; ++j) out.push_back(first + (last - first) * j / (kGridPoints - 1));
    return out;
}

Points smileQuotes(const Exp& e) {
    Points out;
    const std::size_t n = std::min(e.k.size(), e.iv.size());
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(e.k[i], e.iv[i]);
    return out;
}

// The curve covers only the range of k that was quoted. It comes back empty when the expiry is out
// of range or its parameters are lacking, which the chart gets as a series without points.
Points smileCurve(const Fit& fit, bool ssviChosen, std::size_t expiry) {
    Points out;
    if (expiry >= fit.expiries.size()) return out;
    const Exp& e = fit.expiries[expiry];
    if (ssviChosen) {
        if (expiry >= fit.theta.size() || !ssviUsable(fit.ssvi)) return out;
        const double theta = fit.theta[expiry];
        for (double x : smileGrid(e)) out.emplace_back(x, volOf(ssvi(fit.ssvi, theta, x), e.T));
    } else {
        if (expiry >= fit.svi.size()) return out;
        const Json& s = fit.svi[expiry];
        for (double x : smileGrid(e)) out.emplace_back(x, volOf(svi(s, x), e.T));
    }
    return out;
}

Points termCurve(const Fit& fit, bool ssviChosen) {
    Points out;
    for (std::size_t j = 0; j < fit.expiries.size(); ++j) {
        const double T = fit.expiries[j].T;
        if (ssviChosen) {
            // Stopping is enough, since a list that is too short lacks its last entries: 4
            // expiries with 2 thetas give 2 points.
            if (j >= fit.theta.size() || !ssviUsable(fit.ssvi)) break;
            out.emplace_back(T, volOf(ssvi(fit.ssvi, fit.theta[j], 0), T));
        } else {
            if (j >= fit.svi.size()) break;
            out.emplace_back(T, volOf(svi(fit.svi[j], 0), T));
        }
    }
    return out;
}

// Given in percent: theta 0.04 at T 0.25 is 40. An undefined volatility gives an empty text.
QString atmVolText(double theta, double T) {
    const double v = volOf(theta, T) * 100;
    if (!std::isfinite(v)) return QString();
    return bq_api::bqNum(Json(v), 3) + QLatin1Char('%');
}

std::vector<TableBlock> parameterTables(const Fit& fit, bool ssviChosen) {
    // Static so that the reference s below can bind to it for an expiry without a fit; such an
    // expiry still gets its row with label and T.
    static const Json none;
    std::vector<TableBlock> out;
    if (!ssviChosen) {
        TableBlock t;
        t.columns = {"Expiry", "T", "a", "b", "\u03c1", "m", "\u03c3", "RMSE"};
        for (std::size_t j = 0; j < fit.expiries.size(); ++j) {
            const Json& s = j < fit.svi.size() ? fit.svi[j] : none;
            Json row = Json::object();
            // The keys of a row repeat the column headings exactly, so renaming a heading means
            // changing it in both places.
            row["Expiry"] = fit.expiries[j].label.toStdString();
            row["T"] = jsonNumber(fit.expiries[j].T);
            row["a"] = member(s, "a");
            row["b"] = member(s, "b");
            row["\u03c1"] = member(s, "rho");
            row["m"] = member(s, "m");
            // This column holds the SVI parameter s, a parameter of the curve and not a
            // volatility.
            row["\u03c3"] = member(s, "s");
            row["RMSE"] = member(s, "rmse");
            t.rows.push_back(std::move(row));
        }
        out.push_back(std::move(t));
        return out;
    }
    TableBlock params;
    params.columns = {"\u03c1", "\u03b7", "\u03b3", "RMSE"};
    Json row = Json::object();
    row["\u03c1"] = member(fit.ssvi, "rho");
    row["\u03b7"] = member(fit.ssvi, "eta");
    row["\u03b3"] = member(fit.ssvi, "gamma");
    row["RMSE"] = member(fit.ssvi, "rmse");
    params.rows.push_back(std::move(row));
    out.push_back(std::move(params));
    TableBlock thetas;
    thetas.columns = {"Expiry", "T", "\u03b8 (ATM total variance)", "ATM vol"};
    for (std::size_t j = 0; j < fit.expiries.size(); ++j) {
        // An expiry without a theta keeps its row; the NaN becomes a default Json in one cell and
        // an empty text in the other.
        const double theta = j < fit.theta.size() ? fit.theta[j] : kNaN;
        Json r = Json::object();
        r["Expiry"] = fit.expiries[j].label.toStdString();
        r["T"] = jsonNumber(fit.expiries[j].T);
        r["\u03b8 (ATM total variance)"] = jsonNumber(theta);
        r["ATM vol"] = atmVolText(theta, fit.expiries[j].T).toStdString();
        thetas.rows.push_back(std::move(r));
    }
    out.push_back(std::move(thetas));
    return out;
}

QString expiryOption(const Exp& e) {
    // A label "Expiry 1" with T 0.25 reads "Expiry 1 · T 0.2500". A T that is not finite is
    // written as NaN, infinity included.
    return e.label + QStringLiteral(" \u00b7 T ") + (std::isfinite(e.T) ? QString::number(e.T, 'f', 4) : QStringLiteral("NaN"));
}

Json exportJson(const Fit& fit, bool ssviChosen) {
    Json out = Json::object();
    // model only records which one was on screen; the parameters of both are written below in
    // either case.
    out["model"] = ssviChosen ? "ssvi" : "svi";
    Json expiries = Json::array();
    for (const Exp& e : fit.expiries) {
        Json x = Json::object();
        x["expiry"] = e.label.toStdString();
        x["T"] = jsonNumber(e.T);
        expiries.push_back(std::move(x));
    }
    out["expiries"] = std::move(expiries);
    Json sviFits = Json::array();
    for (const Json& s : fit.svi) sviFits.push_back(s);
    out["svi"] = std::move(sviFits);
    out["ssvi"] = fit.ssvi;
    Json theta = Json::array();
    // Unreadable thetas keep their place here too, so that entry j still belongs to entry j of
    // expiries.
    for (double t : fit.theta) theta.push_back(jsonNumber(t));
    out["theta"] = std::move(theta);
    return out;
}

QString exportName(const std::optional<QString>& underlying, bool ssviChosen) {
    // Without an underlying the name falls back to SAMPLE, as in
    // brindle-quay-surface-SAMPLE-ssvi.json.
    const QString u = underlying && !underlying->isEmpty() ? safeFileName(*underlying) : QStringLiteral("SAMPLE");
    return QStringLiteral("brindle-quay-surface-") + u + QLatin1Char('-') +
           (ssviChosen ? QStringLiteral("ssvi") : QStringLiteral("svi")) + QStringLiteral(".json");
}

}  // namespace bq::console::surface

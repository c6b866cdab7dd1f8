#pragma once
// The numbers of the console surface page, free of widgets: the expiry
// slices made from a job's result rows (out-of-the-money quotes in
// log-moneyness) or from the sample answer, the body of the two hosted fits,
// the fit assembled from their answers, the two fitted models evaluated, and
// what the fitted view shows and exports (figures, tables, curves, JSON).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include <bq_core/json.h>

#include <bq_console/answer_readers.h>
#include <bq_console/result_table.h>

namespace bq::console::surface {

using bq_core::Json;

// One expiry slice.
struct Exp {
    QString label;           // the expiry key, or "Expiry " and the 1-based position for the sample
    double T = 0;            // years: the mean of the kept quotes' T
    std::vector<double> k;   // ln(K / F), ascending
    std::vector<double> iv;  // the same quotes' implied volatility
};

// The result of one fit (both models).
struct Fit {
    std::vector<Exp> expiries;     // as sent: ascending T (the sample's in its own order)
    std::vector<Json> svi;         // the SVI answer's "fits"; an element that is not an object is {}
    Json ssvi = Json::object();    // the SSVI answer's "fit"
    std::vector<double> theta;     // the SSVI answer's "theta" (NaN for an element that is not a number)
    std::optional<Json> calendar;  // the SVI answer's "calendar_violations_on_grid"
    double computeMs = 0;          // both answers' "compute_ms"
};

// The fewest out-of-the-money quotes an expiry needs.
inline constexpr std::size_t kMinQuotes = 5;
// The points of the smile's model curve.
inline constexpr int kGridPoints = 81;

QString tooFewQuotesText();
// The neutral note of an answer with too few parameters for its curves.
QString tooFewParametersText();

// The slices of one underlying's rows: expiries in key order; per expiry the
// quotes with a finite positive iv, finite S, K, T, r and q, and S, K and T
// above zero, out of the money against F = S·e^((r − q)·T) (the call kept and
// the put dropped at K = F); at least kMinQuotes each; sorted by T. Throws
// std::runtime_error with the sentence when nothing is left.
std::vector<Exp> jobSlices(const ResultTable& rows, const std::optional<QString>& underlying);
// The sample's slices from the SVI sample answer ("inputs" → "expiries").
// Throws std::runtime_error when an expiry's T is not a number, an element
// of "k" or "iv" is not a number, the two lists differ in length, or there
// is no expiry.
std::vector<Exp> sampleSlices(const Json& sviAnswer);

// {"expiries": [{"k", "iv", "T"}, ...]} in the slices' order.
Json fitBody(const std::vector<Exp>& slices);
// The fit of the slices and the two answers.
Fit assembleFit(std::vector<Exp> slices, const Json& sviAnswer, const Json& ssviAnswer);

// Raw SVI total variance; a missing or non-numeric parameter counts as 0.
double svi(const Json& fit, double k);
// SSVI total variance at θ; NaN unless "eta", "gamma" and "rho" are numbers.
double ssvi(const Json& fit, double theta, double k);
// √(w / T).
double volOf(double w, double T);
// True when the SSVI fit's "eta", "gamma" and "rho" are numbers.
bool ssviUsable(const Json& fit);
// True when the answer holds the parameters of every expiry's curve for the
// chosen model (one SVI fit per expiry; one θ per expiry and a usable SSVI fit).
bool complete(const Fit& fit, bool ssviChosen);

// The expiry index within 0 .. count − 1 (0 without expiries).
int clampIndex(int index, std::size_t count);

// The headline figures: label and value text, in order.
std::vector<std::pair<QString, QString>> figures(const Fit& fit, bool ssviChosen);
// The RMSE the figures show: the mean SVI "rmse" or the SSVI "rmse".
std::optional<double> rmse(const Fit& fit, bool ssviChosen);

// The smile's grid: kGridPoints values from the first to the last k.
std::vector<double> smileGrid(const Exp& e);
using Points = std::vector<std::pair<double, double>>;
// The quotes of an expiry.
Points smileQuotes(const Exp& e);
// The model curve over the grid; empty when the answer lacks that expiry's
// parameters.
Points smileCurve(const Fit& fit, bool ssviChosen, std::size_t expiry);
// The at-the-money σ of every expiry whose parameters the answer holds.
Points termCurve(const Fit& fit, bool ssviChosen);

// The parameter tables: SVI one table; SSVI the parameter row and the θ table.
std::vector<TableBlock> parameterTables(const Fit& fit, bool ssviChosen);
// √(θ / T) · 100 with 3 decimals and "%", "" when not finite.
QString atmVolText(double theta, double T);
// The text of one option of the smile's expiry choice.
QString expiryOption(const Exp& e);

// The export: {"model", "expiries", "svi", "ssvi", "theta"}.
Json exportJson(const Fit& fit, bool ssviChosen);
// "brindle-quay-surface-<underlying>-<svi|ssvi>.json", the underlying made
// safe for a file name, "SAMPLE" when there is none.
QString exportName(const std::optional<QString>& underlying, bool ssviChosen);

}  // namespace bq::console::surface

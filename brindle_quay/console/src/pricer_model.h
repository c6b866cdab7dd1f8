#pragma once
// The console pricer's requests and answers, free of widgets: the Greek names
// and labels both tabs show, the contract kind code, reading one typed
// number, the bodies of the single contract (value and Greeks, the σ solve),
// and the batch: its text checked and split by exercise style, one body per
// style, the answers' Greeks merged back into the rows, the priced columns
// and the summary line. Failures are std::runtime_error with the sentence the
// page shows.
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <bq_core/json.h>

#include <bq_console/answer_readers.h>

namespace bq::console::pricer {

using bq_core::Json;

// The Greek names in the order of every table and column list.
const std::vector<std::string>& greekOrder();
// The label of each name of greekOrder.
const std::map<std::string, std::string>& greekLabels();
// The label of a name; a name without one is shown as itself.
std::string greekLabel(const std::string& name);

// "kind" of a Greeks request: European 0 for a call and 1 for a put;
// American 1 for a call and 0 for a put.
int kindCode(bool call, bool american);

// ---- single contract -----------------------------------------------------------

// The typed text as a number: surrounding blanks trimmed, a decimal number
// ("1e2", "+3", ".5" included), finite. Else "<key> must be a number".
double numberOf(const std::string& key, std::string_view text);

// The base members "S", "K", "T", "r", "q", each a list of one number.
Json baseMembers(double S, double K, double T, double r, double q);
// "v1/greeks/named": the base, "sigma", "kind", "american", then
// "certificate" when given (only without a solve).
Json greeksBody(const Json& base, double sigma, int kind, bool american, std::optional<bool> certificate);
// "v1/iv/european/spot" or "v1/iv/american": the base, "price", "is_call",
// "greeks" false, "certificate".
Json ivBody(const Json& base, double price, bool call, bool certificate);
// The route of the σ solve.
const char* ivRoute(bool american);
// The solved σ: the first element of "sigma" when it is a finite number.
std::optional<double> solvedSigma(const Json& ivAnswer);
// The sentence when the solve gives no σ.
extern const char* const kNoSigma;
// The Greeks answer after a solve: the σ answer's "certificate" (none when
// it had none) and the sum of both "compute_ms" (a missing one counts 0).
Json solvedAnswer(Json greeksAnswer, const Json& ivAnswer);
// "Theoretical value": the first element of the answer's Greek "price" at 6
// decimals ("" when there is none).
std::string theoreticalValue(const Json& answer);
// The "Greek"/"Value" table of an answer: each name of greekOrder but
// "price" that its "greeks" holds, the value at 8 decimals ("" when the
// member is not a list).
TableBlock greekTable(const Json& answer);

// ---- batch ---------------------------------------------------------------------

inline constexpr std::size_t kBatchMostRows = 5000;
inline constexpr int kBatchShownRows = 1000;

struct BatchPlan {
    std::vector<Json> rows;             // objects, input order
    std::vector<std::size_t> european;  // indices into rows, in order
    std::vector<std::size_t> american;
};

// The style and type rules of a row: American when "style" in lower case
// begins with "a" (missing: European); a call when "type" in upper case
// begins with "C" (missing: a call).
bool isAmerican(const Json& row);
bool isCallRow(const Json& row);

// Parses the CSV text (trimmed, one line end added), checks the count and
// the six required numbers of every row ("Row N: <col> must be a number",
// the header being row 1; NaN and infinities are not numbers a request can
// carry) and splits the rows by style.
BatchPlan planBatch(std::string_view text);

// The request of one group: "S" … "sigma" as parsed, "kind", "american".
Json batchBody(const BatchPlan& plan, bool american);

// Checks that every member of the answer's "greeks" is a list with a value
// for each of `rows` rows sent; throws with a sentence naming the first
// member that is not.
void checkGreeks(const Json& answer, std::size_t rows);
// Sets row[name] = list[i] for the group's rows, in the answer's order
// (checkGreeks first).
void mergeGreeks(BatchPlan& plan, bool american, const Json& answer);

// "S" to "style", then each name of greekOrder some row has.
std::vector<std::string> batchColumns(const std::vector<Json>& rows);
// "<n> options priced in <s> s round trip (<e> European, <a> American)."
std::string batchSummary(std::size_t rows, double seconds, std::size_t european, std::size_t american);

// The example text of the batch tab.
extern const char* const kBatchExample;

}  // namespace bq::console::pricer

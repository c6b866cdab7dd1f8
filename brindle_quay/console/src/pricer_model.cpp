/*
 * Turns typed inputs and pasted CSV into request bodies, and answers back into display values,
 * with no widget or network call. A single contract starts from baseMembers; greeksBody and ivBody
 * each extend a copy, so one base can serve a σ solve and the pricing after it. A batch goes
 * through planBatch, batchBody for a style, then mergeGreeks on the same plan. The plan's index
 * lists tie position k of a request to its row, so they must not change between sending and
 * merging.
 */
#include <bq_console/pricer_model.h>

#include <algorithm>
#include <cmath>

#include <bq_api/csv_text.h>
#include <bq_api/format.h>
#include <bq_core/number_text.h>
#include <bq_data/greeks.h>

namespace bq::console::pricer {

namespace {

// planBatch validates these columns and batchBody sends them, so a name added here becomes both a
// mandatory CSV column and a request member.
constexpr const char* kRequired[] = {"S", "K", "T", "r", "q", "sigma"};

// The view points into the caller's text and must not outlive it. Comparing characters directly
// avoids std::isspace, which depends on the locale and is undefined for negative char values such
// as UTF-8 bytes.
std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A single contract goes out as lists of length one, the same shape batchBody builds for many
// rows.
Json one(double v) { return Json::array({v}); }

// The text a rule reads from a cell: a text as it is, anything else as a
// cell shows it.
std::string ruleText(const Json& row, const char* column) {
    // A missing column and an empty text both come back empty, so isAmerican and isCallRow test
    // for the member before calling this.
    const Json* v = bq_core::findMember(row, column);
    if (!v) return {};
    return v->is_string() ? v->get_ref<const std::string&>() : valueText(*v);
}

// The answer's "greeks" object, else an empty one.
const Json& greeksOf(const Json& answer) {
    // Static because a reference to it is returned; a plain local would dangle.
    static const Json none = Json::object();
    const Json* g = bq_core::findMember(answer, "greeks");
    return g && g->is_object() ? *g : none;
}

bool finiteNumber(const Json* v) {
    if (!v || !v->is_number()) return false;
    // An integer needs no further test, since only a floating value can be NaN or infinite.
    return v->is_number_integer() || std::isfinite(v->get<double>());
}

}  // namespace

const char* const kNoSigma = "No \u03C3 for that price (it may be below intrinsic value or above the upper bound).";

// Three European calls and three American puts, so the example fills both groups of a plan.
const char* const kBatchExample =
    "S,K,T,r,q,sigma,type,style\n"
    "100,90,0.25,0.04,0.01,0.24,C,european\n"
    "100,100,0.25,0.04,0.01,0.22,C,european\n"
    "100,110,0.25,0.04,0.01,0.21,C,european\n"
    "100,90,0.25,0.04,0.01,0.24,P,american\n"
    "100,100,0.25,0.04,0.01,0.22,P,american\n"
    "100,110,0.25,0.04,0.01,0.21,P,american\n";

const std::vector<std::string>& greekOrder() {
    static const std::vector<std::string> order = {"price", "delta", "gamma", "vega",  "theta",     "rho",  "phi",
                                                   "vanna", "charm", "volga", "veta",  "vera",      "speed", "color",
                                                   "zomma", "ultima", "vanna_vol", "rho2", "phi2", "delta_rho"};
    return order;
}

const std::map<std::string, std::string>& greekLabels() {
    static const std::map<std::string, std::string> labels = [] {
        std::map<std::string, std::string> m;
        for (const bq::data::NamedGreek& g : bq::data::namedGreeks()) m[g.key] = g.name;
        return m;
    }();
    return labels;
}

std::string greekLabel(const std::string& name) {
    const auto& labels = greekLabels();
    const auto it = labels.find(name);
    return it == labels.end() ? name : it->second;
}

// The code means nothing without the style: 1 is a put in a European request and a call in an
// American one. A body's "kind" and "american" must therefore come from the same choice.
int kindCode(bool call, bool american) { return american ? (call ? 1 : 0) : (call ? 0 : 1); }

// ---- single contract -----------------------------------------------------------

double numberOf(const std::string& key, std::string_view text) {
    bq_core::ParseNumberOptions o;
    o.allowPlus = true;
    o.allowBarePoint = true;
    const std::optional<double> v = bq_core::parseDouble(trimmed(text), o);
    // The finite check stands apart from the parse, so an infinity or NaN is refused with the same
    // sentence as unreadable text.
    if (!v || !std::isfinite(*v)) throw std::runtime_error(key + " must be a number");
    return *v;
}

Json baseMembers(double S, double K, double T, double r, double q) {
    Json b = Json::object();
    b["S"] = one(S);
    b["K"] = one(K);
    b["T"] = one(T);
    b["r"] = one(r);
    b["q"] = one(q);
    return b;
}

Json greeksBody(const Json& base, double sigma, int kind, bool american, std::optional<bool> certificate) {
    Json b = base;
    b["sigma"] = one(sigma);
    b["kind"] = Json::array({kind});
    b["american"] = american;
    // Not given and false are different requests: without a value the member is not sent at all.
    if (certificate) b["certificate"] = *certificate;
    return b;
}

Json ivBody(const Json& base, double price, bool call, bool certificate) {
    Json b = base;
    b["price"] = one(price);
    // A call is 1 here for both styles, unlike in kindCode, so the two codes are not
    // interchangeable.
    b["is_call"] = Json::array({call ? 1 : 0});
    b["greeks"] = false;
    b["certificate"] = certificate;
    return b;
}

const char* ivRoute(bool american) { return american ? "v1/iv/american" : "v1/iv/european/spot"; }

std::optional<double> solvedSigma(const Json& ivAnswer) {
    const Json* member = bq_core::findMember(ivAnswer, "sigma");
    // A missing member, a non-list, an empty list and a non-finite element all end as nullopt, so
    // the caller has a single case to handle.
    if (!member || !member->is_array() || member->empty()) return std::nullopt;
    const Json& list = *member;
    const std::optional<double> s = dbl(list[0]);
    if (!s || !std::isfinite(*s)) return std::nullopt;
    return s;
}

Json solvedAnswer(Json greeksAnswer, const Json& ivAnswer) {
    // Setting or erasing a member by name throws on a list or a text, so such an answer becomes an
    // empty object first.
    if (!greeksAnswer.is_object()) greeksAnswer = Json::object();
    const Json* ivCert = bq_core::findMember(ivAnswer, "certificate");
    // A certificate that came with the Greeks answer never survives: it is replaced by the solve's
    // or erased.
    if (ivCert && ivCert->is_object())
        greeksAnswer["certificate"] = *ivCert;
    else
        greeksAnswer.erase("certificate");
    const Json* a = bq_core::findMember(greeksAnswer, "compute_ms");
    const Json* b = bq_core::findMember(ivAnswer, "compute_ms");
    // With 12 in the Greeks answer and no time in the solve, the sum is 12 + 0 = 12.
    const double sum = (a ? dbl(*a).value_or(0) : 0) + (b ? dbl(*b).value_or(0) : 0);
    greeksAnswer["compute_ms"] = sum;
    return greeksAnswer;
}

std::string theoreticalValue(const Json& answer) {
    const Json* price = bq_core::findMember(greeksOf(answer), "price");
    if (!price || !price->is_array() || price->empty()) return {};
    return bq_api::bqNum((*price)[0], 6).toStdString();
}

TableBlock greekTable(const Json& answer) {
    TableBlock t;
    t.columns = {"Greek", "Value"};
    // greekOrder yields at most 19 rows once "price" is left out, so this limit never cuts the
    // table.
    t.limit = 500;
    const Json& greeks = greeksOf(answer);
    // Walking greekOrder instead of the answer fixes the row order and leaves out names the list
    // does not know.
    for (const std::string& name : greekOrder()) {
        if (name == "price") continue;
        const Json* v = bq_core::findMember(greeks, name);
        if (!v) continue;
        Json row = Json::object();
        row["Greek"] = greekLabel(name);
        row["Value"] = v->is_array() && !v->empty() ? bq_api::bqNum((*v)[0], 8).toStdString() : std::string();
        t.rows.push_back(std::move(row));
    }
    return t;
}

// ---- batch ---------------------------------------------------------------------

bool isAmerican(const Json& row) {
    if (!bq_core::findMember(row, "style")) return false;
    const std::string s = ruleText(row, "style");
    // Only the first character counts, so "a" and "Amer" are both American, while an empty text is
    // European.
    return !s.empty() && (s[0] == 'a' || s[0] == 'A');
}

bool isCallRow(const Json& row) {
    if (!bq_core::findMember(row, "type")) return true;
    const std::string s = ruleText(row, "type");
    // Only a missing column defaults to a call. A text that is present is a put unless it starts
    // with c or C, an empty one included.
    return !s.empty() && (s[0] == 'c' || s[0] == 'C');
}

BatchPlan planBatch(std::string_view text) {
    std::string input(trimmed(text));
    // Trimming removed the trailing line ends, so the last row ends in exactly one however the
    // text was pasted.
    input += '\n';
    bq_api::CsvText csv = bq_api::parseCsvText(input);
    if (csv.rows.empty()) throw std::runtime_error("No rows.");
    if (csv.rows.size() > kBatchMostRows) throw std::runtime_error("At most 5,000 rows here.");
    BatchPlan plan;
    plan.rows.reserve(csv.rows.size());
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        std::vector<Json>& cells = csv.rows[i];
        // Cells beyond the header are dropped, and a short line leaves its last columns unset,
        // which the check below refuses if one is required. When a header name repeats, the later
        // cell wins.
        const std::size_t n = std::min(csv.header.size(), cells.size());
        Json row = Json::object();
        for (std::size_t c = 0; c < n; ++c) row[csv.header[c]] = std::move(cells[c]);
        // The first data row has i = 0 and is reported as "Row 2". One bad cell ends the whole
        // batch, so no partial plan is returned.
        for (const char* column : kRequired)
            if (!finiteNumber(bq_core::findMember(row, column)))
                throw std::runtime_error("Row " + std::to_string(i + 2) + ": " + column + " must be a number");
        (isAmerican(row) ? plan.american : plan.european).push_back(i);
        // No row is skipped, so i is also this row's place in plan.rows and the index just stored
        // stays right. The move comes last because the style is read from the row.
        plan.rows.push_back(std::move(row));
    }
    return plan;
}

Json batchBody(const BatchPlan& plan, bool american) {
    // For rows of style European, American, European the groups are {0, 2} and {1}, so the
    // European "S" list holds the values of rows 0 and 2. An empty group gives empty lists.
    const std::vector<std::size_t>& group = american ? plan.american : plan.european;
    Json body = Json::object();
    for (const char* column : kRequired) {
        Json list = Json::array();
        list.get_ref<Json::array_t&>().reserve(group.size());
        // Reading a member of a const row requires that it exists, which planBatch has ensured for
        // these columns.
        for (std::size_t i : group) list.push_back(plan.rows[i][column]);
        body[column] = std::move(list);
    }
    Json kinds = Json::array();
    kinds.get_ref<Json::array_t&>().reserve(group.size());
    for (std::size_t i : group) kinds.push_back(kindCode(isCallRow(plan.rows[i]), american));
    body["kind"] = std::move(kinds);
    body["american"] = american;
    return body;
}

void checkGreeks(const Json& answer, std::size_t rows) {
    // An answer without a "greeks" object passes, having no member to check, and so does a list
    // longer than the rows sent.
    const Json& greeks = greeksOf(answer);
    for (auto it = greeks.begin(); it != greeks.end(); ++it)
        if (!it.value().is_array() || it.value().size() < rows)
            throw std::runtime_error("The answer's \"" + it.key() + "\" does not hold a value for each of the " +
                                     std::to_string(rows) + " rows sent.");
}

void mergeGreeks(BatchPlan& plan, bool american, const Json& answer) {
    const std::vector<std::size_t>& group = american ? plan.american : plan.european;
    // Checked before the first write, so a short list throws with the plan still unchanged.
    checkGreeks(answer, group.size());
    const Json& greeks = greeksOf(answer);
    for (auto it = greeks.begin(); it != greeks.end(); ++it) {
        const Json& list = it.value();
        // With the group {1, 3}, list[0] goes to row 1 and list[1] to row 3. A CSV column that
        // shares a Greek's name is overwritten.
        for (std::size_t k = 0; k < group.size(); ++k) plan.rows[group[k]][it.key()] = list[k];
    }
}

std::vector<std::string> batchColumns(const std::vector<Json>& rows) {
    std::vector<std::string> columns = {"S", "K", "T", "r", "q", "sigma", "type", "style"};
    const std::vector<std::string>& order = greekOrder();
    // Presence is gathered over the rows because the two styles are answered separately and may
    // bring different Greeks.
    std::vector<bool> present(order.size(), false);
    std::size_t found = 0;
    for (const Json& row : rows) {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (!present[i] && row.contains(order[i])) {
                present[i] = true;
                ++found;
            }
        if (found == order.size()) break;
    }
    // A second pass in greekOrder keeps the column order independent of which row brought a name
    // first.
    for (std::size_t i = 0; i < order.size(); ++i)
        if (present[i]) columns.push_back(order[i]);
    return columns;
}

std::string batchSummary(std::size_t rows, double seconds, std::size_t european, std::size_t american) {
    return std::to_string(rows) + " options priced in " + bq_core::fixedText(seconds, 2) + " s round trip (" +
           std::to_string(european) + " European, " + std::to_string(american) + " American).";
}

}  // namespace bq::console::pricer

#pragma once
// The seeded firm's compute answers for the console's results pages: the
// sample chain and its full set of partials, European partials to third
// order for the contracts sent, the synthetic option history and the history
// of quotes sent, and the firm's results files (CSV and Parquet). Prices come
// from the Black-Scholes formula; partials are central differences of it, so
// the numbers are consistent with each other without being the engine's.
#include <optional>
#include <string>

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace bq::testing {

using FirmJson = nlohmann::ordered_json;

// The sample chain's inputs (two expiries, five strikes, calls and puts) and
// its answer {"inputs", "greeks"}.
FirmJson firmSampleInputs();
FirmJson firmSampleChain();
// The 56 exponent lists (index 0 is the price) in the variable order spot,
// volatility, time, rate, dividend.
FirmJson firmMonomials();
// {"monomials", "derivatives"} of the sample chain, one list per contract in
// the chain's order.
FirmJson firmSampleFull();
// {"monomials", "derivatives"} for the lists "S", "K", "T", "r", "q",
// "sigma", "kind" of a request; none with a sentence in *error when the lists
// are missing or of different lengths.
std::optional<FirmJson> firmEuropeanPartials(const FirmJson& body, std::string* error);
// The synthetic market's history: {"columns", "rows", "data"} for "sym",
// "call", "days", "steps", "seed", "chain", "fields" and "K".
std::optional<FirmJson> firmSyntheticHistory(const FirmJson& body, std::string* error);
// The history of the quotes in "rows" (column-wise; a single value is used
// for every row) for the comma-separated "fields": {"columns", "rows",
// "data", "compute_ms"}, or {"csv"} when "format" is "csv".
std::optional<FirmJson> firmComputedHistory(const FirmJson& body, std::string* error);
// A finished job's results file: a small chain of two underlyings'
// expiries with prices, σ and first-order Greeks (one unsolved row).
QByteArray firmResultsCsv();
QByteArray firmResultsParquet();

}  // namespace bq::testing

#pragma once
// The option quote model: one quote, one loaded chain, the import's options
// and the import's error.
#include <bq_data/compact.h>
#include <bq_data/progress.h>
#include <bq_data/value.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bq::data {

using OptionalTime = Sentinel<TimePoint, MinAbsent<TimePoint>>;

// 160 bytes and no allocation for the common texts (roots, OSI symbols,
// dates, numeric ids): a million of them are common.
struct Quote {
    ShortText<12> underlying{};  // "ALL" when the source names none
    ShortText<12> expiry{};      // yyyy-mm-dd, or empty when only T is known
    double strike = 0;
    bool call = true;
    bool american = false;
    double price = 0;
    double spot = 0;
    double T = 0;  // years of 365 days
    double r = 0;
    double q = 0;
    OptionalDouble bid{};  // NaN when absent
    OptionalDouble ask{};
    OptionalText<22> contract{};  // an OSI symbol fits inline
    OptionalTime ts{};
    OptionalText<16> id{};
    OptionalDouble oi{};  // stays writable: filled for synthetic chains after import
    OptionalDouble dealerPos{};

    // The contract when present, else "underlying expiry C|P strike" (strike with 2 decimals).
    std::string label() const;
};
static_assert(sizeof(Quote) <= 160);

struct DatasetOptions {
    std::string delay;
    bool synthetic = false;
};

class Dataset {
public:
    Dataset(std::string name, std::vector<Quote> quotes, std::string source, DatasetOptions options = {});

    std::string name;
    std::string source;  // "sample", "ibkr", "alpaca" or a file kind
    std::string delay;
    bool synthetic = false;
    std::vector<Quote> quotes;
    std::map<std::string, std::vector<double>> computed;
    std::chrono::system_clock::time_point loaded;
    std::chrono::microseconds elapsed{0};

    // Distinct underlyings, sorted by code units.
    std::vector<std::string> underlyings() const;
    // Distinct expiry keys of one underlying, sorted by code units.
    std::vector<std::string> expiries(const std::string& underlying) const;
    // The expiry, or "T=" and T with 4 decimals when the expiry is empty.
    static std::string expiryKey(const Quote& quote);
};

struct LoadOptions {
    double rate = 0.04;
    std::map<std::string, double> yields;
    std::map<std::string, double> spots;
    std::optional<TimePoint> valuationTime;
    std::map<std::string, std::string> mapping;  // canonical field -> header text
    ImportProgress* progress = nullptr;          // not owned; may be null
};

class LoadIssue : public std::exception {
public:
    LoadIssue(std::string message, std::vector<std::string> missingSpots, std::vector<std::string> headers)
        : message(std::move(message)), missingSpots(std::move(missingSpots)), headers(std::move(headers)) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
    std::vector<std::string> missingSpots;  // sorted
    std::vector<std::string> headers;
    bool asksDateOrder = false;  // the mapping should name the order of slashed dates
};

// "Mar 20 · 7d": month, day and whole days to expiry, in local time.
std::string expiryLabel(const Quote& quote, std::chrono::system_clock::time_point now);

}  // namespace bq::data

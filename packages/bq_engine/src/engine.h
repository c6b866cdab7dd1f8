// The engine interface shared by the local and the hosted engine, and the
// result records both return.
#pragma once

#include <bq_data/quote.h>
#include <bq_engine/gex.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace bq_engine {

enum class EngineKind { embedded = 0, hosted = 1 };

// "EngineKind.embedded" / "EngineKind.hosted".
QString engineKindText(EngineKind kind);

// Columns by name, kept in insertion order.
using Columns = std::vector<std::pair<QString, std::vector<double>>>;

struct BookResult {
    Columns columns;
    std::optional<QString> certificate;
    int64_t millis = 0;
    int64_t solved = 0;
    std::optional<QString> error;
};

struct SviFit {
    double a = 0, b = 0, rho = 0, m = 0, s = 0;
    double rmse = 0;
    double minG = 0;
    int64_t status = 0;
    nlohmann::ordered_json toJson() const;
};

struct SsviFit {
    double rho = 0, eta = 0, gamma = 0;
    double rmse = 0;
    std::vector<double> theta;
    int64_t status = 0;
    nlohmann::ordered_json toJson() const;
};

// The constraints of the SSVI fit that bind: gamma on its bound 1/2, the
// wings on eta (1 + |rho|) = 2, rho on +-0.999. A binding constraint means
// the market is not SSVI-shaped there.
struct SsviBinding {
    bool gamma = false, wings = false, rho = false;
    bool any() const { return gamma || wings || rho; }
};
SsviBinding ssviBinding(const SsviFit& fit);

// Exponent tuples over the five pricing variables and, per quote, one
// derivative per tuple.
using Partials = std::pair<std::vector<std::vector<int64_t>>, std::vector<std::vector<double>>>;

// One interface for pricing on this machine or on the hosted service. Every
// operation delivers its failure through the task rather than throwing at the
// call.
class BqEngine {
public:
    virtual ~BqEngine() = default;

    virtual EngineKind kind() const = 0;
    virtual QString version() const = 0;
    // "Engine <version> on this machine" for the local engine; "Hosted engine"
    // and, when the version is not empty, a space and the version otherwise.
    QString label() const;
    // The exposure calculator of this engine.
    virtual GexCalc& gex() = 0;

    virtual QCoro::Task<std::vector<double>> impliedVol(std::vector<double> price, std::vector<double> S,
                                                        std::vector<double> K, std::vector<double> T,
                                                        std::vector<double> r, std::vector<double> q,
                                                        std::vector<int32_t> callFlags, bool american) = 0;
    virtual QCoro::Task<Columns> greeks(std::vector<double> S, std::vector<double> K, std::vector<double> T,
                                        std::vector<double> r, std::vector<double> q, std::vector<double> sigma,
                                        std::vector<int32_t> callFlags, bool american) = 0;
    virtual QCoro::Task<std::pair<std::vector<SviFit>, int64_t>> fitSvi(std::vector<std::vector<double>> k,
                                                                        std::vector<std::vector<double>> iv,
                                                                        std::vector<double> T) = 0;
    virtual QCoro::Task<SsviFit> fitSsvi(std::vector<std::vector<double>> k, std::vector<std::vector<double>> iv,
                                         std::vector<double> T) = 0;
    virtual QCoro::Task<Partials> partials(std::vector<bq::data::Quote> quotes, std::vector<double> vols) = 0;
    // Implied volatility for every row, every named Greek where it is usable,
    // and a certificate. Failures inside the run come back in the result.
    virtual QCoro::Task<BookResult> computeBook(std::vector<bq::data::Quote> quotes, QString label) = 0;
    virtual QCoro::Task<Grid> grid(GridSpec spec) = 0;
};

}  // namespace bq_engine

// HostedEngine: the engine interface over the hosted compute service. It owns
// no connection: its creator hands it the function that sends one request
// (route without the "hosted/" prefix, JSON body) and yields the answer.
#pragma once

#include <bq_engine/engine.h>
#include <bq_engine/gex.h>

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <functional>

namespace bq_engine {

using HostedJson = nlohmann::ordered_json;
using HostedCall = std::function<QCoro::Task<HostedJson>(QString route, HostedJson body)>;
// Lists by name, in first-seen order.
using NamedLists = std::vector<std::pair<QString, std::vector<double>>>;

class HostedEngine : public BqEngine {
public:
    explicit HostedEngine(HostedCall call);

    HostedCall call;
    int64_t chunk = 4000;

    EngineKind kind() const override { return EngineKind::hosted; }
    QString version() const override { return version_; }
    GexCalc& gex() override { return gex_; }

    QCoro::Task<std::vector<double>> impliedVol(std::vector<double> price, std::vector<double> S,
                                                std::vector<double> K, std::vector<double> T, std::vector<double> r,
                                                std::vector<double> q, std::vector<int32_t> callFlags,
                                                bool american) override;
    QCoro::Task<Columns> greeks(std::vector<double> S, std::vector<double> K, std::vector<double> T,
                                std::vector<double> r, std::vector<double> q, std::vector<double> sigma,
                                std::vector<int32_t> callFlags, bool american) override;
    QCoro::Task<std::pair<std::vector<SviFit>, int64_t>> fitSvi(std::vector<std::vector<double>> k,
                                                                std::vector<std::vector<double>> iv,
                                                                std::vector<double> T) override;
    QCoro::Task<SsviFit> fitSsvi(std::vector<std::vector<double>> k, std::vector<std::vector<double>> iv,
                                 std::vector<double> T) override;
    QCoro::Task<Partials> partials(std::vector<bq::data::Quote> quotes, std::vector<double> vols) override;
    // Never fails: every failure comes back in the result.
    QCoro::Task<BookResult> computeBook(std::vector<bq::data::Quote> quotes, QString label) override;
    QCoro::Task<Grid> grid(GridSpec spec) override;

    // Sends one request (refused before sending when the body holds NaN or an
    // infinity) and keeps the answer's non-empty "version" text.
    QCoro::Task<HostedJson> post(QString route, HostedJson body);
    // Runs fn over consecutive ranges of at most `chunk` rows, one after
    // another. Every name of the result holds count values: each range's
    // answer fills its own rows (lo..hi) in order, a short or missing list
    // leaves the rest of its rows NaN, surplus values are dropped.
    QCoro::Task<NamedLists> chunked(int64_t count,
                                    std::function<QCoro::Task<NamedLists>(int64_t lo, int64_t hi)> fn);

    // The answer readers: a number as a double, else NaN; a list as it is,
    // else an empty list; a list of numbers element by element.
    static double number(const HostedJson& v);
    static const HostedJson& list(const HostedJson& v);
    static std::vector<double> numbers(const HostedJson& v);
    // The body of both fits: {"expiries": [{"k", "iv", "T"}, ...]}.
    static HostedJson expiries(const std::vector<std::vector<double>>& k, const std::vector<std::vector<double>>& iv,
                               const std::vector<double>& T);

private:
    // name -> values of a "greeks" member; absent or null: none; any other
    // non-object is a failure.
    static NamedLists greeksOf(const HostedJson& answer);

    QString version_;
    GexCalc gex_;
};

}  // namespace bq_engine

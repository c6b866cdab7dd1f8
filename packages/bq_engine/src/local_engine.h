// FfiEngine: the engine interface over the engine library on this machine.
// Light operations run on the calling thread through its own Engine; book
// pricing, partials, the exposure grid and the surface fits go to workers
// that open the library again from libraryPath.
#pragma once

#include <bq_engine/engine.h>
#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/gex.h>
#include <bq_engine/indicators.h>

#include <memory>
#include <optional>

namespace bq_engine {

class FfiEngine : public BqEngine {
public:
    FfiEngine(std::unique_ptr<Engine> engine, QString libraryPath, std::optional<QString> certKey);

    std::unique_ptr<Engine> engine;
    QString libraryPath;
    // Handed to every later book run; the caller loads the same text into
    // engine with loadCertKey when it sets it.
    std::optional<QString> certKey;

    EngineKind kind() const override { return EngineKind::embedded; }
    QString version() const override { return engine->version(); }
    // Created on first use over the kernel of the loaded library.
    GexCalc& gex() override;
    // Created on first use; null when the library lacks the kernels.
    std::shared_ptr<ExactIndicators> indicators();

    std::pair<bool, nlohmann::ordered_json> verifyCertificate(const QString& certificate);
    QString cpuPath() const { return engine->cpuPath(); }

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
    QCoro::Task<BookResult> computeBook(std::vector<bq::data::Quote> quotes, QString label) override;
    QCoro::Task<Grid> grid(GridSpec spec) override;

private:
    std::optional<GexCalc> gex_;
    bool indicatorsTried_ = false;
    std::shared_ptr<ExactIndicators> indicators_;
};

struct LocalEngineOptions {
    std::optional<QString> certKey;
};

// Opens the library at Engine::libraryPath(); EngineException -1 when no
// file is there, the loader's LibraryLoadError when it cannot be bound, the
// library's EngineException when the key is refused.
std::unique_ptr<FfiEngine> openLocalEngine(LocalEngineOptions options = {});

}  // namespace bq_engine

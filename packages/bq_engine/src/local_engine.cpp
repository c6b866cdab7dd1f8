/*
 * Implements the engine interface over a loaded library in two ways. Implied volatility and Greeks
 * call the owned Engine directly inside a coroutine, while fits, partials, book runs and grids
 * pass libraryPath and their moved inputs to the run functions. The GEX calculator and the
 * indicators are made lazily from the same loaded library. openLocalEngine puts the object
 * together once the file is found and an optional key is loaded.
 */
#include <bq_engine/local_engine.h>

#include <bq_engine/workers.h>

#include <QFileInfo>

namespace bq_engine {

FfiEngine::FfiEngine(std::unique_ptr<Engine> e, QString path, std::optional<QString> key)
    : engine(std::move(e)), libraryPath(std::move(path)), certKey(std::move(key)) {}

// The reference stays valid as long as this object. gex_ is declared after engine, so it is
// destroyed first, while the library it was opened on is still held.
GexCalc& FfiEngine::gex() {
    if (!gex_) gex_.emplace(GexEngine::open(engine->library));
    return *gex_;
}

std::shared_ptr<ExactIndicators> FfiEngine::indicators() {
    if (!indicatorsTried_) {
        // Set before the attempt so that a null result is remembered too; later calls return it
        // without looking the symbols up again.
        indicatorsTried_ = true;
        indicators_ = ExactIndicators::tryOpen(engine->library);
    }
    return indicators_;
}

std::pair<bool, nlohmann::ordered_json> FfiEngine::verifyCertificate(const QString& certificate) {
    return engine->verifyCertificate(certificate);
}

// The calling-thread operations do their work before the first suspension;
// a failure reaches the awaiting caller, never the call itself.
QCoro::Task<std::vector<double>> FfiEngine::impliedVol(std::vector<double> price, std::vector<double> S,
                                                       std::vector<double> K, std::vector<double> T,
                                                       std::vector<double> r, std::vector<double> q,
                                                       std::vector<int32_t> callFlags, bool american) {
    co_return american ? engine->ivAmerican(price, S, K, T, r, q, callFlags)
                       : engine->ivEuropeanSpot(price, S, K, T, r, q, callFlags);
}

QCoro::Task<Columns> FfiEngine::greeks(std::vector<double> S, std::vector<double> K, std::vector<double> T,
                                       std::vector<double> r, std::vector<double> q, std::vector<double> sigma,
                                       std::vector<int32_t> callFlags, bool american) {
    co_return engine->greeksNamed(S, K, T, r, q, sigma, callFlags, american);
}

QCoro::Task<std::pair<std::vector<SviFit>, int64_t>> FfiEngine::fitSvi(std::vector<std::vector<double>> k,
                                                                       std::vector<std::vector<double>> iv,
                                                                       std::vector<double> T) {
    // Not a coroutine: the task from runFitSvi is handed on as it is, so this object's own Engine
    // takes no part in the fit.
    return runFitSvi(libraryPath, std::move(k), std::move(iv), std::move(T));
}

QCoro::Task<SsviFit> FfiEngine::fitSsvi(std::vector<std::vector<double>> k, std::vector<std::vector<double>> iv,
                                        std::vector<double> T) {
    return runFitSsvi(libraryPath, std::move(k), std::move(iv), std::move(T));
}

QCoro::Task<Partials> FfiEngine::partials(std::vector<bq::data::Quote> quotes, std::vector<double> vols) {
    return runPartials(libraryPath, std::move(quotes), std::move(vols));
}

QCoro::Task<BookResult> FfiEngine::computeBook(std::vector<bq::data::Quote> quotes, QString label) {
    // certKey is passed without a move, because later book runs need it again.
    return runEngine(RunInput{libraryPath, std::move(label), certKey, std::move(quotes)});
}

QCoro::Task<Grid> FfiEngine::grid(GridSpec spec) { return runGrid(libraryPath, std::move(spec)); }

std::unique_ptr<FfiEngine> openLocalEngine(LocalEngineOptions options) {
    const QString path = Engine::libraryPath();
    // Checked before opening so that a missing file gives a message with its path instead of a
    // loader error.
    if (!QFileInfo(path).isFile())
        throw EngineException(-1, QStringLiteral("The Brindle Quay engine is not installed next to the app (") + path +
                                      QStringLiteral(")."));
    std::unique_ptr<Engine> engine = Engine::open(path);
    // The key must be read here, before the next statement moves it into the new object.
    if (options.certKey) engine->loadCertKey(*options.certKey);
    return std::make_unique<FfiEngine>(std::move(engine), path, std::move(options.certKey));
}

}  // namespace bq_engine

// Engine: the one crossing into the native pricing engine library. Binds its
// exports through the binder (each on first use, the library's identity and
// error text when opened), moves columns into buffers from the C runtime's
// malloc and back, and turns negative return codes into EngineException.
// Created and used on one thread; every worker opens its own.
#pragma once

#include <bq_engine/engine.h>
#include <bq_engine/ffi/binder.h>

#include <QLibrary>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bq_engine {

// A failure reported by the engine library (negative code and its last-error
// text), or raised by the binding itself (codes -1 and -2).
class EngineException : public std::exception {
public:
    EngineException(int64_t code, QString message);
    int64_t code;
    QString message;
    // message when not empty, else "Engine error " and the code.
    QString text() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

using Column = std::vector<double>;
using Flags = std::vector<int32_t>;
using NamedColumns = std::vector<std::pair<QString, std::vector<double>>>;
using Monomial = std::array<int32_t, 5>;

class Engine : private SymbolTable {
public:
    // BRINDLE_QUAY_LIB when set and not empty, else the library beside the executable.
    static QString libraryPath();
    // Loads the library and binds bq_last_error and bq_version; LibraryLoadError
    // when the library cannot be loaded or lacks either. Every other export is
    // bound on its first call, and a call through one the library lacks throws
    // LibraryLoadError naming it.
    static std::unique_ptr<Engine> open(const QString& path);

    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The loaded library; other binders look their own symbols up on it.
    QLibrary* library = nullptr;

    QString version() const;
    QString cpuPath() const;

    // Per-row pricing calls.
    Column ivEuropeanSpot(const Column& price, const Column& S, const Column& K, const Column& T, const Column& r,
                          const Column& q, const Flags& calls);
    Column ivAmerican(const Column& price, const Column& S, const Column& K, const Column& T, const Column& r,
                      const Column& q, const Flags& calls);
    Column priceAmerican(const Column& S, const Column& K, const Column& T, const Column& r, const Column& q,
                         const Column& sigma, const Flags& calls);
    std::vector<QString> greekNames(bool american);
    NamedColumns greeksNamed(const Column& S, const Column& K, const Column& T, const Column& r, const Column& q,
                             const Column& sigma, const Flags& calls, bool american = false);
    Column values(const Column& S, const Column& K, const Column& T, const Column& r, const Column& q,
                  const Column& sigma, const Flags& calls, const std::vector<bool>& american);
    Column probItm(const Column& S, const Column& K, const Column& T, const Column& r, const Column& q,
                   const Column& sigma, const Flags& calls);
    std::pair<Column, Column> aloDeltaGamma(const Column& S, const Column& K, const Column& T, const Column& r,
                                            const Column& q, const Column& sigma, const Flags& calls);
    std::pair<std::vector<Monomial>, std::vector<Column>> partials(const Column& S, const Column& K, const Column& T,
                                                                   const Column& r, const Column& q,
                                                                   const Column& sigma, const Flags& calls);

    // Surface fits: one raw SVI fit per expiry with the calendar violations
    // between them (asked only for two expiries or more), or one SSVI fit.
    std::pair<std::vector<SviFit>, int64_t> fitSvi(const std::vector<Column>& k, const std::vector<Column>& iv,
                                                   const Column& T);
    SsviFit fitSsvi(const std::vector<Column>& k, const std::vector<Column>& iv, const Column& T);

    // Certificate runs: the signing key, then begin, the pricing calls and
    // end (or abort after a failure).
    void loadCertKey(const QString& keyText);
    void certBegin(const QString& label);
    // The certificate text, decoded strictly as UTF-8; a length reported
    // beyond the buffer is refused.
    QString certEnd();
    int32_t certAbort();
    // valid: signature correct and the key endorsed by the pinned root.
    // details: the library's details object (empty when it wrote none), with
    // "error" holding the last-error text when the check failed.
    std::pair<bool, nlohmann::ordered_json> verifyCertificate(const QString& certificate);

    static constexpr int64_t kDetailsCapacity = 8192;

private:
    explicit Engine(QLibrary* lib);

    static QString str(const char* p);
    void check(int64_t code) const;

    using IvSymbol = Symbol<decltype(::bq_iv_american)>;
    Column iv(const IvSymbol& fn, const Column& price, const Column& S, const Column& K, const Column& T,
              const Column& r, const Column& q, const Flags& calls);

    static constexpr void* none_ = nullptr;
    static constexpr double* noneD_ = nullptr;

    std::shared_ptr<const CRuntime> runtime_;
    BQ_SYMBOL(certKey_, bq_cert_load_key_from_memory);
    BQ_SYMBOL(lastError_, bq_last_error);
    BQ_SYMBOL(version_, bq_version);
    BQ_SYMBOL(cpuPath_, bq_cpu_path);
    BQ_SYMBOL(certBegin_, bq_cert_begin);
    BQ_SYMBOL(ivSpot_, bq_iv_european_spot);
    BQ_SYMBOL(ivAm_, bq_iv_american);
    BQ_SYMBOL(priceAm_, bq_price_american);
    BQ_SYMBOL(namedCount_, bq_greeks_named_count);
    BQ_SYMBOL(namedName_, bq_greeks_named_name);
    BQ_SYMBOL(namedEu_, bq_greeks_european_named);
    BQ_SYMBOL(namedAm_, bq_greeks_american_named);
    BQ_SYMBOL(greeks_, bq_greeks_european);
    BQ_SYMBOL(ncoef_, bq_greeks_ncoef);
    BQ_SYMBOL(alo_, bq_greeks_american_alo);
    BQ_SYMBOL(monomial_, bq_greeks_monomial);
    BQ_SYMBOL(sviBatch_, bq_surface_fit_svi_batch);
    BQ_SYMBOL(ssvi_, bq_surface_fit_ssvi);
    BQ_SYMBOL(calViol_, bq_svi_calendar_violations);
    BQ_SYMBOL(certEnd_, bq_cert_end);
    BQ_SYMBOL(certAbort_, bq_cert_abort);
    BQ_SYMBOL(certVerify_, bq_cert_verify_signature);
};

}  // namespace bq_engine

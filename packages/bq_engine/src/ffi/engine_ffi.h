// Engine: the one crossing into the native pricing engine library. Binds every
// export once, moves columns into buffers from the C runtime's malloc and back,
// and turns negative return codes into EngineException. Created and used on one
// thread; every worker opens its own.
#pragma once

#include <bq_engine/engine.h>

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

// The platform loader could not load the library or resolve a symbol; its
// text is the loader's.
class LibraryLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Column = std::vector<double>;
using Flags = std::vector<int32_t>;
using NamedColumns = std::vector<std::pair<QString, std::vector<double>>>;
using Monomial = std::array<int32_t, 5>;

class Engine {
public:
    // BRINDLE_QUAY_LIB when set and not empty, else the library beside the executable.
    static QString libraryPath();
    // Loads the library and binds every symbol; LibraryLoadError on failure.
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

    using StrFn = const char* (*)();
    using IvFn = int32_t (*)(int64_t, const double*, const double*, const double*, const double*, const double*,
                             const double*, const int32_t*, double*, double*, const void*);
    using PriceFn = int32_t (*)(int64_t, const double*, const double*, const double*, const double*, const double*,
                                const double*, const int32_t*, double*, double*, const void*);
    using CountFn = int32_t (*)(int32_t);
    using NameFn = const char* (*)(int32_t, int32_t);
    using NamedEuFn = int32_t (*)(int64_t, const double*, const double*, const double*, const double*,
                                  const double*, const double*, const int32_t*, double*);
    using NamedAmFn = int32_t (*)(int64_t, const double*, const double*, const double*, const double*,
                                  const double*, const double*, const int32_t*, double*, const void*);
    using AloFn = int32_t (*)(int64_t, const double*, const double*, const double*, const double*, const double*,
                              const double*, const int32_t*, int32_t, double*);
    using GreeksFn = int32_t (*)(int64_t, const double*, const double*, const double*, const double*,
                                 const double*, const double*, const int32_t*, int32_t, int32_t, double*);
    using NcoefFn = int64_t (*)(int32_t, int32_t);
    using MonomialFn = int32_t (*)(int32_t, int32_t, int64_t, int32_t*);
    using SviFn = int32_t (*)(int32_t, const int64_t*, const double*, const double*, const double*, const double*,
                              void*);
    using SsviFn = int32_t (*)(int32_t, const int64_t*, const double*, const double*, const double*, const double*,
                               void*, double*);
    using CalViolFn = int64_t (*)(int32_t, const void*, const double*, double, double, int32_t);
    using CertKeyFn = int32_t (*)(const char*, int64_t);
    using CertBeginFn = int32_t (*)(const char*);
    using CertEndFn = int32_t (*)(char*, int64_t, int64_t*);
    using CertAbortFn = int32_t (*)();
    using CertVerifyFn = int32_t (*)(const char*, int64_t, char*, int64_t);
    using MallocFn = void* (*)(size_t);
    using FreeFn = void (*)(void*);

    template <typename F>
    F bind(const char* name);
    StrFn str0(const char* name) { return bind<StrFn>(name); }

    static QString str(const char* p);
    void check(int64_t code) const;

    // Buffers of one call, freed in allocation order when the call ends or throws.
    class Buffers {
    public:
        explicit Buffers(const Engine& e) : e_(e) {}
        ~Buffers();
        double* d(const Column& v);
        int32_t* i(const Flags& v);
        double* out(size_t count);
        void* raw(size_t bytes);
        // UTF-8 and a NUL; length: the byte count without the NUL.
        char* text(const QString& s, int64_t* length);

    private:
        const Engine& e_;
        std::vector<void*> ptrs_;
    };

    Column iv(IvFn fn, const Column& price, const Column& S, const Column& K, const Column& T, const Column& r,
              const Column& q, const Flags& calls);

    static constexpr void* none_ = nullptr;
    static constexpr double* noneD_ = nullptr;

    MallocFn malloc_ = nullptr;
    FreeFn free_ = nullptr;
    CertKeyFn certKey_ = nullptr;
    StrFn lastError_ = nullptr;
    StrFn version_ = nullptr;
    StrFn cpuPath_ = nullptr;
    CertBeginFn certBegin_ = nullptr;
    IvFn ivSpot_ = nullptr;
    IvFn ivAm_ = nullptr;
    PriceFn priceAm_ = nullptr;
    CountFn namedCount_ = nullptr;
    NameFn namedName_ = nullptr;
    NamedEuFn namedEu_ = nullptr;
    NamedAmFn namedAm_ = nullptr;
    GreeksFn greeks_ = nullptr;
    NcoefFn ncoef_ = nullptr;
    AloFn alo_ = nullptr;
    MonomialFn monomial_ = nullptr;
    SviFn sviBatch_ = nullptr;
    SsviFn ssvi_ = nullptr;
    CalViolFn calViol_ = nullptr;
    CertEndFn certEnd_ = nullptr;
    CertAbortFn certAbort_ = nullptr;
    CertVerifyFn certVerify_ = nullptr;
#ifdef _WIN32
    QLibrary ucrt_;
#endif
};

}  // namespace bq_engine

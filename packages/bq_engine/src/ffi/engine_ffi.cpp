/*
 * Carries pricing, surface-fit and certificate calls into the native engine and brings the results
 * back as plain C++ values. A typical pricing call copies its columns into a Buffers holder,
 * passes the raw pointers to a symbol bound by name, runs the return code through check(), and
 * copies the output out before the holder frees it. The first column sets the row count, and the
 * other columns must be as long. open() has to succeed before anything else, since it loads the
 * library, fetches the C runtime and binds the error text that check() relies on.
 */
#include <bq_engine/ffi/engine_ffi.h>

#include <QCoreApplication>
#include <QDir>
#include <QStringDecoder>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bq_engine {

EngineException::EngineException(int64_t c, QString m) : code(c), message(std::move(m)) {
    // Built here once so that what(), which may not throw, only has to hand out a pointer. It goes
    // through text(), so both members must already be set.
    what_ = text().toStdString();
}

// With no message, code -7 reads "Engine error -7".
QString EngineException::text() const {
    if (!message.isEmpty()) return message;
    return QStringLiteral("Engine error ") + QString::number(code);
}

QString Engine::libraryPath() {
    // A variable that is set but empty counts as unset, so the library beside the executable is
    // used.
    const QString env = qEnvironmentVariable("BRINDLE_QUAY_LIB");
    if (!env.isEmpty()) return env;
#ifdef _WIN32
    return QCoreApplication::applicationDirPath() + QStringLiteral("\\brindlequay.dll");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libbrindlequay.so");
#endif
}

std::unique_ptr<Engine> Engine::open(const QString& path) {
    // Holds the handle object while load() and the constructor can still throw.
    auto lib = std::make_unique<QLibrary>(path);
    if (!lib->load()) throw LibraryLoadError(lib->errorString().toStdString());
    std::unique_ptr<Engine> e(new Engine(lib.get()));
    // Ownership passes only now that the Engine exists, because its destructor deletes the same
    // object. Releasing earlier would leak it if the constructor threw, and not releasing would
    // delete it twice.
    lib.release();
    return e;
}

// A constructor that throws leaves the handle object to open(), which drops it.
Engine::Engine(QLibrary* lib) : SymbolTable(lib), library(lib) {
    runtime_ = CRuntime::system();
    // The library's identity and its error text: every call needs them.
    lastError_.require();
    version_.require();
}

// The library stays loaded for the life of the process: the handle object goes,
// the mapping does not.
Engine::~Engine() { delete library; }

// Null becomes a null QString. Other text is copied, so the result does not depend on the
// library's memory afterwards.
QString Engine::str(const char* p) {
    if (!p) return QString();
    return QString::fromUtf8(p, static_cast<qsizetype>(std::strlen(p)));
}

QString Engine::version() const { return str(version_()); }
QString Engine::cpuPath() const { return str(cpuPath_()); }

// Zero and positive codes pass as success. The error text is fetched at once, before another
// engine call can replace it.
void Engine::check(int64_t code) const {
    if (code >= 0) return;
    throw EngineException(code, str(lastError_()));
}

// The body shared by both implied volatility calls. It works for either symbol because IvSymbol
// fixes one function type, that of bq_iv_american, and the European export has to match it to
// compile.
Column Engine::iv(const IvSymbol& fn, const Column& price, const Column& S, const Column& K, const Column& T,
                  const Column& r, const Column& q, const Flags& calls) {
    const size_t n = price.size();
    Buffers b(*runtime_);
    double *pp = b.d(price), *pS = b.d(S), *pK = b.d(K), *pT = b.d(T), *pr = b.d(r), *pq = b.d(q);
    int32_t* pc = b.i(calls);
    double* out = b.out(n);
    check(fn(static_cast<int64_t>(n), pp, pS, pK, pT, pr, pq, pc, out, noneD_, none_));
    // The copy is made before b is destroyed; out points into memory that b frees on return.
    return Column(out, out + n);
}

Column Engine::ivEuropeanSpot(const Column& price, const Column& S, const Column& K, const Column& T,
                              const Column& r, const Column& q, const Flags& calls) {
    return iv(ivSpot_, price, S, K, T, r, q, calls);
}

Column Engine::ivAmerican(const Column& price, const Column& S, const Column& K, const Column& T, const Column& r,
                          const Column& q, const Flags& calls) {
    return iv(ivAm_, price, S, K, T, r, q, calls);
}

Column Engine::priceAmerican(const Column& S, const Column& K, const Column& T, const Column& r, const Column& q,
                             const Column& sigma, const Flags& calls) {
    const size_t n = S.size();
    Buffers b(*runtime_);
    double *pS = b.d(S), *pK = b.d(K), *pT = b.d(T), *pr = b.d(r), *pq = b.d(q), *pv = b.d(sigma);
    int32_t* pc = b.i(calls);
    double* out = b.out(n);
    check(priceAm_(static_cast<int64_t>(n), pS, pK, pT, pr, pq, pv, pc, out, noneD_, none_));
    return Column(out, out + n);
}

// Set 0 is the European list and set 1 the American one. The order matters: greeksNamed() uses a
// name's position here as its column position in the engine's output.
std::vector<QString> Engine::greekNames(bool american) {
    const int32_t set = american ? 1 : 0;
    std::vector<QString> names;
    for (int32_t i = 0; i < namedCount_(set); ++i) names.push_back(str(namedName_(set, i)));
    return names;
}

// Asks the engine for all named Greeks of a set in one call and turns its row-by-row output into
// one column per name. Flags come in as 1 for a call in both cases; the European flip happens on a
// copy, so the caller's flags stay as they were.
NamedColumns Engine::greeksNamed(const Column& S, const Column& K, const Column& T, const Column& r, const Column& q,
                                 const Column& sigma, const Flags& calls, bool american) {
    const std::vector<QString> names = greekNames(american);
    const size_t c = names.size();
    const size_t n = S.size();
    Flags flags = calls;
    // 1 - f swaps 1 and 0, so it holds only for flags that are exactly 0 or 1.
    if (!american)
        for (auto& f : flags) f = 1 - f;  // the European set takes put flags
    Buffers b(*runtime_);
    double *pS = b.d(S), *pK = b.d(K), *pT = b.d(T), *pr = b.d(r), *pq = b.d(q), *pv = b.d(sigma);
    int32_t* pf = b.i(flags);
    double* out = b.out(n * c);
    if (american)
        check(namedAm_(static_cast<int64_t>(n), pS, pK, pT, pr, pq, pv, pf, out, none_));
    else
        check(namedEu_(static_cast<int64_t>(n), pS, pK, pT, pr, pq, pv, pf, out));
    NamedColumns result;
    result.reserve(c);
    for (size_t i = 0; i < c; ++i) {
        std::vector<double> col(n);
        // The output holds c values for each row in turn. With c = 3, Greek 1 of row 2 is at 2 * 3
        // + 1 = 7.
        for (size_t j = 0; j < n; ++j) col[j] = out[j * c + i];
        result.emplace_back(names[i], std::move(col));
    }
    return result;
}

// Prices a mix of European and American rows with at most one engine call path per style. Each
// pass collects the row numbers of its style, prices the packed rows, and scatters the values
// back. For american = {false, true, false} the first pass prices rows 0 and 2 and writes v[0] to
// result[0] and v[1] to result[2].
Column Engine::values(const Column& S, const Column& K, const Column& T, const Column& r, const Column& q,
                      const Column& sigma, const Flags& calls, const std::vector<bool>& american) {
    const size_t n = S.size();
    Column result(n, 0.0);
    for (int group = 0; group < 2; ++group) {
        const bool am = group == 1;
        std::vector<size_t> rows;
        for (size_t i = 0; i < n; ++i)
            if (american[i] == am) rows.push_back(i);
        // A style with no rows makes no engine call, so its exports need not even exist.
        if (rows.empty()) continue;
        auto pick = [&](const Column& c) {
            Column o;
            o.reserve(rows.size());
            for (size_t i : rows) o.push_back(c[i]);
            return o;
        };
        Flags f;
        for (size_t i : rows) f.push_back(calls[i]);
        Column v;
        if (!am) {
            // European prices come from the "price" column of the named Greeks. The call flags go
            // in unflipped, because greeksNamed() does the flip itself.
            const NamedColumns named = greeksNamed(pick(S), pick(K), pick(T), pick(r), pick(q), pick(sigma), f, false);
            bool found = false;
            for (const auto& [name, col] : named)
                if (name == QLatin1String("price")) {
                    v = col;
                    found = true;
                }
            // Code -1 marks a failure raised by this binding; without the check an empty v would
            // be indexed below.
            if (!found) throw EngineException(-1, QStringLiteral("The engine's European Greeks have no price."));
        } else {
            v = priceAmerican(pick(S), pick(K), pick(T), pick(r), pick(q), pick(sigma), f);
        }
        for (size_t j = 0; j < rows.size(); ++j) result[rows[j]] = v[j];
    }
    return result;
}

Column Engine::probItm(const Column& S, const Column& K, const Column& T, const Column& r, const Column& q,
                       const Column& sigma, const Flags& calls) {
    const size_t n = S.size();
    Buffers b(*runtime_);
    double *pS = b.d(S), *pK = b.d(K), *pT = b.d(T), *pr = b.d(r), *pq = b.d(q), *pv = b.d(sigma);
    // Every row is sent with kind 2, whatever its own flag; calls and puts are told apart only
    // after the engine returns.
    int32_t* pk = b.i(Flags(n, 2));
    double* out = b.out(n);
    check(greeks_(static_cast<int64_t>(n), pS, pK, pT, pr, pq, pv, pk, 1, 0, out));
    Column result(n);
    for (size_t i = 0; i < n; ++i) {
        // Multiplying by exp(r * T) takes the discounting out, and a put gets the complement. With
        // out = 0.475, r = 0.05 and T = 1, v is about 0.499, so a call gives 0.499 and a put
        // 0.501.
        const double v = out[i] * std::exp(r[i] * T[i]);
        result[i] = calls[i] == 1 ? v : 1.0 - v;
    }
    return result;
}

std::pair<Column, Column> Engine::aloDeltaGamma(const Column& S, const Column& K, const Column& T, const Column& r,
                                                const Column& q, const Column& sigma, const Flags& calls) {
    const size_t n = S.size();
    Buffers b(*runtime_);
    double *pS = b.d(S), *pK = b.d(K), *pT = b.d(T), *pr = b.d(r), *pq = b.d(q), *pv = b.d(sigma);
    int32_t* pc = b.i(calls);
    // The engine writes nine values per row, of which only positions 1 and 2 are used: row 2 has
    // its delta at 19 and its gamma at 20.
    double* out = b.out(n * 9);
    check(alo_(static_cast<int64_t>(n), pS, pK, pT, pr, pq, pv, pc, 1, out));
    Column delta(n), gamma(n);
    for (size_t i = 0; i < n; ++i) {
        delta[i] = out[9 * i + 1];
        gamma[i] = out[9 * i + 2];
    }
    return {std::move(delta), std::move(gamma)};
}

// Returns the list of monomials and, for each row, one coefficient per monomial, matched by
// position. The pair 5 and 3 (variables and order) must be the same in ncoef_, monomial_ and
// greeks_, or the output size and the tuples stop matching the coefficients.
std::pair<std::vector<Monomial>, std::vector<Column>> Engine::partials(const Column& S, const Column& K,
                                                                       const Column& T, const Column& r,
                                                                       const Column& q, const Column& sigma,
                                                                       const Flags& calls) {
    const int64_t count = ncoef_(5, 3);
    // A negative count is refused here, before it is used as a size.
    if (count < 0) throw EngineException(-2, QStringLiteral("nvars must be 1..6 and order 0..8"));
    std::vector<Monomial> tuples;
    {
        Buffers mb(*runtime_);
        int32_t* buf = mb.array<int32_t>(6);
        for (int64_t i = 0; i < count; ++i) {
            check(monomial_(5, 3, i, buf));
            tuples.push_back({buf[0], buf[1], buf[2], buf[3], buf[4]});
        }
    }
    const size_t n = S.size();
    Flags kinds(n);
    // These kinds are the reverse of the call flags: a call (1) is sent as 0 and a put (0) as 1.
    for (size_t i = 0; i < n; ++i) kinds[i] = 1 - calls[i];
    Buffers b(*runtime_);
    double *pS = b.d(S), *pK = b.d(K), *pT = b.d(T), *pr = b.d(r), *pq = b.d(q), *pv = b.d(sigma);
    int32_t* pk = b.i(kinds);
    double* out = b.out(n * static_cast<size_t>(count));
    check(greeks_(static_cast<int64_t>(n), pS, pK, pT, pr, pq, pv, pk, 5, 3, out));
    std::vector<Column> rows(n);
    // Each row is a run of count values: with count = 10, row 2 is out[20] to out[29].
    for (size_t j = 0; j < n; ++j) rows[j].assign(out + j * count, out + j * count + count);
    return {std::move(tuples), std::move(rows)};
}

namespace {

// The points of all expiries laid end to end. Expiry i owns the positions from offsets[i] up to,
// but not including, offsets[i + 1].
struct FitInput {
    std::vector<int64_t> offsets;
    Column k, iv;
};

// Builds m + 1 offsets for m expiries. Expiries with 3, 0 and 2 points give 0, 3, 3, 5. An expiry
// beyond the end of k is empty, and iv values beyond the k values of their expiry are dropped.
FitInput flatten(const std::vector<Column>& k, const std::vector<Column>& iv, size_t m) {
    FitInput f;
    f.offsets.push_back(0);
    for (size_t i = 0; i < m; ++i) {
        const Column& ki = i < k.size() ? k[i] : Column{};
        const Column& vi = i < iv.size() ? iv[i] : Column{};
        // The points of an expiry are its k values; a shorter iv list reads NaN.
        for (size_t j = 0; j < ki.size(); ++j) {
            f.k.push_back(ki[j]);
            f.iv.push_back(j < vi.size() ? vi[j] : std::nan(""));
        }
        f.offsets.push_back(static_cast<int64_t>(f.k.size()));
    }
    return f;
}

// Copies the bytes rather than casting the pointer, so reading from a raw record needs no
// alignment and breaks no aliasing rule.
double readDouble(const unsigned char* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
int32_t readInt32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

std::pair<std::vector<SviFit>, int64_t> Engine::fitSvi(const std::vector<Column>& k, const std::vector<Column>& iv,
                                                       const Column& T) {
    const size_t m = T.size();
    const FitInput f = flatten(k, iv, m);
    Buffers b(*runtime_);
    const int64_t* offsets = b.i64(f.offsets);
    double *pk = b.d(f.k), *piv = b.d(f.iv), *pT = b.d(T);
    // One 64-byte record per expiry, read below at fixed offsets. The records stay in b after the
    // fit because the calendar check takes them again as its input.
    auto* records = static_cast<unsigned char*>(b.raw(std::max<size_t>(m, 1) * 64));
    check(sviBatch_(static_cast<int32_t>(m), offsets, pk, piv, noneD_, pT, records));
    std::vector<SviFit> fits;
    fits.reserve(m);
    for (size_t i = 0; i < m; ++i) {
        const unsigned char* r = records + 64 * i;
        SviFit s;
        s.a = readDouble(r);
        s.b = readDouble(r + 8);
        s.rho = readDouble(r + 16);
        s.m = readDouble(r + 24);
        s.s = readDouble(r + 32);
        s.rmse = readDouble(r + 40);
        s.minG = readDouble(r + 48);
        s.status = readInt32(r + 60);
        fits.push_back(s);
    }
    // A count, not a code: returned as the library gives it.
    const int64_t violations = m >= 2 ? calViol_(static_cast<int32_t>(m), records, pT, -0.5, 0.5, 101) : 0;
    return {std::move(fits), violations};
}

SsviFit Engine::fitSsvi(const std::vector<Column>& k, const std::vector<Column>& iv, const Column& T) {
    const size_t m = T.size();
    const FitInput f = flatten(k, iv, m);
    Buffers b(*runtime_);
    const int64_t* offsets = b.i64(f.offsets);
    double *pk = b.d(f.k), *piv = b.d(f.iv), *pT = b.d(T);
    // A single 48-byte block holds the parameters shared by all expiries, while theta gets one
    // value per expiry.
    auto* block = static_cast<unsigned char*>(b.raw(48));
    double* theta = b.out(m);
    check(ssvi_(static_cast<int32_t>(m), offsets, pk, piv, noneD_, pT, block, theta));
    SsviFit s;
    s.rho = readDouble(block);
    s.eta = readDouble(block + 8);
    s.gamma = readDouble(block + 16);
    s.rmse = readDouble(block + 24);
    s.status = readInt32(block + 36);
    s.theta.assign(theta, theta + m);
    return s;
}

void Engine::loadCertKey(const QString& keyText) {
    Buffers b(*runtime_);
    // Receives the length in UTF-8 bytes, which differs from the QString's length once the text
    // leaves ASCII.
    int64_t len = 0;
    char* p = b.text(keyText, &len);
    check(certKey_(p, len));
}

void Engine::certBegin(const QString& label) {
    Buffers b(*runtime_);
    check(certBegin_(b.text(label, nullptr)));
}

// Fetches the certificate in two calls: one with no buffer to learn the length, one to fill a
// buffer of that size. The length cell starts at -1 each time, so a call that succeeds without
// writing a length is caught instead of being read as an empty certificate.
QString Engine::certEnd() {
    Buffers b(*runtime_);
    auto* length = static_cast<int64_t*>(b.raw(sizeof(int64_t)));
    *length = -1;
    check(certEnd_(nullptr, 0, length));
    const int64_t L = *length;
    if (L < 0) throw EngineException(-2, QStringLiteral("The engine reported no certificate length."));
    // One byte more than the reported length: 1200 bytes of text get a buffer of 1201.
    const int64_t capacity = L + 1;
    auto* buffer = static_cast<char*>(b.raw(static_cast<size_t>(capacity)));
    *length = -1;
    check(certEnd_(buffer, capacity, length));
    const int64_t written = *length;
    // Never read past the buffer on the library's word.
    if (written < 0 || written > capacity)
        throw EngineException(-2, QStringLiteral("The engine reported a certificate longer than its buffer."));
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so hasError() means something only after
    // this line.
    QString text = utf8(QByteArrayView(buffer, static_cast<qsizetype>(written)));
    if (utf8.hasError()) throw EngineException(-2, QStringLiteral("The certificate is not valid UTF-8 text."));
    return text;
}

// Hands the code back unchecked, so a negative result does not throw while a caller is already
// cleaning up after a failure.
int32_t Engine::certAbort() { return certAbort_(); }

// A refused certificate is a normal result here: a negative code gives false and an "error" entry,
// not an EngineException. Details that are unterminated, not JSON or not an object leave an empty
// map and do not change the verdict, which comes from the code alone.
std::pair<bool, nlohmann::ordered_json> Engine::verifyCertificate(const QString& certificate) {
    Buffers b(*runtime_);
    int64_t len = 0;
    char* text = b.text(certificate, &len);
    auto* details = static_cast<char*>(b.raw(static_cast<size_t>(kDetailsCapacity)));
    // Cleared, and read no further than its capacity: a library that writes
    // nothing, or no NUL, leaves no stale or foreign bytes to parse.
    std::memset(details, 0, static_cast<size_t>(kDetailsCapacity));
    const int32_t code = certVerify_(text, len, details, kDetailsCapacity);
    // Equal to the capacity when there is no NUL, in which case the details are not parsed.
    const size_t used = strnlen(details, static_cast<size_t>(kDetailsCapacity));
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    if (used < static_cast<size_t>(kDetailsCapacity)) {
        // The trip through QString replaces malformed UTF-8 sequences, so the parser is given
        // well-formed text.
        const QByteArray utf8 = str(details).toUtf8();
        try {
            auto parsed = nlohmann::ordered_json::parse(utf8.constData(), utf8.constData() + utf8.size());
            if (parsed.is_object()) map = std::move(parsed);
        } catch (const nlohmann::json::exception&) {
        }
    }
    // Set last, so it replaces any "error" entry in the library's own details.
    if (code < 0) map["error"] = str(lastError_()).toStdString();
    return {code >= 0, std::move(map)};
}

}  // namespace bq_engine

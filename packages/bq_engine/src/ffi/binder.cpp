/*
 * Allocates native memory for calls into a C library and looks up that library's functions. A
 * CRuntime supplies a matching malloc and free, either from the system or from a library named by
 * the caller. Buffers takes its blocks from that runtime, fills them from C++ values and frees
 * what it still holds when it is destroyed.
 */
#include <bq_engine/ffi/binder.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace bq_engine {

CRuntime::CRuntime(MallocFn m, FreeFn f, std::unique_ptr<QLibrary> library)
    : malloc(m), free(f), library_(std::move(library)) {}

CRuntime::~CRuntime() = default;

namespace {

std::shared_ptr<const CRuntime> openNamed(const QString& path, const QByteArray& mallocName,
                                          const QByteArray& freeName) {
    auto lib = std::make_unique<QLibrary>(path);
    if (!lib->load()) throw LibraryLoadError(lib->errorString().toStdString());
    auto m = reinterpret_cast<CRuntime::MallocFn>(lib->resolve(mallocName.constData()));
    auto f = reinterpret_cast<CRuntime::FreeFn>(lib->resolve(freeName.constData()));
    // Both functions are needed, since memory must be freed by the runtime that allocated it. When
    // both are missing, the message names the malloc one.
    if (!m || !f)
        throw LibraryLoadError("The runtime library " + path.toStdString() + " does not export " +
                               (m ? freeName : mallocName).toStdString() + ".");
    return std::make_shared<const CRuntime>(m, f, std::move(lib));
}

}  // namespace

std::shared_ptr<const CRuntime> CRuntime::system() {
#ifdef _WIN32
    // Opened once, on the first call, and then shared. If opening throws, the next call tries
    // again.
    static const std::shared_ptr<const CRuntime> runtime =
        openNamed(QStringLiteral("ucrtbase.dll"), QByteArrayLiteral("malloc"), QByteArrayLiteral("free"));
#else
    // The C runtime of this process stands in for ucrtbase.dll.
    static const std::shared_ptr<const CRuntime> runtime = std::make_shared<const CRuntime>(&std::malloc, &std::free);
#endif
    return runtime;
}

std::shared_ptr<const CRuntime> CRuntime::open(const RuntimeSource& source) {
    if (source.library.isEmpty()) return system();
    return openNamed(source.library, source.mallocName, source.freeName);
}

Buffers::~Buffers() {
    for (void* p : held_)
        if (p) rt_.free(p);
}

void* Buffers::raw(size_t bytes) {
    // malloc(0) may return null, which the check below would take for a lack of memory, so at
    // least one byte is asked for.
    void* p = rt_.malloc(bytes == 0 ? 1 : bytes);
    if (!p) throw std::bad_alloc();
    held_.push_back(p);
    return p;
}

void* Buffers::zeroed(size_t bytes) {
    void* p = raw(bytes);
    std::memset(p, 0, bytes == 0 ? 1 : bytes);
    return p;
}

double* Buffers::d(const std::vector<double>& v) {
    double* p = array<double>(v.size());
    // An empty vector may have a null data(), which memcpy does not allow even for zero bytes.
    if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(double));
    return p;
}

int32_t* Buffers::i(const std::vector<int32_t>& v) {
    int32_t* p = array<int32_t>(v.size());
    if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(int32_t));
    return p;
}

int64_t* Buffers::i64(const std::vector<int64_t>& v) {
    int64_t* p = array<int64_t>(v.size());
    if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(int64_t));
    return p;
}

char* Buffers::text(const QString& s, int64_t* length) {
    const QByteArray utf8 = s.toUtf8();
    auto* p = static_cast<char*>(raw(static_cast<size_t>(utf8.size()) + 1));
    std::memcpy(p, utf8.constData(), static_cast<size_t>(utf8.size()));
    p[utf8.size()] = '\0';
    // The length is in UTF-8 bytes without the closing zero: "é" gives 2 in a block of 3 bytes.
    if (length) *length = utf8.size();
    return p;
}

// Gives the block up without freeing it, so the destructor skips it and freeing it falls to
// whoever called. A pointer not held changes nothing.
void Buffers::release(void* p) { std::erase(held_, p); }

// Null means either that there is no library or that it lacks the name.
QFunctionPointer SymbolTable::resolve(const char* name) const {
    return library_ ? library_->resolve(name) : nullptr;
}

void SymbolTable::missing(const char* name) const {
    const std::string file = library_ ? library_->fileName().toStdString() : std::string("(none)");
    throw LibraryLoadError("The library " + file + " does not export " + name + ".");
}

}  // namespace bq_engine

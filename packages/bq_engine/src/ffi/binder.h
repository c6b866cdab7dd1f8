// The one way this program binds the engine library: symbols by name with
// the function types of the library's own header, the C runtime whose malloc
// and free make every buffer handed across, and the buffers of one call.
//
//   class Kernels : private bq_engine::SymbolTable {
//       BQ_SYMBOL(sma_, bq_indicators_sma);   // type: decltype(::bq_indicators_sma)
//   };
//
// A symbol is looked up the first time it is called (or probed with
// present()), then kept; a call through a symbol the library lacks throws
// LibraryLoadError with one sentence naming it. Arguments are checked against
// the header's declaration at compile time, so a binding cannot disagree with
// the library about a type.
#pragma once

#include <brindlequay.h>

#include <QByteArray>
#include <QLibrary>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bq_engine {

// The platform loader could not load a library, or a library lacks a symbol;
// its text is one sentence.
class LibraryLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where buffers come from: a C runtime library and its allocation functions.
// An empty library is the platform's own runtime (ucrtbase.dll on Windows,
// this process's C runtime elsewhere) and the names are then not read.
struct RuntimeSource {
    QString library;
    QByteArray mallocName = "malloc";
    QByteArray freeName = "free";
};

// The malloc and free of one C runtime. Every buffer that crosses into a
// native library is made by this malloc and released by this free.
class CRuntime {
public:
    using MallocFn = void* (*)(size_t);
    using FreeFn = void (*)(void*);

    // The platform's runtime, opened once per process; LibraryLoadError when
    // it cannot be opened.
    static std::shared_ptr<const CRuntime> system();
    // The runtime the source names; LibraryLoadError when the library cannot be
    // loaded or lacks either function.
    static std::shared_ptr<const CRuntime> open(const RuntimeSource& source);

    CRuntime(MallocFn m, FreeFn f, std::unique_ptr<QLibrary> library = nullptr);
    ~CRuntime();
    CRuntime(const CRuntime&) = delete;
    CRuntime& operator=(const CRuntime&) = delete;

    MallocFn malloc = nullptr;
    FreeFn free = nullptr;

private:
    std::unique_ptr<QLibrary> library_;
};

// The buffers of one native call: made with the runtime's malloc and released
// with its free, in allocation order, when the holder goes, whatever happened
// in between. No allocation is of zero bytes.
class Buffers {
public:
    explicit Buffers(const CRuntime& runtime) : rt_(runtime) {}
    ~Buffers();
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    // At least one byte, uninitialised; std::bad_alloc when malloc fails.
    void* raw(size_t bytes);
    // bytes, all zero.
    void* zeroed(size_t bytes);
    // max(count, 1) values of T, uninitialised.
    template <class T>
    T* array(size_t count) {
        return static_cast<T*>(raw((count == 0 ? 1 : count) * sizeof(T)));
    }
    // A copy of the values in max(n, 1) slots.
    double* d(const std::vector<double>& v);
    int32_t* i(const std::vector<int32_t>& v);
    int64_t* i64(const std::vector<int64_t>& v);
    // count doubles for output, uninitialised.
    double* out(size_t count) { return array<double>(count); }
    // UTF-8 and a NUL; length, when given: the byte count without the NUL.
    char* text(const QString& s, int64_t* length = nullptr);
    // Hands a buffer over to a longer-lived owner, who frees it with the
    // same runtime.
    void release(void* p);

private:
    const CRuntime& rt_;
    std::vector<void*> held_;
};

// A loaded library whose symbols are bound by name. The library object must
// outlive the table; tables are neither copied nor moved (their symbols point
// back at them).
class SymbolTable {
public:
    explicit SymbolTable(QLibrary* library) : library_(library) {}
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    QLibrary* handle() const { return library_; }
    // The symbol's address, or null when there is no library or no symbol.
    QFunctionPointer resolve(const char* name) const;
    // "The library <file> does not export <name>."
    [[noreturn]] void missing(const char* name) const;

private:
    QLibrary* library_;
};

template <class Fn>
class Symbol;

// One symbol of a table, of the function type Fn its header declares.
template <class R, class... A>
class Symbol<R(A...)> {
public:
    using Function = R(A...);

    Symbol(const SymbolTable* table, const char* name) : table_(table), name_(name) {}
    Symbol(const Symbol&) = delete;
    Symbol& operator=(const Symbol&) = delete;

    R operator()(A... args) const { return get()(args...); }
    // Binds now; LibraryLoadError when the library lacks the symbol.
    Function* get() const {
        if (!fn_ && !present()) table_->missing(name_);
        return fn_;
    }
    void require() const { (void)get(); }
    // Binds now; false, and nothing thrown, when the library lacks it.
    bool present() const {
        if (!fn_) fn_ = reinterpret_cast<Function*>(table_->resolve(name_));
        return fn_ != nullptr;
    }
    const char* name() const { return name_; }

private:
    const SymbolTable* table_;
    const char* name_;
    mutable Function* fn_ = nullptr;
};

}  // namespace bq_engine

// A member of a class derived from SymbolTable that binds the library's
// export `symbol` with the type the library's header gives it.
#define BQ_SYMBOL(member, symbol) ::bq_engine::Symbol<decltype(::symbol)> member{this, #symbol}

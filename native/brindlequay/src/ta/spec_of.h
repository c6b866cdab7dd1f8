// Derives a catalogue record, lookback, batch loop and stream from a function
// struct (see kernel.h). Each group of functions instantiates these once per
// function in its own translation unit.
#pragma once

#include "ta/registry.h"
#include "ta/stream_fma.h"

#include <new>
#include <type_traits>

namespace bq::ta {

constexpr uint64_t kStreamMagic = 0x6271746173747231ull;  // "bqtastr1"

// The head of every stream behind a C handle. Standard layout, the magic
// first and no virtual functions, so that a handle's first eight bytes can be
// read as bytes before it is known to be a stream (openStream, registry.cpp):
// a handle that is not one is never read through a type it does not have.
// The stream's own type is reached through its two functions.
struct StreamBase {
    uint64_t magic = kStreamMagic;
    const FunctionSpec* spec = nullptr;
    void (*stepFn)(StreamBase& self, const void* const* slots, double* out) = nullptr;
    void (*destroyFn)(StreamBase* self) = nullptr;
    void step(const void* const* slots, double* out) { stepFn(*this, slots, out); }
    // Ends the stream of whatever type made it.
    void destroy() { destroyFn(this); }
};
static_assert(std::is_standard_layout_v<StreamBase>);

// The kernels with an FMA build of their stream name it here.
template <class K> constexpr int fastStreamOf = fastStream::kNone;

namespace detail {

// A stream's step and end, for StreamBase's functions.
template <class S> void stepOf(StreamBase& self, const void* const* slots, double* out) {
    static_cast<S&>(self).step(slots, out);
}
template <class S> void destroyOf(StreamBase* self) {
    self->magic = 0;
    delete static_cast<S*>(self);
}

template <class K> struct StreamOf final : StreamBase {
    explicit StreamOf(const double* p, int64_t scale) : kernel(p, scale) {
        stepFn = &stepOf<StreamOf>;
        destroyFn = &destroyOf<StreamOf>;
    }
    void step(const void* const* slots, double* out) { kernel.step(CellIn{slots}, CellOut{out}); }
    K kernel;
};

template <class K> int lookbackOf(const double* p) { return K::lookback(p); }

// The batch loop: the function's own batch() where it has one (a faster path
// to the same bits), step() over the bars otherwise, in the FMA build where
// the kernel has one. A batch() that answers bool declines with false.
template <class K> void batchOf(const double* p, int64_t scale, const void* const* slots, double* const* outs,
                                int64_t n) {
    if constexpr (requires { K::batch(p, scale, slots, outs, n); }) {
        // A batch() of plain code runs in the FMA build where the kernel has one.
        if constexpr (requires { K::kFmaBatch; } && fastStreamOf<K> != fastStream::kNone)
            if (fastStream::batch(fastStreamOf<K>, p, scale, slots, outs, n)) return;
        if constexpr (std::is_void_v<decltype(K::batch(p, scale, slots, outs, n))>) {
            K::batch(p, scale, slots, outs, n);
            return;
        } else {
            if (K::batch(p, scale, slots, outs, n)) return;
        }
    }
    {
        // Kernels with an FMA build step there (the same bits, exact products by FMA).
        if constexpr (fastStreamOf<K> != fastStream::kNone)
            if (fastStream::batch(fastStreamOf<K>, p, scale, slots, outs, n)) return;
        K kernel(p, scale);
        ArrayIn in{slots, 0};
        ArrayOut out{outs, 0};
        for (int64_t i = 0; i < n; ++i) {
            in.i = i;
            out.i = i;
            kernel.step(in, out);
        }
    }
}

// A stream whose kernel runs in the FMA build of stream_fma_avx2.cpp.
struct FastStreamOf final : StreamBase {
    FastStreamOf(int k, void* state) : kind(k), kernel(state) {
        stepFn = &stepOf<FastStreamOf>;
        destroyFn = &destroyOf<FastStreamOf>;
    }
    ~FastStreamOf() { fastStream::destroy(kind, kernel); }
    void step(const void* const* slots, double* out) { fastStream::step(kind, kernel, slots, out); }
    int kind;
    void* kernel;
};

template <class K> void* streamOf(const double* p, int64_t scale) {
    if constexpr (fastStreamOf<K> != fastStream::kNone) {
        if (void* kernel = fastStream::create(fastStreamOf<K>, p, scale)) {
            auto* s = new (std::nothrow) FastStreamOf(fastStreamOf<K>, kernel);
            if (!s) fastStream::destroy(fastStreamOf<K>, kernel);
            return static_cast<StreamBase*>(s);
        }
    }
    return static_cast<StreamBase*>(new (std::nothrow) StreamOf<K>(p, scale));
}

// A function's input check: its checkInputs where it has one.
template <class K> constexpr auto checkOf() -> const char* (*)(const void* const*, int64_t) {
    if constexpr (requires { K::checkInputs(nullptr, int64_t{0}); }) return &K::checkInputs;
    else return nullptr;
}

// A function's help text: its kHelp where it has one.
template <class K> constexpr const char* helpOf() {
    if constexpr (requires { K::kHelp; }) return K::kHelp;
    else return "";
}

}  // namespace detail

template <class K> constexpr FunctionSpec specOf() {
    return FunctionSpec{K::kName,           K::kGroup,
                        K::kLabel,          K::kInputs,
                        K::kParams.data(),  static_cast<int>(K::kParams.size()),
                        K::kOutputs.data(), static_cast<int>(K::kOutputs.size()),
                        K::kExactness,      BQ_TA_FLAG_STREAM,
                        &detail::lookbackOf<K>, &detail::batchOf<K>,
                        &detail::streamOf<K>,   detail::helpOf<K>(),
                        detail::checkOf<K>()};
}

// Defines the list accessor of one group from a constant array of records.
#define BQ_TA_FUNCTION_LIST(ACCESSOR, ...)                                                 \
    FunctionList ACCESSOR() {                                                              \
        static constexpr FunctionSpec kList[] = {__VA_ARGS__};                             \
        return FunctionList{kList, static_cast<int>(sizeof(kList) / sizeof(kList[0]))};   \
    }

}  // namespace bq::ta

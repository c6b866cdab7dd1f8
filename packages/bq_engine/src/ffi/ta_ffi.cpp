/*
 * Exposes the engine's technical-analysis functions: a catalogue of what exists, batch computation
 * over whole columns, and streams fed one bar at a time. fromLibrary() binds the exports,
 * functions() reads the catalogue on first use, and the calls that take a name look it up there to
 * get the index, parameters and outputs the engine expects. Batch and stream calls share one input
 * layout, the order of taInputNames(), in which a position is at once a mask bit, a pointer slot
 * and a cell number. Changing that order in one place breaks the others.
 */
#include <bq_engine/ffi/ta_ffi.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

using bq_engine::Buffers;
using bq_engine::CRuntime;

constexpr int kInputSlots = BQ_TA_SLOTS;
constexpr int kSessionSlot = BQ_TA_IN_SESSION;
constexpr int kClose = BQ_TA_IN_CLOSE;
// The records are read and written below at literal byte offsets, so a change in their size must
// stop the build rather than shift the fields.
static_assert(sizeof(bq_ta_info_t) == 96 && sizeof(bq_ta_param_t) == 64 && sizeof(bq_ta_output_t) == 32 &&
              sizeof(bq_ta_call_t) == 48);

QString latin1(const char* p) { return p ? QString::fromLatin1(p) : QString(); }

// A finite value truncated toward zero, held inside the int64 range; NaN and
// infinities are 0.
int64_t toInt64(double x) {
    if (!std::isfinite(x)) return 0;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // 2^63 is exact as a double but one more than INT64_MAX, so the test is >=: casting 2^63
    // itself would be undefined. Inside the limits the cast drops the fraction, 12.9 to 12 and
    // -12.9 to -12.
    if (x >= kLimit) return INT64_MAX;
    if (x <= -kLimit) return INT64_MIN;
    return static_cast<int64_t>(x);
}

}  // namespace

// The technical-analysis exports, looked up in this order by fromLibrary.
struct TaNatives : private bq_engine::SymbolTable {
    explicit TaNatives(QLibrary* library) : SymbolTable(library) {}

    // Filled in by fromLibrary() after construction; buffers and streams take their malloc and
    // free from it.
    std::shared_ptr<const CRuntime> runtime;
    BQ_SYMBOL(count, bq_ta_count);
    BQ_SYMBOL(info, bq_ta_info);
    BQ_SYMBOL(param, bq_ta_param);
    BQ_SYMBOL(output, bq_ta_output);
    BQ_SYMBOL(lookback, bq_ta_lookback);
    BQ_SYMBOL(call, bq_ta_call);
    BQ_SYMBOL(streamCreate, bq_ta_stream_create);
    BQ_SYMBOL(streamUpdate, bq_ta_stream_update);
    BQ_SYMBOL(streamNout, bq_ta_stream_nout);
    BQ_SYMBOL(streamFree, bq_ta_stream_free);
    BQ_SYMBOL(lastError, bq_last_error);

    // The braced list probes every symbol before the loop looks at the first result. A missing
    // export gives false here instead of an exception at some later call.
    bool bindAll() const {
        for (bool present : {count.present(), info.present(), param.present(), output.present(), lookback.present(),
                             call.present(), streamCreate.present(), streamUpdate.present(), streamNout.present(),
                             streamFree.present(), lastError.present()})
            if (!present) return false;
        return true;
    }
    // Zero and positive codes pass; a negative one is thrown with the engine's last error text,
    // read before any further call.
    void check(int32_t code) const {
        if (code < 0) throw TaException(code, latin1(lastError()));
    }
};

namespace {

// Reads a T at a byte offset by copying, so T must have the exact width of the field stored there.
template <class T> T read(const void* base, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
    return v;
}

template <class T> void write(void* base, size_t offset, T v) {
    std::memcpy(static_cast<char*>(base) + offset, &v, sizeof v);
}

// Parameter slots by catalogue order: the given value, or NaN (the engine's
// default) for parameters not given.
double* paramBuffer(Buffers& buffers, const TaFunctionInfo& f, const TaParams& params) {
    // Names are checked before anything is allocated, so a misspelt parameter is an error and does
    // not silently run with the default.
    for (const auto& [key, value] : params) {
        bool known = false;
        for (const TaParamInfo& p : f.params) known = known || p.name == key;
        if (!known) throw TaException(-2, f.name + QStringLiteral(": unknown parameter ") + key);
    }
    const size_t count = f.params.size();
    double* values = buffers.array<double>(count);
    for (size_t k = 0; k < count; ++k) {
        const auto it = params.find(f.params[k].name);
        // Slots follow the catalogue, not the order of the caller's map. For parameters fast and
        // slow with only slow = 26 given, the slots are NaN and 26.
        values[k] = it == params.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
    }
    return values;
}

// A stream of the engine: the native handle and its three buffers, allocated
// once; every update writes the cells in place.
class FfiStream final : public TaStream {
public:
    // Takes over the handle and the three buffers, which must come from the runtime in natives
    // because close() frees them there. Sharing natives keeps the symbols and the runtime alive
    // even if the TaFfi that made the stream is gone.
    FfiStream(std::shared_ptr<TaNatives> natives, void* handle, int nout, bool readsX0, void* cells, void** block,
              double* out)
        : n_(std::move(natives)), handle_(handle), nout_(nout), readsX0_(readsX0), cells_(cells), block_(block),
          out_(out) {}
    ~FfiStream() override { close(); }

    int outputCount() const override { return nout_; }

    // Writes one bar into the cells, lets the engine advance by it, and copies the outputs to the
    // caller's row. The pointers in block_ were set when the stream was made, so only the cell
    // contents change between calls.
    void update(const TaBar& bar, std::span<double> out) override {
        if (!handle_) throw std::logic_error("stream closed");
        // Cell k lies at byte 8 * k and carries input k of taInputNames(): the close, input 3, is
        // at byte 24.
        auto cell = [this](int k, int64_t v) { write<int64_t>(cells_, 8 * size_t(k), v); };
        cell(0, toInt64(bar.open));
        cell(1, toInt64(bar.high));
        cell(2, toInt64(bar.low));
        cell(3, toInt64(bar.close));
        cell(4, toInt64(bar.volume));
        // A function that reads x0 is fed the close as its x0; for others the cell is zero.
        cell(5, readsX0_ ? toInt64(bar.close) : 0);
        cell(6, 0);
        // Cells 7 to 9 are real0, real1 and periods, which hold doubles rather than integers. A
        // bar has no value for them, so they are NaN.
        for (int k = 7; k <= 9; ++k) write<double>(cells_, 8 * size_t(k), std::numeric_limits<double>::quiet_NaN());
        cell(10, toInt64(bar.bid));
        cell(11, toInt64(bar.ask));
        cell(12, 0);
        cell(13, 0);
        // Each bar carries its own session, exactly as a batch call gets it.
        cell(14, 0);
        // The session is a 32-bit value in an 8-byte cell, which is why the whole cell is cleared
        // first.
        write<int32_t>(cells_, 8 * kSessionSlot, bar.session);
        n_->check(n_->streamUpdate(handle_, block_, out_));
        if (out.size() < size_t(nout_))
            throw TaException(-2, QStringLiteral("the output row holds %1 values, the stream writes %2")
                                      .arg(out.size())
                                      .arg(nout_));
        std::copy(out_, out_ + nout_, out.begin());
    }

    // May be called more than once, and the destructor calls it too: a null handle marks the
    // stream as closed, so nothing is freed twice.
    void close() override {
        if (!handle_) return;
        n_->streamFree(handle_);
        handle_ = nullptr;
        n_->runtime->free(cells_);
        n_->runtime->free(block_);
        n_->runtime->free(out_);
    }

private:
    std::shared_ptr<TaNatives> n_;
    void* handle_;
    int nout_;
    bool readsX0_;
    void* cells_;
    void** block_;
    double* out_;
};

}  // namespace

bool TaFunctionInfo::reads(const QString& input) const {
    return std::find(inputs.begin(), inputs.end(), input) != inputs.end();
}

// The order is a contract with the engine and with FfiStream::update(). Entries 0 to 6 and 10 to
// 13 travel as 64-bit integers, 7 to 9 as doubles, and 14 as 32-bit integers. The list is built
// once and lives as long as the process, so references to it stay good.
const std::vector<QString>& taInputNames() {
    static const std::vector<QString> names = {
        QStringLiteral("open"),    QStringLiteral("high"),     QStringLiteral("low"),      QStringLiteral("close"),
        QStringLiteral("volume"),  QStringLiteral("x0"),       QStringLiteral("x1"),       QStringLiteral("real0"),
        QStringLiteral("real1"),   QStringLiteral("periods"),  QStringLiteral("bid"),      QStringLiteral("ask"),
        QStringLiteral("bid_size"), QStringLiteral("ask_size"), QStringLiteral("session")};
    return names;
}

// what_ is made by text(), which reads the other two members, so the class must declare code_ and
// message_ before what_.
TaException::TaException(int code, QString message)
    : code_(code), message_(std::move(message)), what_(text().toStdString()) {}

QString TaException::text() const {
    return message_.isEmpty() ? QStringLiteral("Indicator error ") + QString::number(code_) : message_;
}

TaFfi::TaFfi(std::shared_ptr<TaNatives> natives, QString version)
    : natives_(std::move(natives)), version_(std::move(version)) {}

TaFfi::~TaFfi() = default;

// Gives null, never an exception, when the library is not loaded, the runtime cannot be opened, an
// export is missing or the catalogue is empty. The library object must outlive the result, which
// keeps only a pointer to it.
std::shared_ptr<TaFfi> TaFfi::fromLibrary(QLibrary* library, const QString& version, const TaRuntime& runtime) {
    try {
        if (!library || !library->isLoaded()) return nullptr;
        auto n = std::make_shared<TaNatives>(library);
        n->runtime = CRuntime::open(runtime);
        // bindAll() has to come first: count() would throw if its symbol were missing.
        if (!n->bindAll() || n->count() <= 0) return nullptr;
        return std::make_shared<TaFfi>(std::move(n), version);
    } catch (...) {
        return nullptr;
    }
}

// Reads the whole catalogue once and keeps it. The list is built aside and stored only when
// complete, so a failure halfway leaves nothing behind and the next call starts again.
const std::vector<TaFunctionInfo>& TaFfi::functions() {
    if (catalogue_) return *catalogue_;
    const TaNatives& n = *natives_;
    std::vector<TaFunctionInfo> list;
    {
        Buffers buffers(*n.runtime);
        auto* info = buffers.array<bq_ta_info_t>(1);
        auto* param = buffers.array<bq_ta_param_t>(1);
        auto* output = buffers.array<bq_ta_output_t>(1);
        const int count = n.count();
        for (int i = 0; i < count; ++i) {
            n.check(n.info(i, info));
            TaFunctionInfo f;
            f.index = i;
            // Keeps the low 15 bits, one per input name. A mask of 0x0E has bits 1, 2 and 3 set
            // and gives high, low and close.
            const uint32_t mask = read<uint32_t>(info, 32) & 0x7FFFu;
            for (int k = 0; k < 15; ++k)
                if (mask & (1u << k)) f.inputs.push_back(taInputNames()[size_t(k)]);
            const int nparams = read<int32_t>(info, 36), nout = read<int32_t>(info, 40);
            for (int k = 0; k < nparams; ++k) {
                n.check(n.param(i, k, param));
                const int32_t type = read<int32_t>(param, 8);
                // Checked before the value is used as an index into the three type names.
                if (type < 0 || type > 2)
                    throw std::range_error("parameter type " + std::to_string(type) + " is not 0, 1 or 2");
                static const char* const kTypes[] = {"int", "real", "matype"};
                f.params.push_back({latin1(read<const char*>(param, 0)), QString::fromLatin1(kTypes[type]),
                                    read<double>(param, 16), read<double>(param, 24), read<double>(param, 32)});
            }
            for (int k = 0; k < nout; ++k) {
                n.check(n.output(i, k, output));
                f.outputs.push_back({latin1(read<const char*>(output, 0))});
            }
            // The info record still describes function i here, since the parameter and output
            // calls wrote to records of their own. The strings are copied because the record is
            // reused for the next function.
            f.name = latin1(read<const char*>(info, 8));
            f.group = latin1(read<const char*>(info, 16));
            f.label = latin1(read<const char*>(info, 24));
            const int32_t e = read<int32_t>(info, 44);
            // 0 or less is integer, 1 is rounded, and 2 or more is doubleDouble.
            f.exactness = e <= 0 ? TaExactness::integer : e == 1 ? TaExactness::rounded : TaExactness::doubleDouble;
            f.flags = read<int32_t>(info, 48);
            list.push_back(std::move(f));
        }
    }
    catalogue_ = std::move(list);
    byName_.clear();
    // Stores positions in the catalogue; if two functions had the same name, the later one would
    // be found.
    for (size_t i = 0; i < catalogue_->size(); ++i) byName_[(*catalogue_)[i].name] = i;
    return *catalogue_;
}

const TaFunctionInfo* TaFfi::find(const QString& name) {
    // Fills byName_ on first use; searching before that would find nothing.
    functions();
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &(*catalogue_)[it->second];
}

const TaFunctionInfo& TaFfi::lookup(const QString& name) {
    const TaFunctionInfo* f = find(name);
    if (!f) throw TaException(-2, QStringLiteral("unknown indicator ") + name);
    return *f;
}

QString TaFfi::label() const {
    return version_.isEmpty() ? QStringLiteral("Engine on this machine")
                              : QStringLiteral("Engine ") + version_ + QStringLiteral(" on this machine");
}

// Depends on the parameters as well as the function, so they are sent in the same slots as for a
// computation.
int TaFfi::lookback(const QString& name, const TaParams& params) {
    const TaFunctionInfo& f = lookup(name);
    Buffers buffers(*natives_->runtime);
    double* p = paramBuffer(buffers, f, params);
    int32_t* cell = buffers.array<int32_t>(1);
    natives_->check(natives_->lookback(f.index, p, int32_t(f.params.size()), cell));
    return *cell;
}

// Runs one function over inputs.length bars and returns one column per output, in catalogue order.
// Inputs are copied into native columns and reached through a block of pointers, where a slot left
// null stands for an input that was not given. Buffers frees everything on return, including when
// a check throws midway.
std::vector<std::vector<double>> TaFfi::computeSync(const QString& name, const TaInputs& inputs,
                                                    const TaParams& params) {
    const TaFunctionInfo& f = lookup(name);
    const int n = inputs.length;
    if (n < 0) throw TaException(-2, f.name + QStringLiteral(": the number of bars is negative"));
    const size_t un = size_t(n);
    Buffers buffers(*natives_->runtime);
    auto* block = static_cast<void**>(buffers.zeroed(sizeof(void*) * kInputSlots));
    const auto& names = taInputNames();
    // The session, slot 14, is left out of this loop because its values are 32-bit and come from a
    // separate field.
    for (int k = 0; k < 14; ++k) {
        const bool real = k >= 7 && k <= 9;
        const auto& map = real ? inputs.reals : inputs.series;
        const auto it = map.find(names[size_t(k)]);
        if (it == map.end()) continue;
        // A longer column is accepted and only its first n values are used; a shorter one would be
        // read past its end.
        if (it->second.size() < un)
            throw TaException(-2, f.name + QStringLiteral(": input ") + names[size_t(k)] +
                                      QStringLiteral(" holds fewer values than bars"));
        void* col = buffers.raw(8 * un);
        if (real) {
            std::memcpy(col, it->second.data(), 8 * un);
        } else {
            auto* v = static_cast<int64_t*>(col);
            // Series values lose any fraction here: 101.75 is sent as 101.
            for (size_t i = 0; i < un; ++i) v[i] = toInt64(it->second[i]);
        }
        block[k] = col;
    }
    if (inputs.sessions) {
        if (inputs.sessions->size() < un)
            throw TaException(-2, f.name + QStringLiteral(": the sessions hold fewer values than bars"));
        void* s = buffers.raw(4 * un);
        std::memcpy(s, inputs.sessions->data(), 4 * un);
        block[kSessionSlot] = s;
    }
    auto* header = static_cast<bq_ta_call_t*>(buffers.zeroed(sizeof(bq_ta_call_t)));
    // Three 64-bit fields are set, at bytes 0, 8 and 16; the other bytes of the record stay zero.
    write<int64_t>(header, 0, 1);
    write<int64_t>(header, 8, n);
    write<int64_t>(header, 16, inputs.scale);
    const size_t nout = f.outputs.size();
    std::vector<double*> outs(nout);
    for (size_t k = 0; k < nout; ++k) outs[k] = buffers.out(un);
    // The engine gets an array of pointers, one to each output column.
    double** outArray = buffers.array<double*>(nout);
    for (size_t k = 0; k < nout; ++k) outArray[k] = outs[k];
    double* p = paramBuffer(buffers, f, params);
    natives_->check(natives_->call(f.index, header, block, p, int32_t(f.params.size()), outArray));
    std::vector<std::vector<double>> result(nout);
    // Copied while buffers still holds the columns.
    for (size_t k = 0; k < nout; ++k) result[k].assign(outs[k], outs[k] + un);
    return result;
}

// Creates the native stream, then the cells and pointers it will read, and hands all of them to an
// FfiStream. Until that object exists, this method is responsible for the handle and own for the
// buffers.
std::unique_ptr<TaStream> TaFfi::stream(const QString& name, int scale, const TaParams& params) {
    const TaFunctionInfo& f = lookup(name);
    if (!f.streams()) throw TaException(-2, f.name + QStringLiteral(" has no streaming form"));
    const TaNatives& n = *natives_;
    Buffers buffers(*n.runtime);
    double* p = paramBuffer(buffers, f, params);
    auto* cell = static_cast<void**>(buffers.zeroed(sizeof(void*)));
    n.check(n.streamCreate(f.index, 1, scale, p, int32_t(f.params.size()), cell));
    void* handle = *cell;
    try {
        const int nout = n.streamNout(handle);
        // A negative output count is an error code, so it is checked before it is used as a size.
        n.check(nout);
        Buffers own(*n.runtime);
        void* cells = own.zeroed(8 * BQ_TA_INPUT_COUNT);
        auto* block = static_cast<void**>(own.zeroed(sizeof(void*) * kInputSlots));
        double* out = own.out(size_t(std::max(nout, 1)));
        const bool readsX0 = f.reads(QStringLiteral("x0"));
        for (size_t k = 0; k < f.inputs.size(); ++k) {
            const auto idx = std::find(taInputNames().begin(), taInputNames().end(), f.inputs[k]) - taInputNames().begin();
            // Only inputs the function reads get a pointer; the other slots stay null. The offset
            // 8 * idx has to match the cell that update() writes for that input.
            block[idx] = static_cast<char*>(cells) + 8 * idx;
        }
        // Its x0 cell is filled from the close, and such a function is given the close slot as
        // well, even when the catalogue does not list it.
        if (readsX0) block[kClose] = static_cast<char*>(cells) + 8 * kClose;
        auto s = std::make_unique<FfiStream>(natives_, handle, nout, readsX0, cells, block, out);
        // Given up only after the FfiStream is built, since its close() now frees them. Doing it
        // earlier would leak them if the construction threw.
        own.release(cells);
        own.release(block);
        own.release(out);
        return s;
    } catch (...) {
        // Nobody else would free the handle when a step after its creation fails.
        n.streamFree(handle);
        throw;
    }
}

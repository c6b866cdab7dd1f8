// Dealer exposure: the positioning assumption, the exposure-grid input, and
// the per-strike calculator with its optional native kernel.
#pragma once

#include <bq_data/quote.h>
#include <bq_engine/ffi/binder.h>

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace bq_engine {

enum class Positioning { standard, customerLong, customerSupplied };

// "Positioning.standard", ...
QString positioningText(Positioning p);
// 0, 1 and 4 (customerSupplied is 4, not 2).
int32_t positioningCode(Positioning p);

// The position of one quote in the grid under a positioning code: +oi for a
// call and -oi for a put (0 and any unknown code), the opposite (1), or the
// dealer position (4). Absent or non-finite values count as 0.
double gridPosition(const bq::data::Quote& quote, int64_t mode);

struct GridSpec {
    std::vector<bq::data::Quote> quotes;
    std::vector<double> ivs;
    std::vector<double> spots;
    std::vector<double> hours;
    double nowHours = 0;
    double volShift = 0;
    int64_t mode = 0;
};

// Measures by name, in the order "gex", "dex", "vex", "cex", "speed", "color";
// each one row per hour step of one value per spot.
using Grid = std::vector<std::pair<QString, std::vector<std::vector<double>>>>;

struct Exposure {
    double total = 0;
};

// gex, dex, vex, cex, unsigned gex, oi.
using ExposureRow = std::array<double, 6>;

struct ExposureResult {
    std::vector<ExposureRow> calls;
    std::vector<ExposureRow> puts;
    Exposure exposure;
};

struct ExposureInput {
    std::vector<double> gamma, delta, vanna, charm, oi;
    double spot = 0;
    std::vector<bool> isCall;
    std::vector<int64_t> strikeIndex;  // each below strikeCount
    int64_t strikeCount = 0;
    Positioning positioning = Positioning::standard;
    std::optional<std::vector<std::optional<double>>> own;  // customerSupplied only
};

// The optional kernel bq_gex_exposure of the engine library.
class GexEngine : private SymbolTable {
public:
    // Never fails: without the symbol (or the C runtime) the engine has no kernel.
    static std::shared_ptr<GexEngine> open(QLibrary* library);
    explicit GexEngine(QLibrary* library) : SymbolTable(library) {}
    bool hasKernel() const { return bound_; }
    std::optional<int32_t> failure() const { return failure_; }
    // Absent without a kernel or when the kernel reports a failure.
    std::optional<ExposureResult> run(const ExposureInput& in);

private:
    BQ_SYMBOL(kernel_, bq_gex_exposure);
    std::shared_ptr<const CRuntime> runtime_;
    bool bound_ = false;
    std::optional<int32_t> failure_;
};

class GexCalc {
public:
    explicit GexCalc(std::shared_ptr<GexEngine> engine = nullptr) : engine_(std::move(engine)) {}
    ExposureResult exposure(const ExposureInput& in) const;
    // The program's own formulas (what exposure() gives without a kernel).
    static ExposureResult formulas(const ExposureInput& in);
    // True when the native kernel is bound and has never failed.
    bool native() const { return engine_ && engine_->hasKernel() && !engine_->failure(); }

private:
    std::shared_ptr<GexEngine> engine_;
};

}  // namespace bq_engine

// The technical-analysis backend that all chart code talks to: the catalogue
// of functions the engine describes about itself, batch computation, lookback
// and bar-by-bar streams.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// How exact a function's results are.
enum class TaExactness { integer, rounded, doubleDouble };

struct TaParamInfo {
    QString name;
    QString type;  // "int", "real" or "matype"
    double defaultValue = 0;
    double minimum = 0;
    double maximum = 0;
};

struct TaOutputInfo {
    QString name;
};

// One catalogue entry.
struct TaFunctionInfo {
    int index = 0;
    QString name;
    QString group;
    QString label;
    std::vector<QString> inputs;  // canonical input names, in canonical order
    std::vector<TaParamInfo> params;
    std::vector<TaOutputInfo> outputs;
    TaExactness exactness = TaExactness::integer;
    int flags = 0;

    bool streams() const { return (flags & 1) != 0; }
    bool reads(const QString& input) const;
};

// The 15 canonical input names; bit k of the native input mask selects name k,
// and slot k of the native input block belongs to it.
const std::vector<QString>& taInputNames();

// A failure of the technical-analysis backend: the native code, or -2 for a
// failure detected on this side, and its sentence.
class TaException : public std::exception {
public:
    TaException(int code, QString message);
    int code() const { return code_; }
    const QString& message() const { return message_; }
    // The message, or "Indicator error " and the code when the message is empty.
    QString text() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int code_;
    QString message_;
    std::string what_;
};

using TaParams = std::map<QString, double>;

// The input of one batch computation.
struct TaInputs {
    int length = 0;                                   // number of bars n
    int scale = 100;                                  // ticks per price unit
    std::map<QString, std::vector<double>> series;    // prices in ticks, volume in units
    std::map<QString, std::vector<double>> reals;     // "real0", "real1", "periods"
    std::optional<std::vector<int32_t>> sessions;     // session number per bar
};

// One completed bar handed to a stream. Prices in ticks, volume in units; the
// session is the bar's session number, as a batch computation gets it.
struct TaBar {
    double open = std::numeric_limits<double>::quiet_NaN();
    double high = std::numeric_limits<double>::quiet_NaN();
    double low = std::numeric_limits<double>::quiet_NaN();
    double close = std::numeric_limits<double>::quiet_NaN();
    double volume = std::numeric_limits<double>::quiet_NaN();
    double x0 = std::numeric_limits<double>::quiet_NaN();
    double x1 = std::numeric_limits<double>::quiet_NaN();
    double real0 = std::numeric_limits<double>::quiet_NaN();
    double real1 = std::numeric_limits<double>::quiet_NaN();
    double periods = std::numeric_limits<double>::quiet_NaN();
    double bid = std::numeric_limits<double>::quiet_NaN();
    double ask = std::numeric_limits<double>::quiet_NaN();
    double bid_size = std::numeric_limits<double>::quiet_NaN();
    double ask_size = std::numeric_limits<double>::quiet_NaN();
    int session = 0;
};

// A bar-by-bar computation kept by the engine. Bars are fed once each, oldest
// first.
class TaStream {
public:
    virtual ~TaStream() = default;
    // Writes the outputs for this bar into out[0 .. outputCount).
    virtual void update(const TaBar& bar, std::span<double> out) = 0;
    virtual int outputCount() const = 0;
    // Releases the native state; idempotent.
    virtual void close() = 0;
};

class TaBackend {
public:
    virtual ~TaBackend() = default;
    virtual const std::vector<TaFunctionInfo>& functions() = 0;
    // The entry, or null for an unknown name.
    virtual const TaFunctionInfo* find(const QString& name) = 0;
    virtual QString label() const = 0;
    // One list of n values per output, in output order.
    virtual std::vector<std::vector<double>> computeSync(const QString& name, const TaInputs& inputs,
                                                         const TaParams& params = {}) = 0;
    virtual int lookback(const QString& name, const TaParams& params = {}) = 0;
    virtual std::unique_ptr<TaStream> stream(const QString& name, int scale, const TaParams& params = {}) = 0;
};

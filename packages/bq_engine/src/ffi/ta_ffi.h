// TaFfi: the technical-analysis backend over the engine library's bq_ta_
// exports, bound through the engine binder. Every buffer handed to the engine
// comes from the C runtime's malloc and is released with its free around each
// call, also when the call fails.
#pragma once

#include <bq_engine/ffi/binder.h>
#include <bq_engine/ta_backend.h>

#include <QLibrary>

#include <memory>
#include <unordered_map>

// Where the buffers for the engine come from (the platform's own runtime
// unless a test names another).
using TaRuntime = bq_engine::RuntimeSource;

struct TaNatives;

class TaFfi final : public TaBackend {
public:
    // The backend over an open engine library (which must stay loaded while the
    // backend lives), or null when a symbol is missing, the runtime cannot be
    // opened or the library has no functions. Never throws.
    static std::shared_ptr<TaFfi> fromLibrary(QLibrary* library, const QString& version,
                                              const TaRuntime& runtime = {});

    const std::vector<TaFunctionInfo>& functions() override;
    const TaFunctionInfo* find(const QString& name) override;
    QString label() const override;
    std::vector<std::vector<double>> computeSync(const QString& name, const TaInputs& inputs,
                                                 const TaParams& params = {}) override;
    int lookback(const QString& name, const TaParams& params = {}) override;
    std::unique_ptr<TaStream> stream(const QString& name, int scale, const TaParams& params = {}) override;

    TaFfi(std::shared_ptr<TaNatives> natives, QString version);
    ~TaFfi() override;

private:
    const TaFunctionInfo& lookup(const QString& name);

    std::shared_ptr<TaNatives> natives_;
    QString version_;
    std::optional<std::vector<TaFunctionInfo>> catalogue_;
    std::unordered_map<QString, size_t> byName_;
};

#pragma once
// The key-value preferences store: one JSON file of ours in the platform's
// config folder (keys may contain "/"), or memory in tests.
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include <QCoroTask>

#include <bq_core/json.h>

namespace bq::app {

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    // The stored value of key, or none.
    virtual std::optional<bq_core::Json> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, bq_core::Json value) = 0;
};

class MemoryPreferences : public PreferencesStore {
public:
    std::optional<bq_core::Json> get(const std::string& key) const override;
    void set(const std::string& key, bq_core::Json value) override;
    bq_core::Json values = bq_core::Json::object();
    int writes = 0;
};

// The preferences file: read whole on open, rewritten (temporary file and
// rename) on every change.
class JsonFilePreferences : public PreferencesStore {
public:
    explicit JsonFilePreferences(QString path, bq_core::Json values = bq_core::Json::object());
    std::optional<bq_core::Json> get(const std::string& key) const override;
    void set(const std::string& key, bq_core::Json value) override;
    const QString& path() const { return path_; }

private:
    QString path_;
    bq_core::Json values_;
};

// "preferences.json" in the platform's config folder for this program.
QString preferencesPath();

// Opens the preferences file at path (the default path when empty). A file
// that is missing gives an empty store; one that is not a JSON object is
// left alone and the store starts empty. Throws when the folder cannot be
// made.
QCoro::Task<std::shared_ptr<PreferencesStore>> openPreferences(QString path = {});

}  // namespace bq::app

/*
 * Keeps preferences as one JSON object, either purely in memory or mirrored to a file. Opening
 * creates the folder, loads the file once and hands the values to the store; from then on lookups
 * are answered from memory, and each change updates memory first and then rewrites the whole file.
 */
#include <bq_platform/preferences.h>

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace bq::app {

std::optional<bq_core::Json> MemoryPreferences::get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return *it;
}

void MemoryPreferences::set(const std::string& key, bq_core::Json value) {
    values[key] = std::move(value);
    ++writes;
}

JsonFilePreferences::JsonFilePreferences(QString path, bq_core::Json values)
    : path_(std::move(path)), values_(std::move(values)) {}

std::optional<bq_core::Json> JsonFilePreferences::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void JsonFilePreferences::set(const std::string& key, bq_core::Json value) {
    values_[key] = std::move(value);
    QSaveFile file(path_);
    // When the file cannot be opened the change still holds in memory, and the next successful set
    // saves it too, since all values are written each time.
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QByteArray::fromStdString(bq_core::writeJsonIndented(values_)));
    file.commit();
}

QString preferencesPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dir + QStringLiteral("/Brindle Quay/preferences.json");
}

QCoro::Task<std::shared_ptr<PreferencesStore>> openPreferences(QString path) {
    if (path.isEmpty()) path = preferencesPath();
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("Could not create " + dir.toStdString());
    bq_core::Json values = bq_core::Json::object();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        bq_core::Json read = bq_core::tryDecodeJson(file.readAll().toStdString());
        // Only an object is accepted: a file holding [1, 2] leaves the store empty, and its
        // content stays on disk until a set replaces it.
        if (read.is_object()) values = std::move(read);
    }
    co_return std::make_shared<JsonFilePreferences>(path, std::move(values));
}

}  // namespace bq::app

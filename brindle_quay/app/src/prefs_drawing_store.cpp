/*
 * Saves and loads chart drawings through the preferences store, which is looked up anew for each
 * operation because it may not be open yet when this object is built.
 */
#include <bq_app/prefs_drawing_store.h>

#include <bq_app/app_controller.h>
#include <bq_platform/preferences.h>

namespace bq::app {

PrefsDrawingStore::PrefsDrawingStore(AppController& app) {
    // The guarded pointer becomes null when the controller is destroyed, so a drawing store that
    // outlives it finds no preferences.
    QPointer<AppController> guard(&app);
    prefs_ = [guard]() -> PreferencesStore* { return guard ? guard->prefs() : nullptr; };
}

PrefsDrawingStore::PrefsDrawingStore(std::function<PreferencesStore*()> prefs) : prefs_(std::move(prefs)) {}

std::string PrefsDrawingStore::keyOf(const QString& chartKey) { return "bq-drawings/" + chartKey.toStdString(); }

QCoro::Task<std::optional<std::string>> PrefsDrawingStore::load(QString key) {
    std::optional<std::string> out;
    try {
        PreferencesStore* prefs = prefs_ ? prefs_() : nullptr;
        // A stored value that is not a string counts as no drawings.
        if (prefs)
            if (auto v = prefs->get(keyOf(key)); v && v->is_string()) out = v->get<std::string>();
    } catch (...) {
        out.reset();
    }
    co_return out;
}

QCoro::Task<> PrefsDrawingStore::save(QString key, std::string text) {
    try {
        if (PreferencesStore* prefs = prefs_ ? prefs_() : nullptr) prefs->set(keyOf(key), bq_core::Json(std::move(text)));
    } catch (...) {
        // Storage failures are not reported to the drawing layer.
    }
    co_return;
}

}  // namespace bq::app

#pragma once
// The drawing store of the application: each chart's drawings as one string
// under "bq-drawings/" and the chart key, in the application's one
// preferences store (AppController::prefs). A second file store on the same
// file would rewrite it without the other's keys, so there is none.
#include <bq_charts_finance/drawing_store.h>

#include <QPointer>

#include <functional>

namespace bq::app {

class AppController;
class PreferencesStore;

class PrefsDrawingStore : public BqDrawingStore {
public:
    // Reads the controller's preferences store at each operation; without
    // one (it could not be opened) loads give nothing and saves do nothing.
    explicit PrefsDrawingStore(AppController& app);
    // Any source of the one store (tests).
    explicit PrefsDrawingStore(std::function<PreferencesStore*()> prefs);

    // "bq-drawings/" followed by the chart key, unchanged.
    static std::string keyOf(const QString& chartKey);

    QCoro::Task<std::optional<std::string>> load(QString key) override;
    QCoro::Task<> save(QString key, std::string text) override;

private:
    std::function<PreferencesStore*()> prefs_;
};

}  // namespace bq::app

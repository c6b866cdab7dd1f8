#pragma once
// The API keys page ("keys"): the firm's keys, creation with a secret shown
// once, revocation and a quick start.
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <bq_api/console_api.h>
#include <bq_api/models.h>
#include <bq_core/json.h>

#include <bq_console/page_base.h>

#include <bq_design_system/controls.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

// The quick-start commands for an endpoint.
QString keysQuickStart(const QString& endpoint);
// Whether a key shows "Revoke" for a user: an admin, an active key, not the
// console's own key.
bool revocable(const bq_api::ApiKey& key, bool admin);

class KeysScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit KeysScreen(bq::app::AppController& c, QWidget* parent = nullptr);
    // Creates a key from the name field; ignored while a creation runs.
    void create();
    // Asks, then revokes the key.
    void revoke(const bq_api::ApiKey& key);
    bool busy() const { return busy_; }
    // The created key's answer; the secret lives only here, for this page.
    const std::optional<bq_core::Json>& createdKey() const { return created_; }
    // The name field of the current build (none before the list is shown).
    BqField* nameField() const { return name_; }
    QString nameText() const { return nameText_; }

protected:
    std::vector<QWidget*> build() override;

private:
    static QCoro::Task<> runCreate(QPointer<KeysScreen> self, bq::app::AppController* c, std::string name);
    static QCoro::Task<> runRevoke(QPointer<KeysScreen> self, bq::app::AppController* c, bq_api::ApiKey key);
    QWidget* content(const bq_api::KeysPage& page);

    // The field is made anew by each build; its text lives here.
    QPointer<BqField> name_;
    QString nameText_;
    bool busy_ = false;
    std::optional<bq_core::Json> created_;
};

void registerKeysScreen(bq::app::ScreenRegistry& r);

}  // namespace bq::console

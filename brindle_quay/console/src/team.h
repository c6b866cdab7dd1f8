#pragma once
// The team and security page ("team"): members with invitations, roles and
// removal for admins; the own sign-in security with passkeys; the firm's
// data attestation.
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <bq_api/models.h>

#include <bq_console/page_base.h>

#include <bq_design_system/controls.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

class TeamScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit TeamScreen(bq::app::AppController& c, QWidget* parent = nullptr);
    // Runs an account change: on success "users" reloads and the success
    // text is a toast; a failure is a bad toast. Never fails itself.
    static QCoro::Task<> act(QPointer<TeamScreen> self, bq::app::AppController* c, std::function<QCoro::Task<>()> change,
                             QString success);
    void invite();
    void setRole(const bq_api::TeamUser& user, const QString& role);
    void remove(const bq_api::TeamUser& user);
    void deletePasskey(const QString& credentialId);
    bool busy() const { return busy_; }
    BqField* emailField() const { return email_; }
    QString emailText() const { return emailText_; }
    QString inviteRole() const { return role_; }
    void setInviteRole(const QString& role) { role_ = role; }

protected:
    std::vector<QWidget*> build() override;

private:
    QWidget* members(const std::vector<bq_api::TeamUser>& users);
    QWidget* passkeys(const bq_core::Json& answer);
    static QCoro::Task<> runInvite(QPointer<TeamScreen> self, bq::app::AppController* c, std::string email, std::string role);
    static QCoro::Task<> runRemove(QPointer<TeamScreen> self, bq::app::AppController* c, bq_api::TeamUser user);
    static QCoro::Task<> runDeletePasskey(QPointer<TeamScreen> self, bq::app::AppController* c, std::string id);

    // The field is made anew by each build; its text lives here.
    static QCoro::Task<> fetchUsers(QPointer<TeamScreen> self, bq::app::AppController* c);

    // The members as last loaded (the page lays out once they are in), or
    // the failure of their load.
    std::optional<std::vector<bq_api::TeamUser>> users_;
    std::optional<QString> usersError_;
    QPointer<BqField> email_;
    QString emailText_;
    QString role_ = QStringLiteral("analyst");
    bool busy_ = false;
};

void registerTeamScreen(bq::app::ScreenRegistry& r);

}  // namespace bq::console

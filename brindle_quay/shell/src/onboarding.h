#pragma once
// The onboarding screen: a new user names the firm, chooses the category of
// market data it will send, accepts the data attestation and creates the firm.
#include <bq_auth/auth_card.h>

#include <bq_core/json.h>

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class BqButton;
class BqCheck;
class BqField;
class BqHover;

namespace bq::app {
class AppController;
}

namespace bq::screens {

// One data category: key, label, description and whether it can be chosen.
struct DataCategory {
    QString key, label, description;
    bool open = false;
};

// The categories for a "me" answer: its "attestations" when not empty, else
// the built-in four; open are those in "sandbox_attestations", or, when that
// list is empty, exactly "synthetic" and "delayed".
std::vector<DataCategory> dataCategories(const bq_core::Json& me);

class OnboardingScreen : public QWidget, public auth::Busy {
    Q_OBJECT
public:
    explicit OnboardingScreen(app::AppController& ctl, QWidget* parent = nullptr);

    QCoro::Task<> submit();
    // The option row of a category key and the attestation row.
    BqHover* optionRow(const QString& key) const;
    BqHover* attestationRow() const { return attestRow_; }
    BqField* firmNameField() const { return firmName_; }
    const QString& attestation() const { return attestation_; }
    bool attested() const { return attested_; }
    auth::AuthCard* card() const { return card_; }

protected:
    void refresh() override;

private:
    app::AppController& ctl_;
    auth::AuthCard* card_;
    BqField* firmName_;
    std::vector<std::pair<DataCategory, BqHover*>> rows_;
    BqHover* attestRow_;
    BqCheck* check_;
    BqButton* button_;
    QString attestation_ = QStringLiteral("synthetic");
    bool attested_ = false;
};

}  // namespace bq::screens

#pragma once
// The audit log page ("audit"): the service's latest account changes and
// module runs, for firm admins.
#include <vector>

#include <bq_api/models.h>

#include <bq_console/page_base.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

class AuditScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit AuditScreen(bq::app::AppController& c, QWidget* parent = nullptr);

protected:
    std::vector<QWidget*> build() override;
};

void registerAuditScreen(bq::app::ScreenRegistry& r);

}  // namespace bq::console

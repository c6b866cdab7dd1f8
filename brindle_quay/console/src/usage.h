#pragma once
// The usage and billing page ("usage"): metered totals, quotes per day, usage
// by key, the plan with its limits and the plans on offer.
#include <vector>

#include <QString>

#include <bq_api/models.h>
#include <bq_design_system/strips.h>

#include <bq_console/page_base.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

// The figures of the strip: requests, quotes, compute time and, with a cost
// cap that reads as a number, the month's allowance.
std::vector<BqKpi> usageKpis(const bq_api::Usage& u);
// A day's chart label: "Mar 5" from "2025-03-05"; a text shorter than 10
// characters, or one whose month is not 1..12, unchanged.
QString usageDayLabel(const QString& day);

class UsageScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit UsageScreen(bq::app::AppController& c, QWidget* parent = nullptr);

protected:
    std::vector<QWidget*> build() override;

private:
    QWidget* content(const bq_api::Usage& u);
};

void registerUsageScreen(bq::app::ScreenRegistry& r);

}  // namespace bq::console

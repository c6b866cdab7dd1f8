#pragma once
// The console home (the empty route): the firm's week at a glance.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <bq_api/models.h>
#include <bq_design_system/strips.h>

#include <bq_console/page_base.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

struct OverviewData {
    std::vector<bq_api::Job> jobs;
    std::optional<bq_api::Usage> usage;
    std::optional<bq_api::Health> health;
    std::vector<bq_api::ApiKey> keys;
};

// The four loads at once, each failing softly; jobs older than 168 whole
// hours left out.
QCoro::Task<OverviewData> loadOverview(bq::app::AppController* c);
// Jobs created at most 168 whole hours before now (a job without a readable
// "created" stays).
std::vector<bq_api::Job> withinWeek(const std::vector<bq_api::Job>& jobs, std::int64_t nowMicros);
// The six figures.
std::vector<BqKpi> overviewKpis(const OverviewData& d, std::int64_t nowMicros);
// The metered quotes of the last 31 UTC days (oldest first) and their labels.
struct Activity {
    std::vector<double> values;
    QStringList labels;
    bool empty = true;
};
Activity activityOf(const std::optional<bq_api::Usage>& usage, std::int64_t nowMicros);

class OverviewScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit OverviewScreen(bq::app::AppController& c, QWidget* parent = nullptr);
    const std::optional<OverviewData>& data() const { return data_; }
    const std::map<QString, bq_api::Job>& details() const { return details_; }

protected:
    std::vector<QWidget*> build() override;

private:
    void loadDetails(const std::vector<bq_api::Job>& finished);
    static QCoro::Task<> awaitData(QPointer<OverviewScreen> self, bq::app::AppController* c);
    static QCoro::Task<> awaitDetail(QPointer<OverviewScreen> self, bq::app::AppController* c, QString id);
    QWidget* recentJobs(const OverviewData& d);
    QWidget* certificates(const std::vector<bq_api::Job>& finished);
    QWidget* gettingStarted(const OverviewData& d);
    QWidget* connections(const OverviewData& d);
    QWidget* keysPanel(const std::vector<bq_api::ApiKey>& keys);
    QWidget* modules();

    std::optional<OverviewData> data_;
    bool requested_ = false;
    bool detailsRequested_ = false;
    std::map<QString, bq_api::Job> details_;
};

void registerOverviewScreen(bq::app::ScreenRegistry& r);

}  // namespace bq::console

#pragma once
// The console jobs page (route "jobs") and the job detail above it.
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_api/console_api.h>
#include <bq_api/models.h>

#include <bq_console/page_base.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

// Arms the detail's next poll: calls fire once after the delay unless owner
// has gone. Tests replace it to fire polls themselves.
using PollTimer = std::function<void(QObject* owner, int delayMs, std::function<void()> fire)>;
PollTimer& jobPollTimer();
void resetJobPollTimer();

class JobDetail : public QWidget {
    Q_OBJECT
public:
    JobDetail(bq::app::AppController& c, QString jobId, std::function<void()> onFinished, QWidget* parent = nullptr);
    QString jobId() const { return id_; }
    const std::optional<bq_api::Job>& job() const { return job_; }
    const std::optional<QString>& error() const { return error_; }
    // A poll is armed.
    bool polling() const { return armed_; }
    int reads() const { return reads_; }
    // Reads the job once and decides on the next poll.
    void fetch();

private:
    static QCoro::Task<> fetchTask(QPointer<JobDetail> self, bq::app::AppController* c, QString id);
    void rebuild();

    bq::app::AppController& c_;
    QString id_;
    std::function<void()> onFinished_;
    std::optional<bq_api::Job> job_;
    std::optional<QString> error_;
    bool armed_ = false;
    int reads_ = 0;
    QWidget* content_ = nullptr;
};

// The jobs per day of the last seven local calendar days (today last), by
// the local date of "created"; labels "Mar 7".
struct JobsPerDay {
    std::vector<double> counts;
    QStringList labels;
};
JobsPerDay jobsPerDay(const std::vector<bq_api::Job>& jobs, QDate today);
// Jobs the filter keeps ("all", "done", "failed", "other").
std::vector<bq_api::Job> filterJobs(const std::vector<bq_api::Job>& jobs, const QString& filter);
// The median turnaround: the upper middle of the sorted values; none without any.
std::optional<double> medianTurnaround(const std::vector<bq_api::Job>& jobs);
// "Mar 7".
QString shortDayLabel(QDate day);

class ConsoleJobsScreen : public ConsolePage {
    Q_OBJECT
public:
    ConsoleJobsScreen(bq::app::AppController& c, QWidget* parent = nullptr);
    JobDetail* detail() const { return detail_; }
    QString filter() const { return filter_; }
    void setFilter(const QString& f);
    void refresh();
    // The figures, the table and the chart over a job list.
    QWidget* listView(const bq_api::JobsPage& page);

protected:
    std::vector<QWidget*> build() override;

private:
    QCoro::Task<bq_api::JobsPage> pending();

    QString filter_ = QStringLiteral("all");
    QPointer<JobDetail> detail_;
};

void registerConsoleJobsScreen(bq::app::ScreenRegistry& r);

}  // namespace bq::console

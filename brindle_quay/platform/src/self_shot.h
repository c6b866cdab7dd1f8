#pragma once
// The screenshot run: switched on by BQ_SHOT, it waits, captures the
// application (optionally once per route of BQ_SHOT_STEPS) to PNG files,
// prints "shot <path>" for each, and ends the process.
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

class QWidget;

namespace bq::app {

struct SelfShotPlan {
    QString path;
    int delaySeconds = 6;
    QStringList steps;
    int stepWaitSeconds = 3;
};

// The image path of a BQ_SHOT value: a value with a directory part (a "/"
// or "\" anywhere, or a drive such as "C:") is a path as given; a bare file
// name goes into tempDir.
QString shotPath(const QString& value, const QString& tempDir);
// The image of one step: a final ".png" becomes "-" + step + ".png"; any
// other path is used unchanged.
QString stepShotPath(const QString& path, const QString& step);
// The plan from the environment variables read through get; none when
// BQ_SHOT is not set.
std::optional<SelfShotPlan> selfShotPlan(const std::function<std::optional<QString>(const char*)>& get,
                                         const QString& tempDir);

// Renders boundary at one image pixel per logical pixel to path as PNG and
// prints "shot <path>"; false (nothing printed) when there is nothing to
// capture or the file cannot be written.
bool captureShot(QWidget* boundary, const QString& path);

struct SelfShotHooks {
    std::function<void(int code)> exit;         // ends the process (QCoreApplication::exit)
    std::function<QCoro::Task<>(int ms)> wait;  // waits (a timer)
};

// Runs the plan: returns at once when the run is off (no plan). go
// navigates to a route id.
QCoro::Task<> runSelfShot(std::optional<SelfShotPlan> plan, QPointer<QWidget> boundary,
                          std::function<void(const QString&)> go, SelfShotHooks hooks = {});

// The run as the entry point starts it, from the process environment.
void scheduleSelfShot(QWidget* boundary, std::function<void(const QString&)> go);

}  // namespace bq::app

/*
 * Takes pictures of a widget for an unattended run set up by environment variables. selfShotPlan
 * turns the variables into a plan, and runSelfShot waits, navigates and calls captureShot for each
 * picture. The exit hook runs only after the last picture is written, so a failed capture leaves
 * the process running. Nothing happens without a running event loop, because the default wait is a
 * timer.
 */
#include <bq_platform/self_shot.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <QCoroTimer>

namespace bq::app {

namespace {

// Digits only: "0" is kept, while "1.5", "x" and "-1" give the fallback.
int wholeSeconds(const std::optional<QString>& text, int fallback) {
    if (!text) return fallback;
    bool ok = false;
    const int v = text->toInt(&ok, 10);
    return ok && v >= 0 ? v : fallback;
}

QCoro::Task<> timerWait(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

}  // namespace

QString shotPath(const QString& value, const QString& tempDir) {
    const bool drive = value.size() >= 2 && value.at(1) == u':' && value.at(0).isLetter();
    if (value.contains(u'/') || value.contains(u'\\') || drive) return value;
    return tempDir + u'/' + value;
}

// "/t/a.png" with step "jobs" gives "/t/a-jobs.png". With another ending the steps share one path,
// so the last picture replaces the earlier ones.
QString stepShotPath(const QString& path, const QString& step) {
    if (!path.endsWith(QStringLiteral(".png"))) return path;
    return path.left(path.size() - 4) + u'-' + step + QStringLiteral(".png");
}

std::optional<SelfShotPlan> selfShotPlan(const std::function<std::optional<QString>(const char*)>& get,
                                         const QString& tempDir) {
    const std::optional<QString> shot = get("BQ_SHOT");
    if (!shot) return std::nullopt;
    SelfShotPlan plan;
    plan.path = shotPath(*shot, tempDir);
    plan.delaySeconds = wholeSeconds(get("BQ_SHOT_DELAY"), 6);
    if (auto steps = get("BQ_SHOT_STEPS")) plan.steps = steps->split(u',', Qt::SkipEmptyParts);
    plan.stepWaitSeconds = wholeSeconds(get("BQ_SHOT_STEP_WAIT"), 3);
    return plan;
}

bool captureShot(QWidget* boundary, const QString& path) {
    if (!boundary || boundary->size().isEmpty()) return false;
    // On a real display the picture is read back from the screen: render()
    // misplaces widgets drawn through a graphics effect (the pages' rise and
    // fade), so a rendered picture can differ from what a user sees. Without a
    // screen to read (the offscreen platform) the widget is rendered.
    QImage image;
    QScreen* screen = boundary->isVisible() ? boundary->screen() : nullptr;
    if (screen && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        const QPoint at = boundary->mapTo(boundary->window(), QPoint(0, 0));
        image = screen->grabWindow(boundary->window()->winId(), at.x(), at.y(), boundary->width(), boundary->height())
                    .toImage();
    }
    // A grab from a display with pixel ratio 2 is 240x160 for a 120x80 widget. The sizes differ,
    // so the widget is rendered instead, which keeps one image pixel per logical pixel.
    if (image.isNull() || image.size() != boundary->size()) {
        image = QImage(boundary->size(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(1.0);
        image.fill(Qt::transparent);
        boundary->render(&image);
    }
    // QSaveFile replaces the target only at commit(), so a failed save leaves an earlier picture
    // in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) return false;
    std::printf("shot %s\n", QDir::toNativeSeparators(path).toLocal8Bit().constData());
    std::fflush(stdout);
    return true;
}

// The parameters are taken by value because the coroutine uses them after its caller has returned.
// The QPointer turns null if the widget dies during a wait, and captureShot then returns false.
QCoro::Task<> runSelfShot(std::optional<SelfShotPlan> plan, QPointer<QWidget> boundary,
                          std::function<void(const QString&)> go, SelfShotHooks hooks) {
    if (!plan) co_return;
    if (!hooks.exit) hooks.exit = [](int code) { QCoreApplication::exit(code); };
    if (!hooks.wait) hooks.wait = timerWait;
    co_await hooks.wait(plan->delaySeconds * 1000);
    if (plan->steps.isEmpty()) {
        if (!captureShot(boundary, plan->path)) co_return;
        hooks.exit(0);
        co_return;
    }
    for (const QString& step : plan->steps) {
        go(step == QStringLiteral("overview") ? QString() : step);
        co_await hooks.wait(plan->stepWaitSeconds * 1000);
        if (!captureShot(boundary, stepShotPath(plan->path, step))) co_return;
    }
    hooks.exit(0);
}

void scheduleSelfShot(QWidget* boundary, std::function<void(const QString&)> go) {
    auto get = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
        return qEnvironmentVariable(name);
    };
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and keeps running
    // without its Task object.
    runSelfShot(selfShotPlan(get, QDir::tempPath()), boundary, std::move(go));
}

}  // namespace bq::app

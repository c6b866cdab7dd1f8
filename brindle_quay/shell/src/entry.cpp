#include <bq_shell/entry.h>

#include <cstdio>

#include <QPointer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidget>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>

#include <bq_app/app_controller.h>
#include <bq_app/app_scope.h>
#include <bq_platform/self_shot.h>
#include <bq_shell/root_view.h>

namespace bq::app {

namespace {

// The whole start is bounded; a later end of the start reaches the screen
// through the controller's notifications.
constexpr int kStartLimitMs = 12000;

// The root view is mounted at once, so that the start spinner is the first
// frame the runner shows; the end of the start reaches the screen through the
// controller's notifications.
void mount(QWidget* host, AppController* controller) {
    auto* scope = new AppScope(controller, host);
    // The capture boundary of the screenshot run: the whole application.
    auto* root = new RootView(*controller);
    scope->setChild(root);
    host->layout()->addWidget(scope);
    scope->show();
    QPointer<AppController> c(controller);
    scheduleSelfShot(scope, [c](const QString& step) {
        if (!c) return;
        // A step may carry a query ("jobs?job=<id>").
        const qsizetype q = step.indexOf(u'?');
        Query query;
        if (q >= 0)
            for (const auto& [k, v] : QUrlQuery(step.mid(q + 1)).queryItems(QUrl::FullyDecoded)) query.insert(k, v);
        c->go(q < 0 ? step : step.left(q), query);
    });
}

QCoro::Task<> start(AppController* controller) { co_await startWithin(*controller, kStartLimitMs); }

}  // namespace

int attach(QWidget* host, int argc, const char* const* argv) {
    (void)argc;
    (void)argv;
    // Without our fonts the interface still works in the platform's faces.
    const QString fontError = bq::loadFonts();
    if (!fontError.isEmpty()) std::fprintf(stderr, "%s\n", fontError.toLocal8Bit().constData());
    bqApplyTheme(BqTokens::dark());

    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    host->setWindowTitle(QStringLiteral("Brindle Quay"));
    auto* controller = new AppController(host);
    mount(host, controller);
    start(controller);
    return 0;
}

}  // namespace bq::app

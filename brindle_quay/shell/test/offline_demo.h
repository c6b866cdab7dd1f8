#pragma once
// The offline controller of "BQ_OFFLINE=1 BQ_DEMO=1" for the shell's tests:
// the desktop state on the engine library of this build, the sample priced.
#include <memory>
#include <optional>

#include <QDir>
#include <QString>

#include <bq_app/app_controller.h>
#include <bq_app_testing/app_test_support.h>
#include <bq_desktop/app_state_desk.h>

namespace bq::app::test {

inline QString realEngine() { return QDir(QStringLiteral(BQ_TEST_OUT_DIR "/../../bin")).filePath("libbrindlequay.so"); }

inline std::unique_ptr<AppController> offlineDemo() {
    qputenv("BRINDLE_QUAY_LIB", realEngine().toUtf8());
    AppController::Options o = memoryOptions(bq_api::BqConfig{});
    o.startOption = [](const QString& name) -> std::optional<QString> {
        if (name == QStringLiteral("BQ_OFFLINE") || name == QStringLiteral("BQ_DEMO")) return QStringLiteral("1");
        return std::nullopt;
    };
    o.desk = std::make_unique<AppStateDesk>();
    auto c = std::make_unique<AppController>(std::move(o));
    run(c->start());
    return c;
}

}  // namespace bq::app::test

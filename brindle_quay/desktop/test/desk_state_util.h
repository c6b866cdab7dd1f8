// Shared pieces of the desktop-state tests: running tasks with a bound
// (bq_testing/run_task.h), a clean data folder, the real engine library and
// small engine stand-ins.
#pragma once

#include <bq_desktop/app_state.h>
#include <bq_desktop/data_folder.h>

#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <exception>
#include <ostream>
#include <functional>
#include <optional>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace desk_test {

using bq::testing::run;

// The bound of the desktop tests' waits for events.
inline constexpr int kDeskWaitMs = 20000;

// Counts a signal's emissions.
struct Spy {
    int n = 0;
    QMetaObject::Connection c;
    template <typename Obj, typename Sig>
    Spy(Obj* o, Sig sig) {
        c = QObject::connect(o, sig, [this] { ++n; });
    }
    ~Spy() { QObject::disconnect(c); }
    int count() const { return n; }
    // Waits for one more emission; false on time-out.
    bool wait(int boundMs = 10000) {
        const int before = n;
        return bq::testing::waitFor([&] { return n > before; }, boundMs);
    }
};

// Points the engine binding at the built library when the environment does not.
inline void useBuiltEngine() {
    if (!qEnvironmentVariableIsEmpty("BRINDLE_QUAY_LIB")) return;
    const QString lib = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/libbrindlequay.so");
    qputenv("BRINDLE_QUAY_LIB", QFileInfo(lib).absoluteFilePath().toUtf8());
}

// Every test starts from an empty data folder.
class DeskFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(bq::desktop::deskDir()).removeRecursively();
        useBuiltEngine();
    }
    void TearDown() override { QDir(bq::desktop::deskDir()).removeRecursively(); }
};

inline bq::desktop::DatasetPtr tinyDataset(const std::string& name = "tiny.csv", const std::string& source = "file",
                                           bool synthetic = false) {
    std::vector<bq::data::Quote> q;
    for (double K : {95.0, 100.0, 105.0})
        for (bool call : {true, false}) {
            bq::data::Quote x;
            x.underlying = "SPY";
            x.expiry = "2027-01-15";
            x.strike = K;
            x.call = call;
            x.spot = 100;
            x.T = 0.25;
            x.r = 0.04;
            x.price = call ? std::max(100 - K, 0.0) + 3 : std::max(K - 100, 0.0) + 3;
            q.push_back(x);
        }
    return std::make_shared<bq::data::Dataset>(name, q, source, bq::data::DatasetOptions{.delay = {}, .synthetic = synthetic});
}

}  // namespace desk_test

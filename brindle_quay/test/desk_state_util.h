// Shared pieces of the desktop-state tests: awaiting tasks with a bound, a
// clean data folder, the real engine library and small engine stand-ins.
#pragma once

#include <brindle_quay/desktop/app_state.h>
#include <brindle_quay/desktop/data_folder.h>

#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <exception>
#include <ostream>
#include <functional>
#include <optional>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace desk_test {

// Counts a signal's emissions.
struct Spy {
    int n = 0;
    QMetaObject::Connection c;
    template <typename Obj, typename Sig>
    Spy(Obj* o, Sig sig) {
        // The lambda holds this Spy's address, so a Spy must stay where it was made and not be
        // copied or moved.
        c = QObject::connect(o, sig, [this] { ++n; });
    }
    // The connection has no receiver object to end it, so without this a later emission would
    // write to a dead Spy.
    ~Spy() { QObject::disconnect(c); }
    int count() const { return n; }
    // Waits for one more emission; false on time-out.
    bool wait(int boundMs = 10000) {
        // Emissions before the call do not count: if the signal has already fired, this waits for
        // the next one.
        const int before = n;
        return spinUntil([&] { return n > before; }, boundMs);
    }
    static bool spinUntil(const std::function<bool()>& done, int boundMs);
};

// Runs the task and turns its outcome into plain variables that a polling loop can look at. An
// exception is stored, not passed on, and done is set last in either case. The three targets
// belong to the caller.
template <typename T>
QCoro::Task<> captureInto(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error, bool* done) {
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// The same for a task without a value: done without an error is the whole result.
inline QCoro::Task<> captureVoid(QCoro::Task<void> task, std::exception_ptr* error, bool* done) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Spins the event loop until done() holds or the bound passes; false on time-out.
inline bool spinUntil(const std::function<bool()>& done, int boundMs = 20000) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    // The condition is polled about every millisecond, so it may be any state, not just something
    // that sends a signal.
    tick.start(1);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(boundMs);
    // A condition that already holds never enters the loop. It is asked once more on return, so
    // one met just as the bound passes still counts.
    if (!done()) loop.exec();
    return done();
}

inline bool Spy::spinUntil(const std::function<bool()>& done, int boundMs) { return desk_test::spinUntil(done, boundMs); }

template <typename T>
T await(QCoro::Task<T>&& task, int boundMs = 20000) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = captureInto<T>(std::move(task), &out, &error, &done);
    if (!spinUntil([&] { return done; }, boundMs)) throw std::runtime_error("the task did not finish in time");
    // The task's own exception reaches the test with its type intact; only a time-out appears as
    // the runtime_error above.
    if (error) std::rethrow_exception(error);
    // There is a value here: done without an error means that emplace ran.
    return std::move(*out);
}

inline void awaitVoid(QCoro::Task<void>&& task, int boundMs = 20000) {
    std::exception_ptr error;
    bool done = false;
    auto runner = captureVoid(std::move(task), &error, &done);
    if (!spinUntil([&] { return done; }, boundMs)) throw std::runtime_error("the task did not finish in time");
    if (error) std::rethrow_exception(error);
}

// Points the engine binding at the built library when the environment does not.
inline void useBuiltEngine() {
    // A value set from outside wins; an empty one counts as not set.
    if (!qEnvironmentVariableIsEmpty("BRINDLE_QUAY_LIB")) return;
    // Relative to the test program, not the working directory; it needs a running
    // QCoreApplication.
    const QString lib = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/libbrindlequay.so");
    qputenv("BRINDLE_QUAY_LIB", QFileInfo(lib).absoluteFilePath().toUtf8());
}

// Every test starts from an empty data folder.
class DeskFolderTest : public ::testing::Test {
protected:
    // Clears beforehand as well, because a run that was cut short never reached TearDown. A
    // derived fixture with its own SetUp must call this one.
    void SetUp() override {
        QDir(bq::desktop::deskDir()).removeRecursively();
        useBuiltEngine();
    }
    void TearDown() override { QDir(bq::desktop::deskDir()).removeRecursively(); }
};

// Six quotes, a call and a put at each of three strikes.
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
            // Set by hand and not derived from expiry, so it stays the same whatever day the test
            // runs.
            x.T = 0.25;
            x.r = 0.04;
            // Intrinsic value plus 3: at strike 95 the call costs 5 + 3 = 8 and the put 3; at 100
            // both cost 3.
            x.price = call ? std::max(100 - K, 0.0) + 3 : std::max(K - 100, 0.0) + 3;
            q.push_back(x);
        }
    return std::make_shared<bq::data::Dataset>(name, q, source, bq::data::DatasetOptions{.delay = {}, .synthetic = synthetic});
}

}  // namespace desk_test

// Start-up of the Linux program to its first frame: BrindleQuay is started
// offscreen and timed until its start trace says the first frame is drawn
// (only the library load and the root build run before it). Ten starts; the
// median is the figure (a user expects well under a second).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

void BM_RunnerStartToFirstFrame(benchmark::State& state) {
    QTemporaryDir home;
    for (auto _ : state) {
        const QString trace = home.filePath("trace.txt");
        QFile::remove(trace);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("APPDATA", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("BQ_OFFLINE", "1");
        env.insert("BQ_RUNNER_TRACE", trace);
        env.remove("BQ_SHOT");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(BQ_RUNNER_EXE), {});
        bool framed = false;
        while (clock.elapsed() < 20000 && p.state() != QProcess::NotRunning) {
            QFile f(trace);
            if (f.open(QIODevice::ReadOnly) && f.readAll().startsWith("frame")) {
                framed = true;
                break;
            }
            QThread::usleep(500);
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        p.kill();
        p.waitForFinished(5000);
        if (!framed) {
            state.SkipWithError("no first frame within 20 s");
            break;
        }
    }
}
BENCHMARK(BM_RunnerStartToFirstFrame)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

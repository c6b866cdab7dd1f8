// What one oversized answer costs the client: a 300 MB body served on
// 127.0.0.1 by a server that writes it in 1 MB pieces as the socket drains
// (so the server holds no copy), read by sendHttp with and without a size
// cap. Counter "peak_mb": the process's peak resident size grown during the
// exchange (VmHWM, reset before each run through /proc/self/clear_refs).
#include <bq_api/http.h>
#include <bq_testing/run_task.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 kBody = qint64(300) << 20;

// Serves every connection the same long body, a megabyte at a time.
class LongBody : public QObject {
public:
    LongBody() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) serve(s);
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    void serve(QTcpSocket* s) {
        auto* sent = new qint64(-1);
        connect(s, &QTcpSocket::readyRead, s, [s, sent] {
            s->readAll();
            if (*sent >= 0) return;
            *sent = 0;
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(kBody) + "\r\nConnection: close\r\n\r\n");
            emit s->bytesWritten(0);
        });
        connect(s, &QTcpSocket::bytesWritten, s, [s, sent] {
            static const QByteArray piece(1 << 20, ' ');
            while (*sent >= 0 && *sent < kBody && s->bytesToWrite() < (qint64(4) << 20)) {
                s->write(piece);
                *sent += piece.size();
            }
        });
        connect(s, &QTcpSocket::disconnected, s, [s, sent] {
            delete sent;
            s->deleteLater();
        });
    }
    QTcpServer server_;
};

double peakMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double residentMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

void BM_GatewayBody300Mb(benchmark::State& state) {
    const qint64 cap = state.range(0) ? qint64(4) << 20 : 0;
    LongBody server;
    QNetworkAccessManager manager;
    double grown = 0;
    qint64 received = 0;
    for (auto _ : state) {
        resetPeak();
        const double before = residentMb();
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/api/iserver/secdef/search").arg(server.port())));
        const bq_api::HttpLimits limits{.deadlineMs = 30000, .inactivityMs = 30000, .totalMs = 120000, .maxBytes = cap};
        const bq_api::HttpResult r =
            bq::testing::run(bq_api::sendHttp(manager, request, "GET", std::nullopt, limits), 180000);
        received = r.body.size();
        grown = peakMb() - before;
    }
    state.counters["peak_mb"] = grown;
    state.counters["body_mb"] = double(received) / (1 << 20);
}
BENCHMARK(BM_GatewayBody300Mb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

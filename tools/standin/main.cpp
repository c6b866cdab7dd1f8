// bq_standin <folder> [--sandbox] [--analyst] [--demo] [--internal] [--fresh]
//
// Runs the identity and hosted stand-ins on 127.0.0.1 with the seeded firm,
// writes the application's "config.json" into <folder>, signs the firm's
// user in and prints, one per line:
//   BQ_SESSION=<the session to hand to the application>
//   job.<kind>=<id>   for each seeded job (done, done2, running, failed, ...)
//   ready
// then serves until it is stopped. Nothing leaves the machine. --fresh seeds
// a firm that has finished no job yet. --internal
// makes the firm an internal one and serves the internal desk: its sections
// from fixtures, and an event stream that sends a few sample events to each
// client and stays open. --fail=<section>,<section> (with --internal) answers
// those desk sections with a 503, to look at the desk in an outage.
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <bq_api/cognito.h>
#include <bq_api/config.h>
#include <bq_testing/http_server.h>
#include <bq_testing/sse_stream.h>
#include <bq_testing/stand_desk.h>
#include <bq_testing/stand_firm.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_identity.h>
#include <bq_testing/stand_pricer.h>

#include <bq_testing/stand_vol_modules.h>

namespace {

constexpr const char* kPassword = "Stand-in-pass-1";

QCoro::Task<> signIn(bq_api::BqConfig config, std::string email, bq::testing::StandFirm* firm) {
    bq_api::MemoryTokenStore store;
    bq_api::Cognito cognito(config, store);
    try {
        co_await cognito.signIn(email, kPassword);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sign-in failed: %s\n", e.what());
        QCoreApplication::exit(1);
        co_return;
    }
    if (!cognito.session()) {
        std::fprintf(stderr, "sign-in gave no session\n");
        QCoreApplication::exit(1);
        co_return;
    }
    const QByteArray text = QByteArray::fromStdString(cognito.session()->toJson().dump());
    std::printf("BQ_SESSION=%s\n", text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).constData());
    for (const auto& [kind, id] : firm->seeded) std::printf("job.%s=%s\n", kind.c_str(), id.c_str());
    std::printf("root=%s\nready\n", firm->root.publicHex.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first().startsWith(QStringLiteral("--"))) {
        std::fprintf(stderr, "usage: bq_standin <folder for config.json> [--sandbox] [--analyst] [--demo] [--internal [--fail=<section>,...]] [--fresh]\n");
        return 2;
    }
    const QString folder = args.takeFirst();
    bq::testing::StandFirm::Options options;
    if (args.contains(QStringLiteral("--sandbox"))) options.tier = "sandbox";
    if (args.contains(QStringLiteral("--analyst"))) options.role = "analyst";
    if (args.contains(QStringLiteral("--demo"))) options.demo = true;
    if (args.contains(QStringLiteral("--fresh"))) options.fresh = true;
    // Polls advance a job by one step per read: a few reads before done.
    options.readsToFinish = 4;

    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    bq::testing::HttpServer idServer;
    bq::testing::HttpServer apiServer;
    if (!idServer.listen() || !apiServer.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    bq::testing::IdentityStandIn identity(idServer);
    bq::testing::HostedStandIn hosted(apiServer);
    bq::testing::StandFirm firm(apiServer, options);
    hosted.answer("GET", QStringLiteral("hosted/v1/modules"), 200, firm.liveModules);
    bq::testing::PricerStandIn pricer(apiServer, hosted);

    bq::testing::answerVolModules(hosted);
    std::unique_ptr<bq::testing::DeskStandIn> desk;
    if (args.contains(QStringLiteral("--internal"))) {
        firm.me["firm"]["internal"] = true;
        desk = std::make_unique<bq::testing::DeskStandIn>(apiServer, hosted);
        for (const QString& arg : args)
            if (arg.startsWith(QStringLiteral("--fail=")))
                for (const QString& section : arg.mid(7).split(u',', Qt::SkipEmptyParts))
                    desk->answer(section.toStdString(), 503, {{"detail", "Service unavailable"}});
        QObject::connect(&apiServer, &bq::testing::HttpServer::streamOpened, &app, [](bq::testing::SseStream* stream) {
            for (const bq::testing::SseEvent& e : bq::testing::DeskStandIn::sampleEvents()) stream->send(e);
            for (const bq::testing::SseEvent& e : bq::testing::DeskStandIn::inputEvents()) stream->send(e);
            for (const bq::testing::SseEvent& e : bq::testing::DeskStandIn::strategyEvents()) stream->send(e);
        });
    }
    const std::string email = firm.me["user"]["email"].get<std::string>();
    identity.addUser(email, {.password = kPassword, .groups = {"mfa-exempt"}, .passkeys = firm.passkeys[email]});

    nlohmann::ordered_json config = {{"region", "us-east-1"},
                                     {"clientId", "standinclientabcdefghijklmn"},
                                     {"apiBase", hosted.apiBase()},
                                     {"keysEndpoint", firm.url(QStringLiteral("/keys"))},
                                     {"identityEndpoint", identity.endpoint()},
                                     {"pilotPage", "https://brindlequay.com/pilot"}};
    QDir().mkpath(folder);
    QSaveFile file(QDir(folder).filePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(config.dump(2))) < 0 || !file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return 1;
    }
    std::printf("config=%s\n", qPrintable(QDir(folder).filePath(QStringLiteral("config.json"))));
    bq_api::BqConfig client = bq_api::parseConfig(config.dump());
    signIn(client, email, &firm);
    return app.exec();
}

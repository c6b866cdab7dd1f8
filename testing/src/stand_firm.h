#pragma once
// A seeded firm on the hosted stand-in: every console route of the home,
// data, jobs and certificates pages answers from one firm's state. Writes
// keep state: a sample run or an upload makes a job that advances by one step
// per read until it is done, the upload relay records the bytes it decoded,
// connections are made, verified, run and revoked. Signed addresses (PUT for
// uploads, GET for downloads) live on the same server under "/signed/".
//
// The firm's routes are added when it is made; answers scripted on the
// hosted stand-in afterwards win over them (the newest route wins).
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include "cert_signing.h"
#include "http_server.h"

namespace bq::testing {

class StandFirm {
public:
    using Json = nlohmann::ordered_json;

    struct Options {
        std::string firmName = "Quay Capital";
        std::string tier = "pilot";
        std::string role = "admin";
        bool demo = false;
        // Reads of a job in progress before it is done.
        int readsToFinish = 2;
        // A firm that has finished no job yet: only the jobs in progress,
        // failed or waiting for their file are seeded.
        bool fresh = false;
    };

    StandFirm(HttpServer& server, Options options, QString basePath = QStringLiteral("/live/api"));
    explicit StandFirm(HttpServer& server) : StandFirm(server, Options{}) {}

    // The "me" answer (user, role, firm).
    Json me;
    // Jobs, newest first, as "jobs" lists them (summaries: no report or
    // downloads until done).
    std::vector<Json> jobs;
    Json usage;
    Json keys;
    // The firm's members as "users" lists them; the audit events.
    Json users;
    Json audit;
    // The passkeys of each member by e-mail, as the identity service's
    // ListWebAuthnCredentials lists them ("CredentialId",
    // "FriendlyCredentialName", "CreatedAt" in seconds since the epoch).
    std::map<std::string, std::vector<Json>> passkeys;
    // The bodies of every write to the account routes ("keys", "users"), in
    // order, each as {"method", "path", "body"}.
    std::vector<Json> writes;
    std::vector<Json> connections;
    Json samples;
    // A live module list for "hosted/v1/modules" (not served by the firm:
    // the stand-in tool answers it): the built-in slugs and one module the
    // app has no form for ("vol-index-2", route "module/vol-index-2").
    // Also the pickers' lists: "indicators" and "replay_builtins".
    Json liveModules;
    // The root that endorses the firm's signer; its public key is what a
    // test pins.
    SigningKey root;
    EndorsedSigner signer;

    // The ids of the seeded jobs by kind: "done", "done2", "running",
    // "failed", "stalled", "expired", "sample", and two finished module runs
    // with their certificates, "exposure" and "surface".
    std::map<std::string, std::string> seeded;
    // What the relay decoded, by job id; the PUT bodies by job id.
    std::map<std::string, QByteArray> relayed;
    std::map<std::string, QByteArray> put;
    // The requests to signed upload addresses (whatever their answer).
    QList<HttpRequest> putRequests;
    // When set, signed PUTs answer 403 (a network that blocks the storage
    // service).
    bool blockPut = false;
    // Object keys a verification lists.
    std::vector<std::string> bucketObjects = {"brindle-quay/in/spx_2026-12-14.csv", "brindle-quay/in/ndx_eod.parquet"};
    // Results files by job id, served for its "results.*" download (the
    // seeded "sample" job's: a chain of SPY and QQQ with implied
    // volatilities); other jobs get a one-row file.
    std::map<std::string, QByteArray> resultFiles;
    // The surface fits: "hosted/v1/surface/svi" and "hosted/v1/surface/ssvi"
    // answer one fit and one theta per expiry of the body (400 without
    // expiries); "sample/svi" and "sample/ssvi" answer the sample's. The
    // first slowSurfaceFits fit requests answer after surfaceDelayMs.
    int slowSurfaceFits = 0;
    int surfaceDelayMs = 0;

    // The job with this id, or null.
    Json* job(const std::string& id);
    // The signed certificate text of a done job (made on first use).
    std::string certificateText(const std::string& id);
    // The firm's server address of a path ("/signed/...").
    std::string url(const QString& pathAndQuery) const;
    // The bytes a signed download of the job serves, by file name; the
    // SHA-256 (hexadecimal) of its results file, which its report and
    // certificate carry.
    QByteArray downloadBytes(const std::string& id, const QString& name) const;
    std::string resultDigest(const Json& job) const;

private:
    bool owns(const HttpRequest& r) const;
    HttpResponse handle(const HttpRequest& r);
    HttpResponse handleSigned(const HttpRequest& r);
    Json newJob(const std::string& source, const std::string& filename, const std::string& status, double bytes);
    void finish(Json& job);
    void step(Json& job);
    Json detail(Json job);
    Json health() const;
    HttpResponse surfaceAnswer(const HttpRequest& r, const QString& path);

    // The compute routes of the results pages (stand_firm_modules.h).
    static bool ownsModuleRoute(const QString& path);
    HttpResponse handleModuleRoute(const QString& path, const HttpRequest& r);

    HttpServer& server_;
    Options options_;
    QString base_;
    int nextId_ = 1;
    std::map<std::string, int> reads_;
    std::map<std::string, std::string> certificates_;
};

}  // namespace bq::testing

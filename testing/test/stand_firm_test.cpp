// The seeded firm's passkeys and its certified module runs agree with its
// members, jobs and audit log, and their certificates verify against the
// firm's root.
#include <bq_api/certificate.h>
#include <bq_testing/http_raw_client.h>
#include <bq_testing/http_server.h>
#include <bq_testing/stand_firm.h>

#include <gtest/gtest.h>

#include <QDateTime>

#include <map>
#include <set>
#include <string>

using bq::testing::StandFirm;
using Json = nlohmann::ordered_json;

namespace {

QDateTime when(const Json& iso) { return QDateTime::fromString(QString::fromStdString(iso.get<std::string>()), Qt::ISODate); }

}  // namespace

TEST(StandFirmSeed, ModuleRunsCarryCertificatesOfTheirRoutes) {
    bq::testing::HttpServer server;
    ASSERT_TRUE(server.listen());
    StandFirm firm(server);
    struct Run {
        const char* kind;
        const char* module;
        std::set<std::string> routes;
    };
    const Run runs[] = {{"exposure", "exposure", {"v1/gex/exposure"}}, {"surface", "surfaces", {"v1/surface/svi", "v1/surface/ssvi"}}};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Run& run : runs) {
        ASSERT_TRUE(firm.seeded.count(run.kind)) << run.kind;
        const std::string id = firm.seeded[run.kind];
        const Json* job = firm.job(id);
        ASSERT_TRUE(job);
        EXPECT_EQ((*job)["status"], "done");
        EXPECT_EQ((*job)["module"], run.module);
        // Finished after it was made, within the certificates page's seven days.
        EXPECT_LE(when((*job)["created"]), when((*job)["finished"]));
        EXPECT_GT(when((*job)["finished"]), now.addDays(-7));
        // Served over HTTP, the certificate verifies against the firm's root and
        // records the module's routes over the job's rows.
        bq::testing::HttpRawClient raw(server.port());
        raw.send("GET /live/api/jobs/" + QByteArray::fromStdString(id) + "/certificate HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(raw.waitForResponses(1));
        ASSERT_EQ(raw.responses().front().status, 200);
        const Json answer = Json::parse(raw.responses().front().body.toStdString());
        const std::string text = answer["certificate_text"].get<std::string>();
        const bq_api::CertificateCheck check = bq_api::verifyCertificate(text, firm.root.publicHex);
        EXPECT_TRUE(check.signatureValid) << run.kind;
        EXPECT_TRUE(check.endorsed) << run.kind;
        const Json cert = Json::parse(text);
        EXPECT_EQ(cert["job_id"], id);
        EXPECT_EQ(cert["module"], run.module);
        // The digest of the file the job's download serves.
        EXPECT_EQ(cert["result_digest"], firm.resultDigest(*job));
        std::set<std::string> recorded;
        for (const Json& call : cert["calls"]) {
            recorded.insert(call["route"].get<std::string>());
            EXPECT_EQ(call["rows"], (*job)["report"]["rows"]);
        }
        EXPECT_EQ(recorded, run.routes) << run.kind;
        // The audit log has the run of one of its routes.
        bool audited = false;
        for (const Json& e : firm.audit["events"])
            if (e["action"] == "module.run" && run.routes.count(e["detail"].value("route", std::string()))) audited = true;
        EXPECT_TRUE(audited) << run.kind;
    }
    // The jobs list stays newest first.
    for (std::size_t i = 1; i < firm.jobs.size(); ++i) EXPECT_GE(when(firm.jobs[i - 1]["created"]), when(firm.jobs[i]["created"]));
    // A firm that has finished nothing has no certified runs either.
    StandFirm::Options fresh;
    fresh.fresh = true;
    StandFirm empty(server, fresh);
    EXPECT_FALSE(empty.seeded.count("exposure"));
    EXPECT_FALSE(empty.seeded.count("surface"));
    for (const Json& j : empty.jobs) EXPECT_NE(j["status"], "done");
}

TEST(StandFirmSeed, PasskeysBelongToMembersAndPostdateTheirJoining) {
    bq::testing::HttpServer server;
    StandFirm firm(server);
    std::map<std::string, Json> members;
    for (const Json& u : firm.users["users"]) members[u["email"].get<std::string>()] = u;
    std::set<std::string> ids;
    std::size_t count = 0;
    for (const auto& [email, keys] : firm.passkeys) {
        ASSERT_TRUE(members.count(email)) << email;
        // An invited member has not signed in, so has no passkey.
        EXPECT_NE(members[email].value("status", std::string()), "invited") << email;
        const qint64 added = when(members[email]["added"]).toSecsSinceEpoch();
        for (const Json& k : keys) {
            ++count;
            ids.insert(k["CredentialId"].get<std::string>());
            EXPECT_FALSE(k["FriendlyCredentialName"].get<std::string>().empty());
            const double created = k["CreatedAt"].get<double>();
            EXPECT_GE(created, static_cast<double>(added)) << email;
            EXPECT_LE(created, static_cast<double>(QDateTime::currentSecsSinceEpoch()));
        }
    }
    EXPECT_GE(firm.passkeys["ann@quay.example"].size(), 1u);  // the signed-in user's list is not empty
    EXPECT_EQ(ids.size(), count);
}

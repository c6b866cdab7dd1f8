/*
 * Checks how the model classes read the service's JSON: each wraps a Json value and works out its
 * fields when asked, falling back to a default or an empty optional when a member is absent or of
 * the wrong kind. The tests build small documents with j() and read them back through the
 * accessors. Readings that depend on time go through the ...At(kNow) variants with dates made by
 * isoAgo(), so that limits can be tested to the second without the real clock.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <bq_api/models.h>
#include <bq_core/datetime.h>

using namespace bq_api;
using bq_core::Json;

namespace {

// Decoding from text keeps the members in their written order, which the map readings below depend
// on.
Json j(const char* text) { return bq_core::decodeJson(text); }

// 2026-12-15T12:00:00Z in micros.
constexpr std::int64_t kNow = 1797336000LL * 1000000;

// Gives the UTC text of a moment that many seconds before kNow, so that a job's age in the tables
// is exact.
std::string isoAgo(std::int64_t seconds) {
    return bq_core::isoUtcFromMicros(kNow - seconds * 1000000);
}

}  // namespace

// An empty answer must grant the least: an analyst without admin rights, in a sandbox firm that is
// not internal.
TEST(Models, EmptyMeAndFirmDefaults) {
    const Me me(Json::object());
    EXPECT_EQ(me.sub(), "");
    EXPECT_EQ(me.email(), "");
    EXPECT_EQ(me.role(), "analyst");
    EXPECT_FALSE(me.admin());
    EXPECT_FALSE(me.onboarding());
    EXPECT_TRUE(me.sandboxAttestations().empty());
    const Firm f = me.firm();
    EXPECT_EQ(f.tier(), "sandbox");
    EXPECT_TRUE(f.sandbox());
    EXPECT_FALSE(f.internal());
    EXPECT_EQ(f.env(), "Sandbox");
    EXPECT_FALSE(f.plan().has_value());
}

TEST(Models, MeAndFirmReadings) {
    const Me me(j(R"({"user":{"sub":"u-1","email":7},"role":"admin","onboarding":"true",
        "attestations":{"a":"x","b":3,"c":null},"sandbox_attestations":["p",true,null],
        "firm":{"firm_id":12,"name":"Acme","tier":"licence","attestation":"ok"}})"));
    EXPECT_EQ(me.sub(), "u-1");
    EXPECT_EQ(me.email(), "7");
    EXPECT_TRUE(me.admin());
    EXPECT_FALSE(me.onboarding());  // only the boolean true counts
    // A TextMap is a sequence of pairs, so it can be checked by position. Values that are not text
    // are turned into it: 3 becomes "3" and null becomes "null", and neither is dropped.
    const TextMap att = me.attestations();
    ASSERT_EQ(att.size(), 3u);
    EXPECT_EQ(att[1], std::make_pair(QStringLiteral("b"), QStringLiteral("3")));
    EXPECT_EQ(att[2].second, "null");
    EXPECT_EQ(me.sandboxAttestations(), (std::vector<QString>{"p", "true", "null"}));
    EXPECT_EQ(me.firm().id(), "12");
    EXPECT_EQ(me.firm().env(), "Production");
    EXPECT_FALSE(me.firm().sandbox());
    EXPECT_EQ(me.firm().attestation(), QStringLiteral("ok"));

    struct Case {
        const char* firm;
        bool internal;
        const char* env;
    };
    // Only the boolean true makes a firm internal, and "demo":true overrules it. The environment
    // follows the tier alone, and without a tier it is Sandbox.
    for (const Case& c : {Case{R"({"internal":true})", true, "Sandbox"},
                          Case{R"({"internal":true,"demo":true})", false, "Sandbox"},
                          Case{R"({"internal":"true"})", false, "Sandbox"},
                          Case{R"({"tier":"pilot"})", false, "Pilot"}}) {
        const Firm f(j(c.firm));
        EXPECT_EQ(f.internal(), c.internal) << c.firm;
        EXPECT_EQ(f.env(), c.env) << c.firm;
    }
}

// The state shown to the user is worked out from the stored status, the age and the error text.
// Each limit is tested on its edge or close to both sides of it, since a change from "more than"
// to "at least" would alter what a user sees.
TEST(Models, JobStates) {
    struct Case {
        const char* status;  // nullptr: absent
        std::int64_t age;
        const char* error;
        JobState want;
    };
    const QString deleted = "Older than 7 days: its results and certificate have been deleted.";
    // Age is weighed before a failure or a missing status: at 604801 seconds, one past 7 * 86400,
    // a job without a status is expired, whereas at 10 seconds it has failed. The limit for
    // stalling is 6 * 3600 = 21600 seconds: a running job is still running at exactly that age and
    // stalled one second later. A queued job does not stall, even at 30000 seconds.
    const Case cases[] = {
        {nullptr, 10, nullptr,
         {"failed", "no engine record",
          "The hosted engine has no record of this job: it never started, or its file upload did not finish."}},
        {nullptr, 604801, nullptr, {"expired", "results deleted", deleted}},
        {"failed", 8 * 86400, nullptr, {"expired", "results deleted", deleted}},
        {"done", 604800, nullptr, {"done", "", ""}},  // exactly 7 days is not expired
        {"failed", 60, nullptr, {"failed", "engine error", "The engine reported an error. Open the job for details."}},
        {"failed", 60, "out of memory", {"failed", "engine error", "out of memory"}},
        {"created", 25 * 3600, nullptr,
         {"expired", "never uploaded", "The file was never uploaded, and the upload link has expired."}},
        {"created", 23 * 3600, nullptr, {"created", "", ""}},
        {"running", 21600, nullptr, {"running", "", ""}},
        {"running", 21601, nullptr, {"failed", "stalled", "No progress for more than 6 hours."}},
        {"uploaded", 30000, nullptr, {"failed", "stalled", "No progress for more than 6 hours."}},
        {"queued", 30000, nullptr, {"queued", "", ""}},
    };
    for (const Case& c : cases) {
        Json job = Json::object();
        // A null pointer leaves the member out, so these rows test an absent status and not a JSON
        // null.
        if (c.status) job["status"] = c.status;
        job["created"] = isoAgo(c.age);
        if (c.error) job["error"] = c.error;
        EXPECT_EQ(Job(job).stateAt(kNow), c.want) << (c.status ? c.status : "<none>") << " " << c.age;
    }
    // Without a readable "created" the age is 0.
    EXPECT_EQ(Job(j(R"({"status":"created","created":"soon"})")).stateAt(kNow).label, "created");
    // The raw status and the derived state differ here: status() says "unknown" for a job without
    // one, while stateAt() reports it as failed or expired.
    const Job bare(Json::object());
    EXPECT_EQ(bare.status(), "unknown");
    EXPECT_FALSE(bare.active());
    EXPECT_EQ(Job(j(R"({"status":3})")).status(), "3");
    EXPECT_TRUE(Job(j(R"({"status":"running"})")).active());
}

TEST(Models, JobReadings) {
    struct RowsCase {
        const char* report;
        std::optional<std::int64_t> want;
    };
    // A row count must be a JSON number, and its fraction is cut towards zero: 12.7 gives 12 and
    // -3.9 gives -3. Text does not count, so "rows":"12" falls through to "n", and without "n"
    // there is no value.
    for (const RowsCase& c : {RowsCase{R"({"rows":12.7})", 12}, RowsCase{R"({"rows":"12","n":5})", 5},
                              RowsCase{R"({"rows":"12"})", std::nullopt}, RowsCase{R"({"n":-3.9})", -3}}) {
        Json job = Json::object();
        job["report"] = j(c.report);
        EXPECT_EQ(Job(job).rows(), c.want) << c.report;
    }
    const Job job(j(R"({"job_id":"job-2026-abc","turnaround_s":"4.5","input_bytes":"x","source":"sample",
        "downloads":{"b.csv":"https://s/b","a.csv":"https://s/a"},
        "report":{"certificate_result_digest":"d1","engine":{"version":"1.2"}}})"));
    // The short id is what follows the last dash; an id without a dash is used whole.
    EXPECT_EQ(job.shortId(), "abc");
    // Unlike rows(), this reading accepts a number written as text. Text that is no number, as in
    // input_bytes, gives no value.
    EXPECT_EQ(job.turnaround(), 4.5);
    EXPECT_FALSE(job.inputBytes().has_value());
    EXPECT_TRUE(job.sample());
    EXPECT_EQ(job.digest(), QStringLiteral("d1"));
    EXPECT_EQ(job.engineVersion(), QStringLiteral("1.2"));
    const TextMap d = job.downloads();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].first, "b.csv");  // the service's order
    EXPECT_EQ(Job(j(R"({"job_id":"plain"})")).shortId(), "plain");
    EXPECT_EQ(Job(Json::object()).shortId(), "");

    // Recency works in whole hours: 168 h 59 min 59 s still counts as 168 and is recent, 169 h is
    // not. An unreadable date counts as recent, so such a job is not hidden by its age.
    Json old = Json::object();
    old["created"] = isoAgo(169 * 3600);
    EXPECT_FALSE(Job(old).recentAt(kNow));
    old["created"] = isoAgo(168 * 3600 + 3599);
    EXPECT_TRUE(Job(old).recentAt(kNow));
    old["created"] = "not a date";
    EXPECT_TRUE(Job(old).recentAt(kNow));

    // _l: a map, a number and null give three jobs, the last two empty.
    const auto jobs = Job::list(j(R"({"jobs":[{"job_id":"a"},3,null]})"));
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].id(), "a");
    EXPECT_TRUE(jobs[2].json.empty());
    EXPECT_TRUE(Job::list(Json::object()).empty());
}

TEST(Models, KeysUsageAndDays) {
    const ApiKey key(j(R"({"key_id":"k1"})"));
    EXPECT_EQ(key.name(), "k1");
    // A key without an expiry date never runs out, which infinity expresses without a special case
    // in comparisons.
    EXPECT_TRUE(std::isinf(key.daysLeft()));
    struct Case {
        std::int64_t secondsAhead;
        double want;
    };
    // The time left is cut to whole hours towards zero and then divided by 24. So 23 h 59 min
    // gives 23/24, and 25.5 hours past the expiry gives -25/24, not -26/24.
    for (const Case& c : {Case{36 * 3600, 1.5}, Case{23 * 3600 + 59 * 60, 23.0 / 24}, Case{-25 * 3600 - 1800, -25.0 / 24}}) {
        Json k = Json::object();
        k["expires"] = bq_core::isoUtcFromMicros(kNow + c.secondsAhead * 1000000);
        EXPECT_DOUBLE_EQ(ApiKey(k).daysLeftAt(kNow), c.want) << c.secondsAhead;
    }

    // Covers mixed input in one document: numbers as text, a null credit, and a plan that is the
    // number 5. That plan stays in the list as an empty one, so the other entries keep their
    // places.
    const Usage u(j(R"({"plan":{"name":"Team","credit":null},"plans":{"a":{"price":"$1"},"b":5},
        "limits":{"cost_cap_usd":"250","month_cost_usd":12.5,"limits":{"daily_quote_cap":100}},
        "days":[{"day":"2026-12-01","requests":"7","compute_ms":"7.5","quotes":3}],"keys":[1]})"));
    EXPECT_EQ(u.plan().name(), "Team");
    EXPECT_FALSE(u.plan().credit().has_value());
    const auto plans = u.plans();
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].second.price(), "$1");
    EXPECT_TRUE(plans[1].second.json.empty());
    EXPECT_EQ(u.costCap(), 250.0);
    EXPECT_EQ(u.monthCost(), 12.5);
    // These values come from the "limits" object nested inside "limits", not from the outer one
    // that holds the costs.
    EXPECT_EQ(u.limitValues()["daily_quote_cap"], 100);
    ASSERT_EQ(u.days().size(), 1u);
    EXPECT_EQ(u.days()[0].requests(), 7);
    EXPECT_EQ(u.days()[0].computeMs(), 0);  // "7.5" is no whole number
    EXPECT_EQ(u.days()[0].quotes(), 3);
    EXPECT_EQ(u.keys().size(), 1u);
    EXPECT_EQ(u.support(), bqSupportContact());
    EXPECT_EQ(Usage(j(R"({"support":"help@firm.test"})")).support(), "help@firm.test");
}

TEST(Models, ConnectionsHealthAuditTeam) {
    EXPECT_EQ(Connection(j(R"({"conn_id":"c1","id":"x"})")).id(), "c1");
    // A null conn_id counts as absent, so the older member "id" is used.
    EXPECT_EQ(Connection(j(R"({"conn_id":null,"id":"x"})")).id(), "x");
    EXPECT_EQ(Connection(Json::object()).id(), "");
    EXPECT_EQ(Connection(Json::object()).status(), "pending");
    EXPECT_TRUE(Connection::list(Json::object()).empty());

    const Health h(j(R"({"api":{"ok":true,"latency_ms":"12.5","version":"3"},"connections":[{"bucket":"b"}]})"));
    EXPECT_EQ(h.apiOk(), true);
    EXPECT_EQ(h.latencyMs(), 12.5);
    EXPECT_EQ(h.apiVersion(), QStringLiteral("3"));
    EXPECT_FALSE(h.apiNote().has_value());
    ASSERT_EQ(h.connections().size(), 1u);
    EXPECT_EQ(h.connections()[0].bucket(), "b");
    // Health has three answers: "yes" is neither true nor false, so the result is unknown and not
    // a failure.
    EXPECT_FALSE(Health(j(R"({"api":{"ok":"yes"}})")).apiOk().has_value());

    struct Case {
        const char* detail;
        const char* want;
    };
    // The detail becomes key=value pairs in the document's order, with text unquoted and the
    // member "text" left out. A detail that is not a map gives an empty line.
    for (const Case& c : {Case{R"({"a":1,"text":"x","b":"two","c":null})", "a=1 b=two c=null"},
                          Case{R"({"text":"only"})", ""}, Case{R"("not a map")", ""},
                          Case{R"({"text":"x","n":2.5})", "n=2.5"}}) {
        Json e = Json::object();
        e["detail"] = j(c.detail);
        EXPECT_EQ(AuditEvent(e).detailText(), c.want) << c.detail;
    }
    const auto events = AuditEvent::list(j(R"({"events":[{"by":"ann","action":"key.create"}]})"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].by(), "ann");
    EXPECT_FALSE(events[0].at().has_value());

    const auto users = TeamUser::list(j(R"({"users":[{"sub":"s","status":"invited"},{"status":true}]})"));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(users[0].invited());
    EXPECT_FALSE(users[1].invited());
    EXPECT_EQ(users[1].role(), "analyst");
}

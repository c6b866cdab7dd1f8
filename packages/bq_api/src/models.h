#pragma once
// Read-only views over the hosted service's JSON answers. Every getter reads
// the wrapped object anew and turns a missing or mistyped member into a fixed
// default; nothing validates, caches or changes the object.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include <bq_core/json.h>

namespace bq_api {

using bq_core::Json;

// Member name to text, in the object's order.
using TextMap = std::vector<std::pair<QString, QString>>;

// The support contact that Usage::support falls back to: a deployment
// setting ("supportEmail" of the settings), set once at start.
QString bqSupportContact();
void setBqSupportContact(QString contact);

class Firm {
public:
    explicit Firm(Json json = Json::object()) : json(std::move(json)) {}
    QString id() const;
    QString name() const;
    std::optional<QString> plan() const;
    QString tier() const;  // "sandbox" when absent
    bool sandbox() const;
    bool demo() const;
    bool internal() const;  // "internal" true and "demo" not true
    QString env() const;    // "Pilot", "Production" or "Sandbox"
    std::optional<QString> attestation() const;
    std::optional<QString> attestedAt() const;
    std::optional<QString> attestedBy() const;

    Json json;
};

class Me {
public:
    explicit Me(Json json = Json::object()) : json(std::move(json)) {}
    QString sub() const;
    QString email() const;
    QString role() const;  // "analyst" when absent
    bool admin() const;
    Firm firm() const;
    bool onboarding() const;
    TextMap attestations() const;
    std::vector<QString> sandboxAttestations() const;

    Json json;
};

struct JobState {
    QString label;
    QString reason;
    QString explanation;
    bool operator==(const JobState&) const = default;
};

class Job {
public:
    explicit Job(Json json = Json::object()) : json(std::move(json)) {}
    static std::vector<Job> list(const Json& answer);  // the "jobs" member

    QString id() const;
    QString shortId() const;
    QString status() const;  // "unknown" when absent
    bool done() const;
    bool active() const;
    std::optional<QString> created() const;
    std::optional<QString> finished() const;
    std::optional<QString> error() const;
    Json report() const;
    std::optional<std::int64_t> rows() const;
    std::optional<QString> digest() const;
    std::optional<QString> engineVersion() const;
    TextMap downloads() const;
    std::optional<double> turnaround() const;  // seconds
    std::optional<QString> keyName() const;
    std::optional<double> inputBytes() const;
    std::optional<QString> source() const;
    bool sample() const;
    std::optional<QString> filename() const;
    std::optional<QString> module() const;
    std::optional<QString> runner() const;
    bool recent() const;
    JobState state() const;
    // The clock-reading getters at an explicit "now" (micros since the epoch).
    bool recentAt(std::int64_t nowMicros) const;
    JobState stateAt(std::int64_t nowMicros) const;

    Json json;
};

class ApiKey {
public:
    explicit ApiKey(Json json = Json::object()) : json(std::move(json)) {}
    static std::vector<ApiKey> list(const Json& answer);  // the "keys" member

    QString id() const;
    QString name() const;  // the id when absent
    QString status() const;
    bool active() const;
    std::optional<QString> purpose() const;
    std::optional<QString> tier() const;
    std::optional<QString> expires() const;
    std::optional<QString> last4() const;
    // Whole hours until "expires" over 24; +infinity without a readable date.
    double daysLeft() const;
    double daysLeftAt(std::int64_t nowMicros) const;

    Json json;
};

class Plan {
public:
    explicit Plan(Json json = Json::object()) : json(std::move(json)) {}
    QString name() const;
    QString summary() const;
    QString price() const;
    std::optional<QString> credit() const;

    Json json;
};

class UsageDay {
public:
    explicit UsageDay(Json json = Json::object()) : json(std::move(json)) {}
    QString day() const;
    std::int64_t requests() const;
    std::int64_t computeMs() const;
    std::int64_t quotes() const;

    Json json;
};

class Usage {
public:
    explicit Usage(Json json = Json::object()) : json(std::move(json)) {}
    Plan plan() const;
    std::vector<std::pair<QString, Plan>> plans() const;
    Json limits() const;
    std::optional<double> costCap() const;
    std::optional<double> monthCost() const;
    Json limitValues() const;
    QString billing() const;
    std::vector<Json> keys() const;
    std::vector<UsageDay> days() const;
    QString support() const;

    Json json;
};

class Connection {
public:
    explicit Connection(Json json = Json::object()) : json(std::move(json)) {}
    static std::vector<Connection> list(const Json& value);  // the value itself

    QString id() const;  // "conn_id", else "id"
    QString status() const;  // "pending" when absent
    QString bucket() const;
    std::optional<QString> roleArn() const;
    QString inputPrefix() const;
    std::optional<QString> lastChecked() const;

    Json json;
};

class Health {
public:
    explicit Health(Json json = Json::object()) : json(std::move(json)) {}
    Json api() const;
    std::optional<bool> apiOk() const;
    std::optional<QString> apiNote() const;
    std::optional<QString> apiVersion() const;
    std::optional<double> latencyMs() const;
    std::vector<Connection> connections() const;
    std::vector<Json> keys() const;

    Json json;
};

class AuditEvent {
public:
    explicit AuditEvent(Json json = Json::object()) : json(std::move(json)) {}
    static std::vector<AuditEvent> list(const Json& answer);  // the "events" member

    std::optional<QString> at() const;
    QString by() const;
    QString action() const;
    Json detail() const;
    QString detailText() const;

    Json json;
};

class TeamUser {
public:
    explicit TeamUser(Json json = Json::object()) : json(std::move(json)) {}
    static std::vector<TeamUser> list(const Json& answer);  // the "users" member

    QString sub() const;
    QString email() const;
    QString role() const;  // "analyst" when absent
    std::optional<QString> added() const;
    bool invited() const;

    Json json;
};

}  // namespace bq_api

/*
 * Reads typed values out of JSON answers through small wrapper objects. A getter looks up a member
 * with bq_core::member and hands it to a converter from the unnamed namespace: _s and sOr for
 * text, _d and _i for numbers, isTrue for flags, _m and _l for nested maps and lists. Since _m
 * puts an empty map in place of a non-map, nested lookups need no checks between their steps. The
 * age rules of jobs and keys take the present time as an argument, and thin versions of them read
 * the system clock. The support contact is the one changeable value kept outside the wrapped
 * objects.
 */
#include "models.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <QStringList>

#include <bq_api/format.h>
#include <bq_core/json_member.h>
#include <bq_core/datetime.h>

namespace bq_api {

namespace {

// _m returns a reference, so its fallback must outlive the call. One static object serves all
// callers and must stay empty.
const Json& emptyMap() {
    static const Json kEmpty = Json::object();
    return kEmpty;
}

using bq_core::member;

// The printed form of any value: texts unchanged, everything else as JSON.
std::string printed(const Json& v) {
    // Texts are taken out first because writing them as JSON would add quotes and escapes.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return bq_core::doubleText(v.get<double>());
    try {
        // A value the writer throws on becomes the empty text, so a getter yields "" instead of
        // passing the exception to its caller.
        return bq_core::writeJson(v);
    } catch (const std::exception&) {
        return {};
    }
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// _s: null for null, else the value's text form.
std::optional<QString> _s(const Json& v) {
    // Null must be caught before printing, which would otherwise turn it into text and hide the
    // absence from value_or in sOr.
    if (v.is_null()) return std::nullopt;
    return q(printed(v));
}

// The fallback replaces null only: an empty text in the answer stays empty, and a number such as 5
// comes back as "5".
QString sOr(const Json& v, const QString& fallback) { return _s(v).value_or(fallback); }

// _m: the value when it is a map, else one shared empty map.
const Json& _m(const Json& v) { return v.is_object() ? v : emptyMap(); }

// _d: a number as a real, else the text form parsed as a decimal number.
std::optional<double> _d(const Json& v) {
    // Booleans are not numbers here: they go on as the text "true" or "false". Null goes on as the
    // empty text.
    if (v.is_number()) return v.get<double>();
    const std::string text = v.is_null() ? std::string() : printed(v);
    return bq_core::parseDouble(text, {.allowPlus = true, .allowBarePoint = true, .allowSpaces = true});
}

// _i: a number cut toward zero, else the text form parsed as a whole number.
std::int64_t _i(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            // An unsigned value above the signed range is held at the maximum, so
            // 9223372036854775808 gives 9223372036854775807 and does not wrap to a negative
            // number.
            const auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return v.get<std::int64_t>();
    }
    if (v.is_number()) {
        // Cutting toward zero makes 2.9 into 2 and -2.9 into -2.
        const double d = std::trunc(v.get<double>());
        // Converting a real outside the 64-bit range is undefined behaviour, so the bound sits a
        // little below 2^63 (about 9.223e18). Such a real gives 0, unlike a large unsigned
        // integer, which is held at the maximum.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
        return static_cast<std::int64_t>(d);
    }
    const std::string text = v.is_null() ? std::string() : printed(v);
    // Text that does not parse gives 0, so a caller cannot tell it from a real zero.
    return bq_core::parseInt(text, {.allowPlus = true, .allowSpaces = true}).value_or(0);
}

// _l: one map per element of a list (an empty map for a non-map element).
std::vector<Json> _l(const Json& v) { return bq_core::objectsOf(v); }

// Each entry of a map with its value as text (null as "null").
TextMap textEntries(const Json& map) {
    TextMap out;
    // A value that is not a map gives an empty result, because _m supplies an empty map to walk.
    // Nested maps and lists come out as JSON text.
    for (const auto& [k, v] : _m(map).items()) out.emplace_back(q(k), v.is_null() ? QStringLiteral("null") : q(printed(v)));
    return out;
}

// Strict on purpose of type: the text "true" and the number 1 both count as false.
bool isTrue(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// Wall-clock time in microseconds since the epoch, the unit of the micros field that the age rules
// subtract from it or it from.
std::int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Wraps each map of a list in T. _l returns a new vector, so its elements can be moved out without
// touching the answer. A non-map element becomes a wrapper around an empty map, which keeps
// positions and length in step with the list.
template <typename T>
std::vector<T> wrapAll(const Json& list) {
    std::vector<T> out;
    for (Json& m : _l(list)) out.emplace_back(std::move(m));
    return out;
}

// A static inside a function is made on the first call, so the getter and the setter work
// whichever runs first, even during start-up of other statics.
QString& supportContactValue() {
    static QString value = QStringLiteral("support@brindlequay.com");
    return value;
}

}  // namespace

// Returns a copy, so a later setBqSupportContact does not change a text already handed out.
QString bqSupportContact() { return supportContactValue(); }
void setBqSupportContact(QString contact) { supportContactValue() = std::move(contact); }

// ---- Firm -------------------------------------------------------------------

QString Firm::id() const { return sOr(member(json, "firm_id"), {}); }
QString Firm::name() const { return sOr(member(json, "name"), {}); }
std::optional<QString> Firm::plan() const { return _s(member(json, "plan")); }
QString Firm::tier() const { return sOr(member(json, "tier"), QStringLiteral("sandbox")); }
// A firm without a tier counts as sandbox too, through the fallback of tier().
bool Firm::sandbox() const { return tier() == QLatin1String("sandbox"); }
bool Firm::demo() const { return isTrue(member(json, "demo")); }
// The demo flag wins: a firm marked both internal and demo is not internal.
bool Firm::internal() const { return isTrue(member(json, "internal")) && !demo(); }
// A tier that is neither "pilot" nor "licence" is shown as "Sandbox", while sandbox() needs the
// exact tier. With tier "trial", env() gives "Sandbox" and sandbox() gives false.
QString Firm::env() const {
    const QString t = tier();
    if (t == QLatin1String("pilot")) return QStringLiteral("Pilot");
    if (t == QLatin1String("licence")) return QStringLiteral("Production");
    return QStringLiteral("Sandbox");
}
std::optional<QString> Firm::attestation() const { return _s(member(json, "attestation")); }
std::optional<QString> Firm::attestedAt() const { return _s(member(json, "attested_at")); }
std::optional<QString> Firm::attestedBy() const { return _s(member(json, "attested_by")); }

// ---- Me ---------------------------------------------------------------------

QString Me::sub() const { return sOr(member(_m(member(json, "user")), "sub"), {}); }
QString Me::email() const { return sOr(member(_m(member(json, "user")), "email"), {}); }
QString Me::role() const { return sOr(member(json, "role"), QStringLiteral("analyst")); }
bool Me::admin() const { return role() == QLatin1String("admin"); }
// The Firm holds its own copy of the nested map and stays valid after this object is gone.
Firm Me::firm() const { return Firm(_m(member(json, "firm"))); }
bool Me::onboarding() const { return isTrue(member(json, "onboarding")); }
TextMap Me::attestations() const { return textEntries(member(json, "attestations")); }
// Null elements are kept as the text "null", so the result is as long as the list. Anything but a
// list gives an empty result.
std::vector<QString> Me::sandboxAttestations() const {
    std::vector<QString> out;
    const Json& list = member(json, "sandbox_attestations");
    if (!list.is_array()) return out;
    for (const Json& e : list) out.push_back(e.is_null() ? QStringLiteral("null") : q(printed(e)));
    return out;
}

// ---- Job --------------------------------------------------------------------

std::vector<Job> Job::list(const Json& answer) { return wrapAll<Job>(member(answer, "jobs")); }

QString Job::id() const { return sOr(member(json, "job_id"), {}); }
// The part after the last dash: "job-2026-ab12" gives "ab12". An id without a dash is returned
// whole, and one that ends in a dash gives an empty text.
QString Job::shortId() const {
    const QString full = id();
    const qsizetype dash = full.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? full : full.mid(dash + 1);
}
QString Job::status() const { return sOr(member(json, "status"), QStringLiteral("unknown")); }
bool Job::done() const { return status() == QLatin1String("done"); }
// Defined by exclusion, so a status not known here counts as active. Age plays no part: a job that
// stateAt calls stalled is still active by this test.
bool Job::active() const {
    const QString s = status();
    return s != QLatin1String("done") && s != QLatin1String("failed") && s != QLatin1String("unknown");
}
std::optional<QString> Job::created() const { return _s(member(json, "created")); }
std::optional<QString> Job::finished() const { return _s(member(json, "finished")); }
std::optional<QString> Job::error() const { return _s(member(json, "error")); }
Json Job::report() const { return _m(member(json, "report")); }
// "rows" is preferred to "n". Both must be real JSON numbers, since _i would turn unreadable text
// into 0 and that would pass for a count of zero rows.
std::optional<std::int64_t> Job::rows() const {
    const Json& r = _m(member(json, "report"));
    const Json& rows = member(r, "rows");
    if (rows.is_number()) return _i(rows);
    const Json& n = member(r, "n");
    if (n.is_number()) return _i(n);
    return std::nullopt;
}
std::optional<QString> Job::digest() const {
    return _s(member(_m(member(json, "report")), "certificate_result_digest"));
}
// Two levels down, report then engine. The _m around each level makes a missing level end in
// nullopt.
std::optional<QString> Job::engineVersion() const {
    return _s(member(_m(member(_m(member(json, "report")), "engine")), "version"));
}
TextMap Job::downloads() const { return textEntries(member(json, "downloads")); }
std::optional<double> Job::turnaround() const { return _d(member(json, "turnaround_s")); }
std::optional<QString> Job::keyName() const { return _s(member(json, "key_name")); }
std::optional<double> Job::inputBytes() const { return _d(member(json, "input_bytes")); }
std::optional<QString> Job::source() const { return _s(member(json, "source")); }
bool Job::sample() const { return source() == QStringLiteral("sample"); }
std::optional<QString> Job::filename() const { return _s(member(json, "filename")); }
std::optional<QString> Job::module() const { return _s(member(json, "module")); }
std::optional<QString> Job::runner() const { return _s(member(json, "runner")); }
bool Job::recent() const { return recentAt(nowMicros()); }
JobState Job::state() const { return stateAt(nowMicros()); }

// Without a readable creation date the job counts as recent, so it is not treated as old for lack
// of data.
bool Job::recentAt(std::int64_t now) const {
    const auto c = created();
    if (!c) return true;
    const auto t = bqDate(Json(c->toStdString()));
    if (!t) return true;
    // Division drops the started hour: at 168 hours 59 minutes the result is 168 and the job is
    // still recent, at 169 hours it is not.
    const std::int64_t hours = (now - t->micros) / (3600 * bq_core::kMicrosPerSecond);
    return hours <= 168;
}

// The order of the tests is the rule: expiry comes before the status, so even a done or failed job
// past 7 days is reported as expired.
JobState Job::stateAt(std::int64_t now) const {
    std::int64_t age = 0;
    if (const auto c = created()) {
        // Without a readable date the age stays 0, and a date in the future makes it negative. In
        // both cases the time limits below do not apply and the status alone decides.
        if (const auto t = bqDate(Json(c->toStdString()))) age = (now - t->micros) / bq_core::kMicrosPerSecond;
    }
    const QString s = status();
    // 604800 seconds are 7 days of 86400. The comparison is strict, so a job aged exactly 604800
    // seconds is not yet expired.
    if (age > 604800)
        return {QStringLiteral("expired"), QStringLiteral("results deleted"),
                QStringLiteral("Older than 7 days: its results and certificate have been deleted.")};
    if (s == QLatin1String("done")) return {QStringLiteral("done"), {}, {}};
    if (s == QLatin1String("failed"))
        return {QStringLiteral("failed"), QStringLiteral("engine error"),
                error().value_or(QStringLiteral("The engine reported an error. Open the job for details."))};
    // A job with no status lands here as well, because status() falls back to "unknown".
    if (s == QLatin1String("unknown"))
        return {QStringLiteral("failed"), QStringLiteral("no engine record"),
                QStringLiteral("The hosted engine has no record of this job: it never started, or its file upload "
                               "did not finish.")};
    // 86400 seconds are 24 hours. A younger "created" job drops through to the last line and shows
    // its plain status.
    if (s == QLatin1String("created") && age > 86400)
        return {QStringLiteral("expired"), QStringLiteral("never uploaded"),
                QStringLiteral("The file was never uploaded, and the upload link has expired.")};
    // The 21600 seconds (6 hours) are counted from the creation time.
    if ((s == QLatin1String("uploaded") || s == QLatin1String("started") || s == QLatin1String("running")) &&
        age > 21600)
        return {QStringLiteral("failed"), QStringLiteral("stalled"), QStringLiteral("No progress for more than 6 hours.")};
    // Statuses not handled above pass through as the label, with empty reason and explanation.
    return {s, {}, {}};
}

// ---- ApiKey -----------------------------------------------------------------

std::vector<ApiKey> ApiKey::list(const Json& answer) { return wrapAll<ApiKey>(member(answer, "keys")); }

QString ApiKey::id() const { return sOr(member(json, "key_id"), {}); }
QString ApiKey::name() const { return sOr(member(json, "name"), id()); }
QString ApiKey::status() const { return sOr(member(json, "status"), {}); }
bool ApiKey::active() const { return status() == QLatin1String("active"); }
std::optional<QString> ApiKey::purpose() const { return _s(member(json, "purpose")); }
std::optional<QString> ApiKey::tier() const { return _s(member(json, "tier")); }
std::optional<QString> ApiKey::expires() const { return _s(member(json, "expires")); }
std::optional<QString> ApiKey::last4() const { return _s(member(json, "last4")); }
double ApiKey::daysLeft() const { return daysLeftAt(nowMicros()); }
// Hours are whole and cut toward zero before the division: 36 hours 50 minutes left give 36 / 24 =
// 1.5. A key that expired 30 minutes ago gives 0, one that expired 48 hours ago gives -2.
double ApiKey::daysLeftAt(std::int64_t now) const {
    const auto e = expires();
    const auto t = e ? bqDate(Json(e->toStdString())) : std::nullopt;
    // Infinity makes a test such as "fewer than 7 days left" false for a key without a date.
    if (!t) return std::numeric_limits<double>::infinity();
    const std::int64_t hours = (t->micros - now) / (3600 * bq_core::kMicrosPerSecond);
    return static_cast<double>(hours) / 24.0;
}

// ---- Usage ------------------------------------------------------------------

QString Plan::name() const { return sOr(member(json, "name"), {}); }
QString Plan::summary() const { return sOr(member(json, "summary"), {}); }
QString Plan::price() const { return sOr(member(json, "price"), {}); }
std::optional<QString> Plan::credit() const { return _s(member(json, "credit")); }

QString UsageDay::day() const { return sOr(member(json, "day"), {}); }
std::int64_t UsageDay::requests() const { return _i(member(json, "requests")); }
std::int64_t UsageDay::computeMs() const { return _i(member(json, "compute_ms")); }
std::int64_t UsageDay::quotes() const { return _i(member(json, "quotes")); }

Plan Usage::plan() const { return Plan(_m(member(json, "plan"))); }
// An entry whose value is not a map is kept under its name, with an empty Plan.
std::vector<std::pair<QString, Plan>> Usage::plans() const {
    std::vector<std::pair<QString, Plan>> out;
    for (const auto& [k, v] : _m(member(json, "plans")).items()) out.emplace_back(q(k), Plan(_m(v)));
    return out;
}
Json Usage::limits() const { return _m(member(json, "limits")); }
// Being read through _d, the amount may come as a number or as text: 25.5 and "25.5" both give
// 25.5.
std::optional<double> Usage::costCap() const { return _d(member(_m(member(json, "limits")), "cost_cap_usd")); }
std::optional<double> Usage::monthCost() const { return _d(member(_m(member(json, "limits")), "month_cost_usd")); }
// The inner "limits" map lies inside the outer member of the same name, which limits() returns
// whole.
Json Usage::limitValues() const { return _m(member(_m(member(json, "limits")), "limits")); }
QString Usage::billing() const { return sOr(member(json, "billing"), {}); }
std::vector<Json> Usage::keys() const { return _l(member(json, "keys")); }
std::vector<UsageDay> Usage::days() const { return wrapAll<UsageDay>(member(json, "days")); }
// The fallback is read at each call, so a contact set later shows up in existing Usage objects.
QString Usage::support() const { return sOr(member(json, "support"), bqSupportContact()); }

// ---- Connection and Health ----------------------------------------------------

std::vector<Connection> Connection::list(const Json& value) { return wrapAll<Connection>(value); }

QString Connection::id() const {
    // "id" is consulted only when "conn_id" is null. An empty "conn_id" text still wins.
    const Json& conn = member(json, "conn_id");
    return sOr(conn.is_null() ? member(json, "id") : conn, {});
}
QString Connection::status() const { return sOr(member(json, "status"), QStringLiteral("pending")); }
QString Connection::bucket() const { return sOr(member(json, "bucket"), {}); }
std::optional<QString> Connection::roleArn() const { return _s(member(json, "role_arn")); }
QString Connection::inputPrefix() const { return sOr(member(json, "input_prefix"), {}); }
std::optional<QString> Connection::lastChecked() const { return _s(member(json, "last_checked")); }

Json Health::api() const { return _m(member(json, "api")); }
// Three outcomes: true, false, or nullopt when "ok" is not a boolean, so an unclear answer is not
// reported as a failure.
std::optional<bool> Health::apiOk() const {
    const Json& ok = member(_m(member(json, "api")), "ok");
    if (ok.is_boolean()) return ok.get<bool>();
    return std::nullopt;
}
std::optional<QString> Health::apiNote() const { return _s(member(_m(member(json, "api")), "note")); }
std::optional<QString> Health::apiVersion() const { return _s(member(_m(member(json, "api")), "version")); }
std::optional<double> Health::latencyMs() const { return _d(member(_m(member(json, "api")), "latency_ms")); }
// Connection::list takes the list itself and not the answer around it, so the member is picked out
// here.
std::vector<Connection> Health::connections() const { return Connection::list(member(json, "connections")); }
std::vector<Json> Health::keys() const { return _l(member(json, "keys")); }

// ---- AuditEvent and TeamUser ---------------------------------------------------

std::vector<AuditEvent> AuditEvent::list(const Json& answer) { return wrapAll<AuditEvent>(member(answer, "events")); }

std::optional<QString> AuditEvent::at() const { return _s(member(json, "at")); }
QString AuditEvent::by() const { return sOr(member(json, "by"), {}); }
QString AuditEvent::action() const { return sOr(member(json, "action"), {}); }
Json AuditEvent::detail() const { return _m(member(json, "detail")); }
// Joins the entries as name=value with blanks between: {"a": "x", "n": 3, "text": "y"} gives "a=x
// n=3". Values are not quoted, so one that holds blanks cannot be split off again.
QString AuditEvent::detailText() const {
    QStringList parts;
    for (const auto& [k, v] : _m(member(json, "detail")).items()) {
        // The "text" entry is left out of the line. Callers that need it can read it from
        // detail().
        if (k == "text") continue;
        parts << q(k) + QLatin1Char('=') + (v.is_null() ? QStringLiteral("null") : q(printed(v)));
    }
    return parts.join(QLatin1Char(' '));
}

std::vector<TeamUser> TeamUser::list(const Json& answer) { return wrapAll<TeamUser>(member(answer, "users")); }

QString TeamUser::sub() const { return sOr(member(json, "sub"), {}); }
QString TeamUser::email() const { return sOr(member(json, "email"), {}); }
QString TeamUser::role() const { return sOr(member(json, "role"), QStringLiteral("analyst")); }
std::optional<QString> TeamUser::added() const { return _s(member(json, "added")); }
bool TeamUser::invited() const {
    const Json& s = member(json, "status");
    // Compared only when it is a text, since get<std::string>() throws on other types.
    return s.is_string() && s.get<std::string>() == "invited";
}

}  // namespace bq_api

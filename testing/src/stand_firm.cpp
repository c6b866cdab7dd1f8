/*
 * Plays an options-analytics firm inside a test HTTP server: the constructor seeds jobs, keys,
 * users, connections and usage in memory and registers one route for them. owns decides which
 * paths that route takes; handle then answers the account endpoints and handleSigned the upload
 * and download links, both working on the same state. A job starts running when its content
 * arrives and is done after enough detail reads, with no timer or worker behind it. The result
 * digest is taken from the bytes the download serves, and the certificate records that digest.
 * Posted surface requests use the engine library's fits if it can deliver them, else a fixed
 * formula.
 */
#include "stand_firm.h"
#include "stand_firm_modules.h"

#include <bq_engine/ffi/engine_ffi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QUrl>

namespace bq::testing {

namespace {

using Json = StandFirm::Json;

// Takes an age in seconds, so a negative argument gives a future time: isoAgo(-86400 * 10) is ten
// days from now, which is how key expiries are made. The text is UTC with a fixed width, and the
// job sort in the constructor relies on that to compare times as plain strings.
std::string isoAgo(qint64 seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate).toStdString();
}

std::string dayAgo(int days) {
    return QDateTime::currentDateTimeUtc().addDays(-days).date().toString(Qt::ISODate).toStdString();
}

// Goes through dump and a byte array, so the answer carries compact JSON whatever the body's
// shape. The handlers under the base path build their answers here or through bad.
HttpResponse jsonAnswer(int status, const Json& body) {
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

// Gives refusals one shape, an object with a single "error" sentence, so a client can read the
// reason the same way for a 400, 403, 404, 405 or 409.
HttpResponse bad(int status, const std::string& sentence) { return jsonAnswer(status, Json{{"error", sentence}}); }

// The false argument turns off parse exceptions, so malformed or empty text comes back as a
// discarded value and is replaced by an empty object. Handlers then fall through to their own
// defaults or required-field checks instead of throwing.
Json bodyOf(const HttpRequest& r) {
    Json j = Json::parse(r.body.toStdString(), nullptr, false);
    return j.is_discarded() ? Json::object() : j;
}

std::string hexDigest(const std::string& seed) {
    // A stable 64-digit text per seed (not a real hash: the stand-in only
    // needs a digest-shaped value).
    std::string out;
    // The state h carries over from digit to digit while the whole seed is folded in again for
    // each one, and the current length is mixed in too, so even an empty seed yields 64 digits.
    // The arithmetic is unsigned, where overflow wraps by definition, so the same seed gives the
    // same text on each run. The low four bits of h pick the digit.
    unsigned h = 2166136261u;
    while (out.size() < 64) {
        for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        h = h * 16777619u + static_cast<unsigned>(out.size());
        static const char* d = "0123456789abcdef";
        out.push_back(d[h & 15]);
    }
    return out;
}

// A job that is still "created" does not count: it waits for its content, and reading it must not
// move it towards done. Failed and done jobs are left out for the same reason, so step leaves them
// as they are.
bool inProgress(const std::string& s) { return s == "running" || s == "started" || s == "uploaded"; }

// ---- surface fits ----
// The stand-in's "fit": a fixed SSVI shape, theta from each expiry's
// at-the-money quote, and the raw SVI slice equal to the SSVI slice.
constexpr double kSurfaceRho = -0.38, kSurfaceEta = 1.15, kSurfaceGamma = 0.45;

// Sets how quickly the smile bends at a given total variance theta. Theta must be above zero,
// since the power in the denominator goes to zero with it. For theta 0.04 the two powers are about
// 0.235 and 1.022, giving phi of about 4.79.
double surfacePhi(double theta) {
    return kSurfaceEta / (std::pow(theta, kSurfaceGamma) * std::pow(1 + theta, 1 - kSurfaceGamma));
}

// Returns total variance, not volatility, at log-moneyness k; callers take sqrt(w / T) to get a
// vol. At k = 0 the root is sqrt(rho² + 1 - rho²) = 1, so the result is theta itself, which is why
// theta can be read straight from the at-the-money quote.
double surfaceW(double theta, double k) {
    const double pk = surfacePhi(theta) * k, rho = kSurfaceRho;
    return theta / 2 * (1 + rho * pk + std::sqrt((pk + rho) * (pk + rho) + 1 - rho * rho));
}

// The at-the-money vol of a test chain at T.
double surfaceAtm(double T) { return 0.17 + 0.035 * std::sqrt(T); }

// Finds the vol at k = 0 from quotes in ascending k. An exact zero wins, then a straight line
// across the pair that straddles zero, then the quote nearest to zero when they lie on one side.
// With k {-0.1, 0.3} and iv {0.24, 0.20} the line gives 0.24 - 0.04 * 0.1 / 0.4 = 0.23. Extra
// entries in the longer list are ignored, and no quotes at all give 0.2.
double atmIvOf(const std::vector<double>& k, const std::vector<double>& iv) {
    const std::size_t n = std::min(k.size(), iv.size());
    if (n == 0) return 0.2;
    std::size_t best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (k[i] == 0) return iv[i];
        // Looks for a step from negative to positive, so quotes sorted the other way would miss
        // this branch and fall back to the nearest one. The strict signs also keep the divisor
        // above zero.
        if (i + 1 < n && k[i] < 0 && k[i + 1] > 0) return iv[i] + (iv[i + 1] - iv[i]) * (0 - k[i]) / (k[i + 1] - k[i]);
        if (std::abs(k[i]) < std::abs(k[best])) best = i;
    }
    return iv[best];
}

// An entry that is not a number becomes 0 instead of being dropped, because k and iv are matched
// by index and a gap would shift the later pairs. Anything but an array gives an empty list.
std::vector<double> numbersOf(const Json& v) {
    std::vector<double> out;
    if (v.is_array())
        for (const Json& x : v) out.push_back(x.is_number() ? x.get<double>() : 0.0);
    return out;
}

// Both answers for expiries of {"k", "iv", "T"}.
std::pair<Json, Json> surfaceFits(const Json& expiries, double sviMs, double ssviMs) {
    // The two timings are passed in and echoed as compute_ms, not measured. Both answers hold one
    // entry per expiry in input order, so fits[i] and theta[i] belong to expiries[i].
    Json fits = Json::array(), theta = Json::array();
    double sum = 0;
    std::size_t count = 0;
    for (const Json& item : expiries) {
        // An item that is not an object is treated as an empty one, which keeps its place in the
        // lists and lets value() supply defaults where it would otherwise throw.
        const Json e = item.is_object() ? item : Json::object();
        const std::vector<double> k = numbersOf(e.value("k", Json::array())), iv = numbersOf(e.value("iv", Json::array()));
        // A missing, non-numeric, zero or negative T becomes one year, since T is a divisor below
        // and theta has to stay positive.
        const double T = e.contains("T") && e["T"].is_number() && e["T"].get<double>() > 0 ? e["T"].get<double>() : 1.0;
        const double atm = atmIvOf(k, iv);
        const double th = atm * atm * T, phi = surfacePhi(th), rho = kSurfaceRho;
        double err = 0;
        for (std::size_t i = 0; i < std::min(k.size(), iv.size()); ++i) {
            // The error is measured in vol, not variance, and is added both to this expiry's total
            // and to the pooled one. The SSVI rmse therefore weighs quotes equally across expiries
            // and is not an average of the per-expiry figures.
            const double d = std::sqrt(surfaceW(th, k[i]) / T) - iv[i];
            err += d * d;
            sum += d * d;
            ++count;
        }
        // At least 1, so an expiry without quotes reports an rmse of 0 and not a division by zero.
        const std::size_t n = std::max<std::size_t>(1, std::min(k.size(), iv.size()));
        // Rewrites the same curve in raw SVI form, a + b * (rho * (k - m) + sqrt((k - m)² + s²)).
        // With an at-the-money vol of 0.2 and T = 1, theta is 0.04 and phi about 4.79, so a is
        // about 0.0171, b 0.0958, m 0.0793 and s 0.193. Changing one of these without surfaceW
        // would make the two answers describe different surfaces.
        fits.push_back({{"a", th / 2 * (1 - rho * rho)}, {"b", th * phi / 2}, {"rho", rho}, {"m", -rho / phi},
                        {"s", std::sqrt(1 - rho * rho) / phi}, {"rmse", std::sqrt(err / static_cast<double>(n))}});
        theta.push_back(th);
    }
    const double rmse = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    Json svi = {{"fits", fits}, {"calendar_violations_on_grid", 0}, {"compute_ms", sviMs}};
    Json ssvi = {{"fit", {{"rho", kSurfaceRho}, {"eta", kSurfaceEta}, {"gamma", kSurfaceGamma}, {"rmse", rmse}}},
                 {"theta", theta},
                 {"compute_ms", ssviMs}};
    return {svi, ssvi};
}

// Both answers from the engine library's own fits of the expiries; none
// when the library cannot be opened.
std::optional<std::pair<Json, Json>> engineSurfaceFits(const Json& expiries) {
    // Three parallel lists with one entry per expiry, the layout passed to both engine fits. A bad
    // item still adds an entry to each, so the indices stay aligned.
    std::vector<std::vector<double>> k, iv;
    std::vector<double> T;
    for (const Json& item : expiries) {
        const Json e = item.is_object() ? item : Json::object();
        k.push_back(numbersOf(e.value("k", Json::array())));
        iv.push_back(numbersOf(e.value("iv", Json::array())));
        // A missing T goes to the engine as NaN, unlike surfaceFits, which assumes one year; the
        // engine gets to judge the input itself.
        T.push_back(e.contains("T") && e["T"].is_number() ? e["T"].get<double>() : std::nan(""));
    }
    // Opening the library and both fits share one try block, so a standard exception from a fit
    // also yields nullopt and sends the caller to the fixed formula, just as a missing library
    // does.
    try {
        std::unique_ptr<bq_engine::Engine> engine = bq_engine::Engine::open(bq_engine::Engine::libraryPath());
        QElapsedTimer watch;
        watch.start();
        auto [fits, violations] = engine->fitSvi(k, iv, T);
        const double sviMs = static_cast<double>(watch.nsecsElapsed()) / 1e6;
        // Restarted so that the SSVI time does not include the SVI fit. Nanoseconds over 1e6 give
        // fractional milliseconds.
        watch.restart();
        const bq_engine::SsviFit s = engine->fitSsvi(k, iv, T);
        const double ssviMs = static_cast<double>(watch.nsecsElapsed()) / 1e6;
        Json list = Json::array();
        for (const bq_engine::SviFit& f : fits) list.push_back(f.toJson());
        Json fit = s.toJson();
        // Theta is moved out of the fit object to sit beside it, the layout surfaceFits also
        // produces, so a client sees one shape whichever path answered. It has to be copied before
        // the erase.
        Json theta = fit["theta"];
        fit.erase("theta");
        Json svi = {{"fits", list}, {"calendar_violations_on_grid", violations}, {"compute_ms", sviMs}};
        Json ssvi = {{"fit", fit}, {"theta", theta}, {"compute_ms", ssviMs}};
        return std::pair<Json, Json>{svi, ssvi};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The sample's expiries: five slices of eleven quotes.
Json sampleSurfaceExpiries() {
    Json out = Json::array();
    int n = 0;
    for (double T : {0.08, 0.19, 0.37, 0.62, 1.1}) {
        const double atm = surfaceAtm(T), th = atm * atm * T;
        Json k = Json::array(), iv = Json::array();
        for (int i = 0; i <= 10; ++i) {
            // The strikes span wider as T grows: the factor 0.6 + T / 2 is 0.64 at T = 0.08,
            // giving k from -0.192 to 0.192, and 1.15 at T = 1.1, giving -0.345 to 0.345.
            const double x = (-0.3 + 0.06 * i) * (0.6 + T / 2);
            k.push_back(x);
            // The noise is a sine of running counters, at most 0.0025 in vol, so the sample is the
            // same on each call yet the fits show a small non-zero rmse. n keeps counting across
            // slices, which gives them different noise.
            iv.push_back(std::sqrt(surfaceW(th, x) / T) + 0.0025 * std::sin(1.7 * i + 3.1 * ++n));
        }
        out.push_back({{"T", T}, {"k", k}, {"iv", iv}});
    }
    return out;
}

// A results file of two underlyings, five expiries and 17 strikes, calls and
// puts, with implied volatilities on the fixed shape (slightly noisy).
QByteArray surfaceChainCsv() {
    std::string out = "underlying,expiry,type,S,K,T,r,q,iv,price\n";
    const struct {
        const char* expiry;
        double T;
    } expiries[] = {{"2027-01-15", 0.085}, {"2027-02-19", 0.181}, {"2027-03-19", 0.258}, {"2027-06-18", 0.507}, {"2027-12-17", 1.005}};
    int n = 0;
    // Builds 2 * 5 * 17 * 2 = 340 rows below the header, in a fixed order, so the file's bytes and
    // hence its digest repeat from run to run.
    for (const auto& [u, S] : {std::pair<const char*, double>{"SPY", 600.0}, {"QQQ", 520.0}})
        for (const auto& e : expiries) {
            // F is the forward, spot grown at r - q. Moneyness is taken against F and not S,
            // because the fixed shape is centred on the forward.
            const double r = 0.04, q = 0.012, F = S * std::exp((r - q) * e.T);
            // The S < 550 test picks out the second underlying and lifts its vol by three points,
            // so the two surfaces in the file differ.
            const double atm = surfaceAtm(e.T) + (S < 550 ? 0.03 : 0.0), th = atm * atm * e.T;
            for (int i = 0; i <= 16; ++i) {
                // Strikes run from 80% to 120% of spot, rounded to whole numbers: 480 to 720 in
                // steps of 15 for S = 600, and 416 to 624 in steps of 13 for S = 520.
                const double K = std::round(S * (0.8 + 0.025 * i));
                const double k = std::log(K / F);
                for (const char* type : {"C", "P"}) {
                    // The counter advances per row, so a call and a put at the same strike carry
                    // slightly different vols, up to 0.002 away from the shape.
                    const double iv = std::sqrt(surfaceW(th, k) / e.T) + 0.002 * std::sin(2.3 * ++n);
                    char line[200];
                    // The price is the undiscounted forward payoff with a floor of 0.5, not a
                    // model price, so pricing a row from its iv will not give it back. snprintf
                    // bounds the write to the buffer.
                    std::snprintf(line, sizeof line, "%s,%s,%s,%.2f,%.0f,%.3f,%.3f,%.3f,%.5f,%.2f\n", u, e.expiry, type, S, K, e.T, r, q,
                                  iv, std::max(0.5, type[0] == 'C' ? F - K : K - F));
                    out += line;
                }
            }
        }
    return QByteArray::fromStdString(out);
}

}  // namespace

// Order matters in here: the keys come before anything signed, the jobs are seeded, then sorted,
// then thinned for a fresh firm, and the route is added near the end, once the state it serves is
// in place.
StandFirm::StandFirm(HttpServer& server, Options options, QString basePath)
    : server_(server), options_(std::move(options)), base_(std::move(basePath)) {
    // The root is made first because it endorses the signer; certificateText later signs with the
    // signer alone.
    root = makeSigningKey();
    signer = endorsedSigner(root, "LIC-QC-0007", "Brindle Quay hosted engine");
    // Role, tier, firm name and the demo flag come from the options, so a test can look at the
    // same seeded firm as another kind of user. The audit endpoint reads options_.role directly,
    // not this object.
    me = {{"user", {{"sub", "u-ann"}, {"email", "ann@quay.example"}}},
          {"role", options_.role},
          {"firm",
           {{"firm_id", "f-quay"},
            {"name", options_.firmName},
            {"tier", options_.tier},
            {"plan", "Team"},
            {"demo", options_.demo},
            {"attestation", "delayed"},
            {"attested_at", isoAgo(86400 * 40)},
            {"attested_by", "ann@quay.example"}}}};

    auto add = [this](const std::string& kind, Json j) {
        // The id is noted under its kind before the move below empties j. Kinds are how the rest
        // of the class, and step in particular, finds a seeded job whose id depends on the day.
        seeded[kind] = j["job_id"].get<std::string>();
        jobs.push_back(std::move(j));
    };
    Json running = newJob("upload", "spx_chain_2026-12-15.csv", "running", 1840000);
    running["created"] = isoAgo(600);
    add("running", running);
    Json done = newJob("upload", "spx_eod_2026-12-14.csv", "done", 2411724);
    // Set before finish, which works out the finishing time from it; in the other order the job
    // would appear to have finished just now.
    done["created"] = isoAgo(7200);
    finish(done);
    add("done", done);
    Json failed = newJob("api", "ndx_quotes.csv", "failed", 918220);
    failed["created"] = isoAgo(5 * 3600);
    failed["error"] = "Column \"strike\" is missing from the file.";
    add("failed", failed);
    // Stays in "running" for good: step compares ids with seeded["stalled"] and leaves this job
    // alone however often it is read.
    Json stalled = newJob("upload", "rut_eod.parquet", "running", 3300100);
    stalled["created"] = isoAgo(8 * 3600);
    add("stalled", stalled);
    Json done2 = newJob("s3", "ndx_eod.parquet", "done", 6512004);
    done2["created"] = isoAgo(86400 + 1800);
    // Has to precede finish, which names the result file results.parquet or results.csv from this
    // field.
    done2["output"] = "parquet";
    finish(done2);
    add("done2", done2);
    // Left in "created" for two days with no bytes, an upload whose content did not arrive. Reads
    // do not advance it.
    Json expired = newJob("upload", "vix_snapshot.json", "created", 0);
    expired["created"] = isoAgo(2 * 86400);
    add("expired", expired);
    Json sample = newJob("sample", "canonical_book_10k.csv", "done", 1288000);
    sample["created"] = isoAgo(3 * 86400);
    finish(sample);
    add("sample", sample);
    // Two module runs that asked for a certificate: Ben's dealer exposure over
    // the desk key and Ann's surface fit of an uploaded chain.
    auto moduleRun = [&](const std::string& kind, const std::string& source, const std::string& file, const std::string& module,
                         qint64 ago, int rows, double bytes) {
        Json j = newJob(source, file, "done", bytes);
        j["module"] = module;
        j["created"] = isoAgo(ago);
        finish(j);
        // Written after finish, since finish replaces the whole report with its own figures.
        // certificateText later takes its row count from here.
        j["report"]["rows"] = rows;
        j["report"]["solved"] = rows;
        add(kind, j);
    };
    moduleRun("exposure", "api", "spx_open_interest_2026-12-15.csv", "exposure", 3 * 3600, 1284, 412880);
    moduleRun("surface", "upload", "qqq_chain_2026-12-14.csv", "surfaces", 26 * 3600, 3470, 980400);
    // Newest first; ISO texts in UTC sort as strings in time order. Jobs made later are inserted
    // at the front, which keeps this order without another sort. The stable sort leaves equal
    // times in seeding order.
    std::stable_sort(jobs.begin(), jobs.end(), [](const Json& a, const Json& b) {
        return a["created"].get<std::string>() > b["created"].get<std::string>();
    });
    // A fresh firm has no finished work. The kinds are erased along with the jobs, so that no
    // entry in seeded points to an id that job() cannot find.
    if (options_.fresh) {
        std::erase_if(jobs, [](const Json& j) { return j["status"] == "done"; });
        for (const char* kind : {"done", "done2", "sample", "exposure", "surface"}) seeded.erase(kind);
    }
    for (Json& j : jobs) reads_[j["job_id"].get<std::string>()] = 0;

    Json days = Json::array();
    for (int d = 30; d >= 0; --d) {
        // Leaves out days 28, 25 and so on down to 1, so 21 of the 31 days remain and the series
        // has gaps a chart must cope with. Days run oldest first and end with today. For d = 30,
        // 210 % 11 is 1, giving 12,900 quotes.
        if (d % 3 == 1) continue;
        days.push_back({{"day", dayAgo(d)}, {"quotes", 12000 + 900 * ((d * 7) % 11)}, {"requests", 40 + d},
                        {"compute_ms", 5200 + 310 * d}});
    }
    usage = {{"plan", {{"name", "Team"}, {"summary", "Pilot plan"}, {"price", "$48,000 / year"}}},
             {"limits", {{"cost_cap_usd", 100}, {"month_cost_usd", 12.5}, {"limits", {{"daily_quote_cap", 1000000}}}}},
             {"days", days}};
    // Negative ages give expiries 90 and 10 days ahead. The revoked key has no expiry at all, so
    // readers of this list must allow for the field being absent.
    keys = {{"keys",
             {{{"key_id", "bqk_7f3a"}, {"name", "desk-prod"}, {"last4", "9c2e"}, {"tier", "pilot"}, {"status", "active"},
               {"expires", isoAgo(-86400 * 90)}},
              {{"key_id", "bqk_51d0"}, {"name", "research"}, {"last4", "04ab"}, {"tier", "pilot"}, {"status", "active"},
               {"expires", isoAgo(-86400 * 10)}},
              {{"key_id", "bqk_2210"}, {"name", "old-laptop"}, {"last4", "77f1"}, {"tier", "sandbox"},
               {"status", "revoked"}}}},
            {"endpoint", "https://compute.example.test/live"}};
    usage["plan_id"] = "team";
    usage["billing"] = "Invoiced yearly; usage above the plan is billed monthly.";
    usage["plans"] = {{"pilot_standard", {{"name", "Pilot"}, {"summary", "90 days, delayed data"}, {"price", "$12,000"}}},
                      {"team", {{"name", "Team"}, {"summary", "Up to 10 users"}, {"price", "$48,000 / year"}}},
                      {"enterprise", {{"name", "Enterprise"}, {"summary", "Unlimited users, SSO"}, {"price", "On request"}}},
                      {"api", {{"name", "API"}, {"summary", "Metered compute"}, {"price", "$0.40 / 1k quotes"}}}};
    // Key ids repeat those in the key list above, so usage rows can be joined to keys; change both
    // together.
    usage["keys"] = {{{"name", "desk-prod"}, {"key_id", "bqk_7f3a"}, {"status", "active"}, {"requests", 812}, {"quotes", 301220},
                      {"compute_ms", 48211}},
                     {{"name", "research"}, {"key_id", "bqk_51d0"}, {"status", "active"}, {"requests", 96}, {"quotes", 22100},
                      {"compute_ms", 1234}}};
    // The "purpose" field is what marks this key: the DELETE branch in handle refuses to revoke a
    // key whose purpose is "console".
    keys["keys"].push_back({{"key_id", "bqk_c0n5"}, {"name", "Console"}, {"last4", "a1b2"}, {"tier", "pilot"},
                            {"status", "active"}, {"purpose", "console"}});
    users = {{"users",
              {{{"sub", "u-ann"}, {"email", "ann@quay.example"}, {"role", "admin"}, {"added", isoAgo(86400 * 40)}},
               {{"sub", "u-ben"}, {"email", "ben@quay.example"}, {"role", "analyst"}, {"added", isoAgo(86400 * 12)}},
               {{"sub", "u-cai"}, {"email", "cai@quay.example"}, {"role", "analyst"}, {"status", "invited"},
                {"added", isoAgo(3600 * 3)}}}}};
    // Ann's passkeys: her laptop's since she joined, a security key since Ben
    // joined; Ben has one; Cai, still invited, has none.
    auto passkey = [](const std::string& id, const std::string& name, qint64 ago) {
        // CreatedAt is a number of epoch seconds, unlike the ISO texts used elsewhere in the
        // seeded data.
        return Json{{"CredentialId", id}, {"FriendlyCredentialName", name},
                    {"CreatedAt", static_cast<double>(QDateTime::currentSecsSinceEpoch() - ago)}};
    };
    passkeys["ann@quay.example"] = {passkey("pk-7c21e0", "MacBook Pro Touch ID", 86400 * 40 - 3600),
                                    passkey("pk-b94d13", "YubiKey 5C NFC", 86400 * 12 - 7200)};
    passkeys["ben@quay.example"] = {passkey("pk-3a0f88", "iPhone", 86400 * 11)};
    // Events are listed newest first. The two module runs marked with a certificate have the same
    // ages, 3 and 26 hours, as the exposure and surface jobs seeded above, so the log and the job
    // list tell one story.
    audit = {{"events",
              {{{"at", isoAgo(600)}, {"action", "module.run"}, {"by", "ann@quay.example"},
                {"detail", {{"text", "Greeks"}, {"route", "v1/greeks/american"}, {"ok", true}}}},
               {{"at", isoAgo(7200)}, {"action", "key.create"}, {"by", "ann@quay.example"}, {"detail", {{"key_id", "bqk_51d0"}}}},
               {{"at", isoAgo(3 * 3600)}, {"action", "module.run"}, {"by", "ben@quay.example"},
                {"detail", {{"text", "Dealer Exposure"}, {"route", "v1/gex/exposure"}, {"ok", true}, {"certificate", true}}}},
               {{"at", isoAgo(26 * 3600)}, {"action", "module.run"}, {"by", "ann@quay.example"},
                {"detail", {{"text", "Volatility Surface Builder"}, {"route", "v1/surface/ssvi"}, {"ok", true}, {"certificate", true}}}},
               {{"at", isoAgo(86400 * 2)}, {"action", "user.invite"}, {"by", "ann@quay.example"},
                {"detail", {{"email", "cai@quay.example"}, {"role", "analyst"}}}},
               {{"at", isoAgo(86400 * 3)}, {"action", "connection.verify"}, {"by", "ben@quay.example"},
                {"detail", {{"conn_id", "c-3b91"}, {"ok", true}}}}}}};
    // Seeded as connected with a role already linked, so a run can be started from it without a
    // verify call first.
    connections.push_back({{"conn_id", "c-3b91"},
                           {"bucket", "quay-options-data"},
                           {"input_prefix", "brindle-quay/in/"},
                           {"output_prefix", "brindle-quay/out/"},
                           {"status", "connected"},
                           {"role_arn", "arn:aws:iam::123456789012:role/brindle-quay-access"},
                           {"created", isoAgo(86400 * 12)},
                           {"last_checked", isoAgo(3600 * 5)}});
    // These links have "samples" where a job's id would stand. handleSigned does not look the id
    // up for a download, so they end in the generic text of downloadBytes.
    samples = {{"files",
                {{{"name", "canonical_book_10k.csv"}, {"title", "Canonical columns, 10,000 options"}, {"bytes", 1288000},
                  {"url", url(QStringLiteral("/signed/get/samples/canonical_book_10k.csv?sig=s1"))}},
                 {{"name", "databento_cbbo.csv"}, {"title", "Databento OPRA CBBO layout"}, {"bytes", 402112},
                  {"url", url(QStringLiteral("/signed/get/samples/databento_cbbo.csv?sig=s2"))}},
                 {{"name", "thetadata_eod.csv"}, {"title", "ThetaData v3 end of day"}, {"bytes", 233410},
                  {"url", url(QStringLiteral("/signed/get/samples/thetadata_eod.csv?sig=s3"))}}}},
               {"note", "Generated by the engine from a fixed seed."}};

    liveModules = {{"modules", Json::array()}};
    // These entries carry a slug alone, while the one added after them also brings its own title,
    // status and routes, so a reader of the list has to handle both forms.
    for (const char* slug : {"iv-solver", "greeks", "pricer", "american", "surfaces", "reproducibility", "surrogates",
                             "calibration", "dealer-exposure", "vol-index", "event-moves", "early-exercise", "history",
                             "indicators", "scanner", "replay"})
        liveModules["modules"].push_back({{"slug", slug}});
    liveModules["modules"].push_back({{"slug", "vol-index-2"},
                                      {"title", "Quay Vol Index 2"},
                                      {"status", "Beta"},
                                      {"routes", {"v1/vix2/strip", "v1/vix2/constant_maturity"}}});
    // The lists the indicator and strategy pickers offer.
    liveModules["indicators"] = {"sma", "ema", "wma", "bbands", "rsi", "macd", "stoch", "atr", "adx", "keltner", "donchian", "obv", "vwap"};
    // Parameters differ per strategy: one has none, and roll_dte is null, which lets a test cover
    // an empty form and a value without a default.
    liveModules["replay_builtins"] = {
        {"iron_condor", {{"description", "Sells an out-of-the-money put and call spread each morning; holds to target or expiry."},
                         {"params", {{"wing_delta", 0.1}, {"width", 5}, {"target", 0.5}}}}},
        {"straddle", {{"description", "Buys the at-the-money straddle at the open and closes it at the end of the day."},
                      {"params", Json::object()}}},
        {"covered_call", {{"description", "Writes a 30-delta call against a long underlying."},
                          {"params", {{"delta", 0.3}, {"roll_dte", nullptr}}}}}};

    HttpRoute route;
    route.prefix = true;  // every path, then the firm's own test
    // Both callbacks hold this object's address, so it must stay in place and outlive the requests
    // the server passes to the route.
    route.matches = [this](const HttpRequest& r) { return owns(r); };
    route.handler = [this](const HttpRequest& r) {
        return r.path.startsWith(QStringLiteral("/signed/")) ? handleSigned(r) : handle(r);
    };
    server_.addRoute(std::move(route));
    // The count check comes first because indexing seeded would add an empty entry for a fresh
    // firm, whose sample job was removed. Storing the chain here makes downloadBytes, and so the
    // digest, use it for the sample job.
    if (seeded.count("sample")) resultFiles[seeded["sample"]] = surfaceChainCsv();
}

std::string StandFirm::url(const QString& pathAndQuery) const { return server_.url(pathAndQuery).toString().toStdString(); }

// Builds the job but does not store it; callers adjust fields such as "created" or "output" and
// then insert it themselves.
Json StandFirm::newJob(const std::string& source, const std::string& filename, const std::string& status, double bytes) {
    // The hash part has a fixed width of six digits and the counter follows it, so two jobs from
    // the same file on the same day still get different ids.
    const std::string id = "j-" + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd")).toStdString() +
                           "-" + hexDigest(filename + std::to_string(nextId_)).substr(0, 6) + std::to_string(nextId_);
    ++nextId_;
    Json j = {{"job_id", id},
              {"status", status},
              {"created", isoAgo(0)},
              {"filename", filename},
              {"source", source},
              {"module", "greeks"},
              {"input_bytes", bytes},
              {"key_name", source == "api" ? "desk-prod" : "console"},
              {"runner", "hosted-x1"}};
    return j;
}

// Needs "created" and "output" to be set already. Calling it again would overwrite the report and
// the downloads, including row counts changed in between.
void StandFirm::finish(Json& job) {
    const std::string id = job["job_id"].get<std::string>();
    job["status"] = "done";
    // Varies a little with the id's length: an id with a one-digit counter has 18 characters, 18 %
    // 7 is 4, and the turnaround is 42.4 seconds.
    job["turnaround_s"] = 38.4 + static_cast<double>(id.size() % 7);
    // A job finishes its turnaround after it was created, never in the
    // future: a seeded job of two hours ago finished two hours ago.
    const QDateTime created = QDateTime::fromString(QString::fromStdString(job.value("created", std::string())), Qt::ISODate);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A creation time that does not parse falls back to now, so "finished" holds a valid time
    // either way.
    QDateTime finished = created.isValid() ? created.addMSecs(static_cast<qint64>(job["turnaround_s"].get<double>() * 1000)) : now;
    if (finished > now) finished = now;
    job["finished"] = finished.toUTC().toString(Qt::ISODate).toStdString();
    const std::string results = job.value("output", std::string("csv")) == "parquet" ? "results.parquet" : "results.csv";
    // The digest written here is derived from the id; the job detail answer in handle overwrites
    // it with resultDigest, the hash of the bytes served.
    job["report"] = {{"rows", 12480},
                     {"solved", 12401},
                     {"timings_s", {{"parse", 0.8}, {"price", 3.1}, {"iv", 1.25}}},
                     {"certificate_result_digest", hexDigest(id)},
                     {"engine", {{"version", "2.4.1"}}}};
    // Keyed by file name. resultDigest finds the result file by the "results." prefix, so a
    // renamed entry has to keep it.
    job["downloads"] = {
        {results, url(QStringLiteral("/signed/get/%1/%2?sig=g").arg(QString::fromStdString(id), QString::fromStdString(results)))},
        {"certificate.json", url(QStringLiteral("/signed/get/%1/certificate.json?sig=g").arg(QString::fromStdString(id)))}};
}

// Counts one read of a running job and finishes it at the configured number. The caller copies its
// answer beforehand, so with readsToFinish at 2 the first and second reads still say running and
// the third says done.
void StandFirm::step(Json& job) {
    const std::string id = job["job_id"].get<std::string>();
    const std::string s = job["status"].get<std::string>();
    if (!inProgress(s) || seeded["stalled"] == id) return;
    if (++reads_[id] >= options_.readsToFinish) finish(job);
}

// The pointer leads into jobs itself, so changes through it are kept, but inserting or erasing a
// job may move the element; use it before either. An unknown id gives null.
Json* StandFirm::job(const std::string& id) {
    for (Json& j : jobs)
        if (j["job_id"] == id) return &j;
    return nullptr;
}

Json StandFirm::detail(Json job) { return job; }

// Signs once per id and then returns the stored text, so repeated downloads and the certificate
// endpoint agree to the byte. Results replaced after the first call are not reflected. An id
// without a job gets defaults and a digest derived from the id.
std::string StandFirm::certificateText(const std::string& id) {
    auto it = certificates_.find(id);
    if (it != certificates_.end()) return it->second;
    const Json* j = job(id);
    const std::string digest = j ? resultDigest(*j) : hexDigest(id);
    // The calls a run of the job's module records: a batch's three Greeks
    // chunks, the exposure route, or the two surface fits.
    const std::string module = j ? j->value("module", std::string("greeks")) : "greeks";
    const int rows = j && (*j)["report"].contains("rows") ? (*j)["report"]["rows"].get<int>() : 12480;
    Json calls = Json::array();
    if (module == "exposure") {
        calls.push_back({{"route", "v1/gex/exposure"}, {"rows", rows}});
    } else if (module == "surfaces") {
        calls.push_back({{"route", "v1/surface/svi"}, {"rows", rows}});
        calls.push_back({{"route", "v1/surface/ssvi"}, {"rows", rows}});
    } else {
        // Three chunks of 4,160 rows add up to 12,480, the row count finish puts in a report. The
        // other two modules use the job's own count instead.
        for (int i = 0; i < 3; ++i) calls.push_back({{"route", "v1/greeks/american"}, {"rows", 4160}});
    }
    Json members = {{"job_id", id},
                    {"created", j ? j->value("finished", isoAgo(60)) : isoAgo(60)},
                    {"dataset_digest", hexDigest(id + "-in")},
                    {"module", module},
                    {"result_digest", digest},
                    {"engine", {{"version", "2.4.1"}, {"build", "9f31c2e"}}},
                    {"calls", calls}};
    std::string text = members.dump();
    // Drops the outer braces, so that signCertificate receives the bare list of members and not a
    // complete object.
    text = text.substr(1, text.size() - 2);
    return certificates_[id] = signCertificate(signer, text);
}

Json StandFirm::health() const {
    return {{"api", {{"ok", true}, {"latency_ms", 41.6}, {"version", "2.4.1"}}}, {"keys", keys["keys"]},
            {"connections", connections}};
}

// A request refused here is left to the server's other routes, so a new endpoint in handle also
// has to be recognised below. The method is not looked at; a wrong one gets its 404 or 405 later.
bool StandFirm::owns(const HttpRequest& r) const {
    if (r.path.startsWith(QStringLiteral("/signed/"))) return true;
    // The slash is part of the test, so a longer path that merely begins with the same letters as
    // the base is not claimed.
    if (!r.path.startsWith(base_ + QLatin1Char('/'))) return false;
    const QString p = r.path.mid(base_.size() + 1);
    if (p == QLatin1String("sample/svi") || p == QLatin1String("sample/ssvi") || p.startsWith(QStringLiteral("hosted/v1/surface/")))
        return true;
    static const QStringList fixed = {"me", "jobs", "samples", "samples/run", "health", "usage", "keys", "connections",
                                      "uploads", "users", "audit"};
    return fixed.contains(p) || p.startsWith(QStringLiteral("jobs/")) || p.startsWith(QStringLiteral("uploads/")) ||
           p.startsWith(QStringLiteral("connections/")) || p.startsWith(QStringLiteral("keys/")) ||
           p.startsWith(QStringLiteral("users/")) || p == QLatin1String("sample/chain") || ownsModuleRoute(p);
}

// Relies on owns having checked the base path, since the prefix is cut off by length alone.
// Branches are tried in order, and a path or method that none of them takes falls through to the
// 404 at the end.
HttpResponse StandFirm::handle(const HttpRequest& r) {
    const QString p = r.path.mid(base_.size() + 1);
    const QStringList parts = p.split(QLatin1Char('/'));
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    if (p == QLatin1String("me") && get) return jsonAnswer(200, me);
    if (p == QLatin1String("jobs") && get) {
        Json list = Json::array();
        for (const Json& j : jobs) {
            // Works on a copy, so dropping the report and the downloads slims the list without
            // touching the stored job. A client has to ask for one job to see them.
            Json s = j;
            s.erase("report");
            s.erase("downloads");
            list.push_back(s);
        }
        return jsonAnswer(200, {{"jobs", list}, {"retention_days", 7}});
    }
    if (parts.size() >= 2 && parts[0] == QLatin1String("jobs") && get) {
        Json* j = job(parts[1].toStdString());
        if (!j) return bad(404, "No job " + parts[1].toStdString() + " in your firm.");
        if (parts.size() == 2) {
            // Copied before step, so the read that completes a job still shows it running and the
            // next one shows it done.
            Json answer = *j;
            if (answer.contains("report") && answer["report"].is_object())
                answer["report"]["certificate_result_digest"] = resultDigest(*j);
            step(*j);
            return jsonAnswer(200, answer);
        }
        if (parts.size() == 3 && parts[2] == QLatin1String("certificate")) {
            if ((*j)["status"] != "done") return bad(409, "The job has not finished.");
            // Sent both parsed and as raw text, because writing the parsed form out again need not
            // reproduce the signed characters.
            const std::string text = certificateText(parts[1].toStdString());
            return jsonAnswer(200, {{"certificate", Json::parse(text)},
                                    {"certificate_text", text},
                                    {"check", {{"signature_valid", true}, {"key_endorsed_by_root", true}, {"root_pinned", true}}}});
        }
    }
    if (p == QLatin1String("samples") && get) return jsonAnswer(200, samples);
    if (p == QLatin1String("samples/run") && post) {
        Json j = newJob("sample", "canonical_book_10k.csv", "running", 1288000);
        const std::string id = j["job_id"].get<std::string>();
        jobs.insert(jobs.begin(), j);
        return jsonAnswer(200, {{"job_id", id}});
    }
    if (p == QLatin1String("health") && get) return jsonAnswer(200, health());
    if (p == QLatin1String("usage") && get) return jsonAnswer(200, usage);
    if (p == QLatin1String("keys") && get) return jsonAnswer(200, keys);
    if (p == QLatin1String("keys") && post) {
        const Json b = bodyOf(r);
        // Logged before the request is judged, so writes shows a test what was sent even when the
        // answer is a refusal. The other key and user changes do the same.
        writes.push_back({{"method", "POST"}, {"path", "keys"}, {"body", b}});
        // The counter goes into the hash, so two requests with identical bodies do not start from
        // the same seed.
        const std::string id = "bqk_" + hexDigest(b.dump() + std::to_string(nextId_++)).substr(0, 4);
        // The secret is answered once and not kept: a later list shows its last four only.
        const std::string value = "bq_live_" + hexDigest(id + "-secret").substr(0, 40);
        const std::string expires = isoAgo(-86400 * 90);
        keys["keys"].push_back({{"key_id", id}, {"name", b.value("name", std::string())}, {"last4", value.substr(value.size() - 4)},
                                {"tier", options_.tier}, {"status", "active"}, {"expires", expires}});
        return jsonAnswer(200, {{"key_id", id}, {"value", value}, {"expires", expires}});
    }
    if (parts.size() == 2 && parts[0] == QLatin1String("keys") && r.method == "DELETE") {
        writes.push_back({{"method", "DELETE"}, {"path", p.toStdString()}, {"body", Json::object()}});
        for (Json& k : keys["keys"])
            if (k["key_id"] == parts[1].toStdString()) {
                // Checked before the status changes, so a refused request leaves the key active. A
                // revoked key stays in the list with its new status.
                if (k.value("purpose", std::string()) == "console") return bad(409, "The console's own key cannot be revoked.");
                k["status"] = "revoked";
                return jsonAnswer(200, {{"ok", true}});
            }
        return bad(404, "No such key.");
    }
    if (p == QLatin1String("sample/chain") && get) return jsonAnswer(200, firmSampleChain());
    if (p == QLatin1String("users") && get) return jsonAnswer(200, users);
    if (p == QLatin1String("users") && post) {
        const Json b = bodyOf(r);
        writes.push_back({{"method", "POST"}, {"path", "users"}, {"body", b}});
        const std::string email = b.value("email", std::string());
        if (email.find('@') == std::string::npos) return bad(400, "That is not an e-mail address.");
        // The id comes from the address alone, and the user starts as "invited". A missing role
        // becomes analyst.
        users["users"].push_back({{"sub", "u-" + hexDigest(email).substr(0, 6)}, {"email", email},
                                  {"role", b.value("role", std::string("analyst"))}, {"status", "invited"}, {"added", isoAgo(0)}});
        return jsonAnswer(200, {{"ok", true}});
    }
    if (parts.size() == 2 && parts[0] == QLatin1String("users") && r.method == "PATCH") {
        const Json b = bodyOf(r);
        writes.push_back({{"method", "PATCH"}, {"path", p.toStdString()}, {"body", b}});
        Json& list = users["users"];
        for (auto it = list.begin(); it != list.end(); ++it)
            if ((*it)["sub"] == parts[1].toStdString()) {
                // Removal takes precedence when a body has both fields. The erase invalidates the
                // iterator, which is harmless because the branch returns straight after it.
                if (b.value("remove", false)) {
                    list.erase(it);
                } else if (b.contains("role")) {
                    (*it)["role"] = b["role"];
                }
                return jsonAnswer(200, {{"ok", true}});
            }
        return bad(404, "No such user.");
    }
    if (p == QLatin1String("audit") && get) {
        if (options_.role != "admin") return bad(403, "The audit log is for firm admins.");
        return jsonAnswer(200, audit);
    }
    if (p == QLatin1String("uploads") && post) {
        const Json b = bodyOf(r);
        // The job stays in "created" until its bytes arrive, through the signed link returned here
        // or the content endpoint below. Both set it to running, and from then on reads move it
        // forward.
        Json j = newJob("upload", b.value("filename", std::string("upload")), "created",
                        b.contains("bytes") && b["bytes"].is_number() ? b["bytes"].get<double>() : 0.0);
        j["output"] = b.value("output", std::string("csv"));
        j["request"] = b;
        const std::string id = j["job_id"].get<std::string>();
        jobs.insert(jobs.begin(), j);
        return jsonAnswer(200, {{"job_id", id},
                                {"upload", {{"url", url(QStringLiteral("/signed/put/%1?sig=p").arg(QString::fromStdString(id)))}}}});
    }
    if (parts.size() == 3 && parts[0] == QLatin1String("uploads") && parts[2] == QLatin1String("content") && post) {
        Json* j = job(parts[1].toStdString());
        if (!j) return bad(404, "No such upload.");
        const Json b = bodyOf(r);
        if (!b.contains("content_b64") || !b["content_b64"].is_string()) return bad(400, "content_b64 is missing.");
        // With this option a stray character makes the decode fail, where the default would skip
        // it and store altered bytes. The job is set to running only after a successful decode.
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(b["content_b64"].get<std::string>()),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return bad(400, "content_b64 is not Base64.");
        relayed[parts[1].toStdString()] = *decoded;
        (*j)["status"] = "running";
        return jsonAnswer(200, {{"ok", true}});
    }
    if (p == QLatin1String("connections") && get) return jsonAnswer(200, {{"connections", connections}});
    if (p == QLatin1String("connections") && post) {
        const Json b = bodyOf(r);
        const std::string id = "c-" + hexDigest(b.dump() + std::to_string(nextId_++)).substr(0, 4);
        // Starts as pending and without a role, so a run answers 409 until verify has been called
        // with a role_arn.
        connections.push_back({{"conn_id", id},
                               {"bucket", b.value("bucket", std::string())},
                               {"input_prefix", b.value("input_prefix", std::string())},
                               {"output_prefix", b.value("output_prefix", std::string())},
                               {"status", "pending"},
                               {"created", isoAgo(0)}});
        return jsonAnswer(200, {{"conn_id", id},
                                {"external_id", "bq-ext-" + hexDigest(id).substr(0, 16)},
                                {"template", "{\n  \"AWSTemplateFormatVersion\": \"2010-09-09\",\n  \"Description\": \"Brindle "
                                             "Quay read access for " + b.value("bucket", std::string()) + "\"\n}\n"}});
    }
    if (parts.size() >= 2 && parts[0] == QLatin1String("connections")) {
        Json* c = nullptr;
        // Looks the connection up once for delete, verify and run, so an unknown id gets the same
        // 404 from each.
        for (Json& x : connections)
            if (x["conn_id"] == parts[1].toStdString()) c = &x;
        if (!c) return bad(404, "No such connection.");
        if (parts.size() == 2 && r.method == "DELETE") {
            (*c)["status"] = "revoked";
            return jsonAnswer(200, {{"next", "Delete the brindle-quay-access stack in your AWS account."}});
        }
        if (parts.size() == 3 && parts[2] == QLatin1String("verify") && post) {
            const Json b = bodyOf(r);
            // Stored before the check below, so one call can both link the role and pass. Later
            // calls may leave it out and use the stored one.
            if (b.contains("role_arn")) (*c)["role_arn"] = b["role_arn"];
            (*c)["last_checked"] = isoAgo(0);
            if (!c->contains("role_arn")) {
                (*c)["status"] = "error";
                (*c)["last_error"] = "No role linked.";
                // A failed check is still a 200 with ok set to false: the request itself worked,
                // and the reason is also kept in last_error until a later success clears it.
                return jsonAnswer(200, {{"ok", false}, {"error", "No role linked to this connection yet."}});
            }
            (*c)["status"] = "connected";
            c->erase("last_error");
            return jsonAnswer(200, {{"ok", true}, {"objects", bucketObjects}});
        }
        if (parts.size() == 3 && parts[2] == QLatin1String("run") && post) {
            if ((*c)["status"] != "connected") return bad(409, "The connection is not verified.");
            const Json b = bodyOf(r);
            std::string key = b.value("key", std::string("input"));
            // Keeps the part after the last slash, so "in/2026/chain.csv" becomes "chain.csv".
            // Without a slash find_last_of gives npos, adding 1 wraps to 0, and the whole key is
            // used.
            Json j = newJob("s3", key.substr(key.find_last_of('/') + 1), "running", 2048000);
            const std::string id = j["job_id"].get<std::string>();
            jobs.insert(jobs.begin(), j);
            return jsonAnswer(200, {{"job_id", id}});
        }
    }
    if (p == QLatin1String("sample/svi") || p == QLatin1String("sample/ssvi") || p.startsWith(QStringLiteral("hosted/v1/surface/")))
        return surfaceAnswer(r, p);
    if (ownsModuleRoute(p)) return handleModuleRoute(p, r);
    return bad(404, "Not found");
}

HttpResponse StandFirm::surfaceAnswer(const HttpRequest& r, const QString& p) {
    if (p.startsWith(QStringLiteral("sample/")) && r.method == "GET") {
        const Json expiries = sampleSurfaceExpiries();
        auto [svi, ssvi] = surfaceFits(expiries, 6.4, 11.9);
        // Added to the SVI answer alone, so a client that wants to draw the sample quotes takes
        // them from there.
        svi["inputs"] = {{"expiries", expiries}};
        // The slash in the test matters: both paths end in "svi", and without it the two could not
        // be told apart this way.
        return jsonAnswer(200, p.endsWith(QStringLiteral("/ssvi")) ? ssvi : svi);
    }
    const bool isSvi = p == QLatin1String("hosted/v1/surface/svi");
    // Also catches sample paths requested with something other than GET, since they match neither
    // hosted route.
    if (r.method != "POST" || (!isSvi && p != QLatin1String("hosted/v1/surface/ssvi"))) return bad(404, "Not found");
    const Json b = bodyOf(r);
    if (!b.contains("expiries") || !b["expiries"].is_array() || b["expiries"].empty()) return bad(400, "expiries is required.");
    // The service fits with the engine library: this machine's library when
    // it can be opened (as the desktop's surface screen does), else the
    // fixed shape above.
    auto [svi, ssvi] = engineSurfaceFits(b["expiries"]).value_or(surfaceFits(b["expiries"], 18.2, 42.7));
    HttpResponse out = jsonAnswer(200, isSvi ? svi : ssvi);
    // A test sets how many coming fits should be slow; each successful posted fit uses one up,
    // while refused requests and the sample do not.
    if (slowSurfaceFits > 0) {
        --slowSurfaceFits;
        out.delayMs = surfaceDelayMs;
    }
    return out;
}

// Shared by owns and handle, so the two cannot disagree on which paths go to handleModuleRoute.
bool StandFirm::ownsModuleRoute(const QString& p) {
    static const QStringList routes = {"sample/full", "hosted/v1/greeks/european", "hosted/v1/history/synthetic",
                                       "hosted/v1/history/compute"};
    return routes.contains(p);
}

HttpResponse StandFirm::handleModuleRoute(const QString& p, const HttpRequest& r) {
    if (p == QLatin1String("sample/full") && r.method == "GET") return jsonAnswer(200, firmSampleFull());
    if (r.method != "POST") return bad(405, "Use POST.");
    const Json b = bodyOf(r);
    // Filled in by the helpers when they return no answer, and then sent as the sentence of the
    // 400. The last branch takes whatever the earlier tests leave, so a route added to
    // ownsModuleRoute needs its own test before it.
    std::string error;
    std::optional<Json> answer;
    if (p == QLatin1String("hosted/v1/greeks/european")) answer = firmEuropeanPartials(b, &error);
    else if (p == QLatin1String("hosted/v1/history/synthetic")) answer = firmSyntheticHistory(b, &error);
    else answer = firmComputedHistory(b, &error);
    return answer ? jsonAnswer(200, *answer) : bad(400, error);
}

HttpResponse StandFirm::handleSigned(const HttpRequest& r) {
    // Skipping empty parts drops the one before the leading slash, so "/signed/put/x" splits into
    // signed, put and x, with the id at index 2.
    const QStringList parts = r.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);  // signed, put|get, ...
    if (parts.size() >= 3 && parts[1] == QLatin1String("put") && r.method == "PUT") {
        // Recorded before the checks, so a test can inspect the headers and body of an upload that
        // was refused.
        putRequests.push_back(r);
        // The link itself already carries the authorisation, so a client that also sends its own
        // header is turned away, as S3 does with presigned links.
        if (r.headers.contains("authorization")) return HttpResponse::text(400, "Only one auth mechanism allowed");
        if (blockPut) return HttpResponse::text(403, "Blocked");
        Json* j = job(parts[2].toStdString());
        if (!j) return HttpResponse::text(404, "NoSuchUpload");
        put[parts[2].toStdString()] = r.body;
        (*j)["status"] = "running";
        return HttpResponse::empty(200);
    }
    if (parts.size() >= 3 && parts[1] == QLatin1String("get") && r.method == "GET") {
        if (parts.size() == 4 && parts[3] == QLatin1String("certificate.json"))
            return HttpResponse::json(200, QByteArray::fromStdString(certificateText(parts[2].toStdString())));
        const QString name = parts.last();
        // A file stored in resultFiles is served as CSV even under the parquet name, so the type
        // follows the content and not the extension.
        const QByteArray type = name == QLatin1String("results.parquet") && !resultFiles.count(parts[2].toStdString())
                                    ? QByteArray("application/octet-stream")
                                    : QByteArray("text/csv");
        return HttpResponse::text(200, downloadBytes(parts[2].toStdString(), name), type);
    }
    return HttpResponse::text(404, "NoSuchKey");
}

// Used for the download and for resultDigest alike, which is what keeps the two in step. A file in
// resultFiles takes precedence for names beginning with "results."; other names get a small text
// that mentions the name.
QByteArray StandFirm::downloadBytes(const std::string& id, const QString& name) const {
    if (auto it = resultFiles.find(id); name.startsWith(QStringLiteral("results.")) && it != resultFiles.end()) return it->second;
    if (name == QLatin1String("results.parquet")) return firmResultsParquet();
    if (name == QLatin1String("results.csv")) return firmResultsCsv();
    return QStringLiteral("# %1 from the seeded firm\nprice,S,K,T,r,q,type,style\n12.5,6000,6000,0.1,0.04,0.01,C,E\n").arg(name).toUtf8();
}

std::string StandFirm::resultDigest(const Json& job) const {
    // The SHA-256 of the results file the job's download serves, as the
    // service's certificate records it.
    QString name = QStringLiteral("results.csv");
    // A job with no downloads is hashed as results.csv. Otherwise the first key with the
    // "results." prefix is taken, which passes over certificate.json and picks the parquet name
    // where the job has one.
    if (job.contains("downloads") && job["downloads"].is_object())
        for (auto it = job["downloads"].begin(); it != job["downloads"].end(); ++it)
            if (QString::fromStdString(it.key()).startsWith(QStringLiteral("results."))) {
                name = QString::fromStdString(it.key());
                break;
            }
    const QByteArray bytes = downloadBytes(job.value("job_id", std::string()), name);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace bq::testing

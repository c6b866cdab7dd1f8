/*
 * Turns the settings file into a BqConfig or a ConfigError with a sentence that names the problem.
 * loadConfig reads the bytes and hands them to parseConfig, which checks the required texts first,
 * then fills the optional ones over the defaults and last reads the demo seats. No state is
 * shared, and a failure at any step leaves the caller without a half-filled result.
 */
#include "config.h"

#include <QFile>

#include <bq_core/json.h>

namespace bq_api {

namespace {

std::string trimSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string required(const bq_core::Json& root, const char* key) {
    const bq_core::Json* v = bq_core::findMember(root, key);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty())
        throw ConfigError(std::string("The service settings lack the text \"") + key + "\".");
    return v->get<std::string>();
}

DemoSeat seatOf(const bq_core::Json& j, const char* where) {
    if (!j.is_object()) throw ConfigError(std::string("The service settings hold a bad demo seat in \"") + where + "\".");
    DemoSeat s{bq_core::getString(j, "email"), bq_core::getString(j, "seed")};
    if (s.email.empty() || s.seed.empty())
        throw ConfigError(std::string("The service settings hold a demo seat without e-mail or seed in \"") + where +
                          "\".");
    return s;
}

}  // namespace

std::string BqConfig::identityUrl() const {
    if (!identityEndpoint.empty()) return identityEndpoint;
    return "https://cognito-idp." + region + ".amazonaws.com/";
}

BqConfig parseConfig(std::string_view jsonText) {
    std::string error;
    bq_core::Json root = bq_core::tryDecodeJson(jsonText, &error);
    // Text that does not decode is not an object either, so both cases end here; the decoder's own
    // message is added when there is one.
    if (!root.is_object()) throw ConfigError("The service settings are not a JSON object." + (error.empty() ? "" : " " + error));
    BqConfig c;
    c.region = required(root, "region");
    c.clientId = required(root, "clientId");
    c.apiBase = trimSlash(required(root, "apiBase"));
    c.keysEndpoint = trimSlash(required(root, "keysEndpoint"));
    c.identityEndpoint = bq_core::getString(root, "identityEndpoint");
    c.demoPassword = bq_core::getString(root, "demoPassword");
    c.supportEmail = bq_core::getString(root, "supportEmail");
    c.deskPaperAccount = bq_core::getString(root, "deskPaperAccount");
    // An empty text counts as not given, so the default set in the header stays.
    if (std::string v = bq_core::getString(root, "pilotPage"); !v.empty()) c.pilotPage = v;
    if (std::string v = bq_core::getString(root, "historyPage"); !v.empty()) c.historyPage = v;
    if (std::string v = trimSlash(bq_core::getString(root, "docsSite")); !v.empty()) c.docsSite = v;
    if (std::string v = bq_core::getString(root, "uploadDomain"); !v.empty()) c.uploadDomain = v;
    // A null seat counts as absent, but any other value that is not an object throws in seatOf.
    if (const bq_core::Json* g = bq_core::findMember(root, "guestSeat"); g && !g->is_null()) c.guestSeat = seatOf(*g, "guestSeat");
    if (const bq_core::Json* d = bq_core::findMember(root, "demoSeats"); d && !d->is_null()) {
        if (!d->is_array()) throw ConfigError("The service settings hold \"demoSeats\" that is not a list.");
        for (const auto& s : *d) c.demoSeats.push_back(seatOf(s, "demoSeats"));
    }
    return c;
}

BqConfig loadConfig(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ConfigError("The service settings could not be read from " + path.toStdString() + ".");
    const QByteArray bytes = f.readAll();
    // The view points into bytes, which stays alive until parseConfig has returned.
    return parseConfig(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace bq_api

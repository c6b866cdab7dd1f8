#pragma once
// Settings of the identity service and of the hosted console service, read
// once at start from a configuration file; nothing here is built into the
// program.
#include <string>
#include <vector>

#include <QString>

namespace bq_api {

// One demo account: its e-mail (the identity user name) and its base32
// one-time-password seed.
struct DemoSeat {
    std::string email;
    std::string seed;
    bool operator==(const DemoSeat&) const = default;
};

struct BqConfig {
    std::string region;        // identity user pool region, "us-east-1"
    std::string clientId;      // identity app client id
    std::string apiBase;       // hosted console API base URL, no trailing "/"
    std::string keysEndpoint;  // public compute API base URL
    DemoSeat guestSeat;        // shared demo account (email empty when none)
    std::vector<DemoSeat> demoSeats;
    std::string demoPassword;
    // Base URL of the identity service. Empty means the regional endpoint
    // "https://cognito-idp.<region>.amazonaws.com/"; tests point it at a
    // stand-in.
    std::string identityEndpoint;
    // The maker's support address shown for usage questions (optional).
    std::string supportEmail;
    // The identifier of the internal desk's broker paper account, shown in
    // the desk's page description (optional; empty when not configured).
    std::string deskPaperAccount;
    // The maker's addresses: the pilot page, the documentation site (no
    // trailing "/") and the storage service's upload domain quoted when a
    // network blocks direct uploads.
    std::string pilotPage = "https://brindlequay.com/pilot";
    std::string docsSite = "https://docs.brindlequay.com";
    std::string uploadDomain = "s3.amazonaws.com";
    // The maker's page about Option History (the sandbox's history note).
    std::string historyPage = "https://brindlequay.com/history";

    // The identity endpoint actually used.
    std::string identityUrl() const;
    bool hasDemoSeats() const { return !guestSeat.email.empty() || !demoSeats.empty(); }
};

// A configuration failure (unreadable file, bad JSON, missing field), with a
// sentence naming what is wrong.
class ConfigError : public std::exception {
public:
    explicit ConfigError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Reads the settings from JSON text:
//   {"region": "...", "clientId": "...", "apiBase": "...", "keysEndpoint": "...",
//    "identityEndpoint": "..." (optional),
//    "guestSeat": {"email": "...", "seed": "..."} (optional),
//    "demoSeats": [{"email": "...", "seed": "..."}, ...] (optional),
//    "demoPassword": "..." (optional), "supportEmail": "..." (optional),
//    "deskPaperAccount": "..." (optional),
//    "pilotPage", "docsSite", "uploadDomain", "historyPage": "..." (optional, defaults above)}
// "region", "clientId", "apiBase" and "keysEndpoint" are required texts; a
// trailing "/" of the two base URLs is removed. Throws ConfigError.
BqConfig parseConfig(std::string_view jsonText);

// Reads the file at path. Throws ConfigError.
BqConfig loadConfig(const QString& path);

}  // namespace bq_api

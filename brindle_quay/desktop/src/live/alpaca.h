#pragma once
// The read-only client of the broker Alpaca's REST APIs, used with the
// user's own keys: the account check, the underlying's price, daily bars and
// a whole option chain as quotes. Nothing is ever sent to the broker but GET
// requests to its three hosts.
#include <bq_core/json.h>
#include <bq_data/quote.h>

#include <QDateTime>
#include <QList>
#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace bq::desktop {

// The client's settings, fixed for its life.
struct AlpacaConfig {
    QString keyId;                                // sent as "APCA-API-KEY-ID"
    QString secret;                               // sent as "APCA-API-SECRET-KEY"
    bool paper = true;                            // the paper-trading host for account and contracts
    QString optionFeed = QStringLiteral("indicative");  // "opra" or "indicative"
    QString stockFeed = QStringLiteral("iex");          // "sip" or "iex"
};

// The broker's three HTTPS endpoints (scheme, host and optional port).
struct AlpacaHosts {
    QString data = QStringLiteral("https://data.alpaca.markets");
    QString trading = QStringLiteral("https://api.alpaca.markets");
    QString paper = QStringLiteral("https://paper-api.alpaca.markets");
};

// How a client reaches the broker: hosts, TLS, limits, clock and an
// optional network manager of the maker's (not owned; then used by this
// client alone, since close() aborts its replies).
struct AlpacaSettings {
    AlpacaHosts hosts = {};
    std::optional<QSslConfiguration> tls = std::nullopt;  // else the system's trust store
    int connectMs = 10000;                                // connection made and request sent
    int answerMs = 20000;                                 // the answer begins
    std::function<QDateTime()> now = {};                  // UTC; default the system clock
    QNetworkAccessManager* manager = nullptr;
};

// A failure with one message for the user; its text is the message.
class AlpacaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit AlpacaError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct AlpacaSpot {
    double price = 0;
    std::optional<double> previousClose;
    std::optional<double> lastTrade;
};

struct AlpacaBar {
    bq::data::TimePoint time{};
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

using AlpacaQuery = QList<std::pair<QString, QString>>;

// A symbol the client sends: 1 to 21 letters, digits, "." or "-". It goes
// into request paths with the keys and into recording folder names.
bool isAlpacaSymbol(const QString& symbol);
// The sentence for a symbol that is not one.
QString alpacaSymbolError(const QString& symbol);

class Alpaca {
public:
    explicit Alpaca(AlpacaConfig config, AlpacaSettings settings = {});
    ~Alpaca();
    Alpaca(const Alpaca&) = delete;
    Alpaca& operator=(const Alpaca&) = delete;

    const AlpacaConfig& config() const;

    // "Paper account PA123 (ACTIVE)" or "Live account …".
    QCoro::Task<QString> check();
    QCoro::Task<AlpacaSpot> spot(QString symbol);
    QCoro::Task<std::vector<AlpacaBar>> bars(QString symbol, int days);
    // Two-sided quotes with expiries from today to today + days and strikes
    // within 15 % of the spot, sorted by expiry then strike.
    QCoro::Task<std::vector<bq::data::Quote>> chain(QString symbol, int days, double rate);
    // Closes the client at once: requests in flight and later ones fail.
    void close();

    // The one request path: GET host + path + query with the key headers.
    // host must be one of the three configured hosts ("host not allowed").
    QCoro::Task<bq_core::Json> get(QString host, QString path, AlpacaQuery query);

    struct State;

private:
    std::shared_ptr<State> s_;
};

// An answer body decoded (members appended in order without a search for
// repeats, which is quadratic in a page of a thousand contracts); none when
// it is not JSON.
std::optional<bq_core::Json> decodeAlpacaBody(const QByteArray& body);

// One option snapshot page as the chain reads it: each contract with its
// "latestQuote" ("bp", "ap", "t" only), in page order, and the next page's
// token when it is a non-empty text. None when the body is not a JSON object.
struct AlpacaSnapshotPage {
    std::vector<std::pair<std::string, bq_core::Json>> entries;
    std::optional<QString> next;
};
std::optional<AlpacaSnapshotPage> decodeSnapshotPage(const QByteArray& body);

// The quotes of one snapshot page set ("snapshots": contract to snapshot),
// in collection order; used by chain (exposed for the benchmark and tests).
std::vector<bq::data::Quote> quotesFromSnapshots(const std::vector<std::pair<std::string, bq_core::Json>>& snapshots,
                                                 const std::map<std::string, double>& openInterest,
                                                 const QString& symbol, double spot, double rate,
                                                 bq::data::TimePoint now);

}  // namespace bq::desktop

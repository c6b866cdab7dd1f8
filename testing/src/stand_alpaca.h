#pragma once
// A stand-in of the broker Alpaca's REST service: its market-data, trading
// and paper-trading hosts as three HTTPS servers on 127.0.0.1 (certificates
// from test_tls.h), plus a fourth server that nothing should ever reach
// (the target of scripted redirects). Speaks the paths the client reads:
// stock snapshot and bars, option snapshots and contracts, the account, over
// a seeded chain around a spot per symbol, in pages with page tokens. Every
// request without the exact key headers gets 401 {"message": ...}.
#include "http_server.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QSslConfiguration>

#include <map>
#include <memory>

namespace bq::testing {

class AlpacaStandIn {
public:
    using Json = nlohmann::ordered_json;

    AlpacaStandIn();
    ~AlpacaStandIn();
    // Listens on the four servers; false when one cannot.
    bool start();

    HttpServer& data() { return *data_; }
    HttpServer& trading() { return *trading_; }
    HttpServer& paper() { return *paper_; }
    HttpServer& elsewhere() { return *elsewhere_; }
    // "https://127.0.0.1:<port>" of each host.
    QString dataHost() const;
    QString tradingHost() const;
    QString paperHost() const;
    // A client TLS configuration trusting the stand-in's authority only.
    QSslConfiguration clientTls() const;
    // Requests received by the three broker hosts.
    qsizetype requestCount() const;

    // The keys every request must carry.
    QByteArray keyId = "PKSTANDIN00000000001";
    QByteArray secret = "stand-in-secret-0123456789abcdefghijkl";

    // The chain: spot per symbol (others get one from their letters),
    // expiries this many days after `today`, strikes every 5 around the spot.
    std::map<QString, double> spots{{QStringLiteral("SPY"), 500.0}};
    QDate today = QDate::currentDate();
    std::vector<int> expiryDays{7, 14, 30};
    int strikesEachSide = 3;
    int snapshotsPerPage = 16;
    int contractsPerPage = 20;
    int barsPerPage = 12;
    int barCount = 30;
    // Snapshot entries added to the first page as given (edge cases).
    Json extraSnapshots = Json::object();
    // Contracts pages from this 0-based index on answer 500 (-1: none).
    int failContractsFrom = -1;
    // The bars pages always name the same next page.
    bool repeatBarsToken = false;
    // Every answer of the data host waits this long first.
    int dataDelayMs = 0;

    // The next `times` requests to path on server answer with response.
    void script(HttpServer& server, const QString& path, const HttpResponse& response, int times = 1);
    // A 302 to the fourth server for the next request to path on server.
    void redirectToElsewhere(HttpServer& server, const QString& path);

    // The seeded chain of a symbol: contract symbol to (bid, ask, open interest).
    struct Contract {
        std::string symbol;
        double bid, ask, oi;
    };
    std::vector<Contract> contracts(const QString& symbol) const;
    double spotOf(const QString& symbol) const;

private:
    bool authorised(const HttpRequest& r) const;
    HttpResponse refused() const;
    void install();

    std::unique_ptr<HttpServer> data_, trading_, paper_, elsewhere_;
};

}  // namespace bq::testing

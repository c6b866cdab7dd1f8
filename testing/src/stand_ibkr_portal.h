#pragma once
// A stand-in of the Client Portal Gateway: the TLS HttpServer on a bare
// self-signed certificate (test_tls.h), on 127.0.0.1, serving the five paths
// the client reads under "/v1/api" over a seeded chain. Every request must
// carry the client's User-Agent (else 403). The first snapshot of a set of
// contracts answers without prices; the second one has them.
#include "http_server.h"
#include "test_tls.h"

#include <nlohmann/json.hpp>

#include <QDate>

#include <map>
#include <memory>
#include <vector>

namespace bq::testing {

class IbkrPortalStandIn {
public:
    using Json = nlohmann::ordered_json;

    IbkrPortalStandIn();
    // A gateway presenting this identity instead (a reinstalled gateway's
    // new certificate).
    explicit IbkrPortalStandIn(const TlsIdentity& identity);
    ~IbkrPortalStandIn();
    // Listens on 127.0.0.1, on the given port (0: one the system picks).
    bool start(quint16 port = 0);
    // Stops listening and drops every connection.
    void stop() { server_->close(); }
    HttpServer& server() { return *server_; }
    quint16 port() const { return server_->port(); }

    bool authenticated = true;
    QString symbol = QStringLiteral("SPY");
    double spot = 500.0;
    double strikeStep = 5.0;  // the "call" list: 301 strikes this far apart around the spot
    QDate today = QDate::currentDate();
    std::vector<int> expiryDays{5, 12, 33, 70};
    QString availability = QStringLiteral("DPB");  // the "6509" field
    // The underlying's row as answered (overrides the seeded bid/ask/last).
    Json underlyingRow = Json();
    // Search answer (overrides the seeded one when set).
    Json search = Json();
    // Extra numbers added to every "call" list (a text makes the chain fail).
    Json extraCalls = Json::array();

    // The next `times` requests to /v1/api + path answer with response.
    void script(const QString& path, const HttpResponse& response, int times = 1);
    // Requests per path, the "conids" of the snapshots in order.
    int snapshots = 0;

private:
    void install();
    std::unique_ptr<HttpServer> server_;
    std::map<QString, int> snapshotSeen_;
};

}  // namespace bq::testing

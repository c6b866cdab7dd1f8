#pragma once
// A stand-in of the TWS / IB Gateway socket API on 127.0.0.1: length-prefixed
// frames of NUL-terminated fields. It checks "API\0" and the version frame,
// answers server version 163, sends the managed accounts and the next valid
// id on start API, answers contract details, option parameters and market
// data over a seeded chain, and fails the running test on any message id a
// read-only client must never send.
#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <map>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace bq::testing {

class TwsStandIn : public QObject {
public:
    enum class Script {
        normal,
        silentHandshake,   // accepts the socket, never answers
        noNextValidId,     // the session never starts
        nonNumericFirst,   // a first answer whose field 0 is not a number
        splitFrames,       // answers cut in two writes at odd points
        tooFewFields,      // short tick and error messages before the real ones
        oversized,         // a frame length of 4 GiB − 1 after the session starts
    };

    explicit TwsStandIn(QObject* parent = nullptr);
    ~TwsStandIn() override;
    bool listen();
    quint16 port() const;

    Script script = Script::normal;
    QStringList accounts{QStringLiteral("DU1"), QStringLiteral("DU2")};
    int marketDataType = 3;
    QDate today = QDate::currentDate();
    std::map<QString, double> spots{{QStringLiteral("SPY"), 500.0}, {QStringLiteral("SPX"), 5000.0},
                                    {QStringLiteral("XSP"), 500.0}};
    std::vector<int> expiryDays{3, 10, 20, 30, 40, 80};

    // Every message received after the handshake, as fields.
    std::vector<QStringList> received;
    QByteArray handshake;  // the bytes before the first message
    int connections = 0;
    int openStreams() const { return int(streams_.size()); }
    // Message ids received, in order.
    std::vector<int> receivedIds() const;

private:
    void accept();
    void onData(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const QStringList& m);
    void write(QTcpSocket* socket, const QByteArray& bytes);

    QTcpServer* server_ = nullptr;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::map<QTcpSocket*, bool> greeted_;
    std::map<QTcpSocket*, QByteArray> tails_;  // split answers held back
    std::map<int, QStringList> streams_;  // open market-data requests
};

}  // namespace bq::testing

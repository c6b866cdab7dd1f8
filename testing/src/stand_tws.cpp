/*
 * Plays the server end of the socket protocol for client tests, on a port of the local host. Bytes
 * arriving on a socket collect in its own buffer until the greeting, and then each whole frame, is
 * complete; every frame is recorded and passed to handle, which builds the reply from the public
 * settings. The chosen Script bends the greeting, the replies or the way they are written. Tests
 * set the script and the market data before the client connects, then read back the recorded
 * messages and open streams.
 */
#include "stand_tws.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>

namespace bq::testing {

namespace {

// Each field, the last one too, ends with a NUL, and the big-endian length counts the payload
// without its own four bytes. The fields "9", "1", "1" make a payload of 6 bytes behind the prefix
// 00 00 00 06.
QByteArray frame(const QStringList& fields) {
    QByteArray payload;
    for (const QString& f : fields) payload += f.toUtf8() + QByteArray(1, '\0');
    QByteArray out(4, '\0');
    const auto n = quint32(payload.size());
    out[0] = char(n >> 24);
    out[1] = char(n >> 16);
    out[2] = char(n >> 8);
    out[3] = char(n);
    return out + payload;
}

QString num(double x) { return QString::number(x, 'f', 2); }

// A symbol missing here gets the "no security definition" error on message 9, and the contract id
// 0 in the option parameters.
const std::map<QString, int> kConIds{{QStringLiteral("SPY"), 756733}, {QStringLiteral("SPX"), 416904},
                                     {QStringLiteral("XSP"), 13455763}};

}  // namespace

TwsStandIn::TwsStandIn(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &TwsStandIn::accept);
}

TwsStandIn::~TwsStandIn() = default;

// Port 0 lets the system pick a free one, so tests can run side by side. port() is useful only
// after this has succeeded.
bool TwsStandIn::listen() { return server_->listen(QHostAddress::LocalHost, 0); }
quint16 TwsStandIn::port() const { return server_->serverPort(); }

// A first field that is not a number shows up as 0.
std::vector<int> TwsStandIn::receivedIds() const {
    std::vector<int> ids;
    for (const QStringList& m : received) ids.push_back(m.value(0).toInt());
    return ids;
}

void TwsStandIn::accept() {
    // One newConnection signal can stand for several waiting sockets, so the queue is drained.
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        ++connections;
        s->setParent(this);
        // The lambdas hold a QPointer, which turns null when the socket is destroyed, so a late
        // signal does not touch a dead object.
        QPointer<QTcpSocket> guard(s);
        connect(s, &QTcpSocket::readyRead, this, [this, guard] {
            if (guard) onData(guard);
        });
        connect(s, &QTcpSocket::disconnected, this, [this, guard] {
            if (!guard) return;
            // The maps are keyed by address, and a later socket may get the same one. Without the
            // erasing it would start as already greeted, with old bytes in its buffer. The open
            // streams are kept by request id and stay.
            buffers_.erase(guard.data());
            greeted_.erase(guard.data());
            tails_.erase(guard.data());
            guard->deleteLater();
        });
    }
}

void TwsStandIn::write(QTcpSocket* socket, const QByteArray& bytes) {
    // Answers behind a held-back tail queue up behind it, in order.
    QByteArray& tail = tails_[socket];
    // While a tail waits, new bytes must join it; written directly, they would land in the middle
    // of the cut frame.
    if (!tail.isEmpty()) {
        tail += bytes;
        return;
    }
    // Two bytes would be cut at 2 and leave no tail, so answers under three bytes go out whole.
    if (script != Script::splitFrames || bytes.size() < 3) {
        socket->write(bytes);
        return;
    }
    // The first part now, the rest a little later, so the client reads them apart.
    const qsizetype cut = bytes.size() / 2 + 1;
    socket->write(bytes.left(cut));
    // Pushes the first part out at once, so that it does not wait in the socket's buffer and leave
    // together with the rest.
    socket->flush();
    tail = bytes.mid(cut);
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(15, this, [this, guard] {
        if (!guard) return;
        QByteArray rest;
        // Taking the tail out empties the entry, which lets the next answer be written directly
        // again.
        std::swap(rest, tails_[guard.data()]);
        guard->write(rest);
    });
}

void TwsStandIn::onData(QTcpSocket* socket) {
    // TCP keeps no message borders, so one read may hold part of a frame or several. What is
    // incomplete stays here until the next read.
    QByteArray& buf = buffers_[socket];
    buf += socket->readAll();
    if (!greeted_[socket]) {
        // The greeting is "API" with a NUL and a four-byte length; until those 8 bytes are in, the
        // length cannot be read.
        if (buf.size() < 8) return;
        EXPECT_EQ(buf.left(4), QByteArray("API\0", 4));
        // The casts to quint8 matter: a char above 127 may be negative and would fill the higher
        // bytes with ones.
        const quint32 n = (quint32(quint8(buf[4])) << 24) | (quint32(quint8(buf[5])) << 16) |
                          (quint32(quint8(buf[6])) << 8) | quint32(quint8(buf[7]));
        if (quint32(buf.size()) < 8 + n) return;
        handshake = buf.left(8 + n);
        EXPECT_EQ(buf.mid(8, n), QByteArray("v100..163"));
        buf.remove(0, 8 + n);
        greeted_[socket] = true;
        // The socket is already marked as greeted, so later bytes are still taken apart and
        // recorded; only the version answer is left out.
        if (script == Script::silentHandshake) return;
        if (script == Script::nonNumericFirst) write(socket, frame({QStringLiteral("hello"), QStringLiteral("x")}));
        write(socket, frame({QStringLiteral("163"), QStringLiteral("20260101 12:00:00 UTC")}));
    }
    while (buf.size() >= 4) {
        const quint32 n = (quint32(quint8(buf[0])) << 24) | (quint32(quint8(buf[1])) << 16) |
                          (quint32(quint8(buf[2])) << 8) | quint32(quint8(buf[3]));
        if (quint32(buf.size()) < 4 + n) return;
        QByteArray payload = buf.mid(4, n);
        buf.remove(0, 4 + n);
        // Removes the last terminator so that split gives no extra empty field. Empty fields in
        // the middle stay, which keeps the positions used in handle right.
        if (payload.endsWith('\0')) payload.chop(1);
        QStringList fields;
        for (const QByteArray& f : payload.split('\0')) fields << QString::fromUtf8(f);
        // Recorded before it is handled, so a message that fails the test is on the record too.
        received.push_back(fields);
        handle(socket, fields);
    }
}

// Field 0 picks the message, and the positions of the request id and symbol differ from one
// message to another. Ids on the allowed list without a case of their own are accepted and get no
// reply.
void TwsStandIn::handle(QTcpSocket* socket, const QStringList& m) {
    const int id = m.value(0).toInt();
    static const std::vector<int> allowed{1, 2, 9, 59, 71, 78};
    // ADD_FAILURE marks the test as failed but does not return; the switch then ignores the
    // unknown id.
    if (std::find(allowed.begin(), allowed.end(), id) == allowed.end())
        ADD_FAILURE() << "the client sent message id " << m.value(0).toStdString();
    const QString one = QStringLiteral("1");
    switch (id) {
    case 71: {
        // Nothing at all is sent, so the accounts stay away along with the next id.
        if (script == Script::noNextValidId) return;
        // Merged: both answers in one write.
        QByteArray out = frame({QStringLiteral("15"), one, accounts.join(QLatin1Char(','))}) +
                         frame({QStringLiteral("9"), one, QStringLiteral("1")});
        // Four 0xff bytes read as a length of 4294967295 with no payload behind them, sent in the
        // same write as two good frames.
        if (script == Script::oversized) out += QByteArray("\xff\xff\xff\xff", 4);
        write(socket, out);
        return;
    }
    case 9: {
        const QString req = m.value(2), symbol = m.value(4);
        const auto it = kConIds.find(symbol);
        if (it == kConIds.end()) {
            write(socket, frame({QStringLiteral("4"), QStringLiteral("2"), req, QStringLiteral("200"),
                                 QStringLiteral("No security definition has been found for the request")}));
            return;
        }
        // The contract id is the fourteenth field, so the empty fields before it must stay as
        // place holders.
        QStringList data{QStringLiteral("10"), QStringLiteral("8"), req, symbol, m.value(5), QString(), QStringLiteral("0"),
                         QString(), m.value(10), QStringLiteral("USD"), symbol, symbol, symbol,
                         QString::number(it->second)};
        write(socket, frame(data) + frame({QStringLiteral("52"), one, req}));
        return;
    }
    case 78: {
        const QString req = m.value(1), symbol = m.value(2);
        const double spot = spots.count(symbol) ? spots.at(symbol) : 100.0;
        const bool index = m.value(4) == QLatin1String("IND");
        QStringList exps;
        for (const int d : expiryDays) exps << today.addDays(d).toString(QStringLiteral("yyyyMMdd"));
        QStringList strikes;
        // Gives 41 strikes around the spot rounded to the step: 4500 to 5500 for a spot of 5000,
        // and 400 to 600 for 500.
        const double step = spot >= 1000 ? 25 : 5;
        for (int i = -20; i <= 20; ++i) strikes << num(std::round(spot / step) * step + i * step);
        // Each list is preceded by its length, the only way for the reader to know where the
        // expiries end and the strikes begin.
        auto entry = [&](const QString& exchange, const QString& cls) {
            QStringList f{QStringLiteral("75"), req, exchange, QString::number(kConIds.count(symbol) ? kConIds.at(symbol) : 0),
                          cls, QStringLiteral("100"), QString::number(exps.size())};
            f += exps;
            f << QString::number(strikes.size());
            f += strikes;
            return frame(f);
        };
        QByteArray out;
        const QString exchange = index ? QStringLiteral("CBOE") : QStringLiteral("SMART");
        // Two entries share the exchange and strikes and differ in class, so a client must tell
        // them apart by class.
        if (symbol == QLatin1String("SPX")) {
            out += entry(exchange, QStringLiteral("SPXW")) + entry(exchange, QStringLiteral("SPX"));
        } else {
            out += entry(exchange, symbol);
        }
        out += entry(QStringLiteral("AMEX"), symbol);  // another exchange: not taken
        out += frame({QStringLiteral("76"), req});
        write(socket, out);
        return;
    }
    case 1: {
        const QString req = m.value(2), symbol = m.value(4), type = m.value(5);
        // Keyed by request id: asking again with the same id replaces the entry, so openStreams()
        // counts distinct ids.
        streams_[req.toInt()] = m;
        QByteArray out;
        if (script == Script::tooFewFields)
            out += frame({QStringLiteral("1"), QStringLiteral("6"), req}) + frame({QStringLiteral("4"), QStringLiteral("2")});
        // Anything but an option is quoted 0.05 either side of its spot, after a frame with the
        // market data type: 499.95 and 500.05 for 500.
        if (type != QLatin1String("OPT")) {
            const double spot = spots.count(symbol) ? spots.at(symbol) : 100.0;
            out += frame({QStringLiteral("58"), one, req, QString::number(marketDataType)});
            out += frame({QStringLiteral("1"), QStringLiteral("6"), req, QStringLiteral("66"), num(spot - 0.05), QStringLiteral("10"), QStringLiteral("0")});
            out += frame({QStringLiteral("1"), QStringLiteral("6"), req, QStringLiteral("67"), num(spot + 0.05), QStringLiteral("10"), QStringLiteral("0")});
        } else {
            const double spot = spots.count(symbol) ? spots.at(symbol) : 100.0;
            const double strike = m.value(7).toDouble();
            const bool call = m.value(8) == QLatin1String("C");
            const double intrinsic = std::max(0.0, call ? spot - strike : strike - spot);
            // The time value is a flat 1 % of the spot, whatever the expiry. For a spot of 500 and
            // a call struck at 495, the intrinsic value is 5, the mid 10, the bid 9.95 and the ask
            // 10.05.
            const double mid = intrinsic + spot * 0.01;
            // Deep out of the money puts below 0.95 S bid 0: left out by the client.
            const double bid = (!call && strike < spot * 0.95) ? 0.0 : std::round((mid - 0.05) * 100) / 100;
            // The put at the money is locked (bid equal to ask): kept by the client.
            const bool locked = !call && std::abs(strike - spot) < 1e-9;
            // The put struck at 500 on a spot of 500 has a mid of 5, so bid and ask are both 4.95.
            const double ask = locked ? bid : std::round((mid + 0.05) * 100) / 100;
            out += frame({QStringLiteral("1"), QStringLiteral("6"), req, QStringLiteral("1"), num(bid), QStringLiteral("5"), QStringLiteral("0")});
            out += frame({QStringLiteral("1"), QStringLiteral("6"), req, QStringLiteral("2"), num(ask), QStringLiteral("5"), QStringLiteral("0")});
            out += frame({QStringLiteral("2"), QStringLiteral("6"), req, QStringLiteral("0"), QStringLiteral("5")});
        }
        write(socket, out);
        return;
    }
    // Cancelling an id that is not open changes nothing, and no reply is sent.
    case 2: streams_.erase(m.value(2).toInt()); return;
    default: return;
    }
}

}  // namespace bq::testing

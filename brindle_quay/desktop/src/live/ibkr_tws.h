#pragma once
// The read-only client of the socket API of the user's own TWS or IB Gateway:
// the API handshake, the underlying's contract and price, the option
// parameters and near-the-money option quotes. Every message leaves through
// one send path that lets only six read-only request kinds through.
#include <bq_data/quote.h>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bq::desktop {

class IbkrTwsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit IbkrTwsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct TwsConfig {
    QString host = QStringLiteral("127.0.0.1");
    int port = 4002;
    int clientId = 77;
    int marketDataType = 3;  // 1 real-time, 2 frozen, 3 delayed, 4 delayed frozen
};

// Every wait of the client, in milliseconds (tests shorten them).
struct TwsTimings {
    int connectMs = 5000;
    int handshakeMs = 8000;
    int sessionMs = 10000;
    int contractMs = 15000;
    int parametersMs = 15000;
    int underlyingMs = 3000;
    int batchMs = 8000;
    int pollMs = 250;
};

// Frames larger than this close the connection (the peer names the length).
inline constexpr std::uint32_t kTwsMaxFrame = 16u * 1024 * 1024;

// One incoming message: its NUL-terminated fields, UTF-8 (malformed
// sequences replaced). A field the message lacks reads as absent.
struct TwsMessage {
    std::vector<std::string> fields;

    std::size_t size() const { return fields.size(); }
    const std::string* at(std::size_t i) const { return i < fields.size() ? &fields[i] : nullptr; }
    std::string_view text(std::size_t i) const { return i < fields.size() ? std::string_view(fields[i]) : std::string_view(); }
    // The field as a whole integer; none when absent or not one.
    std::optional<std::int64_t> integer(std::size_t i) const;
};

// Splits the byte stream into frames and frames into fields. A frame longer
// than kTwsMaxFrame fails the reader for good (the caller closes the socket).
class TwsReader {
public:
    // Appends the messages completed by these bytes; false once failed.
    bool feed(const char* data, std::size_t size, std::vector<TwsMessage>& out);
    bool failed() const { return failed_; }
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool failed_ = false;
};

// The payload of one frame as fields (a trailing empty field dropped).
TwsMessage twsDecodePayload(std::string_view payload);
// A frame of fields, each NUL-terminated.
QByteArray twsFrame(const QStringList& fields);
// "API", NUL, then the version frame "v100..163".
QByteArray twsHandshake();
// A number as the socket writes it: shortest, at least one fractional digit.
QString twsNumber(double x);
// The request ids that may be sent: 1, 2, 9, 59, 71 and 78.
bool twsReadOnly(int messageId);
// The request id an incoming message carries, by its id and the server version.
std::optional<std::int64_t> twsRequestId(const TwsMessage& m, int serverVersion);
// The delay text of a reported market-data type.
QString twsDelayText(std::optional<int> marketDataType);

// Wakes the client's waits whenever something arrives.
class TwsPulse : public QObject {
    Q_OBJECT
signals:
    void changed();
};

class IbkrTws {
public:
    explicit IbkrTws(TwsConfig config, TwsTimings timings = {}, std::function<QDateTime()> now = {});
    ~IbkrTws();
    IbkrTws(const IbkrTws&) = delete;
    IbkrTws& operator=(const IbkrTws&) = delete;

    // "IBKR DU1, DU2 (paper) on 127.0.0.1:4002, server v163".
    QCoro::Task<QString> connect();
    QCoro::Task<std::int64_t> conId(QString symbol, QString securityType, QString exchange);
    QCoro::Task<std::vector<bq::data::Quote>> chain(QString symbol, int days, double rate);
    void close();

    bool paper() const;
    std::optional<int> marketDataType() const;
    int serverVersion() const;
    QStringList accounts() const;
    bool connected() const;

    // The one send path: fields[0] is the message id; an id outside the six
    // fails with "refused: message <id> is not a read-only request" and
    // nothing is sent.
    void send(const QStringList& fields);

    struct State;

private:
    std::shared_ptr<State> s_;
};

}  // namespace bq::desktop

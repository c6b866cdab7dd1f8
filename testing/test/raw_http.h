#pragma once
// Test-side helpers: a raw TCP client that keeps every byte it receives, and a
// reader that splits those bytes into HTTP responses.
#include <bq_testing/http_message.h>

#include <QList>
#include <QTcpSocket>

namespace bq::testing {

struct RawResponse {
    int status = 0;
    QByteArray reason{};
    HttpHeaders headers{};
    QByteArray body{};       // decoded when chunked
    bool complete = false;  // the whole announced body arrived
};

// Consecutive responses in bytes; the last one may be incomplete. A response
// without Content-Length or chunking takes the rest of the bytes.
QList<RawResponse> parseResponses(const QByteArray& bytes);

class RawClient {
public:
    explicit RawClient(quint16 port);
    bool waitConnected();
    void send(const QByteArray& bytes);
    bool waitForBytes(qsizetype count);
    bool waitForText(const QByteArray& needle);
    bool waitClosed();
    // Every piece as it was read, in order.
    const QList<QByteArray>& arrivals() const { return arrivals_; }
    const QByteArray& received() const { return received_; }
    bool isClosed() const { return closed_; }
    QTcpSocket& socket() { return socket_; }

private:
    QTcpSocket socket_;
    QByteArray received_;
    QList<QByteArray> arrivals_;
    bool closed_ = false;
};

}  // namespace bq::testing

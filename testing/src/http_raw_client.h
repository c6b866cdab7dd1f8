#pragma once
// Client-side helpers for tests that need exact bytes: a raw TCP client that
// keeps every piece it reads, and a reader that splits received bytes into
// HTTP/1.1 responses (Content-Length, chunked, or up to the close).
#include "http_message.h"

#include <QList>
#include <QTcpSocket>

namespace bq::testing {

struct HttpRawResponse {
    int status = 0;
    QByteArray reason{};
    HttpHeaders headers{};
    QByteArray body{};       // decoded when chunked
    bool complete = false;  // the whole announced body arrived
};

// Consecutive responses in bytes; the last one may be incomplete. A response
// without Content-Length or chunking takes the rest of the bytes. Answers to
// HEAD (a length but no body) are not told apart: read those from received().
QList<HttpRawResponse> parseHttpResponses(const QByteArray& bytes);

class HttpRawClient {
public:
    // Connects to 127.0.0.1:port at once (send() waits for the connection).
    explicit HttpRawClient(quint16 port);
    // Each wait runs the event loop with the bound; false on time-out.
    bool waitConnected(int timeoutMs = 5000);
    // Writes and flushes the bytes as one write.
    void send(const QByteArray& bytes);
    bool waitForBytes(qsizetype count, int timeoutMs = 5000);
    bool waitForText(const QByteArray& needle, int timeoutMs = 5000);
    // Until count complete responses have arrived.
    bool waitForResponses(qsizetype count, int timeoutMs = 5000);
    bool waitClosed(int timeoutMs = 5000);
    QList<HttpRawResponse> responses() const { return parseHttpResponses(received_); }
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

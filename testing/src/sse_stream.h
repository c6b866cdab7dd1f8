#pragma once
// One open server-sent-events answer of the loopback server. The server makes
// it when a route answers with HttpResponse::serverEvents() (or any response
// with eventStream set); the test then pushes events or raw bytes and closes.
#include "http_message.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QTcpSocket;

namespace bq::testing {

struct SseEvent {
    QByteArray data{};               // one "data:" line per line of it (LF, CR LF or CR)
    QByteArray event{};              // "event:" line when not empty
    std::optional<QByteArray> id{};  // "id:" line when set (an empty id is sent too)
    int retryMs = -1;              // "retry:" line when >= 0
};

class SseStream : public QObject {
    Q_OBJECT
public:
    // Made by HttpServer; chunked frames every write as one chunk.
    SseStream(QTcpSocket* socket, HttpRequest request, bool chunked, QObject* parent = nullptr);
    ~SseStream() override;

    // The wire text of one event, ending with the blank line that dispatches it.
    static QByteArray format(const SseEvent& event, QByteArrayView lineEnding = "\n");
    // One ":" line per line of text; an empty text gives ":" alone.
    static QByteArray formatComment(QByteArrayView text, QByteArrayView lineEnding = "\n");

    const HttpRequest& request() const { return request_; }
    bool isOpen() const;
    // The line ending format() uses for send(), sendComment(), sendRetry(): "\n" by default.
    void setLineEnding(const QByteArray& ending) { lineEnding_ = ending; }
    QByteArray lineEnding() const { return lineEnding_; }

    // Each call writes and flushes at once. Returns false when the stream is closed.
    bool send(const SseEvent& event);
    bool sendComment(QByteArrayView text = {});
    bool sendRetry(int ms);
    // Bytes as given (within one chunk when chunked). To split a frame at
    // chosen points, write the pieces with separate calls and let the client
    // read each piece before writing the next.
    bool writeRaw(QByteArrayView bytes);
    // Ends the stream (the last chunk when chunked) and closes the connection.
    void close();

    qint64 bytesSent() const { return bytesSent_; }

    // Called by the server when the connection goes.
    void markClosed();

signals:
    // The stream ended, by close() or because the client went away. Once.
    void closed();

private:
    QPointer<QTcpSocket> socket_;
    HttpRequest request_;
    bool chunked_ = false;
    bool open_ = true;
    QByteArray lineEnding_ = "\n";
    qint64 bytesSent_ = 0;
};

}  // namespace bq::testing

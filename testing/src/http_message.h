#pragma once
// The HTTP/1.1 messages of the loopback test server: headers with
// case-insensitive lookup, a parsed request, a scripted response with its
// failure options, and the percent-decoding helpers.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

namespace bq::testing {

using HttpHeader = std::pair<QByteArray, QByteArray>;
using QueryItem = std::pair<QString, QString>;

// Header fields in the order they were given. Names compare without case;
// values are kept as sent (surrounding blanks trimmed by the parser).
class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<HttpHeader> items);

    // The first value of the field, or fallback when absent.
    QByteArray value(QByteArrayView name, const QByteArray& fallback = {}) const;
    // Every value of the field, in order (for repeated fields).
    QList<QByteArray> values(QByteArrayView name) const;
    bool contains(QByteArrayView name) const;
    // Appends a field (repeats allowed).
    void add(const QByteArray& name, const QByteArray& value);
    // Replaces every field of that name by one.
    void set(const QByteArray& name, const QByteArray& value);
    // Removes every field of that name; returns how many went.
    qsizetype remove(QByteArrayView name);

    const QList<HttpHeader>& items() const { return items_; }
    qsizetype size() const { return items_.size(); }
    bool isEmpty() const { return items_.isEmpty(); }

private:
    QList<HttpHeader> items_;
};

// One request as the server parsed it.
struct HttpRequest {
    QByteArray method{};     // "GET", "POST", ... (case kept)
    QByteArray target{};     // the request target as sent: "/a%20b?x=1"
    QByteArray rawPath{};    // target before '?', still percent-encoded
    QByteArray rawQuery{};   // target after '?', still encoded; empty when none
    QString path{};          // rawPath percent-decoded (UTF-8); '+' stays '+'
    QList<QueryItem> query{};  // rawQuery split on '&' and '=', decoded, '+' as blank
    QByteArray version{};    // "HTTP/1.1" or "HTTP/1.0"
    HttpHeaders headers{};
    QByteArray body{};       // after chunked decoding
    bool chunkedBody = false;

    // Filled by the server when it records the request.
    int connectionId = 0;  // 1, 2, ... per accepted connection
    int sequence = 0;      // 0-based index in the server's record
    QDateTime receivedAt{};  // wall clock, UTC
    qint64 receivedMs = 0; // monotonic milliseconds since the server was made

    QByteArray header(QByteArrayView name) const { return headers.value(name); }
    bool hasQueryItem(const QString& key) const;
    // The first value of the query item, or fallback.
    QString queryValue(const QString& key, const QString& fallback = {}) const;
    // The body read as application/x-www-form-urlencoded.
    QList<QueryItem> formItems() const;
    QString formValue(const QString& key, const QString& fallback = {}) const;
    // True when the connection ends after this request's answer
    // ("Connection: close", or HTTP/1.0 without "Connection: keep-alive").
    bool wantsClose() const;
};

// A scripted answer. An aggregate: build it with designated initialisers, the
// named makers below, or the with...() setters (which return *this).
struct HttpResponse {
    int status = 200;
    QByteArray reason{};  // empty: the standard phrase for status
    HttpHeaders headers{};
    QByteArray body{};

    // Behaviour on the wire.
    int delayMs = 0;                     // wait this long (a timer) before the first byte
    bool closeWithoutAnswer = false;     // close the connection without sending anything
    qsizetype closeAfterBodyBytes = -1;  // >= 0: send the head (announcing the whole body),
                                         // this many body bytes as framed on the wire, then close
    bool chunked = false;                // Transfer-Encoding: chunked instead of Content-Length
    qsizetype chunkBytes = 0;            // data bytes per chunk; 0: the whole body in one chunk
    qsizetype dripBytes = 0;             // > 0: write the body this many wire bytes at a time,
    int dripIntervalMs = 20;             //      one piece per interval (a timer)
    bool closeAfter = false;             // "Connection: close" and close after this answer
    bool eventStream = false;            // keep the connection open as a stream (SseStream);
                                         // body, if any, is sent as its first bytes

    static HttpResponse text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
    static HttpResponse json(int status, const QByteArray& body,
                             const QByteArray& contentType = "application/json");
    static HttpResponse empty(int status);
    static HttpResponse notFound();
    // 200, "text/event-stream", "Cache-Control: no-cache", eventStream set.
    static HttpResponse serverEvents();
    // An answer that never comes: the connection is closed at once.
    static HttpResponse dropConnection();

    HttpResponse& withHeader(const QByteArray& name, const QByteArray& value);
    HttpResponse& withReason(const QByteArray& phrase);
    HttpResponse& withDelay(int ms);
    HttpResponse& withChunked(qsizetype bytesPerChunk = 0);
    HttpResponse& withDrip(qsizetype bytesPerPiece, int intervalMs);
    HttpResponse& withCloseAfterBodyBytes(qsizetype bytes);
    HttpResponse& withClose();
};

// The standard reason phrase of a status code ("OK", "Not Found", ...), or
// "Unknown" for codes without one.
QByteArray reasonPhrase(int status);

// Decodes %XX escapes; a '%' not followed by two hex digits is kept as is.
// With plusAsSpace, '+' becomes a blank (query strings and form bodies).
QByteArray percentDecode(QByteArrayView text, bool plusAsSpace = false);
QString percentDecodeUtf8(QByteArrayView text, bool plusAsSpace = false);
// Percent-encodes every byte outside the unreserved set (ALPHA DIGIT - . _ ~).
QByteArray percentEncode(QByteArrayView bytes);
// "a=1&b=x%20y&c" -> {("a","1"), ("b","x y"), ("c","")}; empty pieces skipped.
QList<QueryItem> parseQuery(QByteArrayView query);

}  // namespace bq::testing

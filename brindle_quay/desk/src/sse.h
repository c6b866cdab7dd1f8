#pragma once
// The desk's server-sent-events client. Qt has none: SseReader turns body
// bytes into events (LF, CR or CR LF line ends, a trailing CR kept across
// chunks, strict UTF-8, bounded lines and events), and openSse runs one
// streaming GET on a network manager of its own and feeds the reader.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QTimer;
class QNetworkReply;

namespace bq::gd {

// The longest line and the largest event (its joined data) a stream may
// carry; beyond either the stream fails.
inline constexpr std::size_t kSseMaxBytes = std::size_t(1) << 20;

// Turns the bytes of an event stream into events. Lines end at LF, CR or
// CR LF; a CR at the end of a chunk is kept until the next byte shows
// whether an LF follows. Fields: "event: ", "id: " and "data: " (with their
// space); every other line is ignored. An empty line dispatches the event
// when its data is not empty; the event name goes back to "message", the id
// stays. Malformed UTF-8, a line above maxLine or data above maxEvent stop
// the reader with an error.
class SseReader {
public:
    struct Sink {
        // An event: name, id and data text. Return false to stop reading
        // (the connection was closed from inside the callback).
        std::function<bool(const QString& name, const QString& id, const QString& data)> onEvent;
        // After the empty line that ends an event named "bye" (with or
        // without data); the reader stops.
        std::function<void()> onBye;
    };

    explicit SseReader(std::size_t maxLine = kSseMaxBytes, std::size_t maxEvent = kSseMaxBytes)
        : maxLine_(maxLine), maxEvent_(maxEvent) {}

    // Feeds one chunk. False when the reader stopped (an error, or the sink
    // asked to stop); error() then says why (empty when the sink stopped).
    bool feed(const char* bytes, std::size_t size, const Sink& sink);
    bool feed(const QByteArray& chunk, const Sink& sink) {
        return feed(chunk.constData(), static_cast<std::size_t>(chunk.size()), sink);
    }

    bool failed() const { return !error_.isEmpty(); }
    const QString& error() const { return error_; }

private:
    bool line(const char* begin, std::size_t size, const Sink& sink);

    std::size_t maxLine_, maxEvent_;
    std::string partial_;      // the bytes of the line not ended yet
    bool afterCr_ = false;     // the last byte seen was a CR
    QString name_ = QStringLiteral("message");
    QString id_;
    std::string data_;         // UTF-8, lines joined by LF
    bool stopped_ = false;
    QString error_;
};

// The handle of one stream request. close() ends the request and releases
// its network manager; no callback runs after it.
class SseConnection : public QObject {
    Q_OBJECT
public:
    ~SseConnection() override;
    void close();
    bool closed() const { return closed_; }
    // Fails the stream ("stream silent for N s") when no byte at all, event
    // or comment, arrives for limit (counted from now and from each chunk).
    void watchSilence(std::chrono::milliseconds limit);

private:
    friend SseConnection* openSse(const QUrl&, std::function<void()>, std::function<void(const QString&)>,
                                  std::function<void(const QString&, const QString&, const QString&)>,
                                  QObject*);
    SseConnection(QObject* parent);
    void readBody();
    void finish();
    void fail(const QString& error);

    QNetworkAccessManager* client_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QTimer* silence_ = nullptr;
    SseReader reader_;
    bool closed_ = false;
    bool statusChecked_ = false;
    std::function<void()> onBye_;
    std::function<void(const QString&)> onError_;
    std::function<void(const QString&, const QString&, const QString&)> onEvent_;
};

// Starts the GET of url with the one header "accept: text/event-stream", no
// time limit and no redirects (the URL carries a ticket), and returns its
// handle at once. onEvent gets each complete event; after an event named
// "bye" the connection closes and onBye runs. onError gets "stream refused
// (<status>)" for an answer other than 200, the network's error, the
// reader's error, or "stream ended" at the end of the body. Callbacks never
// run after close(). The handle is a child of parent.
SseConnection* openSse(const QUrl& url, std::function<void()> onBye, std::function<void(const QString&)> onError,
                       std::function<void(const QString& name, const QString& id, const QString& data)> onEvent,
                       QObject* parent = nullptr);

}  // namespace bq::gd

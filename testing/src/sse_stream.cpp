/*
 * Writes server-sent events to an open socket, as plain bytes or framed as HTTP chunks. send,
 * sendComment and sendRetry build their text and hand it to writeRaw, which checks that the stream
 * is open, adds the framing and flushes. The stream ends through close() or markClosed(); both
 * clear the same flag, so closed() is emitted a single time.
 */
#include "sse_stream.h"

#include <QTcpSocket>

namespace bq::testing {

namespace {

// Splits on LF, CR LF or CR, as an event-stream reader does.
QList<QByteArrayView> splitLines(QByteArrayView text) {
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.append(text.sliced(start, i - start));
            // Skips the LF of a CR LF pair, so that "a\r\nb" gives two lines and not three.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // What follows the last break is a line even when empty: empty text gives one empty line, and
    // "a\n" gives "a" and an empty one. An event without data therefore still gets a "data: "
    // line.
    lines.append(text.sliced(start));
    return lines;
}

}  // namespace

SseStream::SseStream(QTcpSocket* socket, HttpRequest request, bool chunked, QObject* parent)
    : QObject(parent), socket_(socket), request_(std::move(request)), chunked_(chunked) {}

SseStream::~SseStream() = default;

QByteArray SseStream::format(const SseEvent& event, QByteArrayView lineEnding) {
    QByteArray out;
    if (event.id) out += "id: " + *event.id + lineEnding.toByteArray();
    if (!event.event.isEmpty()) out += "event: " + event.event + lineEnding.toByteArray();
    if (event.retryMs >= 0) out += "retry: " + QByteArray::number(event.retryMs) + lineEnding.toByteArray();
    for (const QByteArrayView line : splitLines(event.data)) {
        out += "data: ";
        out += line.toByteArray();
        out += lineEnding.toByteArray();
    }
    out += lineEnding.toByteArray();
    return out;
}

QByteArray SseStream::formatComment(QByteArrayView text, QByteArrayView lineEnding) {
    QByteArray out;
    for (const QByteArrayView line : splitLines(text)) {
        out += ':';
        if (!line.isEmpty()) out += ' ' + line.toByteArray();
        out += lineEnding.toByteArray();
    }
    return out;
}

bool SseStream::isOpen() const { return open_ && socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

bool SseStream::send(const SseEvent& event) { return writeRaw(format(event, lineEnding_)); }

bool SseStream::sendComment(QByteArrayView text) { return writeRaw(formatComment(text, lineEnding_)); }

bool SseStream::sendRetry(int ms) { return writeRaw("retry: " + QByteArray::number(ms) + lineEnding_ + lineEnding_); }

bool SseStream::writeRaw(QByteArrayView bytes) {
    if (!isOpen()) return false;
    if (bytes.isEmpty()) return true;  // an empty chunk would end a chunked stream
    QByteArray wire;
    if (chunked_) {
        // The size is hexadecimal and counts the payload alone: 26 bytes are announced as "1a".
        wire = QByteArray::number(bytes.size(), 16) + "\r\n" + bytes.toByteArray() + "\r\n";
    } else {
        wire = bytes.toByteArray();
    }
    socket_->write(wire);
    socket_->flush();
    // Counts the payload without the chunk framing.
    bytesSent_ += bytes.size();
    return true;
}

void SseStream::close() {
    if (!open_) return;
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        // The zero-sized chunk tells the client that the body is complete; disconnectFromHost
        // still sends pending bytes before it closes.
        if (chunked_) socket_->write("0\r\n\r\n");
        socket_->disconnectFromHost();
    }
    markClosed();
}

void SseStream::markClosed() {
    if (!open_) return;
    // Cleared before the signal, so a slot that calls close() returns at once.
    open_ = false;
    emit closed();
}

}  // namespace bq::testing

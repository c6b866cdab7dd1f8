/*
 * Talks to a local port over a plain socket and parses the raw bytes that come back. The socket's
 * signal handlers collect the bytes and note the close, and the wait methods poll that state until
 * it fits or time runs out. parseHttpResponses accepts a partial stream and marks in complete
 * whether a body has fully arrived.
 */
#include "http_raw_client.h"

#include "wait.h"

#include <QHostAddress>

namespace bq::testing {

QList<HttpRawResponse> parseHttpResponses(const QByteArray& bytes) {
    QList<HttpRawResponse> out;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        // A head that has not fully arrived yields no response at all, not a partial one.
        if (headEnd < 0) break;
        HttpRawResponse r;
        const QList<QByteArray> lines = bytes.sliced(at, headEnd - at).split('\n');
        const QByteArray statusLine = lines.first().trimmed();
        const QList<QByteArray> parts = statusLine.split(' ');
        r.status = parts.value(1).toInt();
        // The 2 stands for the blanks around the code: in "HTTP/1.1 404 Not Found" the reason
        // starts at 8 + 3 + 2 = 13. The qMin keeps the offset inside a line that has no reason.
        r.reason = statusLine.sliced(qMin(statusLine.size(), parts.value(0).size() + parts.value(1).size() + 2));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) r.headers.add(line.first(colon), line.sliced(colon + 1).trimmed());
        }
        at = headEnd + 4;
        if (r.headers.value("Transfer-Encoding").toLower() == "chunked") {
            for (;;) {
                const qsizetype lineEnd = bytes.indexOf("\r\n", at);
                if (lineEnd < 0) break;
                bool ok = false;
                // The size is hexadecimal and anything after ';' is dropped: "1a;x" means 26
                // bytes.
                const qsizetype size = bytes.sliced(at, lineEnd - at).split(';').first().toLongLong(&ok, 16);
                if (!ok) break;
                at = lineEnd + 2;
                if (size == 0) {
                    if (bytes.sliced(at).startsWith("\r\n")) {
                        at += 2;
                        r.complete = true;
                    }
                    break;
                }
                r.body += bytes.sliced(at, qMin(size, bytes.size() - at));
                // The extra 2 skips the line end after the data. If the chunk is cut short, at
                // stops at the end of the bytes, the next search finds no size line, and complete
                // stays false.
                at = qMin(bytes.size(), at + size + 2);
            }
        } else if (r.headers.contains("Content-Length")) {
            const qsizetype length = r.headers.value("Content-Length").toLongLong();
            r.body = bytes.sliced(at, qMin(length, bytes.size() - at));
            r.complete = r.body.size() == length;
            at += r.body.size();
        } else {
            r.body = bytes.sliced(at);
            // With no framing the body takes all remaining bytes, so complete does not tell
            // whether more will come; waitClosed does.
            r.complete = true;
            at = bytes.size();
        }
        out.append(r);
    }
    return out;
}

HttpRawClient::HttpRawClient(quint16 port) {
    // The handlers are connected before connectToHost so that no signal is missed. received_ joins
    // the stream, while arrivals_ keeps each read apart for checks on timing or splitting.
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
        const QByteArray piece = socket_.readAll();
        received_ += piece;
        arrivals_.append(piece);
    });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] { closed_ = true; });
    socket_.connectToHost(QHostAddress::LocalHost, port);
}

bool HttpRawClient::waitConnected(int timeoutMs) {
    return waitFor([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, timeoutMs);
}

void HttpRawClient::send(const QByteArray& bytes) {
    // The constructor only starts connecting, so the first send may have to wait here.
    if (socket_.state() != QAbstractSocket::ConnectedState) waitConnected();
    socket_.write(bytes);
    socket_.flush();
}

bool HttpRawClient::waitForBytes(qsizetype count, int timeoutMs) {
    return waitFor([&] { return received_.size() >= count; }, timeoutMs);
}

bool HttpRawClient::waitForText(const QByteArray& needle, int timeoutMs) {
    return waitFor([&] { return received_.contains(needle); }, timeoutMs);
}

bool HttpRawClient::waitForResponses(qsizetype count, int timeoutMs) {
    return waitFor(
        [&] {
            const QList<HttpRawResponse> rs = responses();
            // count must be at least 1, as it also picks the response whose body has to be
            // complete.
            return rs.size() >= count && rs[count - 1].complete;
        },
        timeoutMs);
}

bool HttpRawClient::waitClosed(int timeoutMs) {
    return waitFor([this] { return closed_; }, timeoutMs);
}

}  // namespace bq::testing

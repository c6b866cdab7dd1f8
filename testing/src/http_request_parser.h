#pragma once
// Incremental HTTP/1.x request parser: bytes go in as they arrive, complete
// requests come out in order (keep-alive and pipelining), with bounded header
// and body sizes.
#include "http_message.h"

namespace bq::testing {

struct HttpLimits {
    qsizetype maxHeaderBytes = 16 * 1024;       // request line and header fields; over it: 431
    qsizetype maxBodyBytes = 8 * 1024 * 1024;   // decoded body; over it: 413
};

class HttpRequestParser {
public:
    enum class Result { NeedMore, Request, Error };

    explicit HttpRequestParser(HttpLimits limits = {});

    void feed(QByteArrayView bytes);
    // Takes the next complete request into out. After Error the parser stays
    // in error: errorStatus() and errorText() say what to answer, and the
    // connection must be closed.
    Result next(HttpRequest& out);

    int errorStatus() const { return errorStatus_; }
    QByteArray errorText() const { return errorText_; }
    // Bytes received but not yet part of a returned request.
    qsizetype pendingBytes() const { return buffer_.size() - pos_; }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Error };

    Result fail(int status, const QByteArray& text);
    // The next line (without CR LF) if complete; advances past it.
    bool takeLine(QByteArray& line);
    Result parseHead();
    void compact();

    HttpLimits limits_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    State state_ = State::Head;
    QList<QByteArray> headLines_;
    qsizetype headBytes_ = 0;
    qsizetype trailerBytes_ = 0;
    qint64 remaining_ = 0;  // body or chunk bytes still to read
    HttpRequest current_;
    int errorStatus_ = 0;
    QByteArray errorText_;
};

}  // namespace bq::testing

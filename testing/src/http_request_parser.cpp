/*
 * Turns a byte stream into whole HTTP/1.x requests. feed() only appends to buffer_, and next()
 * runs a state machine over it from pos_, so a request may arrive in pieces of any size. Head
 * lines gather in headLines_ until an empty line; parseHead() then fills current_ and selects the
 * counted body or the chunk states, which append to current_.body. A caller repeats next() after a
 * feed() until it gives NeedMore, since one feed may complete several requests.
 */
#include "http_request_parser.h"

namespace bq::testing {

namespace {

bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Empty text is no token, which also refuses a request line that starts with a space, as its first
// part is empty.
bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (const char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

// A decimal length without sign or blanks; -1 when malformed or over 2^53.
qint64 parseLength(QByteArrayView text) {
    // Fifteen digits end at 999999999999999, well inside qint64, so the sum below cannot overflow.
    // Leading zeros count towards the fifteen.
    if (text.isEmpty() || text.size() > 15) return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A chunk size in hex; -1 when malformed or too large to be real.
qint64 parseChunkSize(QByteArrayView text) {
    // Twelve hex digits stay under 2^48, so adding the size to the body's length in next() cannot
    // overflow.
    if (text.isEmpty() || text.size() > 12) return -1;
    qint64 value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return -1;
        // For "1a" value goes from 1 to 1 * 16 + 10 = 26.
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

HttpRequestParser::HttpRequestParser(HttpLimits limits) : limits_(limits) {}

void HttpRequestParser::feed(QByteArrayView bytes) {
    // Bytes after an error would never be parsed, so they are not stored.
    if (state_ == State::Error) return;
    buffer_.append(bytes.data(), bytes.size());
}

HttpRequestParser::Result HttpRequestParser::fail(int status, const QByteArray& text) {
    state_ = State::Error;
    errorStatus_ = status;
    errorText_ = text;
    buffer_.clear();
    pos_ = 0;
    return Result::Error;
}

// A line may end in CR LF or in LF alone. With "Host: a\r\n" at pos_ 0, nl is 8, the line is bytes
// 0 to 6 and pos_ becomes 9. Without an LF neither line nor pos_ changes, so the search can run
// again when more has arrived.
bool HttpRequestParser::takeLine(QByteArray& line) {
    const qsizetype nl = buffer_.indexOf('\n', pos_);
    if (nl < 0) return false;
    qsizetype end = nl;
    if (end > pos_ && buffer_[end - 1] == '\r') --end;
    line = buffer_.sliced(pos_, end - pos_);
    pos_ = nl + 1;
    return true;
}

void HttpRequestParser::compact() {
    // Removing bytes shifts the rest of the buffer, so it waits until all of it is used up or more
    // than 64 KiB is. Offsets taken before this call no longer hold after it.
    if (pos_ > 0 && (pos_ >= buffer_.size() || pos_ > 64 * 1024)) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
}

// A state either returns or goes round the loop again, so one call can pass through several states
// on bytes already buffered. out is written only when Request is returned.
HttpRequestParser::Result HttpRequestParser::next(HttpRequest& out) {
    for (;;) {
        switch (state_) {
        case State::Error:
            return Result::Error;

        case State::Head: {
            QByteArray line;
            const qsizetype before = pos_;
            if (!takeLine(line)) {
                // The unfinished line counts too; otherwise a line that never ends could grow
                // without limit.
                if (headBytes_ + pendingBytes() > limits_.maxHeaderBytes)
                    return fail(431, "Request header fields too large");
                compact();
                return Result::NeedMore;
            }
            if (headLines_.isEmpty() && line.isEmpty()) continue;  // stray CR LF between requests
            headBytes_ += pos_ - before;
            if (headBytes_ > limits_.maxHeaderBytes) return fail(431, "Request header fields too large");
            if (!line.isEmpty()) {
                headLines_.append(line);
                continue;
            }
            // NeedMore from parseHead() means the head was accepted and state_ now names the body
            // state; it is not passed on to the caller.
            const Result head = parseHead();
            if (head == Result::Error) return head;
            break;
        }

        case State::Body: {
            // With 10 bytes remaining and 4 pending, 4 are taken and 6 stay due. A length of 0
            // takes nothing and completes the request at once.
            const qint64 take = qMin<qint64>(remaining_, pendingBytes());
            current_.body.append(buffer_.constData() + pos_, take);
            pos_ += take;
            remaining_ -= take;
            if (remaining_ > 0) {
                compact();
                return Result::NeedMore;
            }
            state_ = State::Head;
            // Bytes after pos_ belong to the next pipelined request and stay in buffer_ for the
            // next call.
            out = std::move(current_);
            current_ = {};
            compact();
            return Result::Request;
        }

        case State::ChunkSize: {
            QByteArray line;
            if (!takeLine(line)) {
                if (pendingBytes() > 1024) return fail(400, "Malformed chunk size");
                compact();
                return Result::NeedMore;
            }
            const qsizetype semicolon = line.indexOf(';');  // chunk extensions are ignored
            // "1a;x=1" is cut to "1a", a chunk of 26 bytes.
            const qint64 size = parseChunkSize((semicolon < 0 ? line : line.first(semicolon)).trimmed());
            if (size < 0) return fail(400, "Malformed chunk size");
            // The announced size is checked against the running total before any of the chunk's
            // data is stored.
            if (current_.body.size() + size > limits_.maxBodyBytes) return fail(413, "Request body too large");
            if (size == 0) {
                state_ = State::Trailers;
                trailerBytes_ = 0;
            } else {
                remaining_ = size;
                state_ = State::ChunkData;
            }
            break;
        }

        case State::ChunkData: {
            const qint64 take = qMin<qint64>(remaining_, pendingBytes());
            current_.body.append(buffer_.constData() + pos_, take);
            pos_ += take;
            remaining_ -= take;
            if (remaining_ > 0) {
                compact();
                return Result::NeedMore;
            }
            // The line end after the data has its own state because it may arrive in a later
            // feed().
            state_ = State::ChunkDataEnd;
            break;
        }

        case State::ChunkDataEnd: {
            QByteArray line;
            if (!takeLine(line)) {
                // Three bytes without an LF can no longer be the expected empty line, so there is
                // no point in waiting.
                if (pendingBytes() > 2) return fail(400, "Malformed chunk");
                return Result::NeedMore;
            }
            if (!line.isEmpty()) return fail(400, "Malformed chunk");
            state_ = State::ChunkSize;
            break;
        }

        case State::Trailers: {
            QByteArray line;
            const qsizetype before = pos_;
            if (!takeLine(line)) {
                if (trailerBytes_ + pendingBytes() > limits_.maxHeaderBytes)
                    return fail(431, "Request header fields too large");
                compact();
                return Result::NeedMore;
            }
            trailerBytes_ += pos_ - before;
            if (trailerBytes_ > limits_.maxHeaderBytes) return fail(431, "Request header fields too large");
            if (!line.isEmpty()) continue;  // trailer fields are read and dropped
            state_ = State::Head;
            out = std::move(current_);
            current_ = {};
            compact();
            return Result::Request;
        }
        }
    }
}

HttpRequestParser::Result HttpRequestParser::parseHead() {
    // Emptying headLines_ readies it for the next head. next() calls this with at least one line,
    // which lines.first() relies on.
    const QList<QByteArray> lines = std::exchange(headLines_, {});
    headBytes_ = 0;
    current_ = {};

    const QList<QByteArray> parts = lines.first().split(' ');
    // Splitting at single spaces makes a doubled space yield a fourth, empty part, which is
    // refused.
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) return fail(400, "Malformed request line");
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") {
        if (parts[2].startsWith("HTTP/")) return fail(505, "HTTP version not supported");
        return fail(400, "Malformed request line");
    }
    current_.method = parts[0];
    current_.target = parts[1];
    current_.version = parts[2];
    // For "/a?b=1" question is 2, giving the path "/a" and the query "b=1".
    const qsizetype question = current_.target.indexOf('?');
    current_.rawPath = question < 0 ? current_.target : current_.target.first(question);
    current_.rawQuery = question < 0 ? QByteArray() : current_.target.sliced(question + 1);
    current_.path = percentDecodeUtf8(current_.rawPath);
    current_.query = parseQuery(current_.rawQuery);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith(' ') || line.startsWith('\t')) return fail(400, "Folded header lines are not accepted");
        const qsizetype colon = line.indexOf(':');
        // This covers a missing colon (-1), an empty name (0) and a blank before the colon, since
        // a blank is no token character.
        if (colon <= 0 || !isToken(line.first(colon))) return fail(400, "Malformed header field");
        current_.headers.add(line.first(colon), line.sliced(colon + 1).trimmed());
    }

    const QList<QByteArray> lengths = current_.headers.values("Content-Length");
    const QList<QByteArray> codings = current_.headers.values("Transfer-Encoding");
    if (!codings.isEmpty()) {
        // A length beside a transfer coding is the classic smuggling shape: refuse it.
        if (!lengths.isEmpty()) return fail(400, "Both Content-Length and Transfer-Encoding");
        // Joining first treats codings spread over several fields like one comma-separated list.
        const QByteArray last = codings.join(',').split(',').last().trimmed().toLower();
        if (last != "chunked") return fail(501, "Transfer coding not supported");
        current_.chunkedBody = true;
        state_ = State::ChunkSize;
        return Result::NeedMore;
    }
    qint64 length = 0;
    for (const QByteArray& text : lengths) {
        const qint64 value = parseLength(text.trimmed());
        // Repeated lengths pass only when their text is the same: "5" twice is accepted, "5" with
        // "05" is not.
        if (value < 0 || (text != lengths.first())) return fail(400, "Malformed Content-Length");
        length = value;
    }
    if (length > limits_.maxBodyBytes) return fail(413, "Request body too large");
    remaining_ = length;
    state_ = State::Body;
    return Result::NeedMore;
}

}  // namespace bq::testing

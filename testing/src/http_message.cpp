/*
 * Holds the header list, the request lookups, the response makers and the URL text helpers. Header
 * names go through sameName and query keys through findItem, which compares exactly; in both the
 * first match wins. A form body takes the same path as a query string: parseQuery splits it, then
 * percentDecodeUtf8 decodes each part. The response setters only record options in fields; nothing
 * here sends or waits.
 */
#include "http_message.h"

namespace bq::testing {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Returns -1 for a character that is no hex digit, which percentDecode tests before it uses the
// value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The pointer leads into items, so the list must outlive it and stay unchanged while it is used.
const QueryItem* findItem(const QList<QueryItem>& items, const QString& key) {
    for (const auto& item : items)
        if (item.first == key) return &item;
    return nullptr;
}

// True when the comma-separated header value holds the token (without case).
bool hasToken(const QByteArray& value, QByteArrayView token) {
    // Whole parts are compared, not substrings: "Keep-Alive, close" holds "close", but "closed"
    // does not.
    for (const QByteArray& part : value.split(','))
        if (sameName(part.trimmed(), token)) return true;
    return false;
}

}  // namespace

HttpHeaders::HttpHeaders(std::initializer_list<HttpHeader> items) : items_(items) {}

QByteArray HttpHeaders::value(QByteArrayView name, const QByteArray& fallback) const {
    for (const auto& [key, value] : items_)
        if (sameName(key, name)) return value;
    return fallback;
}

QList<QByteArray> HttpHeaders::values(QByteArrayView name) const {
    QList<QByteArray> out;
    for (const auto& [key, value] : items_)
        if (sameName(key, name)) out.append(value);
    return out;
}

bool HttpHeaders::contains(QByteArrayView name) const {
    for (const auto& item : items_)
        if (sameName(item.first, name)) return true;
    return false;
}

void HttpHeaders::add(const QByteArray& name, const QByteArray& value) { items_.append({name, value}); }

void HttpHeaders::set(const QByteArray& name, const QByteArray& value) {
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (sameName(items_[i].first, name)) {
            // The first match is overwritten in place, so the field keeps its position in the
            // list. Later matches are then removed from the back, which keeps the indices still to
            // be visited valid: setting "A" on A, B, a removes index 2 and leaves A, B.
            items_[i] = {name, value};
            for (qsizetype j = items_.size() - 1; j > i; --j)
                if (sameName(items_[j].first, name)) items_.removeAt(j);
            return;
        }
    }
    items_.append({name, value});
}

qsizetype HttpHeaders::remove(QByteArrayView name) {
    return items_.removeIf([&](const HttpHeader& item) { return sameName(item.first, name); });
}

bool HttpRequest::hasQueryItem(const QString& key) const { return findItem(query, key) != nullptr; }

QString HttpRequest::queryValue(const QString& key, const QString& fallback) const {
    const QueryItem* item = findItem(query, key);
    // The fallback is for a missing key only. An item that is present without a value, such as "c"
    // in "a=1&c", gives an empty string.
    return item ? item->second : fallback;
}

QList<QueryItem> HttpRequest::formItems() const { return parseQuery(body); }

QString HttpRequest::formValue(const QString& key, const QString& fallback) const {
    // The parsed list is kept in a local because findItem returns a pointer into it. The body is
    // parsed anew on each call.
    const QList<QueryItem> items = formItems();
    const QueryItem* item = findItem(items, key);
    return item ? item->second : fallback;
}

bool HttpRequest::wantsClose() const {
    const QByteArray connection = headers.value("Connection");
    // "close" is tested first, so it wins over "keep-alive" in the same value and holds for each
    // version. Without either token, HTTP/1.0 closes and other versions stay open.
    if (hasToken(connection, "close")) return true;
    if (version == "HTTP/1.0") return !hasToken(connection, "keep-alive");
    return false;
}

HttpResponse HttpResponse::text(int status, const QByteArray& body, const QByteArray& contentType) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.set("Content-Type", contentType);
    return r;
}

HttpResponse HttpResponse::json(int status, const QByteArray& body, const QByteArray& contentType) {
    return text(status, body, contentType);
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse r;
    r.status = status;
    return r;
}

HttpResponse HttpResponse::notFound() { return text(404, "Not found\n"); }

HttpResponse HttpResponse::serverEvents() {
    // The status stays at its default of 200; eventStream is what marks the answer as a stream.
    HttpResponse r;
    r.headers.set("Content-Type", "text/event-stream");
    r.headers.set("Cache-Control", "no-cache");
    r.eventStream = true;
    return r;
}

HttpResponse HttpResponse::dropConnection() {
    HttpResponse r;
    r.closeWithoutAnswer = true;
    return r;
}

HttpResponse& HttpResponse::withHeader(const QByteArray& name, const QByteArray& value) {
    // This replaces fields of the same name, so a repeated field needs headers.add instead. Like
    // the other setters it returns a reference: chained on a temporary, the result must be copied
    // before the full expression ends.
    headers.set(name, value);
    return *this;
}

HttpResponse& HttpResponse::withReason(const QByteArray& phrase) {
    reason = phrase;
    return *this;
}

HttpResponse& HttpResponse::withDelay(int ms) {
    delayMs = ms;
    return *this;
}

HttpResponse& HttpResponse::withChunked(qsizetype bytesPerChunk) {
    chunked = true;
    chunkBytes = bytesPerChunk;
    return *this;
}

HttpResponse& HttpResponse::withDrip(qsizetype bytesPerPiece, int intervalMs) {
    dripBytes = bytesPerPiece;
    dripIntervalMs = intervalMs;
    return *this;
}

HttpResponse& HttpResponse::withCloseAfterBodyBytes(qsizetype bytes) {
    closeAfterBodyBytes = bytes;
    return *this;
}

HttpResponse& HttpResponse::withClose() {
    closeAfter = true;
    return *this;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // A code outside the table still gets a non-empty phrase; set reason, for example through
    // withReason, to choose another.
    default: return "Unknown";
    }
}

QByteArray percentDecode(QByteArrayView text, bool plusAsSpace) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The bounds test comes first so that an escape cut off at the end, such as "%4", is never
        // read past the text. In "%2F" the digits 2 and 15 give 47, a slash.
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            // Skips the two digits, and the loop itself steps over the '%'. Decoded bytes are not
            // looked at again, so "%2541" becomes "%41" and not "A".
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out.append(' ');
        } else {
            out.append(c);
        }
    }
    return out;
}

QString percentDecodeUtf8(QByteArrayView text, bool plusAsSpace) {
    // The escapes are turned into bytes before the UTF-8 step because one character may span
    // several of them: "%C3%A9" is a single letter.
    return QString::fromUtf8(percentDecode(text, plusAsSpace));
}

QByteArray percentEncode(QByteArrayView bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Without the unsigned type, bytes from 0x80 up could be negative and u >> 4 would index
        // outside digits. A blank becomes "%20", not '+', so the result reads the same with or
        // without plusAsSpace.
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                                u == '-' || u == '.' || u == '_' || u == '~';
        if (unreserved) {
            out.append(c);
        } else {
            out.append('%');
            out.append(digits[u >> 4]);
            out.append(digits[u & 15]);
        }
    }
    return out;
}

QList<QueryItem> parseQuery(QByteArrayView query) {
    QList<QueryItem> items;
    qsizetype start = 0;
    // start may equal the size, as for an empty query or after a trailing '&'; the piece is then
    // empty and is skipped, and the next step ends the loop.
    while (start <= query.size()) {
        qsizetype end = query.indexOf('&', start);
        if (end < 0) end = query.size();
        const QByteArrayView piece = query.sliced(start, end - start);
        if (!piece.isEmpty()) {
            // Splitting comes before decoding, so "%26" and "%3D" stay part of the data. Only the
            // first '=' divides: "a=b=c" gives "a" and "b=c".
            const qsizetype eq = piece.indexOf('=');
            if (eq < 0)
                items.append({percentDecodeUtf8(piece, true), QString()});
            else
                items.append({percentDecodeUtf8(piece.first(eq), true), percentDecodeUtf8(piece.sliced(eq + 1), true)});
        }
        start = end + 1;
    }
    return items;
}

}  // namespace bq::testing

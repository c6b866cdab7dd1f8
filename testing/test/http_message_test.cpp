/*
 * Checks the HTTP message types and the incremental request parser on plain byte strings, without
 * any socket. The first tests cover header lookup, percent coding and query splitting, which the
 * parsed requests then rely on. The parser tests go through parseAll(), which feeds the input in
 * pieces of a chosen size and collects whatever requests come out, so that the same bytes can be
 * tried at many split points.
 */
#include <bq_testing/http_message.h>
#include <bq_testing/http_request_parser.h>

#include <gtest/gtest.h>

namespace bq::testing {
namespace {

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsOrderAndRepeats) {
    HttpHeaders h{{"Content-Type", "a"}, {"Set-Cookie", "x=1"}, {"set-cookie", "y=2"}};
    EXPECT_EQ(h.value("content-type"), "a");
    EXPECT_EQ(h.value("CONTENT-TYPE"), "a");
    EXPECT_EQ(h.value("Missing", "dflt"), "dflt");
    EXPECT_EQ(h.values("SET-COOKIE"), (QList<QByteArray>{"x=1", "y=2"}));
    EXPECT_FALSE(h.contains("Content"));  // no prefix matches

    // Setting a repeated field leaves a single one: both cookies give way to the new value.
    h.set("SET-COOKIE", "z=3");
    EXPECT_EQ(h.values("set-cookie"), (QList<QByteArray>{"z=3"}));
    EXPECT_EQ(h.items().first().first, "Content-Type");  // the replaced field keeps its place
    // The return value is the number of fields removed; one of the two remaining goes.
    EXPECT_EQ(h.remove("content-TYPE"), 1);
    EXPECT_EQ(h.size(), 1);
}

// Malformed escapes pass through unchanged and decoding goes on after them: "%zz%41" gives "%zzA".
// The plus sign becomes a space only when asked for. The expected value with a NUL byte needs its
// explicit length of 2, since a C string would end at the NUL.
TEST(PercentDecoding, Cases) {
    struct Case {
        QByteArray in;
        bool plus;
        QByteArray out;
    };
    const Case cases[] = {
        {"a%20b", false, "a b"},       {"a+b", false, "a+b"},   {"a+b", true, "a b"},
        {"%41%6a", false, "Aj"},       {"100%", false, "100%"}, {"%4", false, "%4"},
        {"%zz%41", false, "%zzA"},     {"%00x", false, QByteArray("\0x", 2)},
        {"%C3%BC", false, "\xc3\xbc"}, {"", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(percentDecode(c.in, c.plus), c.out) << c.in.constData();
    EXPECT_EQ(percentDecodeUtf8("J%C3%BCrgen"), QString::fromUtf8("J\xc3\xbcrgen"));
}

TEST(PercentEncoding, RoundTripsEveryByte) {
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    const QByteArray encoded = percentEncode(all);
    EXPECT_EQ(percentDecode(encoded), all);
    // A slash and a plus are escaped, while ~ - . _ stay as they are.
    EXPECT_EQ(percentEncode("a b/~-._+"), "a%20b%2F~-._%2B");
}

TEST(ParseQuery, SplitsAndDecodes) {
    // Splitting happens before decoding, so the escaped "=&" in e stays inside its value. The
    // empty piece between the two ampersands yields no item, "c" and "d=" both yield an empty
    // value, and the repeated "a" is kept in order.
    const QList<QueryItem> items = parseQuery("a=1&b=x%20y+z&&c&d=&e=%3D%26&a=2");
    const QList<QueryItem> expected{{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"d", ""}, {"e", "=&"}, {"a", "2"}};
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(parseQuery("").isEmpty());
}

// Feeds the bytes in pieces of `step` and returns every request parsed.
QList<HttpRequest> parseAll(const QByteArray& bytes, qsizetype step, HttpRequestParser& parser,
                            HttpRequestParser::Result* last = nullptr) {
    QList<HttpRequest> out;
    // Empty input never enters the loop, so it reports NeedMore.
    HttpRequestParser::Result result = HttpRequestParser::Result::NeedMore;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        parser.feed(QByteArrayView(bytes).sliced(at, qMin(step, bytes.size() - at)));
        // One piece can complete several pipelined requests, so the parser is drained until it
        // wants more bytes or fails; feeding stops for good on an error.
        for (;;) {
            HttpRequest r;
            result = parser.next(r);
            if (result != HttpRequestParser::Result::Request) break;
            out.append(r);
        }
        if (result == HttpRequestParser::Result::Error) break;
    }
    if (last) *last = result;
    return out;
}

TEST(HttpRequestParser, ParsesPipelinedRequestsAtAnySplit) {
    const QByteArray wire =
        "GET /a%20b/c?x=1&y=%C3%A9 HTTP/1.1\r\nHost: h\r\nX-Amz-Target:  Svc.Op \r\n\r\n"
        "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
        "\r\n"  // a stray line ending between requests is ignored
        "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer-Field: t\r\n\r\n"
        "DELETE /d HTTP/1.0\n\n";  // bare LF line endings are accepted
    // A step of 1 cuts inside every line ending, chunk size and body, while the full size delivers
    // all four requests at once.
    for (const qsizetype step : {qsizetype(1), qsizetype(2), qsizetype(7), wire.size()}) {
        HttpRequestParser parser;
        HttpRequestParser::Result last;
        const QList<HttpRequest> rs = parseAll(wire, step, parser, &last);
        ASSERT_EQ(rs.size(), 4) << "step " << step;
        // After the last request the parser is simply waiting for another one; with pendingBytes()
        // at 0 below, no byte was left over.
        EXPECT_EQ(last, HttpRequestParser::Result::NeedMore);
        EXPECT_EQ(rs[0].method, "GET");
        EXPECT_EQ(rs[0].target, "/a%20b/c?x=1&y=%C3%A9");
        EXPECT_EQ(rs[0].rawPath, "/a%20b/c");
        EXPECT_EQ(rs[0].path, "/a b/c");
        EXPECT_EQ(rs[0].rawQuery, "x=1&y=%C3%A9");
        EXPECT_EQ(rs[0].queryValue("y"), QString::fromUtf8("\xc3\xa9"));
        EXPECT_EQ(rs[0].header("x-amz-target"), "Svc.Op");
        EXPECT_TRUE(rs[0].body.isEmpty());
        EXPECT_FALSE(rs[0].wantsClose());
        EXPECT_EQ(rs[1].body, "hello");
        // Chunk sizes are hexadecimal: 3 and A give 3 + 10 = 13 bytes. The chunk extension and the
        // trailer field do not end up in the body.
        EXPECT_EQ(rs[2].body, "abc0123456789");
        EXPECT_TRUE(rs[2].chunkedBody);
        EXPECT_EQ(rs[3].method, "DELETE");
        EXPECT_EQ(rs[3].version, "HTTP/1.0");
        // HTTP/1.0 without a Connection header means close, unlike the HTTP/1.1 request above.
        EXPECT_TRUE(rs[3].wantsClose());
        EXPECT_EQ(parser.pendingBytes(), 0);
    }
}

TEST(HttpRequestParser, RefusesMalformedAndOversizeRequests) {
    // The limits are small so that cases can cross them by little: a declared length of 17 is one
    // over, and chunks of 9 and 8 also add up to 17. Both are refused from the announced size,
    // before the excess bytes have arrived. The unterminated head shows that the header limit
    // applies without waiting for the blank line.
    const HttpLimits limits{.maxHeaderBytes = 256, .maxBodyBytes = 16};
    struct Case {
        const char* name;
        QByteArray wire;
        int status;
    };
    const Case cases[] = {
        {"garbage line", "HELLO\r\n\r\n", 400},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"bad method", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"not http", "GET / FTP/1.0\r\n\r\n", 400},
        {"version", "GET / HTTP/2.0\r\n\r\n", 505},
        {"no colon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", 400},
        {"folded", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        {"blank in name", "GET / HTTP/1.1\r\nA b: c\r\n\r\n", 400},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"gzip coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"chunk without CRLF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n", 400},
        {"long head", "GET / HTTP/1.1\r\nX: " + QByteArray(300, 'a') + "\r\n\r\n", 431},
        {"long unterminated head", "GET /" + QByteArray(300, 'a'), 431},
        {"long body", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413},
        {"long chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n8\r\n", 413},
    };
    for (const Case& c : cases) {
        HttpRequestParser parser(limits);
        HttpRequestParser::Result last;
        const QList<HttpRequest> rs = parseAll(c.wire, c.wire.size(), parser, &last);
        EXPECT_TRUE(rs.isEmpty()) << c.name;
        EXPECT_EQ(last, HttpRequestParser::Result::Error) << c.name;
        EXPECT_EQ(parser.errorStatus(), c.status) << c.name;
        // The parser stays in error whatever comes next.
        parser.feed("GET / HTTP/1.1\r\n\r\n");
        HttpRequest r;
        EXPECT_EQ(parser.next(r), HttpRequestParser::Result::Error) << c.name;
    }
}

TEST(HttpRequestParser, AcceptsSizesAtTheLimits) {
    const HttpLimits limits{.maxHeaderBytes = 64, .maxBodyBytes = 4};
    QByteArray head = "GET / HTTP/1.1\r\nX: ";
    // Pads the head to exactly 64 bytes: 19 are there already and the closing line ends take 4,
    // leaving 41 for the value.
    head += QByteArray(64 - head.size() - 4, 'v') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 64);
    HttpRequestParser parser(limits);
    // The second head is 38 bytes long, so both requests pass only if the limit counts for each
    // head separately and not for the connection's total.
    const QList<HttpRequest> rs =
        parseAll(head + "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", 3, parser);
    ASSERT_EQ(rs.size(), 2);
    EXPECT_EQ(rs[1].body, "abcd");
}

TEST(HttpRequest, FormBodyAndCloseRules) {
    HttpRequest r;
    r.body = "grant_type=refresh_token&refresh_token=a%2Bb+c";
    // In a form body a plus is a space and %2B a literal plus, so "a%2Bb+c" reads "a+b c".
    EXPECT_EQ(r.formValue("refresh_token"), "a+b c");
    EXPECT_EQ(r.formValue("missing", "none"), "none");
    r.version = "HTTP/1.1";
    r.headers.set("Connection", "Upgrade, Close");
    // Close is found as one entry of a comma-separated list, in whatever case.
    EXPECT_TRUE(r.wantsClose());
    r.version = "HTTP/1.0";
    r.headers.set("Connection", "keep-alive");
    EXPECT_FALSE(r.wantsClose());
}

}  // namespace
}  // namespace bq::testing

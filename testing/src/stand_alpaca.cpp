/*
 * Plays a broker's REST service on local HTTPS servers, with prices and option chains computed
 * from the symbol instead of stored. The constructor gives the servers their certificate and
 * installs the routes, start() opens the ports, and each request then passes the key check before
 * a handler builds its page. The handlers read the public settings at the time of the request, so
 * a test can change them between calls. contracts() is the common source of the snapshot and
 * contract routes, which is why the two agree on symbols.
 */
#include "stand_alpaca.h"

#include "test_tls.h"

#include <QDateTime>

#include <cmath>

namespace bq::testing {

namespace {

using Json = AlpacaStandIn::Json;

HttpResponse jsonAnswer(const Json& body, int delayMs = 0) {
    HttpResponse r = HttpResponse::json(200, QByteArray::fromStdString(body.dump()));
    r.delayMs = delayMs;
    return r;
}

// Reads the page number from a token made of one letter and digits: "b2" with the letter b gives
// 2. A missing or too short token, another letter or unreadable digits give 0, the first page.
int pageOf(const HttpRequest& r, char letter) {
    const QString t = r.queryValue(QStringLiteral("page_token"));
    if (t.size() < 2 || t[0] != QLatin1Char(letter)) return 0;
    return t.mid(1).toInt();
}

// Cuts "/v2/stocks/SPY/bars" down to "SPY". Only the length of the prefix is used, so the path
// must already be known to start with it.
QString symbolAfter(const QString& path, const QString& prefix, const QString& suffix = {}) {
    QString s = path.mid(prefix.size());
    if (!suffix.isEmpty() && s.endsWith(suffix)) s.chop(suffix.size());
    return s;
}

}  // namespace

AlpacaStandIn::AlpacaStandIn()
    : data_(std::make_unique<HttpServer>()),
      trading_(std::make_unique<HttpServer>()),
      paper_(std::make_unique<HttpServer>()),
      elsewhere_(std::make_unique<HttpServer>()) {
    const QSslConfiguration tls = serverTls(testCertificates().leaf);
    for (HttpServer* s : {data_.get(), trading_.get(), paper_.get(), elsewhere_.get()}) s->setTls(tls);
    install();
}

AlpacaStandIn::~AlpacaStandIn() = default;

bool AlpacaStandIn::start() {
    // Stops at the first server that cannot listen; those before it stay open and those after it
    // are not started.
    return data_->listen() && trading_->listen() && paper_->listen() && elsewhere_->listen();
}

static QString hostOf(const HttpServer& s) { return QStringLiteral("https://127.0.0.1:%1").arg(s.port()); }
QString AlpacaStandIn::dataHost() const { return hostOf(*data_); }
QString AlpacaStandIn::tradingHost() const { return hostOf(*trading_); }
QString AlpacaStandIn::paperHost() const { return hostOf(*paper_); }

QSslConfiguration AlpacaStandIn::clientTls() const { return clientTrusting({testCertificates().authority}); }

// The fourth server is left out, so a followed redirect does not show in this count.
qsizetype AlpacaStandIn::requestCount() const {
    return data_->requestCount() + trading_->requestCount() + paper_->requestCount();
}

void AlpacaStandIn::script(HttpServer& server, const QString& path, const HttpResponse& response, int times) {
    server.routeTimes("GET", path, times, response);
}

void AlpacaStandIn::redirectToElsewhere(HttpServer& server, const QString& path) {
    HttpResponse r = HttpResponse::json(302, R"({"message":"moved"})");
    r.withHeader("Location", elsewhere_->url(path).toEncoded());
    script(server, path, r);
}

// A symbol without a set spot gets one between 50 and 449 from its letters: "AB" sums to (65 + 66)
// * 7 = 917, and 917 % 400 = 117 gives 167. The order of the letters does not matter, so "BA" has
// the same spot.
double AlpacaStandIn::spotOf(const QString& symbol) const {
    if (const auto it = spots.find(symbol); it != spots.end()) return it->second;
    int sum = 0;
    for (const QChar c : symbol) sum += c.unicode() * 7;
    return 50.0 + sum % 400;
}

// Builds the whole chain anew on each call, ordered by expiry, then rising strike, then call
// before put. The seed depends on the symbol alone, so calls with the same settings give the same
// list and the pages of separate requests fit together. The default settings give 3 * 7 * 2 = 42
// contracts.
std::vector<AlpacaStandIn::Contract> AlpacaStandIn::contracts(const QString& symbol) const {
    std::vector<Contract> out;
    const double spot = spotOf(symbol);
    // The nearest multiple of 5: a spot of 167 gives a centre of 165.
    const double centre = std::round(spot / 5) * 5;
    std::uint32_t seed = 2463534242u;
    for (const QChar c : symbol) seed = seed * 31 + c.unicode();
    // A number in [0, 1) from an xorshift state shared by the whole chain. Each contract takes
    // three draws, for mid, half-spread and open interest, so an added strike or expiry shifts the
    // values of the contracts behind it.
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return double(seed % 10000) / 10000.0;
    };
    for (int d : expiryDays) {
        const QString yymmdd = today.addDays(d).toString(QStringLiteral("yyMMdd"));
        for (int k = -strikesEachSide; k <= strikesEachSide; ++k) {
            const double strike = centre + 5 * k;
            for (const bool call : {true, false}) {
                const double intrinsic = std::max(0.0, call ? spot - strike : strike - spot);
                // The time value is at least 2 and the half-spread stays below 0.10, so even a far
                // out-of-the-money contract has a positive bid.
                const double mid = intrinsic + 2.0 + 0.1 * d + next();
                const double half = 0.05 + 0.05 * next();
                // The strike is written in thousandths with eight digits: 500 becomes 00500000.
                const QString osi = symbol + yymmdd + (call ? u'C' : u'P') +
                                    QStringLiteral("%1").arg(qint64(std::llround(strike * 1000)), 8, 10, QLatin1Char('0'));
                out.push_back({osi.toStdString(), std::round((mid - half) * 100) / 100,
                               std::round((mid + half) * 100) / 100, std::round(100 + 900 * next())});
            }
        }
    }
    return out;
}

// Compares the whole list of values with a list of one, so a header that is repeated is refused
// just like one that is missing or wrong.
bool AlpacaStandIn::authorised(const HttpRequest& r) const {
    return r.headers.values("APCA-API-KEY-ID") == QList<QByteArray>{keyId} &&
           r.headers.values("APCA-API-SECRET-KEY") == QList<QByteArray>{secret};
}

HttpResponse AlpacaStandIn::refused() const { return HttpResponse::json(401, R"({"message":"unauthorized."})"); }

void AlpacaStandIn::install() {
    // Market data: stock snapshot, bars, option snapshots.
    data_->routePrefix("GET", QStringLiteral("/v2/stocks/"), [this](const HttpRequest& r) {
        if (!authorised(r)) return refused();
        if (r.path.endsWith(QStringLiteral("/snapshot"))) {
            const double s = spotOf(symbolAfter(r.path, QStringLiteral("/v2/stocks/"), QStringLiteral("/snapshot")));
            return jsonAnswer({{"latestQuote", {{"bp", s - 0.01}, {"ap", s + 0.01}, {"t", "2026-01-05T15:00:00Z"}}},
                               {"latestTrade", {{"p", s}}},
                               {"prevDailyBar", {{"c", s - 1.5}}}},
                              dataDelayMs);
        }
        if (r.path.endsWith(QStringLiteral("/bars"))) {
            const QString sym = symbolAfter(r.path, QStringLiteral("/v2/stocks/"), QStringLiteral("/bars"));
            const double s = spotOf(sym);
            // With repeatBarsToken the token is ignored: each answer holds page 0 and names "b1",
            // which gives a client an endless chain of pages to detect.
            const int page = repeatBarsToken ? 0 : pageOf(r, 'b');
            Json bars = Json::array();
            const QDate first = today.addDays(-barCount);
            // With the defaults, 30 bars at 12 a page come as pages of 12, 12 and 6.
            for (int i = page * barsPerPage; i < std::min(barCount, (page + 1) * barsPerPage); ++i) {
                // Closes rise by 1 a day and end at the spot minus 1, on the day before today.
                const double c = s - barCount + i;
                bars.push_back({{"t", first.addDays(i).toString(Qt::ISODate).toStdString() + "T05:00:00Z"},
                                {"o", c - 0.5},
                                {"h", c + 1},
                                {"l", c - 1},
                                {"c", c},
                                {"v", 1000000 + i}});
            }
            Json body{{"bars", bars}, {"symbol", sym.toStdString()}};
            if (repeatBarsToken) body["next_page_token"] = "b1";
            else if ((page + 1) * barsPerPage < barCount) body["next_page_token"] = "b" + std::to_string(page + 1);
            else body["next_page_token"] = nullptr;
            return jsonAnswer(body, dataDelayMs);
        }
        return HttpResponse::notFound();
    });
    data_->routePrefix("GET", QStringLiteral("/v1beta1/options/snapshots/"), [this](const HttpRequest& r) {
        if (!authorised(r)) return refused();
        const QString sym = symbolAfter(r.path, QStringLiteral("/v1beta1/options/snapshots/"));
        const std::vector<Contract> all = contracts(sym);
        const int page = pageOf(r, 's');
        Json snaps = Json::object();
        // The extra entries come on top of snapshotsPerPage. The chain is written after them, so a
        // chain contract of the same symbol replaces the extra one.
        if (page == 0)
            for (auto it = extraSnapshots.begin(); it != extraSnapshots.end(); ++it) snaps[it.key()] = it.value();
        // The default 42 contracts at 16 a page give pages of 16, 16 and 10.
        const int from = page * snapshotsPerPage;
        for (int i = from; i < std::min<int>(int(all.size()), from + snapshotsPerPage); ++i)
            snaps[all[i].symbol] = {{"latestQuote",
                                     {{"bp", all[i].bid}, {"ap", all[i].ask}, {"t", "2026-01-05T15:00:01.5Z"}}},
                                    {"impliedVolatility", 0.99}};
        Json body{{"snapshots", snaps}};
        body["next_page_token"] = from + snapshotsPerPage < int(all.size()) ? Json("s" + std::to_string(page + 1))
                                                                           : Json(nullptr);
        return jsonAnswer(body, dataDelayMs);
    });
    // Trading and paper: account and option contracts.
    for (HttpServer* s : {trading_.get(), paper_.get()}) {
        const bool isPaper = s == paper_.get();
        s->route("GET", QStringLiteral("/v2/account"), [this, isPaper](const HttpRequest& r) {
            if (!authorised(r)) return refused();
            return jsonAnswer({{"id", "acct"},
                               {"account_number", isPaper ? "PA3STANDIN" : "LV9STANDIN"},
                               {"status", "ACTIVE"}});
        });
        s->route("GET", QStringLiteral("/v2/options/contracts"), [this](const HttpRequest& r) {
            if (!authorised(r)) return refused();
            const int page = pageOf(r, 'c');
            // A value of 1 answers the first page normally and fails from the second on, so a
            // client can be tested with a list that breaks off midway.
            if (failContractsFrom >= 0 && page >= failContractsFrom)
                return HttpResponse::json(500, R"({"message":"internal error"})");
            const std::vector<Contract> all = contracts(r.queryValue(QStringLiteral("underlying_symbols")));
            Json list = Json::array();
            const int from = page * contractsPerPage;
            for (int i = from; i < std::min<int>(int(all.size()), from + contractsPerPage); ++i) {
                // Open interest comes as a number or as a text, as the broker sends it.
                Json oi = i % 2 ? Json(std::to_string(std::llround(all[i].oi))) : Json(all[i].oi);
                list.push_back({{"symbol", all[i].symbol}, {"open_interest", oi}, {"status", "active"}});
            }
            Json body{{"option_contracts", list}};
            // The last page has no token key at all, where the snapshot route sends null; a client
            // has to take both as the end.
            if (from + contractsPerPage < int(all.size())) body["next_page_token"] = "c" + std::to_string(page + 1);
            return jsonAnswer(body);
        });
    }
}

}  // namespace bq::testing

/*
 * Serves a made-up option chain over TLS from one fallback handler, which reads the public fields
 * at request time so that a test can change them between requests. A client goes from search
 * (months) to strikes, then to info, which packs days, strike and right into a contract id, and
 * last to snapshot, which unpacks strike and right from that id to make a quote. No table of
 * contracts is kept, so info and snapshot must agree on the id's layout.
 */
#include "stand_ibkr_portal.h"

#include "test_tls.h"

#include <cmath>

namespace bq::testing {

namespace {

using Json = IbkrPortalStandIn::Json;

HttpResponse answer(const Json& j) { return HttpResponse::json(200, QByteArray::fromStdString(j.dump())); }

const QString kApi = QStringLiteral("/v1/api");

}  // namespace

IbkrPortalStandIn::IbkrPortalStandIn() : IbkrPortalStandIn(testCertificates().selfSigned) {}

IbkrPortalStandIn::IbkrPortalStandIn(const TlsIdentity& identity) : server_(std::make_unique<HttpServer>()) {
    server_->setTls(serverTls(identity));
    install();
}

IbkrPortalStandIn::~IbkrPortalStandIn() = default;

bool IbkrPortalStandIn::start(quint16 port) { return server_->listen(port); }

void IbkrPortalStandIn::script(const QString& path, const HttpResponse& response, int times) {
    // A scripted answer is a route of its own and so comes ahead of the fallback; the User-Agent
    // check there is not made for it.
    server_->routeTimes("GET", kApi + path, times, response);
}

void IbkrPortalStandIn::install() {
    // Months: "MMMYY" of each expiry, in order, without repeats.
    auto months = [this] {
        QStringList out;
        for (const int d : expiryDays) {
            // With today at 1 January 2026, the days 5, 12, 33 and 70 fall on 6 and 13 January, 3
            // February and 12 March, which gives JAN26, FEB26, MAR26. The info path compares its
            // "month" with the same upper-case form.
            const QString m = today.addDays(d).toString(QStringLiteral("MMMyy")).toUpper();
            if (!out.contains(m)) out << m;
        }
        return out;
    };
    server_->setFallback([this, months](const HttpRequest& r) {
        if (r.header("User-Agent") != "BrindleQuayDesktop") return HttpResponse::text(403, "no user agent");
        const QString path = r.path.startsWith(kApi) ? r.path.mid(kApi.size()) : QString();
        if (path == QLatin1String("/iserver/auth/status"))
            return answer(Json{{"authenticated", authenticated}, {"connected", true}});
        if (path == QLatin1String("/iserver/secdef/search")) {
            if (!search.is_null()) return answer(search);
            if (r.queryValue(QStringLiteral("symbol")) != symbol) return answer(Json::array());
            return answer(Json::array({Json{{"conid", "756733"},
                                            {"symbol", symbol.toStdString()},
                                            {"sections", Json::array({Json{{"secType", "STK"}},
                                                                      Json{{"secType", "OPT"},
                                                                           {"months", months().join(QLatin1Char(';')).toStdString()}}})}}}));
        }
        if (path == QLatin1String("/iserver/secdef/strikes")) {
            Json calls = Json::array();
            // Spot 500 and step 5 give strikes from -250 to 1250, so the list also holds zero and
            // negative ones.
            for (int i = -150; i <= 150; ++i) calls.push_back(std::round(spot) + i * strikeStep);
            calls.push_back(std::round(spot));  // a repeat
            for (const Json& e : extraCalls) calls.push_back(e);
            return answer(Json{{"call", calls}, {"put", calls}});
        }
        if (path == QLatin1String("/iserver/secdef/info")) {
            const QString month = r.queryValue(QStringLiteral("month"));
            const double strike = r.queryValue(QStringLiteral("strike")).toDouble();
            const bool call = r.queryValue(QStringLiteral("right")) == QLatin1String("C");
            Json out = Json::array();
            for (const int d : expiryDays) {
                const QDate e = today.addDays(d);
                if (e.toString(QStringLiteral("MMMyy")).toUpper() != month) continue;
                // Five days out, a 505 call gets 100000000 + 500000 + 5050 + 1 = 100505051. The
                // strike has four digits of room, so only whole strikes from 0 to 9999 survive the
                // way back in the snapshot path.
                const long long id = 100000000LL + d * 100000LL + std::llround(strike) * 10 + (call ? 1 : 2);
                out.push_back(Json{{"conid", id}, {"maturityDate", e.toString(QStringLiteral("yyyyMMdd")).toStdString()}});
            }
            out.push_back(Json{{"conid", 1}, {"maturityDate", "2026011"}});  // another length: skipped
            return answer(out);
        }
        if (path == QLatin1String("/iserver/marketdata/snapshot")) {
            ++snapshots;
            const QString ids = r.queryValue(QStringLiteral("conids"));
            // The count is kept per "conids" text exactly as sent, so the same contracts in
            // another order are a new set and again get a first answer without prices.
            const bool first = snapshotSeen_[ids]++ == 0;
            Json rows = Json::array();
            for (const QString& id : ids.split(QLatin1Char(','))) {
                if (first) {
                    rows.push_back(Json{{"conid", id.toLongLong()}});
                    continue;
                }
                if (id == QLatin1String("756733")) {
                    if (!underlyingRow.is_null()) {
                        rows.push_back(underlyingRow);
                        continue;
                    }
                    // The last price is text with a letter in front, "C500.000000" for a spot of
                    // 500, so a reader has to strip the letter before parsing it.
                    rows.push_back(Json{{"conid", 756733},
                                        {"31", "C" + std::to_string(spot)},
                                        {"84", std::to_string(spot - 0.1)},
                                        {"86", std::to_string(spot + 0.1)},
                                        {"6509", availability.toStdString()}});
                    continue;
                }
                // Undoes the id made by the info path: 100505051 % 100000 = 5051, whose last digit
                // 1 means a call and whose rest is the strike 505.
                const long long c = id.toLongLong();
                const double strike = double((c % 100000) / 10);
                const bool call = c % 10 == 1;
                const double intrinsic = std::max(0.0, call ? spot - strike : strike - spot);
                // The 2.0 keeps quotes above zero out of the money too. At spot 500, a 490 call
                // has intrinsic 10 and mid 12, quoted 11.90 to 12.10.
                const double mid = intrinsic + 2.0;
                // Bid above ask for one strike: skipped.
                const bool crossed = std::llround(strike) == std::llround(spot) + 5 && call;
                // At spot 500 the 505 call has mid 2, so its bid is 3.00 against an ask of 2.10;
                // the 505 put keeps a normal quote.
                const double bid = crossed ? mid + 1 : mid - 0.1, ask = mid + 0.1;
                rows.push_back(Json{{"conid", c}, {"84", QString::number(bid, 'f', 2).toStdString()},
                                    {"86", QString::number(ask, 'f', 2).toStdString()}});
            }
            return answer(rows);
        }
        return HttpResponse::notFound();
    });
}

}  // namespace bq::testing

/*
 * Prices an option chain from a gateway reached over HTTPS on one host and port. Each request goes
 * through fetch, which turns transport, status and decoding failures into an IbkrError with a
 * sentence for the user; snapshot builds on it by asking twice. chain runs the steps in a fixed
 * order, since each needs the ids or prices of the one before: search, price of the underlying,
 * strikes per month, contract ids, then their quotes. The certificate accepted first is kept in
 * the shared State, and later certificates that raise TLS errors are held against it.
 */
#include <bq_desktop/live/ibkr.h>
#include <bq_desktop/live/feed_text.h>

#include <bq_desktop/live/alpaca.h>

#include <bq_api/http.h>
#include <bq_core/json_member.h>
#include <bq_core/json_text.h>
#include <bq_core/number_text.h>

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <QCoroTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace bq::desktop {

using bq_core::Json;

// Held by shared_ptr, and each coroutine that uses it takes its own copy, so the network manager
// and settings outlive an Ibkr destroyed while a request is suspended.
struct Ibkr::State {
    int port = 5000;
    IbkrSettings settings;
    QNetworkAccessManager manager;
    // Empty until acceptLoopbackCertificate first accepts a certificate; from then on that
    // function accepts only an equal one.
    std::optional<QSslCertificate> pinned;
    std::optional<QString> refused;  // the fingerprint of a certificate refused as not the trusted one
    // Shown until chain has read the availability field of the underlying, then replaced by
    // ibkrFeedText's wording.
    QString delay = QStringLiteral("IBKR (per your market-data subscriptions)");

    QDateTime now() const { return settings.now ? settings.now() : QDateTime::currentDateTimeUtc(); }
    QString address() const { return QStringLiteral("https://") + settings.host + QLatin1Char(':') + QString::number(port); }
};

namespace {

using feeds::kMinuteYears;
// The gateway's answers (a search, a strike list, a snapshot of a few hundred
// contracts) are kilobytes.
constexpr qint64 kGatewayAnswerMaxBytes = qint64(4) << 20;

// The errors a gateway with its own self-made certificate would raise: unknown issuer or wrong
// host name. Anything else, an expired certificate for example, falls to the default and the
// connection is refused.
bool overridable(QSslError::SslError e) {
    switch (e) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

using bq_core::member;

using feeds::textOf;

// Whole days from now to 21:00 UTC of the date, cut toward zero.
std::int64_t wholeDays(const QDateTime& now, const QDate& date) {
    // 21:00 UTC stands for the close on every date, here and in the time to expiry chain computes.
    // With now at 20:00 the day before, the gap is 25 h = 90000 s, which gives 1; later on the
    // expiry date itself it gives 0.
    const QDateTime close(date, QTime(21, 0), Qt::UTC);
    return now.secsTo(close) / 86400;
}

// Decides the exercise style in chain: symbols in this list are quoted as not American, all others
// as American. The match is exact, case included.
bool isIndex(const QString& s) {
    static const QStringList indexes{QStringLiteral("SPX"), QStringLiteral("NDX"), QStringLiteral("RUT"),
                                     QStringLiteral("XSP"), QStringLiteral("VIX"), QStringLiteral("DJX"),
                                     QStringLiteral("OEX")};
    return indexes.contains(s);
}

// Sends one GET and returns the decoded answer, or none when a successful answer has an empty
// body. Every other outcome is thrown. The parameters are taken by value because the coroutine
// outlives the caller's expression while it waits.
QCoro::Task<std::optional<Json>> fetch(std::shared_ptr<Ibkr::State> s, QString path, IbkrQuery query) {
    QString q;
    for (const auto& [k, v] : query) {
        // Keys and values are encoded one by one, so a separator inside a value cannot split the
        // query: the ids "1,2" go out as conids=1%2C2. StrictMode below then takes the string as
        // already encoded.
        if (!q.isEmpty()) q += QLatin1Char('&');
        q += QString::fromLatin1(QUrl::toPercentEncoding(k)) + QLatin1Char('=') +
             QString::fromLatin1(QUrl::toPercentEncoding(v));
    }
    QUrl url(s->address());
    // Callers pass paths below the API root, so "/iserver/auth/status" is requested as
    // "/v1/api/iserver/auth/status".
    url.setPath(QStringLiteral("/v1/api") + path);
    if (!q.isEmpty()) url.setQuery(q, QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "BrindleQuayDesktop");
    request.setRawHeader("Accept", "application/json");
    // Redirects are not followed: a 3xx comes back as a plain status and is refused further down,
    // so the request stays on the configured address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const bq_api::HttpLimits limits{.deadlineMs = s->settings.answerMs,
                                    .inactivityMs = s->settings.answerMs,
                                    .connectMs = s->settings.connectMs,
                                    .totalMs = s->settings.answerMs,
                                    .maxBytes = kGatewayAnswerMaxBytes};
    const bq_api::HttpResult r = co_await bq_api::sendHttp(s->manager, request, QByteArray("GET"), std::nullopt, limits);
    const QString address = s->address();
    // Built once because two outcomes share it: a connection that timed out and a socket error
    // that means nobody is listening.
    const QString absent = QStringLiteral("No IBKR Client Portal Gateway on ") + address +
                           QStringLiteral(". Start it and sign in, then try again.");
    // Failures of the exchange are handled before the status and body are looked at. A timeout
    // while connecting means there is no gateway; one after that means a gateway that is too slow,
    // and the message gives the limit in seconds.
    if (r.failure == bq_api::HttpResult::Failure::TimedOut) {
        if (r.connectTimedOut) throw IbkrError(absent);
        throw IbkrError(QStringLiteral("The IBKR gateway on ") + address + QStringLiteral(" did not answer within ") +
                        QString::fromStdString(bq_core::doubleTextBare(s->settings.answerMs / 1000.0)) +
                        QStringLiteral(" s."));
    }
    // The shift turns the byte limit back into megabytes for the text: 4 << 20 bytes reads as 4
    // MB.
    if (r.tooLarge)
        throw IbkrError(QStringLiteral("The IBKR gateway on ") + address +
                        QStringLiteral(" sent an answer larger than %1 MB; it was not read.").arg(kGatewayAnswerMaxBytes >> 20));
    if (r.cutShort)
        throw IbkrError(QStringLiteral("The answer of the IBKR gateway on ") + address +
                        QStringLiteral(" was cut short. Try again."));
    // Must come before the general transport branch, which would report the refused handshake as
    // an ordinary network error. The sslErrors handler set up in the constructor fills in the
    // refused fingerprint; both fingerprints travel with the exception so that the caller can show
    // or store them.
    if (r.failure == bq_api::HttpResult::Failure::Transport && s->refused && s->settings.trustedFingerprint)
        throw IbkrCertificateChanged(
            QStringLiteral("The gateway on ") + address +
                QStringLiteral(" presented a certificate other than the one trusted for this port (SHA-256 now ") +
                *s->refused + QStringLiteral(", trusted before ") + *s->settings.trustedFingerprint +
                QStringLiteral("). Nothing was read. If you reinstalled or renewed the gateway, check the new fingerprint and trust it."),
            *s->refused, *s->settings.trustedFingerprint);
    if (r.failure == bq_api::HttpResult::Failure::Transport) {
        // Error names that mean no connection could be made; they get the advice to start the
        // gateway. Other names, TLS failures among them, fall through to the message with the raw
        // error text.
        static const QStringList socket{QStringLiteral("ConnectionRefusedError"), QStringLiteral("HostNotFoundError"),
                                        QStringLiteral("TimeoutError"),
                                        QStringLiteral("NetworkSessionFailedError"),
                                        QStringLiteral("TemporaryNetworkFailureError"),
                                        QStringLiteral("UnknownNetworkError")};
        if (r.errorCode == QLatin1String("RemoteHostClosedError"))
            throw IbkrError(QStringLiteral("The IBKR gateway on ") + address +
                            QStringLiteral(" closed the connection before answering. Try again."));
        if (socket.contains(r.errorCode)) throw IbkrError(absent);
        throw IbkrError(QStringLiteral("IBKR gateway: ") + r.errorText);
    }
    const QString body = QString::fromUtf8(bq_api::utf8Body(r.body, r.contentType));
    // Tested before the general 4xx branch so that the user is told to sign in instead of seeing a
    // bare status number.
    if (r.status == 401)
        throw IbkrError(QStringLiteral("The gateway is not signed in: open ") + address +
                        QStringLiteral(" and log in with your IBKR account."));
    // At most 200 characters of the body are quoted, which keeps a whole error page out of the
    // message.
    if (r.status >= 400)
        throw IbkrError(QStringLiteral("IBKR gateway ") + QString::number(r.status) + QStringLiteral(": ") +
                        (body.size() > 200 ? body.left(200) : body));
    if (r.status >= 300) throw IbkrError(QStringLiteral("IBKR gateway ") + QString::number(r.status) + QStringLiteral(": redirect refused"));
    // An empty body is not an error here. Callers treat none as no data: status reports not
    // authenticated, and chain finds no symbol or skips the strike.
    if (body.isEmpty()) co_return std::nullopt;
    const QByteArray utf8 = body.toUtf8();
    Json j = bq_core::tryDecodeJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (j.is_discarded()) throw IbkrError(QStringLiteral("IBKR gateway answered ") + path + QStringLiteral(" with something other than JSON."));
    co_return std::optional<Json>(std::move(j));
}

// The second of two snapshots 800 ms apart (the gateway's first answer is
// often empty while it subscribes).
QCoro::Task<std::vector<Json>> snapshot(std::shared_ptr<Ibkr::State> s, QStringList ids, QString fields) {
    IbkrQuery query;
    query.append({QStringLiteral("conids"), ids.join(QLatin1Char(','))});
    query.append({QStringLiteral("fields"), fields});
    // The answer is dropped, since this call only starts the subscription, but a failure still
    // throws and ends the snapshot before the wait.
    co_await fetch(s, QStringLiteral("/iserver/marketdata/snapshot"), query);
    QTimer gap;
    gap.setSingleShot(true);
    gap.start(s->settings.snapshotGapMs);
    co_await gap;
    const std::optional<Json> second = co_await fetch(s, QStringLiteral("/iserver/marketdata/snapshot"), query);
    // Only objects are kept, so callers can look up members in each row without checking. An
    // absent answer or one that is not an array gives no rows.
    std::vector<Json> rows;
    if (second && second->is_array())
        for (const Json& e : *second)
            if (e.is_object()) rows.push_back(e);
    co_return rows;
}

}  // namespace

// Trust on first use for a gateway on this machine. Returns true when the given errors may be
// ignored, and stores the certificate in pinned only after all checks have passed, so a refused
// one leaves no trace there.
bool acceptLoopbackCertificate(const QString& host, const QList<QSslError>& errors, const QSslCertificate& presented,
                               std::optional<QSslCertificate>& pinned) {
    // Compared as text with two spellings only; another loopback form such as "::1" is refused.
    if (host != QLatin1String("localhost") && host != QLatin1String("127.0.0.1")) return false;
    if (errors.isEmpty() || presented.isNull()) return false;
    // One unacceptable error is enough to refuse. An error that names a certificate must name the
    // presented one, so a complaint about another certificate in the chain is not waved through.
    for (const QSslError& e : errors) {
        if (!overridable(e.error())) return false;
        if (!e.certificate().isNull() && e.certificate() != presented) return false;
    }
    if (pinned) return *pinned == presented;
    pinned = presented;
    return true;
}

// Formats the SHA-256 digest as upper-case hex pairs joined by colons: bytes 0a ff become "0A:FF",
// and the full 32 bytes give 95 characters.
QString ibkrFingerprint(const QSslCertificate& certificate) {
    const QByteArray hex = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QString out;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        if (!out.isEmpty()) out += QLatin1Char(':');
        out += QLatin1String(hex.mid(i, 2));
    }
    return out;
}

// Reads a price that may be a JSON number or decorated text by keeping only digits, "." and "-":
// "C189.50" gives 189.5 and "1,234.5" gives 1234.5. Zero and negative values count as absent, so a
// bid of 0 makes a quote one-sided.
std::optional<double> ibkrNumber(const Json& value) {
    if (value.is_null()) return std::nullopt;
    const QString text = textOf(value);
    std::string kept;
    for (const QChar c : text)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('-'))
            kept.push_back(char(c.unicode()));
    const std::optional<double> v = bq_core::parseDouble(kept);
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    return v;
}

// "D" is looked for first, so a text holding both letters is reported as delayed rather than
// real-time.
QString ibkrFeedText(const QString& availability) {
    if (availability.contains(QLatin1Char('D'))) return QStringLiteral("IBKR delayed (your subscription)");
    if (availability.contains(QLatin1Char('R'))) return QStringLiteral("IBKR real-time (your subscription)");
    return QStringLiteral("IBKR (per your subscriptions)");
}

Ibkr::Ibkr(int port, IbkrSettings settings) : s_(std::make_shared<State>()) {
    s_->port = port;
    s_->settings = std::move(settings);
    // Requests go straight to the gateway even when the application or system has a proxy
    // configured, as a proxy could not reach this machine's own loopback address.
    s_->manager.setProxy(QNetworkProxy::NoProxy);
    // A plain pointer on purpose: a shared_ptr in the handler would make State own itself through
    // its manager and never be freed. It stays valid because the connection ends with the manager,
    // which is a member of State.
    State* s = s_.get();
    QObject::connect(&s_->manager, &QNetworkAccessManager::sslErrors, &s_->manager,
                     [s](QNetworkReply* reply, const QList<QSslError>& errors) {
                         // Falls back to the certificate named by the first error when the reply
                         // carries none, so there is something to compare.
                         QSslCertificate presented = reply->sslConfiguration().peerCertificate();
                         if (presented.isNull() && !errors.isEmpty()) presented = errors.first().certificate();
                         // A port whose certificate was trusted before takes only that one.
                         if (!s->pinned && s->settings.trustedFingerprint && !presented.isNull() &&
                             ibkrFingerprint(presented).compare(*s->settings.trustedFingerprint, Qt::CaseInsensitive) != 0) {
                             // Returning without ignoreSslErrors lets the handshake fail; fetch
                             // then finds this fingerprint and throws IbkrCertificateChanged. This
                             // check applies only until a certificate is pinned, after which the
                             // pinned one is compared instead.
                             s->refused = ibkrFingerprint(presented);
                             return;
                         }
                         if (acceptLoopbackCertificate(reply->url().host(), errors, presented, s->pinned))
                             reply->ignoreSslErrors(errors);
                     });
}

// Ends requests still in flight rather than letting them run to their time limit. Their coroutines
// hold State themselves, so it is freed when the last of them is done.
Ibkr::~Ibkr() {
    for (QNetworkReply* r : s_->manager.findChildren<QNetworkReply*>()) r->abort();
}

int Ibkr::port() const { return s_->port; }
// None until a certificate has been accepted, so it has a value only after a request has got as
// far as the TLS handshake.
std::optional<QString> Ibkr::fingerprint() const {
    return s_->pinned ? std::optional<QString>(ibkrFingerprint(*s_->pinned)) : std::nullopt;
}
QString Ibkr::gatewayAddress() const { return s_->address(); }
QString Ibkr::delayText() const { return s_->delay; }

QCoro::Task<std::optional<Json>> Ibkr::get(QString path, IbkrQuery query) {
    // Copied before the first suspension, because this object may be gone when the coroutine
    // resumes; after this line only the local is used.
    std::shared_ptr<State> s = s_;
    std::optional<Json> j = co_await fetch(s, path, query);
    co_return j;
}

QCoro::Task<QString> Ibkr::status() {
    std::shared_ptr<State> s = s_;
    const IbkrQuery none;
    const std::optional<Json> j = co_await fetch(s, QStringLiteral("/iserver/auth/status"), none);
    const Json& auth = j ? member(*j, "authenticated") : Json();
    // Only a JSON true counts. A missing member, an empty answer or the text "true" all lead to
    // the sign-in message.
    if (auth.is_boolean() && auth.get<bool>()) co_return QStringLiteral("IBKR gateway connected");
    throw IbkrError(QStringLiteral("The gateway is running but not authenticated: sign in at ") + s->address() +
                    QStringLiteral("."));
}

// Returns quotes month by month in the order the gateway sends its rows, not sorted. Throws for a
// bad or unknown symbol, a missing price or an empty result. Contract ids are asked for one strike
// and side at a time, so 40 strikes in each of three months take 240 requests before any option
// quote is read.
QCoro::Task<std::vector<bq::data::Quote>> Ibkr::chain(QString symbol, int days, double rate) {
    std::shared_ptr<State> s = s_;
    // The symbol goes into the gateway's queries.
    if (!isAlpacaSymbol(symbol)) throw IbkrError(alpacaSymbolError(symbol));

    IbkrQuery searchQuery;
    searchQuery.append({QStringLiteral("symbol"), symbol});
    const std::optional<Json> found = co_await fetch(s, QStringLiteral("/iserver/secdef/search"), searchQuery);
    Json entry;
    if (found && found->is_array() && !found->empty()) {
        // The first match is the fallback; an entry whose own symbol equals the one asked for
        // takes its place.
        entry = (*found)[0];
        for (const Json& e : *found)
            if (textOf(member(e, "symbol")).toUpper() == symbol) {
                entry = e;
                break;
            }
    }
    if (!entry.is_object() || entry.empty()) throw IbkrError(QStringLiteral("IBKR does not know ") + symbol);
    const QString underlying = textOf(member(entry, "conid"));

    const QStringList underIds{underlying};
    const std::vector<Json> under = co_await snapshot(s, underIds, QStringLiteral("31,84,86,6509"));
    const Json row = under.empty() ? Json::object() : under.front();
    // As used here, field 84 is the bid, 86 the ask and 31 the last price.
    const auto bid = ibkrNumber(member(row, "84")), ask = ibkrNumber(member(row, "86")), last = ibkrNumber(member(row, "31"));
    std::optional<double> spot;
    // The midpoint is preferred, so 99 bid and 101 ask give 100; the last price serves only when a
    // side is missing.
    if (bid && ask) spot = (*bid + *ask) / 2;
    else spot = last;
    if (!spot) throw IbkrError(QStringLiteral("no price for ") + symbol + QStringLiteral(" (market-data subscription?)"));
    const double S = *spot;
    s->delay = ibkrFeedText(textOf(member(row, "6509")));

    // The months of all option sections are gathered in the gateway's order, from texts split at
    // ";". With none, the loop below does not run and the call ends in the "no two-sided option
    // quotes" error.
    QStringList months;
    const Json& sections = member(entry, "sections");
    if (sections.is_array())
        for (const Json& sec : sections)
            if (textOf(member(sec, "secType")) == QLatin1String("OPT"))
                for (const QString& m : textOf(member(sec, "months")).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                    months << m;
    // Read once, so the expiry filter, the time to expiry and the timestamp of all quotes agree,
    // however long the requests take.
    const QDateTime now = s->now();
    const bq::data::TimePoint stamp(std::chrono::microseconds(now.toMSecsSinceEpoch() * 1000));
    const bool american = !isIndex(symbol);

    std::vector<bq::data::Quote> quotes;
    for (qsizetype mi = 0; mi < std::min<qsizetype>(3, months.size()); ++mi) {
        const QString month = months[mi];
        IbkrQuery strikesQuery;
        strikesQuery.append({QStringLiteral("conid"), underlying});
        strikesQuery.append({QStringLiteral("sectype"), QStringLiteral("OPT")});
        strikesQuery.append({QStringLiteral("month"), month});
        const std::optional<Json> strikesAnswer = co_await fetch(s, QStringLiteral("/iserver/secdef/strikes"), strikesQuery);
        // A set, so repeated strikes are asked for once and come out ascending. Only the "call"
        // list is read; puts are requested at the same strikes.
        std::set<double> unique;
        const Json& calls = strikesAnswer ? member(*strikesAnswer, "call") : Json();
        if (calls.is_array())
            for (const Json& c : calls) {
                if (!c.is_number()) throw IbkrError(QStringLiteral("IBKR gateway: a strike of ") + month + QStringLiteral(" is not a number"));
                const double k = c.get<double>();
                // Keeps strikes within 12 % of the spot: at a spot of 100, 90 is kept and 115 is
                // dropped.
                if (std::isfinite(k) && std::abs(k / S - 1) <= 0.12) unique.insert(k);
            }
        std::vector<double> strikes(unique.begin(), unique.end());
        if (strikes.size() > 40) strikes.resize(40);

        // What a quote needs but is not read from the snapshot rows; it is remembered here under
        // the contract id until the prices arrive.
        struct Contract {
            QDate expiry;
            double strike;
            bool call;
        };
        std::map<QString, Contract> recorded;
        // The map sorts ids as text, so this list keeps the order in which they were found, each
        // id once, for cutting into batches.
        QStringList order;
        for (const double k : strikes)
            for (int side = 0; side < 2; ++side) {
                const QString right = side == 0 ? QStringLiteral("C") : QStringLiteral("P");
                IbkrQuery infoQuery;
                infoQuery.append({QStringLiteral("conid"), underlying});
                infoQuery.append({QStringLiteral("sectype"), QStringLiteral("OPT")});
                infoQuery.append({QStringLiteral("month"), month});
                infoQuery.append({QStringLiteral("strike"), QString::fromStdString(bq_core::doubleText(k))});
                infoQuery.append({QStringLiteral("right"), right});
                const std::optional<Json> info = co_await fetch(s, QStringLiteral("/iserver/secdef/info"), infoQuery);
                if (!info || !info->is_array()) continue;
                for (const Json& e : *info) {
                    const QString md = textOf(member(e, "maturityDate"));
                    if (md.size() != 8) continue;
                    const QDate date = QDate::fromString(md, QStringLiteral("yyyyMMdd"));
                    // Dates more than the requested number of whole days away are dropped here,
                    // before their quotes are asked for.
                    if (!date.isValid() || wholeDays(now, date) > days) continue;
                    const QString id = textOf(member(e, "conid"));
                    if (!recorded.count(id)) order << id;
                    recorded[id] = {date, k, right == QLatin1String("C")};
                }
            }
        // Splits the ids into requests of at most 100: 240 ids go out as 100, 100 and 40. Each
        // batch costs two requests and the wait between them.
        for (qsizetype b = 0; b < order.size(); b += 100) {
            const QStringList batch = order.mid(b, 100);
            const std::vector<Json> rows = co_await snapshot(s, batch, QStringLiteral("84,86"));
            for (const Json& r : rows) {
                // Rows are matched by contract id, not by position, so a missing, reordered or
                // unknown row cannot give a contract another one's price.
                const auto it = recorded.find(textOf(member(r, "conid")));
                if (it == recorded.end()) continue;
                const auto qb = ibkrNumber(member(r, "84")), qa = ibkrNumber(member(r, "86"));
                // Both sides must be present and not crossed; equal bid and ask are accepted.
                if (!qb || !qa || *qb > *qa) continue;
                const Contract& c = it->second;
                const QDateTime close(c.expiry, QTime(21, 0), Qt::UTC);
                bq::data::Quote q;
                q.underlying = symbol.toStdString();
                q.expiry = c.expiry.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
                q.strike = c.strike;
                q.call = c.call;
                q.american = american;
                q.price = (*qb + *qa) / 2;
                q.spot = S;
                // Seconds to the close over 365 days of seconds: ten days are 864000 / 31536000,
                // about 0.0274. The floor of one minute keeps the value positive at or after the
                // close.
                q.T = std::max(double(now.secsTo(close)) / 3.1536e7, kMinuteYears);
                q.r = rate;
                q.q = 0;
                q.bid = *qb;
                q.ask = *qa;
                q.contract = it->first.toStdString();
                q.ts = stamp;
                quotes.push_back(q);
            }
        }
    }
    // An empty result is an error, so a caller that gets a vector can rely on at least one quote.
    if (quotes.empty()) throw IbkrError(QStringLiteral("no two-sided option quotes for ") + symbol + QStringLiteral(" from the gateway"));
    co_return quotes;
}

}  // namespace bq::desktop

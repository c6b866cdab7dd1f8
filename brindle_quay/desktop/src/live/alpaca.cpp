/*
 * Reads spot prices, daily bars, option quotes and account status from Alpaca's JSON API over
 * HTTPS, as coroutines that report failure by throwing AlpacaError. Requests pass through fetch,
 * which checks the host, adds the key headers and limits, and turns a bad answer into an error;
 * get adds the decoding into a JSON object. Option chains call fetch directly and read each page
 * with a streaming reader, then merge pages and open interest into sorted quotes. The coroutines
 * share one State through a shared_ptr, so it outlives an Alpaca object destroyed while a request
 * is pending, and its closed flag tells them to stop.
 */
#include <bq_desktop/live/alpaca.h>
#include <bq_desktop/live/feed_text.h>

#include <bq_api/http.h>
#include <bq_core/json_member.h>
#include <bq_core/json_text.h>
#include <bq_core/datetime.h>
#include <bq_core/number_text.h>
#include <bq_core/utf8.h>
#include <bq_data/quote_table.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace bq::desktop {

using bq_core::Json;

// Held by shared_ptr from the Alpaca object and from running coroutines. "own" is filled only when
// the settings bring no manager; "manager" points at whichever is in use and turns null if a
// manager from outside is destroyed first.
struct Alpaca::State {
    AlpacaConfig config;
    AlpacaSettings settings;
    std::unique_ptr<QNetworkAccessManager> own;
    QPointer<QNetworkAccessManager> manager;
    bool closed = false;

    // A clock in the settings replaces the system clock. QDateTime counts milliseconds, so the
    // value is multiplied by 1000 to reach the microseconds of TimePoint.
    bq::data::TimePoint now() const {
        const QDateTime t = settings.now ? settings.now() : QDateTime::currentDateTimeUtc();
        return bq::data::TimePoint(std::chrono::microseconds(t.toMSecsSinceEpoch() * 1000));
    }
};

namespace {

using feeds::kMinuteYears;
// A page of a thousand option snapshots is a few hundred kilobytes.
constexpr qint64 kAlpacaAnswerMaxBytes = qint64(32) << 20;

// A positive finite number, or a text holding one.
std::optional<double> positive(const Json& j) {
    std::optional<double> v;
    if (j.is_number()) v = j.get<double>();
    else if (j.is_string()) v = bq_core::parseDouble(j.get<std::string>());
    // The isfinite test is needed beside the comparison because NaN <= 0 is false. Zero counts as
    // no price, so a bid of 0 makes a quote one-sided.
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    return v;
}

using bq_core::member;

// A member that is a non-empty text, else none.
std::optional<QString> tokenOf(const Json& j) {
    const Json& t = member(j, "next_page_token");
    // A null, missing or empty token all mean the same to the paging loops: this was the last
    // page.
    if (!t.is_string() || t.get<std::string>().empty()) return std::nullopt;
    return QString::fromStdString(t.get<std::string>());
}

using feeds::textOf;

// Error bodies can be whole HTML pages; the limit of 200 UTF-16 units keeps the text shown to the
// user short.
QString clipped(const QString& text) { return text.size() <= 200 ? text : text.left(200); }

// The broker's message in an error answer.
QString brokerMessage(const QByteArray& utf8) {
    const Json j = bq_core::tryDecodeJson(bq_core::toView(utf8));
    if (!j.is_discarded() && j.is_object()) {
        // Without a "message" member, or when the body is not a JSON object, the raw body itself
        // is clipped and shown, so the user still sees what was answered.
        const auto it = j.find("message");
        if (it != j.end()) return clipped(textOf(*it));
    }
    return clipped(QString::fromUtf8(utf8));
}

// Accepts any valid JSON value, arrays and plain numbers included; a caller that needs an object
// has to test for it, as get does.
std::optional<Json> decodeBody(const QByteArray& body) {
    Json j = bq_core::tryDecodeJson(bq_core::toView(body));
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// Keeps the first ten characters of the ISO text, so 2025-03-14T20:15:00Z gives 2025-03-14. The
// day is the UTC day, not the local one.
QString dateText(bq::data::TimePoint t) {
    return QString::fromStdString(bq_core::isoUtcFromMicros(t.time_since_epoch().count()).substr(0, 10));
}

std::int64_t micros(bq::data::TimePoint t) { return t.time_since_epoch().count(); }

}  // namespace

// The symbol becomes part of a URL path, so "/", "?" and "%" must not pass. The ranges are spelled
// out in ASCII because QChar::isLetter would also accept letters of other scripts. The methods
// that take a symbol call this before sending anything.
bool isAlpacaSymbol(const QString& symbol) {
    if (symbol.isEmpty() || symbol.size() > 21) return false;
    for (const QChar c : symbol) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                        u == '-';
        if (!ok) return false;
    }
    return true;
}

QString alpacaSymbolError(const QString& symbol) {
    Q_UNUSED(symbol);
    // States the limits tested in isAlpacaSymbol; a change to one needs the same change here.
    return QStringLiteral("A symbol is 1 to 21 letters, digits, \".\" or \"-\".");
}

Alpaca::Alpaca(AlpacaConfig config, AlpacaSettings settings) : s_(std::make_shared<State>()) {
    s_->config = std::move(config);
    s_->settings = std::move(settings);
    // Read from s_->settings, since the parameter has just been moved from. A manager given by the
    // caller is not owned here and has to be kept alive by the caller.
    if (s_->settings.manager) {
        s_->manager = s_->settings.manager;
    } else {
        s_->own = std::make_unique<QNetworkAccessManager>();
        s_->manager = s_->own.get();
    }
}

Alpaca::~Alpaca() { close(); }

const AlpacaConfig& Alpaca::config() const { return s_->config; }

void Alpaca::close() {
    // Makes a second call harmless, which matters because the destructor calls close again after
    // an explicit one.
    if (s_->closed) return;
    // Set before the replies are aborted, so that a fetch resumed by the abort finds the flag and
    // reports a closed connection instead of a transport failure.
    s_->closed = true;
    if (s_->manager)
        for (QNetworkReply* r : s_->manager->findChildren<QNetworkReply*>()) r->abort();
}

namespace {

// One GET with the key headers: the answer body of a 2xx status, else the
// failure as an AlpacaError.
QCoro::Task<QByteArray> fetch(std::shared_ptr<Alpaca::State> s, QString host, QString path, AlpacaQuery query) {
    const AlpacaHosts& hosts = s->settings.hosts;
    // The request will carry the account keys, so the host must equal one of the three configured
    // ones exactly, and must also be https with no path of its own. A configured host ending in
    // "/" has the path "/" and is refused.
    const bool known = !host.isEmpty() && (host == hosts.data || host == hosts.trading || host == hosts.paper);
    const QUrl base(host);
    if (!known || base.scheme() != QLatin1String("https") || base.host().isEmpty() || !base.path().isEmpty())
        throw AlpacaError(QStringLiteral("host not allowed"));
    if (s->closed || !s->manager) throw AlpacaError(QStringLiteral("The Alpaca connection was closed."));

    QUrl url = base;
    url.setPath(path);
    QUrlQuery q;
    // Empty values are left out, which lets the paging loops pass an empty page_token for the
    // first page. Values are percent-encoded beforehand because QUrlQuery leaves a "+" as it is,
    // and servers commonly read that as a space.
    for (const auto& [k, v] : query)
        if (!v.isEmpty()) q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    if (!q.isEmpty()) url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);

    QNetworkRequest request(url);
    request.setRawHeader("APCA-API-KEY-ID", s->config.keyId.toUtf8());
    request.setRawHeader("APCA-API-SECRET-KEY", s->config.secret.toUtf8());
    request.setRawHeader("Accept", "application/json");
    // The key headers must never follow a redirect to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (s->settings.tls) request.setSslConfiguration(*s->settings.tls);
    const bq_api::HttpLimits limits{.deadlineMs = s->settings.answerMs,
                                    .inactivityMs = s->settings.answerMs,
                                    .connectMs = s->settings.connectMs,
                                    .totalMs = s->settings.answerMs,
                                    .maxBytes = kAlpacaAnswerMaxBytes};
    const bq_api::HttpResult r = co_await bq_api::sendHttp(*s->manager, request, QByteArray("GET"), std::nullopt, limits);

    // Tested again because close may have run while the request was pending, and ahead of the
    // failure kinds because an aborted reply would otherwise be reported as one of them.
    if (s->closed) throw AlpacaError(QStringLiteral("The Alpaca connection was closed."));
    if (r.failure == bq_api::HttpResult::Failure::TimedOut) {
        if (r.connectTimedOut)
            throw AlpacaError(
                QStringLiteral("Could not connect to Alpaca within %1 s.").arg(s->settings.connectMs / 1000.0));
        throw AlpacaError(QStringLiteral("Alpaca did not answer within %1 s.").arg(s->settings.answerMs / 1000.0));
    }
    // The transfer problems are dealt with before the status is looked at: a 200 says nothing
    // about whether the whole body arrived. The shift by 20 turns the byte limit back into the 32
    // shown in the message.
    if (r.tooLarge)
        throw AlpacaError(QStringLiteral("Alpaca sent an answer larger than %1 MB; it was not read.")
                              .arg(kAlpacaAnswerMaxBytes >> 20));
    if (r.cutShort) throw AlpacaError(QStringLiteral("The answer of Alpaca was cut short. Try again."));
    if (r.failure == bq_api::HttpResult::Failure::Transport)
        throw AlpacaError(QStringLiteral("Could not reach Alpaca: ") + r.errorText);

    const QByteArray body = bq_api::utf8Body(r.body, r.contentType);
    const QString status = QString::number(r.status);
    if (r.status == 401 || r.status == 403)
        throw AlpacaError(QStringLiteral("Alpaca refused the keys or the feed (") + status + QStringLiteral("): ") +
                          brokerMessage(body));
    if (r.status == 429) throw AlpacaError(QStringLiteral("Alpaca rate limit reached; refresh less often."));
    // With the manual redirect policy a 3xx comes back as an ordinary answer and ends here, so its
    // target is never requested.
    if (r.status >= 300 && r.status < 400)
        throw AlpacaError(QStringLiteral("Alpaca ") + status + QStringLiteral(": redirect refused"));
    if (r.status >= 300 || r.status < 200)
        throw AlpacaError(QStringLiteral("Alpaca ") + status + QStringLiteral(": ") + brokerMessage(body));
    co_return body;
}

// Returns the error rather than throwing it, so that the throw stays visible in the callers, get
// and chain.
AlpacaError notAnObject(const QString& path) {
    return AlpacaError(QStringLiteral("Alpaca answered ") + path + QStringLiteral(" with something other than a JSON object."));
}

// The members a snapshot page is read for, taken while the text is decoded:
// "snapshots" (contract to its "latestQuote" "bp", "ap" and "t") and
// "next_page_token"; everything else is passed over without being built.
class SnapshotPageReader {
public:
    // In the order of the text. A contract named twice on a page gives two entries; chain merges
    // them.
    std::vector<std::pair<std::string, Json>> entries;
    std::optional<QString> token;
    // Tells a root object from a root array or scalar, which would also parse without error.
    bool rootIsObject = false;

    // This and the other value callbacks lead to scalar, which alone decides whether a value is
    // kept. Returning true carries the parse on.
    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
    bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return scalar(Json(nullptr)); }
    bool start_object(std::size_t) {
        // Returning false stops the parse, so nesting beyond the limit refuses the whole page,
        // even inside a member that would have been passed over.
        if (depth_ >= bq_core::kJsonMaxDepth) return false;
        if (depth_ == 0) rootIsObject = true;
        // depth_ still counts only the containers around the object being opened. In
        // {"snapshots":{"X":{"latestQuote":{"bp":1.2}}}} the root opens at 0, "snapshots" at 1,
        // "X" at 2 and "latestQuote" at 3, and "bp" is then read at 4. These tests must come
        // before ++depth_ and before key_ is cleared.
        if (depth_ == 2 && inSnapshots_) {
            entries.emplace_back(key_, Json::object());
            inEntry_ = true;
        }
        if (depth_ == 3 && inEntry_ && key_ == "latestQuote") inQuote_ = true;
        if (depth_ == 1) inSnapshots_ = key_ == "snapshots";
        ++depth_;
        key_.clear();
        return true;
    }
    bool end_object() {
        // Lowered first, so each test below matches the object that has just closed: the quote
        // brings the depth from 4 to 3, the contract from 3 to 2 and "snapshots" from 2 to 1.
        --depth_;
        if (depth_ == 3) inQuote_ = false;
        if (depth_ == 2) inEntry_ = false;
        if (depth_ == 1) inSnapshots_ = false;
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ >= bq_core::kJsonMaxDepth) return false;
        ++depth_;
        key_.clear();
        // Stores the depth inside the array, which is what scalar compares with to tell an array
        // element from an object member.
        arrays_.push_back(depth_);
        return true;
    }
    bool end_array() {
        --depth_;
        arrays_.pop_back();
        return true;
    }
    bool key(Json::string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool scalar(Json v) {
        // True when the innermost open container is an array, whose elements have no key. An
        // object inside that array lies one level deeper, so its members are not taken for
        // elements.
        const bool inArray = !arrays_.empty() && arrays_.back() == depth_;
        // A token that is not text clears any earlier one, so the last "next_page_token" of the
        // page decides.
        if (!inArray && depth_ == 1 && key_ == "next_page_token")
            token = v.is_string() ? std::optional<QString>(QString::fromStdString(v.get<std::string>())) : std::nullopt;
        // entries.back() exists here because inQuote_ is set only while inEntry_ is, and that
        // follows the emplace_back of the contract.
        if (!inArray && depth_ == 4 && inQuote_ && (key_ == "bp" || key_ == "ap" || key_ == "t"))
            entries.back().second["latestQuote"][key_] = std::move(v);
        return true;
    }
    int depth_ = 0;
    bool inSnapshots_ = false, inEntry_ = false, inQuote_ = false;
    std::string key_;
    std::vector<int> arrays_;
};

}  // namespace

// Gives none for malformed text or a root that is not an object. An object without "snapshots" is
// a valid page with no entries.
std::optional<AlpacaSnapshotPage> decodeSnapshotPage(const QByteArray& body) {
    SnapshotPageReader reader;
    const char* b = body.constData();
    if (!Json::sax_parse(b, b + body.size(), &reader) || !reader.rootIsObject) return std::nullopt;
    AlpacaSnapshotPage page;
    page.entries = std::move(reader.entries);
    if (reader.token && !reader.token->isEmpty()) page.next = reader.token;
    return page;
}

// The parameters are taken by value because the coroutine outlives the call expression; references
// to temporaries would dangle once it is suspended. The path is still needed after the wait, for
// the error.
QCoro::Task<Json> Alpaca::get(QString host, QString path, AlpacaQuery query) {
    const QByteArray body = co_await fetch(s_, host, path, query);
    std::optional<Json> j = decodeBody(body);
    if (!j || !j->is_object()) throw notAnObject(path);
    co_return std::move(*j);
}

QCoro::Task<QString> Alpaca::check() {
    // The local copy keeps State alive across the wait even if the Alpaca object is destroyed
    // meanwhile; the code after co_await reads s, not s_.
    std::shared_ptr<State> s = s_;
    const QString host = s->config.paper ? s->settings.hosts.paper : s->settings.hosts.trading;
    const AlpacaQuery none;
    const Json account = co_await get(host, QStringLiteral("/v2/account"), none);
    co_return (s->config.paper ? QStringLiteral("Paper") : QStringLiteral("Live")) + QStringLiteral(" account ") +
        textOf(member(account, "account_number")) + QStringLiteral(" (") + textOf(member(account, "status")) +
        QStringLiteral(")");
}

QCoro::Task<AlpacaSpot> Alpaca::spot(QString symbol) {
    std::shared_ptr<State> s = s_;
    if (!isAlpacaSymbol(symbol)) throw AlpacaError(alpacaSymbolError(symbol));
    const AlpacaQuery query{{QStringLiteral("feed"), s->config.stockFeed}};
    const Json j = co_await get(s->settings.hosts.data, QStringLiteral("/v2/stocks/") + symbol + QStringLiteral("/snapshot"),
                                query);
    const std::optional<double> bid = positive(member(member(j, "latestQuote"), "bp"));
    const std::optional<double> ask = positive(member(member(j, "latestQuote"), "ap"));
    const std::optional<double> last = positive(member(member(j, "latestTrade"), "p"));
    const std::optional<double> prev = positive(member(member(j, "prevDailyBar"), "c"));
    std::optional<double> price;
    // The middle of the quote is preferred: 99 and 101 give 100. A missing side or a crossed quote
    // such as 101 and 99 falls back to the last trade, and without that there is no price.
    if (bid && ask && *bid <= *ask) price = (*bid + *ask) / 2;
    else price = last;
    if (!price)
        throw AlpacaError(QStringLiteral("no price for ") + symbol + QStringLiteral(" on the ") + s->config.stockFeed +
                          QStringLiteral(" feed"));
    co_return AlpacaSpot{.price = *price, .previousClose = prev, .lastTrade = last};
}

QCoro::Task<std::vector<AlpacaBar>> Alpaca::bars(QString symbol, int days) {
    std::shared_ptr<State> s = s_;
    if (!isAlpacaSymbol(symbol)) throw AlpacaError(alpacaSymbolError(symbol));
    // Widened to 64 bits before multiplying, since a single day is 86,400,000,000 microseconds.
    // The window starts at this exact instant, not at midnight.
    const std::int64_t startUs = micros(s->now()) - std::int64_t(days) * 86'400'000'000LL;
    const QString start = QString::fromStdString(bq_core::isoUtcFromMicros(startUs));
    const QString path = QStringLiteral("/v2/stocks/") + symbol + QStringLiteral("/bars");
    std::vector<AlpacaBar> out;
    std::set<QString> seen;
    QString token;
    // Daily bars of any window fit in a page or two of 10,000; a host that
    // names page after page is not answering the question.
    constexpr int kBarPages = 20;
    for (int page = 0;; ++page) {
        // Tested before the request, so 20 pages are read and only the naming of a 21st is an
        // error. Nothing partial is returned.
        if (page == kBarPages)
            throw AlpacaError(QStringLiteral("Alpaca named more than %1 pages of bars of ").arg(kBarPages) + symbol +
                              QStringLiteral("; the bars were not read."));
        const AlpacaQuery query{{QStringLiteral("timeframe"), QStringLiteral("1Day")},
                                {QStringLiteral("start"), start},
                                {QStringLiteral("adjustment"), QStringLiteral("split")},
                                {QStringLiteral("feed"), s->config.stockFeed},
                                {QStringLiteral("limit"), QStringLiteral("10000")},
                                {QStringLiteral("page_token"), token}};
        const Json j = co_await get(s->settings.hosts.data, path, query);
        const Json& list = member(j, "bars");
        // A page without a list adds no bars, yet its token is still followed.
        if (list.is_array()) {
            for (const Json& b : list) {
                AlpacaBar bar;
                std::optional<bq::data::TimePoint> t;
                const Json& tj = member(b, "t");
                if (tj.is_string()) {
                    try {
                        t = bq::data::parseTime(tj.get<std::string>());
                    } catch (const std::exception&) {
                        t.reset();
                    }
                }
                const Json* f[] = {&member(b, "o"), &member(b, "h"), &member(b, "l"), &member(b, "c"), &member(b, "v")};
                bool ok = t.has_value();
                // Only JSON numbers count here, not numbers held in text, and zero is accepted.
                // One bad bar fails the whole call instead of leaving an unnoticed gap in the
                // series.
                for (const Json* x : f) ok = ok && x->is_number();
                if (!ok) throw AlpacaError(QStringLiteral("Alpaca sent a malformed bar for ") + symbol + QStringLiteral("."));
                bar.time = *t;
                bar.open = f[0]->get<double>();
                bar.high = f[1]->get<double>();
                bar.low = f[2]->get<double>();
                bar.close = f[3]->get<double>();
                bar.volume = f[4]->get<double>();
                out.push_back(bar);
            }
        }
        const std::optional<QString> next = tokenOf(j);
        if (!next) break;
        // A token seen before would loop for ever.
        if (!seen.insert(*next).second)
            throw AlpacaError(QStringLiteral("Alpaca repeated a page token of the bars of ") + symbol +
                              QStringLiteral("; the bars were not read."));
        token = *next;
    }
    co_return out;
}

std::optional<Json> decodeAlpacaBody(const QByteArray& body) { return decodeBody(body); }

// Turns snapshots into quotes without any request. Entries whose name is not an option symbol, or
// whose quote is one-sided or crossed, are skipped without an error, so the result may be empty.
std::vector<bq::data::Quote> quotesFromSnapshots(const std::vector<std::pair<std::string, Json>>& snapshots,
                                                 const std::map<std::string, double>& openInterest,
                                                 const QString& symbol, double spot, double rate,
                                                 bq::data::TimePoint now) {
    std::vector<bq::data::Quote> out;
    out.reserve(snapshots.size());
    const std::string underlying = symbol.toStdString();
    const std::int64_t nowUs = micros(now);
    for (const auto& [contract, snap] : snapshots) {
        const std::optional<bq::data::OsiSymbol> osi = bq::data::parseOsi(contract);
        if (!osi) continue;
        const Json& lq = member(snap, "latestQuote");
        const std::optional<double> bid = positive(member(lq, "bp"));
        const std::optional<double> ask = positive(member(lq, "ap"));
        // Equal sides are kept: 1.20 and 1.20 give a price of 1.20.
        if (!bid || !ask || *bid > *ask) continue;
        std::optional<bq::data::TimePoint> ts;
        const Json& tj = member(lq, "t");
        if (tj.is_string()) {
            try {
                ts = bq::data::parseTime(tj.get<std::string>());
            } catch (const std::exception&) {
                ts.reset();
            }
        }
        const std::string& e = osi->expiry;
        // The contract is taken to expire at 21:00 UTC on its expiry date, whose year, month and
        // day are cut from the YYYY-MM-DD text.
        const std::int64_t expUs =
            bq_core::daysFromCivil(std::stoi(e.substr(0, 4)), std::stoi(e.substr(5, 2)), std::stoi(e.substr(8, 2))) *
                86'400'000'000LL +
            21 * 3'600'000'000LL;
        const std::int64_t seconds = (expUs - nowUs) / 1'000'000;  // whole seconds
        // Seconds over a year of 365 days: 73 days are 6,307,200 s, which gives 0.2. On or after
        // expiry the quotient is zero or negative, and the lower bound takes its place.
        const double T = std::max(double(seconds) / 3.1536e7, kMinuteYears);
        bq::data::Quote q;
        q.underlying = underlying;
        q.expiry = e;
        q.strike = osi->strike;
        q.call = osi->call;
        q.american = true;
        q.price = (*bid + *ask) / 2;
        q.spot = spot;
        q.T = T;
        q.r = rate;
        q.q = 0;
        q.bid = *bid;
        q.ask = *ask;
        q.contract = contract;
        // A quote whose time is missing or unreadable is stamped with the time of the whole chain.
        q.ts = ts.value_or(now);
        if (const auto it = openInterest.find(contract); it != openInterest.end()) q.oi = it->second;
        out.push_back(std::move(q));
    }
    // ISO dates sort as text in calendar order. A call and a put of the same expiry and strike
    // compare equal, and the stable sort leaves them in snapshot order.
    std::stable_sort(out.begin(), out.end(), [](const bq::data::Quote& a, const bq::data::Quote& b) {
        if (a.expiry.view() != b.expiry.view()) return a.expiry.view() < b.expiry.view();
        return a.strike < b.strike;
    });
    return out;
}

QCoro::Task<std::vector<bq::data::Quote>> Alpaca::chain(QString symbol, int days, double rate) {
    std::shared_ptr<State> s = s_;
    if (!isAlpacaSymbol(symbol)) throw AlpacaError(alpacaSymbolError(symbol));
    // Has to come first, because the strike window is built from the price; a failure here ends
    // the call before any option request.
    const AlpacaSpot sp = co_await spot(symbol);
    const double S = sp.price;
    // Read once, so the date window, the times to expiry and the fallback time stamps agree
    // however long the paging takes.
    const bq::data::TimePoint now = s->now();
    const QString from = dateText(now);
    const QString to = dateText(now + std::chrono::microseconds(std::int64_t(days) * 86'400'000'000LL));
    // Strikes within 15 percent of the price: at 200 the window runs from 170.00 to 230.00. The
    // same bounds go to both option requests, so the open interest covers the same contracts.
    const QString lo = QString::fromStdString(bq_core::fixedText(S * 0.85, 2));
    const QString hi = QString::fromStdString(bq_core::fixedText(S * 1.15, 2));

    // Option snapshots: at most 20 pages; a later entry replaces an earlier one in place.
    std::vector<std::pair<std::string, Json>> snapshots;
    // Maps a contract to its index in snapshots. An index stays valid when the vector grows, where
    // a pointer would not.
    std::unordered_map<std::string, std::size_t> at;
    QString token;
    // Running out of pages ends the loop with what was read, where bars would throw.
    for (int page = 0; page < 20; ++page) {
        const AlpacaQuery query{{QStringLiteral("feed"), s->config.optionFeed},
                                {QStringLiteral("limit"), QStringLiteral("1000")},
                                {QStringLiteral("page_token"), token},
                                {QStringLiteral("expiration_date_gte"), from},
                                {QStringLiteral("expiration_date_lte"), to},
                                {QStringLiteral("strike_price_gte"), lo},
                                {QStringLiteral("strike_price_lte"), hi}};
        const QString path = QStringLiteral("/v1beta1/options/snapshots/") + symbol;
        const QByteArray body = co_await fetch(s, s->settings.hosts.data, path, query);
        std::optional<AlpacaSnapshotPage> answer = decodeSnapshotPage(body);
        if (!answer) throw notAnObject(path);
        for (auto& [contract, snap] : answer->entries) {
            // emplace leaves an existing key alone, so pos->second is either the index about to be
            // filled or that of the earlier entry. The snapshot is moved only after this is known.
            const auto [pos, fresh] = at.emplace(contract, snapshots.size());
            if (fresh) snapshots.emplace_back(contract, std::move(snap));
            else snapshots[pos->second].second = std::move(snap);
        }
        if (!answer->next) break;
        token = *answer->next;
    }

    // Open interest: best effort, at most 10 pages.
    std::map<std::string, double> oi;
    const QString tradeHost = s->config.paper ? s->settings.hosts.paper : s->settings.hosts.trading;
    QString oiToken;
    for (int page = 0; page < 10; ++page) {
        const AlpacaQuery query{{QStringLiteral("underlying_symbols"), symbol},
                                {QStringLiteral("limit"), QStringLiteral("10000")},
                                {QStringLiteral("page_token"), oiToken},
                                {QStringLiteral("expiration_date_gte"), from},
                                {QStringLiteral("expiration_date_lte"), to},
                                {QStringLiteral("strike_price_gte"), lo},
                                {QStringLiteral("strike_price_lte"), hi}};
        // Declared outside the try block because the answer is read after it.
        std::optional<Json> j;
        try {
            j = co_await get(tradeHost, QStringLiteral("/v2/options/contracts"), query);
        } catch (const std::exception&) {
            // A failed request, whatever its cause, only ends the search for open interest; the
            // values collected so far are used and the chain still gets its quotes.
            break;
        }
        const Json& list = member(*j, "option_contracts");
        if (!list.is_array()) break;
        for (const Json& c : list) {
            const Json& sym = member(c, "symbol");
            const Json& v = member(c, "open_interest");
            // Not read through positive, because an open interest of zero is a real value to be
            // kept.
            std::optional<double> n;
            if (v.is_number()) n = v.get<double>();
            else if (v.is_string()) n = bq_core::parseDouble(v.get<std::string>());
            if (!sym.is_string() || !n || !std::isfinite(*n)) continue;
            oi[sym.get<std::string>()] = *n;
        }
        const std::optional<QString> next = tokenOf(*j);
        if (!next) break;
        oiToken = *next;
    }

    std::vector<bq::data::Quote> quotes = quotesFromSnapshots(snapshots, oi, symbol, S, rate, now);
    // An empty chain is reported as an error, so a caller that gets a result has at least one
    // quote.
    if (quotes.empty())
        throw AlpacaError(QStringLiteral("no two-sided option quotes for ") + symbol + QStringLiteral(" in the window"));
    co_return quotes;
}

}  // namespace bq::desktop

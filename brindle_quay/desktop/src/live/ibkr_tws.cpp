/*
 * Speaks the TWS socket protocol on a QTcpSocket and turns the answers into option quotes.
 * Incoming bytes go from State::read through TwsReader to State::dispatch, which records session
 * facts in State and passes request answers to the handler registered under their request id; the
 * pulse then wakes the waiting coroutines. A session has to be set up by connect before requests
 * are answered, and chain then works in order: contract id, spot price, option parameters, option
 * streams, each step using earlier results. The client and its running coroutines share State
 * without locks, so it belongs to the thread whose event loop drives the socket.
 */
#include <bq_desktop/live/ibkr_tws.h>

#include <bq_desktop/live/alpaca.h>

#include <bq_core/number_text.h>
#include <bq_data/quote_table.h>

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimeZone>

#include <QCoroSignal>
#include <QCoroTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace bq::desktop {

// from_chars takes a leading "-" but no "+" or spaces, and the end-pointer check rejects trailing
// text: "-1" reads as -1, while "12a", "4.5", an empty field and a number beyond 64 bits read as
// none.
std::optional<std::int64_t> TwsMessage::integer(std::size_t i) const {
    if (i >= fields.size()) return std::nullopt;
    const std::string& f = fields[i];
    std::int64_t v = 0;
    const auto r = std::from_chars(f.data(), f.data() + f.size(), v);
    if (r.ec != std::errc() || r.ptr != f.data() + f.size() || f.empty()) return std::nullopt;
    return v;
}

namespace {

bool ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

// Fields are found by position later, so empty ones inside the payload are kept: "a", NUL, NUL
// gives "a" and "", while "a", NUL, "b", NUL gives just "a" and "b".
TwsMessage twsDecodePayload(std::string_view payload) {
    TwsMessage m;
    std::size_t from = 0;
    while (from <= payload.size()) {
        const std::size_t nul = payload.find('\0', from);
        if (nul == std::string_view::npos) {
            // The text after the last NUL: dropped when empty.
            if (from < payload.size()) m.fields.emplace_back(payload.substr(from));
            break;
        }
        m.fields.emplace_back(payload.substr(from, nul - from));
        from = nul + 1;
    }
    if (payload.empty()) m.fields.clear();
    // Only a field with a byte of 0x80 or above takes the round trip through QString, which
    // replaces malformed UTF-8; plain ASCII would come back unchanged.
    for (std::string& f : m.fields)
        if (!ascii(f)) f = QString::fromUtf8(f.data(), qsizetype(f.size())).toStdString();
    return m;
}

// TCP may split or join frames anywhere, so bytes collect in buffer_ and start_ marks how far they
// have been consumed. A frame is a 4-byte big-endian length and then that many payload bytes; an
// incomplete one stays buffered for the next call.
bool TwsReader::feed(const char* data, std::size_t size, std::vector<TwsMessage>& out) {
    if (failed_) return false;
    buffer_.append(data, size);
    while (buffer_.size() - start_ >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
        const std::uint32_t length = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                     (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
        // Checked before waiting for the payload, so a huge length never makes the buffer grow
        // towards it. Messages completed earlier in the same call stay in out, and the caller
        // still gets them.
        if (length > kTwsMaxFrame) {
            failed_ = true;
            buffer_.clear();
            start_ = 0;
            return false;
        }
        // The loop condition guarantees at least 4 unread bytes, so this unsigned subtraction
        // cannot wrap.
        if (buffer_.size() - start_ - 4 < length) break;
        // The view points into buffer_, but decoding copies each field into its own string, so the
        // buffer may be erased afterwards.
        out.push_back(twsDecodePayload(std::string_view(buffer_).substr(start_ + 4, length)));
        start_ += 4 + length;
    }
    // Erasing after each frame would move the remaining bytes every time. The consumed front is
    // dropped only when nothing is left, or when it exceeds 65536 bytes and half the buffer: with
    // 70000 of 100000 bytes consumed, the last 30000 are moved once.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 65536 && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return true;
}

// The length counts the payload with its NULs but not its own four bytes: the fields "71" and "2"
// make a 5-byte payload behind the prefix 0, 0, 0, 5.
QByteArray twsFrame(const QStringList& fields) {
    QByteArray payload;
    for (const QString& f : fields) {
        payload += f.toUtf8();
        payload += '\0';
    }
    QByteArray frame(4, '\0');
    const auto n = std::uint32_t(payload.size());
    frame[0] = char(n >> 24);
    frame[1] = char(n >> 16);
    frame[2] = char(n >> 8);
    frame[3] = char(n);
    return frame + payload;
}

// Unlike the frames of twsFrame, the version text has no closing NUL. Its length is 9, so the
// whole greeting is 4 + 4 + 9 = 17 bytes. The NUL after "API" is appended separately because the
// constructor from a C string stops at the first NUL.
QByteArray twsHandshake() {
    const QByteArray version("v100..163");
    QByteArray out("API");
    out += '\0';
    const auto n = std::uint32_t(version.size());
    out += char(n >> 24);
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    return out + version;
}

QString twsNumber(double x) { return QString::fromStdString(bq_core::doubleText(x)); }

// The ids this client uses: 1 opens a price stream and 2 ends it, 9 looks up a contract, 59 picks
// the market-data type, 71 starts the session and 78 asks for option parameters. Adding an id here
// widens what send accepts.
bool twsReadOnly(int id) { return id == 1 || id == 2 || id == 9 || id == 59 || id == 71 || id == 78; }

// The position depends on the message: most carry the request id in field 2, while 75 and 76 have
// it in field 1. Message 21 moves it from field 2 to field 1 at server version 156. Kinds not
// listed give none and so never reach a handler.
std::optional<std::int64_t> twsRequestId(const TwsMessage& m, int serverVersion) {
    const auto id = m.integer(0);
    if (!id) return std::nullopt;
    switch (*id) {
    case 1: case 2: case 10: case 52: case 58: return m.integer(2);
    case 21: return m.integer(serverVersion < 156 ? 2 : 1);
    case 75: case 76: return m.integer(1);
    default: return std::nullopt;
    }
}

// Type 3, an unknown type and no reported type at all share the last text.
QString twsDelayText(std::optional<int> type) {
    if (type == 1) return QStringLiteral("IBKR real-time (your subscription)");
    if (type == 2) return QStringLiteral("IBKR frozen (last close)");
    if (type == 4) return QStringLiteral("Delayed 15 min (IBKR, frozen)");
    return QStringLiteral("Delayed 15 min (IBKR)");
}

// Owned jointly by the client and its running coroutines. A request takes an id from next(),
// registers a handler under it and erases that handler when finished. lastId is not reset on
// reconnecting, so ids do not repeat within one client.
struct IbkrTws::State {
    TwsConfig config;
    TwsTimings timings;
    std::function<QDateTime()> now;
    TwsPulse pulse;
    QPointer<QTcpSocket> socket;
    TwsReader reader;
    int serverVersion = 0;
    bool handshakeAnswered = false;
    bool sessionStarted = false;
    QStringList accounts;
    std::set<std::int64_t> ended;  // requests whose end arrived
    std::map<std::int64_t, std::function<void(const TwsMessage&)>> handlers;
    struct Message {
        std::int64_t id;
        std::int64_t code;
        QString text;
    };
    std::vector<Message> messages;
    std::optional<int> marketDataType;
    std::int64_t lastId = 9000;

    void dispatch(const TwsMessage& m) {
        // Version 0 means that the greeting is still unanswered: the first message has no message
        // id, and its field 0 is the server version. connect sets the version back to 0 so that a
        // new connection starts here again.
        if (serverVersion == 0) {
            serverVersion = int(m.integer(0).value_or(0));
            handshakeAnswered = true;
            return;
        }
        const auto id = m.integer(0);
        if (!id) return;
        switch (*id) {
        case 4: {
            const std::int64_t req = m.integer(2).value_or(-1);
            const std::int64_t code = m.integer(3).value_or(0);
            messages.push_back({req, code, QString::fromStdString(std::string(m.text(4)))});
            // A request refused with one of these codes gets marked as ended too, so a wait on it
            // finishes at once instead of running to its limit.
            if (code == 200 || code == 321 || code == 354 || code == 10197) ended.insert(req);
            return;
        }
        case 9: sessionStarted = true; return;
        case 15:
            // Empty parts are skipped so that a trailing comma adds no blank account: "DU1,DU2,"
            // gives two names. A blank one would fail the "DU" test in paperAccounts.
            accounts = QString::fromStdString(std::string(m.text(2))).split(QLatin1Char(','), Qt::SkipEmptyParts);
            return;
        // Leaves the switch instead of returning, so the request's handler sees this message as
        // well; handlers that want prices therefore check for message 1 themselves.
        case 58:
            if (const auto t = m.integer(3)) marketDataType = int(*t);
            break;
        case 52:
        case 76:
            if (const auto req = twsRequestId(m, serverVersion)) ended.insert(*req);
            return;
        default: break;
        }
        if (const auto req = twsRequestId(m, serverVersion)) {
            const auto it = handlers.find(*req);
            if (it != handlers.end()) it->second(m);
        }
    }

    // The pulse fires once, after all complete messages have been dispatched. A coroutine resumed
    // by it sees the whole batch and may erase handlers without disturbing a dispatch in progress.
    void read() {
        if (!socket) return;
        const QByteArray bytes = socket->readAll();
        std::vector<TwsMessage> out;
        const bool ok = reader.feed(bytes.constData(), std::size_t(bytes.size()), out);
        for (const TwsMessage& m : out) dispatch(m);
        if (!ok && socket) socket->abort();  // a peer naming a frame beyond the cap
        emit pulse.changed();
    }

    std::int64_t next() { return ++lastId; }

    QString lastMessage() const {
        if (messages.empty()) return QStringLiteral("no message from IBKR");
        return QString::number(messages.back().code) + QLatin1Char(' ') + messages.back().text;
    }
};

namespace {

using State = IbkrTws::State;

// Waits until done() or ms pass; true when done. The state is held, so a
// client dropped meanwhile is never touched after the wait.
QCoro::Task<bool> waitUntil(std::shared_ptr<State> s, std::function<bool()> done, int ms) {
    // The pulse fires for any arrival, so done() is checked again after each wake and the
    // remaining time is recomputed. ms bounds the whole wait: woken after 3000 of 8000 ms, it
    // waits at most 5000 more.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        const qint64 left = ms - t.elapsed();
        if (left <= 0) co_return false;
        co_await qCoro(&s->pulse, &TwsPulse::changed, std::chrono::milliseconds(left));
    }
    co_return true;
}

// Twelve fields in the fixed order that requests 1 and 9 both embed, so the positions must not
// shift. Callers pass conId 0 when the other fields describe the contract, and strike 0 with empty
// texts for anything but an option.
QStringList contract(std::int64_t conId, const QString& symbol, const QString& type, const QString& expiry,
                     double strike, const QString& right, const QString& multiplier, const QString& exchange,
                     const QString& tradingClass) {
    return {QString::number(conId), symbol, type, expiry, twsNumber(strike), right, multiplier, exchange,
            QString(), QStringLiteral("USD"), QString(), tradingClass};
}

// TWS sends -1 for a price it does not have and a huge double for an unset value; both become
// none. Zero passes here, and chain drops quotes whose bid is not above 0.
std::optional<double> price(std::string_view text) {
    const std::optional<double> v = bq_core::parseDouble(text);
    if (!v || !std::isfinite(*v) || *v == -1 || std::abs(*v) >= 1e300) return std::nullopt;
    return v;
}

// The id is checked before the socket is looked at, so a forbidden or non-numeric id throws even
// when disconnected. An allowed message without a connected socket is not written and raises
// nothing; the caller notices only when its wait runs out.
void sendOn(State& s, const QStringList& fields) {
    bool ok = false;
    const int id = fields.isEmpty() ? -1 : fields.front().toInt(&ok);
    if (!ok || !twsReadOnly(id))
        throw IbkrTwsError(QStringLiteral("refused: message ") + (fields.isEmpty() ? QString() : fields.front()) +
                           QStringLiteral(" is not a read-only request"));
    if (s.socket && s.socket->state() == QAbstractSocket::ConnectedState) s.socket->write(twsFrame(fields));
}

struct Stream {
    QStringList contract;
    std::function<void(const TwsMessage&)> handler;
};

// Opens one price stream per item, lets the handlers collect ticks until done() holds or ms pass,
// then cancels them all. An empty done means the full time is used. done is polled every pollMs,
// so the end may come up to one poll late.
QCoro::Task<> stream(std::shared_ptr<State> s, std::vector<Stream> items, int ms, std::function<bool()> done) {
    std::vector<std::int64_t> ids;
    for (Stream& item : items) {
        const std::int64_t id = s->next();
        ids.push_back(id);
        s->handlers[id] = std::move(item.handler);
        QStringList f{QStringLiteral("1"), QStringLiteral("11"), QString::number(id)};
        f += item.contract;
        f += {QStringLiteral("0"), QString(), QStringLiteral("0"), QStringLiteral("0"), QString()};
        sendOn(*s, f);
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(done && done())) co_await QCoro::sleepFor(std::chrono::milliseconds(s->timings.pollMs));
    // Every stream is cancelled, whether or not it delivered a price. Ticks still on their way
    // then find no handler and are ignored.
    for (const std::int64_t id : ids) {
        sendOn(*s, {QStringLiteral("2"), QStringLiteral("2"), QString::number(id)});
        s->handlers.erase(id);
    }
}

// Exact, case-sensitive match. The answer picks the security type and exchange in chain: IND on
// CBOE for these symbols, STK on SMART for others.
bool isIndexSymbol(const QString& s) {
    static const QStringList indexes{QStringLiteral("SPX"), QStringLiteral("XSP"), QStringLiteral("NDX"),
                                     QStringLiteral("RUT"), QStringLiteral("VIX"), QStringLiteral("DJX"),
                                     QStringLiteral("OEX")};
    return indexes.contains(s);
}

}  // namespace

IbkrTws::IbkrTws(TwsConfig config, TwsTimings timings, std::function<QDateTime()> now) : s_(std::make_shared<State>()) {
    s_->config = std::move(config);
    s_->timings = timings;
    s_->now = std::move(now);
}

// The socket has no parent and State holds only a QPointer to it, so this close is what frees it,
// even while a coroutine keeps State alive.
IbkrTws::~IbkrTws() { close(); }

// The pointer is cleared before abort, so code run by the socket's signals already sees no socket.
// deleteLater lets the object outlive a call that came from one of its own signals. Closing twice
// does nothing.
void IbkrTws::close() {
    if (s_->socket) {
        QTcpSocket* socket = s_->socket;
        s_->socket = nullptr;
        socket->abort();
        socket->deleteLater();
    }
}

namespace {

// One account without the "DU" prefix makes the whole session live, and so does an empty list:
// "DU1, U2" is not paper.
bool paperAccounts(const QStringList& accounts) {
    return !accounts.isEmpty() &&
           std::all_of(accounts.begin(), accounts.end(), [](const QString& a) { return a.startsWith(QLatin1String("DU")); });
}

}  // namespace

bool IbkrTws::paper() const { return paperAccounts(s_->accounts); }
std::optional<int> IbkrTws::marketDataType() const { return s_->marketDataType; }
int IbkrTws::serverVersion() const { return s_->serverVersion; }
QStringList IbkrTws::accounts() const { return s_->accounts; }
bool IbkrTws::connected() const { return s_->socket && s_->socket->state() == QAbstractSocket::ConnectedState; }
void IbkrTws::send(const QStringList& fields) { sendOn(*s_, fields); }

QCoro::Task<QString> IbkrTws::connect() {
    std::shared_ptr<State> s = s_;
    const TwsConfig c = s->config;
    const QString where = c.host + QLatin1Char(':') + QString::number(c.port);
    const QString absent = QStringLiteral("No TWS / IB Gateway API on ") + where +
                           QStringLiteral(". Start it, log in, and enable the API (Configure > API > Settings: socket port ") +
                           QString::number(c.port) + QStringLiteral("; Read-Only API is fine).");
    // A fresh reader drops half a frame or a failed state left by the previous connection, and the
    // cleared flags keep the waits below from being satisfied by the old session.
    close();
    s->reader = TwsReader();
    s->serverVersion = 0;
    s->handshakeAnswered = s->sessionStarted = false;
    s->accounts.clear();
    auto* socket = new QTcpSocket;
    // Connects directly to the gateway even when the application has a proxy configured.
    socket->setProxy(QNetworkProxy::NoProxy);
    s->socket = socket;
    State* raw = s.get();
    bool failed = false;
    // The pulse is the context object and a member of State, so Qt drops these connections when
    // State dies and raw is not used after that.
    QObject::connect(socket, &QTcpSocket::readyRead, &s->pulse, [raw] { raw->read(); });
    QObject::connect(socket, &QTcpSocket::connected, &s->pulse, [raw] { emit raw->pulse.changed(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &s->pulse, [raw, &failed, socket](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::ConnectedState) failed = true;
        emit raw->pulse.changed();
    });
    // Without the clamp the cast would wrap: 70000 would silently become port 4464.
    socket->connectToHost(c.host, quint16(std::clamp(c.port, 0, 65535)));
    const std::function<bool()> settled = [socket = QPointer<QTcpSocket>(socket), &failed] {
        return failed || !socket || socket->state() == QAbstractSocket::ConnectedState;
    };
    const bool up = co_await waitUntil(s, settled, s->timings.connectMs);
    // The error handler writes to failed, a local of this coroutine, so it must be disconnected
    // before the coroutine ends. The guard covers a socket deleted during the wait.
    if (QPointer<QTcpSocket> guard(socket); guard) QObject::disconnect(guard, &QTcpSocket::errorOccurred, nullptr, nullptr);
    if (!up || failed || !s->socket || s->socket->state() != QAbstractSocket::ConnectedState) {
        close();
        throw IbkrTwsError(absent);
    }
    // Written directly because the greeting has no message id for sendOn to check. All later
    // requests go through sendOn.
    s->socket->write(twsHandshake());
    const std::function<bool()> answered = [raw] { return raw->handshakeAnswered; };
    if (!co_await waitUntil(s, answered, s->timings.handshakeMs))
        throw IbkrTwsError(QStringLiteral("TWS did not answer the API handshake"));
    // The order matters: the session starts only after the server has answered the greeting, and
    // dispatch reports it started when message 9 arrives.
    sendOn(*s, {QStringLiteral("71"), QStringLiteral("2"), QString::number(c.clientId), QString()});
    const std::function<bool()> started = [raw] { return raw->sessionStarted; };
    if (!co_await waitUntil(s, started, s->timings.sessionMs))
        throw IbkrTwsError(QStringLiteral("TWS accepted the socket but not the API session (another client id ") +
                           QString::number(c.clientId) + QStringLiteral("? accept the incoming-connection prompt)"));
    // This is only the wish; the type actually delivered comes back in message 58 and is kept in
    // marketDataType.
    sendOn(*s, {QStringLiteral("59"), QStringLiteral("1"), QString::number(c.marketDataType)});
    co_return QStringLiteral("IBKR ") + s->accounts.join(QStringLiteral(", ")) + QStringLiteral(" (") +
        (paperAccounts(s->accounts) ? QStringLiteral("paper") : QStringLiteral("live")) + QStringLiteral(") on ") + where +
        QStringLiteral(", server v") + QString::number(s->serverVersion);
}

QCoro::Task<std::int64_t> IbkrTws::conId(QString symbol, QString securityType, QString exchange) {
    std::shared_ptr<State> s = s_;
    if (!isAlpacaSymbol(symbol)) throw IbkrTwsError(alpacaSymbolError(symbol));
    const std::int64_t id = s->next();
    auto found = std::make_shared<std::optional<std::int64_t>>();
    // The first contract wins when several match. An unreadable field 13 counts as 0, the same as
    // not found.
    s->handlers[id] = [found](const TwsMessage& m) {
        if (!*found) *found = m.integer(13).value_or(0);
    };
    QStringList f{QStringLiteral("9"), QStringLiteral("8"), QString::number(id)};
    f += contract(0, symbol, securityType, QString(), 0.0, QString(), QString(), exchange, QString());
    f += {QStringLiteral("0"), QString(), QString()};
    sendOn(*s, f);
    State* raw = s.get();
    const std::function<bool()> ended = [raw, id] { return raw->ended.count(id) > 0; };
    // The result is not needed: a timeout, a refusal and an end without any contract all leave
    // found empty, and the check below turns them into one error.
    co_await waitUntil(s, ended, s->timings.contractMs);
    s->handlers.erase(id);
    s->ended.erase(id);
    const std::int64_t value = found->value_or(0);
    if (value == 0)
        throw IbkrTwsError(QStringLiteral("IBKR does not know ") + symbol + QStringLiteral(" (") + securityType + QStringLiteral(")"));
    co_return value;
}

QCoro::Task<std::vector<bq::data::Quote>> IbkrTws::chain(QString symbol, int days, double rate) {
    std::shared_ptr<State> s = s_;
    if (!isAlpacaSymbol(symbol)) throw IbkrTwsError(alpacaSymbolError(symbol));
    if (!s->socket) co_await connect();
    const bool index = isIndexSymbol(symbol);
    const QString type = index ? QStringLiteral("IND") : QStringLiteral("STK");
    const QString exchange = index ? QStringLiteral("CBOE") : QStringLiteral("SMART");
    const std::int64_t underlying = co_await conId(symbol, type, exchange);

    struct Spot {
        std::optional<double> bid, ask, last, close;
    };
    auto spot = std::make_shared<Spot>();
    std::vector<Stream> under;
    under.push_back({contract(underlying, symbol, type, QString(), 0.0, QString(), QString(), exchange, QString()),
                     [spot](const TwsMessage& m) {
                         // A later tick replaces an earlier one, and a price of -1 clears the slot
                         // again. Real-time and delayed data number the same value differently (1
                         // and 66 are both the bid), so either feed fills the same fields.
                         if (m.integer(0) != 1) return;
                         const auto tick = m.integer(3);
                         const auto p = price(m.text(4));
                         if (!tick || !m.at(4)) return;
                         if (*tick == 1 || *tick == 66) spot->bid = p;
                         else if (*tick == 2 || *tick == 67) spot->ask = p;
                         else if (*tick == 4 || *tick == 68) spot->last = p;
                         else if (*tick == 9 || *tick == 75) spot->close = p;
                     }});
    // An empty function: the stream collects for the whole of underlyingMs.
    const std::function<bool()> never;
    co_await stream(s, std::move(under), s->timings.underlyingMs, never);
    std::optional<double> S;
    // The midpoint is preferred, but only from an uncrossed pair: 449.90 and 450.10 give 450.
    // Otherwise the last trade is used, then the close.
    if (spot->bid && spot->ask && *spot->ask >= *spot->bid) S = (*spot->bid + *spot->ask) / 2;
    else if (spot->last) S = spot->last;
    else S = spot->close;
    if (!S) throw IbkrTwsError(QStringLiteral("no price for ") + symbol + QStringLiteral(" from IBKR (") + s->lastMessage() + QStringLiteral(")"));

    // SPX options are listed under two trading classes, and both are wanted.
    const QStringList classes = symbol == QLatin1String("SPX") ? QStringList{QStringLiteral("SPXW"), QStringLiteral("SPX")}
                                                               : QStringList{symbol};
    struct Params {
        QString exchange, tradingClass, multiplier;
        QStringList expirations;
        std::vector<double> strikes;
    };
    auto params = std::make_shared<std::vector<Params>>();
    const std::int64_t pid = s->next();
    // Both lists have variable length, so the position of the second depends on the first: with 2
    // expirations in fields 7 and 8, the strike count is field 9 and the strikes start at field
    // 10. The m.at(i) test ends each loop at the last field, however large the announced count is.
    s->handlers[pid] = [params](const TwsMessage& m) {
        if (m.integer(0) != 75) return;
        Params p;
        p.exchange = QString::fromStdString(std::string(m.text(2)));
        p.tradingClass = QString::fromStdString(std::string(m.text(4)));
        p.multiplier = QString::fromStdString(std::string(m.text(5)));
        const std::int64_t n = std::max<std::int64_t>(0, m.integer(6).value_or(0));
        std::size_t i = 7;
        for (std::int64_t k = 0; k < n && m.at(i); ++k, ++i) p.expirations << QString::fromStdString(std::string(m.text(i)));
        const std::int64_t count = std::max<std::int64_t>(0, m.integer(i).value_or(0));
        ++i;
        for (std::int64_t k = 0; k < count && m.at(i); ++k, ++i)
            if (const auto v = bq_core::parseDouble(m.text(i))) p.strikes.push_back(*v);
        params->push_back(std::move(p));
    };
    sendOn(*s, {QStringLiteral("78"), QString::number(pid), symbol, QString(), type, QString::number(underlying)});
    State* raw = s.get();
    const std::function<bool()> paramsEnded = [raw, pid] { return raw->ended.count(pid) > 0; };
    // On a timeout the parameter sets received so far are used; with none, no option is requested
    // and the empty result throws at the end.
    co_await waitUntil(s, paramsEnded, s->timings.parametersMs);
    s->handlers.erase(pid);
    s->ended.erase(pid);

    // Read once, so the expiry filter, the time stamp and the year fraction of all quotes refer to
    // the same instant.
    const QDateTime now = s->now ? s->now() : QDateTime::currentDateTimeUtc();
    struct Opt {
        QString expiry;
        double strike;
        bool call;
        QString tradingClass, exchange, multiplier;
        std::optional<double> bid, ask;
    };
    auto opts = std::make_shared<std::vector<Opt>>();
    for (const Params& p : *params) {
        if (p.exchange != exchange || !classes.contains(p.tradingClass)) continue;
        QStringList expiries;
        for (const QString& e : p.expirations) {
            const QDate d = QDate::fromString(e, QStringLiteral("yyyyMMdd"));
            if (!d.isValid()) continue;
            // Counts whole days to 21:00 UTC on the expiry date: 3 days and 6 hours are 280800 s,
            // which gives 3. Truncation also gives 0 for an instant less than a day past, so an
            // option expiring today is kept after 21:00.
            const qint64 whole = now.secsTo(QDateTime(d, QTime(21, 0), Qt::UTC)) / 86400;  // toward zero
            if (whole >= 0 && whole <= days) expiries << e;
        }
        // Text in yyyyMMdd form sorts in date order, so the cut keeps the four nearest expiries of
        // this parameter set.
        std::sort(expiries.begin(), expiries.end());
        if (expiries.size() > 4) expiries.resize(4);
        // Keeps strikes within 0.08 of the spot in log terms: for a spot of 100, from about 92.3
        // to 108.3. The test for k above 0 comes first because the logarithm needs it.
        std::vector<double> strikes;
        for (const double k : p.strikes)
            if (k > 0 && std::abs(std::log(k / *S)) <= 0.08) strikes.push_back(k);
        std::sort(strikes.begin(), strikes.end());
        for (const QString& e : expiries)
            for (const double k : strikes)
                for (int side = 0; side < 2; ++side)
                    opts->push_back({e, k, side == 0, p.tradingClass, p.exchange, p.multiplier, std::nullopt, std::nullopt});
    }
    // stream cancels its batch before returning, so at most 90 option streams are open at a time:
    // 200 options go out as 90, 90 and 20.
    for (std::size_t b = 0; b < opts->size(); b += 90) {
        const std::size_t end = std::min(opts->size(), b + 90);
        std::vector<Stream> batch;
        for (std::size_t i = b; i < end; ++i) {
            const Opt& o = (*opts)[i];
            batch.push_back({contract(0, symbol, QStringLiteral("OPT"), o.expiry, o.strike, o.call ? QStringLiteral("C") : QStringLiteral("P"),
                                      o.multiplier, o.exchange, o.tradingClass),
                             [opts, i](const TwsMessage& m) {
                                 // Handlers address options by index, so opts must not be
                                 // reordered or shortened while streams run.
                                 if (m.integer(0) != 1 || i >= opts->size()) return;
                                 const auto tick = m.integer(3);
                                 if (!tick || !m.at(4)) return;
                                 if (*tick == 1 || *tick == 66) (*opts)[i].bid = price(m.text(4));
                                 else if (*tick == 2 || *tick == 67) (*opts)[i].ask = price(m.text(4));
                             }});
        }
        const std::size_t need = end - b;
        // Ends the batch early once 95% of its options have both sides, so a few that never quote
        // do not cost the full batchMs: of 90 options, 86 are enough.
        const std::function<bool()> enough = [opts, b, end, need] {
            std::size_t both = 0;
            for (std::size_t i = b; i < end; ++i) both += (*opts)[i].bid && (*opts)[i].ask;
            return double(both) >= 0.95 * double(need);
        };
        co_await stream(s, std::move(batch), s->timings.batchMs, enough);
    }
    const bq::data::TimePoint stamp(std::chrono::microseconds(now.toMSecsSinceEpoch() * 1000));
    std::vector<bq::data::Quote> quotes;
    for (const Opt& o : *opts) {
        // Drops one-sided, zero-bid and crossed quotes, whose midpoint would mean little; a bid
        // equal to the ask is kept.
        if (!o.bid || !o.ask || *o.bid <= 0 || *o.bid > *o.ask) continue;
        const QString iso = QDate::fromString(o.expiry, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("yyyy-MM-dd"));
        bq::data::Quote q;
        q.underlying = symbol.toStdString();
        q.expiry = iso.toStdString();
        q.strike = o.strike;
        q.call = o.call;
        q.american = !index;
        q.price = (*o.bid + *o.ask) / 2;
        q.spot = *S;
        q.T = bq::data::yearFraction(stamp, iso.toStdString());
        q.r = rate;
        q.q = 0;
        q.bid = *o.bid;
        q.ask = *o.ask;
        q.contract = (o.tradingClass + QLatin1Char(' ') + o.expiry + QLatin1Char(' ') + (o.call ? QStringLiteral("C") : QStringLiteral("P")) +
                      QLatin1Char(' ') + QString::fromStdString(bq_core::doubleText(o.strike)))
                         .toStdString();
        q.ts = stamp;
        quotes.push_back(q);
    }
    // The most recent IBKR message goes into the error, since it often names the reason, such as a
    // missing subscription.
    if (quotes.empty())
        throw IbkrTwsError(QStringLiteral("no two-sided option quotes for ") + symbol + QStringLiteral(" (") + s->lastMessage() + QStringLiteral(")"));
    co_return quotes;
}

}  // namespace bq::desktop

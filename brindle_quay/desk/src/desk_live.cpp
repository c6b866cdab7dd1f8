/*
 * Keeps the desk's data current from two sources: section loads, which replace a stored answer,
 * and an event stream, which updates ticks, chains and the limit directly and schedules debounced
 * reloads of the sections an event touches. Both end in notify(), on which the views read the
 * fields again. Loads and stream connects are coroutines that can resume after a stop, a change of
 * user or the object's end, so they compare counters taken before the wait with the current ones.
 * start() needs an allowed user; stop() ends the stream and the periodic refresh.
 */
#include <bq_desk/desk_live.h>

#include <algorithm>

#include <QHostAddress>
#include <QTimer>
#include <QUrl>

#include <bq_api/console_api.h>

#include <bq_app/app_controller.h>
#include <bq_desk/sse.h>

namespace bq::gd {

namespace {

// The gap between the two limits spares a trim on every event: the list is cut at 601 entries,
// then grows by another 101 before the next cut.
constexpr std::size_t kEventsHigh = 600;  // trimmed when the list grows past this
constexpr std::size_t kEventsKept = 500;  // ... back to the newest this many

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

const QString kForbidden = QStringLiteral("The Gullwake Desk is for the internal firm only.");

// The text of a JSON value as the desk keys its maps: a text as it is,
// null as "null", anything else in its JSON form.
std::string keyText(const Json* v) {
    // A missing member and a null one share the key "null".
    if (!v || v->is_null()) return "null";
    if (v->is_string()) return v->get<std::string>();
    return bq_core::writeJson(*v);
}

using bq_core::findMember;

}  // namespace

DeskTimings& deskTimings() {
    // Each live state copies these values when it is constructed, so a later change does not reach
    // one that exists.
    static DeskTimings timings;
    return timings;
}

const std::vector<QString>& DeskLive::eventKinds() {
    static const std::vector<QString> kinds = {
        QStringLiteral("hello"),    QStringLiteral("bye"),   QStringLiteral("problem"), QStringLiteral("pnl"),
        QStringLiteral("account"),  QStringLiteral("chain"), QStringLiteral("order"),   QStringLiteral("fill"),
        QStringLiteral("decision"), QStringLiteral("book"),  QStringLiteral("hedge"),   QStringLiteral("limit"),
        QStringLiteral("alert"),    QStringLiteral("futures"), QStringLiteral("recorder")};
    return kinds;
}

QString toString(StreamState state) {
    switch (state) {
        case StreamState::off: return QStringLiteral("StreamState.off");
        case StreamState::connecting: return QStringLiteral("StreamState.connecting");
        case StreamState::live: return QStringLiteral("StreamState.live");
        case StreamState::retrying: return QStringLiteral("StreamState.retrying");
        case StreamState::refused: return QStringLiteral("StreamState.refused");
    }
    // Reached only by a value outside the enum. With no default label above, compilers can warn
    // about a state that has no case.
    return {};
}

DeskLive& DeskLive::of(bq::app::AppController& controller) {
    if (auto* live = controller.findChild<DeskLive*>(QString(), Qt::FindDirectChildrenOnly)) return *live;
    // Not a leak: the constructor makes the controller the QObject parent, which deletes it and
    // lets the lookup above find it next time.
    return *new DeskLive(controller);
}

DeskLive::DeskLive(bq::app::AppController& app) : QObject(&app), app_(app), timings_(deskTimings()) {
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, [this] { connectStream(); });
    periodic_ = new QTimer(this);
    connect(periodic_, &QTimer::timeout, this, &DeskLive::tick);
    // Taken before the connection to changed(), so the first signal is compared with the present
    // user and does not count as a switch.
    userKey_ = userKey();
    connect(&app_, &bq::app::AppController::changed, this, &DeskLive::userChanged);
}

DeskLive::~DeskLive() {
    // Closed while the members that the stream's callbacks use still exist.
    if (sse_) sse_->close();
}

const Json& DeskLive::section(const QString& name) const {
    // Static, so that the returned reference stays valid. A reference to a stored answer is good
    // only until the sections change, so callers should not hold it across a load.
    static const Json empty = Json::object();
    const Json* s = sections_.find(name);
    return s ? *s : empty;
}

bool DeskLive::loading(const QString& section) const {
    auto it = inFlight_.find(section);
    // A count, not a flag, because loads of one section can overlap: with two on their way, the
    // first reply leaves 1 and the section still counts as loading.
    return it != inFlight_.end() && it->second > 0;
}

bool DeskLive::allowed() const { return app_.me().has_value() && app_.internal(); }

QString DeskLive::userKey() const {
    if (!app_.me()) return {};
    const Json& me = *app_.me();
    const Json* user = findMember(me, "user");
    // The first non-empty text wins: an empty user.sub falls through to user.email, then to the
    // top-level members. A signed-in user with none of them still gets a key that differs from the
    // empty one for signed out.
    for (const Json* v : {user ? findMember(*user, "sub") : nullptr, user ? findMember(*user, "email") : nullptr,
                          findMember(me, "sub"), findMember(me, "email")})
        if (v && v->is_string() && !v->get_ref<const std::string&>().empty())
            return QString::fromStdString(v->get<std::string>());
    return QStringLiteral("(signed in)");
}

void DeskLive::userChanged() {
    const QString key = userKey();
    if (key == userKey_) return;
    // The user left or another signed in: nothing of the earlier user's desk
    // stays, and answers still on their way for that user are dropped.
    userKey_ = key;
    // Makes each refresh() still waiting return before it touches any field.
    ++user_;
    // stop() leaves the debounce timers running, so they are stopped here. The objects stay in the
    // map for soon() to reuse.
    for (auto& [name, timer] : timers_) timer->stop();
    // Loads dropped by the new user number return before their decrement, so clearing the counts
    // cannot lead to negative ones.
    inFlight_.clear();
    sections_.clear();
    answers_ = DeskAnswers();
    errors_.clear();
    loadedAt_.clear();
    events_.clear();
    chains_ = Json::object();
    ticks_.clear();
    limit_ = Json();
    lastId_.clear();
    lastEventAt_.reset();
    eventCount_ = 0;
    failures_ = 0;
    // Comes last because it notifies: listeners then see the emptied state. Nothing restarts by
    // itself; start() has to be called for the new user.
    stop();
}

void DeskLive::start() {
    if (running_ || !allowed()) return;
    running_ = true;
    ++run_;
    // These run side by side and are not awaited. soon() and tick() pass over sections without a
    // good answer, so a section must first be loaded through refresh().
    for (const char* s : {"summary", "pnl", "positions", "alerts"}) startRefresh(QString::fromLatin1(s));
    connectStream();
    periodic_->start(timings_.periodic);
}

void DeskLive::stop() {
    // Cleared before the connection is dropped, so that a callback arriving through again() arms
    // no reconnect. The failure count and the last event id survive a stop, and a later start
    // resumes from that id.
    running_ = false;
    ++run_;
    dropConnection();
    retry_->stop();
    periodic_->stop();
    state_ = StreamState::off;
    notify();
}

void DeskLive::tick() {
    if (!allowed()) {
        stop();
        return;
    }
    // keys() returns a copy, so a load that changes the sections cannot disturb this loop.
    for (const QString& s : sections_.keys()) startRefresh(s);
}

// The returned task is dropped on purpose: the coroutine runs on by itself, and refresh() records
// service errors in errors_.
void DeskLive::startRefresh(const QString& section) { refresh(section); }

// Turns exceptions into values, so that callers test the body instead of catching. The path is
// taken by value because the coroutine can outlive the caller's string.
QCoro::Task<DeskAnswer> askDesk(bq_api::ConsoleApi& api, QString path, milliseconds timeout) {
    const bq_api::CallOptions options = bq_api::CallOptions().withTimeout(timeout);
    DeskAnswer out;
    try {
        out.body = co_await api.call(path, options);
    } catch (const bq_api::ApiException& e) {
        out.status = e.status;
        out.message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        out.status = -1;
        out.message = QString::fromUtf8(e.what());
    }
    co_return out;
}

QCoro::Task<> DeskLive::refresh(QString section) {
    if (!allowed()) co_return;
    QPointer<DeskLive> self(this);
    // Noted before the wait and compared after it. The self pointer is tested first, since user_
    // cannot be read once the object is gone.
    const int user = user_;
    bq_api::ConsoleApi& api = app_.api();
    const QString path = QStringLiteral("desk/") + section;
    const milliseconds limit = timings_.sectionLimit;
    ++inFlight_[section];
    DeskAnswer reply = co_await askDesk(api, path, limit);
    if (!self || user != user_) co_return;
    --inFlight_[section];
    if (!reply.body) {
        // A refusal ends the whole live view, not just this section. The error is set before
        // stop(), whose own notification can then already show it. Other failures keep the
        // previous answer and leave the stream alone.
        if (reply.status == 403) {
            errors_.set(section, kForbidden);
            stop();
        } else {
            QString message = reply.message;
            // The prefix is 11 characters long: "Exception: timed out" is stored as "timed out".
            if (message.startsWith(QLatin1String("Exception: "))) message = message.mid(11);
            errors_.set(section, message);
        }
        notify();
        co_return;
    }
    const Json& answer = *reply.body;
    // The raw answer and its read form are set together, so section() and answers() agree.
    sections_.set(section, answer);
    answers_.take(section, answer);
    errors_.remove(section);
    loadedAt_.set(section, QDateTime::currentDateTime());
    // Elements that are not objects are skipped; the rest of the answer
    // still applies.
    if (section == QLatin1String("pnl")) {
        // The answer's ticks replace those held, but a tick of the stream
        // later than every tick of the answer came after the answer was made:
        // it is kept, not dropped until the next answer.
        std::vector<Json> held = std::move(ticks_);
        ticks_.clear();
        // Times are compared as texts, which follows time order only while they share one sortable
        // format. If the answer ends at "10:00:05", a held tick of "10:00:05" goes and one of
        // "10:00:07" stays. A held tick without a "ts" text reads as empty and is dropped.
        std::string latest;
        const auto timeOf = [](const Json& t) {
            const Json* ts = bq_core::findMember(t, "ts");
            return ts && ts->is_string() ? ts->get<std::string>() : std::string();
        };
        const Json* list = findMember(answer, "ticks");
        if (list && list->is_array())
            for (const Json& t : *list)
                if (t.is_object()) {
                    ticks_.push_back(t);
                    latest = std::max(latest, timeOf(t));
                }
        for (Json& t : held)
            if (timeOf(t) > latest) ticks_.push_back(std::move(t));
    } else if (section == QLatin1String("data")) {
        // A listed chain replaces the merged one whole; underlyings the answer does not list keep
        // theirs.
        const Json* list = findMember(answer, "chains");
        if (list && list->is_array())
            for (const Json& c : *list)
                if (c.is_object()) chains_[keyText(bq_core::findMember(c, "underlying"))] = c;
    }
    notify();
}

void DeskLive::soon(const QString& section, std::optional<milliseconds> delay) {
    if (!sections_.contains(section)) return;
    // A reference into the map, so that the timer made below is stored there.
    QTimer*& timer = timers_[section];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, section] { startRefresh(section); });
    }
    // Starting a running timer restarts it, and the latest delay wins: a "fill" asks for positions
    // after 3000 ms, an "account" 500 ms later resets that to 1500 ms, and the load runs 2000 ms
    // after the fill.
    timer->start(delay.value_or(timings_.soonDefault));
}

std::optional<milliseconds> DeskLive::retryDelay() const {
    if (!retry_->isActive()) return std::nullopt;
    // The full wait that was chosen, not the time left.
    return milliseconds(retry_->interval());
}

void DeskLive::dropConnection() {
    if (!sse_) return;
    SseConnection* c = sse_;
    // Cleared before close(), so a callback during the close finds no connection to drop again.
    // Deletion is deferred because the call may come from one of the connection's own callbacks.
    sse_ = nullptr;
    c->close();
    c->deleteLater();
}

// Asks the service for an address and a ticket, checks the address, then opens the stream.
// Failures go to again(), which arms the next attempt.
QCoro::Task<> DeskLive::connectStream() {
    if (!running_ || !allowed()) co_return;
    state_ = failures_ > 0 ? StreamState::retrying : StreamState::connecting;
    notify();
    QPointer<DeskLive> self(this);
    const int run = run_;
    bq_api::ConsoleApi& api = app_.api();
    bq_api::CallOptions options = bq_api::CallOptions().withBody(Json::object());
    Json answer;
    bool refused = false, failed = false;
    try {
        answer = co_await api.call(QStringLiteral("desk/stream"), options);
    } catch (const bq_api::ApiException& e) {
        (e.status == 401 || e.status == 403 ? refused : failed) = true;
    } catch (const std::exception&) {
        failed = true;
    }
    // A stop (or a new start) while the ticket was on its way: this run is over.
    if (!self || run != run_ || !running_) co_return;
    // A 401 or 403 arms no retry. running_ stays true, so the periodic refresh goes on; a new
    // attempt takes a stop() and a start().
    if (refused) {
        state_ = StreamState::refused;
        notify();
        co_return;
    }
    if (failed) {
        again(false);
        co_return;
    }
    if (!allowed()) co_return;
    // A missing "url" becomes the text "null", which has no scheme and is turned away below.
    QString text = QString::fromStdString(keyText(findMember(answer, "url")));
    text += QStringLiteral("?ticket=") +
            QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(keyText(findMember(answer, "ticket")))));
    // Names the last event received, so that the service can tell where this client left off.
    if (!lastId_.isEmpty()) text += QStringLiteral("&since=") + QString::fromLatin1(QUrl::toPercentEncoding(lastId_));
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        again(false);
        co_return;
    }
    // The ticket is in the address: in clear only to this machine.
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host())) {
        again(false);
        co_return;
    }
    dropConnection();
    // An ordinary end of the stream reconnects quickly, an error with back-off.
    sse_ = openSse(
        url, [this] { again(true); }, [this](const QString&) { again(false); },
        [this](const QString& name, const QString& id, const QString& data) { _onEvent(name, id, data); }, this);
    sse_->watchSilence(timings_.silence);
}

void DeskLive::again(bool quick) {
    // The failed (or finished) connection is closed and released.
    dropConnection();
    if (!running_) return;
    if (!quick) ++failures_;
    state_ = StreamState::retrying;
    milliseconds delay = timings_.quickRetry;
    if (!quick) {
        // The count was raised above, so with the default unit the waits are 2, 4, 8 and 16
        // seconds, then 30, as 32 is clamped. Limiting n to 5 also keeps the shift small on a long
        // outage.
        const int n = std::clamp(failures_, 0, 5);
        delay = timings_.backoffUnit * std::clamp(1 << n, 1, 30);
    }
    // Armed before the listeners hear of it, so they can read the wait.
    retry_->start(delay);
    notify();
}

void DeskLive::_onEvent(const QString& name, const QString& id, const QString& data) {
    // Stored before the name is looked at, so events skipped below also move the resume point.
    if (!id.isEmpty()) lastId_ = id;
    if (name == QLatin1String("hello")) {
        // Only "hello" and a change of user reset the back-off; a connection that opens but never
        // greets keeps lengthening it.
        failures_ = 0;
        state_ = StreamState::live;
        notify();
        return;
    }
    // Nothing to do here: the reconnect follows from the stream's own end or error callback.
    if (name == QLatin1String("bye") || name == QLatin1String("problem")) return;
    const QByteArray utf8 = data.toUtf8();
    Json object = bq_core::tryDecodeJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (!object.is_object()) return;
    const QDateTime now = QDateTime::currentDateTime();
    events_.push_front(DeskEvent{name, object, now});
    // New events go in at the front, so cutting the tail drops the oldest. eventCount_ is not
    // reduced.
    if (events_.size() > kEventsHigh) events_.resize(kEventsKept);
    ++eventCount_;
    lastEventAt_ = now;
    state_ = StreamState::live;

    const DeskTimings& t = timings_;
    if (name == QLatin1String("pnl")) {
        ticks_.push_back(object);
        if (ticks_.size() > kEventsHigh)
            ticks_.erase(ticks_.begin(), ticks_.end() - static_cast<std::ptrdiff_t>(kEventsKept));
        soon(QStringLiteral("summary"), t.pnlSummary);
    } else if (name == QLatin1String("account")) {
        soon(QStringLiteral("positions"));
        soon(QStringLiteral("orders"));
    } else if (name == QLatin1String("chain")) {
        const std::string key = keyText(bq_core::findMember(object, "underlying"));
        // Merges member by member at the top level: held {"a":1,"b":2} and an event with {"b":3}
        // give {"a":1,"b":3}. A nested object is replaced whole.
        Json merged = Json::object();
        if (const Json* old = bq_core::findMember(chains_, key); old && old->is_object()) merged = *old;
        for (auto it = object.begin(); it != object.end(); ++it) merged[it.key()] = it.value();
        chains_[key] = std::move(merged);
        soon(QStringLiteral("data"), t.chainData);
    } else if (name == QLatin1String("order")) {
        soon(QStringLiteral("orders"));
    } else if (name == QLatin1String("fill")) {
        soon(QStringLiteral("fills"), t.heavy);
        soon(QStringLiteral("positions"), t.heavy);
    } else if (name == QLatin1String("decision") || name == QLatin1String("book") || name == QLatin1String("hedge")) {
        soon(QStringLiteral("strategy"), t.heavy);
        soon(QStringLiteral("pnl"), t.heavy);
    } else if (name == QLatin1String("limit")) {
        const Json* broker = bq_core::findMember(object, "broker");
        // Other brokers' records leave limit_ as it was, but still cause the P&L reload.
        if (broker && broker->is_string() && broker->get_ref<const std::string&>() == "ibkr") limit_ = object;
        soon(QStringLiteral("pnl"), t.heavy);
    } else if (name == QLatin1String("alert")) {
        soon(QStringLiteral("alerts"));
        soon(QStringLiteral("summary"));
        soon(QStringLiteral("pnl"), t.heavy);
    } else if (name == QLatin1String("futures")) {
        soon(QStringLiteral("futures"), t.futures);
    } else if (name == QLatin1String("recorder")) {
        soon(QStringLiteral("data"), t.chainData);
    }
    notify();
}

}  // namespace bq::gd

#pragma once
// The internal desk's live state: one hub per controller that loads the
// desk's sections from the hosted service, keeps the last answer and the last
// error of each, follows the service's event stream (reconnecting with
// back-off), keeps the received events, the P&L ticks, the merged option
// chains and the latest IBKR daily-loss-limit record, and reloads the
// sections an event touches after a short debounce. Views read its fields
// and refresh on changed().
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <bq_core/json.h>

#include <bq_desk/desk_answers.h>

class QTimer;

namespace bq::app {
class AppController;
}
namespace bq_api {
class ConsoleApi;
}

namespace bq::gd {

using bq_core::Json;
using std::chrono::milliseconds;

class SseConnection;

enum class StreamState { off, connecting, live, retrying, refused };

// One recorded event: its name, its data object and when it arrived.
struct DeskEvent {
    QString kind;
    Json data;
    QDateTime at;
};

// One answer of the desk's service with its failure caught: the body, else
// the failure's status (-1 for a failure that is not the service's) and its
// sentence.
struct DeskAnswer {
    std::optional<Json> body;
    std::int64_t status = 0;
    QString message;
};
QCoro::Task<DeskAnswer> askDesk(bq_api::ConsoleApi& api, QString path, milliseconds timeout);

// Every delay of the live state, in one place so that tests shorten them.
struct DeskTimings {
    milliseconds sectionLimit{40000};  // one section load
    milliseconds periodic{60000};      // refresh of the loaded sections and access check
    milliseconds quickRetry{200};      // reconnect after "bye"
    milliseconds backoffUnit{1000};    // back-off: 2^failures units, 1 to 30 units
    milliseconds soonDefault{1500};    // debounce of "account", "order", "alert"
    milliseconds pnlSummary{4000};     // "pnl" -> "summary"
    milliseconds chainData{6000};      // "chain", "recorder" -> "data"
    milliseconds heavy{3000};          // "fill", "decision", "book", "hedge", "limit", "alert" -> ...
    milliseconds futures{500};         // "futures" -> "futures"
    milliseconds silence{45000};       // an open stream with no byte for this long is reconnected
};
// The timings new live states take (tests change them before the first of()).
DeskTimings& deskTimings();

// The service's sections a desk page reads are named by its screen record
// (ScreenRecord::sections, desk_sections.h).

// A small map that keeps insertion order (a handful of keys).
template <class V>
class OrderedMap {
public:
    const V* find(const QString& key) const {
        for (const auto& e : items_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    bool contains(const QString& key) const { return find(key) != nullptr; }
    void set(const QString& key, V value) {
        for (auto& e : items_)
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        items_.emplace_back(key, std::move(value));
    }
    void remove(const QString& key) {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == key) {
                items_.erase(it);
                return;
            }
    }
    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    std::vector<QString> keys() const {
        std::vector<QString> out;
        for (const auto& e : items_) out.push_back(e.first);
        return out;
    }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::pair<QString, V>> items_;
};

class DeskLive : public QObject {
    Q_OBJECT
public:
    // The live state of the controller: made on the first call as a child of
    // the controller (it lives exactly as long), the same object afterwards.
    static DeskLive& of(bq::app::AppController& controller);
    ~DeskLive() override;

    bq::app::AppController& app() const { return app_; }

    // --- fields (read by the views; changed only here) ----------------------
    // section -> last good answer, in the order first loaded
    const OrderedMap<Json>& sections() const { return sections_; }
    // section -> error text of its last failed load (gone on a good load)
    const OrderedMap<QString>& errors() const { return errors_; }
    const OrderedMap<QDateTime>& loadedAt() const { return loadedAt_; }
    // newest first; never more than 600
    const std::deque<DeskEvent>& events() const { return events_; }
    // underlying -> latest chain snapshot (a JSON object of objects, in order)
    const Json& chains() const { return chains_; }
    // oldest first; the stream's appends keep at most 600 (back to the newest 500)
    const std::vector<Json>& ticks() const { return ticks_; }
    // the last "limit" event of the IBKR broker, or null
    const Json& limit() const { return limit_; }
    StreamState state() const { return state_; }
    const QString& lastId() const { return lastId_; }
    const std::optional<QDateTime>& lastEventAt() const { return lastEventAt_; }
    std::int64_t eventCount() const { return eventCount_; }
    bool running() const { return running_; }
    int failures() const { return failures_; }
    // A load of the section is on its way.
    bool loading(const QString& section) const;
    // The section's answer, or an empty object.
    const Json& section(const QString& name) const;
    // Every section's last good answer, read once when it arrived (an
    // answer not yet loaded reads as empty).
    const DeskAnswers& answers() const { return answers_; }

    // --- operations -----------------------------------------------------------
    // A signed-in user whose firm is internal (and not a demo).
    bool allowed() const;
    // Begins the live view once: loads "summary", "pnl", "positions" and
    // "alerts", connects the stream and starts the periodic refresh.
    void start();
    // Ends it: closes the stream, cancels the reconnect and the periodic
    // timer, state off. Debounce timers and loads in flight go on.
    void stop();
    // Loads one section now; a service error is recorded, never thrown.
    QCoro::Task<> refresh(QString section);
    // Reloads an already loaded section after delay (soonDefault when none),
    // replacing a reload already pending for it.
    void soon(const QString& section, std::optional<milliseconds> delay = std::nullopt);

    // The pending reconnect's delay, or none (what the back-off chose).
    std::optional<milliseconds> retryDelay() const;
    // The open stream connection, or null.
    SseConnection* connection() const { return sse_; }
    // The event kinds the stream announces.
    static const std::vector<QString>& eventKinds();

    // Stream steps (public for the benchmark and the tests of dispatch).
    void _onEvent(const QString& name, const QString& id, const QString& data);

signals:
    void changed();

private:
    explicit DeskLive(bq::app::AppController& app);
    void notify() { emit changed(); }
    QCoro::Task<> connectStream();
    void again(bool quick);
    void dropConnection();
    void tick();
    void userChanged();
    QString userKey() const;
    void startRefresh(const QString& section);

    bq::app::AppController& app_;
    DeskTimings timings_;
    OrderedMap<Json> sections_;
    DeskAnswers answers_;
    OrderedMap<QString> errors_;
    OrderedMap<QDateTime> loadedAt_;
    std::deque<DeskEvent> events_;
    Json chains_ = Json::object();
    std::vector<Json> ticks_;
    Json limit_;
    StreamState state_ = StreamState::off;
    QString lastId_;
    std::optional<QDateTime> lastEventAt_;
    std::int64_t eventCount_ = 0;
    SseConnection* sse_ = nullptr;
    QTimer* retry_ = nullptr;
    QTimer* periodic_ = nullptr;
    std::map<QString, QTimer*> timers_;
    std::map<QString, int> inFlight_;
    bool running_ = false;
    int failures_ = 0;
    // Bumped by start and stop: a ticket that comes back for an earlier run
    // opens nothing.
    int run_ = 0;
    // Bumped when the user leaves or changes: answers for the earlier user
    // are dropped.
    int user_ = 0;
    QString userKey_;
};

QString toString(StreamState state);

}  // namespace bq::gd

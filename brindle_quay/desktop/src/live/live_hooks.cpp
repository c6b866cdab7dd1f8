/*
 * Gives the history screen and the bars source their access to recordings, stored secrets and
 * broker bars, as plain functions whose addresses go into two shared hook objects.
 * installLiveHooks fills in all four entries, so it has to run before a screen can reach them.
 * Recordings are read synchronously, while the secret and the bars arrive through coroutines that
 * the caller awaits.
 */
#include <bq_desktop/live/live_hooks.h>

#include <bq_desktop/bars_source.h>
#include <bq_desktop/history_screen.h>
#include <bq_desktop/live/alpaca.h>
#include <bq_desktop/live/recorder.h>
#include <bq_platform/secure_store.h>

#include <bq_data/parquet.h>

#include <chrono>
#include <cmath>

namespace bq::desktop {

namespace {

std::vector<RecordingEntry> listRecordings(const AppState& state) {
    std::vector<RecordingEntry> out;
    for (const RecordingFolder& f : recordings(state)) out.push_back({f.folder, f.files});
    return out;
}

// Only the column names and the row count are copied; the cell values stay behind in the table
// that was read.
HistoryTable recordingTable(const QString& folder) {
    const bq::data::PqTable t = readRecording(folder);
    HistoryTable out;
    for (const std::string& c : t.columns) out.columns.push_back(QString::fromStdString(c));
    out.rows = t.rows();
    return out;
}

QCoro::Task<std::optional<QString>> readSecret(QString key) {
    std::shared_ptr<bq::app::SecureStore> store = bq::app::secureStore();
    std::optional<QString> value = co_await store->read(std::move(key));
    co_return value;
}

// Daily bars of a symbol from the broker with the user's keys (the paper host
// for the account, the "iex" stock feed); times in seconds, whole milliseconds.
QCoro::Task<bq::data::Bars> alpacaBars(QString keyId, QString secret, QString symbol, int days) {
    // Opens a client for this one request and closes it on both ways out: after the bars arrive,
    // or in the catch block, which rethrows so the caller still sees the failure.
    AlpacaConfig config;
    config.keyId = std::move(keyId);
    config.secret = std::move(secret);
    config.paper = true;
    config.optionFeed = QStringLiteral("indicative");
    config.stockFeed = QString::fromLatin1(kAlpacaStockFeed);
    AlpacaSettings settings;
    settings.connectMs = 10000;
    auto client = std::make_shared<Alpaca>(config, settings);
    std::vector<AlpacaBar> got;
    try {
        got = co_await client->bars(std::move(symbol), days);
    } catch (...) {
        client->close();
        throw;
    }
    client->close();
    bq::data::Bars b;
    for (const AlpacaBar& x : got) {
        // Floors to whole milliseconds before converting to seconds: 1.2345678 s becomes 1234 ms
        // and then 1.234.
        const auto ms = std::chrono::floor<std::chrono::milliseconds>(x.time.time_since_epoch()).count();
        b.time.push_back(static_cast<double>(ms) / 1000.0);
        b.open.push_back(x.open);
        b.high.push_back(x.high);
        b.low.push_back(x.low);
        b.close.push_back(x.close);
        b.volume.push_back(x.volume);
    }
    co_return b;
}

}  // namespace

void installLiveHooks() {
    historyHooks().recordings = &listRecordings;
    historyHooks().readRecording = &recordingTable;
    barsSourceHooks().readSecret = &readSecret;
    barsSourceHooks().alpacaBars = &alpacaBars;
}

}  // namespace bq::desktop

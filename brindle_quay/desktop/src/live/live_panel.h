#pragma once
// The live data panel of the desktop Data screen: the Alpaca card, where the
// user's own keys (kept only in the system keychain) load a symbol's chain,
// refresh it on a timer and record each refresh to Parquet. Every chain
// becomes a dataset of the desktop state, priced on this machine.
#include <bq_desktop/live/alpaca.h>
#include <bq_desktop/live/ibkr.h>
#include <bq_desktop/live/ibkr_tws.h>
#include <bq_desktop/live/recorder.h>
#include <bq_platform/secure_store.h>

#include <bq_data/quote.h>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QVBoxLayout;

namespace bq::desktop {

class AppState;

// Completes when the dataset has been added to the desktop state and priced.
using OnDataset = std::function<QCoro::Task<void>(std::shared_ptr<bq::data::Dataset>)>;

// What the panel reaches the outside through (tests replace entries).
struct LivePanelOptions {
    std::shared_ptr<bq::app::SecureStore> store = {};  // none: the system keychain
    AlpacaSettings alpaca = {};                        // hosts, TLS, limits
    std::function<QDateTime()> now = {};               // UTC clock of the recordings (tests)
    IbkrSettings ibkr = {};                            // Client Portal limits (tests shorten them)
    TwsTimings tws = {};                               // TWS / IB Gateway waits
};
// The options every new panel takes (the Data screen's panels; tests set them).
LivePanelOptions& livePanelDefaults();

// The panel's state, created with it.
struct LivePanelState {
    QString keyId;
    QString secret;
    QString symbol = QStringLiteral("SPY");
    QString refreshSeconds = QStringLiteral("30");
    QString daysToExpiry = QStringLiteral("45");
    QString rate = QStringLiteral("0.04");
    bool paper = true;
    bool opra = false;
    bool record = true;
    bool keysSaved = false;
    std::optional<QString> status;
    std::optional<QString> error;
    QPointer<QTimer> timer;             // set while the feed is live
    std::unique_ptr<Recorder> recorder;
    std::shared_ptr<Alpaca> client;
    bool refreshing = false;
    QString gatewayPort = QStringLiteral("5000");
    QString host = QStringLiteral("127.0.0.1");
    QString apiPort = QStringLiteral("4002");
    bool useTws = true;
    std::optional<QString> ibkrStatus;
    std::optional<QString> ibkrFeed;  // market-data kind of the last TWS load
    // The gateway's certificate: the sentence shown when its fingerprint was
    // first trusted, and, when the gateway of a port presents another one,
    // that port and the new fingerprint (the card asks whether to trust it).
    std::optional<QString> ibkrCertificate;
    std::optional<std::pair<int, QString>> ibkrNewCertificate;
};

// The secure-store entries of the keys.
inline constexpr const char* kAlpacaKeyId = "alpaca.key_id";
inline constexpr const char* kAlpacaSecret = "alpaca.secret";
inline constexpr const char* kAlpacaPaper = "alpaca.paper";

class LivePanel : public QWidget {
    Q_OBJECT
public:
    LivePanel(AppState* state, OnDataset onDataset, LivePanelOptions options = livePanelDefaults(),
              QWidget* parent = nullptr);
    ~LivePanel() override;

    LivePanelState& state() { return st_; }
    const LivePanelState& state() const { return st_; }
    // Rebuilds the card after the state was changed from outside.
    void rebuild();

    // Restores stored keys; failures of the store are ignored.
    QCoro::Task<> loadKeys();
    // "Connect" / "Reconnect".
    QCoro::Task<> connect();
    // One refresh; skipped without a client or while one runs.
    QCoro::Task<> refresh();
    // "Stop": no timer, no recorder; the client stays.
    void stop();
    // "Forget keys".
    QCoro::Task<> forget();
    // "Load chain": through TWS / IB Gateway when use-TWS is on, else the
    // Client Portal Gateway.
    QCoro::Task<> connectIbkr();
    // One load through TWS / IB Gateway; the socket is closed at the end.
    QCoro::Task<> connectTws();
    // The Client Portal Gateway's certificate fingerprint trusted for a port
    // (kept in the desktop preferences), and the answer "trust the new
    // certificate" to a changed one: kept, then the chain is loaded again.
    std::optional<QString> trustedGatewayCertificate(int port) const;
    QCoro::Task<> trustNewGatewayCertificate();
    // Cancels the timer and closes the client (the destructor calls it).
    void dispose();

    // The inputs as used: the period clamped to 5..3600 s (default 30), the
    // days (default 45), the rate (default 0.04), the symbol trimmed and upper-cased.
    int refreshPeriodSeconds() const;
    int days() const;
    double rateValue() const;
    QString symbolValue() const;
    // The ports as used (defaults 5000 and 4002).
    int gatewayPortValue() const;
    int apiPortValue() const;
    // The delay text of an option feed.
    static QString delayText(const AlpacaConfig& config);

    // Completes after loadKeys has finished (tests).
    bool keysLoaded() const { return keysLoaded_; }

signals:
    void stateChanged();

private:
    void build();
    QWidget* buildIbkrCard();
    void keepGatewayCertificate(int port, const QString& fingerprint);

    QPointer<AppState> app_;
    OnDataset onDataset_;
    LivePanelOptions options_;
    LivePanelState st_;
    QVBoxLayout* root_ = nullptr;
    bool keysLoaded_ = false;
    int connectGeneration_ = 0;
};

}  // namespace bq::desktop

/*
 * Drives two data sources from one panel: an Alpaca feed that refreshes on a timer, and an
 * Interactive Brokers chain loaded once per click. Inputs and results live in one state struct;
 * build() recreates the widgets from it, and the edit handlers write back into it. For Alpaca,
 * connect() stores and checks the keys, awaits a first refresh() and only then starts the timer
 * that repeats it. Each loaded chain becomes a dataset handed to the desktop state. The network
 * work runs in coroutines, so the panel can be destroyed while one is suspended, and they test a
 * QPointer before touching it again.
 */
#include <bq_desktop/live/live_panel.h>

#include <bq_desktop/app_state.h>
#include <bq_shell/desk_theme.h>

#include <bq_core/number_text.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>

namespace bq::desktop {

// One shared object, returned by reference. A panel copies the options when it is constructed, so
// a change here reaches panels created later, not those already open.
LivePanelOptions& livePanelDefaults() {
    static LivePanelOptions options;
    return options;
}

namespace {

// The text, size and muted flag are captured by value because the style function outlives this
// call. The colour comes from the theme passed to it, not from a value fixed here. Mouse events
// pass through the line to whatever lies beneath.
TextLine* line(const QString& text, double size, bool muted) {
    auto* l = new TextLine(
        text, [=](const T& t) { return t.text(size, {.color = muted ? t.k().muted : t.k().ink, .mono = false, .w = 400}); });
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

QWidget* rowOf(const std::vector<QWidget*>& items, double gap) {
    auto* w = new QWidget;
    auto* flow = new BqFlowLayout(w, bqPx(gap), bqPx(gap), BqFlowLayout::Align::center);
    for (QWidget* i : items) flow->addWidget(i);
    return w;
}

}  // namespace

// The widgets are built first with the default inputs, then loadKeys() is started without being
// awaited. When the store has answered, it rebuilds the panel, with the stored keys if there were
// any.
LivePanel::LivePanel(AppState* state, OnDataset onDataset, LivePanelOptions options, QWidget* parent)
    : QWidget(parent), app_(state), onDataset_(std::move(onDataset)), options_(std::move(options)) {
    // loadKeys(), connect() and forget() use the store without a null check, so it must be filled
    // in before the first of them runs.
    if (!options_.store) options_.store = bq::app::secureStore();
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    build();
    loadKeys();
}

LivePanel::~LivePanel() { dispose(); }

// Deleting the timer also empties the QPointer that watches it, so a second call skips that block.
void LivePanel::dispose() {
    if (st_.timer) {
        st_.timer->stop();
        delete st_.timer.data();
    }
    if (st_.client) st_.client->close();
}

// Replaces the widgets with new ones made from st_. Anything that must survive a rebuild therefore
// has to be kept in st_, not in a widget.
void LivePanel::rebuild() {
    build();
    emit stateChanged();
}

// Clamps while the value is still 64 bits wide, so narrowing to int cannot overflow. An entry of 2
// gives 5, 9000 gives 3600, and text that does not parse gives 30. The upper bound also keeps the
// later conversion to milliseconds within int: 3600 * 1000 = 3600000.
int LivePanel::refreshPeriodSeconds() const {
    const auto v = bq_core::parseInt(st_.refreshSeconds.toStdString(), {.allowSpaces = true});
    const std::int64_t s = v.value_or(30);
    return int(std::clamp<std::int64_t>(s, 5, 3600));
}

// Unlike the refresh period, a value out of range is replaced, not clamped: -1 and 100001 both
// give 45. Zero is accepted.
int LivePanel::days() const {
    const auto v = bq_core::parseInt(st_.daysToExpiry.toStdString(), {.allowSpaces = true});
    return v && *v >= 0 && *v <= 100000 ? int(*v) : 45;
}

// The finite test keeps an infinity or NaN out of the pricing inputs. Negative rates pass through
// unchanged.
double LivePanel::rateValue() const {
    const auto v = bq_core::parseDouble(st_.rate.toStdString(), {.allowSpaces = true});
    return v && std::isfinite(*v) ? *v : 0.04;
}

QString LivePanel::symbolValue() const { return st_.symbol.trimmed().toUpper(); }

namespace {

// Accepts 1 to 65535; 0, 70000 or unreadable text gives the fallback, so the caller gets a usable
// port number without an error path.
int portOf(const QString& text, int fallback) {
    const auto v = bq_core::parseInt(text.toStdString(), {.allowSpaces = true});
    return v && *v > 0 && *v <= 65535 ? int(*v) : fallback;
}

}  // namespace

int LivePanel::gatewayPortValue() const { return portOf(st_.gatewayPort, 5000); }
int LivePanel::apiPortValue() const { return portOf(st_.apiPort, 4002); }

// Loads one chain, through TWS or through the Client Portal gateway. On the gateway path the
// results are gathered in locals, and the final status is written in one place after the try
// block, for success and failure alike.
QCoro::Task<> LivePanel::connectIbkr() {
    if (st_.useTws) {
        co_await connectTws();
        co_return;
    }
    // The panel may be destroyed during any co_await below. This pointer then turns null, and the
    // coroutine must check it before using a member again.
    QPointer<LivePanel> self(this);
    st_.ibkrStatus = QString::fromUtf8("Connecting to the gateway on this machine…");
    rebuild();
    // The inputs are copied before the first co_await, so edits made during the load cannot mix
    // two symbols or ports in one result.
    const QString symbol = symbolValue();
    const int days = this->days();
    const double rate = rateValue();
    const int port = gatewayPortValue();
    // Trust on first use: the certificate kept for this port, or, on the
    // first load from it, the one its first handshake presents.
    IbkrSettings settings = options_.ibkr;
    // An empty value here means that no certificate is kept for this port yet, which makes this
    // load the first use.
    settings.trustedFingerprint = trustedGatewayCertificate(port);
    const bool firstUse = !settings.trustedFingerprint;
    // Cleared so that the card ends up showing only what this load finds out about the
    // certificate.
    st_.ibkrCertificate.reset();
    st_.ibkrNewCertificate.reset();
    auto client = std::make_shared<Ibkr>(port, settings);
    QString text;
    std::optional<QString> changed;
    try {
        const QString connection = co_await client->status();
        // Runs once status() has succeeded and before the chain is requested. A chain that then
        // fails, for example for an unknown symbol, does not undo the stored fingerprint.
        if (self && firstUse) {
            if (const auto fp = client->fingerprint()) {
                self->keepGatewayCertificate(port, *fp);
                self->st_.ibkrCertificate = QStringLiteral("First use of the gateway on port ") + QString::number(port) +
                                            QStringLiteral(": its certificate is now trusted for this port (SHA-256 ") + *fp +
                                            QStringLiteral("). A different certificate will be asked about.");
            }
        }
        std::vector<bq::data::Quote> quotes = co_await client->chain(symbol, days, rate);
        if (!self) co_return;
        // Counted before the quotes are moved into the dataset, because the vector's size cannot
        // be relied on afterwards.
        const std::size_t count = quotes.size();
        auto ds = std::make_shared<bq::data::Dataset>(
            symbol.toStdString() + " IBKR", std::move(quotes), "ibkr",
            bq::data::DatasetOptions{.delay = client->delayText().toStdString(), .synthetic = false});
        co_await onDataset_(ds);
        text = connection + QString::fromUtf8(" · ") + fmtInt(std::int64_t(count)) +
               QString::fromUtf8(" contracts · ") + client->delayText();
    } catch (const IbkrCertificateChanged& e) {
        text = QString::fromUtf8(e.what());
        // Held in a local for now; the state may be touched only after the check that the panel
        // still exists.
        changed = e.presented;
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    st_.ibkrStatus = text;
    // The port is stored together with the fingerprint, so the user's answer applies to the port
    // that was loaded even if the port field has been edited since.
    if (changed) st_.ibkrNewCertificate = std::make_pair(port, *changed);
    rebuild();
}

// A missing entry, one that is not a string and an empty string all count as no certificate kept.
std::optional<QString> LivePanel::trustedGatewayCertificate(int port) const {
    if (!app_) return std::nullopt;
    const bq_core::Json* v = bq_core::findMember(app_->prefs, "ibkr.gateway_certificate." + std::to_string(port));
    if (!v || !v->is_string() || v->get<std::string>().empty()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

// Each port has its own preference entry, so port 5000 uses ibkr.gateway_certificate.5000. A
// fingerprint kept earlier for the same port is overwritten.
void LivePanel::keepGatewayCertificate(int port, const QString& fingerprint) {
    if (!app_) return;
    app_->prefs["ibkr.gateway_certificate." + std::to_string(port)] = fingerprint.toStdString();
    app_->savePrefs();
}

// Acts on the question left by a load that met a different certificate. It keeps the new
// fingerprint first and reloads afterwards, so that the reload finds it as the expected one.
// Without a pending question it does nothing.
QCoro::Task<> LivePanel::trustNewGatewayCertificate() {
    if (!st_.ibkrNewCertificate) co_return;
    // The binding works on a copy of the pair, so the values stay valid after the optional is
    // reset on the next line.
    const auto [port, fingerprint] = *st_.ibkrNewCertificate;
    st_.ibkrNewCertificate.reset();
    keepGatewayCertificate(port, fingerprint);
    st_.ibkrCertificate = QStringLiteral("The new certificate of the gateway on port ") + QString::number(port) +
                          QStringLiteral(" is now trusted (SHA-256 ") + fingerprint + QStringLiteral(").");
    // Copied because the gateway load started below resets the member.
    const QString kept = *st_.ibkrCertificate;
    QPointer<LivePanel> self(this);
    co_await connectIbkr();
    // The load clears the note of the card: the answer just given stays shown.
    if (self && !self->st_.ibkrCertificate && !self->st_.ibkrNewCertificate) {
        self->st_.ibkrCertificate = kept;
        self->rebuild();
    }
}

// Follows the same pattern as the gateway load, but over the API socket and without certificates.
// The feed badge is set only when the whole load has succeeded.
QCoro::Task<> LivePanel::connectTws() {
    QPointer<LivePanel> self(this);
    st_.ibkrStatus = QStringLiteral("Connecting to TWS / IB Gateway on ") + st_.host.trimmed() + QLatin1Char(':') +
                     st_.apiPort.trimmed() + QString::fromUtf8("…");
    // Removes the badge of the previous load, so a failed attempt does not leave an old feed kind
    // on display.
    st_.ibkrFeed.reset();
    rebuild();
    const QString symbol = symbolValue();
    const int days = this->days();
    const double rate = rateValue();
    const TwsConfig config{.host = st_.host.trimmed(), .port = apiPortValue(), .clientId = 77, .marketDataType = 3};
    auto client = std::make_shared<IbkrTws>(config, options_.tws, options_.now);
    QString text;
    std::optional<QString> feed;
    try {
        const QString connection = co_await client->connect();
        std::vector<bq::data::Quote> quotes = co_await client->chain(symbol, days, rate);
        // Taken from the client once the chain has arrived, so the text follows the type the
        // client reports and not the one requested in the config.
        const QString delay = twsDelayText(client->marketDataType());
        // Closed before the panel check, so the connection also ends when the panel is gone, and
        // before the dataset is handed over, so it is not held open during pricing.
        client->close();
        if (!self) co_return;
        const std::size_t count = quotes.size();
        auto ds = std::make_shared<bq::data::Dataset>(symbol.toStdString() + " IBKR", std::move(quotes), "ibkr",
                                                      bq::data::DatasetOptions{.delay = delay.toStdString(), .synthetic = false});
        co_await onDataset_(ds);
        text = connection + QString::fromUtf8(" · ") + fmtInt(std::int64_t(count)) + QStringLiteral(" contracts");
        feed = delay;
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    }
    // After an exception this is the call that closes the connection; after a successful load it
    // repeats the one above.
    client->close();  // each load uses a fresh connection
    if (!self) co_return;
    st_.ibkrStatus = text;
    if (feed) st_.ibkrFeed = feed;
    rebuild();
}

// Only the exact value "opra" selects the subscription text; any other feed name is described as
// indicative and delayed.
QString LivePanel::delayText(const AlpacaConfig& config) {
    return config.optionFeed == QLatin1String("opra") ? QStringLiteral("Alpaca OPRA (your subscription)")
                                                      : QStringLiteral("Alpaca indicative, about 15 min delayed");
}

// Both the key id and the secret must be present to be used; one without the other leaves the
// inputs as they are.
QCoro::Task<> LivePanel::loadKeys() {
    QPointer<LivePanel> self(this);
    std::shared_ptr<bq::app::SecureStore> store = options_.store;
    std::optional<QString> id, secret, paper;
    bool ok = true;
    try {
        id = co_await store->read(QString::fromLatin1(kAlpacaKeyId));
        secret = co_await store->read(QString::fromLatin1(kAlpacaSecret));
        paper = co_await store->read(QString::fromLatin1(kAlpacaPaper));
    } catch (const std::exception&) {
        ok = false;  // the panel starts with empty inputs
    }
    if (!self) co_return;
    // Set after a failed read too: it means that the attempt is over, not that keys were found.
    keysLoaded_ = true;
    if (ok && id && secret) {
        st_.keyId = *id;
        st_.secret = *secret;
        st_.keysSaved = true;
        // Only a stored "false" selects the live account. A missing entry or any other text means
        // paper.
        st_.paper = !(paper && *paper == QLatin1String("false"));
    }
    rebuild();
}

// Runs in a fixed order: validate the symbol, store the keys, check the account, fetch the closes,
// refresh once, start the timer. After each awaited step it stops if the panel is gone or a later
// call has taken over.
QCoro::Task<> LivePanel::connect() {
    QPointer<LivePanel> self(this);
    QPointer<AppState> app = app_;
    // A later Connect wins: an earlier one that resumes afterwards stops.
    const int generation = ++connectGeneration_;
    auto current = [self, generation] { return self && self->connectGeneration_ == generation; };
    st_.error.reset();
    const QString symbol = symbolValue();
    // The symbol goes into request paths and the recording's folder name.
    if (!isAlpacaSymbol(symbol)) {
        st_.status.reset();
        st_.error = alpacaSymbolError(symbol);
        rebuild();
        co_return;
    }
    st_.status = QString::fromUtf8("Checking the keys…");
    rebuild();
    const QString keyId = st_.keyId.trimmed();
    const QString secret = st_.secret.trimmed();
    const bool paper = st_.paper;
    std::shared_ptr<bq::app::SecureStore> store = options_.store;
    std::shared_ptr<Alpaca> client;
    std::optional<QString> failure;
    try {
        co_await store->write(QString::fromLatin1(kAlpacaKeyId), keyId);
        co_await store->write(QString::fromLatin1(kAlpacaSecret), secret);
        co_await store->write(QString::fromLatin1(kAlpacaPaper), paper ? QStringLiteral("true") : QStringLiteral("false"));
        if (!current()) co_return;
        // Comes after the check above, since a call that has been overtaken would otherwise close
        // the client of the newer one.
        if (st_.client) st_.client->close();
        const AlpacaConfig config{.keyId = keyId,
                                  .secret = secret,
                                  .paper = paper,
                                  .optionFeed = st_.opra ? QStringLiteral("opra") : QStringLiteral("indicative"),
                                  .stockFeed = st_.opra ? QStringLiteral("sip") : QStringLiteral("iex")};
        AlpacaSettings settings = options_.alpaca;
        // Caps the connection wait at ten seconds but keeps a shorter setting: 3000 stays 3000,
        // while 30000 becomes 10000.
        settings.connectMs = std::min(settings.connectMs, 10000);
        client = std::make_shared<Alpaca>(config, settings);
        // Stored before the check is awaited, so dispose() can close this client if the panel is
        // destroyed in the meantime.
        st_.client = client;
        const QString account = co_await client->check();
        if (!current()) co_return;
        st_.keysSaved = true;
        st_.status = account + QStringLiteral(". Keys saved in the system keychain.");
        rebuild();
    } catch (const std::exception& e) {
        // Kept in a local so that an overtaken call cannot put its error over the status of the
        // newer one.
        failure = QString::fromUtf8(e.what());
    }
    if (!current()) co_return;
    if (failure) {
        st_.error = failure;
        st_.status.reset();
        rebuild();
        co_return;
    }

    // The daily closes of the spark line; a failure here is ignored.
    try {
        const std::vector<AlpacaBar> bars = co_await client->bars(symbol, 140);
        if (current() && app) {
            std::vector<double> closes;
            closes.reserve(bars.size());
            for (const AlpacaBar& b : bars) closes.push_back(b.close);
            app->spark[symbol] = std::move(closes);
        }
    } catch (const std::exception&) {
    }
    if (!current()) co_return;
    // Awaited before the timer is created, so the first tick comes one full period after this
    // refresh has ended.
    co_await refresh();
    if (!current()) co_return;
    // Drops the timer of the earlier connection; without this, a reconnect would leave two timers
    // refreshing the panel.
    if (st_.timer) delete st_.timer.data();
    auto* timer = new QTimer(this);
    // The period is read only here, so an edit of the refresh field takes effect at the next
    // Connect.
    timer->setInterval(refreshPeriodSeconds() * 1000);
    // A tick starts the refresh and does not wait for it. If the previous one is still running,
    // the refreshing flag makes the new call return at once.
    QObject::connect(timer, &QTimer::timeout, this, [self] {
        if (self) self->refresh();
    });
    timer->start();
    // build() treats the panel as live while this pointer is set, so it must be assigned before
    // the rebuild that shows the Stop button and the badge.
    st_.timer = timer;
    rebuild();
}

// Fetches the chain, puts it into the desktop state as a new or a replacement dataset, then
// records it if asked. A failure becomes the error note and leaves the timer running, so the next
// tick tries again.
QCoro::Task<> LivePanel::refresh() {
    if (!st_.client || st_.refreshing) co_return;
    st_.refreshing = true;
    QPointer<LivePanel> self(this);
    QPointer<AppState> app = app_;
    // This copy of the shared pointer keeps the client object alive for the whole refresh, even if
    // a reconnect replaces the member meanwhile.
    const std::shared_ptr<Alpaca> client = st_.client;
    const QString symbol = symbolValue();
    const int days = this->days();
    const double rate = rateValue();
    std::optional<QString> failure;
    try {
        std::vector<bq::data::Quote> quotes = co_await client->chain(symbol, days, rate);
        if (!self || !app) co_return;
        // For SPY the name is "SPY live". The search below also compares the source, so a dataset
        // from elsewhere with the same name is not replaced.
        const std::string name = symbol.toStdString() + " live";
        DatasetPtr old;
        for (const DatasetPtr& d : app->datasets)
            if (d->source == "alpaca" && d->name == name) {
                old = d;
                break;
            }
        DatasetPtr ds;
        if (!old) {
            ds = std::make_shared<bq::data::Dataset>(
                name, std::move(quotes), "alpaca",
                bq::data::DatasetOptions{.delay = delayText(client->config()).toStdString(), .synthetic = false});
            // The first load goes through the callback, which adds the dataset and prices it;
            // later refreshes take the other branch and do both steps themselves.
            co_await onDataset_(ds);
        } else {
            // A new dataset in the old one's place: the computed columns and
            // the books of earlier jobs stay with the old quotes.
            ds = std::make_shared<bq::data::Dataset>(old->name, std::move(quotes), old->source,
                                                     bq::data::DatasetOptions{.delay = old->delay, .synthetic = false});
            ds->loaded = std::chrono::system_clock::now();
            app->replaceDataset(old, ds);
            // Awaited so that pricing is finished before the dataset is handed to the recorder.
            co_await app->run(ds);
        }
        if (!self || !app) co_return;
        if (st_.record) {
            // Created at the first refresh with recording on and then reused until Stop, so
            // successive refreshes add frames to the same recorder.
            if (!st_.recorder) st_.recorder = std::make_unique<Recorder>(*app, QStringLiteral("alpaca_") + symbol, options_.now);
            st_.recorder->add(*ds);
        }
        QString status = symbol + QStringLiteral(": ") + fmtInt(std::int64_t(ds->quotes.size())) +
                         QStringLiteral(" contracts at ") + QTime::currentTime().toString(QStringLiteral("HH:mm")) +
                         QString::fromUtf8(" · ") + delayText(client->config());
        if (st_.record && st_.recorder)
            status += QString::fromUtf8(" · recording (") + QString::number(st_.recorder->frames()) +
                      QStringLiteral(" frames)");
        st_.status = status;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // A later success clears an earlier failure: the note tells the present.
    if (failure) st_.error = failure;
    else st_.error.reset();
    // Must be cleared after a caught failure as well as after a success: while it is true, every
    // later tick returns immediately.
    st_.refreshing = false;
    rebuild();
}

void LivePanel::stop() {
    if (st_.timer) {
        st_.timer->stop();
        delete st_.timer.data();
    }
    st_.timer = nullptr;
    // Letting the recorder go ends its series; recording after the next Connect starts with a new
    // one.
    st_.recorder.reset();
    st_.status = QStringLiteral("Stopped.");
    rebuild();
}

// Stops the feed first, then removes the key id and the secret from the store. The inputs are
// cleared only after both removals have succeeded.
QCoro::Task<> LivePanel::forget() {
    QPointer<LivePanel> self(this);
    stop();
    std::shared_ptr<bq::app::SecureStore> store = options_.store;
    bool ok = true;
    try {
        co_await store->remove(QString::fromLatin1(kAlpacaKeyId));
        co_await store->remove(QString::fromLatin1(kAlpacaSecret));
    } catch (const std::exception&) {
        ok = false;
    }
    // If the store fails, the keys stay in the inputs and keysSaved is unchanged, so the button
    // remains and the user can try again.
    if (!self || !ok) co_return;
    st_.keyId.clear();
    st_.secret.clear();
    st_.keysSaved = false;
    st_.status = QStringLiteral("Keys removed from the keychain.");
    rebuild();
}

// Clears the layout and creates both cards anew from st_. The button callbacks capture a QPointer
// and test it, so a late call does nothing once the panel is gone.
void LivePanel::build() {
    clearDeskLayout(root_);
    QPointer<LivePanel> self(this);
    // The timer is the only sign of a live feed; the client alone is not, because it stays after
    // Stop.
    const bool live = !st_.timer.isNull();

    // Ties a text field to one string of the state through a member pointer. The text is set
    // before the signal is connected, so filling the field does not trigger the handler. Typing
    // updates the state without a rebuild, which would replace the field being edited.
    auto field = [this](const QString& label, QString LivePanelState::*member, int width, bool obscure,
                        const char* name) {
        auto* f = new BqField(label, BqField::Options{.obscure = obscure, .mono = true});
        f->setText(st_.*member);
        f->setFixedWidth(bqIntPx(width));
        f->setObjectName(QString::fromLatin1(name));
        QObject::connect(f->lineEdit(), &QLineEdit::textChanged, this, [this, member](const QString& t) { st_.*member = t; });
        return static_cast<QWidget*>(f);
    };
    QWidget* inputs = rowOf({field(QStringLiteral("API key id"), &LivePanelState::keyId, 220, false, "alpacaKeyId"),
                             field(QStringLiteral("Secret key"), &LivePanelState::secret, 300, true, "alpacaSecret"),
                             field(QStringLiteral("Symbol"), &LivePanelState::symbol, 100, false, "alpacaSymbol"),
                             field(QStringLiteral("Days to expiry"), &LivePanelState::daysToExpiry, 120, false, "alpacaDays"),
                             field(QStringLiteral("Refresh (s)"), &LivePanelState::refreshSeconds, 100, false, "alpacaRefresh"),
                             field(QStringLiteral("Rate"), &LivePanelState::rate, 90, false, "alpacaRate")},
                            10);

    // The account and feed choices are read when connect() builds its config, so switching them
    // affects the next connection and not the running one.
    auto* paper = new Seg<bool>({true, false}, {QStringLiteral("Paper account"), QStringLiteral("Live account")}, st_.paper,
                                [self](bool v) {
                                    if (!self) return;
                                    self->st_.paper = v;
                                    self->rebuild();
                                });
    paper->setObjectName(QStringLiteral("alpacaPaper"));
    auto* opra = new Seg<bool>({false, true}, {QStringLiteral("Indicative (free)"), QStringLiteral("OPRA (paid plan)")},
                               st_.opra, [self](bool v) {
                                   if (!self) return;
                                   self->st_.opra = v;
                                   self->rebuild();
                               });
    opra->setObjectName(QStringLiteral("alpacaOpra"));
    // In contrast to the two choices above, this one is read at each refresh, so it takes effect
    // while the feed is live.
    auto* record = new BqCheck(
        st_.record,
        [self](bool v) {
            if (!self) return;
            self->st_.record = v;
            self->rebuild();
        },
        QStringLiteral("Record to Parquet"));
    record->setObjectName(QStringLiteral("alpacaRecord"));
    QWidget* choices = rowOf({paper, opra, record}, 12);

    std::vector<QWidget*> buttons;
    auto* connectButton = new Btn(live ? QStringLiteral("Reconnect") : QStringLiteral("Connect"), [self] {
        if (self) self->connect();
    }, {.primary = true});
    connectButton->setObjectName(QStringLiteral("alpacaConnect"));
    buttons.push_back(connectButton);
    if (live) {
        auto* stopButton = new Btn(QStringLiteral("Stop"), [self] {
            if (self) self->stop();
        });
        stopButton->setObjectName(QStringLiteral("alpacaStop"));
        buttons.push_back(stopButton);
    }
    if (st_.keysSaved) {
        auto* forgetButton = new Btn(QStringLiteral("Forget keys"), [self] {
            if (self) self->forget();
        }, {.danger = true});
        forgetButton->setObjectName(QStringLiteral("alpacaForget"));
        buttons.push_back(forgetButton);
    }

    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(10));
    col->addWidget(inputs);
    col->addWidget(choices);
    col->addWidget(rowOf(buttons, 8));
    if (st_.status) {
        TextLine* s = line(*st_.status, 12, true);
        s->setObjectName(QStringLiteral("alpacaStatus"));
        col->addWidget(s);
    }
    if (st_.error) {
        auto* n = new Note(*st_.error, QStringLiteral("bad"));
        n->setObjectName(QStringLiteral("alpacaError"));
        col->addWidget(n);
    }
    // Stays null while the feed is stopped, and the card then gets no trailing badge.
    Badge2* badge = nullptr;
    if (live) {
        badge = new Badge2(QStringLiteral("live"), QStringLiteral("ok"));
        badge->setObjectName(QStringLiteral("alpacaLive"));
    }
    auto* card = new CardBox(body,
                             {.title = QStringLiteral("Alpaca (your account)"),
                              .note = QStringLiteral("Read-only market data with your own keys: option chains and the "
                                                     "underlying, refreshed on a timer and recorded to Parquet for "
                                                     "replay. No orders are ever sent. Alpaca's own IV and Greeks are "
                                                     "ignored; everything shown is computed here."),
                              .trailing = badge});
    card->setObjectName(QStringLiteral("alpacaCard"));
    card->setFixedWidth(bqIntPx(740));
    auto* cards = new QWidget;
    auto* flow = new BqFlowLayout(cards, bqPx(16), bqPx(16));
    flow->addWidget(card);
    flow->addWidget(buildIbkrCard());
    root_->addWidget(cards);
}

// Builds the card for single loads. It has no Stop button because neither route starts a timer.
QWidget* LivePanel::buildIbkrCard() {
    QPointer<LivePanel> self(this);
    auto field = [this](const QString& label, QString LivePanelState::*member, int width, const char* name) {
        auto* f = new BqField(label, BqField::Options{.mono = true});
        f->setText(st_.*member);
        f->setFixedWidth(bqIntPx(width));
        f->setObjectName(QString::fromLatin1(name));
        QObject::connect(f->lineEdit(), &QLineEdit::textChanged, this, [this, member](const QString& t) { st_.*member = t; });
        return static_cast<QWidget*>(f);
    };
    auto* source = new Seg<bool>({true, false}, {QStringLiteral("TWS / IB Gateway"), QStringLiteral("Client Portal")},
                                 st_.useTws, [self](bool v) {
                                     if (!self) return;
                                     self->st_.useTws = v;
                                     self->rebuild();
                                 });
    source->setObjectName(QStringLiteral("ibkrSource"));

    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(10));
    col->addWidget(rowOf({source}, 8));
    // Only the fields of the chosen route are created. The text of the other route stays in st_
    // and returns when the user switches back.
    if (st_.useTws)
        col->addWidget(rowOf({field(QStringLiteral("Host"), &LivePanelState::host, 160, "ibkrHost"),
                              field(QStringLiteral("API port (4002 paper)"), &LivePanelState::apiPort, 160, "ibkrApiPort")},
                             10));
    else
        col->addWidget(rowOf({field(QStringLiteral("Gateway port (https://localhost)"), &LivePanelState::gatewayPort, 260,
                                    "ibkrGatewayPort")},
                             10));
    std::vector<QWidget*> actions;
    if (st_.ibkrFeed) {
        // The colour depends on the wording from twsDelayText: a text that starts with "Delayed"
        // gives a warning badge, any other an ok badge. A change to that wording has to keep this
        // prefix.
        auto* badge = new Badge2(*st_.ibkrFeed, st_.ibkrFeed->startsWith(QLatin1String("Delayed")) ? QStringLiteral("warn")
                                                                                                 : QStringLiteral("ok"));
        badge->setObjectName(QStringLiteral("ibkrFeed"));
        actions.push_back(badge);
    }
    auto* load = new Btn(QStringLiteral("Load chain"), [self] {
        if (self) self->connectIbkr();
    });
    load->setObjectName(QStringLiteral("ibkrLoad"));
    actions.push_back(load);
    col->addWidget(rowOf(actions, 8));
    if (st_.ibkrStatus) {
        TextLine* s = line(*st_.ibkrStatus, 12, true);
        s->setObjectName(QStringLiteral("ibkrStatus"));
        col->addWidget(s);
    }
    // The certificate belongs to the Client Portal route, so its note is hidden while TWS is
    // selected. It is not cleared, and shows again after switching back.
    if (st_.ibkrCertificate && !st_.useTws) {
        TextLine* c = line(*st_.ibkrCertificate, 12, true);
        c->setObjectName(QStringLiteral("ibkrCertificate"));
        col->addWidget(c);
    }
    if (st_.ibkrNewCertificate && !st_.useTws) {
        // A changed certificate is kept only through this button; until it is pressed, the earlier
        // fingerprint remains the expected one for the port.
        auto* trust = new Btn(QStringLiteral("Trust the new certificate"), [self] {
            if (self) self->trustNewGatewayCertificate();
        });
        trust->setObjectName(QStringLiteral("ibkrTrustCertificate"));
        col->addWidget(rowOf({trust}, 8));
    }
    auto* card = new CardBox(body, {.title = QStringLiteral("Interactive Brokers"),
                                    .note = QStringLiteral("Your own TWS / IB Gateway (API socket) or Client Portal "
                                                           "Gateway, signed in with your own login. Delayed 15 min unless "
                                                           "you hold the exchange subscription. Read-only: no order is "
                                                           "ever sent; nothing is published."),
                                    .trailing = nullptr});
    card->setObjectName(QStringLiteral("ibkrCard"));
    card->setFixedWidth(bqIntPx(360));
    return card;
}

}  // namespace bq::desktop

// The live panel's Alpaca card against the HTTPS stand-in, with a memory
// store and the engine library of this build pricing every chain.
#include "desk_state_util.h"

#include <bq_desktop/live/live_panel.h>

#include <bq_testing/run_task.h>
#include <bq_testing/stand_alpaca.h>

#include <QDirIterator>
#include <QLabel>
#include <QSslSocket>

using namespace bq::desktop;
using bq::testing::AlpacaStandIn;

namespace {

QCoro::Task<void> addAndRun(QPointer<AppState> state, std::shared_ptr<bq::data::Dataset> ds) {
    if (!state) co_return;
    state->addDataset(ds);
    co_await state->run(ds);
}

// Every message Qt logs while it is alive.
struct LogCapture {
    // Static because a Qt message handler is a plain function pointer and its lambda can capture
    // nothing; all instances therefore share one list, and two must not be alive together.
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous;
    LogCapture() {
        lines().clear();
        // Messages are collected and not passed on to the earlier handler, so they do not reach
        // the usual output while the capture lives.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { lines() << m; });
    }
    // Puts the earlier handler back, also when an ASSERT leaves the test early.
    ~LogCapture() { qInstallMessageHandler(previous); }
};

class LivePanelTest : public desk_test::DeskFolderTest {
protected:
    void SetUp() override {
        DeskFolderTest::SetUp();
        if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend in this Qt";
        ASSERT_TRUE(stand.start());
        desk_test::run(state.start());
        ASSERT_TRUE(state.engine) << (state.engineError ? state.engineError->toStdString() : "");
        // One store per test, shared by all panels the test builds, which is how a later panel
        // finds the keys an earlier one saved.
        store = std::make_shared<bq::app::MemoryStore>();
        clock = QDateTime::currentDateTimeUtc();
    }
    LivePanelOptions options() {
        LivePanelOptions o;
        o.store = store;
        o.alpaca.hosts = {.data = stand.dataHost(), .trading = stand.tradingHost(), .paper = stand.paperHost()};
        o.alpaca.tls = stand.clientTls();
        // Reads the fixture's clock at the time of the call, so adding seconds to `clock` moves a
        // panel that already exists. It captures the fixture, which must outlive the options.
        o.now = [this] { return clock; };
        return o;
    }
    // Waits until the stored keys have been read before handing the panel out; otherwise a late
    // restore could overwrite what a test types next.
    std::unique_ptr<LivePanel> panel() {
        QPointer<AppState> st(&state);
        auto p = std::make_unique<LivePanel>(
            &state, [st](std::shared_ptr<bq::data::Dataset> ds) { return addAndRun(st, ds); }, options());
        EXPECT_TRUE(bq::testing::waitFor([&] { return p->keysLoaded(); }));
        return p;
    }
    // Puts blanks before the key id and after the secret, so each connect with these keys also
    // depends on the trimming.
    void typeKeys(LivePanel& p) {
        p.state().keyId = QStringLiteral("  ") + QString::fromLatin1(stand.keyId);
        p.state().secret = QString::fromLatin1(stand.secret) + QStringLiteral(" ");
    }
    // Needs both name and source to match; the name is the symbol followed by " live", as in "QQQ
    // live".
    DatasetPtr live(const std::string& name = "SPY live") {
        for (const DatasetPtr& d : state.datasets)
            if (d->name == name && d->source == "alpaca") return d;
        return nullptr;
    }

    AlpacaStandIn stand;
    AppState state;
    std::shared_ptr<bq::app::MemoryStore> store;
    QDateTime clock;
};

TEST_F(LivePanelTest, ConnectGivesAPricedSpyLiveThatRefreshesAndRecords) {
    // Made before the panel so that messages from its construction and its key loading are
    // searched for the secret too.
    LogCapture log;
    auto p = panel();
    typeKeys(*p);
    desk_test::run(p->connect());

    EXPECT_EQ(p->state().error, std::nullopt);
    const DatasetPtr ds = live();
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->delay, "Alpaca indicative, about 15 min delayed");
    EXPECT_FALSE(ds->synthetic);
    EXPECT_EQ(ds->quotes.size(), stand.contracts(QStringLiteral("SPY")).size());
    ASSERT_EQ(ds->computed.count("iv"), 1u);
    EXPECT_EQ(ds->computed.at("iv").size(), ds->quotes.size());
    EXPECT_EQ(state.spark[QStringLiteral("SPY")].size(), 30u);
    ASSERT_TRUE(p->state().timer);
    // The default period of 30 seconds, in the timer's milliseconds.
    EXPECT_EQ(p->state().timer->interval(), 30000);
    const QString status = p->state().status.value_or(QString());
    EXPECT_TRUE(status.startsWith(QStringLiteral("SPY: 42 contracts at "))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QString::fromUtf8(" · Alpaca indicative, about 15 min delayed · recording (1 frames)")))
        << status.toStdString();
    EXPECT_TRUE(p->state().keysSaved);
    EXPECT_EQ(store->entries.at(QStringLiteral("alpaca.key_id")), QString::fromLatin1(stand.keyId));  // trimmed
    EXPECT_EQ(store->entries.at(QStringLiteral("alpaca.secret")), QString::fromLatin1(stand.secret));
    // The account choice is stored next to the keys, as the text "true" or "false".
    EXPECT_EQ(store->entries.at(QStringLiteral("alpaca.paper")), QStringLiteral("true"));

    const auto list = recordings(state);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(QFileInfo(list[0].folder).fileName().startsWith(QStringLiteral("alpaca_SPY_")));
    const bq::data::PqTable table = readRecording(list[0].folder);
    // One row per quote means that exactly one frame was written.
    EXPECT_EQ(table.rowCount(), ds->quotes.size());
    // An "iv" column in the file shows that the frame is written after pricing, not straight after
    // the download.
    EXPECT_NE(std::find(table.columns.begin(), table.columns.end(), "iv"), table.columns.end());
    EXPECT_FALSE(ivHistory(state, QStringLiteral("SPY")).empty());

    // The keys live only in the store: no file, log line or status holds the secret.
    QDirIterator it(state.dataFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(stand.secret)) << f.fileName().toStdString();
    }
    for (const QString& l : LogCapture::lines()) EXPECT_FALSE(l.contains(QString::fromLatin1(stand.secret)));
    EXPECT_FALSE(status.contains(QString::fromLatin1(stand.secret)));
}

TEST_F(LivePanelTest, TheRefreshPeriodIsClamped) {
    auto p = panel();
    // Limits are 5 and 3600 seconds: "2" rises to 5, "100000" drops to 3600, " 12 " is trimmed to
    // 12, and text that is no number, or no text, gives 30.
    const std::vector<std::pair<const char*, int>> cases{{"2", 5}, {"100000", 3600}, {"x", 30}, {" 12 ", 12}, {"", 30}};
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        p->state().refreshSeconds = QString::fromLatin1(text);
        EXPECT_EQ(p->refreshPeriodSeconds(), seconds);
    }
    p->state().refreshSeconds = QStringLiteral("2");
    p->state().daysToExpiry = QStringLiteral("soon");
    p->state().rate = QStringLiteral("4%");
    // "soon" is no number and falls back to 45 days, while "4%" is read as the fraction 0.04.
    EXPECT_EQ(p->days(), 45);
    EXPECT_DOUBLE_EQ(p->rateValue(), 0.04);
    typeKeys(*p);
    desk_test::run(p->connect());
    ASSERT_TRUE(p->state().timer);
    // The clamp reaches the timer as well: 2 is raised to 5 seconds, which is 5000 ms.
    EXPECT_EQ(p->state().timer->interval(), 5000);
}

TEST_F(LivePanelTest, LaterRefreshesReplaceInPlaceAndANewSymbolAddsADataset) {
    auto p = panel();
    typeKeys(*p);
    desk_test::run(p->connect());
    const DatasetPtr first = live();
    ASSERT_TRUE(first);
    ASSERT_FALSE(state.jobs.empty());
    const JobPtr firstJob = state.jobs.front();
    EXPECT_EQ(firstJob->book, first);
    state.addDataset(desk_test::tinyDataset());  // the live one is now second
    // The live dataset is selected so that the selection has to follow it to its replacement.
    state.select(first);
    const std::size_t firstQuotes = first->quotes.size();
    // A copy, so that a refresh which changed the old dataset in place would be noticed below.
    const auto firstIv = first->computed.at("iv");

    stand.spots[QStringLiteral("SPY")] = 510;  // a different chain
    desk_test::run(p->refresh());
    ASSERT_EQ(state.datasets.size(), 2u);
    const DatasetPtr second = state.datasets[1];
    EXPECT_EQ(second->name, "SPY live");
    // A refresh builds a new object in the old position; jobs share ownership of the dataset they
    // priced and must keep seeing that chain.
    EXPECT_NE(second, first);
    EXPECT_EQ(state.selected, second);
    EXPECT_EQ(second->delay, first->delay);
    EXPECT_EQ(second->computed.at("iv").size(), second->quotes.size());
    // The earlier job's book is the earlier chain, untouched.
    EXPECT_EQ(firstJob->book, first);
    EXPECT_EQ(first->quotes.size(), firstQuotes);
    EXPECT_EQ(first->computed.at("iv"), firstIv);
    EXPECT_DOUBLE_EQ(first->quotes[0].spot, 500.0);
    EXPECT_DOUBLE_EQ(second->quotes[0].spot, 510.0);

    p->state().symbol = QStringLiteral(" qqq ");
    desk_test::run(p->refresh());
    // "qqq" is trimmed and raised to QQQ. No dataset of that name exists, so it goes in at the
    // front and SPY live moves from index 1 to 2.
    ASSERT_EQ(state.datasets.size(), 3u);
    EXPECT_EQ(state.datasets[0]->name, "QQQ live");
    EXPECT_EQ(state.datasets[2], second);
    EXPECT_EQ(stand.data().requestsTo(QStringLiteral("/v1beta1/options/snapshots/QQQ")).size(), 3);
}

// The labels of the card that hold text.
// Whether the card as last built shows a text (a card it replaced waits for
// its deletion).
bool cardShows(const LivePanel& p, const QString& text) {
    // Deferred deletes are delivered by hand because no event loop is running here; a label of the
    // replaced card could otherwise answer for the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QLabel* l : p.findChildren<QLabel*>())
        if (l->text().contains(text)) return true;
    return false;
}

TEST_F(LivePanelTest, ASuccessfulRefreshClearsTheEarlierFailure) {
    auto p = panel();
    typeKeys(*p);
    desk_test::run(p->connect());
    ASSERT_TRUE(live());
    // The scripted answer serves one request: the next refresh fails with it, and the one after
    // that gets the ordinary snapshot without any clean-up.
    stand.script(stand.data(), QStringLiteral("/v2/stocks/SPY/snapshot"),
                 bq::testing::HttpResponse::json(500, R"({"message":"internal error"})"));
    desk_test::run(p->refresh());
    // Built from the HTTP status and the "message" field of the JSON body.
    ASSERT_EQ(p->state().error, QStringLiteral("Alpaca 500: internal error"));
    EXPECT_TRUE(cardShows(*p, QStringLiteral("Alpaca 500: internal error")));
    desk_test::run(p->refresh());
    EXPECT_FALSE(p->state().error.has_value());
    EXPECT_FALSE(cardShows(*p, QStringLiteral("Alpaca 500")));
    ASSERT_TRUE(p->state().status.has_value());
    EXPECT_TRUE(p->state().status->startsWith(QStringLiteral("SPY: ")));
}

TEST_F(LivePanelTest, RecordingCountsFramesAndStartsAgainAfterStop) {
    auto p = panel();
    typeKeys(*p);
    desk_test::run(p->connect());
    // Frame files are named to the second, so the clock has to move between refreshes for them to
    // stay apart.
    clock = clock.addSecs(30);
    desk_test::run(p->refresh());
    clock = clock.addSecs(30);
    desk_test::run(p->refresh());
    EXPECT_TRUE(p->state().status->endsWith(QStringLiteral("recording (3 frames)"))) << p->state().status->toStdString();
    const QString firstDir = p->state().recorder->dir();
    // Stopping ends the timer and drops the recorder but keeps the client, as the checks below
    // show.
    p->stop();
    EXPECT_EQ(p->state().status, QStringLiteral("Stopped."));
    EXPECT_FALSE(p->state().timer);
    EXPECT_FALSE(p->state().recorder);
    EXPECT_TRUE(p->state().client);
    clock = clock.addSecs(30);
    desk_test::run(p->connect());
    EXPECT_TRUE(p->state().status->endsWith(QStringLiteral("recording (1 frames)"))) << p->state().status->toStdString();
    // The folder name carries the recorder's start time, here 90 seconds after the first one, so a
    // new folder begins and its count restarts at 1.
    EXPECT_NE(p->state().recorder->dir(), firstDir);
    EXPECT_EQ(recordings(state).size(), 2u);
}

TEST_F(LivePanelTest, KeysAreRestoredAndForgetKeepsThePaperChoice) {
    // The store is filled before panel() because keys are read when a panel starts.
    store->entries = {{QStringLiteral("alpaca.key_id"), QStringLiteral("K")}, {QStringLiteral("alpaca.secret"), QStringLiteral("S")}};
    {
        auto p = panel();  // no stored paper value: the paper account
        EXPECT_TRUE(p->state().keysSaved);
        EXPECT_EQ(p->state().keyId, QStringLiteral("K"));
        EXPECT_TRUE(p->state().paper);
    }
    store->entries[QStringLiteral("alpaca.paper")] = QStringLiteral("false");
    {
        auto p = panel();
        EXPECT_FALSE(p->state().paper);
        desk_test::run(p->forget());
        EXPECT_EQ(p->state().status, QStringLiteral("Keys removed from the keychain."));
        EXPECT_TRUE(p->state().keyId.isEmpty());
        EXPECT_TRUE(p->state().secret.isEmpty());
        EXPECT_FALSE(p->state().keysSaved);
    }
    // Compares the whole map: both key entries are gone and nothing but the account choice
    // remains.
    EXPECT_EQ(store->entries, (std::map<QString, QString>{{QStringLiteral("alpaca.paper"), QStringLiteral("false")}}));
    auto again = panel();
    EXPECT_FALSE(again->state().keysSaved);
    EXPECT_TRUE(again->state().keyId.isEmpty());
    // The Forget button exists only while keys are saved.
    EXPECT_EQ(again->findChild<QWidget*>(QStringLiteral("alpacaForget")), nullptr);
    // A store that fails at start is ignored.
    store->failReads = true;
    store->entries[QStringLiteral("alpaca.key_id")] = QStringLiteral("K");
    store->entries[QStringLiteral("alpaca.secret")] = QStringLiteral("S");
    auto failing = panel();
    EXPECT_FALSE(failing->state().keysSaved);
    EXPECT_EQ(failing->state().error, std::nullopt);
}

TEST_F(LivePanelTest, AFailingStoreWriteOrABadSymbolStopsBeforeAnyRequest) {
    auto p = panel();
    typeKeys(*p);
    store->failWrites = true;
    desk_test::run(p->connect());
    // The key id is the first entry to be written, so its name appears in the message and the
    // connect ends there.
    EXPECT_EQ(p->state().error, QStringLiteral("The system keychain could not store \"alpaca.key_id\"."));
    EXPECT_EQ(p->state().status, std::nullopt);
    EXPECT_FALSE(p->state().timer);
    store->failWrites = false;
    // Slashes would change the path of a request such as /v2/stocks/SPY/snapshot, so the symbol is
    // refused.
    p->state().symbol = QStringLiteral("SPY/../v2/account");
    desk_test::run(p->connect());
    EXPECT_EQ(p->state().error, QStringLiteral("A symbol is 1 to 21 letters, digits, \".\" or \"-\"."));
    // The symbol is checked before the keys are stored: this second connect could have written but
    // did not, and the earlier failed write is not counted.
    EXPECT_EQ(store->writes, 0);
    EXPECT_EQ(stand.requestCount(), 0);
    EXPECT_TRUE(state.datasets.empty());
}

TEST_F(LivePanelTest, ATickDuringARefreshIsSkipped) {
    auto p = panel();
    typeKeys(*p);
    desk_test::run(p->connect());
    // Keeps the first refresh in flight long enough for the second call to meet it.
    stand.dataDelayMs = 400;
    const qsizetype before = stand.data().requestCount();
    auto running = bq::testing::start(p->refresh());
    // The second refresh may start only once the first one's request has arrived; otherwise the
    // test would not prove an overlap.
    ASSERT_TRUE(stand.data().waitForRequests(before + 1));
    EXPECT_TRUE(p->state().refreshing);
    auto tick = bq::testing::start(p->refresh());
    EXPECT_TRUE(tick.done());  // returned at once
    running.finish();
    EXPECT_FALSE(p->state().refreshing);
    // One chain: one spot request, three snapshot pages.
    EXPECT_EQ(stand.data().requestCount(), before + 4);
    EXPECT_TRUE(p->state().status->endsWith(QStringLiteral("recording (2 frames)")));
}

TEST_F(LivePanelTest, APanelGoneDuringConnectIsLeftAlone) {
    auto p = panel();
    typeKeys(*p);
    stand.dataDelayMs = 300;
    auto pending = bq::testing::start(p->connect());
    // Once this request has arrived the connect is waiting for the delayed answer, and that is the
    // moment the panel is destroyed.
    ASSERT_TRUE(stand.data().waitForRequests(1));  // the bars request
    p.reset();
    pending.finish();
    EXPECT_TRUE(state.datasets.empty());
    EXPECT_TRUE(recordings(state).empty());
}

TEST_F(LivePanelTest, AReconnectWithTheOtherFeedKeepsTheDatasetsDelayText) {
    auto p = panel();
    typeKeys(*p);
    desk_test::run(p->connect());
    p->state().opra = true;
    desk_test::run(p->connect());
    // The replacement dataset keeps the delay text of the first load, while the status and the
    // request's feed parameter follow the new choice.
    EXPECT_EQ(live()->delay, "Alpaca indicative, about 15 min delayed");
    EXPECT_TRUE(p->state().status->contains(QStringLiteral("Alpaca OPRA (your subscription)")));
    EXPECT_EQ(stand.data().lastRequest().queryValue(QStringLiteral("feed")), QStringLiteral("opra"));
}

}  // namespace

#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>

#include <QLineEdit>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_testing/render_check.h>

namespace {

// The card idle and live in both schemes, written for review; the parts
// that tell the states apart are checked.
TEST_F(LivePanelTest, RendersTheCardIdleAndLive) {
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto p = panel();
        QWidget* card = p->findChild<QWidget*>(QStringLiteral("alpacaCard"));
        ASSERT_TRUE(card);
        EXPECT_EQ(card->width() == 0 ? card->minimumWidth() : card->width(), bqIntPx(740));
        // Holds in the second pass too, where the store already has the keys saved by the first:
        // restored keys alone do not make the card live.
        EXPECT_EQ(p->findChild<QWidget*>(QStringLiteral("alpacaLive")), nullptr);
        EXPECT_EQ(p->findChild<QWidget*>(QStringLiteral("alpacaStop")), nullptr);
        QImage idle = bq::testing::renderWidget(*p, {780, 380});
        ASSERT_TRUE(idle.save(QStringLiteral(BQ_TEST_OUT_DIR "/live_card_idle_") + scheme + QStringLiteral(".png")));

        typeKeys(*p);
        desk_test::run(p->connect());
        QCoreApplication::processEvents();
        EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("alpacaLive")), nullptr);
        EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("alpacaStop")), nullptr);
        EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("alpacaForget")), nullptr);
        auto* connectButton = p->findChild<BqButton*>(QStringLiteral("alpacaConnect"));
        ASSERT_TRUE(connectButton);
        QImage liveImage = bq::testing::renderWidget(*p, {780, 380});
        ASSERT_TRUE(liveImage.save(QStringLiteral(BQ_TEST_OUT_DIR "/live_card_live_") + scheme + QStringLiteral(".png")));
        EXPECT_NE(idle, liveImage);
        // The secret field shows no clear text.
        auto* secret = p->findChild<BqField*>(QStringLiteral("alpacaSecret"));
        ASSERT_TRUE(secret);
        EXPECT_EQ(secret->lineEdit()->echoMode(), QLineEdit::Password);
        p.reset();
        // The panel, and the recorder it holds, goes first; then the files and datasets are
        // cleared so that the second scheme starts like the first.
        QDir(QDir(state.dataFolder()).filePath(QStringLiteral("recordings"))).removeRecursively();
        state.datasets.clear();
    }
    bqApplyTheme(BqTokens::dark());
}

}  // namespace

#include <bq_desktop/data_screen.h>

namespace {

// The Data screen rebuilds its page on every state change; the panel (and
// what was typed into it) lives on.
TEST_F(LivePanelTest, TheDataScreenKeepsOnePanelAcrossRebuilds) {
    // The screen creates its own panel, so the options have to be in place before the screen is
    // built.
    livePanelDefaults() = options();
    DesktopDataScreen screen(&state);
    // A guarded pointer becomes null when its object is deleted, which makes the second ASSERT
    // below the proof that this same panel survived.
    QPointer<LivePanel> p = screen.findChild<LivePanel*>();
    ASSERT_TRUE(p);
    p->state().symbol = QStringLiteral("QQQ");
    state.addDataset(desk_test::tinyDataset());
    // Carries out pending deletions now; a panel merely scheduled for deletion would otherwise
    // still look alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(p);
    EXPECT_EQ(screen.findChildren<LivePanel*>().size(), 1);
    EXPECT_EQ(p->state().symbol, QStringLiteral("QQQ"));
    // Being alive is not enough: the panel must also have been put back into the rebuilt page.
    EXPECT_TRUE(screen.isAncestorOf(p));
    // The defaults hold a callback that captures this fixture, so they are reset before it is
    // destroyed.
    livePanelDefaults() = {};
}

}  // namespace

namespace {

// Connect pressed again while the first is still checking: the first,
// whose client the second closed, stops without a word.
TEST_F(LivePanelTest, ALaterConnectWins) {
    auto p = panel();
    typeKeys(*p);
    stand.paper().route("GET", QStringLiteral("/v2/account"), [this](const bq::testing::HttpRequest& r) {
        auto a = bq::testing::HttpResponse::json(200, R"({"account_number":"PA3STANDIN","status":"ACTIVE"})");
        // The request being answered is already counted, so only the first account check waits 300
        // ms; the second is answered at once and overtakes it.
        a.delayMs = r.headers.value("APCA-API-KEY-ID") == stand.keyId && stand.paper().requestCount() == 1 ? 300 : 0;
        return a;
    });
    auto first = bq::testing::start(p->connect());
    // Makes sure the slow answer goes to the first connect before the second one is started.
    ASSERT_TRUE(stand.paper().waitForRequests(1));
    auto second = bq::testing::start(p->connect());
    second.finish();
    first.finish();
    EXPECT_EQ(p->state().error, std::nullopt);
    EXPECT_TRUE(p->state().timer);
    // One frame and one dataset: the overtaken connect neither recorded nor added anything after
    // its client was closed.
    EXPECT_TRUE(p->state().status->endsWith(QStringLiteral("recording (1 frames)"))) << p->state().status->toStdString();
    EXPECT_EQ(state.datasets.size(), 1u);
}

}  // namespace

// The live panel's Interactive Brokers card against the Client Portal and
// TWS stand-ins, with the engine library of this build pricing each chain.
#include "desk_state_util.h"

#include <bq_shell/desk_theme.h>
#include <bq_desktop/live/live_panel.h>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>
#include <bq_testing/stand_ibkr_portal.h>
#include <bq_testing/stand_tws.h>
#include <bq_testing/test_tls.h>

#include <QSslSocket>

using namespace bq::desktop;

namespace {

QCoro::Task<void> addAndRunIbkr(QPointer<AppState> state, std::shared_ptr<bq::data::Dataset> ds) {
    if (!state) co_return;
    state->addDataset(ds);
    // Nothing in this function touches `state` after the await, so the one null check on entry is
    // enough here.
    co_await state->run(ds);
}

class LivePanelIbkrTest : public desk_test::DeskFolderTest {
protected:
    void SetUp() override {
        DeskFolderTest::SetUp();
        // A skip in SetUp also skips the test body, so nothing below may assume that the servers
        // were started.
        if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend in this Qt";
        ASSERT_TRUE(portal.start());
        ASSERT_TRUE(tws.listen());
        desk_test::run(state.start());
        // A fatal failure in SetUp keeps the body from running, so a missing engine shows up here
        // with its own error text and not as a missing "iv" later on.
        ASSERT_TRUE(state.engine) << (state.engineError ? state.engineError->toStdString() : "");
    }
    std::unique_ptr<LivePanel> panel() {
        LivePanelOptions o;
        o.store = std::make_shared<bq::app::MemoryStore>();
        o.ibkr.snapshotGapMs = 5;
        // Designated initializers must follow the declaration order of the struct, so a new wait
        // has to be inserted at its declared place.
        o.tws = {.connectMs = 2000, .handshakeMs = 1000, .sessionMs = 1000, .contractMs = 2000, .parametersMs = 2000,
                 .underlyingMs = 150, .batchMs = 2000, .pollMs = 10};
        // The callback captures this guarded pointer and not the fixture, so a call made after the
        // AppState is gone ends at the null check in addAndRunIbkr.
        QPointer<AppState> st(&state);
        auto p = std::make_unique<LivePanel>(
            &state, [st](std::shared_ptr<bq::data::Dataset> ds) { return addAndRunIbkr(st, ds); }, o);
        // An ASSERT cannot be used here because it needs a function returning void; a timeout is
        // recorded and the panel is returned all the same.
        EXPECT_TRUE(bq::testing::waitFor([&] { return p->keysLoaded(); }));
        p->state().gatewayPort = QString::number(portal.port());
        p->state().apiPort = QStringLiteral(" ") + QString::number(tws.port()) + QStringLiteral(" ");
        return p;
    }
    // Gives the first dataset that matches in both name and source, or null, which the tests read
    // as "no load arrived".
    DatasetPtr ibkr() {
        for (const DatasetPtr& d : state.datasets)
            if (d->name == "SPY IBKR" && d->source == "ibkr") return d;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the AppState goes before the two servers; the
    // panels are locals of the test bodies and are gone before all three.
    bq::testing::IbkrPortalStandIn portal;
    bq::testing::TwsStandIn tws;
    AppState state;
};

TEST_F(LivePanelIbkrTest, BothLoadsGiveAPricedSpyIbkr) {
    auto p = panel();
    // The first half relies on TWS being the default source; the field is not set by the test
    // until the second load.
    ASSERT_TRUE(p->state().useTws);
    desk_test::run(p->connectIbkr());
    DatasetPtr ds = ibkr();
    ASSERT_TRUE(ds) << p->state().ibkrStatus.value_or(QString()).toStdString();
    EXPECT_EQ(ds->delay, "Delayed 15 min (IBKR)");
    EXPECT_FALSE(ds->synthetic);
    // The "iv" column shows that the callback went on to price the chain after adding it.
    ASSERT_EQ(ds->computed.count("iv"), 1u);
    const QString where = QStringLiteral("127.0.0.1:") + QString::number(tws.port());
    EXPECT_EQ(p->state().ibkrStatus, QStringLiteral("IBKR DU1, DU2 (paper) on ") + where + QStringLiteral(", server v163 · ") +
                                         fmtInt(std::int64_t(ds->quotes.size())) + QStringLiteral(" contracts"));
    EXPECT_EQ(p->state().ibkrFeed, QStringLiteral("Delayed 15 min (IBKR)"));
    for (const int id : tws.receivedIds()) EXPECT_TRUE(twsReadOnly(id)) << id;
    // The socket is closed after the load.
    EXPECT_TRUE(bq::testing::waitFor([&] { return tws.findChildren<QTcpSocket*>().isEmpty(); }));

    p->state().useTws = false;
    // Without this, ibkr() would find the TWS dataset again and the second load could fail
    // unnoticed.
    state.datasets.clear();
    desk_test::run(p->connectIbkr());
    ds = ibkr();
    ASSERT_TRUE(ds) << p->state().ibkrStatus.value_or(QString()).toStdString();
    EXPECT_EQ(ds->delay, "IBKR delayed (your subscription)");
    EXPECT_EQ(p->state().ibkrStatus, QStringLiteral("IBKR gateway connected · ") + fmtInt(std::int64_t(ds->quotes.size())) +
                                         QStringLiteral(" contracts · IBKR delayed (your subscription)"));
    // A Client Portal load leaves the feed badge as it was.
    EXPECT_EQ(p->state().ibkrFeed, QStringLiteral("Delayed 15 min (IBKR)"));
    EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("ibkrFeed")), nullptr);
}

TEST_F(LivePanelIbkrTest, AnApiPortThatIsNoNumberConnectsTo4002) {
    auto p = panel();
    p->state().apiPort = QStringLiteral("x");
    // "x" does not parse, so the port falls back to 4002; the empty gateway field below falls back
    // to 5000.
    EXPECT_EQ(p->apiPortValue(), 4002);
    p->state().gatewayPort = QStringLiteral("");
    EXPECT_EQ(p->gatewayPortValue(), 5000);
    // The load is started but not yet driven to its end, so the interim status can be read. That
    // text repeats what was typed, "x", while the final one names the port really used.
    auto load = bq::testing::start(p->connectIbkr());
    EXPECT_EQ(p->state().ibkrStatus, QString::fromUtf8("Connecting to TWS / IB Gateway on 127.0.0.1:x…"));
    load.finish();
    // The test does not control what answers on port 4002, so it compares the address and leaves
    // the rest of the message open.
    EXPECT_TRUE(p->state().ibkrStatus.value_or(QString()).contains(QStringLiteral("127.0.0.1:4002")))
        << p->state().ibkrStatus.value_or(QString()).toStdString();
}

TEST_F(LivePanelIbkrTest, AFailureIsTheStatusLineAndAGonePanelIsLeftAlone) {
    auto p = panel();
    p->state().useTws = false;
    portal.authenticated = false;
    desk_test::run(p->connectIbkr());
    EXPECT_EQ(p->state().ibkrStatus, QStringLiteral("The gateway is running but not authenticated: sign in at https://localhost:") +
                                         QString::number(portal.port()) + QStringLiteral("."));
    EXPECT_EQ(ibkr(), nullptr);

    // The panel goes while a TWS load waits: the load ends without touching it.
    p->state().useTws = true;
    // The task is left suspended so that the panel can be destroyed under it; finish() then
    // resumes code whose panel no longer exists.
    auto load = bq::testing::start(p->connectIbkr());
    p.reset();
    load.finish();
    EXPECT_TRUE(bq::testing::waitFor([&] { return tws.findChildren<QTcpSocket*>().isEmpty(); }));
}

// The gateway's certificate is trusted on first use, per port: the first
// handshake's certificate is kept in the preferences and shown; a gateway on
// the same port with another certificate is refused before any request and
// the user is asked; trusting it keeps the new one.
TEST_F(LivePanelIbkrTest, TheGatewayCertificateIsTrustedOnFirstUseAndAskedAboutWhenItChanges) {
    const auto& certs = bq::testing::testCertificates();
    const QString first = ibkrFingerprint(certs.selfSigned.certificate);
    const QString second = ibkrFingerprint(certs.leaf.certificate);
    ASSERT_NE(first, second);
    // 32 pairs of characters with a separator between neighbours: 32 * 3 - 1 = 95.
    ASSERT_EQ(first.size(), 32 * 3 - 1);
    auto p = panel();
    p->state().useTws = false;
    const quint16 port = portal.port();
    auto status = [&] { return p->state().ibkrStatus.value_or(QString()); };
    EXPECT_FALSE(p->trustedGatewayCertificate(port));
    desk_test::run(p->connectIbkr());
    ASSERT_TRUE(ibkr()) << status().toStdString();
    EXPECT_EQ(p->trustedGatewayCertificate(port), first);
    ASSERT_TRUE(p->state().ibkrCertificate);
    EXPECT_TRUE(p->state().ibkrCertificate->contains(first)) << p->state().ibkrCertificate->toStdString();
    EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("ibkrCertificate")), nullptr);
    // Kept in the preferences file, read again with them.
    state.loadPrefs();
    EXPECT_EQ(p->trustedGatewayCertificate(port), first);
    // Trust belongs to a single port, so the neighbouring number knows no certificate.
    EXPECT_FALSE(p->trustedGatewayCertificate(port + 1));
    // The same gateway again: no note, no question.
    state.datasets.clear();
    desk_test::run(p->connectIbkr());
    ASSERT_TRUE(ibkr()) << status().toStdString();
    EXPECT_FALSE(p->state().ibkrCertificate);
    EXPECT_FALSE(p->state().ibkrNewCertificate);

    // Another gateway on the same port number, with another certificate.
    portal.stop();
    bq::testing::IbkrPortalStandIn other(certs.leaf);
    ASSERT_TRUE(other.start(port)) << other.server().errorString().toStdString();
    state.datasets.clear();
    desk_test::run(p->connectIbkr());
    EXPECT_EQ(ibkr(), nullptr);
    EXPECT_EQ(other.server().requestCount(), 0);  // nothing went out to it
    EXPECT_TRUE(status().startsWith(QStringLiteral("The gateway on https://localhost:") + QString::number(port) +
                                    QStringLiteral(" presented a certificate other than the one trusted for this port")))
        << status().toStdString();
    EXPECT_TRUE(status().contains(second) && status().contains(first)) << status().toStdString();
    ASSERT_TRUE(p->state().ibkrNewCertificate);
    EXPECT_EQ(p->state().ibkrNewCertificate->first, port);
    EXPECT_EQ(p->state().ibkrNewCertificate->second, second);
    EXPECT_EQ(p->trustedGatewayCertificate(port), first);  // unchanged until the user answers
    EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("ibkrTrustCertificate")), nullptr);
    // Answering the question also loads again: the dataset checked below arrives without another
    // connectIbkr().
    desk_test::run(p->trustNewGatewayCertificate());
    EXPECT_EQ(p->trustedGatewayCertificate(port), second);
    ASSERT_TRUE(ibkr()) << status().toStdString();
    EXPECT_FALSE(p->state().ibkrNewCertificate);
    EXPECT_EQ(p->findChild<QWidget*>(QStringLiteral("ibkrTrustCertificate")), nullptr);

    // The first gateway back on the port is now the changed one.
    other.stop();
    ASSERT_TRUE(portal.start(port));
    state.datasets.clear();
    desk_test::run(p->connectIbkr());
    EXPECT_EQ(ibkr(), nullptr);
    ASSERT_TRUE(p->state().ibkrNewCertificate);
    EXPECT_EQ(p->state().ibkrNewCertificate->second, first);
}

// The card with each source, idle and after a TWS load, in both schemes.
TEST_F(LivePanelIbkrTest, RendersTheCardInBothModesAndSchemes) {
    // loadFonts() reports failure as text, so an empty string means success.
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const bool dark : {true, false}) {
        // The theme is global and is set before the panel is built; the last line of the test puts
        // the dark one back for the tests that follow.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto p = panel();
        QWidget* card = p->findChild<QWidget*>(QStringLiteral("ibkrCard"));
        ASSERT_TRUE(card);
        // A card that has not been laid out yet has width 0, and then its minimum width is
        // compared.
        EXPECT_EQ(card->width() == 0 ? card->minimumWidth() : card->width(), bqIntPx(360));
        EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("ibkrHost")), nullptr);
        EXPECT_EQ(p->findChild<QWidget*>(QStringLiteral("ibkrGatewayPort")), nullptr);
        const QImage twsIdle = bq::testing::renderWidget(*p, {1160, 420});
        ASSERT_TRUE(twsIdle.save(QStringLiteral(BQ_TEST_OUT_DIR "/ibkr_card_tws_") + scheme + QStringLiteral(".png")));

        desk_test::run(p->connectIbkr());
        QCoreApplication::processEvents();
        ASSERT_NE(p->findChild<QWidget*>(QStringLiteral("ibkrFeed")), nullptr);
        ASSERT_NE(p->findChild<QWidget*>(QStringLiteral("ibkrStatus")), nullptr);
        const QImage loaded = bq::testing::renderWidget(*p, {1160, 420});
        ASSERT_TRUE(loaded.save(QStringLiteral(BQ_TEST_OUT_DIR "/ibkr_card_loaded_") + scheme + QStringLiteral(".png")));
        EXPECT_NE(twsIdle, loaded);

        p->state().useTws = false;
        // Writing the state field does not redraw the card, so the test asks for the rebuild
        // itself.
        p->rebuild();
        // The replaced card waits for a deferred delete, which processEvents() alone does not
        // deliver here; without this line findChild could still return the old "ibkrHost".
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("ibkrGatewayPort")), nullptr);
        EXPECT_EQ(p->findChild<QWidget*>(QStringLiteral("ibkrHost")), nullptr);
        const QImage portalImage = bq::testing::renderWidget(*p, {1160, 420});
        ASSERT_TRUE(portalImage.save(QStringLiteral(BQ_TEST_OUT_DIR "/ibkr_card_portal_") + scheme + QStringLiteral(".png")));
        EXPECT_NE(loaded, portalImage);
        p.reset();
        // The AppState serves both passes, so the second scheme has to start from an empty list
        // again.
        state.datasets.clear();
    }
    bqApplyTheme(BqTokens::dark());
}

}  // namespace

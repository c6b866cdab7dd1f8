// The desk section page: its frame over the live state, the stream bar, the
// load errors, the routes' sections, access, and pictures of the stream bar,
// the limit tile and a whole section page in both schemes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>

#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/shell.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_desk.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_panes.h>
#include <bq_desk/desk_screen.h>
#include <bq_desk/desk_view.h>
#include <bq_app/screen_registry.h>
#include "desk_test_support.h"

using namespace bq::app;
using namespace bq::app::test;
using bq::gd::DeskLive;
using bq::gd::GullwakeDeskScreen;
using bq::gd::StreamState;
using bq::testing::DeskStandIn;
using bq::testing::HttpResponse;
using bq::testing::waitFor;
using bq_core::Json;

namespace {

// findChildren searches the whole tree below root, so labels nested in panes and notes are found
// as well. The tests use this to check that a text has reached a label, not only a getter.
QStringList labelTexts(QWidget* root) {
    QStringList out;
    for (auto* l : root->findChildren<QLabel*>()) out << l->text();
    return out;
}

// Clicks the first button that carries the label. The result is false when there is none, so an
// ASSERT_TRUE around the call also proves that the button is on the page.
bool pressed(QWidget* root, const QString& label) {
    for (BqButton* b : root->findChildren<BqButton*>())
        if (b->label() == label) {
            // The widget lives in the test's own thread, so invokeMethod runs the lambda at once,
            // and sendEvent delivers without queueing. Press and release have both been handled
            // when this call returns.
            QMetaObject::invokeMethod(b, [b] {
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton,
                                  Qt::NoModifier);
                // The last button argument is the set still held down: left during the press, none
                // once it is released. Both events use the same point, so the release lands where
                // the press did.
                QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(b, &press);
                QCoreApplication::sendEvent(b, &release);
            });
            // Lets work that the click put in the event queue run before the caller looks at its
            // effects.
            QCoreApplication::processEvents();
            return true;
        }
    return false;
}

// Adds two things to the shared page fixture: a paper account in the configuration and a default
// window size.
class GullwakeScreenTest : public bq::gd::test::DeskPageTest {
protected:
    // The account is set before the base class signs in, and the frame test expects to read it in
    // the page's description. With internal false the user is one to whom the desk page is closed.
    void signIn(bool internal = true) {
        s.config.deskPaperAccount = "DU1234567";
        DeskPageTest::signIn(internal);
    }

    GullwakeDeskScreen* open(const QString& route, QSize size = {1280, 820}) { return DeskPageTest::open(route, size); }
};

}  // namespace

// Pins the fixed tables that need no controller: the word and tone of a stream state, and what a
// route maps to. An added StreamState needs a row here, because the loop checks just the rows
// listed.
TEST(GullwakeScreenTables, StreamWordsTonesAndTheSectionTable) {
    struct Row {
        StreamState state;
        const char* word;
        BqTone tone;
    };
    const Row rows[] = {{StreamState::off, "Off", BqTone::neutral},
                        {StreamState::connecting, "Connecting", BqTone::accent},
                        {StreamState::live, "Live", BqTone::ok},
                        {StreamState::retrying, "Reconnecting", BqTone::warn},
                        {StreamState::refused, "Refused", BqTone::bad}};
    for (const Row& r : rows) {
        EXPECT_EQ(bq::gd::streamWord(r.state), QString::fromLatin1(r.word));
        EXPECT_EQ(bq::gd::streamTone(r.state), r.tone);
    }
    EXPECT_EQ(bq::gd::deskSectionOf(QStringLiteral("gd-alerts")).keys,
              (std::vector<QString>{QStringLiteral("alerts"), QStringLiteral("summary")}));
    EXPECT_EQ(bq::gd::deskSectionOf(QStringLiteral("gd-analytics")).title, QStringLiteral("IBKR vs Brindle Quay"));
    // An unknown route borrows the title and pane of the P&L page but has no keys. The empty key
    // list is what makes such a page load nothing and its Refresh do nothing, as a later test
    // checks.
    const bq::gd::DeskSectionInfo& unknown = bq::gd::deskSectionOf(QStringLiteral("gd-nothing"));
    EXPECT_EQ(unknown.title, QStringLiteral("Live P&L"));
    EXPECT_TRUE(unknown.keys.empty());
    EXPECT_EQ(unknown.paneRoute, QStringLiteral("gd-pnl"));
    // The registry gives the eight sections this page; research has its own.
    for (const QString& route : bq::gd::deskSectionRoutes()) {
        const ScreenRecord* r = ScreenRegistry::instance().find(route);
        // Stops the test before the record is dereferenced if a route has no entry in the
        // registry.
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(bool(r->page)) << route.toStdString();
    }
    EXPECT_TRUE(bool(ScreenRegistry::instance().find(QStringLiteral("gd-research"))->page));
}

// Walks one page through Connecting, Live, Reconnecting and Off in that order. Each step waits for
// the word in the bar, since the change arrives through the event loop.
TEST_F(GullwakeScreenTest, TheFrameFollowsTheStreamThroughItsStates) {
    signIn();
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-pnl"));
    ASSERT_TRUE(screen->available());
    EXPECT_EQ(screen->title(), QStringLiteral("Live P&L"));
    EXPECT_TRUE(screen->description().startsWith(QStringLiteral("Our own paper trading on IBKR paper (DU1234567), with")));
    DeskLive& live = *screen->live();
    EXPECT_TRUE(live.running());
    // Looks the first item up again on each call, so the wait does not depend on an item pointer
    // taken while the bar was still gaining its market item.
    auto word = [&] { return screen->streamBar()->items().front()->value(); };
    ASSERT_TRUE(waitFor([&] { return word() == QStringLiteral("Connecting"); }));
    bq::testing::SseStream* st = s.apiServer.waitForStream(0);
    ASSERT_NE(st, nullptr);
    // An open connection still shows "Connecting"; it is the "hello" event that turns it to
    // "Live".
    st->send({.data = "{}", .event = "hello"});
    ASSERT_TRUE(waitFor([&] { return word() == QStringLiteral("Live"); }));
    EXPECT_TRUE(screen->streamBar()->items().front()->live());
    // The market item once "summary" has arrived.
    ASSERT_TRUE(waitFor([&] { return screen->streamBar()->items().size() == 4; }));
    EXPECT_EQ(screen->streamBar()->items()[3]->value(), QStringLiteral("Open"));
    EXPECT_EQ(screen->streamBar()->items()[3]->tone(), BqTone::ok);
    // Events count in place: the same items, new values.
    BqStatusItem* events = screen->streamBar()->items()[1];
    // The pane and the item are remembered by address. Were either rebuilt for an event, the
    // comparisons below would fail even though the texts were right.
    bq::gd::DeskPane* pane = screen->pane();
    st->send({.data = R"({"pnl":1})", .event = "pnl"});
    // The count is 1, not 2, because "hello" is not counted as an event.
    ASSERT_TRUE(waitFor([&] { return events->value() == QStringLiteral("1"); }));
    EXPECT_EQ(screen->streamBar()->items()[1], events);
    EXPECT_EQ(screen->streamBar()->items()[2]->value(), QStringLiteral("just now"));
    EXPECT_EQ(screen->pane(), pane);
    st->close();
    ASSERT_TRUE(waitFor([&] { return word() == QStringLiteral("Reconnecting"); }));
    live.stop();
    ASSERT_TRUE(waitFor([&] { return word() == QStringLiteral("Off"); }));
}

// The summary's failure is held back 60 ms while the P&L failure is answered at once. The expected
// list still has Summary first, so the notes follow the section's key table and not the order of
// arrival.
TEST_F(GullwakeScreenTest, TwoFailingKeysShowTwoNotesInTableOrder) {
    desk.answer("pnl", 500, {{"error", "The P&L store is down."}});
    s.hosted.answerRaw("GET", QStringLiteral("desk/summary"),
                       HttpResponse::json(503, R"({"error":"Summary is rebuilding."})").withDelay(60));
    signIn();
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-pnl"));
    ASSERT_TRUE(waitFor([&] { return screen->errorTexts().size() == 2; }));
    EXPECT_EQ(screen->errorTexts(),
              (QStringList{QStringLiteral("Summary: Summary is rebuilding."), QStringLiteral("P&L: The P&L store is down.")}));
    // A failed key is asked for again on the next controller notification.
    const int before = count("pnl");
    desk.answer("pnl", 200, DeskStandIn::fixture("pnl"));
    // Going to the route makes the controller notify, which is the page's cue to ask again. P&L
    // now answers 200 and its note goes, while the summary still answers 503, so one note is left.
    c->go(QStringLiteral("gd-pnl"));
    ASSERT_TRUE(waitFor([&] { return count("pnl") == before + 1; }));
    ASSERT_TRUE(waitFor([&] { return screen->errorTexts().size() == 1; }));
}

TEST_F(GullwakeScreenTest, AnOutageNamesEachFailingSection) {
    // The same sentence from both sections of the page: two notes, each named.
    for (const char* key : {"summary", "pnl"})
        desk.answer(key, 503, {{"error", "The desk service is down."}});
    signIn();
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-pnl"));
    ASSERT_TRUE(waitFor([&] { return screen->errorTexts().size() == 2; }));
    EXPECT_EQ(screen->errorTexts(), (QStringList{QStringLiteral("Summary: The desk service is down."),
                                                 QStringLiteral("P&L: The desk service is down.")}));
    // errorTexts() is the page's own list; this checks that the same sentences are in labels too.
    // Equal messages must not be merged, or the reader could not tell that both sections failed.
    for (const QString& text : screen->errorTexts()) EXPECT_TRUE(labelTexts(screen).contains(text)) << text.toStdString();
}

TEST_F(GullwakeScreenTest, SharedSummaryLoadsOnceAndRefreshReloadsEveryKey) {
    signIn();
    GullwakeDeskScreen* pnl = open(QStringLiteral("gd-pnl"));
    DeskLive& live = *pnl->live();
    // Four sections arrive although the P&L page names two keys, because starting the live state
    // loads summary, pnl, positions and alerts.
    ASSERT_TRUE(waitFor([&] { return live.sections().size() == 4; }));
    EXPECT_EQ(count("summary"), 1);
    GullwakeDeskScreen* alerts = open(QStringLiteral("gd-alerts"));
    // The live state belongs to the controller, so both pages get the same object. The alerts page
    // finds its two keys already loaded and sends no request, which keeps both counts at 1.
    EXPECT_EQ(alerts->live(), &live);
    QCoreApplication::processEvents();
    EXPECT_EQ(count("summary"), 1);
    EXPECT_EQ(count("alerts"), 1);
    // Refresh asks again for the keys of this route, loaded or not: summary and alerts each go
    // from 1 to 2.
    ASSERT_TRUE(pressed(alerts, QStringLiteral("Refresh")));
    ASSERT_TRUE(waitFor([&] { return count("summary") == 2 && count("alerts") == 2; }));
    // A kept page given another route asks for that route's missing keys.
    alerts->setRoute(QStringLiteral("gd-fills"));
    EXPECT_EQ(alerts->title(), QStringLiteral("Fills"));
    ASSERT_TRUE(waitFor([&] { return count("fills") == 1; }));
    // An unknown route loads nothing itself, and its Refresh does nothing.
    GullwakeDeskScreen* unknown = open(QStringLiteral("gd-nothing"));
    EXPECT_EQ(unknown->title(), QStringLiteral("Live P&L"));
    // Taken after the unknown page has opened, so the comparison at the end covers the button
    // press alone.
    const int requests = int(s.apiServer.requestCount());
    ASSERT_TRUE(pressed(unknown, QStringLiteral("Refresh")));
    QCoreApplication::processEvents();
    EXPECT_EQ(int(s.apiServer.requestCount()), requests);
}

// For a user outside the internal firm the live object still exists but is never started. Neither
// a section nor a stream ticket may be requested on that user's behalf.
TEST_F(GullwakeScreenTest, OthersSeeOnlyTheNote) {
    signIn(false);
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-pnl"));
    EXPECT_FALSE(screen->available());
    EXPECT_TRUE(labelTexts(screen).contains(QStringLiteral("This screen is not available.")));
    EXPECT_FALSE(screen->live()->running());
    QCoreApplication::processEvents();
    EXPECT_EQ(count("summary"), 0);
    EXPECT_TRUE(desk.ticketRequests().isEmpty());
    // Without a paper account configured the description names none.
    EXPECT_EQ(GullwakeDeskScreen::descriptionFor(""),
              QStringLiteral("Our own paper trading on IBKR paper, with signals from Alpaca's live quotes, and our data "
                             "collection, live. Read-only: the desk never sends an order."));
}

TEST_F(GullwakeScreenTest, StreamBarAndLimitTileInBothSchemes) {
    signIn();
    DeskLive& live = DeskLive::of(*c);
    // The live state is not started here, so just the summary is loaded. Together with the one
    // event passed in below, this gives the bar fixed content without a stream.
    run(live.refresh(QStringLiteral("summary")));
    live._onEvent(QStringLiteral("order"), QString(), R"({"id":1})");
    live.stop();  // "Off": a plain dot, so the picture holds still
    for (const bool dark : {true, false}) {
        // The theme is applied before the widgets are built, so bar and tiles are made under the
        // scheme being pictured. The root lives for one pass and takes its children with it.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        QWidget root;
        root.setAutoFillBackground(true);
        auto* col = new QVBoxLayout(&root);
        col->setContentsMargins(12, 12, 12, 12);
        col->setSpacing(12);
        bq::gd::StreamBar* bar = new bq::gd::StreamBar(live);
        col->addWidget(bar);
        col->addWidget(new bq::gd::LimitTile(DeskStandIn::fixture("summary")["limit"]));
        // This record is written out by hand, so the picture holds a reduce-only tile whatever the
        // fixture's own limit says.
        col->addWidget(new bq::gd::LimitTile(Json{{"mode", "reduce_only"},
                                                  {"headline", "Reduce-only until tomorrow"},
                                                  {"detail", "Down $1,512 on the day: no new trades open."},
                                                  {"used", 1.0}}));
        col->addStretch(1);
        EXPECT_TRUE(bq::gd::test::pageMatches(root, QSize(900, 300), QStringLiteral("desk_stream_bar"), dark, 300));
    }
}

TEST_F(GullwakeScreenTest, TheDeskPnlRouteRendersFromTheFixturesInBothSchemes) {
    signIn();
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        // The server keeps the streams of earlier passes in its list. The length before the page
        // opens is therefore the index of the stream this pass will open.
        const qsizetype streams = s.apiServer.streams().size();
        GullwakeDeskScreen* screen = open(QStringLiteral("gd-pnl"), {1280, 520});
        DeskLive& live = *screen->live();
        ASSERT_TRUE(waitFor([&] { return live.sections().size() >= 4; }));
        bq::testing::SseStream* st = s.apiServer.waitForStream(streams);
        ASSERT_NE(st, nullptr);
        for (const bq::testing::SseEvent& e : DeskStandIn::sampleEvents()) st->send(e);
        ASSERT_TRUE(waitFor([&] { return live.eventCount() >= 4; }));
        // The page's entrance has run.
        ASSERT_TRUE(waitFor([&] {
            // A rise still below 1 is partway through its animation, and grabbing then would save
            // a half-shown page.
            for (BqRise* r : screen->findChildren<BqRise*>())
                if (r->progress() < 1) return false;
            return true;
        }));
        QCoreApplication::processEvents();
        // The picture is written to the test output directory and not compared with a reference;
        // the check is just that grabbing and saving work.
        const QString path = QStringLiteral(BQ_TEST_OUT_DIR "/desk_pnl_%1.png").arg(dark ? "dark" : "light");
        ASSERT_TRUE(window->grab().save(path));
        // The page is destroyed before the stream is stopped. The stop then lets the next pass
        // open a stream of its own, which it waits for by index.
        window.reset();
        live.stop();
    }
}

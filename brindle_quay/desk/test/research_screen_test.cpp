// The research page against the desk stand-in: the filter and card rules as
// tables, then listing, filtering, opening with the cache, Refresh, the 403
// and 404 texts, the study id on the wire, the width rule of the cards, the
// two start options, access, and a picture of the card grid in both schemes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QSignalSpy>

#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_desk.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_desk/research/research_chart.h>
#include <bq_desk/research/research_parts.h>
#include <bq_desk/research/research_screen.h>
#include <bq_desk/research/study_blocks.h>
#include <bq_desk/research/study_view.h>
#include "desk_test_support.h"

using namespace bq::app;
using namespace bq::app::test;
using namespace bq::gd::research;
using bq::testing::DeskStandIn;
using bq::testing::waitFor;
using bq_core::Json;

namespace {

// Keeps the order in which the screen holds its cards, so a comparison with a list checks the
// order as well as the ids.
QStringList idsOf(const std::vector<StudyCard*>& cards) {
    QStringList out;
    for (StudyCard* c : cards) out << s(key(c->row(), "id"));
    return out;
}

QStringList labelsOf(const std::vector<FilterButton*>& buttons) {
    QStringList out;
    for (FilterButton* b : buttons) out << b->label();
    return out;
}

class ResearchScreenTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with the wrong
    // fonts.
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override {
        // The window goes first: its screen was given a reference to the controller, which must
        // outlive it.
        window.reset();
        c.reset();
        bqApplyTheme(BqTokens::dark());
    }

    void signIn(bool internal = true) { c = bq::gd::test::signInDeskUser(s, internal); }

    // Returns without waiting for the index, for tests that look at the screen while it loads. The
    // window owns the screen, so the pointer is good until window is reset or open() is called
    // again.
    ResearchScreen* open(QSize size = {1280, 820}) {
        window = std::make_unique<QWidget>();
        // The widgets are laid out and count as visible, as after a normal show, but nothing
        // appears on the desktop.
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(size);
        ResearchDeps deps;
        // Looks into the options map at the time of the call, so a test fills the map before it
        // opens the screen. An empty value counts as not set, the same as a missing name.
        deps.option = [this](const QString& name) -> std::optional<QString> {
            const auto it = options.find(name);
            if (it == options.end() || it->second.isEmpty()) return std::nullopt;
            return it->second;
        };
        // Short, to keep the test quick, but not zero: the scroll test needs a moment between the
        // load and the scroll.
        deps.scrollDelay = std::chrono::milliseconds(60);
        auto* screen = new ResearchScreen(*c, deps, window.get());
        // The window has no layout, so the screen is given its size by hand.
        screen->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        QCoreApplication::processEvents();
        return screen;
    }

    ResearchScreen* openLoaded(QSize size = {1280, 820}) {
        ResearchScreen* screen = open(size);
        // An error ends the wait as well, which lets the failure tests use this helper. It is
        // EXPECT and not ASSERT because ASSERT returns without a value, which a function with a
        // result does not allow.
        EXPECT_TRUE(waitFor([&] { return screen->index().has_value() || screen->error().has_value(); }));
        // One more turn of the event loop lets the page take up what has just arrived.
        QCoreApplication::processEvents();
        return screen;
    }

    int studyRequests() const { return int(desk.studyRequests().size()); }
    int indexRequests() const { return int(desk.researchRequests().size()); }

    // Declared before desk, whose initialiser uses it. Within the class this name hides the
    // research function s; idsOf stands outside and still reaches the function.
    Stands s;
    DeskStandIn desk{s.apiServer, s.hosted};
    std::unique_ptr<AppController> c;
    std::unique_ptr<QWidget> window;
    std::map<QString, QString> options;
};

}  // namespace

TEST(ResearchScreenTables, FiltersCountsFootersAndPaths) {
    // Both rows are due for a re-run but differ in verdict, so the re-run filter must read the
    // status and the others the verdict. That is why "idea" is kept under ideas and under rerun
    // alike.
    const Json both = Json::parse(R"({"verdict":"edge","status":"rerun_due"})");
    const Json idea = Json::parse(R"({"verdict":"idea","status":"rerun_due"})");
    struct Keep {
        Filter filter;
        bool both, idea;
    };
    for (const Keep& k : {Keep{Filter::all, true, true}, Keep{Filter::edge, true, false},
                          Keep{Filter::promising, false, false}, Keep{Filter::noEdge, false, false},
                          Keep{Filter::ideas, false, true}, Keep{Filter::rerun, true, true}}) {
        EXPECT_EQ(filterKeeps(k.filter, both), k.both) << int(k.filter);
        EXPECT_EQ(filterKeeps(k.filter, idea), k.idea) << int(k.filter);
    }
    // A row without a verdict or a status passes the "all" filter but not a verdict filter.
    EXPECT_FALSE(filterKeeps(Filter::edge, Json::object()));
    EXPECT_TRUE(filterKeeps(Filter::all, Json::object()));

    // A count may be a number or digits in a string: "7" gives "All (7)". Zero is shown too; only
    // a missing count, or counts that are no object, leave the bare label.
    const Json counted = Json::parse(R"({"counts":{"all":"7","edge":3,"rerun_due":0}})");
    EXPECT_EQ(filterLabel(Filter::edge, counted), QStringLiteral("Edge (3)"));
    EXPECT_EQ(filterLabel(Filter::all, counted), QStringLiteral("All (7)"));
    EXPECT_EQ(filterLabel(Filter::rerun, counted), QStringLiteral("Re-run due (0)"));
    EXPECT_EQ(filterLabel(Filter::noEdge, counted), QStringLiteral("No edge"));
    EXPECT_EQ(filterLabel(Filter::ideas, Json::parse(R"({"counts":[1,2]})")), QStringLiteral("Ideas"));
    EXPECT_EQ(filterLabel(Filter::promising, Json::object()), QStringLiteral("Promising"));

    EXPECT_TRUE(studyRows(Json::parse(R"({"studies":"none"})")).empty());
    // Entries that are no object become empty objects instead of being dropped, so three entries
    // stay three rows at their own positions.
    const std::vector<Json> rows = studyRows(Json::parse(R"({"studies":[{"id":"a"},3,null]})"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], Json::object());

    struct Foot {
        const char* row;
        const char* text;
    };
    // Runs are shown from 2 upwards and cut to a whole number, so 2.9 reads "2 runs" and 1 adds
    // nothing. Runs given as a string are ignored, unlike the counts above. An idea shows the day
    // it was created and leaves out its last run and its runs.
    const Foot feet[] = {
        {R"({"verdict":"edge","last_run":"2026-12-04","runs":3})", "Last run 4 Dec 2026 \u00B7 3 runs"},
        {R"({"verdict":"edge","last_run":"2026-12-04","runs":2.9})", "Last run 4 Dec 2026 \u00B7 2 runs"},
        {R"({"verdict":"no_edge","last_run":"2026-12-04","runs":1})", "Last run 4 Dec 2026"},
        {R"({"verdict":"edge","last_run":"2026-12-04"})", "Last run 4 Dec 2026"},
        {R"({"verdict":"edge","last_run":"2026-12-04","runs":"5"})", "Last run 4 Dec 2026"},
        {R"({"verdict":"idea","created":"2026-12-04","last_run":"2026-12-10","runs":4})", "Added 4 Dec 2026"},
        {R"({})", "Last run not run yet"},
    };
    for (const Foot& f : feet) EXPECT_EQ(cardFooter(Json::parse(f.row)), QString::fromUtf8(f.text)) << f.row;

    const BqTokens& t = BqTokens::dark();
    EXPECT_EQ(headlineColor(t, QStringLiteral("edge")), t.ok);
    EXPECT_EQ(headlineColor(t, QStringLiteral("no_edge")), t.ink);
    EXPECT_EQ(headlineColor(t, QStringLiteral("mystery")), t.ink);

    // Characters with a meaning in an address are escaped: "?" would start a query and "#" a
    // fragment, and "%" must become %25 so as not to be read as an escape. A slash, ".." or an
    // empty id cannot stand as one segment and gives no path.
    EXPECT_EQ(studyPath(QStringLiteral("s-edge")), QStringLiteral("desk/research/s-edge"));
    EXPECT_EQ(studyPath(QStringLiteral("x?y z")), QStringLiteral("desk/research/x%3Fy%20z"));
    EXPECT_EQ(studyPath(QStringLiteral("a#b%")), QStringLiteral("desk/research/a%23b%25"));
    EXPECT_EQ(studyPath(QStringLiteral("a/b")), std::nullopt);
    EXPECT_EQ(studyPath(QStringLiteral("..")), std::nullopt);
    EXPECT_EQ(studyPath(QString()), std::nullopt);
}

TEST_F(ResearchScreenTest, ListsAndFiltersByVerdictAndByStatus) {
    signIn();
    ResearchScreen* screen = openLoaded();
    ASSERT_TRUE(screen->available());
    // The cards follow the order of the index; the filter cases below rely on the same four rows.
    EXPECT_EQ(idsOf(screen->cards()),
              (QStringList{QStringLiteral("s-edge"), QStringLiteral("s-empty"), QStringLiteral("s-idea"),
                           QStringLiteral("s-gone")}));
    EXPECT_EQ(labelsOf(screen->filterButtons()),
              (QStringList{QStringLiteral("All (4)"), QStringLiteral("Edge (1)"), QStringLiteral("Promising (1)"),
                           QStringLiteral("No edge (1)"), QStringLiteral("Ideas (1)"), QStringLiteral("Re-run due (1)")}));
    EXPECT_EQ(screen->footerText(), QStringLiteral("Source: the study registry, research/registry.json. A study adds "
                                                   "itself with register() when it finishes."));
    EXPECT_FALSE(screen->loadingShown());
    EXPECT_EQ(screen->cards()[0]->footer(), QStringLiteral("Last run 4 Dec 2026 \u00B7 3 runs"));
    EXPECT_EQ(screen->cards()[1]->footer(), QStringLiteral("Last run 20 Nov 2026"));
    EXPECT_EQ(screen->cards()[2]->footer(), QStringLiteral("Added 4 Dec 2026"));
    EXPECT_FALSE(screen->cards()[0]->spark()->empty());
    // A study without a spark has no spark widget at all, not an empty one.
    EXPECT_EQ(screen->cards()[1]->spark(), nullptr);
    EXPECT_EQ(screen->cards()[0]->tooltip(), QStringLiteral("Open the study"));

    // The row with verdict "edge" and status "rerun_due" shows under both.
    struct Case {
        int button;
        QStringList ids;
    };
    // The number is the button's place in the row checked above, from 0 for All to 5 for Re-run
    // due. The cases go from one filter straight to the next, so each must pick from the whole
    // index and not from the cards left by the one before.
    for (const Case& k : {Case{1, {QStringLiteral("s-edge")}}, Case{5, {QStringLiteral("s-edge")}},
                          Case{2, {QStringLiteral("s-gone")}}, Case{4, {QStringLiteral("s-idea")}},
                          Case{3, {QStringLiteral("s-empty")}}}) {
        screen->filterButtons()[k.button]->activate();
        QCoreApplication::processEvents();
        EXPECT_EQ(idsOf(screen->cards()), k.ids) << k.button;
        EXPECT_TRUE(screen->filterButtons()[k.button]->selected());
        EXPECT_FALSE(screen->filterButtons()[0]->selected());
        EXPECT_FALSE(screen->emptyShown());
    }
}

TEST_F(ResearchScreenTest, AnIndexWithoutCountsOrStudies) {
    // Both fields have the wrong type: the page must still come up, with bare labels and no cards.
    // The registry's path is missing too, which leaves the gap before the full stop in the footer.
    desk.answerResearch(200, {{"studies", "not a list"}, {"counts", "none"}});
    signIn();
    ResearchScreen* screen = openLoaded();
    EXPECT_EQ(labelsOf(screen->filterButtons()),
              (QStringList{QStringLiteral("All"), QStringLiteral("Edge"), QStringLiteral("Promising"),
                           QStringLiteral("No edge"), QStringLiteral("Ideas"), QStringLiteral("Re-run due")}));
    EXPECT_TRUE(screen->emptyShown());
    EXPECT_TRUE(screen->cards().empty());
    // The grid exists even without cards, so code that asks for it needs no special case here.
    ASSERT_NE(screen->cardGrid(), nullptr);
    EXPECT_EQ(screen->footerText(), QStringLiteral("Source: the study registry, . A study adds itself with register() "
                                                   "when it finishes."));
}

TEST_F(ResearchScreenTest, OpensFromTheCacheAndRefreshAsksAgain) {
    signIn();
    ResearchScreen* screen = openLoaded();
    // Set before the study opens, so that the way back can show that the filter was kept.
    screen->setFilter(Filter::edge);
    ASSERT_EQ(screen->cards().size(), 1u);
    screen->cards()[0]->activate();  // the card opens its study
    EXPECT_EQ(screen->openId(), QStringLiteral("s-edge"));
    ASSERT_NE(screen->studyView(), nullptr);
    // Checked before the event loop runs again, when no answer can have been handled yet.
    EXPECT_TRUE(screen->studyView()->loading());
    ASSERT_TRUE(waitFor([&] { return screen->cached(QStringLiteral("s-edge")); }));
    QCoreApplication::processEvents();
    // The view is fetched again because the one seen while loading may have been replaced since.
    ASSERT_NE(screen->studyView(), nullptr);
    EXPECT_EQ(screen->studyView()->title(), QStringLiteral("Selling rich calls into the close"));
    EXPECT_EQ(studyRequests(), 1);

    // Back: the registry with the filter kept.
    screen->studyView()->backControls()[1]->activate();
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->openId(), std::nullopt);
    EXPECT_EQ(screen->filter(), Filter::edge);
    EXPECT_TRUE(screen->filterButtons()[1]->selected());

    // Again: shown at once, with no request.
    screen->open(QStringLiteral("s-edge"));
    ASSERT_NE(screen->studyView(), nullptr);
    EXPECT_FALSE(screen->studyView()->loading());
    EXPECT_EQ(screen->studyView()->title(), QStringLiteral("Selling rich calls into the close"));
    QCoreApplication::processEvents();
    EXPECT_EQ(studyRequests(), 1);
    EXPECT_EQ(screen->page()->verticalScrollBar()->value(), 0);

    // Refresh: the index and the open study are asked again.
    const int before = indexRequests();
    screen->refresh();
    ASSERT_TRUE(waitFor([&] { return studyRequests() == 2 && indexRequests() == before + 1; }));
    // The wait above sees the requests arrive; this one lets their answers finish before the
    // screen is torn down.
    ASSERT_TRUE(waitFor([&] { return screen->cached(QStringLiteral("s-edge")) && !screen->loading(); }));
}

TEST_F(ResearchScreenTest, ForbiddenAndOtherIndexFailures) {
    desk.answerResearch(403, {{"error", "Forbidden"}});
    signIn();
    ResearchScreen* screen = openLoaded();
    // For a 403 the page shows its own fixed sentence, not the service's "Forbidden". Other
    // failures, as with the 500 below, show the service's sentence.
    EXPECT_EQ(screen->errorNote(), QString::fromUtf8(kForbiddenText));
    EXPECT_TRUE(screen->filterButtons().empty());
    EXPECT_FALSE(screen->loadingShown());

    // A failure after a good load keeps the old index below the note.
    desk.answerResearch(200, DeskStandIn::researchIndex());
    screen->refresh();
    ASSERT_TRUE(waitFor([&] { return screen->index().has_value() && !screen->loading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->errorNote(), QString());
    desk.answerResearch(500, {{"error", "The registry is down."}});
    screen->refresh();
    ASSERT_TRUE(waitFor([&] { return screen->error().has_value() && !screen->loading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->errorNote(), QStringLiteral("The registry is down."));
    // The four cards from the earlier good load are still there under the error note.
    EXPECT_EQ(screen->cards().size(), 4u);
}

TEST_F(ResearchScreenTest, AStudyGoneFromTheRegistryIsNotKept) {
    signIn();
    ResearchScreen* screen = openLoaded();
    // The index lists this study, but asking for it fails. A failure must not enter the cache, or
    // a second opening would show it without asking.
    screen->open(QStringLiteral("s-gone"));
    ASSERT_TRUE(waitFor([&] { return screen->openError().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->studyView()->errorText(), QString::fromUtf8(kGoneText));
    EXPECT_FALSE(screen->cached(QStringLiteral("s-gone")));
    screen->close();
    screen->open(QStringLiteral("s-gone"));
    // The request count is part of the condition, so an error left from the first opening cannot
    // end the wait too early.
    ASSERT_TRUE(waitFor([&] { return studyRequests() == 2 && screen->openError().has_value(); }));
    // Another failure shows the service's sentence.
    desk.answerStudy(QStringLiteral("s-empty"), 500, {{"error", "The study store timed out."}});
    screen->open(QStringLiteral("s-empty"));
    ASSERT_TRUE(waitFor([&] { return screen->openError().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->studyView()->errorText(), QStringLiteral("The study store timed out."));
}

TEST_F(ResearchScreenTest, TheStudyIdTravelsAsOnePathSegment) {
    // Unescaped, "?" would cut the id and send the rest as a query, and "#" would drop the end.
    const QString odd = QStringLiteral("x?y z#1");
    desk.answerStudy(odd, 200, {{"title", "Odd id"}});
    signIn();
    ResearchScreen* screen = openLoaded();
    screen->open(odd);
    ASSERT_TRUE(waitFor([&] { return screen->cached(odd); }));
    const QList<bq::testing::HttpRequest> sent = desk.studyRequests();
    ASSERT_EQ(sent.size(), 1);
    // The raw path shows the escapes as sent; the decoded path two lines below must give back the
    // id as it was.
    EXPECT_TRUE(sent[0].rawPath.endsWith("/desk/research/x%3Fy%20z%231")) << sent[0].target.toStdString();
    EXPECT_TRUE(sent[0].rawQuery.isEmpty());
    EXPECT_EQ(sent[0].path, s.hosted.fullPath(QStringLiteral("desk/research/") + odd));

    // Ids that cannot be one segment are never sent; the view says why.
    for (const QString& bad : {QStringLiteral("../stream"), QStringLiteral(".."), QStringLiteral("a/b")}) {
        screen->open(bad);
        QCoreApplication::processEvents();
        ASSERT_NE(screen->studyView(), nullptr);
        EXPECT_EQ(screen->studyView()->errorText(), QString::fromUtf8(kBadIdText)) << bad.toStdString();
    }
    QCoreApplication::processEvents();
    // Still the one request for the odd id: the three bad ones were stopped before sending.
    EXPECT_EQ(desk.studyRequests().size(), 1);
    EXPECT_TRUE(desk.ticketRequests().isEmpty());
}

TEST_F(ResearchScreenTest, TwoColumnsOfCardsFrom1180) {
    signIn();
    ResearchScreen* screen = openLoaded();
    ColumnGrid* grid = screen->cardGrid();
    ASSERT_NE(grid, nullptr);
    // Taken out of the page, so that the page's own layout does not give it
    // its width back while the test sets one.
    std::unique_ptr<ColumnGrid> own(grid);
    grid->setParent(nullptr);
    grid->setAttribute(Qt::WA_DontShowOnScreen);
    // Changing the parent hides a widget, so the grid has to be shown again to be laid out.
    grid->show();
    for (const int w : {1179, 1180}) {
        // Cards change height with their width, so the grid is asked which height it needs at this
        // width.
        grid->resize(w, grid->heightForWidth(w));
        QCoreApplication::processEvents();
        const std::vector<StudyCard*> cards = screen->cards();
        if (w == 1179) {
            EXPECT_EQ(grid->columns(), 1);
            EXPECT_EQ(cards[0]->width(), 1179);
            EXPECT_EQ(cards[1]->y(), cards[0]->y() + cards[0]->height() + 16);
        } else {
            EXPECT_EQ(grid->columns(), 2);
            // Two columns share what the gap leaves: (1180 − 16) / 2 = 582, and the second column
            // starts at 582 + 16 = 598.
            EXPECT_EQ(cards[0]->width(), (1180 - 16) / 2);
            EXPECT_EQ(cards[1]->x(), (1180 - 16) / 2 + 16);
            EXPECT_EQ(cards[0]->y(), cards[1]->y());
            // The next row starts below the taller of the two cards, so the shorter one does not
            // pull it up.
            EXPECT_EQ(cards[2]->y(), std::max(cards[0]->height(), cards[1]->height()) + 16);
        }
    }
}

TEST_F(ResearchScreenTest, StartOptionOpensTheStudyWhileTheIndexLoads) {
    options[QStringLiteral("BQ_RESEARCH")] = QStringLiteral("s-edge");
    // The index answer is held back so that the study arrives first. The last wait in this test
    // has a limit of 8000 to outlast that delay of 3000.
    desk.answerResearch(200, DeskStandIn::researchIndex(), 3000);
    signIn();
    ResearchScreen* screen = open();
    // The id is set as soon as the screen is open, before an answer has come.
    EXPECT_EQ(screen->openId(), QStringLiteral("s-edge"));
    ASSERT_NE(screen->studyView(), nullptr);
    ASSERT_TRUE(waitFor([&] { return screen->cached(QStringLiteral("s-edge")); }));
    EXPECT_FALSE(screen->index().has_value()) << "the study shows while the index still loads";
    EXPECT_TRUE(screen->loading());
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->studyView()->title(), QStringLiteral("Selling rich calls into the close"));
    ASSERT_TRUE(waitFor([&] { return screen->index().has_value(); }, 8000));
    // The index arriving leaves the open study as it is.
    EXPECT_EQ(screen->openId(), QStringLiteral("s-edge"));
}

TEST_F(ResearchScreenTest, StartOptionScrollsToTheTablesOrChartsAfterEachLoad) {
    struct Case {
        const char* at;
        QString key;
    };
    // A value other than "tables" is expected to fall back to the charts, as "anything" shows.
    for (const Case& k : {Case{"tables", ResearchScreen::tablesKey()}, Case{"charts", ResearchScreen::chartsKey()},
                          Case{"anything", ResearchScreen::chartsKey()}}) {
        options[QStringLiteral("BQ_RESEARCH")] = QStringLiteral("s-edge");
        options[QStringLiteral("BQ_RESEARCH_AT")] = QString::fromUtf8(k.at);
        // The cases share one signed-in controller; only the window and its screen are made anew.
        if (!c) signIn();
        ResearchScreen* screen = open({1280, 700});
        // Connected after open() has returned, yet in time: the scroll follows the study's answer
        // and the delay of 60 milliseconds.
        QSignalSpy scrolled(screen, &ResearchScreen::scrolledToBlock);
        QScrollBar* bar = screen->page()->verticalScrollBar();
        std::vector<int> atLoad;
        // Notes the scroll position at the moment of each load. A single 0 after the first scroll
        // proves that the page had not moved when the study came in.
        QObject::connect(screen, &ResearchScreen::studyLoaded, screen, [&] { atLoad.push_back(bar->value()); });
        ASSERT_TRUE(waitFor([&] { return scrolled.count() == 1; }));
        EXPECT_EQ(atLoad, std::vector<int>{0}) << "the scroll waits after the load";
        EXPECT_EQ(scrolled[0][0].toString(), k.key);
        QWidget* block = screen->studyView()->findChild<QWidget*>(k.key);
        ASSERT_NE(block, nullptr);
        // Measured once the page's entrance (a rise of 8 pixels) has settled.
        auto* rise = screen->page()->content()->parentWidget();
        ASSERT_TRUE(waitFor([&] { return qobject_cast<BqRise*>(rise)->progress() >= 1; }));
        const int top = block->mapTo(screen->page()->viewport(), QPoint(0, 0)).y();
        // The block should rest a little below the top edge, at 2 % of the viewport's height: 700
        // pixels would give 14.
        EXPECT_EQ(top, int(std::lround(0.02 * screen->page()->viewport()->height()))) << k.at;
        // Refresh loads the study again, and the page scrolls again.
        bar->setValue(0);
        screen->refresh();
        ASSERT_TRUE(waitFor([&] { return scrolled.count() == 2; }));
        EXPECT_GT(bar->value(), 0);
        // The screen must go before the end of the pass, because its connection writes to atLoad,
        // a local of this loop.
        window.reset();
    }
}

TEST_F(ResearchScreenTest, ASchemeChangeRemakesTheChips) {
    signIn();
    bqApplyTheme(BqTokens::dark());
    ResearchScreen* screen = openLoaded();
    screen->open(QStringLiteral("s-edge"));
    ASSERT_TRUE(waitFor([&] { return screen->cached(QStringLiteral("s-edge")); }));
    QCoreApplication::processEvents();
    // Searches anew at each call, since a scheme change replaces the chips and an old pointer
    // could be dead. isVisibleTo leaves out chips that are hidden within the screen. With no match
    // the colour is invalid and equals neither scheme's.
    auto chipColour = [&] {
        for (Chip* chip : screen->findChildren<Chip*>())
            if (chip->isVisibleTo(screen) && chip->label() == QStringLiteral("Edge")) return chip->color();
        return QColor();
    };
    EXPECT_EQ(chipColour(), BqTokens::dark().ok);
    bqApplyTheme(BqTokens::light());
    QCoreApplication::processEvents();
    EXPECT_EQ(chipColour(), BqTokens::light().ok);
    EXPECT_EQ(screen->studyView()->title(), QStringLiteral("Selling rich calls into the close"));
    // The view is rebuilt from the stored study, so a change of scheme costs no request.
    EXPECT_EQ(studyRequests(), 1) << "made again from the cache";
}

TEST_F(ResearchScreenTest, OthersSeeOnlyTheNote) {
    signIn(false);
    // Uses open() and not openLoaded(): without access there is no index or error to wait for.
    ResearchScreen* screen = open();
    EXPECT_FALSE(screen->available());
    bool note = false;
    // One visible note is enough. isVisible works here because open() has shown the window.
    for (BqNote* n : screen->findChildren<BqNote*>()) note = note || n->isVisible();
    EXPECT_TRUE(note);
    EXPECT_EQ(screen->studyView(), nullptr);
    EXPECT_TRUE(screen->cards().empty());
}

TEST_F(ResearchScreenTest, TheCardGridInBothSchemes) {
    signIn();
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        ResearchScreen* screen = openLoaded({1280, 1400});
        auto* rise = qobject_cast<BqRise*>(screen->page()->content()->parentWidget());
        // While the entrance runs the page is still displaced, so a picture taken earlier would
        // differ from the control by chance.
        ASSERT_TRUE(waitFor([&] { return rise->progress() >= 1; }));
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        // The picture has the size the window was opened with, so rendering does not lay the cards
        // out again at another width.
        const QImage img = bq::testing::renderWidget(*window, QSize(1280, 1400));
        EXPECT_TRUE(bq::testing::matchesControl(
            img, QStringLiteral(BQ_TEST_DATA_DIR "/research_cards_") + (dark ? "dark" : "light") + ".png",
            QStringLiteral(BQ_TEST_OUT_DIR), {40, 3000}));
        (void)screen;
        // The old screen is gone before the next scheme is applied, so each picture comes from a
        // page built in its own scheme.
        window.reset();
    }
}

// The study page: its texts read from lenient study objects, the blocks it
// shows and leaves out, the width rules of its result boxes and charts, the
// tables' keys, the report link (only web addresses reach the opener), the
// small blocks' colours, and pictures of a full study in both schemes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_desk.h>

#include <bq_desk/research/research_chart.h>
#include <bq_desk/research/research_parts.h>
#include <bq_desk/research/study_blocks.h>
#include <bq_desk/research/study_view.h>

using namespace bq::gd::research;
using bq_core::Json;

namespace {

// Handling one event can post another, such as a layout request after a resize, so a single pass
// may stop before sizes are final. Four passes are a fixed bound; the function does not wait for a
// condition.
void settleView() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// Gives the widgets under test a known ground, so a pixel beside them can be compared with the
// theme's background colour.
class PageBackdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The tokens are looked up at each paint, so the backdrop follows the theme applied at
        // that moment.
        p.fillRect(rect(), BqTokens::of(this).bg);
    }
};

// A view laid out at a width, off screen.
struct Shown {
    // Takes ownership of the child: adding it to the layout makes it a child of the window, which
    // is a member and deletes it together with this object. Callers therefore pass a widget made
    // with new and must not delete it or keep its pointer longer.
    explicit Shown(QWidget* child, int width = 1100) {
        // The window still gets its show and layout events, but is not put on the screen. Without
        // a show, the sizes and positions that the tests read would not be settled.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto* col = new QVBoxLayout(&window);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(child);
        // The stretch takes up spare height, so the child is not pulled taller than it asks to be.
        col->addStretch(1);
        // The height follows from the width, because texts wrap. The floor of 400 also covers a
        // child without a height-for-width, for which Qt returns -1.
        window.resize(width, std::max(400, child->heightForWidth(width)));
        window.show();
        settleView();
    }
    PageBackdrop window;
};

// The view comes back without an owner; the caller has to hand it to something that takes it, as
// Shown does. The two empty strings are the object names for the charts and tables sections,
// followed by the study, no error and no back action.
StudyView* viewOf(const Json& study) { return new StudyView(QString(), QString(), study, std::nullopt, {}); }

// The chips come in the order findChildren gives them, and the caller tells them apart by that
// index.
std::vector<Chip*> chipsOf(QWidget* w) {
    std::vector<Chip*> out;
    for (Chip* c : w->findChildren<Chip*>()) out.push_back(c);
    return out;
}

class StudyViewTest : public ::testing::Test {
protected:
    // loadFonts returns its error text, so an empty string means success. A failed ASSERT here
    // makes gtest skip the test body, where heights and pictures would otherwise be measured with
    // other fonts.
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    // The theme applies to the whole application, and some tests end in the light scheme. Putting
    // the dark one back keeps a test from depending on which one ran before it.
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

}  // namespace

TEST(StudyViewTexts, MetaLineDatesCodeAndMinutes) {
    struct Meta {
        const char* study;
        const char* line;
    };
    // An idea shows the date it was added, even if a last run is recorded; other studies show the
    // last run and ignore the creation date. The time of day is dropped. A "dates" value that is
    // not an object counts as absent, and an empty owner leaves its part out together with the
    // separator.
    const Meta metas[] = {
        {"{}", "Last run not run yet"},
        {R"({"verdict":"idea","dates":{"created":"2026-12-04","last_run":"2026-12-05"}})", "Added 4 Dec 2026"},
        {R"({"verdict":"idea","dates":{"created":"2026-12-04"},"owner":"desk","agent":"nightly"})",
         "Added 4 Dec 2026  \u00B7  Owner: desk  \u00B7  Run by: nightly"},
        {R"({"verdict":"edge","dates":{"last_run":"2026-12-04T21:10:00Z","created":"2026-01-01"},"agent":"nightly"})",
         "Last run 4 Dec 2026  \u00B7  Run by: nightly"},
        {R"({"verdict":"edge","dates":"soon","owner":""})", "Last run not run yet"},
    };
    for (const Meta& c : metas) EXPECT_EQ(studyMetaLine(Json::parse(c.study)), QString::fromUtf8(c.line)) << c.study;

    struct Dates {
        const char* data;
        const char* text;
    };
    // The range hangs on "from": without "to" it runs to today, while "to" alone gives nothing.
    // The held-back date does not need a range; it follows one after a comma or stands alone.
    const Dates dates[] = {
        {"{}", ""},
        {R"({"from":"2024-01-04"})", "4 Jan 2024 to today"},
        {R"({"from":"2024-01-04","to":"2026-11-28","held_back_from":"2026-09-01"})",
         "4 Jan 2024 to 28 Nov 2026, held back from 1 Sep 2026"},
        {R"({"held_back_from":"2026-09-01"})", "held back from 1 Sep 2026"},
        {R"({"to":"2026-11-28"})", ""},
    };
    for (const Dates& c : dates) EXPECT_EQ(studyDatesText(Json::parse(c.data)), QString::fromUtf8(c.text)) << c.data;

    struct Code {
        const char* code;
        const char* text;
    };
    // The repo decides whether there is a text at all: missing or empty, it suppresses the PR and
    // the commit too. A null PR is skipped without leaving a separator behind, and the PR number
    // may come as a number or a text.
    const Code codes[] = {
        {R"({"pr":42})", ""},
        {R"({"repo":"","pr":42,"commit":"9f3c"})", ""},
        {R"({"repo":"desk-research"})", "desk-research"},
        {R"({"repo":"desk-research","pr":42})", "desk-research  \u00B7  PR #42"},
        {R"({"repo":"desk-research","pr":null,"commit":"9f3c"})", "desk-research  \u00B7  commit 9f3c"},
        {R"({"repo":"desk-research","pr":"42","commit":"9f3c"})", "desk-research  \u00B7  PR #42  \u00B7  commit 9f3c"},
    };
    for (const Code& c : codes) EXPECT_EQ(studyCodeText(Json::parse(c.code)), QString::fromUtf8(c.text)) << c.code;

    // Zero is a real value and keeps its text; only null and a missing key give no text. A text
    // value is used as it is, with the unit added behind it.
    EXPECT_EQ(studyMinutesText(Json::parse(R"({"minutes":0})")), QStringLiteral("0 minutes"));
    EXPECT_EQ(studyMinutesText(Json::parse(R"({"minutes":12})")), QStringLiteral("12 minutes"));
    EXPECT_EQ(studyMinutesText(Json::parse(R"({"minutes":"about 5"})")), QStringLiteral("about 5 minutes"));
    EXPECT_EQ(studyMinutesText(Json::parse(R"({"minutes":null})")), std::nullopt);
    EXPECT_EQ(studyMinutesText(Json::parse("{}")), std::nullopt);
    EXPECT_EQ(rowCell(Json::parse(R"({"a":0.5,"b":null,"c":12})"), "a"), QStringLiteral("0.5"));
    // Unlike the minutes, a table cell is not left out: null and a missing key both become a dash,
    // so the row keeps its columns.
    EXPECT_EQ(rowCell(Json::parse(R"({"a":0.5,"b":null,"c":12})"), "b"), QStringLiteral("\u2014"));
    EXPECT_EQ(rowCell(Json::parse(R"({"a":0.5,"b":null,"c":12})"), "c"), QStringLiteral("12"));
    EXPECT_EQ(rowCell(Json::parse(R"({"a":0.5})"), "missing"), QStringLiteral("\u2014"));
}

TEST_F(StudyViewTest, AStudyWithoutKeysShowsTheFixedParts) {
    auto* view = viewOf(Json::object());
    Shown shown(view);
    // A shown study has two back controls; the loading and failed forms have one.
    EXPECT_EQ(view->backControls().size(), 2u);
    EXPECT_EQ(view->sectionTitles(),
              (QStringList{QStringLiteral("What we tested"), QStringLiteral("On what data"), QStringLiteral("Run it again")}));
    EXPECT_EQ(view->title(), QString());
    EXPECT_EQ(view->metaLine(), QStringLiteral("Last run not run yet"));
    EXPECT_EQ(view->rerunNote(), nullptr);
    // The label-and-value widgets do exist, as the loop below finds them, but keyValues lists just
    // those with a value.
    EXPECT_TRUE(view->keyValues().empty());
    const std::vector<Chip*> chips = chipsOf(view);
    ASSERT_EQ(chips.size(), 2u);
    // The verdict chip comes first and is filled even though its label is empty here. The second
    // chip is the outlined one, which is how the two are told apart.
    EXPECT_EQ(chips[0]->label(), QString());
    EXPECT_TRUE(chips[0]->filled());
    EXPECT_FALSE(chips[1]->filled());
    QStringList lines;
    for (TextLine* t : view->findChildren<TextLine*>()) lines << t->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("Verdict: ")));
    EXPECT_TRUE(lines.contains(QStringLiteral("No re-run command recorded yet.")));
    // "On what data" holds its title only: every row is empty.
    Section* data = view->section(QStringLiteral("On what data"));
    ASSERT_NE(data, nullptr);
    for (KeyValue* k : data->findChildren<KeyValue*>()) {
        EXPECT_TRUE(k->empty());
        // An empty row takes itself down to no size at all. This is checked after Shown has laid
        // the page out, since sizes before that would say nothing.
        EXPECT_EQ(k->size(), QSize(0, 0));
    }
    EXPECT_EQ(view->reportButton(), nullptr);
    EXPECT_EQ(view->chartGrid(), nullptr);
    EXPECT_EQ(view->resultGrid(), nullptr);
}

TEST_F(StudyViewTest, LoadingFailedAndShownForms) {
    // Neither a study nor an error means loading; the form is worked out from these two optionals
    // and not from a separate flag.
    StudyView loading(QString(), QString(), std::nullopt, std::nullopt, {});
    EXPECT_TRUE(loading.loading());
    EXPECT_EQ(loading.backControls().size(), 1u);
    StudyView failed(QString(), QString(), std::nullopt, QStringLiteral("This study is not in the registry any more."), {});
    EXPECT_FALSE(failed.loading());
    EXPECT_EQ(failed.errorText(), QStringLiteral("This study is not in the registry any more."));
    EXPECT_EQ(failed.backControls().size(), 1u);
    // Both set: the study shows and the error does not.
    int backs = 0;
    // The back action refers to the local counter, which is declared before the view and so
    // outlives it. Both controls must call the same action, which gives the count of 2 below.
    StudyView both(QString(), QString(), Json::parse(R"({"title":"T"})"), QStringLiteral("Old failure"), [&] { ++backs; });
    EXPECT_FALSE(both.loading());
    EXPECT_EQ(both.errorText(), QString());
    EXPECT_EQ(both.title(), QStringLiteral("T"));
    ASSERT_EQ(both.backControls().size(), 2u);
    both.backControls()[0]->activate();
    both.backControls()[1]->activate();
    EXPECT_EQ(backs, 2);
    EXPECT_TRUE(both.backControls()[0]->focusable());
}

TEST_F(StudyViewTest, ReRunNoteToneFollowsTheStatus) {
    struct Case {
        const char* status;
        bool warn;
    };
    // The text comes from dates.rerun_due and shows whatever the status is; the status decides the
    // tone alone. Of these three, just "rerun_due" warns.
    for (const Case& c : {Case{"running", false}, Case{"rerun_due", true}, Case{"done", false}}) {
        Json study = {{"status", c.status}, {"dates", {{"rerun_due", "after the January expiry"}}}};
        StudyView view(QString(), QString(), study, std::nullopt, {});
        ASSERT_NE(view.rerunNote(), nullptr) << c.status;
        EXPECT_EQ(view.rerunNote()->warn(), c.warn) << c.status;
        EXPECT_EQ(view.rerunNote()->text(), QStringLiteral("Re-run: after the January expiry"));
    }
    // The other way round: the status says a re-run is due, but without a text in the dates there
    // is nothing to show, so no note is made.
    StudyView none(QString(), QString(), Json::parse(R"({"status":"rerun_due","dates":{}})"), std::nullopt, {});
    EXPECT_EQ(none.rerunNote(), nullptr);
}

TEST_F(StudyViewTest, ResultsWithOnlyRowsShowBothBoxesAndTheTable) {
    auto* view = viewOf(Json::parse(
        R"({"results":{"rows":[{"label":"Trades","note":"closed only","in_sample":0.5},{"label":"Edge","out_of_sample":12}]}})"));
    Shown shown(view);
    ASSERT_NE(view->section(QStringLiteral("What we found")), nullptr);
    ASSERT_NE(view->resultGrid(), nullptr);
    std::vector<ResultBox*> boxes;
    // items() returns plain widgets. The cast gives null for an item that is not a ResultBox, so
    // the checks below depend on the grid holding nothing else.
    for (QWidget* w : view->resultGrid()->items()) boxes.push_back(qobject_cast<ResultBox*>(w));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0]->title(), QStringLiteral("On the data we built it on (in-sample)"));
    EXPECT_EQ(boxes[1]->title(), QStringLiteral("On data we held back (out-of-sample)"));
    // The study has rows but no summary for either side. The boxes still appear and say so, which
    // keeps the in-sample and held-back sides visible as a pair.
    EXPECT_EQ(boxes[0]->shownText(), QStringLiteral("Not stated."));
    EXPECT_EQ(boxes[1]->shownText(), QStringLiteral("Not stated."));
    auto tables = view->findChildren<RowsTable*>();
    ASSERT_EQ(tables.size(), 1);
    const std::vector<QStringList> texts = tables[0]->texts();
    // One heading line and two rows. The heading has three cells and a row has four, because the
    // note sits right behind the label without a heading of its own.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], (QStringList{QStringLiteral("Measure"), QStringLiteral("In-sample"), QStringLiteral("Held back")}));
    EXPECT_EQ(texts[1], (QStringList{QStringLiteral("Trades"), QStringLiteral("closed only"), QStringLiteral("0.5"),
                                     QStringLiteral("\u2014")}));
    // A missing note is an empty text, while a missing value is a dash. The two must not be mixed
    // up: the dash marks a figure that was not given.
    EXPECT_EQ(texts[2],
              (QStringList{QStringLiteral("Edge"), QString(), QStringLiteral("\u2014"), QStringLiteral("12")}));
    // An empty results object leaves the section out.
    StudyView empty(QString(), QString(), Json::parse(R"({"results":{}})"), std::nullopt, {});
    EXPECT_EQ(empty.section(QStringLiteral("What we found")), nullptr);
}

TEST_F(StudyViewTest, AFullStudyShowsEveryBlockInOrder) {
    // The view receives a pointer to the states, so they are declared before Shown, which owns the
    // view, and are destroyed after it.
    ResearchTableStates states;
    auto* view = new StudyView(QStringLiteral("charts"), QStringLiteral("tables"), bq::testing::DeskStandIn::fullStudy(),
                               std::nullopt, {}, &states);
    Shown shown(view);
    // The list is compared as a whole, so a section that is added, left out or moved fails here.
    // With an empty study just three of these titles remain.
    EXPECT_EQ(view->sectionTitles(),
              (QStringList{QStringLiteral("The numbers that matter"), QStringLiteral("What we tested"),
                           QStringLiteral("On what data"), QStringLiteral("What we found"), QStringLiteral("Charts"),
                           QStringLiteral("Tables"), QStringLiteral("Caveats: read before trusting the numbers"),
                           QStringLiteral("What would change the verdict"), QStringLiteral("What's next"),
                           QStringLiteral("Run it again"), QStringLiteral("The full report"),
                           QStringLiteral("How the numbers moved, run by run"),
                           QStringLiteral("Where these facts come from")}));
    EXPECT_EQ(view->metaLine(), QStringLiteral("Last run 4 Dec 2026  \u00B7  Owner: desk  \u00B7  Run by: nightly"));
    // The keyed sections.
    EXPECT_EQ(view->findChild<Section*>(QStringLiteral("charts")), view->section(QStringLiteral("Charts")));
    // The first two constructor arguments become the object names of these sections, so outside
    // code can find them without relying on the visible titles.
    EXPECT_EQ(view->findChild<Section*>(QStringLiteral("tables")), view->section(QStringLiteral("Tables")));
    // Tables keyed by index and title.
    ASSERT_EQ(view->tables().size(), 2u);
    // The index is part of the name, so two tables with the same title would still have different
    // names.
    EXPECT_EQ(view->tables()[0]->objectName(), QStringLiteral("t0-By underlying"));
    EXPECT_EQ(view->tables()[1]->objectName(), QStringLiteral("t1-Fills by hour"));
    // The label-and-value rows, in order.
    const std::vector<std::pair<QString, QString>> kvs = view->keyValues();
    std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("Markets and series"), QStringLiteral("SPY options, QQQ options")},
        {QStringLiteral("Dates"), QStringLiteral("4 Jan 2024 to 28 Nov 2026, held back from 1 Sep 2026")},
        {QStringLiteral("Sessions"), QStringLiteral("regular hours only")},
        {QStringLiteral("Where it comes from"), QStringLiteral("recorded IBKR chains")},
        {QStringLiteral("Run from"), QStringLiteral("~/desk")},
        {QStringLiteral("Takes about"), QStringLiteral("12 minutes")},
        {QStringLiteral("Notes"), QStringLiteral("Needs the recorded chains mounted.")},
        {QStringLiteral("Code"), QStringLiteral("desk-research  \u00B7  PR #42  \u00B7  commit 9f3c2e1")},
        {QStringLiteral("Files"), QStringLiteral("research/rich_calls.py, research/smile.py")},
        {QStringLiteral("On this Mac"), QStringLiteral("/Users/desk/reports/s-edge.html")}};
    EXPECT_EQ(kvs, expected);
    // History: the last run first.
    const std::vector<QStringList> history = view->historyTexts();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0], (QStringList{QStringLiteral("4 Dec 2026"), QStringLiteral("Edge"),
                                       QStringLiteral("Edge per trade: +$18.40")}));
    // The lines of the history differ in length, since a note is added at the end if there is one.
    // That is why the note is read with last() and not by an index.
    EXPECT_EQ(history[1][0], QStringLiteral("6 Nov 2026"));
    EXPECT_EQ(history[1].last(), QStringLiteral("More held-back days."));
    EXPECT_EQ(history[2][0], QStringLiteral("2 Oct 2026"));
    // The command block and the copy button of the local path.
    auto codes = view->findChildren<BqCode*>();
    ASSERT_EQ(codes.size(), 1);
    bool copy = false;
    // The button is looked for by its tooltip, so other copy buttons on the page make no
    // difference.
    for (BqCopyButton* b : view->findChildren<BqCopyButton*>())
        if (b->tooltip() == QStringLiteral("Copy the file path")) copy = true;
    EXPECT_TRUE(copy);
    ASSERT_NE(view->reportButton(), nullptr);
    EXPECT_EQ(view->reportButton()->label(), QStringLiteral("Open the HTML report"));
    EXPECT_TRUE(view->reportButton()->focusable());
}

TEST_F(StudyViewTest, TablesKeepTheirStateAcrossRebuilds) {
    ResearchTableStates states;
    const Json study = bq::testing::DeskStandIn::fullStudy();
    {
        StudyView first(QString(), QString(), study, std::nullopt, {}, &states);
        // Sorts the second table by its second column. The first view is destroyed at the end of
        // the block, so what the next view shows can only come from the states.
        first.tables()[1]->tapHead(1);
    }
    StudyView again(QString(), QString(), study, std::nullopt, {}, &states);
    EXPECT_EQ(again.tables()[1]->state().sortColumn, 1);
    // Each of the two tables has a state of its own, so sorting one leaves the other unsorted.
    EXPECT_EQ(again.tables()[0]->state().sortColumn, std::nullopt);
}

TEST_F(StudyViewTest, ResultBoxesSideBySideFrom860AndChartsInTwoColumnsFrom1000) {
    const Json study = bq::testing::DeskStandIn::fullStudy();
    auto* view = viewOf(study);
    Shown shown(view);
    ColumnGrid* results = view->resultGrid();
    ColumnGrid* charts = view->chartGrid();
    ASSERT_NE(results, nullptr);
    ASSERT_NE(charts, nullptr);
    // Taken out of the page, so that its layout does not give them their
    // width back while the test sets one.
    std::unique_ptr<ColumnGrid> ownResults(results), ownCharts(charts);
    for (ColumnGrid* g : {results, charts}) {
        // Qt hides a widget when its parent changes, so the grid has to be shown again before its
        // layout can settle. It is then a window of its own, and needs the off-screen attribute
        // itself.
        g->setParent(nullptr);
        g->setAttribute(Qt::WA_DontShowOnScreen);
        g->show();
    }
    struct Case {
        int width;
        int columns;
    };
    for (const Case& c : {Case{859, 1}, Case{860, 2}}) {
        // The height is asked for at the new width, because it depends on the number of columns:
        // two boxes below each other need more than two side by side.
        results->resize(c.width, results->heightForWidth(c.width));
        settleView();
        EXPECT_EQ(results->columns(), c.columns) << c.width;
        QWidget* a = results->items()[0];
        QWidget* b = results->items()[1];
        if (c.columns == 2) {
            EXPECT_EQ(a->y(), b->y());
            EXPECT_EQ(a->height(), b->height()) << "stretched to one height";
            // The gap between the boxes is 16, so at 860 each is (860 - 16) / 2 = 422 wide. One
            // pixel narrower, the boxes are stacked and take the full 859.
            EXPECT_EQ(a->width(), (860 - 16) / 2);
        } else {
            EXPECT_GT(b->y(), a->y());
            EXPECT_EQ(a->width(), 859);
        }
    }
    for (const Case& c : {Case{999, 1}, Case{1000, 2}}) {
        charts->resize(c.width, charts->heightForWidth(c.width));
        settleView();
        EXPECT_EQ(charts->columns(), c.columns) << c.width;
        QWidget* a = charts->items()[0];
        QWidget* b = charts->items()[1];
        if (c.columns == 2) {
            // The charts have a gap of 24, so at 1000 each is (1000 - 24) / 2 = 488 wide and the
            // second starts at 488 + 24 = 512. In one column the same 24 lies between them
            // vertically.
            EXPECT_EQ(a->width(), 488);
            EXPECT_EQ(b->x(), 488 + 24);
            EXPECT_EQ(a->y(), b->y());
        } else {
            EXPECT_EQ(a->width(), 999);
            EXPECT_EQ(b->y(), a->y() + a->height() + 24);
        }
    }
}

TEST_F(StudyViewTest, OnlyWebAddressesReachTheOpener) {
    std::vector<QUrl> opened;
    // reportOpener returns a reference to the function in use, and auto makes a copy of it. The
    // assignment below therefore does not change the saved one.
    const auto saved = reportOpener();
    // The recorder takes the place of the real opener, so running the test starts no browser or
    // program and the addresses can be counted.
    reportOpener() = [&](const QUrl& url) { opened.push_back(url); };
    struct Case {
        const char* link;
        bool opens;
    };
    // An address passes with the scheme http or https, in upper or lower case, and a host. The
    // others fail on one of these: a different scheme, no scheme at all, or https with an empty
    // host.
    const Case cases[] = {
        {"https://reports.example.test/s-edge.html?sig=a%2Fb", true},
        {"HTTP://reports.example.test/x.html", true},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"ms-settings:privacy", false},
        {"\\\\server\\share\\run.exe", false},
        {"https:///no-host", false},
        {"reports.example.test/x.html", false},
    };
    for (const Case& c : cases) {
        opened.clear();
        EXPECT_EQ(openReportLink(QString::fromUtf8(c.link)), c.opens) << c.link;
        // The return value and the calls are checked separately. A link could otherwise be
        // reported as refused and still be passed on.
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.link;
    }
    // Through the button of a study.
    for (const Case& c : {cases[0], cases[2], cases[3]}) {
        opened.clear();
        Json study = {{"report", {{"link", c.link}}}};
        StudyView view(QString(), QString(), study, std::nullopt, {});
        // The button is there for a refused link too; the check happens on activation, so the rest
        // of the page does not depend on what the link contains.
        ASSERT_NE(view.reportButton(), nullptr);
        view.reportButton()->activate();
        ASSERT_EQ(opened.size(), c.opens ? 1u : 0u) << c.link;
        if (c.opens) {
            // The address must arrive exactly as written. The first case has an encoded slash in
            // its query, and decoding "%2F" on the way would give a different address.
            EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), QString::fromUtf8(c.link));
        }
    }
    // The recorder refers to the local vector, so it must not stay in place after the test; the
    // saved opener goes back for later tests.
    reportOpener() = saved;
}

TEST_F(StudyViewTest, BlockColoursAndTheShadowOfTheLightScheme) {
    for (const bool dark : {true, false}) {
        const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
        bqApplyTheme(t);
        ResultBox ink2(QStringLiteral("In"), QString(), t.ink2);
        ResultBox accent(QStringLiteral("Out"), QStringLiteral("x"), t.accent);
        // ink2 is the exception: the rule takes the colour given, but the title uses the stronger
        // ink. For the accent, title and rule have the same colour.
        EXPECT_EQ(ink2.titleColor(), t.ink);
        EXPECT_EQ(ink2.ruleColor(), t.ink2);
        EXPECT_EQ(accent.titleColor(), t.accent);
        EXPECT_EQ(accent.ruleColor(), t.accent);
        EXPECT_EQ(BigNote(QStringLiteral("n"), false).ruleColor(), t.border);
        EXPECT_EQ(BigNote(QStringLiteral("n"), true).ruleColor(), t.warn);

        // The box: a shadow below the card in the light scheme only.
        auto* box = new Box({new TextLine(QStringLiteral("Box"), [](const BqTokens& k) { return body(k); })});
        PageBackdrop w;
        auto* col = new QVBoxLayout(&w);
        // The margin leaves bare backdrop around the box, so a pixel below the card can show
        // either the background or the shadow.
        col->setContentsMargins(20, 20, 20, 20);
        col->addWidget(box);
        col->addStretch(1);
        settleView();
        const QImage img = bq::testing::renderWidget(w, QSize(300, 160));
        // Taken after the picture is rendered, since the box gets its final size there.
        // QRect::bottom() is the last row inside the card, so +3 is the third row below it, at the
        // middle of the width and away from the corners.
        const QPoint below = box->mapTo(&w, QPoint(box->width() / 2, box->card().bottom() + 3));
        EXPECT_EQ(box->castsShadow(), !dark);
        if (dark) {
            EXPECT_EQ(QColor(img.pixel(below)).rgb(), t.bg.rgb()) << "no shadow in the dark scheme";
        } else {
            EXPECT_NE(QColor(img.pixel(below)).rgb(), t.bg.rgb()) << "a shadow in the light scheme";
        }
        // Four rows up from the card's last row, clear of its edge. The surface colour must be
        // unmixed here in both schemes, so the shadow may not show through the card.
        const QPoint inside = box->mapTo(&w, QPoint(box->width() / 2, box->card().bottom() - 4));
        EXPECT_EQ(QColor(img.pixel(inside)).rgb(), t.surface.rgb());
    }
}

TEST_F(StudyViewTest, EmptyRowsTakeNoRoom) {
    auto* col = new QWidget;
    auto* c = new QVBoxLayout(col);
    c->setContentsMargins(0, 0, 0, 0);
    // With no margins and no spacing from the layout, any offset of the last row could only come
    // from the empty rows above it.
    c->setSpacing(0);
    for (int i = 0; i < 5; ++i) c->addWidget(kv(QStringLiteral("Empty"), QString()));
    c->addWidget(kv(QStringLiteral("Run from"), QStringLiteral("~/desk")));
    Shown shown(col, 600);
    // The row with a value was added last, so it is the last one found.
    KeyValue* shownRow = col->findChildren<KeyValue*>().last();
    EXPECT_GT(shownRow->height(), 0);
    EXPECT_EQ(shownRow->y(), 0) << "five empty rows above it leave no gap";
    // The page's height is worked out from the rows' own answers, so empty rows must count as
    // nothing there too, and not just in the finished layout.
    EXPECT_EQ(col->heightForWidth(600), shownRow->heightForWidth(600));
}

TEST_F(StudyViewTest, AFullStudyInBothSchemes) {
    for (const bool dark : {true, false}) {
        // Applied before the view is built, so its widgets start out in the scheme being pictured.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        PageBackdrop w;
        auto* col = new QVBoxLayout(&w);
        col->setContentsMargins(16, 16, 16, 16);
        auto* view = new StudyView(QString(), QString(), bq::testing::DeskStandIn::fullStudy(), std::nullopt, {});
        col->addWidget(view);
        settleView();
        // The margins of 16 on both sides leave 1100 - 32 = 1068 for the view, and the same 32 is
        // added to the height. The picture then holds the whole page without cutting it off.
        const int h = view->heightForWidth(1068) + 32;
        const QImage img = bq::testing::renderWidget(w, QSize(1100, h));
        // Each scheme is compared with a control picture of its own, named after it, so a wrong
        // colour in one scheme is not hidden by the other.
        EXPECT_TRUE(bq::testing::matchesControl(
            img, QStringLiteral(BQ_TEST_DATA_DIR "/research_study_") + (dark ? "dark" : "light") + ".png",
            QStringLiteral(BQ_TEST_OUT_DIR), {40, 3000}));
    }
}

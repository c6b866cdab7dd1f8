// Pictures of the research table, a bar chart of three series, a date-axis
// line chart and two sparklines in both schemes (against controls), with
// pixel checks of the spark's zero line and end dot.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>

#include <bq_desk/research/research_chart.h>
#include <bq_desk/research/research_parts.h>
#include <bq_desk/research/research_table.h>

using namespace bq::gd::research;
using bq_core::Json;

namespace {

// Paints the current scheme's surface behind the blocks. The pixel checks count on it: a
// translucent chip fill is compared with its colour mixed over this same surface.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), BqTokens::of(this).surface);
    }
};

// The result is part of the control pictures' file names, so a changed word here needs renamed
// pictures.
QString schemeName(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// Cells follow from the row number: row 1 is QQQ, 10 + 7 = 17 trades, "−$155.5", 49% and 0.02. The
// signs alternate, which gives the sort by P&L something to reorder, and row 3 has a null last
// cell. The total of 1200 is far above the six rows sent.
Json table() {
    Json rows = Json::array();
    const char* und[] = {"SPY", "QQQ", "IWM", "AAPL", "TSLA", "NVDA"};
    for (int i = 0; i < 6; ++i)
        rows.push_back({und[i], 10 + i * 7, (i % 2 ? "−$" : "+$") + std::to_string(120 + i * 35) + ".5",
                        std::to_string(40 + i * 9) + "%", i == 3 ? Json() : Json(0.01 * (i + 1))});
    return Json{{"title", "Fills by underlying"},
                {"columns", {"Underlying", "Trades", "P&L", "Fill rate", "Edge per trade"}},
                {"rows", rows},
                {"rows_total", 1200},
                {"note", "Paper account, closed trades only."}};
}

// Each x is an index into x_categories, so the four points need four names. The heights are small
// and uneven: series 0 gives 7, 2, 4, 6, as in 1 + (2 × 3) % 7 = 7 and 1 + (2 × 4) % 7 = 2.
Json barChart() {
    Json series = Json::array();
    const char* names[] = {"Paper", "Shadow", "All"};
    for (int s = 0; s < 3; ++s) {
        Json pts = Json::array();
        for (int i = 0; i < 4; ++i) pts.push_back({i, 1 + ((s + 2) * (i + 3)) % 7});
        series.push_back({{"name", names[s]}, {"points", pts}});
    }
    return Json{{"type", "bar"},
                {"title", "Trades by session"},
                {"y_label", "trades"},
                {"x_label", "session"},
                {"x_categories", {"Open", "Morning", "Afternoon", "Close"}},
                {"series", series}};
}

// Thirty consecutive day numbers with a wave on a slow climb: the sine repeats after about 25
// points and each day adds 1, starting from 100. thinned_from is larger than the number of points
// sent.
Json dateChart() {
    Json pts = Json::array();
    for (int i = 0; i < 30; ++i) pts.push_back({20760 + i, 100 + 20 * std::sin(i / 4.0) + i});
    return Json{{"title", "Cumulative edge"},
                {"y_label", "dollars"},
                {"x_label", "day"},
                {"x_type", "date"},
                {"series", Json::array({Json{{"name", "edge"}, {"points", pts}}})},
                {"thinned_from", 5000}};
}

// Handling one event can post another, such as a new layout request, so the queue is run several
// times. This does not wait for timers.
void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(ResearchRender, TableAndChartsInBothSchemes) {
    // An empty string means the fonts loaded. The test stops otherwise, since text in another font
    // would not match the control pictures.
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const bool dark : {true, false}) {
        // The theme is set before the widgets are built, so they are made in the scheme that is
        // rendered.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        // Owns the blocks through its layout and dies at the end of each pass, so the second
        // scheme starts with new widgets.
        Backdrop w;
        auto* col = new QVBoxLayout(&w);
        col->setContentsMargins(16, 16, 16, 16);
        col->setSpacing(20);
        auto* results = new ResearchTable(table());
        results->tapHead(2);  // by P&L, ascending: the accent mark
        col->addWidget(results);
        col->addWidget(new ResearchChart(barChart(), 300));
        col->addWidget(new ResearchChart(dateChart(), 260));
        // Takes up the spare height, which keeps the blocks at the top and not spread over the
        // picture.
        col->addStretch(1);
        settle();
        const QImage img = bq::testing::renderWidget(w, QSize(760, 1240));
        EXPECT_TRUE(bq::testing::matchesControl(img, QStringLiteral(BQ_TEST_DATA_DIR "/research_blocks_") + schemeName(dark) + ".png",
                                                QStringLiteral(BQ_TEST_OUT_DIR), {40, 600}));
    }
    // The theme belongs to the whole process and the loop ends on light; tests that follow start
    // from dark again.
    bqApplyTheme(BqTokens::dark());
}

TEST(ResearchRender, SparklinesInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const bool dark : {true, false}) {
        const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
        bqApplyTheme(t);
        Backdrop w;
        auto* col = new QVBoxLayout(&w);
        col->setContentsMargins(10, 10, 10, 10);
        col->setSpacing(12);
        // The values cross zero and end on their highest, so the zero line and the end dot fall at
        // places that can be worked out. The second spark has a range of 0, where no value can be
        // scaled against it.
        auto* crossing = new ResearchSpark(Json::parse(R"({"title": "Edge per trade, last 20 runs", "y": [-1, 0.5, 2, -0.5, 1.5, 2]})"));
        auto* flat = new ResearchSpark(Json::parse(R"({"title": "Fill rate", "y": [3, 3, 3]})"));
        col->addWidget(crossing);
        col->addWidget(flat);
        col->addStretch(1);
        settle();
        const QImage img = bq::testing::renderWidget(w, QSize(220, 170));
        EXPECT_TRUE(bq::testing::matchesControl(img, QStringLiteral(BQ_TEST_DATA_DIR "/research_sparks_") + schemeName(dark) + ".png",
                                                QStringLiteral(BQ_TEST_OUT_DIR), {40, 200}));

        // The crossing spark: its zero line (lo −1, hi 2 over 44: y 4 + 36 × 2/3 = 28)
        // runs the full width in the border colour; the end dot sits at the last value.
        const QPoint canvas = crossing->canvas()->mapTo(&w, QPoint(0, 0));
        const int cw = crossing->canvas()->width();
        // The data line stays clear of y 28 at both edges: the first value −1 sits at 4 + 36 × 3/3
        // = 40 and the last, 2, at 4. The pixels there can only be the zero line.
        const QRgb zero = img.pixel(canvas.x() + 1, canvas.y() + 28);
        EXPECT_EQ(QColor(zero).rgb(), t.border.rgb()) << "zero line at the left edge";
        EXPECT_EQ(QColor(img.pixel(canvas.x() + cw - 1, canvas.y() + 28)).rgb(), t.border.rgb()) << "and at the right";
        const QPoint end = canvas + QPoint(cw - 4, 4);  // the last value is the highest
        EXPECT_EQ(QColor(img.pixel(end)).rgb(), t.accent.rgb()) << "end dot";
        EXPECT_EQ(QColor(img.pixel(end + QPoint(0, 1))).rgb(), t.accent.rgb()) << "end dot, below its centre";
        // The flat spark: level across the middle (22 of 44), no zero line, its end dot.
        const QPoint flatCanvas = flat->canvas()->mapTo(&w, QPoint(0, 0));
        // Halfway along, far from the end dot, the line itself must be at y 22. Eight pixels below
        // it the surface must show; a zero line has no place in a range from 3 to 3.
        EXPECT_EQ(QColor(img.pixel(flatCanvas + QPoint(flat->canvas()->width() / 2, 22))).rgb(), t.accent.rgb());
        EXPECT_EQ(QColor(img.pixel(flatCanvas + QPoint(flat->canvas()->width() / 2, 30))).rgb(), t.surface.rgb());
        EXPECT_EQ(QColor(img.pixel(flatCanvas + QPoint(flat->canvas()->width() - 4, 23))).rgb(), t.accent.rgb());
    }
    bqApplyTheme(BqTokens::dark());
}

TEST(ResearchRender, ChipsAndCaveatInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const bool dark : {true, false}) {
        const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
        bqApplyTheme(t);
        Backdrop w;
        auto* col = new QVBoxLayout(&w);
        col->setContentsMargins(10, 10, 10, 10);
        col->setSpacing(10);
        // Has no parent widget yet: the chips added to it are adopted by the backdrop when col
        // takes the row in.
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // Kept by name because its place in the picture is looked up after rendering. "later" in
        // the loop below is a key without an entry and shows the fallback look.
        Chip* idea = verdictChip(t, QStringLiteral("idea"));
        row->addWidget(idea);
        for (const char* v : {"edge", "promising", "no_edge", "later"}) row->addWidget(verdictChip(t, QString::fromUtf8(v)));
        row->addStretch(1);
        col->addLayout(row);
        auto* statuses = new QHBoxLayout;
        statuses->setSpacing(8);
        Chip* running = statusChip(t, QStringLiteral("running"));
        statuses->addWidget(running);
        for (const char* s : {"rerun_due", "done", "idea"}) statuses->addWidget(statusChip(t, QString::fromUtf8(s)));
        statuses->addStretch(1);
        col->addLayout(statuses);
        // Stands between the chips and the filled caveat, so any height it took would push the
        // text down in the picture.
        col->addWidget(new Caveat(QString()));
        col->addWidget(new Caveat(QStringLiteral("Three weeks of paper fills; the live account may fill worse.")));
        col->addStretch(1);
        settle();
        const QImage img = bq::testing::renderWidget(w, QSize(460, 150));
        EXPECT_TRUE(bq::testing::matchesControl(img, QStringLiteral(BQ_TEST_DATA_DIR "/research_chips_") + schemeName(dark) + ".png",
                                                QStringLiteral(BQ_TEST_OUT_DIR), {40, 200}));
        // Inside a filled chip: the colour at 10 % (18 % dark) over the surface;
        // inside an outlined one: the surface itself.
        const double a = dark ? 0.18 : 0.10;
        const QColor violet = verdictColor(t, QStringLiteral("idea"));
        const QColor under = t.surface;
        const QRgb inside = img.pixel(idea->mapTo(&w, QPoint(3, idea->height() / 2)));
        // Each channel is under + a × (violet − under). In the light scheme, violet has red 106;
        // over a white surface that would be 255 + 0.10 × (106 − 255), about 240. The tolerance of
        // 2 leaves room for rounding in the blend.
        EXPECT_NEAR(qRed(inside), under.red() + a * (violet.red() - under.red()), 2);
        EXPECT_NEAR(qBlue(inside), under.blue() + a * (violet.blue() - under.blue()), 2);
        // Nothing is blended inside an outline, so the match is exact.
        EXPECT_EQ(QColor(img.pixel(running->mapTo(&w, QPoint(3, running->height() / 2)))).rgb(), under.rgb());
    }
    bqApplyTheme(BqTokens::dark());
}

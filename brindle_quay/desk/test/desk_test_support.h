#pragma once
// Shared pieces of the internal desk's page tests: timings under which
// nothing reloads by itself, a signed-in user of the desk's firm, a page
// fixture over the desk stand-in, the readers of table columns and the
// check of a page against its control picture.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QWidget>

#include <bq_design_system/fonts.h>
#include <bq_design_system/table.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_desk.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_screen.h>
#include <bq_desk/desk_view.h>

namespace bq::gd::test {

using bq_core::Json;

using bq::gd::kDash;

inline Json parse(const char* text) { return Json::parse(text); }

// Periodic and "soon" loads an hour away, a quick retry at once: a test's
// loads are the ones it asks for.
inline DeskTimings quietTimings() {
    DeskTimings t;
    t.periodic = std::chrono::milliseconds(3600000);
    t.quickRetry = std::chrono::milliseconds(5);
    t.soonDefault = std::chrono::milliseconds(3600000);
    t.pnlSummary = t.chainData = t.heavy = t.futures = t.soonDefault;
    return t;
}

// desk@example.test of the Gullwake firm (internal unless told otherwise),
// signed in on a started controller.
inline std::unique_ptr<bq::app::AppController> signInDeskUser(bq::app::test::Stands& s, bool internal = true) {
    Json firm = {{"name", "Gullwake"}, {"tier", "pilot"}};
    if (internal) firm["internal"] = true;
    s.addUser("desk@example.test", {{"user", {{"sub", "u-desk"}, {"email", "desk@example.test"}}}, {"firm", firm}});
    s.storeSessionOf("desk@example.test");
    std::unique_ptr<bq::app::AppController> c = s.make();
    bq::testing::run(c->start());
    return c;
}

// The index of the column with the label (a failure and -1 when none).
inline int columnOf(const BqTableView& table, const QString& label) {
    for (int i = 0; i < table.columnCount(); ++i)
        if (table.column(i).label == label) return i;
    ADD_FAILURE() << "no column " << label.toStdString();
    return -1;
}

// The shown texts of a column, in the shown order.
inline QStringList columnTexts(const BqTableView& table, int column) {
    QStringList out;
    for (int i : table.shownRows()) out << table.column(column).text(i);
    return out;
}
inline QStringList columnTexts(const BqTableView& table, const QString& label) {
    return columnTexts(table, columnOf(table, label));
}

// The column of a column table with the label.
inline const BqColumn<Json>& columnNamed(const std::vector<BqColumn<Json>>& cols, const char* label) {
    for (const BqColumn<Json>& c : cols)
        if (c.label == QString::fromUtf8(label)) return c;
    throw std::runtime_error(label);
}

// The text of one cell of a column table over one row.
inline QString cell(const std::vector<BqColumn<Json>>& cols, const char* label, const Json& row) {
    for (const BqColumn<Json>& c : cols)
        if (c.label == QString::fromUtf8(label)) return c.text ? c.text(row) : QStringLiteral("<no text>");
    ADD_FAILURE() << "no column " << label;
    return {};
}

// Whether a page painted at the size matches the control picture
// "<stem>_dark.png" or "<stem>_light.png" of the test data, 24 per channel
// and at most that many pixels off.
inline bool pageMatches(QWidget& page, QSize size, const QString& stem, bool dark, int pixels) {
    const QString name = stem + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"));
    return bq::testing::renderMatchesControl(page, size, 1.0, QDir(QStringLiteral(BQ_TEST_DATA_DIR)).filePath(name),
                                             QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = pixels});
}

// A pane made over the live state into slot and shown off screen at the size.
template <typename Pane>
Pane* showPane(std::unique_ptr<Pane>& slot, DeskLive& live, QSize size) {
    slot.reset(new Pane(live));
    slot->setAttribute(Qt::WA_DontShowOnScreen);
    slot->resize(size);
    slot->show();
    QCoreApplication::processEvents();
    return slot.get();
}

// A desk page test: the fonts loaded, quiet timings (the saved ones back
// after the test), the stand-ins with the desk's routes, the controller of
// signIn() and a window for open().
class DeskPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bq::loadFonts(), QString());
        saved_ = deskTimings();
        deskTimings() = quietTimings();
    }
    void TearDown() override {
        window.reset();
        c.reset();
        deskTimings() = saved_;
        bqApplyTheme(BqTokens::dark());
    }

    void signIn(bool internal = true) { c = signInDeskUser(s, internal); }

    // Loads a section answered with body into the live state.
    DeskLive& load(const char* section, const Json& body) {
        desk.answer(section, 200, body);
        DeskLive& live = DeskLive::of(*c);
        bq::testing::run(live.refresh(QString::fromLatin1(section)));
        return live;
    }

    // The section page of a route at the size, shown in a window of its own.
    GullwakeDeskScreen* open(const QString& route, QSize size) {
        window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(size);
        auto* screen = new GullwakeDeskScreen(*c, route, window.get());
        screen->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        QCoreApplication::processEvents();
        return screen;
    }

    // How often the stand-in was asked for a section.
    int count(const std::string& section) const { return int(desk.sectionRequests(section).size()); }

    bq::app::test::Stands s;
    bq::testing::DeskStandIn desk{s.apiServer, s.hosted};
    std::unique_ptr<bq::app::AppController> c;
    std::unique_ptr<QWidget> window;

private:
    DeskTimings saved_;
};

}  // namespace bq::gd::test

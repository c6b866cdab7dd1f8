// The status bar's items and the top bar's symbol box and command field, on a
// controller with a test desktop and the hosted stand-in.
#include <bq_app_testing/auth_support.h>
#include "status_desk.h"

#include <bq_shell/status_items.h>
#include <bq_shell/symbol_entry.h>

#include <bq_design_system/shell.h>

#include <QLineEdit>
#include <QApplication>
#include <QKeyEvent>

using namespace bq::test;
using bq::screens::StatusItemSpec;

namespace {

// Key presses as the keyboard sends them (text keys, then named keys).
void keyClicks(QWidget* w, const QString& text) {
    // Sends one event per character with key code 0, so the field sees only the text and filters
    // it as if typed.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
    }
}
// Named keys carry no text, so the receiver has to act on the key code.
void keyClick(QWidget* w, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// Runs each test on a controller that owns the test desk, and collects the notices it raises.
class StatusBar : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = std::make_unique<StatusDesk>();
        desk = d.get();
        ASSERT_TRUE(stands.open(std::move(d)));
        stands.ctl->onNotice = [this](const QString& m) { notices << m; };
    }

    // The texts of the status items built now (health items flattened).
    QStringList texts(const std::vector<QWidget*>& items) {
        // Turns the row into comparable strings: an item with a label reads "label: value", a
        // flexible spacer "|". Widgets of other kinds are skipped, so they would not show up in a
        // comparison.
        QStringList out;
        for (QWidget* w : items) {
            if (auto* s = qobject_cast<BqStatusItem*>(w)) out << (s->label() ? *s->label() + ": " : QString()) + s->value();
            else if (auto* h = qobject_cast<bq::screens::HealthItems*>(w))
                for (BqStatusItem* s : h->items()) out << (s->label() ? *s->label() + ": " : QString()) + s->value();
            else if (auto* l = qobject_cast<bq::screens::LinkItem*>(w)) out << "link " + l->symbol();
            else if (qobject_cast<BqFlexSpacer*>(w)) out << "|";
            else if (qobject_cast<bq::screens::Clock*>(w)) out << "clock";
        }
        return out;
    }
    // The caller owns the built items. Clearing the list after the deletes leaves no dangling
    // pointers for the next build.
    void drop(std::vector<QWidget*>& items) {
        for (QWidget* w : items) delete w;
        items.clear();
    }

    StandIns stands;
    StatusDesk* desk = nullptr;
    QStringList notices;
};

}  // namespace

TEST(StatusTexts, PricesCountsAndTheClock) {
    // Below 1 a price gets four decimals, from there on two.
    EXPECT_EQ(bq::screens::_px(0.5), "0.5000");
    EXPECT_EQ(bq::screens::_px(1234.5), "1234.50");
    // The size decides the number of decimals, not the sign. The value is exactly halfway in
    // binary, so this also fixes rounding away from zero: -2.13, not -2.12.
    EXPECT_EQ(bq::screens::_px(-2.125), "-2.13");
    EXPECT_EQ(bq::screens::_int(12345), "12,345");
    EXPECT_EQ(bq::screens::_int(999), "999");
    EXPECT_EQ(bq::screens::_int(1000000), "1,000,000");
    // In the case after this one the zone is one hour ahead of UTC, so 23:59:59 becomes 22:59:59.
    EXPECT_EQ(bq::screens::clockText(QDateTime(QDate(2026, 3, 1), QTime(9, 5, 3), Qt::UTC)), "09:05:03 UTC");
    // A local time is shown in UTC.
    EXPECT_EQ(bq::screens::clockText(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59), QTimeZone(3600))), "22:59:59 UTC");
}

TEST(StatusTexts, OpenDataAndComputeTime) {
    struct Case {
        bool synthetic;
        std::string delay;
        std::size_t quotes;
        std::chrono::microseconds elapsed;
        QStringList want;
    };
    // Compute time is cut to whole milliseconds, not rounded: 5900 microseconds give "5 ms". At
    // 800 the result would be 0, and the "Computed" item is left out altogether. The third part of
    // the text is the delay, or "synthetic", and is missing when neither applies.
    const std::vector<Case> cases = {
        {true, "", 12345, std::chrono::microseconds(800), {"book.csv · 12,345 quotes · synthetic"}},
        {false, "15 min delayed", 3, std::chrono::microseconds(5900), {"book.csv · 3 quotes · 15 min delayed", "5 ms"}},
        {false, "", 1, std::chrono::microseconds(1000), {"book.csv · 1 quotes", "1 ms"}},
    };
    for (const Case& c : cases) {
        bq::data::Dataset d("book.csv", std::vector<bq::data::Quote>(c.quotes), "csv",
                            bq::data::DatasetOptions{.delay = c.delay, .synthetic = c.synthetic});
        d.elapsed = c.elapsed;
        const auto specs = bq::screens::dataItemSpecs(d);
        QStringList got;
        for (const auto& s : specs) got << s.value;
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(specs[0].label, "Data");
        // Synthetic data is marked with the warning tone even though nothing has failed.
        EXPECT_EQ(specs[0].tone, c.synthetic ? BqTone::warn : BqTone::ok);
        if (specs.size() > 1) {
            EXPECT_EQ(specs[1].label, "Computed");
            EXPECT_TRUE(specs[1].mono);
        }
    }
}

TEST(StatusTexts, Licence) {
    using bq_core::Json;
    struct Case {
        Json firm;
        QString value;
    };
    // The tier picks the first word, and a missing tier reads the same as "sandbox". The plan is
    // appended only when it is there; an explicit null counts as absent and leaves no dangling
    // separator.
    const std::vector<Case> cases = {
        {Json::object({{"tier", "pilot"}, {"plan", "Team"}, {"name", "Quay Capital"}}), "Pilot · Team"},
        {Json::object({{"tier", "licence"}}), "Production"},
        {Json::object(), "Sandbox"},
        {Json::object({{"tier", "sandbox"}, {"plan", nullptr}}), "Sandbox"},
    };
    for (const Case& c : cases) {
        const StatusItemSpec s = bq::screens::licenceItemSpec(Json::object({{"firm", c.firm}}));
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.label, "Licence");
    }
    // The firm's name appears only in the tooltip, not in the value.
    EXPECT_EQ(bq::screens::licenceItemSpec(Json::object({{"firm", {{"name", "Quay Capital"}}}})).tooltip, "Quay Capital");
}

TEST_F(StatusBar, OfflineShowsTheEngineItemsAndNoHealthOrPlan) {
    // The desk has neither engine nor data yet, so one engine item stands before the spacer.
    auto items = bq::screens::statusItems(*stands.ctl);
    EXPECT_EQ(texts(items), (QStringList{"Engine starting", "|", "clock"}));
    auto* engine = qobject_cast<BqStatusItem*>(items[0]);
    EXPECT_EQ(engine->tone(), BqTone::warn);
    EXPECT_EQ(engine->tooltip(), "Computing on this machine: no network, no account");
    drop(items);

    // Both flags are needed for the item to speak of an embedded engine.
    desk->engine = true;
    desk->here = true;
    desk->engineVersion = "1.8.0";
    // Two symbols padded to 12,345 quotes, enough to exercise the thousands separator.
    desk->add("book.csv", {{"SPX", 5000}, {"SPY", 500}}, true, 12345);
    desk->selected->elapsed = std::chrono::microseconds(4200);
    items = bq::screens::statusItems(*stands.ctl);
    // No group has been linked, so the link item falls back on the first open symbol. The 4200
    // microseconds are cut to 4 ms.
    EXPECT_EQ(texts(items), (QStringList{"Embedded engine", "Engine: 1.8.0", "Data: book.csv · 12,345 quotes · synthetic",
                                         "Computed: 4 ms", "|", "link SPX", "clock"}));
    EXPECT_TRUE(qobject_cast<BqStatusItem*>(items[0])->live());
    EXPECT_TRUE(qobject_cast<BqStatusItem*>(items[1])->mono());
    // Neither count can be negative, so a sum of zero proves that both the identity service and
    // the health route were left alone.
    EXPECT_EQ(stands.identity.callCount("GetUser") + stands.hosted.requestsTo("health").size(), 0);
    drop(items);
}

TEST_F(StatusBar, SignedInShowsHealthAndLicenceAndSharesTheHealthLoad) {
    // Set before signing in, so that the first health request already finds this answer.
    stands.hosted.answer("GET", QStringLiteral("health"), 200,
                         {{"api", {{"ok", true}, {"version", "2.4.1"}, {"latency_ms", 12.5}, {"note", "All good"}}}});
    ASSERT_TRUE(stands.signIn("ann@example.test"));
    auto items = bq::screens::statusItems(*stands.ctl);
    auto* health = qobject_cast<bq::screens::HealthItems*>(items[0]);
    ASSERT_NE(health, nullptr);
    // The request completes through the event loop; until then the items do not show the answer.
    ASSERT_TRUE(waitFor([&] { return health->answered(); }));
    // The latency of 12.5 is rounded up to 13, unlike the compute time, which is cut. With no data
    // open there are no data, compute or link items.
    EXPECT_EQ(texts(items), (QStringList{"Hosted engine", "Engine: 2.4.1", "Latency: 13 ms", "Licence: Pilot · Team", "|",
                                         "clock"}));
    BqStatusItem* first = health->items()[0];
    EXPECT_EQ(first->tone(), BqTone::ok);
    EXPECT_TRUE(first->live());
    EXPECT_EQ(first->tooltip(), "All good");
    drop(items);

    // Rebuilt with the shell: the cached answer serves at once, without a request.
    items = bq::screens::statusItems(*stands.ctl);
    health = qobject_cast<bq::screens::HealthItems*>(items[0]);
    ASSERT_TRUE(waitFor([&] { return health->answered(); }));
    // Still one request after two builds, so the second build was served from the controller's
    // cache.
    EXPECT_EQ(stands.hosted.requestsTo("health").size(), 1);
    drop(items);

    // With the engine on this machine: the engine item first, "Console API", not live, no version.
    desk->engine = desk->here = true;
    desk->engineVersion = "1.8.0";
    items = bq::screens::statusItems(*stands.ctl);
    // The local engine's item now comes first, which moves the health items to index 1.
    health = qobject_cast<bq::screens::HealthItems*>(items[1]);
    ASSERT_TRUE(waitFor([&] { return health->answered(); }));
    // The version shown is the desk's 1.8.0; the 2.4.1 from the health answer no longer appears.
    EXPECT_EQ(texts(items), (QStringList{"Engine 1.8.0 on this machine", "Console API", "Latency: 13 ms",
                                         "Licence: Pilot · Team", "|", "clock"}));
    EXPECT_FALSE(health->items()[0]->live());
    drop(items);
}

TEST_F(StatusBar, AFailedHealthRequestShowsConnectingUntilInvalidated) {
    stands.hosted.answer("GET", QStringLiteral("health"), 500, {{"error", "down"}});
    ASSERT_TRUE(stands.signIn("ann@example.test"));
    bq::screens::HealthItems h(*stands.ctl);
    // A failed request counts as answered too, otherwise this wait would run out.
    ASSERT_TRUE(waitFor([&] { return h.answered(); }));
    ASSERT_EQ(h.items().size(), 1u);
    EXPECT_EQ(h.items()[0]->value(), "Connecting");
    EXPECT_EQ(h.items()[0]->tone(), BqTone::warn);
    EXPECT_EQ(h.items()[0]->tooltip(), "The hosted engine, through the Console API");

    stands.hosted.answer("GET", QStringLiteral("health"), 200, {{"api", {{"ok", false}}}});
    // A new answer on the server is not enough: the earlier result has to be dropped before a new
    // widget asks again.
    stands.ctl->invalidate(QStringLiteral("health"));
    bq::screens::HealthItems again(*stands.ctl);
    ASSERT_TRUE(waitFor([&] { return again.answered(); }));
    // An answer that reports the engine as not ok differs from a request that failed: it gives the
    // bad tone, while the failure above gives only a warning.
    EXPECT_EQ(again.items()[0]->value(), "Engine unreachable");
    EXPECT_EQ(again.items()[0]->tone(), BqTone::bad);
    EXPECT_FALSE(again.items()[0]->live());
}

TEST_F(StatusBar, ClockTicksOnTheTimer) {
    bq::screens::Clock clock;
    // Shows a fixed time first, so that the text the timer later replaces is known.
    clock.showTime(QDateTime(QDate(2026, 1, 2), QTime(9, 5, 3), Qt::UTC));
    EXPECT_EQ(clock.item()->value(), "09:05:03 UTC");
    EXPECT_TRUE(clock.item()->mono());
    // The next tick shows the current time again.
    ASSERT_TRUE(waitFor([&] { return clock.item()->value() != "09:05:03 UTC"; }, 3000));
    // The real time is unknown to the test, so only the zone suffix can be checked.
    EXPECT_TRUE(clock.item()->value().endsWith(" UTC"));
}

// --- symbol box ----------------------------------------------------------------

TEST(SymbolFilter, KeepsSymbolCharactersInUpperCase) {
    EXPECT_EQ(bq::screens::symbolFilter("spy"), "SPY");
    EXPECT_EQ(bq::screens::symbolFilter("BRK.B"), "BRK.B");
    // The dollar sign and the comma are dropped rather than making the whole input invalid.
    EXPECT_EQ(bq::screens::symbolFilter("$spx,"), "SPX");
    // Caret, space, hyphen and slash are part of symbols and survive along with the dot.
    EXPECT_EQ(bq::screens::symbolFilter("^vix es-1 a/b"), "^VIX ES-1 A/B");
}

TEST(SymbolFilter, DayChange) {
    using bq::screens::dayChange;
    // A change needs two closes. The cases below also give no value for a previous close of zero
    // or infinity and for a missing or NaN price, so nothing non-finite reaches the display.
    EXPECT_FALSE(dayChange({100}, 101.0));
    EXPECT_FALSE(dayChange({0, 100}, 100.0));
    EXPECT_FALSE(dayChange({100, 101}, std::nullopt));
    EXPECT_FALSE(dayChange({100, 101}, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(dayChange({std::numeric_limits<double>::infinity(), 101}, 101.0));
    // The base is the next-to-last close, not the first: 98.77 / 100 - 1 = -0.0123, and the 90
    // plays no part.
    EXPECT_NEAR(*dayChange({90, 100, 98.77}, 98.77), -0.0123, 1e-12);
}

TEST_F(StatusBar, OpenSymbolExactThenPrefixAndTheRouteThatFollows) {
    desk->engine = true;
    desk->add("book.csv", {{"SPX", 5000}, {"SPY", 500}});
    stands.ctl->go(QStringLiteral("desk-surface"));
    // The text is trimmed and upper-cased to "SP". No symbol matches exactly, so the first with
    // that prefix is taken, SPX before SPY.
    EXPECT_TRUE(bq::screens::openSymbol(*stands.ctl, " sp "));
    EXPECT_EQ(desk->links[0], "SPX");
    EXPECT_EQ(stands.ctl->route(), "desk-surface");
    stands.ctl->go(QStringLiteral("data"));
    EXPECT_TRUE(bq::screens::openSymbol(*stands.ctl, "spy"));
    EXPECT_EQ(desk->links[0], "SPY");
    // From the data page a successful open moves on to the workspace, whereas the surface page
    // above stays in place and just follows the link.
    EXPECT_EQ(stands.ctl->route(), "workspace");
    EXPECT_FALSE(bq::screens::openSymbol(*stands.ctl, "QQQ"));
    // A failed lookup leaves the earlier link untouched.
    EXPECT_EQ(desk->links[0], "SPY");
    // A blank text links nothing (it would match every symbol by prefix).
    stands.ctl->go(QStringLiteral("data"));
    EXPECT_FALSE(bq::screens::openSymbol(*stands.ctl, "  "));
    EXPECT_EQ(desk->links[0], "SPY");
    EXPECT_EQ(stands.ctl->route(), "data");
}

TEST_F(StatusBar, SymbolBoxShowsPriceChangeAndSimAndTakesEnter) {
    auto* entry = new bq::screens::SymbolEntry(*stands.ctl);
    Host host(entry, {600, 40});
    QApplication::setActiveWindow(&host.window);
    // Focus works only in an active window, and activation may take a few turns of the event loop.
    ASSERT_TRUE(waitFor([&] { return host.window.isActiveWindow(); }));
    // Nothing open: empty box, no price, and Enter asks for data first.
    EXPECT_EQ(entry->field()->text(), "");
    EXPECT_EQ(entry->priceText(), "");
    entry->field()->setFocus();
    keyClicks(entry->field(), "s$p,y");
    // Each character passes the filter as it is typed, so "$" and "," never show and the rest is
    // in upper case.
    EXPECT_EQ(entry->field()->text(), "SPY");
    EXPECT_FALSE(entry->searchIconShown());
    keyClick(entry->field(), Qt::Key_Return);
    EXPECT_EQ(notices, QStringList{"Open data first: the synthetic sample, a file or a feed (Trading desk, Data)."});
    // Enter gives up the focus even when nothing could be opened, and the box returns to the
    // linked symbol, here none.
    EXPECT_FALSE(entry->field()->hasFocus());
    EXPECT_TRUE(entry->searchIconShown());
    EXPECT_EQ(entry->field()->text(), "");

    desk->engine = true;
    desk->add("sample.csv", {{"SPX", 0.5}, {"SPY", 1234.5}}, true);
    desk->closes["SPY"] = {100, 98.77};
    // Adding a set and writing closes emit nothing on their own, so the box learns of them only
    // through this call.
    stands.ctl->notifyDesk();
    EXPECT_EQ(entry->field()->text(), "SPX");  // the first open symbol
    EXPECT_EQ(entry->priceText(), "0.5000");
    // Only SPY has closes, so SPX shows a price without a change.
    EXPECT_EQ(entry->changeText(), "");
    EXPECT_TRUE(entry->simShown());

    entry->field()->setFocus();
    entry->field()->setText(QStringLiteral("SPY"));
    keyClick(entry->field(), Qt::Key_Return);
    EXPECT_EQ(desk->links[0], "SPY");
    EXPECT_EQ(entry->field()->text(), "SPY");
    EXPECT_EQ(entry->priceText(), "1234.50");
    // The change comes from the two closes alone, 98.77 against 100; the spot of 1234.5 feeds only
    // the price.
    EXPECT_EQ(entry->changeText(), "-1.23%");

    desk->closes["SPY"] = {100, 100};
    stands.ctl->notifyDesk();
    // A change of zero takes the plus sign.
    EXPECT_EQ(entry->changeText(), "+0.00%");

    entry->field()->setFocus();
    entry->field()->setText(QStringLiteral("QQQ"));
    keyClick(entry->field(), Qt::Key_Return);
    EXPECT_EQ(notices.last(), "QQQ is not in the open data (SPX, SPY).");
    EXPECT_EQ(desk->links[0], "SPY");
    // The rejected text is replaced by the symbol that is still linked.
    EXPECT_EQ(entry->field()->text(), "SPY");
}

TEST(CommandField, WidthFollowsTheWindow) {
    // Both limits belong to the wider step: 1179 gives the narrow 34, 1180 already 200, and 1440
    // already 260.
    EXPECT_EQ(bq::screens::CommandField::widthFor(1179), 34);
    EXPECT_EQ(bq::screens::CommandField::widthFor(1180), 200);
    EXPECT_EQ(bq::screens::CommandField::widthFor(1439), 200);
    EXPECT_EQ(bq::screens::CommandField::widthFor(1440), 260);
    int taps = 0;
    auto* field = new bq::screens::CommandField([&] { ++taps; });
    Host host(field, {1500, 40});
    EXPECT_EQ(field->accessibleName(), "Command palette");
    EXPECT_EQ(field->sizeHint().width(), 260);
    host.window.resize(1000, 40);
    // The field follows the width of its window, not its own, and adapts once the resize has been
    // delivered.
    ASSERT_TRUE(waitFor([&] { return field->sizeHint().width() == 34; }));
    field->activate();
    EXPECT_EQ(taps, 1);
}

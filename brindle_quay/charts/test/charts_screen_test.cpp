// The charts screen: its start option, studies from the engine, streaming on
// a test ticker, drawings per data set, the snapshot, the statistics panel
// and the benchmark lines, with test timers (nothing waits on a clock).
#include <bq_charts_screen/charts_screen.h>

#include <bq_charts/widget.h>
#include <bq_charts_finance/study_bar.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_engine/ffi/ta_ffi.h>
#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QCoro/QCoroSignal>
#include <QLibrary>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace bq::app;

namespace {

// Function statics build the library and the backend once, on first use, and the tests of this
// process share them. The library object is never deleted, so it outlives the backend made from
// it.
std::shared_ptr<TaBackend> engine() {
    static QLibrary* lib = [] {
        auto* l = new QLibrary(QStringLiteral(BQ_REAL_ENGINE));
        // ADD_FAILURE marks the running test as failed and goes on. The ASSERT macros would not
        // compile here, because they return nothing from a function that has to return a pointer.
        if (!l->load()) ADD_FAILURE() << l->errorString().toStdString();
        return l;
    }();
    static std::shared_ptr<TaBackend> b = TaFfi::fromLibrary(lib, QStringLiteral("0.1.0"));
    return b;
}

// Completes without ever suspending. The backend is a by-value parameter, so the coroutine frame
// holds its own reference.
QCoro::Task<std::shared_ptr<TaBackend>> ready(std::shared_ptr<TaBackend> b) { co_return b; }

// A bare signal that a coroutine can wait on. Being a Q_OBJECT class inside a .cpp file, it needs
// the .moc include at the end of the file.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// Suspends until the test emits opened, then yields the backend. Both parameters are taken by
// value: the frame must keep the gate alive while it waits, and a reference could dangle by then.
QCoro::Task<std::shared_ptr<TaBackend>> held(std::shared_ptr<Gate> gate, std::shared_ptr<TaBackend> b) {
    co_await qCoro(gate.get(), &Gate::opened);
    co_return b;
}

// A store whose loads wait until the test opens them.
class GatedStore : public BqMemoryDrawingStore {
public:
    // Counts the request, queues a gate under the key and suspends. The text is looked up after
    // the gate opens, so the answer is what the store holds at that moment and not what it held at
    // the request.
    QCoro::Task<std::optional<std::string>> load(QString key) override {
        ++loads;
        auto gate = std::make_shared<Gate>();
        gates.emplace_back(key, gate);
        co_await qCoro(gate.get(), &Gate::opened);
        auto it = texts.find(key);
        // A key without a text answers none, which differs from an empty list of drawings that was
        // saved.
        if (it == texts.end()) co_return std::nullopt;
        std::optional<std::string> text = it->second;
        co_return text;
    }
    // Releases the oldest waiting load of this key, one per call. A key that nobody waits for is
    // ignored.
    void open(const QString& key) {
        for (auto it = gates.begin(); it != gates.end(); ++it)
            if (it->first == key) {
                // The gate is copied and its entry erased before the signal goes out. The resumed
                // coroutine runs inside the emit and may request another load, which appends to
                // gates and would invalidate the iterator; the return right after it ends the loop
                // for the same reason.
                auto gate = it->second;
                gates.erase(it);
                emit gate->opened();
                return;
            }
    }
    // Waiting loads in order of request. The same key may stand here more than once.
    std::vector<std::pair<QString, std::shared_ptr<Gate>>> gates;
};

// Timers the test fires by hand.
struct TestTimers {
    // Shared by the list in TestTimers and the Timer handle given to the screen, so the list can
    // still read stopped after the screen has destroyed its handle.
    struct State {
        int ms;
        bool repeat;
        std::function<void()> fire;
        bool stopped = false;
    };
    class Timer : public ChartsTimer {
    public:
        explicit Timer(std::shared_ptr<State> s) : s_(std::move(s)) {}
        // Dropping the handle counts as stopping, so a later fire() does not call back into a
        // screen that is gone.
        ~Timer() override { s_->stopped = true; }
        void stop() override { s_->stopped = true; }

    private:
        std::shared_ptr<State> s_;
    };
    std::vector<std::shared_ptr<State>> all;
    // The returned function captures this, so the TestTimers object must stay where it is and
    // outlive whatever creates timers through it.
    ChartsTimerFactory factory() {
        return [this](int ms, bool repeat, std::function<void()> fire) -> std::unique_ptr<ChartsTimer> {
            auto s = std::make_shared<State>(State{ms, repeat, std::move(fire)});
            all.push_back(s);
            return std::make_unique<Timer>(s);
        };
    }
    // Fires every live timer of that interval once; answers how many fired.
    int fire(int ms) {
        int n = 0;
        // Iterates over a copy, because a callback may create timers and so grow the list. Those
        // new timers wait for the next call to fire(), while one stopped by an earlier callback of
        // this pass is skipped.
        const auto list = all;
        for (const auto& s : list)
            if (s->ms == ms && !s->stopped) {
                // A one-shot timer is spent before its callback runs, so a nested or second fire()
                // of the same interval does not run it again.
                if (!s->repeat) s->stopped = true;
                s->fire();
                ++n;
            }
        return n;
    }
};

// The state sits behind a shared pointer because the screen owns the ticker itself; the fixture
// keeps the state and drives the frames through it.
struct TestTicker : FrameTicker {
    struct State {
        Tick tick;
        bool active = false;
        int starts = 0;
    };
    std::shared_ptr<State> s = std::make_shared<State>();
    void start(Tick t) override {
        s->tick = std::move(t);
        s->active = true;
        ++s->starts;
    }
    // Clears the flag but keeps the callback. Tests call tick directly, so the flag has to be
    // checked on its own to see whether the stream has stopped.
    void stop() override { s->active = false; }
    bool active() const override { return s->active; }
};

// Bundles the replaceable parts of a screen and records what the screen does with them. The
// functions made by deps() capture this, so a fixture has to be declared before its screen and
// destroyed after it.
struct Fixture {
    TestTimers timers;
    // Empty until a screen asks for its ticker; a second screen on the same fixture would replace
    // it.
    std::shared_ptr<TestTicker::State> ticker;
    std::shared_ptr<BqDrawingStore> store = std::make_shared<BqMemoryDrawingStore>();
    std::vector<QString> lines;
    std::vector<std::pair<QString, QByteArray>> saved;
    // Evaluated at each save, so a test can swap it between snapshots: a path stands for success,
    // none for a cancel, and a throw for a failed write.
    std::function<std::optional<QString>()> saveAnswer = [] { return QStringLiteral("/tmp/x.png"); };

    // An empty option becomes none, which means unset. A null backend still gives a task that
    // completes, but with a null result, which is how the tests play a missing engine.
    ChartsDeps deps(const QString& option, std::shared_ptr<TaBackend> backend = engine()) {
        ChartsDeps d;
        d.option = option.isEmpty() ? std::nullopt : std::optional<QString>(option);
        if (backend) d.openBackend = [backend] { return ready(backend); };
        else d.openBackend = [] { return ready(nullptr); };
        d.store = store;
        d.save = [this](QString name, QByteArray bytes, QWidget*) { return save(name, bytes); };
        d.ticker = [this](QWidget*) {
            auto t = std::make_unique<TestTicker>();
            // The state is taken before the ticker is handed over, since the fixture has no access
            // to it afterwards.
            ticker = t->s;
            return t;
        };
        d.timer = timers.factory();
        d.print = [this](const QString& l) { lines.push_back(l); };
        // With the frame timings off, the build and raster figures stay at zero unless a test
        // feeds them through onTimings.
        d.frameTimings = false;
        return d;
    }
    QCoro::Task<std::optional<QString>> save(QString name, QByteArray bytes) {
        // Recorded before the answer is evaluated, so an attempt that throws or is cancelled still
        // appears in saved.
        saved.emplace_back(name, bytes);
        co_return saveAnswer();
    }
};

QStringList labels(ChartsScreen& s) {
    QStringList out;
    for (BqStudy* st : s.studies()) out << st->label();
    return out;
}

}  // namespace

TEST(ChartsOptions, StartOptionTable) {
    struct Row {
        const char* value;
        DemoSet set;
        BqCandleStyle style;
        BqScaleMode scale;
        bool band, stream, bench, picker, draw;
        const char* studies;
        std::optional<double> cross;
    };
    // The list expected whenever the option has no studies entry. It is separated by commas, while
    // a list inside the option uses plus signs, because there the comma already separates the
    // entries.
    const char* def = "EMA:20,BBANDS,RSI,MACD";
    using S = BqCandleStyle;
    using M = BqScaleMode;
    // Unknown names fall back to the defaults, and a flag is on for the value 1 alone: band=true,
    // band=1=1 and a bare draw all leave it off. The two malformed crosshair values differ: 1.2.3
    // gives 0.6, x gives none.
    const Row rows[] = {
        {"", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, def, std::nullopt},
        {"set=weekly", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, def, std::nullopt},
        {"set=daily,style=heikinAshi,scale=log", DemoSet::daily, S::heikinAshi, M::log, false, false, false, false,
         false, def, std::nullopt},
        {"style=Heikin,scale=%", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, def,
         std::nullopt},
        {"band=true", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, def, std::nullopt},
        {"band=1,stream=1,bench=1,picker=1,draw=1", DemoSet::minutes, S::candles, M::linear, true, true, true, true,
         true, def, std::nullopt},
        {"studies=RSI:7+SMA", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, "RSI:7+SMA",
         std::nullopt},
        {"cross=0.5", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, def, 0.5},
        {"cross=1.2.3", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, def, 0.6},
        {"cross=x", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, def, std::nullopt},
        {"band=1=1,draw", DemoSet::minutes, S::candles, M::linear, false, false, false, false, false, def, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        const ChartsOptions o = parseChartsOptions(QString::fromUtf8(r.value));
        EXPECT_EQ(o.set, r.set);
        EXPECT_EQ(o.style, r.style);
        EXPECT_EQ(o.scale, r.scale);
        EXPECT_EQ(o.band, r.band);
        EXPECT_EQ(o.stream, r.stream);
        EXPECT_EQ(o.bench, r.bench);
        EXPECT_EQ(o.picker, r.picker);
        EXPECT_EQ(o.draw, r.draw);
        EXPECT_EQ(o.studies, QString::fromUtf8(r.studies));
        EXPECT_EQ(o.cross, r.cross);
    }
}

TEST(ChartsOptions, StudyListsAndFigures) {
    // Names come back in upper case, so rsi is found as RSI.
    ChartsStudyList l = parseStudyList(QStringLiteral("EMA:20,BBANDS,rsi,MACD"));
    ASSERT_EQ(l.items.size(), 4u);
    EXPECT_EQ(l.items[0].name, QStringLiteral("EMA"));
    EXPECT_EQ(l.items[0].number, 20.0);
    EXPECT_EQ(l.items[2].name, QStringLiteral("RSI"));
    EXPECT_FALSE(l.stopped);
    // Empty items between or after separators are skipped and do not count as errors.
    l = parseStudyList(QStringLiteral("RSI:7+SMA++,"));
    ASSERT_EQ(l.items.size(), 2u);
    EXPECT_EQ(l.items[1].name, QStringLiteral("SMA"));
    EXPECT_FALSE(l.items[1].number.has_value());
    // A number that cannot be read ends the list at that point: SMA stays, while EMA:x and the
    // valid RSI behind it are dropped.
    l = parseStudyList(QStringLiteral("SMA+EMA:x+RSI"));
    ASSERT_EQ(l.items.size(), 1u);
    EXPECT_TRUE(l.stopped);

    // No samples give 0. The other rows fit the index p × (n − 1) into the sorted values, rounded:
    // for five values and 0.95 that is 3.8, so index 4, the value 5.
    EXPECT_EQ(chartsPct({}, 0.95), 0.0);
    EXPECT_EQ(chartsPct({5, 1, 3, 2, 4}, 0.5), 3.0);
    EXPECT_EQ(chartsPct({5, 1, 3, 2, 4}, 0.95), 5.0);
    EXPECT_EQ(chartsPct({1, 2}, 0.5), 2.0);  // index 0.5 rounds away from zero
    EXPECT_EQ(chartsMs(12.345), QStringLiteral("12.3"));
    EXPECT_EQ(chartsMs(3.5), QStringLiteral("3.50"));
    EXPECT_EQ(chartsMs(0), QStringLiteral("0.00"));
}

// Unset option: minutes, candles, linear, volume and fills on, band off, the
// four studies once the backend is there, study panes above the P&L pane.
TEST(ChartsScreen, DefaultsAndStudies) {
    Fixture f;
    ChartsScreen s(f.deps(QString()));
    EXPECT_EQ(s.set(), DemoSet::minutes);
    EXPECT_EQ(s.bars().length(), 3900);
    EXPECT_EQ(s.candles().style, BqCandleStyle::candles);
    EXPECT_EQ(s.pricePane().priceScale->mode, BqScaleMode::linear);
    EXPECT_TRUE(s.volume().visible);
    EXPECT_TRUE(s.fills().visible);
    EXPECT_FALSE(s.bandShown());
    ASSERT_TRUE(s.status());
    // The load time varies from run to run, so a pattern checks the text; 3900 bars read as 3.90k.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^3\\.90k bars loaded in \\d+ ms$")).match(*s.status()).hasMatch())
        << s.status()->toStdString();
    // The studies are added once the backend task has delivered, so the test has to let the event
    // loop run.
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.studies().size() == 4; }));
    EXPECT_EQ(labels(s), (QStringList{"EMA 20", "BBANDS 5 2 2", "RSI 14", "MACD 12 26 9"}));
    // The price pane, the P&L pane and two between them: two of the four studies open a pane and
    // the other two draw into an existing one.
    ASSERT_EQ(s.chart().panes.size(), 4u);
    EXPECT_EQ(s.chart().panes.front().get(), &s.pricePane());
    EXPECT_EQ(s.chart().panes.back().get(), &s.pnlPane());
    EXPECT_EQ(s.chart().panes.back()->title, QStringLiteral("Position P&L"));
    EXPECT_EQ(s.studyBar()->hint(), s.backend()->label());
    EXPECT_TRUE(s.studyBar()->addButton()->isActive());
    // One more study that opens a pane: above the P&L pane too.
    s.addStudy(StudyChoice(QStringLiteral("ATR")));
    ASSERT_EQ(s.chart().panes.size(), 5u);
    EXPECT_EQ(s.chart().panes.back().get(), &s.pnlPane());
    // A study the engine has not: its sentence in the status, nothing added.
    s.addStudy(StudyChoice(QStringLiteral("NOPE")));
    EXPECT_EQ(s.studies().size(), 5u);
    EXPECT_EQ(s.status(), QStringLiteral("This engine has no NOPE"));
    // The last study is the ATR, as NOPE was never added. Its pane goes with it, from five back to
    // four.
    s.removeStudy(*s.studies().back());
    EXPECT_EQ(s.chart().panes.size(), 4u);
}

TEST(ChartsScreen, StudyListOptionAndNoEngine) {
    Fixture f;
    {
        // The unknown NOSUCH is left out without holding back the two studies before it.
        ChartsScreen s(f.deps(QStringLiteral("studies=RSI:7+SMA+NOSUCH")));
        ASSERT_TRUE(bq::testing::waitFor([&] { return s.studies().size() == 2; }));
        EXPECT_EQ(labels(s), (QStringList{"RSI 7", "SMA 30"}));
        EXPECT_EQ(s.studies()[0]->params().at(QStringLiteral("timeperiod")), 7.0);
        // No number was given, so no parameter is stored, yet the label still shows the default
        // period of 30.
        EXPECT_TRUE(s.studies()[1]->params().empty());
    }
    {
        ChartsScreen s(f.deps(QString(), nullptr));
        QCoreApplication::processEvents();
        EXPECT_TRUE(s.studies().empty());
        EXPECT_EQ(s.studyBar()->hint(), QStringLiteral("Indicators need the engine (starting…)"));
        EXPECT_FALSE(s.studyBar()->addButton()->isActive());
        // Heikin-Ashi without the engine draws the plain bars.
        s.setStyle(BqCandleStyle::heikinAshi);
        EXPECT_EQ(s.candles().heikinAshi(), nullptr);
    }
}

// A picker that answers at once, without a dialog; none stands for a dismissal.
QCoro::Task<std::optional<StudyChoice>> answer(std::optional<StudyChoice> c) { co_return c; }

// The picker: picker=1 opens it once the backend is there; a choice edits the
// study in place of the old one; a dismissed picker changes nothing; a study
// list that stops at a bad number does not open it.
TEST(ChartsScreen, PickerAddsEditsAndDismisses) {
    Fixture f;
    std::vector<std::optional<StudyChoice>> asked;  // the initial choice of each opening
    // The picker below captures this by reference, so assigning to it sets the answer of the next
    // opening.
    std::optional<StudyChoice> next = StudyChoice(QStringLiteral("SMA"), {{QStringLiteral("timeperiod"), 9.0}});
    ChartsDeps d = f.deps(QStringLiteral("picker=1,studies=EMA:20"));
    d.pick = [&](QWidget*, std::shared_ptr<TaBackend>, std::optional<StudyChoice> initial, bool) {
        asked.push_back(initial);
        return answer(next);
    };
    ChartsScreen s(std::move(d));
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.studies().size() == 2; }));
    ASSERT_EQ(asked.size(), 1u);
    // An opening that adds a study passes no initial choice; one that edits passes the study being
    // edited.
    EXPECT_FALSE(asked[0].has_value());
    EXPECT_EQ(labels(s), (QStringList{"EMA 20", "SMA 9"}));
    // Editing the EMA: the picker starts from it, the new study replaces it.
    next = StudyChoice(QStringLiteral("EMA"), {{QStringLiteral("timeperiod"), 50.0}});
    bq::testing::run(s.pick(s.studies()[0]));
    ASSERT_EQ(asked.size(), 2u);
    ASSERT_TRUE(asked[1].has_value());
    EXPECT_EQ(asked[1]->name, QStringLiteral("EMA"));
    // The replacement goes to the end of the list and does not take the old position: EMA 20, SMA
    // 9 becomes SMA 9, EMA 50.
    EXPECT_EQ(labels(s), (QStringList{"SMA 9", "EMA 50"}));
    next.reset();
    bq::testing::run(s.pick(s.studies()[0]));
    EXPECT_EQ(labels(s), (QStringList{"SMA 9", "EMA 50"}));

    Fixture g;
    int opened = 0;
    ChartsDeps e = g.deps(QStringLiteral("picker=1,studies=SMA+EMA:x+RSI"));
    e.pick = [&](QWidget*, std::shared_ptr<TaBackend>, std::optional<StudyChoice>, bool) {
        ++opened;
        return answer(std::nullopt);
    };
    ChartsScreen t(std::move(e));
    ASSERT_TRUE(bq::testing::waitFor([&] { return t.studies().size() == 1; }));
    // Gives a picker that would open late the chance to do so before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 0);
}

// A backend that arrives after the screen is gone does nothing.
TEST(ChartsScreen, LateBackendDoesNothing) {
    Fixture f;
    auto gate = std::make_shared<Gate>();
    ChartsDeps d = f.deps(QString());
    auto b = engine();
    // The task stays suspended on the gate, so the screen can be deleted while its request for the
    // backend is still out.
    d.openBackend = [gate, b] { return held(gate, b); };
    auto* s = new ChartsScreen(std::move(d));
    delete s;
    // Resumes the waiting coroutine after the screen is deleted. The test passes by getting
    // through this and the event loop without a crash.
    emit gate->opened();
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST(ChartsScreen, StreamingOnTheTickerAndSetSwitch) {
    Fixture f;
    ChartsScreen s(f.deps(QStringLiteral("set=daily")));
    ASSERT_TRUE(f.ticker);
    EXPECT_FALSE(f.ticker->active);
    const std::int64_t n = s.bars().length();
    s.toggleStream(true);
    EXPECT_TRUE(f.ticker->active);
    EXPECT_TRUE(s.streamCheck()->value());
    // Starting the stream leaves the paint statistics empty, so they cover streamed frames and not
    // the loading before them.
    EXPECT_EQ(s.chart().stats.count, 0);
    // Sixty frames are exactly enough for one new bar, 504 to 505 on the daily set. Quotes and
    // profit and loss must grow along with the bars.
    for (int i = 0; i < 60; ++i) f.ticker->tick(i * 16'667);
    EXPECT_EQ(s.bars().length(), n + 1);
    EXPECT_EQ(s.bid().length(), n + 1);
    EXPECT_EQ(s.pnl().length(), n + 1);
    // A switch of set stops the stream first.
    s.switchSet(DemoSet::minutes);
    EXPECT_FALSE(s.streaming());
    EXPECT_FALSE(f.ticker->active);
    EXPECT_FALSE(s.streamCheck()->value());
    EXPECT_EQ(s.bars().length(), 3900);
    EXPECT_EQ(s.setSelect()->value().toInt(), static_cast<int>(DemoSet::minutes));
    // stream=1 starts after the first frame.
    Fixture g;
    ChartsScreen t(g.deps(QStringLiteral("stream=1")));
    EXPECT_FALSE(g.ticker->active);
    // The zero-interval timer stands for the end of the first frame; until it fires, the stream
    // stays off.
    g.timers.fire(0);
    EXPECT_TRUE(g.ticker->active);
}

// The sample drawings go on every load of its key; every set has its own key,
// and a quick switch while a load is out keeps the sets apart.
TEST(ChartsScreen, DrawingsPerSet) {
    Fixture f;
    auto store = std::make_shared<GatedStore>();
    BqDrawing mine;
    mine.kind = BqDrawKind::hline;
    mine.a = {1.7e12, 400};
    // One saved line at the price 400 serves as a tracer: finding that price on another set would
    // show that a load reached the wrong key.
    store->texts[QStringLiteral("charts/XYZ/daily")] = bq_drawings::writeList({mine});
    f.store = store;
    ChartsScreen s(f.deps(QStringLiteral("draw=1")));
    EXPECT_TRUE(s.drawingToolbar());
    EXPECT_EQ(s.drawings().chartKey(), QStringLiteral("charts/XYZ/minutes"));
    EXPECT_TRUE(s.drawings().drawings().empty());
    store->open(QStringLiteral("charts/XYZ/minutes"));
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.drawings().drawings().size() == 5; }));
    const double lastMinute = s.bars().time(s.bars().length() - 1);
    // Each set has five samples, so the count cannot tell them apart. The third one, a horizontal
    // line, is anchored at the last bar's time and thereby identifies the set.
    EXPECT_EQ(s.drawings().drawings()[2]->a.t, lastMinute);

    // Daily then million before either load is in.
    s.switchSet(DemoSet::daily);
    EXPECT_EQ(s.drawings().chartKey(), QStringLiteral("charts/XYZ/daily"));
    s.switchSet(DemoSet::million);
    EXPECT_EQ(s.drawings().chartKey(), QStringLiteral("charts/XYZ/million"));
    // This load was requested for a set that is no longer shown; its late answer must not change
    // the drawings of the million set.
    store->open(QStringLiteral("charts/XYZ/daily"));
    QCoreApplication::processEvents();
    for (const auto& d : s.drawings().drawings()) EXPECT_NE(d->a.p, 400.0) << "a daily drawing on million";
    store->open(QStringLiteral("charts/XYZ/million"));
    ASSERT_TRUE(bq::testing::waitFor([&] {
        return s.drawings().drawings().size() == 5 &&
               s.drawings().drawings()[2]->a.t == s.bars().time(s.bars().length() - 1);
    }));
    // The samples are not saved.
    EXPECT_EQ(store->saves, 0);
    // Back to daily: its own saved drawing is replaced by the samples after the load.
    s.switchSet(DemoSet::daily);
    // The first daily gate was erased when it opened, so this releases the new load made by the
    // switch back.
    store->open(QStringLiteral("charts/XYZ/daily"));
    ASSERT_TRUE(bq::testing::waitFor([&] {
        return s.drawings().drawings().size() == 5 &&
               s.drawings().drawings()[2]->a.t == s.bars().time(s.bars().length() - 1);
    }));
    // The Draw check off clears the tool and hides the toolbar.
    s.drawings().setTool(BqDrawKind::trend);
    s.setDrawShown(false);
    EXPECT_FALSE(s.drawings().tool().has_value());
}

// Snapshot: nothing before the first layout; a saved file in the status; a
// write failure's sentence in the status; a cancel changes nothing.
TEST(ChartsScreen, SnapshotSavesAndReportsFailures) {
    Fixture f;
    ChartsScreen s(f.deps(QString(), nullptr));
    const auto before = s.status();
    bq::testing::run(s.snapshot());
    EXPECT_TRUE(f.saved.empty());
    EXPECT_EQ(s.status(), before);

    // Gives the chart a size without showing a window, which is all a snapshot needs.
    s.chart().layout(QSizeF(640, 400));
    bq::testing::run(s.snapshot());
    ASSERT_EQ(f.saved.size(), 1u);
    EXPECT_EQ(f.saved[0].first, QStringLiteral("brindle-quay-chart.png"));
    EXPECT_TRUE(f.saved[0].second.startsWith("\x89PNG"));
    // The size is an integer division, so it rounds down: 2500 bytes would read as 2 KB.
    EXPECT_EQ(s.status(), QStringLiteral("Saved /tmp/x.png (") + QString::number(f.saved[0].second.size() / 1024) +
                              QStringLiteral(" KB)"));
    EXPECT_TRUE(s.statsPanel()->texts().contains(*s.status()));

    f.saveAnswer = []() -> std::optional<QString> { throw std::runtime_error("The file could not be written."); };
    bq::testing::run(s.snapshot());
    EXPECT_EQ(s.status(), QStringLiteral("The file could not be written."));

    f.saveAnswer = [] { return std::optional<QString>(); };
    bq::testing::run(s.snapshot());
    // The sentence is left over from the failed write before it; the cancel neither clears nor
    // replaces it.
    EXPECT_EQ(s.status(), QStringLiteral("The file could not be written."));
}

TEST(ChartsScreen, StatisticsPanelAndTimings) {
    Fixture f;
    ChartsScreen s(f.deps(QString(), nullptr));
    QStringList t = s.statsPanel()->texts();
    EXPECT_TRUE(t.contains(QStringLiteral("Bars  3900"))) << t.join('|').toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("Frame build p95  0.00")));
    EXPECT_TRUE(t.contains(QStringLiteral("Frame raster p95  0.00")));
    EXPECT_TRUE(t.contains(QStringLiteral("Frames  0")));
    // Paint times are added in microseconds and shown in milliseconds, so 12345 reads as 12.3.
    // With a single sample p50 and p95 are equal.
    s.chart().stats.add(12345);
    // The panel takes up new figures on its 500 ms timer, which the test fires by hand.
    f.timers.fire(500);
    t = s.statsPanel()->texts();
    EXPECT_TRUE(t.contains(QStringLiteral("Paint p50 / p95  12.3 / 12.3 ms"))) << t.join('|').toStdString();
    s.chart().stats.reset();
    s.chart().stats.add(3500);
    f.timers.fire(500);
    EXPECT_TRUE(s.statsPanel()->texts().contains(QStringLiteral("Paint p50 / p95  3.50 / 3.50 ms")));

    std::vector<FrameTiming> batch;
    // Frame i builds for i ms and rasters for 2i ms. The screen keeps the latest 600 of the 1000,
    // so the oldest kept build is frame 400 with 400 ms, and the last raster is frame 999 with
    // 1998 ms.
    for (int i = 0; i < 1000; ++i) batch.push_back({0, i * 1000, 0, 2 * i * 1000});
    s.onTimings(batch);
    ASSERT_EQ(s.buildTimes().size(), 600u);
    ASSERT_EQ(s.rasterTimes().size(), 600u);
    EXPECT_EQ(s.buildTimes().front(), 400.0);
    EXPECT_EQ(s.rasterTimes().back(), 1998.0);
}

TEST(ChartsScreen, BenchmarkPrintsTwentyNineLines) {
    Fixture f;
    ChartsScreen s(f.deps(QStringLiteral("bench=1"), nullptr));
    f.timers.fire(0);
    EXPECT_TRUE(f.ticker->active);  // bench streams too
    for (int i = 0; i < 3; ++i) f.ticker->tick(0);
    f.timers.fire(2000);  // warm-up: resets, prints nothing
    EXPECT_TRUE(f.lines.empty());
    EXPECT_EQ(s.chart().stats.count, 0);
    // More firings than lines on purpose: the benchmark has to stop by itself after the 29th line.
    for (int i = 0; i < 40; ++i) f.timers.fire(2000);
    ASSERT_EQ(f.lines.size(), 29u);
    // The reallocations figure may carry a minus sign, while the other counts and times may not.
    const QRegularExpression re(QStringLiteral(
        "^bqbench bars=\\d+ frames=\\d+ paint_p50_ms=\\d+\\.\\d{3} paint_p95_ms=\\d+\\.\\d{3} "
        "paint_p99_ms=\\d+\\.\\d{3} build_p95_ms=\\d+\\.\\d{3} raster_p50_ms=\\d+\\.\\d{3} "
        "raster_p95_ms=\\d+\\.\\d{3} reallocations=-?\\d+$"));
    for (const QString& l : f.lines) EXPECT_TRUE(re.match(l).hasMatch()) << l.toStdString();
    EXPECT_TRUE(f.lines[0].contains(QStringLiteral(" build_p95_ms=0.000 raster_p50_ms=0.000 raster_p95_ms=0.000 ")));

    Fixture g;
    ChartsScreen t(g.deps(QString(), nullptr));
    g.timers.fire(0);
    // Without bench=1 there is no 2000 ms timer at all, so nothing fires.
    EXPECT_EQ(g.timers.fire(2000), 0);
    EXPECT_TRUE(g.lines.empty());
}

TEST(ChartsScreen, CrosshairAfterTheFirstFrame) {
    Fixture f;
    QWidget host;
    // The window goes through show, layout and paint without appearing on the screen, so the chart
    // gets a real width to place the crosshair in.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.resize(1200, 800);
    auto* s = new ChartsScreen(f.deps(QStringLiteral("cross=0.5"), nullptr), &host);
    s->setGeometry(0, 0, 1200, 800);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(s->chart().crosshair.visible());
    f.timers.fire(0);
    // The 400 ms timer is fired after the zero-interval one, and the crosshair appears on it;
    // exactly one such timer must be live.
    EXPECT_EQ(f.timers.fire(400), 1);
    EXPECT_TRUE(s->chart().crosshair.visible());
    EXPECT_NEAR(s->chart().crosshair.position.x(), s->chart().timeScale.width * 0.5, 1.0);
}

// Pictures of the screen in both schemes for review.
TEST(ChartsRender, ScreenInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        Fixture f;
        ChartsScreen s(f.deps(QStringLiteral("band=1,draw=1,cross=0.62")));
        ASSERT_TRUE(bq::testing::waitFor([&] { return s.studies().size() == 4; }));
        ASSERT_TRUE(bq::testing::waitFor([&] { return s.drawings().drawings().size() == 5; }));
        // The first rendering gives the chart its size before the timers run; the second one then
        // has the crosshair in the picture.
        QImage img = bq::testing::renderWidget(s, {1440, 900});
        f.timers.fire(0);
        f.timers.fire(400);
        img = bq::testing::renderWidget(s, {1440, 900});
        const QString path = QStringLiteral(BQ_TEST_OUT_DIR) + (dark ? "/charts_dark.png" : "/charts_light.png");
        ASSERT_TRUE(img.save(path));
        EXPECT_EQ(s.chartView()->width() > 1000, true);
    }
    // The loop ends on the light scheme. The theme is shared by the whole process, so dark is set
    // again for whatever runs next.
    bqApplyTheme(BqTokens::dark());
}

#include "charts_screen_test.moc"

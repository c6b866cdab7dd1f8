// AppState: start, runs and their jobs, datasets, links, panes and layouts.
#include "desk_screens_fake_engine.h"
#include "desk_state_util.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/data_folder.h>

#include <bq_core/datetime.h>
#include <bq_data/synthetic.h>
#include <bq_engine/ffi/engine_ffi.h>

#include <QDir>
#include <QFile>

#include <cmath>

using namespace bq::desktop;
using desk_test::run;
using desk_test::tinyDataset;

namespace {

// Gives the tests their suite name; the set-up of the data folder is inherited unchanged.
class DeskStateTest : public desk_test::DeskFolderTest {};

// A hosted engine that must never be used for pricing here.
class NoHosted final : public desk_test::EmptyEngine {
public:
    // The state tells from this kind whether pricing stays on this machine, so the fake only has
    // to report "hosted" for onThisMachine() to be false.
    bq_engine::EngineKind kind() const override { return bq_engine::EngineKind::hosted; }
    QString version() const override { return QStringLiteral("hosted-1"); }
    bq_engine::GexCalc& gex() override { throw std::logic_error("no gex"); }
    QCoro::Task<bq_engine::BookResult> computeBook(std::vector<bq::data::Quote>, QString) override {
        throw std::logic_error("the hosted engine was asked to price");
        // Never reached, but a co_return makes the function a coroutine. The exception is then
        // kept in the task and thrown where it is awaited, as with a real engine, and not at the
        // call.
        co_return {};
    }
};

// Reads the record from disk and not from the state, so tests can check what a restart would find.
// A missing file gives an empty value and no failure.
bq_core::Json readJob(const QString& id) {
    QFile f(deskPath(QStringLiteral("jobs/") + id + QStringLiteral("/job.json")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return bq_core::decodeJson(f.readAll());
}

}  // namespace

// ---- start ------------------------------------------------------------------------

TEST_F(DeskStateTest, StartOpensTheLocalEngine) {
    AppState s;
    desk_test::Spy spy(&s, &AppState::changed);
    EXPECT_FALSE(s.engine);
    run(s.start());
    ASSERT_TRUE(s.engine) << s.engineError.value_or(QString()).toStdString();
    EXPECT_FALSE(s.engineError);
    EXPECT_TRUE(s.onThisMachine());
    EXPECT_FALSE(s.version().isEmpty());
    // The whole start sends a single signal, so listeners see the finished result and no step
    // between.
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(DeskStateTest, AFailedLocalEngineFallsBackToHostedOrKeepsTheError) {
    // The return type is written out because a body that only throws would give a lambda returning
    // void, which does not fit the opener.
    const auto missing = [] () -> EnginePtr {
        throw bq_engine::EngineException(-1, QStringLiteral("The Brindle Quay engine is not installed next to the app (x)."));
    };
    {
        AppState s;
        // The opener is replaced before start(), which is the call that uses it.
        s.access.openLocal = missing;
        run(s.start());
        EXPECT_FALSE(s.engine);
        EXPECT_EQ(s.engineError.value(), QStringLiteral("The Brindle Quay engine is not installed next to the app (x)."));
        EXPECT_EQ(s.version(), QString());
    }
    {
        AppState s;
        s.access.openLocal = [] () -> EnginePtr { throw bq_engine::EngineException(-7, QString()); };
        run(s.start());
        // An exception without a message would leave the user with an empty line, so the text is
        // made from the code: -7 gives "Engine error -7".
        EXPECT_EQ(s.engineError.value(), QStringLiteral("Engine error -7"));
    }
    {
        AppState s;
        s.access.openLocal = missing;
        run(s.start(std::make_shared<NoHosted>()));
        ASSERT_TRUE(s.engine);
        // The fallback succeeded, so the local failure is not kept as an error; it would
        // contradict the running engine.
        EXPECT_FALSE(s.engineError);
        EXPECT_FALSE(s.onThisMachine());
        EXPECT_EQ(s.version(), QStringLiteral("hosted-1"));
    }
}

TEST_F(DeskStateTest, ARefusedSigningKeyKeepsTheLocalEngineAndWarns) {
    writeText(QStringLiteral("brindle-quay.certkey"), QStringLiteral("{\"format\":\"not a key\"}"));
    AppState s;
    // The hosted engine is offered on purpose. It throws when asked to price, so a wrong fallback
    // would show in the run below as well as in onThisMachine().
    run(s.start(std::make_shared<NoHosted>()));
    ASSERT_TRUE(s.engine);
    // Never the hosted engine: the user's files stay on this machine.
    EXPECT_TRUE(s.onThisMachine());
    EXPECT_FALSE(s.engineError);
    // A bad key is a warning beside a working engine, not an engine error: pricing goes on and the
    // certificates lack a signature.
    ASSERT_TRUE(s.keyWarning);
    EXPECT_TRUE(s.keyWarning->contains(QStringLiteral("Certificates are recorded unsigned."))) << s.keyWarning->toStdString();
    // Runs still price here.
    const JobPtr job = run(s.run(tinyDataset()));
    EXPECT_EQ(job->status, QStringLiteral("done")) << job->error.value_or(QString()).toStdString();
}

// ---- runs -------------------------------------------------------------------------

TEST_F(DeskStateTest, TheDemoBookIsPricedRecordedAndReloadedAfterARestart) {
    QString id;
    std::optional<QString> certificate;
    {
        AppState s;
        run(s.start());
        // The spy is attached after the start, so its count covers the demo alone.
        desk_test::Spy spy(&s, &AppState::changed);
        const JobPtr job = run(s.openDemo(), 120000);
        ASSERT_EQ(job->status, QStringLiteral("done")) << job->error.value_or(QString()).toStdString();
        // add, run start, run end
        EXPECT_EQ(spy.count(), 3);
        EXPECT_EQ(job->rows, 10000);
        // Not each of the 10,000 rows has to give a volatility, so the test asks for a plausible
        // range and not for an exact number.
        EXPECT_GT(job->solved, 9000);
        EXPECT_LE(job->solved, job->rows);
        ASSERT_TRUE(job->certificate);
        ASSERT_EQ(s.datasets.size(), 1u);
        const auto& d = *s.datasets.front();
        EXPECT_EQ(d.name, "canonical_book_10k.csv");
        EXPECT_EQ(d.source, "sample");
        EXPECT_TRUE(d.synthetic);
        EXPECT_EQ(s.selected, s.datasets.front());
        ASSERT_TRUE(d.computed.count("iv"));
        EXPECT_EQ(d.computed.at("iv").size(), d.quotes.size());
        // The dataset keeps its duration in microseconds and the job in milliseconds, so 12 ms in
        // the job are 12,000 in the dataset.
        EXPECT_EQ(d.elapsed, std::chrono::microseconds(job->millis * 1000));
        // The separator goes in three digits from the end, so 9876 reads "9,876". That works
        // because the count is known to be above 9,000 and at most 10,000, which leaves room for
        // one separator.
        EXPECT_EQ(AppState::runNotice(job->dataset, *job),
                  QStringLiteral("canonical_book_10k.csv: %1 of 10,000 solved in %2 ms. Certificate recorded.")
                      .arg(QString::number(job->solved).insert(QString::number(job->solved).size() - 3, ','))
                      .arg(job->millis));
        id = job->id;
        certificate = job->certificate;
        const auto stored = readJob(id);
        // The record on disk equals the one in memory member for member, so nothing changed after
        // the last save.
        EXPECT_EQ(stored, job->toJson());
        EXPECT_EQ(stored["status"], "done");
        EXPECT_TRUE(stored["error"].is_null());
    }
    // A second state over the same folder stands for a restart. The first one has already left its
    // scope, so all it knows comes from the files.
    AppState again;
    run(again.start());
    ASSERT_EQ(again.jobs.size(), 1u);
    const auto& j = *again.jobs.front();
    EXPECT_EQ(j.id, id);
    EXPECT_EQ(j.status, QStringLiteral("done"));
    EXPECT_EQ(j.rows, 10000);
    EXPECT_EQ(j.certificate, certificate);
    // The priced book is not part of the record; a reloaded job has its counts and certificate but
    // no results.
    EXPECT_FALSE(j.book);
}

TEST_F(DeskStateTest, APricingThatThrowsFailsTheJobSavesItAndNotifies) {
    AppState s;
    run(s.start());
    s.access.computeBook = [](EnginePtr, std::vector<bq::data::Quote>, QString) -> QCoro::Task<bq_engine::BookResult> {
        throw bq_engine::EngineException(-4, QStringLiteral("certificate run already open"));
        co_return {};
    };
    auto d = tinyDataset();
    // One value for each of the six quotes, as if an earlier run had priced the dataset.
    d->computed["iv"] = {1, 2, 3, 4, 5, 6};
    desk_test::Spy spy(&s, &AppState::changed);
    const JobPtr job = run(s.run(d));
    EXPECT_EQ(job->status, QStringLiteral("failed"));
    EXPECT_EQ(job->error.value(), QStringLiteral("certificate run already open"));
    // One signal when the run starts and one when it ends. Failing must not skip the second, or
    // the job would look as if it were still running.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(d->computed.at("iv").size(), 6u);  // the former columns stay
    const auto stored = readJob(job->id);
    EXPECT_EQ(stored["status"], "failed");
    EXPECT_EQ(stored["error"], "certificate run already open");
    EXPECT_FALSE(QFileInfo::exists(deskPath(QStringLiteral("jobs/") + job->id + "/certificate.json")));
}

TEST_F(DeskStateTest, AnErrorInTheResultFailsTheJobWithItsCounts) {
    AppState s;
    run(s.start());
    // Here the pricing does not throw but returns a result with an error in it. The job fails just
    // the same, yet keeps the time and the count that came with the result.
    s.access.computeBook = [](EnginePtr, std::vector<bq::data::Quote>, QString label) -> QCoro::Task<bq_engine::BookResult> {
        bq_engine::BookResult r;
        r.millis = 12;
        r.solved = 3;
        r.error = QStringLiteral("rows out of range: ") + label;
        co_return r;
    };
    const JobPtr job = run(s.run(tinyDataset("x.csv")));
    EXPECT_EQ(job->status, QStringLiteral("failed"));
    EXPECT_EQ(job->millis, 12);
    EXPECT_EQ(job->solved, 3);
    EXPECT_EQ(job->error.value(), QStringLiteral("rows out of range: Brindle Quay job ") + job->id + ": x.csv");
}

TEST_F(DeskStateTest, JobIdsStayUniqueWithinOneSecond) {
    const std::int64_t t = 1741097109123456LL;  // 2025-03-04T14:05:09.123456Z
    // The time ends in .123456 seconds. The id keeps whole seconds and adds the 456 microseconds
    // past the millisecond in hexadecimal: 256 + 12 * 16 + 8 gives 01c8.
    EXPECT_EQ(AppState::jobIdAt(t), QStringLiteral("20250304T140509Z-01c8"));
    AppState s;
    auto j = std::make_shared<DesktopJob>();
    j->id = QStringLiteral("20250304T140509Z-01c8");
    s.jobs.push_back(j);
    QDir().mkpath(deskPath(QStringLiteral("jobs/20250304T140509Z-01c9")));
    // Two ids are taken, 01c8 by a job in memory and 01c9 by a folder on disk, so the count moves
    // on to 01ca. Both places have to be looked at, or a new job could write into an old one's
    // folder.
    EXPECT_EQ(s.uniqueJobId(t), QStringLiteral("20250304T140509Z-01ca"));
    // The suffix is the microseconds within the millisecond, up to 999.
    EXPECT_EQ(s.uniqueJobId(1741097109000999LL), QStringLiteral("20250304T140509Z-03e7"));

    run(s.start());
    s.access.computeBook = [](EnginePtr, std::vector<bq::data::Quote>, QString) -> QCoro::Task<bq_engine::BookResult> {
        co_return bq_engine::BookResult{};
    };
    std::set<QString> ids;
    // The pricing returns at once, so several of these runs can fall into the same moment. A
    // repeated id would make the set smaller than 20.
    for (int i = 0; i < 20; ++i) ids.insert(run(s.run(tinyDataset()))->id);
    EXPECT_EQ(ids.size(), 20u);
    // The job added by hand was never saved and the folder made above has no record in it, so just
    // the 20 runs are found.
    EXPECT_EQ(loadJobFiles().size(), 20u);
}

TEST_F(DeskStateTest, RunWithoutEngineFailsTheJob) {
    // The state is never started and has no engine. The run still returns a job, with the reason
    // in it, and does not throw.
    AppState s;
    const JobPtr job = run(s.run(tinyDataset()));
    EXPECT_EQ(job->status, QStringLiteral("failed"));
    EXPECT_EQ(job->error.value(), QStringLiteral("No engine is running."));
}

// The pricing stand-in is a coroutine of a capturing lambda that the state
// holds: the run keeps the callable, so its captures outlive the state.
TEST_F(DeskStateTest, ARunThatEndsAfterTheStateIsGoneLeavesItAlone) {
    desk_test::Gate gate;
    bool priced = false;
    // Made with new because the test has to destroy the state in the middle of the run, before the
    // end of its scope.
    auto* s = new AppState;
    run(s->start());
    s->access.computeBook = [&gate, &priced](EnginePtr, std::vector<bq::data::Quote> q,
                                             QString) -> QCoro::Task<bq_engine::BookResult> {
        // Waiting is needed only while the gate is closed; once it is open there may be no further
        // timeout to wake the coroutine.
        if (!gate.openFlag) co_await desk_test::NextTimeout(gate.timer);
        priced = true;
        bq_engine::BookResult r;
        r.solved = static_cast<int64_t>(q.size());
        co_return r;
    };
    // The run goes on until it first waits, at the gate, so the job is already listed when the
    // next line reads it.
    auto running = bq::testing::start(s->run(tinyDataset()));
    // The id is copied now, because the state and its list are gone when the record is read.
    const QString id = s->jobs.front()->id;
    delete s;
    gate.open();
    JobPtr job;
    ASSERT_NO_THROW(job = running.finish(desk_test::kDeskWaitMs));
    EXPECT_TRUE(priced);
    EXPECT_EQ(job->status, QStringLiteral("done"));
    EXPECT_EQ(job->solved, 6);
    // The run saved its outcome without the state, so a restart would find a finished job and not
    // one left running.
    EXPECT_EQ(readJob(id)["status"], "done");
}

// ---- datasets ----------------------------------------------------------------------

TEST_F(DeskStateTest, SyntheticDatasetsGetOpenInterestBarsAndSpark) {
    AppState s;
    // A call and a put that are otherwise alike, with the strike at the spot, so that the expected
    // open interest depends on the random draw and on the side alone.
    std::vector<bq::data::Quote> q(2);
    q[0].underlying = q[1].underlying = "SPY";
    q[0].expiry = q[1].expiry = "2027-01-15";
    q[0].strike = q[1].strike = 500;
    q[0].spot = q[1].spot = 500;
    q[0].T = q[1].T = 0;
    q[0].call = true;
    q[1].call = false;
    q[0].price = q[1].price = 5;
    auto d = std::make_shared<bq::data::Dataset>("syn", q, "sample", bq::data::DatasetOptions{.delay = {}, .synthetic = true});
    s.addDataset(d);
    ASSERT_EQ(d->quotes.size(), 2u);
    // Repeats the generator's steps from the seed 12345: multiply, add and take the rest modulo
    // 2^31. The products stay below 2^64, so unsigned 64-bit arithmetic holds them. Dividing by
    // 2^31 - 1 gives a draw from 0 to 1.
    std::uint64_t x = (12345ULL * 1103515245ULL + 12345ULL) % 2147483648ULL;
    const double u1 = static_cast<double>(x) / 2147483647.0;
    x = (x * 1103515245ULL + 12345ULL) % 2147483648ULL;
    const double u2 = static_cast<double>(x) / 2147483647.0;
    // The quotes are found by side and not by index, as the order in the dataset is not assumed.
    // The first draw belongs to whichever quote stands first.
    const auto& call = d->quotes[0].call ? d->quotes[0] : d->quotes[1];
    const auto& put = d->quotes[0].call ? d->quotes[1] : d->quotes[0];
    const bool callFirst = d->quotes[0].call;
    // Calls are weighted with 1.3 and puts with 1.5, and the result is rounded to whole contracts.
    // A draw of 0.5 would give 4000 * 0.9 * 1.3 = 4680 for a call.
    EXPECT_EQ(call.oi.value(), std::round(4000 * ((callFirst ? u1 : u2) + 0.4) * 1.3));
    EXPECT_EQ(put.oi.value(), std::round(4000 * ((callFirst ? u2 : u1) + 0.4) * 1.5));

    // The seed comes from the symbol's letters: start at 7, then multiply by 31 and add each
    // character code. "SPY" gives 300, 9380 and 290869, and its low 16 bits are 28725. The same
    // symbol therefore has the same bars in each session.
    const int h = 31 * (31 * (31 * 7 + 83) + 80) + 89;
    const auto expected = bq::data::syntheticBars({.n = 120, .s0 = 500, .seed = h & 0xFFFF});
    const auto& b = s.bars.at(QStringLiteral("SPY"));
    ASSERT_EQ(b.size(), 120u);
    EXPECT_DOUBLE_EQ(b.close.back(), 500);
    // All prices are scaled by one factor that brings the last close to the spot, so the shape of
    // the generated series stays.
    EXPECT_DOUBLE_EQ(b.open[3], expected.open[3] * 500 / expected.close.back());
    ASSERT_EQ(s.spark.at(QStringLiteral("SPY")).size(), 90u);
    const auto sparkBefore = s.spark.at(QStringLiteral("SPY"));

    // Again at another spot: the bars rescale, the spark stays.
    for (auto& e : q) e.spot = 550;
    // A different name, so this is a second dataset and not a replacement; bars and spark belong
    // to the symbol and are shared by both.
    s.addDataset(std::make_shared<bq::data::Dataset>("syn2", q, "sample", bq::data::DatasetOptions{.delay = {}, .synthetic = true}));
    EXPECT_DOUBLE_EQ(s.bars.at(QStringLiteral("SPY")).close.back(), 550);
    EXPECT_EQ(s.spark.at(QStringLiteral("SPY")), sparkBefore);

    // A plain dataset gets none of it.
    s.addDataset(tinyDataset("plain.csv", "file"));
    EXPECT_FALSE(s.datasets.front()->quotes.front().oi);
}

TEST_F(DeskStateTest, SameNameAndSourceReplacesAndMovesToTheFront) {
    AppState s;
    desk_test::Spy spy(&s, &AppState::changed);
    s.addDataset(tinyDataset("a.csv", "file"));
    s.addDataset(tinyDataset("b.csv", "file"));
    // Name and source together identify a dataset: "a.csv" from a folder stands beside "a.csv"
    // from a file.
    s.addDataset(tinyDataset("a.csv", "folder"));
    ASSERT_EQ(s.datasets.size(), 3u);
    auto again = tinyDataset("b.csv", "file");
    s.addDataset(again);
    ASSERT_EQ(s.datasets.size(), 3u);
    EXPECT_EQ(s.datasets.front(), again);
    EXPECT_EQ(s.selected, again);
    // Four additions, four signals; replacing counts as one change and not as a removal and an
    // addition.
    EXPECT_EQ(spy.count(), 4);
    s.select(nullptr);
    EXPECT_FALSE(s.selected);
}

TEST_F(DeskStateTest, SymbolsLinksAndDatasetFor) {
    AppState s;
    auto a = tinyDataset("a.csv");
    // One quote of the first dataset is renamed and the others keep "SPY", so the two datasets
    // overlap in that symbol.
    a->quotes[0].underlying = "QQQ";
    s.addDataset(a);
    auto b = tinyDataset("b.csv");
    b->quotes[1].underlying = "AAPL";
    s.addDataset(b);
    // The symbols come dataset by dataset, the newest first and sorted within each, without
    // repeats. "QQQ" stands after "SPY" because just the older dataset has it.
    EXPECT_EQ(s.symbols(), (QStringList{"AAPL", "SPY", "QQQ"}));
    // Both datasets hold "SPY"; the one added last is preferred.
    EXPECT_EQ(s.datasetFor(QStringLiteral("SPY")), b);
    EXPECT_EQ(s.datasetFor(QStringLiteral("QQQ")), a);
    EXPECT_FALSE(s.datasetFor(QStringLiteral("IBM")));

    desk_test::Spy spy(&s, &AppState::changed);
    EXPECT_FALSE(s.linked(std::nullopt));
    EXPECT_FALSE(s.linked(0));
    s.setLinked(0, QStringLiteral("QQQ"));
    EXPECT_EQ(s.selected, a);
    EXPECT_EQ(s.linked(0).value(), QStringLiteral("QQQ"));
    s.setLinked(0, QStringLiteral("QQQ"));
    // Setting the symbol that the group already has is no change and sends no signal, so the count
    // stays at 1.
    EXPECT_EQ(spy.count(), 1);
    s.setLinked(2, QStringLiteral("AAPL"));
    EXPECT_EQ(s.selected, a);  // only group 0 selects
    EXPECT_EQ(spy.count(), 2);
}

// ---- prefs ------------------------------------------------------------------------------

TEST_F(DeskStateTest, PanesLinksAndLayoutsAreKeptInLayoutJson) {
    AppState s;
    EXPECT_EQ(s.paneLink(QStringLiteral("chain")), 0);
    EXPECT_EQ(s.layoutName(), QStringLiteral("Trader"));
    EXPECT_TRUE(s.layoutNames().isEmpty());
    EXPECT_EQ(s.pane(QStringLiteral("workspace.chart"), 236), 236);

    s.setPaneLink(QStringLiteral("chain"), std::nullopt);
    EXPECT_FALSE(s.paneLink(QStringLiteral("chain")));
    s.prefs["link.chart"] = 2.7;
    // A number that is not whole is cut and not rounded: 2.7 gives group 2.
    EXPECT_EQ(s.paneLink(QStringLiteral("chart")), 2);
    s.prefs["link.chart"] = "blue";  // hand-edited: taken as absent
    EXPECT_EQ(s.paneLink(QStringLiteral("chart")), 0);
    s.setPane(QStringLiteral("workspace.chart"), 300);
    EXPECT_EQ(s.pane(QStringLiteral("workspace.chart"), 236), 300);

    s.saveLayout(QStringLiteral("Wide"), {{"workspace.chart", 400.0}});
    s.saveLayout(QStringLiteral("Compact"), {{"workspace.chart", 120.0}});
    EXPECT_EQ(s.layoutNames(), (QStringList{"Compact", "Wide"}));
    // Saving a layout also makes it the current one, so the name is that of the last save,
    // whatever the sorted order of the list.
    EXPECT_EQ(s.layoutName(), QStringLiteral("Compact"));
    EXPECT_EQ(s.layout(QStringLiteral("Wide")).value()["workspace.chart"], 400.0);
    EXPECT_FALSE(s.layout(QStringLiteral("Nope")));
    s.useLayout(QStringLiteral("Wide"), *s.layout(QStringLiteral("Wide")));
    // Using a layout copies its values over the current ones: the 300 set above gives way to 400.
    EXPECT_EQ(s.pane(QStringLiteral("workspace.chart"), 0), 400);
    EXPECT_EQ(s.layoutName(), QStringLiteral("Wide"));

    const QString text = readText(QStringLiteral("layout.json")).value();
    EXPECT_FALSE(text.contains(' '));  // compact
    AppState t;
    t.loadPrefs();
    // A fresh state reads the file and has to end up with equal preferences, so each change above
    // was written and not just kept in memory.
    EXPECT_EQ(t.prefs, s.prefs);

    s.prefs["layouts"] = "garbage";
    EXPECT_TRUE(s.layoutNames().isEmpty());
    // The damaged member is no object and holds no layouts to keep, so saving replaces it with a
    // new set.
    s.saveLayout(QStringLiteral("Fresh"), bq_core::Json::object());
    EXPECT_EQ(s.layoutNames(), QStringList{QStringLiteral("Fresh")});
}

TEST_F(DeskStateTest, AMalformedLayoutFileGivesEmptyPrefs) {
    for (const char* text : {"{not json", "[1,2]", "\"text\""}) {
        writeText(QStringLiteral("layout.json"), QString::fromLatin1(text));
        AppState s;
        // An earlier entry has to vanish too: loading replaces the preferences and does not merge
        // into them, even when the file cannot be used.
        s.prefs["x"] = 1;
        s.loadPrefs();
        EXPECT_TRUE(s.prefs.is_object() && s.prefs.empty()) << text;
    }
}

// ---- jobs on disk -------------------------------------------------------------------

TEST_F(DeskStateTest, StoredJobsWithMistypedMembersAreSkipped) {
    DesktopJob j;
    j.id = QStringLiteral("20250304T140509Z-01c8");
    j.dataset = QStringLiteral("a.csv");
    j.source = QStringLiteral("file");
    j.rows = 10;
    j.startedMicros = 1741097109123456LL;
    j.status = QStringLiteral("done");
    j.millis = 4;
    j.solved = 9;
    const auto good = j.toJson();
    // The comparison is on the text, so it fixes the order of the members as well as their values.
    // The start time is taken from the job itself; its fraction is checked separately below.
    EXPECT_EQ(good.dump(), std::string("{\"id\":\"20250304T140509Z-01c8\",\"dataset\":\"a.csv\",\"source\":\"file\","
                                       "\"rows\":10,\"started\":\"") +
                               j.startedText().toStdString() +
                               "\",\"status\":\"done\",\"millis\":4,\"solved\":9,\"error\":null}");
    EXPECT_TRUE(j.startedText().endsWith(QStringLiteral(".123456")));
    saveJobFiles(j.id, good, std::nullopt);
    auto bad = good;
    bad["id"] = "20250304T140509Z-01c9";
    // The count is a text here and not a number. The whole record is passed over, since a guess at
    // one member could show a wrong job.
    bad["rows"] = "10";
    saveJobFiles(QStringLiteral("20250304T140509Z-01c9"), bad, std::nullopt);
    auto real = good;
    real["id"] = "20250304T140509Z-01ca";
    // A real number is still a number, so this record is accepted and 10.9 is cut to 10.
    real["rows"] = 10.9;
    real["error"] = "boom";
    saveJobFiles(QStringLiteral("20250304T140509Z-01ca"), real, std::nullopt);
    AppState s;
    run(s.start());
    ASSERT_EQ(s.jobs.size(), 2u);
    // Both remaining records have the same start time, and the higher id comes first.
    EXPECT_EQ(s.jobs[0]->id, QStringLiteral("20250304T140509Z-01ca"));
    EXPECT_EQ(s.jobs[0]->rows, 10);
    EXPECT_EQ(s.jobs[0]->error.value(), QStringLiteral("boom"));
    // The start time is stored as text and read back without loss, down to the microsecond.
    EXPECT_EQ(s.jobs[1]->startedMicros, j.startedMicros);
}

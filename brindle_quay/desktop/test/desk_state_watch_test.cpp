// The folder watch: only files that appear or change after the choice load.
#include "desk_screens_fake_engine.h"
#include "desk_state_util.h"

#include <bq_desktop/watched_folders.h>

#include <QFile>
#include <QTemporaryDir>

using namespace bq::desktop;

namespace {

// The file closes when f goes out of scope, so the bytes are on disk before the next scan.
// ASSERT_TRUE returns from this helper only; the test that called it goes on.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// ReadWrite opens the file without truncating it, so only the time changes. A reload after this
// call therefore comes from the time and not from new content.
void setTime(const QString& path, const QDateTime& t) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
}

// The loader keeps a pointer to its Recorder, so the Recorder must outlive the watch. The tests
// declare it first, which destroys it last.
struct Recorder {
    QStringList names;
    bool busy = false;
    FolderWatch::Loader loader() {
        // The body never suspends, so a name is recorded as soon as the watch calls the loader.
        return [this](QString name, QByteArray) -> QCoro::Task<void> {
            names.push_back(name);
            co_return;
        };
    }
};

}  // namespace

TEST(DeskFolderWatch, NewAndChangedFilesLoadAndExistingOnesDoNot) {
    QTemporaryDir dir;
    const QString d = dir.path();
    for (const char* n : {"a.csv", "b.csv", "c.csv"}) write(d + "/" + n, "x");
    Recorder rec;
    FolderWatch w(rec.loader(), [&] { return rec.busy; });
    w.interval = std::chrono::hours(1);  // ticks are driven by hand below
    w.watch(d);
    EXPECT_EQ(w.folder().value(), d);
    // watch() has already noted the three files, which is why the first scan finds nothing to
    // load.
    EXPECT_EQ(w.seen().size(), 3u);
    desk_test::run(w.scan());
    EXPECT_TRUE(rec.names.isEmpty());

    // The suffix is matched without regard to case and the name is reported as written. Of the
    // five new files only the .csv and the .json load.
    write(d + "/NEW.CSV", "x");
    write(d + "/skip.gz", "x");
    write(d + "/skip.pq", "x");
    write(d + "/skip.txt", "x");
    write(d + "/t.json", "[]");
    desk_test::run(w.scan());
    rec.names.sort();
    EXPECT_EQ(rec.names, (QStringList{"NEW.CSV", "t.json"}));

    rec.names.clear();
    desk_test::run(w.scan());
    EXPECT_TRUE(rec.names.isEmpty());  // nothing changed

    // A changed time loads the file again, even when it goes backwards.
    setTime(d + "/b.csv", QDateTime::currentDateTime().addSecs(60));
    desk_test::run(w.scan());
    EXPECT_EQ(rec.names, QStringList{"b.csv"});
    rec.names.clear();
    // Three years back is older than the time last noted for b.csv, so a test for "newer than"
    // would miss it; any difference has to count.
    setTime(d + "/b.csv", QDateTime::currentDateTime().addYears(-3));
    desk_test::run(w.scan());
    EXPECT_EQ(rec.names, QStringList{"b.csv"});
}

TEST(DeskFolderWatch, TheTimerRunsTheScanAtTheGivenInterval) {
    QTemporaryDir dir;
    Recorder rec;
    FolderWatch w(rec.loader(), {});
    w.interval = std::chrono::milliseconds(5);
    w.watch(dir.path());
    // Written after watch() took its list, so the file counts as new. No scan is called by hand
    // here: only the timer can load it.
    write(dir.path() + "/late.csv", "x");
    ASSERT_TRUE(bq::testing::waitFor([&] { return !rec.names.isEmpty(); }, 10000));
    EXPECT_EQ(rec.names, QStringList{"late.csv"});
    w.stop();
}

TEST(DeskFolderWatch, ABusyScreenSkipsTheTickAndANewFolderStartsAfresh) {
    QTemporaryDir one, two;
    write(two.path() + "/old.csv", "x");
    Recorder rec;
    rec.busy = true;
    FolderWatch w(rec.loader(), [&] { return rec.busy; });
    w.interval = std::chrono::milliseconds(5);
    w.watch(one.path());
    write(one.path() + "/new.csv", "x");
    // A busy tick neither lists nor loads.
    desk_test::Spy spy(&w, &FolderWatch::scanned);
    // The skipped tick must also leave new.csv unmarked; otherwise the scan after busy is cleared
    // would take it for an old file and never load it.
    desk_test::run(w.scan());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(rec.names.isEmpty());
    rec.busy = false;
    desk_test::run(w.scan());
    EXPECT_EQ(rec.names, QStringList{"new.csv"});

    w.watch(two.path());
    // The list is replaced, not extended: it holds only old.csv of the second folder, which was
    // there before the choice and so does not load.
    EXPECT_EQ(w.seen().size(), 1u);
    desk_test::run(w.scan());
    EXPECT_EQ(rec.names, QStringList{"new.csv"});
}

TEST(DeskFolderWatch, AFolderThatCannotBeListedEndsTheTickQuietly) {
    Recorder rec;
    FolderWatch w(rec.loader(), {});
    w.watch(QStringLiteral("/nonexistent/bq-watch"));
    desk_test::Spy spy(&w, &FolderWatch::scanned);
    // run() would pass on an exception from the scan, so this line also shows that the listing
    // error stays inside the tick.
    desk_test::run(w.scan());
    EXPECT_EQ(spy.count(), 0);
    w.stop();
    EXPECT_FALSE(w.folder());
}

TEST(DeskFolderWatch, DroppingTheWatchDuringALoadIsSafe) {
    QTemporaryDir dir;
    desk_test::Gate gate;
    bool started = false;
    bool finished = false;
    auto* w = new FolderWatch(
        [&](QString, QByteArray) -> QCoro::Task<void> {
            started = true;
            // The flag is looked at first so that the loader waits only while the gate is still
            // shut.
            if (!gate.openFlag) co_await desk_test::NextTimeout(gate.timer);
            finished = true;
        },
        {});
    w->watch(dir.path());
    write(dir.path() + "/x.csv", "x");
    auto scan = w->scan();
    ASSERT_TRUE(bq::testing::waitFor([&] { return started; }, desk_test::kDeskWaitMs));
    // The load is suspended at this point. It has to run to its end without the watch, and what it
    // captured by reference lives in the test body, not in the deleted object.
    delete w;
    gate.open();
    EXPECT_TRUE(bq::testing::waitFor([&] { return finished; }, desk_test::kDeskWaitMs));
}

// A link to a regular file counts as a file, a subdirectory does not. A missing folder throws
// here, while FolderWatch::scan swallows the same condition.
TEST(DeskListFolder, RegularFilesOnly) {
    QTemporaryDir dir;
    write(dir.path() + "/a.csv", "1");
    QDir(dir.path()).mkdir("sub");
    QFile::link(dir.path() + "/a.csv", dir.path() + "/link.csv");
    const auto entries = listFolder(dir.path());
    QStringList names;
    for (const auto& e : entries) names.push_back(e.name);
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.csv", "link.csv"}));
    EXPECT_THROW(listFolder(dir.path() + "/none"), std::runtime_error);
}

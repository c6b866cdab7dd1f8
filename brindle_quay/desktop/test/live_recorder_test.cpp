// Recordings in a temporary data folder: the names and columns the recorder
// writes, the round trip through the readers, the readers' edge cases.
#include "desk_state_util.h"

#include <bq_desktop/live/recorder.h>
#include <bq_desktop/quote_files.h>

#include <bq_data/parquet.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

using namespace bq::desktop;
using bq::data::Value;

namespace {

// Checks what the recorder writes and what the readers make of it, on real files in a temporary
// data folder. chain() makes small datasets, and record() steps a hand-set clock through a start
// time and a list of add times, giving one folder per recorder and one file per second in which
// something was added. The readers recordings(), readRecording(), previousDays() and ivHistory()
// then work from those files. Folder and file names carry UTC times and the readers order by them,
// so the clock must be set before a recorder is made and again before each add.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC(); }

// n quotes of an underlying, priced with the given ivs (none: not priced).
bq::data::Dataset chain(const std::string& underlying, std::vector<double> ivs, std::size_t n = 2) {
    std::vector<bq::data::Quote> quotes;
    // The quotes alternate between call and put with strikes 5 apart: i = 0 is a call at 100, i =
    // 1 a put at 105.
    for (std::size_t i = 0; i < n; ++i) {
        bq::data::Quote q;
        q.underlying = underlying;
        q.expiry = "2025-01-17";
        q.strike = 100 + 5 * double(i);
        q.call = i % 2 == 0;
        q.american = true;
        q.price = 2.5;
        q.spot = 101;
        q.T = 0.04;
        q.r = 0.04;
        q.bid = 2.4;
        q.ask = 2.6;
        // For SPY and i = 1 this gives "SPY250117C00105000". The names keep their width while
        // strikes have three digits, that is up to i = 179 with strike 995.
        q.contract = underlying + "250117C00" + std::to_string(100 + 5 * i) + "000";
        quotes.push_back(q);
    }
    bq::data::Dataset d(underlying + " live", std::move(quotes), "alpaca",
                        {.delay = "Alpaca indicative, about 15 min delayed", .synthetic = false});
    // The number of values is not compared with n; the test of a short column depends on that.
    if (!ivs.empty()) d.computed["iv"] = std::move(ivs);
    return d;
}

// A settable time source. The function it gives out points back at this object, so later changes
// to `t` are seen by recorders already made, and the Clock must outlive them.
struct Clock {
    QDateTime t;
    std::function<QDateTime()> fn() {
        return [this] { return t; };
    }
};

// The members are public because the lambdas in the case table reach them through a RecorderTest
// reference, which protected access would not allow from a derived test class.
class RecorderTest : public desk_test::DeskFolderTest {
public:
    AppState state;
    Clock clock;
    QString root() const { return QDir(state.dataFolder()).filePath(QStringLiteral("recordings")); }
    // A recorder started at `start` with one add per time in `adds`.
    Recorder record(const char* source, const char* start, const std::vector<const char*>& adds,
                    const bq::data::Dataset& d) {
        // The recorder takes its folder name from the time at construction, so the clock is set
        // first.
        clock.t = utc(start);
        Recorder r(state, QString::fromLatin1(source), clock.fn());
        for (const char* a : adds) {
            clock.t = utc(a);
            r.add(d);
        }
        // The clock stays at the last add's time, and a later step of a test may build on it.
        return r;
    }
};

TEST_F(RecorderTest, WritesTheNamedFolderAndFileWithTheFixedAndComputedColumns) {
    bq::data::Dataset d = chain("SPY", {0.2, 0.3});
    d.computed["delta"] = {0.5, -0.4};
    // A quote without a contract name is recorded under its label().
    d.quotes[1].contract = std::nullopt;
    d.quotes[1].bid = std::nullopt;
    d.quotes[0].ts = bq::data::TimePoint(std::chrono::microseconds(1735914600123000));  // 2025-01-03T14:30:00.123Z
    Recorder r = record("alpaca_SPY", "2025-01-03T14:30:00Z", {"2025-01-03T14:30:05Z"}, d);
    // The folder is named for the start, 14:30:00, and the file inside it for the add, 14:30:05.
    EXPECT_EQ(QFileInfo(r.dir()).fileName(), QStringLiteral("alpaca_SPY_20250103T143000Z"));
    EXPECT_EQ(QFileInfo(r.dir()).path(), root());
    EXPECT_EQ(r.frames(), 1);
    const QString file = r.dir() + QStringLiteral("/20250103T143005Z.parquet");
    ASSERT_TRUE(QFileInfo::exists(file));

    const bq::data::PqTable t = readRecording(r.dir());
    const std::vector<std::string> columns{"ts",  "underlying", "expiry", "contract", "strike", "right",
                                           "style", "bid",      "ask",    "mid",      "spot",   "T",
                                           "r",   "q",          "source", "oi",       "delta",  "iv"};
    // The sixteen fixed columns come first and the computed ones follow by name: "delta" precedes
    // "iv" although it was added to the dataset later.
    EXPECT_EQ(t.columns, columns);
    const auto rows = t.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(bq::data::valueText(rows[0][0]), "2025-01-03T14:30:00.123Z");
    EXPECT_EQ(bq::data::valueText(rows[1][0]), "2025-01-03T14:30:05.000Z");  // no quote time: the add's
    EXPECT_EQ(bq::data::valueText(rows[1][3]), d.quotes[1].label());
    EXPECT_EQ(bq::data::valueText(rows[0][5]), "C");
    EXPECT_EQ(bq::data::valueText(rows[1][5]), "P");
    EXPECT_EQ(bq::data::valueText(rows[0][6]), "american");
    // a missing number is written as NULL, not NaN
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[1][7]));
    // Column 15 is "oi", which chain() leaves unset.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0][15]));
    // Source and delay text are joined, so a file tells which feed its prices came from.
    EXPECT_EQ(bq::data::valueText(rows[0][14]), "alpaca: Alpaca indicative, about 15 min delayed");
    // Columns 16 and 17 are the first two after the fixed ones, here "delta" and "iv".
    EXPECT_DOUBLE_EQ(std::get<double>(rows[1][16]), -0.4);
    EXPECT_DOUBLE_EQ(std::get<double>(rows[1][17]), 0.3);

    // Not priced: exactly the sixteen fixed columns.
    clock.t = utc("2025-01-03T14:30:06Z");
    r.add(chain("SPY", {}));
    const QString second = r.dir() + QStringLiteral("/20250103T143006Z.parquet");
    QFile f(second);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(bq::data::readParquet(f.readAll().toStdString()).columns.size(), 16u);
}

TEST_F(RecorderTest, RoundTripThroughTheReaders) {
    const bq::data::Dataset d = chain("SPY", {0.2, 0.25});
    record("alpaca_SPY", "2025-01-03T14:30:00Z", {"2025-01-03T14:30:05Z", "2025-01-03T14:30:35Z"}, d);
    const auto list = recordings(state);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].files, 2);
    const bq::data::PqTable t = readRecording(list[0].folder);
    ASSERT_EQ(t.rowCount(), 4u);
    // Files are joined in time order with two rows each, so row 2 is the first row of the second
    // file.
    EXPECT_EQ(bq::data::valueText(t.cell(2, 0)), "2025-01-03T14:30:35.000Z");
    const IvHistory h = ivHistory(state, QStringLiteral("SPY"));
    ASSERT_EQ(h.size(), 2u);
    // The history is keyed by contract, with one value per frame in which that contract was
    // priced: two frames at 0.2 each.
    EXPECT_EQ(h.at(d.quotes[0].contract.value().str()), (std::vector<double>{0.2, 0.2}));
    const auto days = previousDays(state, QStringLiteral("SPY"), utc("2025-01-05T12:00:00Z"));
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].day, QStringLiteral("2025-01-03"));
    ASSERT_EQ(days[0].rows.size(), 2u);
    EXPECT_EQ(bq::data::valueText(days[0].rows[0].at("ts")), "2025-01-03T14:30:35.000Z");  // the day's latest file
}

TEST_F(RecorderTest, AFrameOpenedOnTheDataScreenKeepsItsTimes) {
    bq::data::Dataset d = chain("SPY", {0.2, 0.3});
    const bq::data::TimePoint quoted(std::chrono::microseconds(1735914600123000));  // 2025-01-03T14:30:00.123Z
    d.quotes[0].ts = quoted;
    Recorder r = record("alpaca_SPY", "2025-01-03T14:30:00Z", {"2025-01-03T14:30:05Z"}, d);
    QFile f(r.dir() + QStringLiteral("/20250103T143005Z.parquet"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // the file as the Data screen's open reads it: "ts" is the time column
    const auto q = readQuotes(QStringLiteral("20250103T143005Z.parquet"), f.readAll(), {});
    ASSERT_EQ(q.size(), 2u);
    // The quote's own time comes back exactly, although the file is named for a different second.
    EXPECT_EQ(q[0].ts, quoted);
    EXPECT_EQ(q[1].ts, bq::data::TimePoint(std::chrono::microseconds(1735914605000000)));  // the frame's time
    EXPECT_EQ(std::string(q[1].contract.value().str()), std::string(d.quotes[1].contract.value().str()));
}

// The readers' edge cases, one row each: the files made, then what the
// readers give.
TEST_F(RecorderTest, ReaderEdgeCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // `make` writes the files and `check` reads them back; both are given the fixture because the
    // table is built before any case runs.
    struct Case {
        const char* name;
        std::function<void(RecorderTest&)> make;
        std::function<void(RecorderTest&)> check;
    };
    const std::vector<Case> cases{
        {"no recordings folder", [](RecorderTest&) {},
         [](RecorderTest& t) {
             EXPECT_TRUE(recordings(t.state).empty());
             EXPECT_TRUE(previousDays(t.state, QStringLiteral("SPY")).empty());
             EXPECT_TRUE(ivHistory(t.state, QStringLiteral("SPY")).empty());
         }},
        {"a folder without parquet files, a file beside the folders",
         [](RecorderTest& t) {
             QDir().mkpath(t.root() + QStringLiteral("/alpaca_SPY_20250103T143000Z"));
             QFile f(t.root() + QStringLiteral("/alpaca_SPY_20250103T143000Z/notes.txt"));
             f.open(QIODevice::WriteOnly);
             QFile g(t.root() + QStringLiteral("/stray.parquet"));
             g.open(QIODevice::WriteOnly);
         },
         [](RecorderTest& t) {
             const auto list = recordings(t.state);
             // The empty folder is still listed, with 0 files, while the parquet file lying beside
             // the folders is ignored.
             ASSERT_EQ(list.size(), 1u);
             EXPECT_EQ(list[0].files, 0);
             const auto table = readRecording(list[0].folder);
             EXPECT_TRUE(table.columns.empty());
             EXPECT_EQ(table.rowCount(), 0u);
         }},
        {"two adds in one second",
         [](RecorderTest& t) {
             const Recorder r = t.record("alpaca_SPY", "2025-01-03T14:30:00Z",
                                         {"2025-01-03T14:30:05.100Z", "2025-01-03T14:30:05.900Z"}, chain("SPY", {0.2, 0.3}));
             // frames() counts adds, not files. Both adds fall in second 14:30:05 and share one
             // file name, so the later replaces the earlier: one file with 2 rows, not 4.
             EXPECT_EQ(r.frames(), 2);
         },
         [](RecorderTest& t) {
             EXPECT_EQ(recordings(t.state)[0].files, 1);
             EXPECT_EQ(readRecording(recordings(t.state)[0].folder).rowCount(), 2u);
         }},
        {"recorded only today",
         [](RecorderTest& t) { t.record("alpaca_SPY", "2025-01-05T09:00:00Z", {"2025-01-05T09:00:01Z"}, chain("SPY", {})); },
         [](RecorderTest& t) { EXPECT_TRUE(previousDays(t.state, QStringLiteral("SPY"), utc("2025-01-05T12:00:00Z")).empty()); }},
        {"three earlier days, two recordings on one day",
         [](RecorderTest& t) {
             // The recordings hold 1, 2, 3 and 4 quotes, so the row counts below tell which file
             // was read.
             t.record("alpaca_SPY", "2025-01-01T15:00:00Z", {"2025-01-01T15:00:01Z"}, chain("SPY", {}, 1));
             t.record("alpaca_SPY", "2025-01-02T15:00:00Z", {"2025-01-02T15:00:01Z"}, chain("SPY", {}, 2));
             t.record("alpaca_SPY", "2025-01-03T14:00:00Z", {"2025-01-03T14:00:01Z", "2025-01-03T14:10:00Z"}, chain("SPY", {}, 3));
             t.record("alpaca_SPY", "2025-01-03T15:00:00Z", {"2025-01-03T15:00:01Z"}, chain("SPY", {}, 4));
         },
         [](RecorderTest& t) {
             const auto days = previousDays(t.state, QStringLiteral("SPY"), utc("2025-01-05T12:00:00Z"));
             // Two days are given at most, the latest first, so 1 January is left out.
             ASSERT_EQ(days.size(), 2u);
             EXPECT_EQ(days[0].day, QStringLiteral("2025-01-03"));
             // Of the three files of 3 January the newest is from 15:00:01 with 4 quotes; the
             // 14:10 file of the other recording has 3.
             EXPECT_EQ(days[0].rows.size(), 4u);  // the later-started recording's file
             EXPECT_EQ(days[1].day, QStringLiteral("2025-01-02"));
             EXPECT_EQ(days[1].rows.size(), 2u);
         }},
        {"SPY does not match SPYX, nor a data folder whose path holds _SPY_",
         [](RecorderTest& t) {
             t.record("alpaca_SPYX", "2025-01-02T15:00:00Z", {"2025-01-02T15:00:01Z"}, chain("SPYX", {0.2, 0.3}));
         },
         [](RecorderTest& t) {
             EXPECT_TRUE(previousDays(t.state, QStringLiteral("SPY"), utc("2025-01-05T12:00:00Z")).empty());
             EXPECT_TRUE(ivHistory(t.state, QStringLiteral("SPY")).empty());
             // Only the folder's own name is matched. "_SPY_" occurs earlier in this path, but the
             // last part belongs to QQQ.
             EXPECT_FALSE(recordingOfSymbol(QStringLiteral("/home/a_SPY_b/recordings/alpaca_QQQ_20250103T143000Z"),
                                            QStringLiteral("SPY")));
             EXPECT_EQ(ivHistory(t.state, QStringLiteral("SPYX")).size(), 2u);
         }},
        {"NaN and infinite iv left out; newest recording first",
         [nan, inf](RecorderTest& t) {
             t.record("alpaca_SPY", "2025-01-02T15:00:00Z", {"2025-01-02T15:00:01Z", "2025-01-02T15:00:31Z"},
                      chain("SPY", {0.21, nan}));
             t.record("alpaca_SPY", "2025-01-03T15:00:00Z", {"2025-01-03T15:00:01Z"}, chain("SPY", {0.23, inf}));
         },
         [](RecorderTest& t) {
             const IvHistory h = ivHistory(t.state, QStringLiteral("SPY"));
             ASSERT_EQ(h.size(), 1u);  // the second contract has no finite value
             // The recording of 3 January gives 0.23 and comes first, then the two frames of 2
             // January give 0.21 each; the newer recording's infinity belongs to the other
             // contract.
             EXPECT_EQ(h.begin()->second, (std::vector<double>{0.23, 0.21, 0.21}));
         }},
        {"recorded before pricing: no iv column",
         [](RecorderTest& t) { t.record("alpaca_SPY", "2025-01-02T15:00:00Z", {"2025-01-02T15:00:01Z"}, chain("SPY", {})); },
         [](RecorderTest& t) { EXPECT_TRUE(ivHistory(t.state, QStringLiteral("SPY")).empty()); }},
        {"a later file with an extra column and one lacking a column",
         [](RecorderTest& t) {
             bq::data::Dataset second = chain("SPY", {0.2, 0.3});
             second.computed["vega"] = {1, 2};
             t.clock.t = utc("2025-01-02T15:00:00Z");
             Recorder r(t.state, QStringLiteral("alpaca_SPY"), t.clock.fn());
             t.clock.t = utc("2025-01-02T15:00:01Z");
             r.add(chain("SPY", {0.1, 0.1}));
             t.clock.t = utc("2025-01-02T15:00:02Z");
             r.add(second);
             t.clock.t = utc("2025-01-02T15:00:03Z");
             r.add(chain("SPY", {}));
         },
         [](RecorderTest& t) {
             const auto table = readRecording(recordings(t.state)[0].folder);
             // The first file decides the columns: sixteen fixed ones and "iv".
             EXPECT_EQ(table.columns.size(), 17u);  // "vega" dropped
             EXPECT_EQ(table.columns.back(), "iv");
             ASSERT_EQ(table.rowCount(), 6u);
             EXPECT_DOUBLE_EQ(std::get<double>(table.cell(2, 16)), 0.2);
             // The third file was recorded unpriced, so its first row, row 4 of the table, has no
             // "iv" and reads as absent.
             EXPECT_TRUE(bq::data::isAbsent(table.cell(4, 16)));
         }},
        {"a symbol change inside one recording",
         [](RecorderTest& t) {
             t.record("alpaca_SPY", "2025-01-02T15:00:00Z", {"2025-01-02T15:00:01Z"}, chain("SPY", {0.2, 0.3}));
             t.clock.t = utc("2025-01-02T16:00:00Z");
             // The recording keeps the SPY name while its rows hold QQQ, as when the symbol is
             // changed during a recording.
             Recorder r(t.state, QStringLiteral("alpaca_SPY"), t.clock.fn());
             r.add(chain("QQQ", {0.4, 0.5}));
         },
         [](RecorderTest& t) {
             EXPECT_EQ(ivHistory(t.state, QStringLiteral("SPY")).size(), 2u);
             // Rows are chosen by their underlying and not by the folder's name, so the QQQ
             // contracts recorded under SPY stay out.
             for (const auto& [contract, values] : ivHistory(t.state, QStringLiteral("SPY")))
                 EXPECT_EQ(contract.rfind("SPY", 0), 0u) << contract;
             const auto days = previousDays(t.state, QStringLiteral("SPY"), utc("2025-01-05T12:00:00Z"));
             ASSERT_EQ(days.size(), 1u);
             EXPECT_TRUE(days[0].rows.empty());  // the day's latest file holds QQQ only
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins without a recordings folder; the AppState itself is the same for all of
        // them.
        QDir(root()).removeRecursively();
        c.make(*this);
        // A failing ASSERT in one of these lambdas returns from that lambda alone, so the cases
        // after it still run.
        c.check(*this);
    }
}

// One damaged file hides nothing else: the history and the earlier days pass
// over it and count it; a read of its own recording still fails.
TEST_F(RecorderTest, ADamagedFileIsPassedOverAndCounted) {
    // Day one: two files, the later one damaged; day two: one good file.
    const Recorder r = record("alpaca_SPY", "2025-01-02T15:00:00Z", {"2025-01-02T15:00:01Z", "2025-01-02T15:00:02Z"},
                              chain("SPY", {0.2, 0.3}));
    record("alpaca_SPY", "2025-01-03T15:00:00Z", {"2025-01-03T15:00:01Z"}, chain("SPY", {0.4, 0.5}));
    EXPECT_EQ(ivHistory(state, QStringLiteral("SPY")).size(), 2u);  // cached now
    // The file is replaced after it has been read once, so a history served from that earlier read
    // would show its old values again.
    QFile f(r.dir() + QStringLiteral("/20250102T150002Z.parquet"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "PAR1" is the marker at both ends of a parquet file, so a look at the markers is not enough
    // to reject this one; its content has to fail.
    f.write("PAR1 not really a parquet file at all PAR1");
    f.close();
    // Reading one recording reports the damage, while the two readers across recordings below skip
    // the file and count it.
    EXPECT_THROW(readRecording(r.dir()), bq::data::ParquetError);

    int unreadable = 0;
    const auto days = previousDays(state, QStringLiteral("SPY"), utc("2025-01-05T12:00:00Z"), &unreadable);
    EXPECT_EQ(unreadable, 1);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].day, QStringLiteral("2025-01-03"));
    // With its later file unreadable the day is not dropped; it falls back to the file from
    // 15:00:01.
    EXPECT_EQ(days[1].day, QStringLiteral("2025-01-02"));  // its earlier file instead
    EXPECT_EQ(days[1].rows.size(), 2u);

    // Set back to 0 so that the next check stands for the ivHistory call alone.
    unreadable = 0;
    const IvHistory h = ivHistory(state, QStringLiteral("SPY"), &unreadable);
    EXPECT_EQ(unreadable, 1);
    ASSERT_EQ(h.size(), 2u);
    // Newest recording first, each in time order; the damaged frame is absent.
    EXPECT_EQ(h.begin()->second, (std::vector<double>{0.4, 0.2}));
    EXPECT_EQ(unreadableRecordingsText(1), QStringLiteral("1 recording file could not be read"));
    EXPECT_EQ(unreadableRecordingsText(3), QStringLiteral("3 recording files could not be read"));

    // A damaged first file: the next one decides the columns.
    QFile first(r.dir() + QStringLiteral("/20250102T150001Z.parquet"));
    ASSERT_TRUE(first.open(QIODevice::WriteOnly));
    first.write("not parquet");
    first.close();
    unreadable = 0;
    // Both files of 2 January are now unreadable, which leaves the single value of 3 January and a
    // count of 2.
    EXPECT_EQ(ivHistory(state, QStringLiteral("SPY"), &unreadable).begin()->second, std::vector<double>{0.4});
    EXPECT_EQ(unreadable, 2);
}

TEST_F(RecorderTest, AShortComputedColumnFailsBeforeWriting) {
    bq::data::Dataset d = chain("SPY", {0.2});  // one value for two quotes
    clock.t = utc("2025-01-02T15:00:00Z");
    Recorder r(state, QStringLiteral("alpaca_SPY"), clock.fn());
    // The missing second value is noticed while the frame is being built, so neither a file nor a
    // counted frame results.
    EXPECT_THROW(r.add(d), std::out_of_range);
    EXPECT_EQ(r.frames(), 0);
    // The folder is already there, because the constructor makes it; the file count of 0 is what
    // shows that nothing was written.
    EXPECT_EQ(recordings(state)[0].files, 0);
    // The source becomes part of a folder name, so one that holds a path separator is refused at
    // construction.
    EXPECT_THROW(Recorder(state, QStringLiteral("alpaca_../x"), clock.fn()), std::invalid_argument);
}

TEST_F(RecorderTest, IvHistorySeesARewrittenFile) {
    const Recorder r = record("alpaca_SPY", "2025-01-02T15:00:00Z", {"2025-01-02T15:00:01Z"}, chain("SPY", {0.2, 0.3}));
    // This first read fills the cache that the rewritten file must get past.
    EXPECT_EQ(ivHistory(state, QStringLiteral("SPY")).begin()->second, std::vector<double>{0.2});
    // Builds the bytes of a frame without a Recorder, with the clock still at the time of the
    // first add; three quotes instead of two make the new content easy to tell apart.
    const auto bytes = recordingFile(chain("SPY", {0.7, 0.8, 0.9}, 3), QStringLiteral("alpaca_SPY"), clock.t);
    // The path is the one already read, so the name alone cannot tell the reader that the content
    // has changed.
    writeFileAtomic(r.dir() + QStringLiteral("/20250102T150001Z.parquet"),
                    QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    const IvHistory h = ivHistory(state, QStringLiteral("SPY"));
    // Three contracts, with 0.7 for the first, can come from the new file alone; the old one held
    // two contracts and started at 0.2.
    EXPECT_EQ(h.size(), 3u);
    EXPECT_EQ(h.begin()->second, std::vector<double>{0.7});
}

}  // namespace

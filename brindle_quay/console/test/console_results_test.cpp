// The result rows of a job and of the sample chain, their grouping and the
// call test.
#include "console_support.h"

#include <cmath>
#include <limits>

#include <bq_api/csv_text.h>

#include <QCryptographicHash>

#include <bq_data/parquet.h>

#include <bq_console/common.h>
#include <bq_console/results.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

// Every case goes through both forms of the key functions, the one over a JSON row and the one
// over a table's columns, which must agree.
TEST(ConsoleResults, GroupingKeys) {
    // The underlying falls back to the symbol and then to ALL. The expiry is cut to its date, and
    // without one the key is made from T with four decimals, so 0.25 gives "T=0.2500".
    const struct {
        const char* what;
        Json row;
        const char* underlying;
        const char* expiry;
    } cases[] = {
        {"underlying null falls to symbol", {{"underlying", nullptr}, {"symbol", "SPX"}, {"expiry", "2025-06-20"}}, "SPX", "2025-06-20"},
        {"neither groups under ALL", {{"T", 0.25}}, "ALL", "T=0.2500"},
        {"a full time gives its date", {{"underlying", "SPY"}, {"expiry", "2025-06-20T16:00:00Z"}}, "SPY", "2025-06-20"},
        {"a numeric expiry groups under its digits", {{"underlying", 7}, {"expiry", 20250620}}, "7", "20250620"},
        {"no number T is NaN", {{"T", "soon"}}, "ALL", "T=NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(underlyingKey(c.row), QString::fromUtf8(c.underlying));
        EXPECT_EQ(expiryKey(c.row), QString::fromUtf8(c.expiry));
        // The same row kept as columns, behind another row that has other cells.
        const ResultTable t = ResultTable::fromRows({{{"underlying", "X"}, {"symbol", "Y"}, {"expiry", "2030-01-01"}, {"T", 9}}, c.row});
        // The row in front creates all four columns, so a cell missing from the case's row must
        // read as absent in a column that exists. For the row with only T the key must still be
        // ALL, not the X or Y above it.
        EXPECT_EQ(underlyingKey(t, 1), QString::fromUtf8(c.underlying));
        EXPECT_EQ(expiryKey(t, 1), QString::fromUtf8(c.expiry));
    }
    const std::vector<Json> rows = {{{"underlying", "B"}, {"T", 1}}, {{"underlying", "A"}, {"T", 1}}, {{"underlying", "B"}, {"T", 2}},
                                    {{"underlying", "B"}, {"T", 1}}, {{"underlying", "B"}, {"T", 1}}, {{"symbol", "A"}, {"T", 1}}};
    // Groups and their expiries keep the order of first appearance, and the innermost lists hold
    // row indexes into the table. B has T=1 in rows 0, 3 and 4 and T=2 in row 2, although row 1
    // belongs to A.
    const ChainGroups g = groupChain(ResultTable::fromRows(rows));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].first, QStringLiteral("B"));  // first seen
    ASSERT_EQ(g[0].second.size(), 2u);
    EXPECT_EQ(g[0].second[0].second, (std::vector<std::size_t>{0, 3, 4}));
    EXPECT_EQ(g[0].second[1].second, (std::vector<std::size_t>{2}));
    // "A" as an underlying and as a symbol is one group.
    ASSERT_EQ(g[1].second.size(), 1u);
    EXPECT_EQ(g[1].second[0].second, (std::vector<std::size_t>{1, 5}));
}

TEST(ConsoleResults, CallTestAndNumbers) {
    // Texts are matched exactly, case included: "true" and "C" mean a call, "TRUE" and "c" do not.
    // A row with neither field counts as no call.
    const struct {
        Json row;
        bool call;
    } cases[] = {
        {{{"is_call", 1}}, true},        {{{"is_call", 1.0}}, true},       {{{"is_call", true}}, true},
        {{{"is_call", "1"}}, true},      {{{"is_call", "true"}}, true},    {{{"type", "C"}}, true},
        {{{"is_call", 0}}, false},       {{{"is_call", "false"}}, false},  {{{"is_call", "no"}}, false},
        {{{"is_call", "TRUE"}}, false},  {{{"type", "c"}}, false},         {Json::object(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isCall(c.row), c.call) << c.row.dump();
        // The first row is a call by both fields, so an answer taken from the wrong row would show
        // up in the cases that expect false.
        const ResultTable t = ResultTable::fromRows({{{"is_call", 1}, {"type", "C"}}, c.row});
        EXPECT_EQ(isCall(t, 1), c.call) << c.row.dump();
    }
    // A number is returned as it is; text, null and a missing field all give NaN, so callers need
    // one test for "no number".
    EXPECT_EQ(num0(Json{{"K", 100}}, "K"), 100.0);
    EXPECT_TRUE(std::isnan(num0(Json{{"K", "100"}}, "K")));  // text is not parsed
    EXPECT_TRUE(std::isnan(num0(Json{{"K", nullptr}}, "K")));
    EXPECT_TRUE(std::isnan(num0(Json::object(), "K")));
}

TEST(ConsoleResults, FileRowsKeepTheShorterOfHeaderAndRow) {
    // The header has four names. The first row stops after three cells, so it has no "extra" at
    // all; the second has five, and "y" is dropped because no name stands over it.
    const auto rows = csvResultRows(QByteArray("K,S,type,extra\n100,101.5,C\n105,101.5,P,x,y\n"));
    ASSERT_EQ(rows.rowCount(), 2u);
    EXPECT_EQ(rows.row(0), (Json{{"K", 100}, {"S", 101.5}, {"type", "C"}}));
    EXPECT_EQ(rows.row(1), (Json{{"K", 105}, {"S", 101.5}, {"type", "P"}, {"extra", "x"}}));
    // A cell the file never had is absent, which is a different kind from a null that was given.
    EXPECT_EQ(rows.kind(rows.column("extra"), 0), ResultTable::Kind::absent);
    // The flag is written as a double, so the call test has to accept 1.0 and 0.0 from a file and
    // not just integers or booleans.
    const auto bytes = bq::data::writeParquet({"K", "is_call", "underlying"}, {"double", "double", "string"},
                                              {{100.0, 1.0, std::string("SPX")}, {105.0, 0.0, std::string("SPX")}});
    const auto pq = parquetResultRows(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    ASSERT_EQ(pq.rowCount(), 2u);
    EXPECT_TRUE(isCall(pq, 0));
    EXPECT_FALSE(isCall(pq, 1));
    EXPECT_EQ(pq.row(1)["K"], 105.0);
    EXPECT_EQ(pq.row(1)["underlying"], "SPX");
    EXPECT_THROW(parquetResultRows(QByteArray("not parquet")), std::exception);
}

// The columns hold what the JSON reading of the same file held, cell for
// cell: the CSV reader's numbers, texts, NaN, decimal commas and header
// trimming, rows shorter and longer than the header, and malformed UTF-8.
TEST(ConsoleResults, ColumnsHoldWhatTheCsvReaderReads) {
    // Each file is read twice, once into columns and once by the plain CSV parser, and the
    // parser's result is the measure.
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"numbers of every form", "id,K,T,iv,note\n0x1F,100,0.25,nan,\n-7,+105.5,1e-3,Infinity,\"a, b\"\n 3 ,1.5e300, -0 ,-Infinity,x\n"},
        {"a header with a byte-order mark and blanks", "\xEF\xBB\xBF K , underlying \n100,SPX\n"},
        {"decimal commas in a ';' file", "K;S;iv\n1.234,5;101,25;0,2\n"},
        {"short and long rows, a repeated name", "K,S,K\n1\n2,3,4,5\n,,\n"},
        {"malformed UTF-8 is replaced", "underlying,K\nS\xFF\xFEX,100\n\xC3\xA9t\xC3\xA9,\xE2\x82\n"},
        {"quoted line ends and a tab file", "a\tb\n\"x\ny\"\t2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ResultTable t = csvResultRows(c.file);
        // Decoding to QString first turns malformed bytes into replacement characters before
        // parsing. The column reader gets the raw bytes and must end with the same texts.
        const bq_api::CsvText reference = bq_api::parseCsvText(QString::fromUtf8(c.file).toStdString());
        ASSERT_EQ(t.rowCount(), reference.rows.size());
        for (std::size_t r = 0; r < reference.rows.size(); ++r) {
            Json expected = Json::object();
            // Cells pair with names by position up to the shorter of the two. Assigning by name
            // lets a later cell replace an earlier one: under K,S,K the row 2,3,4,5 leaves K at 4
            // and S at 3, and the 5 lies past the header.
            for (std::size_t i = 0; i < std::min(reference.header.size(), reference.rows[r].size()); ++i)
                expected[reference.header[i]] = reference.rows[r][i];
            // NaN is not equal to itself: compare the texts of the two.
            EXPECT_EQ(t.row(r).dump(), expected.dump()) << "row " << r;
        }
    }
}

TEST(ConsoleResults, ATableKeepsEachTextOnceAndEveryKindOfCell) {
    ResultTable t;
    const std::size_t u = t.addColumn("underlying"), k = t.addColumn("K");
    // Adding a name that exists returns the index of the existing column rather than a second one.
    EXPECT_EQ(t.addColumn("K"), k);
    t.resize(1000);
    for (std::size_t r = 0; r < 1000; ++r) {
        // Rows 0, 3, 6 and so on get NDX and the rest SPX, so a thousand cells hold two distinct
        // texts.
        t.setText(u, r, r % 3 ? "SPX" : "NDX");
        t.setReal(k, r, 100.0 + static_cast<double>(r));
    }
    EXPECT_EQ(t.textCount(), 2u);
    EXPECT_EQ(t.text(u, 1), "SPX");
    // Equal texts share one key and different texts do not, so cells of a column can be compared
    // by key without reading the text.
    EXPECT_EQ(t.key(u, 1), t.key(u, 2));
    EXPECT_NE(t.key(u, 0), t.key(u, 1));
    const std::size_t v = t.addColumn("v");  // a column added later: absent in every earlier row
    EXPECT_EQ(t.kind(v, 999), ResultTable::Kind::absent);
    // An unsigned value is an integer while it fits a signed 64-bit number, as 7 does. 2^63 is one
    // too large, so it is kept as "other" but still reads as a number; the smallest signed value
    // just fits.
    const struct {
        Json value;
        ResultTable::Kind kind;
        double number;  // NaN: not a number
    } cases[] = {
        {Json(), ResultTable::Kind::null, NAN},
        {Json(true), ResultTable::Kind::boolean, NAN},
        {Json(-3), ResultTable::Kind::integer, -3},
        {Json(std::uint64_t(7)), ResultTable::Kind::integer, 7},
        {Json(std::uint64_t(1) << 63), ResultTable::Kind::other, 9223372036854775808.0},
        {Json(std::numeric_limits<std::int64_t>::min()), ResultTable::Kind::integer, -9223372036854775808.0},
        {Json(0.125), ResultTable::Kind::real, 0.125},
        {Json("0.2"), ResultTable::Kind::text, NAN},  // a text is not read as a number
        {Json::array({1, 2}), ResultTable::Kind::other, NAN},
        {Json{{"a", 1}}, ResultTable::Kind::other, NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // Every case overwrites the same cell, so this also checks that nothing of the previous
        // kind is left behind when the kind changes.
        t.setJson(v, 5, c.value);
        EXPECT_EQ(t.kind(v, 5), c.kind);
        EXPECT_EQ(t.cell(v, 5), c.value);
        if (std::isnan(c.number)) EXPECT_TRUE(std::isnan(t.number(v, 5)));
        else EXPECT_EQ(t.number(v, 5), c.number);
        EXPECT_EQ(t.row(5)["v"], c.value);
    }
    // The npos column index is a permitted argument and reads as NaN.
    EXPECT_TRUE(std::isnan(t.number(ResultTable::npos, 0)));
    // Row 6 is divisible by three, hence NDX, and its K is 100 + 6. Column v was never set here,
    // so the row has no "v" key instead of a null one.
    EXPECT_EQ(t.row(6), (Json{{"underlying", "NDX"}, {"K", 106.0}}));
    EXPECT_EQ(t.row(7), (Json{{"underlying", "SPX"}, {"K", 107.0}}));
    // A shown row is made once and kept with what a page writes into it.
    Results results;
    // The table is moved, not copied: from here on it is read through results, and t is no longer
    // used.
    results.table = std::move(t);
    Json* row = results.row(7);
    (*row)["d_10000"] = 0.5;
    // Visiting all thousand rows makes the other row objects. The pointer taken earlier must
    // survive that, because a page may hold it and write computed fields through it; storage that
    // moved its elements while growing would break this.
    for (std::size_t r = 0; r < 1000; ++r) results.row(r);
    EXPECT_EQ(results.row(7), row);
    EXPECT_EQ((*results.row(7))["d_10000"], 0.5);
}

TEST(ConsoleResults, SampleRowsAreCheckedAgainstS) {
    // Two contracts given as parallel lists. Kind 0 becomes is_call 1 and kind 1 becomes is_call
    // 0, sigma becomes iv, price becomes model_price, and _i is the position in the lists.
    Json a = {{"inputs", {{"S", {100, 100}}, {"K", {95, 105}}, {"T", {0.1, 0.2}}, {"r", {0.04, 0.04}}, {"q", {0, 0}},
                          {"sigma", {0.2, 0.25}}, {"kind", {0, 1}}}},
              {"greeks", {{"price", {6.1, 2.2}}, {"delta", {0.7, -0.4}}}}};
    const auto rows = sampleRows(a);
    ASSERT_EQ(rows.rowCount(), 2u);
    EXPECT_EQ(rows.row(1)["_i"], 1);
    EXPECT_EQ(rows.row(0)["is_call"], 1);
    EXPECT_EQ(rows.row(1)["is_call"], 0);
    EXPECT_EQ(rows.row(1)["model_price"], 2.2);
    EXPECT_EQ(rows.row(1)["iv"], 0.25);
    EXPECT_FALSE(rows.row(0).contains("price"));
    // The length of S sets the number of rows. With two entries in S and one in K, the second row
    // has no strike, and the reader throws instead of filling the gap.
    Json shortK = a;
    shortK["inputs"]["K"] = {95};
    EXPECT_THROW(sampleRows(shortK), std::out_of_range);
    Json shortGreek = a;
    shortGreek["greeks"]["delta"] = {0.7};
    EXPECT_THROW(sampleRows(shortGreek), std::out_of_range);
    // An object without inputs is an empty table, not an error.
    EXPECT_EQ(sampleRows(Json::object()).rowCount(), 0u);
}

TEST(ConsoleResults, AJobsResultsFileThroughTheCache) {
    Firm f;
    // The coroutine starts when called and goes on after the caller drops its task, so it reports
    // through pointers to locals that must outlive it. The id is taken by value because the
    // coroutine may suspend, and errors become text because nobody awaits the task.
    auto first = [](bq::app::AppController* c, QString id, ResultsPtr* out, QString* err) -> QCoro::Task<> {
        try {
            *out = co_await cachedJobResults(c, id);
        } catch (const std::exception& e) {
            *err = QString::fromUtf8(e.what());
        }
    };
    ResultsPtr a, b;
    QString err;
    first(f.ctl.get(), f.qid("done"), &a, &err);
    // Waiting for either outcome lets a failed load end the wait at once and show its text below,
    // rather than running into the timeout.
    ASSERT_TRUE(waitFor([&] { return a || !err.isEmpty(); })) ;
    ASSERT_TRUE(a) << err.toStdString();
    EXPECT_FALSE(a->sample);
    ASSERT_GT(a->table.rowCount(), 0u);
    first(f.ctl.get(), f.qid("done"), &b, &err);
    ASSERT_TRUE(waitFor([&] { return b != nullptr; }));
    // Comparing addresses, not contents, shows that the second request was answered from the
    // cache.
    EXPECT_EQ(a.get(), b.get());  // one shared object
    // A job without results.
    ResultsPtr none;
    QString noneErr;
    first(f.ctl.get(), f.qid("failed"), &none, &noneErr);
    ASSERT_TRUE(waitFor([&] { return !noneErr.isEmpty(); }));
    EXPECT_EQ(noneErr, QStringLiteral("This job has no results to show (it may have expired: results are kept 7 days)."));
}

TEST(ConsoleResults, ThePickerSkipsAnUnfinishedInitialJob) {
    Firm f;
    std::vector<QCoro::Task<ResultsPtr>> handed;
    // The callback only collects the tasks and never awaits them, as the test is about which job
    // is chosen. The list is declared before the window, so it is still there when the window is
    // destroyed.
    auto* picker = new JobPicker(*f.ctl, [&](QCoro::Task<ResultsPtr> t) { handed.push_back(std::move(t)); }, f.qid("running"));
    Shown shown(picker);
    ASSERT_TRUE(waitFor([&] { return !handed.empty(); }));
    ASSERT_TRUE(picker->selected().has_value());
    // The requested job is still running, so the choice falls to the first of the finished jobs.
    EXPECT_EQ(*picker->selected(), picker->finished().front().id());
    for (const auto& j : picker->finished()) EXPECT_EQ(j.state().label, QStringLiteral("done"));
}

TEST(ConsoleResults, TheSandboxPickerHandsTheSampleChainOnly) {
    Firm f({.tier = "sandbox"});
    std::vector<QCoro::Task<ResultsPtr>> handed;
    ResultsPtr got;
    auto* picker = new JobPicker(*f.ctl, [&](QCoro::Task<ResultsPtr> t) {
        // The inner lambda is a temporary that is gone once the coroutine suspends, so it captures
        // nothing. The task and the target come in as parameters, which are kept in the
        // coroutine's own frame.
        [](QCoro::Task<ResultsPtr> t, ResultsPtr* out) -> QCoro::Task<> { *out = co_await std::move(t); }(std::move(t), &got);
    }, std::nullopt);
    Shown shown(picker);
    ASSERT_TRUE(waitFor([&] { return got != nullptr; }));
    EXPECT_TRUE(got->sample);
    // The sample chain of the texts: 186 contracts on five expiries.
    ASSERT_EQ(got->table.rowCount(), 186u);
    EXPECT_EQ((*got->row(3))["_i"], 3);
    EXPECT_EQ((*got->row(1))["is_call"], 0);
    EXPECT_TRUE(got->row(0)->contains("model_price"));
    // The server's request log shows that the sandbox picker did not even ask for the list of
    // jobs.
    for (const auto& r : f.apiServer.requests()) EXPECT_FALSE(r.path.endsWith(QStringLiteral("/jobs"))) << r.path.toStdString();
    // All rows fall under the one underlying SAMPLE, and the five expiries are its inner groups.
    const ChainGroups g = groupChain(got->table);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].first, QStringLiteral("SAMPLE"));
    EXPECT_EQ(g[0].second.size(), 5u);
}

// A results file is checked against the result digest of its job's
// certificate before it is shown or saved: a connection the storage closes
// early can end without an error and with a shorter body, and a changed byte
// passes every other check.
TEST(ConsoleResults, AResultsFileThatIsNotTheCertifiedOneIsNeitherShownNorSaved) {
    using bq::testing::HttpResponse;
    Firm f;
    const QString id = f.qid("done");
    const QByteArray whole = f.firm->downloadBytes(f.id("done"), QStringLiteral("results.csv"));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex());
    // The job's report and its certificate carry the file's SHA-256.
    const bq_api::Job job = bq::testing::run(f.ctl->api().job(id));
    ASSERT_EQ(job.digest(), digest);
    EXPECT_NE(f.firm->certificateText(f.id("done")).find(digest.toStdString()), std::string::npos);
    // The untouched file loads first, which ties the failures below to the changed answers.
    EXPECT_GT(bq::testing::run(loadJobResults(f.ctl.get(), id))->table.rowCount(), 0u);

    const QString path = QStringLiteral("/signed/get/") + id + QStringLiteral("/results.csv");
    const std::string mismatch = "The download was cut short or changed on the way: its SHA-256";
    // One byte changed, the length kept.
    QByteArray altered = whole;
    // The middle byte becomes '8' if it was '7' and '7' otherwise, so it surely changes while the
    // length stays right and only the digest can tell.
    altered[altered.size() / 2] = altered[altered.size() / 2] == '7' ? '8' : '7';
    int route = f.apiServer.route("GET", path, HttpResponse::text(200, altered, "text/csv"));
    const std::string shown = bq::testing::failureOf<std::runtime_error>(loadJobResults(f.ctl.get(), id));
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test. The message also names the first 12 digits of the expected digest.
    EXPECT_EQ(shown.rfind(mismatch, 0), 0u) << shown;
    EXPECT_NE(shown.find(digest.left(12).toStdString()), std::string::npos) << shown;
    QWidget context;
    // Saving goes through the same check but reports differently: the failure ends in a toast
    // instead of an exception, and the save seam is never reached.
    bq::testing::run(downloadResults(*f.ctl, QPointer<QWidget>(&context), id));
    EXPECT_TRUE(f.rec.saved.empty());
    ASSERT_TRUE(f.rec.lastToast());
    EXPECT_EQ(f.rec.lastToast()->tone, BqTone::bad);
    EXPECT_TRUE(f.rec.lastToast()->text.startsWith(QString::fromStdString(mismatch))) << f.rec.lastToast()->text.toStdString();
    f.apiServer.removeRoute(route);

    // A chunked answer closed after whole chunks, before its last chunk: Qt
    // reports some of these runs as finished, with the shorter body. Every
    // run must fail, with one sentence or the other.
    constexpr qsizetype chunk = 256;
    const qsizetype chunks = whole.size() / chunk;
    // Four chunks at least, so that half of them is two whole chunks and the cut body is not
    // empty.
    ASSERT_GE(chunks, 4);
    // On the wire a chunk is its size in hexadecimal, a line end, the data and a line end: for 256
    // bytes that is 3 + 2 + 256 + 2 = 263. A file of nine full chunks is cut after 4 * 263 = 1052
    // bytes, exactly between two chunks.
    const qsizetype wire = chunks / 2 * (QByteArray::number(chunk, 16).size() + 2 + chunk + 2);
    route = f.apiServer.route("GET", path, HttpResponse::text(200, whole, "text/csv").withChunked(chunk).withCloseAfterBodyBytes(wire));
    int cut = 0, digestCaught = 0;
    // Which sentence appears depends on timing, so the download is repeated, and only the sum of
    // the two counts is required. The split goes into the test report as properties.
    for (int run = 0; run < 24; ++run) {
        const std::string failure = bq::testing::failureOf<std::runtime_error>(loadJobResults(f.ctl.get(), id));
        if (failure == "The download was cut short. Try again.") ++cut;
        else if (failure.rfind(mismatch, 0) == 0) ++digestCaught;
        else ADD_FAILURE() << "run " << run << ": " << failure;
    }
    EXPECT_EQ(cut + digestCaught, 24);
    RecordProperty("cut_by_transport", cut);
    RecordProperty("cut_by_digest", digestCaught);
    f.apiServer.removeRoute(route);
}

TEST(ConsoleResults, TheDigestCheckAsATable) {
    const QByteArray bytes("K,S\n100,101.5\n");
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QString other = sha;
    // Only the first digit is changed, to another valid one, so the text remains a well-formed
    // SHA-256 of the right length that does not match.
    other[0] = other[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    // The check applies only to a digest of 64 hexadecimal characters, in either case. Anything
    // else counts as nothing to compare with and passes.
    const struct {
        const char* what;
        std::optional<QString> digest;
        bool passes;
    } cases[] = {
        {"the file's SHA-256", sha, true},
        {"upper-case hexadecimal", sha.toUpper(), true},
        {"another SHA-256", other, false},
        {"no digest: nothing to check against", std::nullopt, true},
        {"not a SHA-256 (a shorter text)", QStringLiteral("d1"), true},
        {"64 characters that are not hexadecimal", QString(64, QLatin1Char('g')), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.passes) EXPECT_NO_THROW(checkResultsDigest(bytes, c.digest));
        else EXPECT_THROW(checkResultsDigest(bytes, c.digest), std::runtime_error);
    }
    // Only a job's "results." file is checked against its digest.
    const bq_api::Job job(Json{{"job_id", "j-1"}, {"report", {{"certificate_result_digest", sha.toStdString()}}}});
    EXPECT_EQ(resultsDigestFor(job, QStringLiteral("results.parquet")), sha);
    // The certificate file gets no digest even though the job has one, because that digest
    // describes the results and would never match another file.
    EXPECT_FALSE(resultsDigestFor(job, QStringLiteral("certificate.json")));
}

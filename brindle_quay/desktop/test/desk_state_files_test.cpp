// Quote files by kind, priced end to end with the engine library.
#include "desk_state_util.h"

#include <bq_desktop/quote_files.h>

#include <bq_core/json.h>
#include <bq_data/parquet.h>
#include <bq_data/quote_table.h>

#include <zlib.h>

using namespace bq::desktop;
using desk_test::run;

namespace {

// The first row is the one the tests look at: its mid price is (30.1 + 30.5) / 2 = 30.3. jsonRows
// and parquetOf begin with the same row, so one set of expectations fits every format.
const char* kCsv =
    "underlying,expiry,strike,right,bid,ask,spot,timestamp\n"
    "SPY,2027-01-15,600,C,30.1,30.5,603.5,2026-12-01T20:45:00Z\n"
    "SPY,2027-01-15,600,P,22.0,22.4,603.5,2026-12-01T20:45:00Z\n"
    "SPY,2027-01-15,620,C,19.8,20.2,603.5,2026-12-01T20:45:00Z\n";

// Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own zlib
// wrapper.
QByteArray gzip(const QByteArray& data) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflate is called once, without a loop, so the buffer has to hold the complete result from
    // the start. deflateBound gives the upper limit for this stream, and 32 bytes are added on
    // top.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size())) + 32), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Gives the call and the put at strike 600 as JSON, in that order. An empty wrapper returns the
// bare array; any other text becomes the member that holds the array, next to a status member.
QByteArray jsonRows(const char* wrapper) {
    bq_core::Json rows = bq_core::Json::array();
    for (auto [k, r, bid, ask] : {std::tuple{600.0, "C", 30.1, 30.5}, std::tuple{600.0, "P", 22.0, 22.4}}) {
        rows.push_back({{"underlying", "SPY"}, {"expiry", "2027-01-15"}, {"strike", k}, {"right", r},
                        {"bid", bid}, {"ask", ask}, {"spot", 603.5}, {"timestamp", "2026-12-01T20:45:00Z"}});
    }
    rows.push_back(42);  // not a row object: skipped
    if (!*wrapper) return QByteArray::fromStdString(bq_core::writeJson(rows));
    bq_core::Json root = {{"status", "OK"}, {wrapper, rows}};
    return QByteArray::fromStdString(bq_core::writeJson(root));
}

// Writes the same two quotes as jsonRows. Each row has to list its eight values in the order of
// the column names and types given to writeParquet, since nothing else here ties a value to its
// column.
QByteArray parquetOf() {
    using bq::data::Value;
    std::vector<std::vector<Value>> rows = {
        {std::string("SPY"), std::string("2027-01-15"), 600.0, std::string("C"), 30.1, 30.5, 603.5,
         std::string("2026-12-01T20:45:00Z")},
        {std::string("SPY"), std::string("2027-01-15"), 600.0, std::string("P"), 22.0, 22.4, 603.5,
         std::string("2026-12-01T20:45:00Z")}};
    const auto bytes = bq::data::writeParquet({"underlying", "expiry", "strike", "right", "bid", "ask", "spot", "timestamp"},
                                              {"string", "string", "double", "string", "double", "double", "double",
                                               "string"},
                                              rows);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

TEST(DeskQuoteFiles, EachKindByItsLowerCasedEnding) {
    const bq::data::LoadOptions opts;
    struct Case {
        const char* name;
        QByteArray bytes;
        size_t quotes;
    };
    // The counts tell the sources apart: 3 for kCsv, 2 for the JSON and Parquet rows. A name
    // without an ending and one in .txt are both read as CSV, and the upper-case names expect the
    // same as lower-case ones.
    const Case cases[] = {
        {"chain.csv", kCsv, 3},
        {"CHAIN.CSV", kCsv, 3},
        {"chain.txt", kCsv, 3},
        {"chain", kCsv, 3},
        {"chain.csv.gz", gzip(kCsv), 3},
        {"chain.json.gz", gzip(kCsv), 3},  // the inner kind is not looked at
        {"chain.json", jsonRows("results"), 2},
        {"bare.json", jsonRows(""), 2},
        {"other.json", jsonRows("contracts"), 2},
        {"chain.parquet", parquetOf(), 2},
        {"CHAIN.PQ", parquetOf(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto q = readQuotes(QString::fromLatin1(c.name), c.bytes, opts);
        // Fatal on a mismatch, because q[0] below would be out of range for an empty result.
        ASSERT_EQ(q.size(), c.quotes);
        EXPECT_EQ(q[0].underlying, "SPY");
        EXPECT_DOUBLE_EQ(q[0].strike, 600);
        EXPECT_DOUBLE_EQ(q[0].price, 30.3);
    }
}

TEST(DeskQuoteFiles, BrokenFilesFailWithTheReadersText) {
    const bq::data::LoadOptions opts;
    // Written out instead of EXPECT_THROW because the message is checked too. FAIL reports and
    // returns from the test when nothing is thrown.
    try {
        readQuotes(QStringLiteral("x.parquet"), QByteArray("PAR1 nonsense"), opts);
        FAIL();
    } catch (const bq::data::ParquetError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Parquet: "));
    }
    EXPECT_THROW(readQuotes(QStringLiteral("x.json"), QByteArray("{\"data\":"), opts), std::exception);
    EXPECT_THROW(readQuotes(QStringLiteral("x.gz"), QByteArray("not gzip"), opts), std::exception);
    // The text is well-formed CSV but has none of the quote columns, and that has to surface as a
    // LoadIssue.
    EXPECT_THROW(readQuotes(QStringLiteral("x.csv"), QByteArray("a,b\n1,2\n"), opts), bq::data::LoadIssue);
}

TEST(DeskJsonTable, MemberChoiceHeaderUnionAndCellTexts) {
    auto t = jsonTable(R"({"data":null,"results":[{"a":1,"b":"x"},{"b":null,"c":true,"a":2.5},{"d":[1]}]})");
    // Columns come in order of first appearance: a and b from the first object, c from the second,
    // d from the third. The null under data is passed over and results supplies the rows.
    EXPECT_EQ(t.header, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"1", "x", "", ""}));
    // Cells follow the header, not the object's own order b, c, a. A null and an absent member
    // both give empty text.
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"2.5", "", "true", ""}));
    EXPECT_EQ(t.rows[2][3], "[1]");
    // "data" that is an object fails even when another member is a list.
    EXPECT_THROW(jsonTable(R"({"data":{"x":1},"rows":[{"a":1}]})"), std::exception);
    // An object without a list gives an empty table, while a bare number or broken text throws.
    EXPECT_TRUE(jsonTable(R"({"n":1})").rows.empty());
    EXPECT_THROW(jsonTable("3"), std::exception);
    EXPECT_THROW(jsonTable("not json"), std::exception);
    EXPECT_EQ(jsonTable(R"({"x":1,"later":[{"k":0.1}]})").rows[0][0], "0.1");
}

class DeskFilesPriced : public desk_test::DeskFolderTest {};

TEST_F(DeskFilesPriced, CsvGzipJsonAndParquetFilesArePricedByTheEngine) {
    AppState s;
    run(s.start());
    ASSERT_TRUE(s.onThisMachine()) << s.engineError.value_or(QString()).toStdString();
    const std::pair<const char*, QByteArray> files[] = {{"chain.csv", kCsv},
                                                        {"chain.csv.gz", gzip(kCsv)},
                                                        {"chain.json", jsonRows("response")},
                                                        {"chain.parquet", parquetOf()}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        auto quotes = readQuotes(QString::fromLatin1(name), bytes, {});
        auto d = std::make_shared<bq::data::Dataset>(name, std::move(quotes), "file");
        s.addDataset(d);
        const JobPtr job = run(s.run(d));
        ASSERT_EQ(job->status, QStringLiteral("done")) << job->error.value_or(QString()).toStdString();
        EXPECT_EQ(job->solved, job->rows);
        EXPECT_TRUE(job->certificate);
        ASSERT_TRUE(d->computed.count("iv"));
        EXPECT_GT(d->computed.at("iv")[0], 0.05);
        EXPECT_LT(d->computed.at("iv")[0], 1.0);
        // arg binds to the literal before the name is prepended, and it fills both %1 places with
        // the row count; the text holds only because solved equals rows. With 3 rows it reads 3 of
        // 3 solved.
        EXPECT_EQ(AppState::runNotice(QString::fromLatin1(name), *job),
                  QString::fromLatin1(name) + QStringLiteral(": %1 of %1 solved in %2 ms. Certificate recorded.")
                                                  .arg(job->rows)
                                                  .arg(job->millis));
    }
    EXPECT_EQ(s.jobs.size(), 4u);
    EXPECT_EQ(s.datasets.size(), 4u);
}

TEST_F(DeskFilesPriced, EveryShippedSampleReadsAsQuotes) {
    const auto manifest = bq_core::decodeJson(readAsset(QStringLiteral("assets/samples/manifest.json")).value());
    for (const auto& e : manifest["files"]) {
        const QString name = QString::fromStdString(e["name"]);
        SCOPED_TRACE(name.toStdString());
        bq::data::LoadOptions opts;
        const auto& jo = bq_core::getObject(e, "job_options");
        // A sample without a rate in its job options is read with 0.04.
        opts.rate = bq_core::getDouble(jo, "rate", 0.04);
        for (const auto& [k, v] : bq_core::getObject(jo, "yields").items()) opts.yields[k] = v.get<double>();
        for (const auto& [k, v] : bq_core::getObject(jo, "underlying_prices").items()) opts.spots[k] = v.get<double>();
        opts.valuationTime = bq::data::parseTime("2026-12-01T20:45:00Z");
        const auto q = readQuotes(name, readAsset(QStringLiteral("assets/samples/") + name).value(), opts);
        EXPECT_GT(q.size(), 100u);
    }
}

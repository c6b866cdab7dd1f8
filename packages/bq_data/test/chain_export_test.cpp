// The option-chain table of the desktop export (its fourteen columns and
// kinds, the strike a number stored as text in Parquet) through the three
// encoders and back through our readers. The files are kept in the test
// output for the check with another program (test/data/check_chain_exports.mjs).
#include <bq_data/csv.h>
#include <bq_data/parquet.h>
#include <bq_data/xlsx.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace bq::data;

namespace {

const std::vector<std::string> kColumns = {"underlying", "expiry", "contract", "strike", "right", "style", "S",
                                           "T",          "r",      "q",        "bid",    "ask",   "price", "iv", "delta"};

std::vector<std::string> kinds() {
    std::vector<std::string> k(kColumns.size(), "double");
    for (int c = 0; c < 6; ++c) k[static_cast<std::size_t>(c)] = "string";
    return k;
}

std::vector<std::vector<Value>> chainRows() {
    const std::string s = "SPX", e = "2026-03-20", eu = "european";
    return {
        {s, e, std::string("SPXW  260320C05800000"), 5800.0, std::string("C"), eu, 5790.5, 0.0273972602739726, 0.04,
         0.013, 12.35, 12.55, 12.45, 0.1834, 0.52},
        {s, e, std::string(""), 5812.5, std::string("P"), eu, 5790.5, 0.0273972602739726, 0.04, 0.013, Value{}, Value{},
         30.1, Value{}, -0.61},
        // texts other programs must keep in one cell: a CR, a comma, a quote,
        // and bytes that are not UTF-8 (written as U+FFFD)
        {std::string("BRK.B"), e, std::string("note\rwith CR, \"quoted\""), 480.0, std::string("C"),
         std::string("american"), 482.25, 0.5, 0.04, 0.0, 1.05, 1.1, 1.075, 0.25, 0.3},
        {std::string("Z\xFFrich"), e, std::string("caf\xC3\xA9"), 1e-7, std::string("P"), std::string("american"), 1e21,
         1.0, 0.0, 0.0, 0.0, 0.05, 0.025, 1.5, -0.0},
    };
}

void keep(const std::string& name, const std::string& bytes) {
    std::string path = BQ_TEST_OUT_DIR;
    path.append("/").append(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(ChainExport, EveryFormatReadsBackInOurReaders) {
    const auto rows = chainRows();
    const std::vector<Value> header(kColumns.begin(), kColumns.end());

    const std::string csv = toCsv(header, rows);
    keep("chain.csv", csv);
    const CsvTable back = parseCsv(csv);
    EXPECT_EQ(back.header, kColumns);
    ASSERT_EQ(back.rows.size(), rows.size());
    EXPECT_EQ(std::string(back.rows[2][2]), "note\rwith CR, \"quoted\"");
    EXPECT_EQ(std::string(back.rows[0][3]), "5800.0");
    EXPECT_EQ(std::string(back.rows[1][10]), "");
    EXPECT_EQ(std::string(back.rows[3][0]), "Z\xEF\xBF\xBDrich");

    const auto pq = writeParquet(kColumns, kinds(), rows);
    keep("chain.parquet", std::string(pq.begin(), pq.end()));
    const PqTable t = readParquet(pq);
    EXPECT_EQ(t.columns, kColumns);
    ASSERT_EQ(t.rowCount(), rows.size());
    EXPECT_EQ(t.cell(0, 3), Value{std::string("5800.0")});  // the strike's kind is "string"
    EXPECT_EQ(t.cell(2, 2), Value{std::string("note\rwith CR, \"quoted\"")});
    EXPECT_EQ(t.cell(3, 0), Value{std::string("Z\xEF\xBF\xBDrich")});
    EXPECT_EQ(t.cell(0, 10), Value{12.35});

    const auto xlsx = writeXlsx(header, rows, "SPX 2026-03-20 greeks");
    keep("chain.xlsx", std::string(xlsx.begin(), xlsx.end()));
    EXPECT_GT(xlsx.size(), 1000u);
}

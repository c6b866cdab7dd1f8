// Table export: names, kinds, the chain table, and every format opened again
// with a reader (CSV and Parquet with ours; XLSX through our ZIP reader and
// the sheet XML).
#include <bq_shell/desk_theme.h>
#include <bq_desktop/table_export.h>

#include <bq_data/csv.h>
#include <bq_data/parquet.h>
#include <bq_data/xlsx.h>
#include <bq_design_system/display.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>
#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::desktop;
using bq::data::Dataset;
using bq::data::Quote;

namespace {

// The cells of the one sheet of a workbook, row by row; numbers come back as
// doubles, inline strings as texts, gaps as absent cells.
std::vector<std::vector<Cell>> readSheet(const QByteArray& z) {
    // Stays empty when the archive has no such entry. The parser then stops at once with an error
    // and no rows come back, so callers check the row count before they index.
    QByteArray sheet;
    for (const auto& [name, bytes] : bq::data::unzipEntries(std::span<const std::uint8_t>(
             reinterpret_cast<const std::uint8_t*>(z.constData()), static_cast<std::size_t>(z.size()))))
        if (name == "xl/worksheets/sheet1.xml") sheet = QByteArray::fromStdString(bytes);
    EXPECT_FALSE(sheet.isEmpty());
    std::vector<std::vector<Cell>> rows;
    QXmlStreamReader x(sheet);
    // The loop sees one token at a time, so the column and kind read at a "c" element are kept
    // here until the "v" or "t" element inside it brings the value.
    int column = -1;
    bool number = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("row")) rows.emplace_back();
        if (x.isStartElement() && x.name() == QLatin1String("c")) {
            const QString ref = x.attributes().value("r").toString();
            column = 0;
            // The letters of the reference are digits of a base-26 number with A as 1, and the
            // first digit of the row number ends them. "O2" gives 15, so index 14; "AA1" gives 1 *
            // 26 + 1 = 27, so index 26.
            for (QChar c : ref) {
                if (!c.isLetter()) break;
                column = column * 26 + (c.unicode() - 'A' + 1);
            }
            column -= 1;
            // A cell without a "t" attribute holds a number, the default of the sheet format; any
            // other cell is kept as text, whatever its type says.
            number = x.attributes().value("t").isEmpty();
        }
        if (x.isStartElement() && (x.name() == QLatin1String("v") || x.name() == QLatin1String("t"))) {
            const QString text = x.readElementText();
            auto& row = rows.back();
            // Skipped columns are filled with default cells, which count as absent. A row grows
            // just as far as its last written cell, so absent cells at its end make it shorter
            // than the header.
            if (static_cast<int>(row.size()) <= column) row.resize(static_cast<std::size_t>(column) + 1);
            if (number) row[static_cast<std::size_t>(column)] = text.toDouble();
            else row[static_cast<std::size_t>(column)] = text.toStdString();
        }
    }
    // Malformed XML also ends the loop, since atEnd() turns true on an error; without this check a
    // truncated sheet would look like a short one.
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    return rows;
}

// Two quotes that differ where exports can go wrong: the call has a contract, bid and ask, while
// the American put has none of these. Tests count on this order, call at index 0 and put at index
// 1.
Dataset smallBook() {
    Quote a{.underlying = "SPY", .expiry = "2026-12-18", .strike = 600, .call = true, .price = 12.5, .spot = 601.25,
            .T = 0.05, .r = 0.04, .q = 0.01, .bid = 12.4, .ask = 12.6, .contract = std::string("SPY261218C00600000")};
    Quote b{.underlying = "SPY", .expiry = "2026-12-18", .strike = 600, .call = false, .american = true, .price = 10.0,
            .spot = 601.25, .T = 0.05, .r = 0.04, .q = 0.01};
    Dataset ds("book.csv", {a, b}, "file");
    // Computed columns run parallel to the quotes: 0.21 and 0.52 belong to the call, 0.23 and
    // -0.48 to the put.
    ds.computed["iv"] = {0.21, 0.23};
    ds.computed["delta"] = {0.52, -0.48};
    return ds;
}

std::string text(const Cell& c) { return bq::data::valueText(c); }

}  // namespace

TEST(DeskExport, FileBaseReplacesRunsOfOtherCharacters) {
    EXPECT_EQ(exportFileBase("SPY 2025/03 greeks"), "SPY-2025-03-greeks");
    // The two spaces and two slashes form one run and become one hyphen, while underscore, dot,
    // equals sign and hyphen stay as they are.
    EXPECT_EQ(exportFileBase("a  //b_c.d=e-f"), "a-b_c.d=e-f");
    // Letters outside ASCII are replaced too: "ü" gives the first hyphen, and the run "·€" gives
    // the second, which is kept at the end of the name.
    EXPECT_EQ(exportFileBase(QString::fromUtf8("Zürich·€")), "Z-rich-");
}

TEST(DeskExport, KindsComeFromTheFirstTextCell) {
    const std::vector<QString> h{"n", "name", "ts", "time", "empty"};
    // Absent cells are passed over: "name" and "time" are empty in the first row and take their
    // kind from the second. Columns without any text, whether numeric or wholly empty, come out as
    // "double".
    const std::vector<std::vector<Cell>> rows{
        {1.0, Cell{}, std::string("2026-12-01T20:45:00"), Cell{}, Cell{}},
        {2.0, std::string("x"), Cell{}, std::string("2026-12-01T20:45:00"), Cell{}},
    };
    EXPECT_EQ(deriveKinds(h, rows), (std::vector<QString>{"double", "string", "ts", "ts", "double"}));
}

TEST(DeskExport, ChainTableAddsOnlyExtraColumns) {
    const Dataset ds = smallBook();
    // The indices set the row order, so row 0 is the put and row 1 the call. "iv" is already among
    // the 14 fixed columns, at index 13; asking for it adds nothing, and "delta" becomes the
    // fifteenth.
    ExportedTable t = chainTable(ds, {1, 0}, {"iv", "delta"});
    ASSERT_EQ(t.headers.size(), 15u);
    EXPECT_EQ(t.headers.back(), "delta");
    EXPECT_EQ(t.kinds[3], "string");  // the strike is a number stored as text in Parquet
    EXPECT_EQ(t.kinds[6], "double");
    EXPECT_EQ(t.kinds[14], "double");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(text(t.rows[0][4]), "P");
    EXPECT_EQ(text(t.rows[0][5]), "american");
    EXPECT_EQ(text(t.rows[0][2]), "");  // no contract
    EXPECT_TRUE(bq::data::isAbsent(t.rows[0][10]));  // no bid
    EXPECT_DOUBLE_EQ(std::get<double>(t.rows[0][14]), -0.48);
    EXPECT_DOUBLE_EQ(std::get<double>(t.rows[1][13]), 0.21);

    // Extra values by quote index; a missing index or column is absent.
    ExtraColumns extra{{"d_10000", {{0, 0.5}}}};
    // Neither name is a fixed column, so they land at 14 and 15. "d_10000" has a value for quote 0
    // alone, which leaves row 1 absent, and "d_20000" has no values at all.
    t = chainTable(ds, {0, 1}, {"d_10000", "d_20000"}, &extra);
    EXPECT_DOUBLE_EQ(std::get<double>(t.rows[0][14]), 0.5);
    EXPECT_TRUE(bq::data::isAbsent(t.rows[1][14]));
    EXPECT_TRUE(bq::data::isAbsent(t.rows[0][15]));

    // A dataset without "iv" exports an empty "iv" column.
    Dataset bare("b", ds.quotes, "file");
    // The column keeps its place at index 13 even though it was neither asked for nor computed, so
    // the positions of later columns do not depend on the dataset.
    t = chainTable(bare, {0}, {});
    EXPECT_TRUE(bq::data::isAbsent(t.rows[0][13]));
}

TEST(DeskExport, EveryFormatOpensAgain) {
    const Dataset ds = smallBook();
    const ExportedTable t = chainTable(ds, {0, 1}, {"delta"});

    // CSV: the same header, numbers and texts.
    const QByteArray csv = encodeTable("csv", "book", t);
    const bq::data::CsvTable back = bq::data::parseCsv(csv.toStdString());
    ASSERT_EQ(back.header.size(), t.headers.size());
    for (std::size_t c = 0; c < t.headers.size(); ++c) EXPECT_EQ(back.header[c], t.headers[c].toStdString());
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[0][2], "SPY261218C00600000");
    // Numbers are compared by value after parsing, which leaves the writer free in how it spells
    // them.
    EXPECT_DOUBLE_EQ(std::stod(back.rows[0][3]), 600);
    EXPECT_DOUBLE_EQ(std::stod(back.rows[1][14]), -0.48);
    // The put has no bid, and an absent number is written as an empty field, not as 0.
    EXPECT_EQ(back.rows[1][10], "");

    // Parquet: kinds as given; the strike comes back as text, missing numbers as NaN.
    const QByteArray pq = encodeTable("parquet", "book", t);
    const bq::data::PqTable p = bq::data::readParquet(pq.toStdString());
    ASSERT_EQ(p.columns.size(), t.headers.size());
    ASSERT_EQ(p.rowCount(), 2u);
    EXPECT_EQ(p.data[3].kind, bq::data::PqColumn::Kind::Text);
    // The strike has to be taken out as a string: std::get<double> would throw here, because the
    // column's kind is text.
    EXPECT_DOUBLE_EQ(std::stod(std::get<std::string>(p.cell(0, 3))), 600);
    EXPECT_EQ(std::get<std::string>(p.cell(1, 5)), "american");
    EXPECT_DOUBLE_EQ(std::get<double>(p.cell(0, 6)), 601.25);
    EXPECT_DOUBLE_EQ(std::get<double>(p.cell(1, 14)), -0.48);
    const Cell bid = p.cell(1, 10);
    // The absence test must come first: std::get<double> throws on a cell that holds no double,
    // and the short circuit keeps it from being reached.
    EXPECT_TRUE(bq::data::isAbsent(bid) || std::isnan(std::get<double>(bid)));

    // XLSX: header row, then numbers as numbers and texts inline.
    const QByteArray xl = encodeTable("xlsx", "SPY 2025/03 greeks", t);
    const auto rows = readSheet(xl);
    // The header takes row 0, so quote 0 is in rows[1] and the put in rows[2].
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(text(rows[0][0]), "underlying");
    EXPECT_EQ(text(rows[0][14]), "delta");
    EXPECT_DOUBLE_EQ(std::get<double>(rows[1][3]), 600);
    EXPECT_EQ(text(rows[2][4]), "P");
    EXPECT_DOUBLE_EQ(std::get<double>(rows[2][14]), -0.48);
    // The size is tested before the index, because a row from readSheet ends at its last written
    // cell.
    EXPECT_TRUE(rows[2].size() <= 10 || bq::data::isAbsent(rows[2][10]));
}

TEST(DeskExport, FormatDialogAnswersTheChosenOptionOrNone) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    for (const char* choice : {"xlsx", "csv", "parquet"}) {
        // A QCoro task starts running when it is called, so the dialog is already in the window
        // here and its option can be found and activated before the task is awaited.
        auto task = askFormat(&window);
        auto* option = window.findChild<BqHover*>(QStringLiteral("deskExport_") + choice);
        ASSERT_NE(option, nullptr);
        option->activate();
        const std::optional<QString> got = bq::testing::run(std::move(task));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, QString::fromLatin1(choice));
    }
    // Dismissing the layer has to finish the task with no value; a dialog that ignored it would
    // leave the awaiting export hanging.
    auto task = askFormat(&window);
    auto* layer = BqOverlayStack::of(&window)->top();
    ASSERT_NE(layer, nullptr);
    layer->dismiss();
    EXPECT_FALSE(bq::testing::run(std::move(task)).has_value());
}

// exportDialogs() hands out one shared set of dialog functions, which these tests replace with
// their own. The fixture puts the former set back after each test, since the replacements capture
// locals by reference and would dangle in the next test.
class DeskExportFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before the assertion, because GoogleTest runs TearDown even after a fatal failure
        // in SetUp and would otherwise put back a set that was never filled.
        kept_ = exportDialogs();
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override { exportDialogs() = kept_; }
    ExportDialogs kept_;
    QTemporaryDir dir_;
};

TEST_F(DeskExportFlow, SavesUnderTheSuggestedNameAndNotifies) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    QString suggested, title;
    exportDialogs().askFormat = [](QWidget*, const QString&) -> QCoro::Task<std::optional<QString>> { co_return QString("xlsx"); };
    // Stands in for the save dialog: it records what the export proposes and then really writes
    // the file, so the bytes can be opened again below. Returning a path reports a completed save.
    exportDialogs().saveBytes = [&](QWidget*, const QString& t, const QString& name, const QByteArray& bytes) {
        title = t;
        suggested = name;
        const QString path = dir_.filePath(name);
        writeFileAtomically(path, bytes);
        return std::optional<QString>(path);
    };
    const Dataset ds = smallBook();
    bq::testing::run(exportRows(&window, "SPY 2025/03 greeks", ds, {0, 1}, {"iv", "delta"}));
    EXPECT_EQ(title, "Save export");
    EXPECT_EQ(suggested, "SPY-2025-03-greeks.xlsx");
    QFile f(dir_.filePath(suggested));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Three rows are the header and the two quotes.
    EXPECT_EQ(readSheet(f.readAll()).size(), 3u);
    EXPECT_EQ(bqToasts(&window).size(), 1u);
}

TEST_F(DeskExportFlow, TheChainExportSaysItsStrikeIsTextInParquet) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    // the dialog shows the note under its options
    auto task = askFormat(&window, QString::fromUtf8(kChainExportNote));
    auto* note = window.findChild<TextLine*>(QStringLiteral("deskExportNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QString::fromUtf8(kChainExportNote));
    window.findChild<BqHover*>(QStringLiteral("deskExport_csv"))->activate();
    EXPECT_EQ(bq::testing::run(std::move(task)).value_or(QString()), QStringLiteral("csv"));
    // a plain table's dialog has no note
    auto plain = askFormat(&window);
    // The search covers the whole window, so this also needs the first dialog and its note to be
    // gone by now.
    EXPECT_EQ(window.findChild<TextLine*>(QStringLiteral("deskExportNote")), nullptr);
    BqOverlayStack::of(&window)->top()->dismiss();
    // Lets the dismissed dialog's task run to its end while the window still exists.
    bq::testing::run(std::move(plain));
    // the chain export passes it, a plain table export does not
    QStringList notes;
    // Answering none ends the export right after the question, so both calls below record their
    // note without reaching the save dialog.
    exportDialogs().askFormat = [&](QWidget*, const QString& n) -> QCoro::Task<std::optional<QString>> {
        notes << n;
        co_return std::nullopt;
    };
    const Dataset ds = smallBook();
    bq::testing::run(exportRows(&window, "chain", ds, {0}, {"iv"}));
    bq::testing::run(exportTable(&window, "t", {"a"}, {{1.0}}));
    // A table without a note passes an empty string, and the list also fixes that each export asks
    // exactly once.
    EXPECT_EQ(notes, QStringList({QString::fromUtf8(kChainExportNote), QString()}));
}

TEST_F(DeskExportFlow, CancelsSilentlyAndNeverTouchesAGoneScreen) {
    bool saved = false;
    exportDialogs().askFormat = [](QWidget*, const QString&) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    exportDialogs().saveBytes = [&](QWidget*, const QString&, const QString&, const QByteArray&) {
        saved = true;
        return std::optional<QString>();
    };
    QWidget window;
    bq::testing::run(exportTable(&window, "t", {"a"}, {{1.0}}));
    // A cancelled format choice ends the export before the save dialog is reached.
    EXPECT_FALSE(saved);

    // The screen goes away while the dialogs are open: the file is still
    // written, and no notice is attempted on the gone screen.
    auto* screen = new QWidget;
    // Deletes the screen while the export is waiting for the format, so the export may not use its
    // widget pointer afterwards without checking that the widget still lives. The test must not
    // delete the screen again.
    exportDialogs().askFormat = [](QWidget* ctx, const QString&) -> QCoro::Task<std::optional<QString>> {
        delete ctx;
        co_return QString("csv");
    };
    QString written;
    exportDialogs().saveBytes = [&](QWidget* ctx, const QString&, const QString& name, const QByteArray& bytes) {
        // The save dialog gets a null parent in place of a dangling pointer.
        EXPECT_EQ(ctx, nullptr);
        written = dir_.filePath(name);
        writeFileAtomically(written, bytes);
        return std::optional<QString>(written);
    };
    bq::testing::run(exportTable(screen, "gone", {"a", "b"}, {{1.0, std::string("x")}}));
    QFile f(written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Pins the exact CSV bytes: a whole number keeps its ".0", and the last line ends with a
    // newline as well.
    EXPECT_EQ(f.readAll(), QByteArray("a,b\n1.0,x\n"));
}

TEST_F(DeskExportFlow, AFailedSaveIsToldInOneSentence) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    exportDialogs().askFormat = [](QWidget*, const QString&) -> QCoro::Task<std::optional<QString>> { co_return QString("csv"); };
    // the real writer, into a folder that does not exist
    const QString path = dir_.filePath("no/such/folder/t.csv");
    // Returns the path whenever the write comes back, so a failure can reach the export just as an
    // exception from writeFileAtomically.
    exportDialogs().saveBytes = [&](QWidget*, const QString&, const QString&, const QByteArray& bytes) {
        writeFileAtomically(path, bytes);
        return std::optional<QString>(path);
    };
    QCoro::waitFor(exportTable(&window, "t", {"a"}, {{1.0}}));
    const auto toasts = bqToasts(&window);
    ASSERT_EQ(toasts.size(), 1u);
    // Just the start of the sentence is pinned; the reason after the colon is left open.
    EXPECT_TRUE(toasts[0]->accessibleName().startsWith("Could not write " + path + ": "))
        << toasts[0]->accessibleName().toStdString();
    // The failed write must not leave a file under the final name.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(DeskExportFlow, ATableBeyondASheetIsRefusedWithItsSentenceAndNothingSaved) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    bool saved = false;
    exportDialogs().askFormat = [](QWidget*, const QString&) -> QCoro::Task<std::optional<QString>> { co_return QString("xlsx"); };
    exportDialogs().saveBytes = [&](QWidget*, const QString&, const QString&, const QByteArray&) {
        saved = true;
        return std::optional<QString>();
    };
    // One character over the limit: 32,768 against 32,767. The header takes sheet row 1, so the
    // single value sits in A2, the cell named in the notice.
    QCoro::waitFor(exportTable(&window, "long", {"note"}, {{std::string(32'768, 'x')}}));
    // The table is refused while it is being encoded, before a save dialog could ask for a place.
    EXPECT_FALSE(saved);
    const auto toasts = bqToasts(&window);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0]->accessibleName(),
              "An XLSX cell holds at most 32,767 characters, and the text in cell A2 has 32,768; export the table as "
              "CSV or Parquet instead.");
}

namespace {
// A window painted in its scheme's background, as the desktop's pages are.
class SchemeWindow : public QWidget {
protected:
    // The tokens are looked up through the widget, so the fill follows the scope set on this
    // window. The pixel check of the card compares against this colour.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), BqTokens::of(this).bg); }
};
}  // namespace

// The "Export as" card with the chain export's note, and the notice of a
// save that failed, in the window sizes people use and in both schemes: the
// parts sit inside the card one under another, the note is not cut, the
// notice fits the window. The pictures stay in the test output.
TEST_F(DeskExportFlow, TheDialogAndAFailedSaveAreLaidOutInBothSchemes) {
    for (const QSize size : {QSize(1024, 768), QSize(1440, 900)})
        for (const bool dark : {true, false}) {
            const QString tag = QStringLiteral("%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
            SCOPED_TRACE(tag.toStdString());
            SchemeWindow window;
            // Set before the window is shown and the dialog is built, so that both are drawn with
            // the scheme of this pass.
            BqTokens::setScope(&window, dark ? &BqTokens::dark() : &BqTokens::light());
            window.resize(size);
            window.show();
            auto task = askFormat(&window, QString::fromUtf8(kChainExportNote));
            auto* card = window.findChild<QWidget*>(QStringLiteral("deskExportAs"));
            ASSERT_NE(card, nullptr);
            // the picture of the settled dialog, once its entrance has ended
            BqOverlayLayer* layer = BqOverlayStack::of(&window)->top();
            // A picture taken during the entrance would show a half-shown card, and the pixel
            // check would depend on timing.
            ASSERT_TRUE(bq::testing::waitFor([&] { return layer->shownFraction() >= 1.0; }));
            const QImage shot = bq::testing::renderWidget(window, size);
            shot.save(QStringLiteral(BQ_TEST_OUT_DIR "/export_dialog_") + tag + QStringLiteral(".png"));
            // The card's position is mapped into window coordinates, which the pixel lookups in
            // the rendered picture also use.
            const QRect cardAt(card->mapTo(&window, QPoint(0, 0)), card->size());
            EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(cardAt));
            // The first free row under the parts seen so far. QRect::bottom() is the last row
            // inside, hence the + 1 below: a part at top 10 with height 30 has bottom 39, and the
            // next may start at 40.
            int below = 0;
            for (const char* name : {"deskExport_xlsx", "deskExport_csv", "deskExport_parquet", "deskExportNote"}) {
                auto* part = card->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_NE(part, nullptr) << name;
                // geometry() is relative to the parent, so these checks hold as long as the parts
                // are direct children of the card.
                const QRect r = part->geometry();
                EXPECT_GE(r.top(), below) << name << " overlaps the part above it";
                EXPECT_TRUE(card->rect().contains(r)) << name;
                below = r.bottom() + 1;
            }
            auto* note = card->findChild<TextLine*>(QStringLiteral("deskExportNote"));
            // heightForWidth() is what the wrapped text needs at its actual width; a lower widget
            // would cut off its last line.
            EXPECT_GE(note->height(), note->heightForWidth(note->width()));
            // the card is drawn in its scheme: its fill is not the window's background
            EXPECT_NE(shot.pixelColor(cardAt.center().x(), cardAt.top() + 6).rgb(), BqTokens::of(&window).bg.rgb());
            // Closes the dialog and lets its task end before the failure half, so the second
            // picture shows the notice without the card.
            layer->dismiss();
            bq::testing::run(std::move(task));

            exportDialogs().askFormat = [](QWidget*, const QString&) -> QCoro::Task<std::optional<QString>> {
                co_return QString("csv");
            };
            // The path becomes part of the notice's text, so its length bears on whether the
            // notice fits the window.
            const QString path = dir_.filePath("no/such/folder/brindle-quay-chain.csv");
            exportDialogs().saveBytes = [&](QWidget*, const QString&, const QString&, const QByteArray& bytes) {
                writeFileAtomically(path, bytes);
                return std::optional<QString>(path);
            };
            QCoro::waitFor(exportTable(&window, "chain", {"a"}, {{1.0}}));
            const auto toasts = bqToasts(&window);
            // Each pass has its own window, so notices of earlier passes are not counted.
            ASSERT_EQ(toasts.size(), 1u);
            const QRect toastAt = toasts[0]->geometry();
            EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(toastAt));
            const QImage failed = bq::testing::renderWidget(window, size);
            failed.save(QStringLiteral(BQ_TEST_OUT_DIR "/export_failed_") + tag + QStringLiteral(".png"));
            // a failure, not a success: the notice carries the failure's mark at its left edge
            EXPECT_EQ(failed.pixelColor(toastAt.left() + 1, toastAt.center().y()).rgb(), BqTokens::of(&window).bad.rgb());
            // The saver captured this pass's path by reference and must be gone before the path
            // is; if an assertion leaves the loop early, TearDown does the same.
            exportDialogs() = kept_;
        }
}

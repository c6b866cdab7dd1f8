/*
 * Turns a table, or chosen quotes of a dataset, into an Excel, CSV or Parquet file on disk. The
 * quote path first flattens the quotes into a self-contained table and then joins the general
 * path, which asks for the format, encodes the bytes in memory, asks for a file name and writes.
 * The format word picked in the card travels unchanged: it selects the encoder and becomes the
 * file extension. Both questions go through one replaceable pair of functions. The general path
 * owns its data, because the widget that started it may be gone by the time the user answers.
 */
#include <bq_desktop/table_export.h>

#include <bq_shell/desk_theme.h>

#include <bq_data/csv.h>
#include <bq_data/parquet.h>
#include <bq_data/xlsx.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <QFileDialog>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace bq::desktop {

namespace {

// Header names become UTF-8 text cells, the form the CSV and Excel encoders take; Parquet gets
// plain strings instead.
std::vector<bq::data::Value> headerCells(const std::vector<QString>& headers) {
    std::vector<bq::data::Value> out;
    out.reserve(headers.size());
    for (const QString& h : headers) out.emplace_back(h.toStdString());
    return out;
}

// Gives the coroutine in askFormat a signal to wait on. As a Q_OBJECT class declared in a source
// file, it needs the moc include at the end of this file.
class FormatWaiter : public QObject {
    Q_OBJECT
signals:
    void done();
};

class FormatCard : public BqBox {
public:
    explicit FormatCard(QWidget* parent = nullptr)
        : BqBox(BqBoxLook{.fill = &BqTokens::raised, .border = &BqTokens::border, .radius = 6}, parent) {}
};

}  // namespace

// The pair is built on the first call and returned by mutable reference, so assigning to a member
// changes what exportTable calls from then on.
ExportDialogs& exportDialogs() {
    static ExportDialogs d{askFormat, saveBytesWithDialog};
    return d;
}

// Shows the format card and suspends until an option is tapped or the layer goes away. The result
// is "xlsx", "csv" or "parquet", or nothing when no option was tapped.
QCoro::Task<std::optional<QString>> askFormat(QWidget* context, const QString& note) {
    struct State {
        bool finished = false;
        std::optional<QString> result;
    };
    // The handlers below can outlive this coroutine, so they share ownership of the state. The
    // waiter belongs to the coroutine alone, and they reach it through a QPointer that turns null
    // with it.
    auto state = std::make_shared<State>();
    auto waiter = std::make_unique<FormatWaiter>();
    QPointer<FormatWaiter> w(waiter.get());
    auto answer = [state, w](std::optional<QString> v) {
        // The first answer wins. After a tap on CSV the result is "csv", and the empty answer sent
        // when the layer is later destroyed changes nothing.
        if (state->finished) return;
        state->finished = true;
        // The result is stored before the signal is emitted, because the resumed coroutine reads
        // it straight away.
        state->result = std::move(v);
        if (w) emit w->done();
    };

    auto* card = new FormatCard;
    card->setObjectName(QStringLiteral("deskExportAs"));
    card->setFixedWidth(bqIntPx(320));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(bqIntPx(20), bqIntPx(18), bqIntPx(20), bqIntPx(14));
    col->setSpacing(bqIntPx(4));
    col->addWidget(new TextLine(QStringLiteral("Export as"),
                                [](const T& t) { return t.k().text(16, {.height = 1.3, .w = 600}); }, false));
    col->addSpacing(bqIntPx(8));
    // The card is pushed once its options are in it: pushed before, it is
    // measured without them and they are drawn over each other.
    auto guard = std::make_shared<QPointer<BqOverlayLayer>>();
    // The first word of each pair is what encodeTable compares against and what ends the file
    // name; the second is only shown.
    const std::pair<const char*, const char*> options[] = {
        {"xlsx", "Excel workbook (.xlsx)"}, {"csv", "CSV (.csv)"}, {"parquet", "Parquet (.parquet)"}};
    for (const auto& [value, label] : options) {
        const QString v = QString::fromLatin1(value), l = QString::fromUtf8(label);
        auto* option = new BqHover(
            [l](QPainter& p, const BqHover& self, bool hovered, bool) {
                const BqTokens& k = BqTokens::of(&self);
                if (hovered) {
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    p.setBrush(k.hover);
                    p.drawRoundedRect(QRectF(self.rect()), bqPx(4), bqPx(4));
                }
                bqDrawText(p, QRectF(self.rect()).adjusted(bqPx(10), 0, -bqPx(10), 0), k.text(13.5), l);
            },
            BqHover::Options{.onTap =
                                 [answer, guard, v] {
                                     // Answer before closing: the layer's end also answers, with
                                     // nothing, and would otherwise win over the choice.
                                     answer(v);
                                     // The layer does not exist yet when this handler is made, so
                                     // it is looked up through the shared pointer, which is filled
                                     // after the push.
                                     if (*guard) (*guard)->close();
                                 },
                             .focusable = true});
        option->setObjectName(QStringLiteral("deskExport_") + v);
        option->setAccessibleName(l);
        option->setFixedHeight(bqIntPx(36));
        col->addWidget(option);
    }
    if (!note.isEmpty()) {
        col->addSpacing(bqIntPx(6));
        auto* help = new TextLine(note, [](const T& t) { return t.k().text(12.5, {.color = t.ink2()}); });
        help->setObjectName(QStringLiteral("deskExportNote"));
        col->addWidget(help);
    }
    auto* layer = BqOverlayStack::of(context)->push(card);
    *guard = layer;
    QObject::connect(layer, &BqOverlayLayer::dismissed, [answer] { answer(std::nullopt); });
    // Covers a layer deleted without being dismissed; without this the wait below might never end.
    QObject::connect(layer, &QObject::destroyed, [answer] { answer(std::nullopt); });
    layer->fit();
    // An answer that came before this point has already emitted its signal, and waiting for it now
    // would hang.
    if (!state->finished) co_await qCoro(waiter.get(), &FormatWaiter::done);
    co_return state->result;
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed open or
// a short write leaves an existing file as it was. Each failure throws with the path and Qt's
// reason.
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error(("Could not write " + path + ": " + f.errorString() + ".").toStdString());
}

// Nothing returned means the user cancelled; a failed write throws instead, so the caller can tell
// the two apart.
std::optional<QString> saveBytesWithDialog(QWidget* context, const QString& title, const QString& suggestedName,
                                           const QByteArray& bytes) {
    const QString path = QFileDialog::getSaveFileName(context, title, suggestedName);
    if (path.isEmpty()) return std::nullopt;
    writeFileAtomically(path, bytes);
    return path;
}

// Each run of characters outside the kept set becomes one hyphen: "SPX 5/17 (calls)" gives
// "SPX-5-17-calls-". A hyphen already in the name is kept and ends the run, so "a - b" gives
// "a---b".
QString exportFileBase(const QString& name) {
    QString out;
    bool inRun = false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
                          u == '.' || u == '=' || u == '-';
        if (keep) {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += QLatin1Char('-');
            inRun = true;
        }
    }
    return out;
}

// One text cell is enough to make a column text; a column without any, even one with no rows, is
// "double". The names "ts" and "time" matter only for text columns, so a numeric "time" stays
// "double".
std::vector<QString> deriveKinds(const std::vector<QString>& headers, const std::vector<std::vector<Cell>>& rows) {
    std::vector<QString> kinds;
    kinds.reserve(headers.size());
    for (std::size_t c = 0; c < headers.size(); ++c) {
        bool text = false;
        for (const auto& row : rows)
            if (c < row.size() && std::holds_alternative<std::string>(row[c])) {
                text = true;
                break;
            }
        if (!text) kinds.push_back(QStringLiteral("double"));
        else if (headers[c] == QLatin1String("ts") || headers[c] == QLatin1String("time"))
            kinds.push_back(QStringLiteral("ts"));
        else kinds.push_back(QStringLiteral("string"));
    }
    return kinds;
}

// Any format other than "csv" and "parquet" is written as Excel. The kinds are not used for CSV,
// and the name is used only for Excel.
QByteArray encodeTable(const QString& format, const QString& name, const ExportedTable& table) {
    auto bytesOf = [](const std::vector<std::uint8_t>& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
    };
    if (format == QLatin1String("csv")) {
        const std::string text = bq::data::toCsv(headerCells(table.headers), table.rows);
        return QByteArray::fromStdString(text);
    }
    if (format == QLatin1String("parquet")) {
        std::vector<std::string> cols, kinds;
        for (const QString& h : table.headers) cols.push_back(h.toStdString());
        for (const QString& k : table.kinds) kinds.push_back(k.toStdString());
        return bytesOf(bq::data::writeParquet(cols, kinds, table.rows));
    }
    bq::data::XlsxWriteOptions options;
    for (const QString& k : table.kinds) options.kinds.push_back(k.toStdString());
    return bytesOf(bq::data::writeXlsx(headerCells(table.headers), table.rows, name.toStdString(), options));
}

// chainTable fills its rows by position in this order, so a change here needs the same change
// there.
const std::vector<QString>& chainColumns() {
    static const std::vector<QString> c{"underlying", "expiry", "contract", "strike", "right", "style", "S",
                                        "T",          "r",      "q",        "bid",    "ask",   "price", "iv"};
    return c;
}

// The fixed columns come first, then the requested ones not among them: asking for "iv" and
// "delta" adds only "delta", as the fifteenth column.
ExportedTable chainTable(const bq::data::Dataset& ds, const std::vector<int>& indices,
                         const std::vector<QString>& columns, const ExtraColumns* extra) {
    ExportedTable t;
    t.headers = chainColumns();
    std::vector<QString> extras;
    for (const QString& c : columns)
        if (std::find(chainColumns().begin(), chainColumns().end(), c) == chainColumns().end()) extras.push_back(c);
    t.headers.insert(t.headers.end(), extras.begin(), extras.end());
    // Computed columns are indexed like the quotes. A missing column, or one too short for the
    // index, gives an empty cell.
    auto computed = [&](const QString& name, int i) -> Cell {
        auto it = ds.computed.find(name.toStdString());
        if (it == ds.computed.end() || i < 0 || static_cast<std::size_t>(i) >= it->second.size()) return {};
        return it->second[static_cast<std::size_t>(i)];
    };
    auto optional = [](const std::optional<double>& v) -> Cell {
        if (!v) return {};
        return *v;
    };
    for (int i : indices) {
        // An index outside the dataset is skipped, so the table can have fewer rows than indices.
        if (i < 0 || static_cast<std::size_t>(i) >= ds.quotes.size()) continue;
        const bq::data::Quote& q = ds.quotes[static_cast<std::size_t>(i)];
        std::vector<Cell> row{q.underlying,
                              q.expiry,
                              q.contract.value_or(std::string()),
                              q.strike,
                              std::string(q.call ? "C" : "P"),
                              std::string(q.american ? "american" : "european"),
                              q.spot,
                              q.T,
                              q.r,
                              q.q,
                              optional(q.bid),
                              optional(q.ask),
                              q.price,
                              computed(QStringLiteral("iv"), i)};
        for (const QString& c : extras) {
            // When the caller supplies extra values, the dataset's computed columns are not
            // consulted for these names. The values are keyed by quote index, not by row position,
            // and a missing one leaves an empty cell.
            if (extra) {
                auto col = extra->find(c);
                Cell v;
                if (col != extra->end())
                    if (auto at = col->second.find(i); at != col->second.end()) v = at->second;
                row.push_back(v);
            } else {
                row.push_back(computed(c, i));
            }
        }
        t.rows.push_back(std::move(row));
    }
    t.kinds.assign(t.headers.size(), QStringLiteral("double"));
    for (int c = 0; c < 6; ++c) t.kinds[static_cast<std::size_t>(c)] = QStringLiteral("string");
    return t;
}

// The arguments are taken by value because the caller has usually returned while the dialogs are
// still open.
QCoro::Task<void> exportTable(QWidget* context, QString name, std::vector<QString> headers,
                              std::vector<std::vector<Cell>> rows, ExportOptions options) {
    // The widget may be destroyed during the wait, so every notice checks this pointer first.
    QPointer<QWidget> ctx(context);
    const std::optional<QString> format = co_await exportDialogs().askFormat(context, options.note);
    if (!format) co_return;
    const QString base = exportFileBase(name);
    ExportedTable table;
    table.headers = std::move(headers);
    table.rows = std::move(rows);
    table.kinds = options.kinds ? *options.kinds : deriveKinds(table.headers, table.rows);
    // A table that does not fit a sheet is refused before any file is asked
    // for; the user gets the encoder's sentence.
    QByteArray bytes;
    std::optional<QString> refused;
    try {
        bytes = encodeTable(*format, name, table);
    } catch (const bq::data::XlsxLimitError& e) {
        refused = QString::fromUtf8(e.what());
    }
    if (refused) {
        if (ctx) deskNotice(ctx, *refused, BqTone::bad);
        co_return;
    }
    // This task runs on its own: a failed write is told here, never thrown
    // into nobody's hands.
    std::optional<QString> path;
    try {
        // The cleaned name is used only for the suggested file, such as "SPX-chain.csv"; the
        // encoder was given the name as it came.
        path = exportDialogs().saveBytes(ctx, QStringLiteral("Save export"), base + QLatin1Char('.') + *format, bytes);
    } catch (const std::exception& e) {
        if (ctx) deskNotice(ctx, QString::fromUtf8(e.what()), BqTone::bad);
        co_return;
    }
    // A cancelled dialog ends quietly. If only the widget is gone, the file is already written and
    // just the notice is dropped.
    if (!path || !ctx) co_return;
    deskNotice(ctx, QStringLiteral("Saved %1 rows to %2").arg(table.rows.size()).arg(*path));
}

QCoro::Task<void> exportRows(QWidget* context, QString name, const bq::data::Dataset& dataset,
                             std::vector<int> indices, std::vector<QString> columns, ExportRowsOptions options) {
    // Not a coroutine: the table is built here, while the caller's dataset is
    // certainly alive, and the export runs on its own.
    ExportedTable t = chainTable(dataset, indices, columns, options.extra ? &*options.extra : nullptr);
    ExportOptions o;
    // Passing the kinds along keeps exportTable from deriving them from the cells.
    o.kinds = std::move(t.kinds);
    o.note = QString::fromUtf8(kChainExportNote);
    return exportTable(context, std::move(name), std::move(t.headers), std::move(t.rows), std::move(o));
}

}  // namespace bq::desktop

#include "table_export.moc"

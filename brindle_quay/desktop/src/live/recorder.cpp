/*
 * Writes option-chain snapshots to Parquet files and reads them back as one joined table, as rows
 * of earlier days, or as implied volatilities per contract. Recorder fixes its folder once, on
 * construction; add() then turns a dataset into bytes with recordingFile() and stores them under a
 * UTC stamp. The stamps have a fixed width, so the readers get time order inside a recording by
 * sorting paths, and previousDays() takes the day from the file name. ivHistory() goes through a
 * cache shared by the whole process, which has no lock and so must stay on one thread.
 */
#include <bq_desktop/live/recorder.h>

#include <bq_desktop/app_state.h>
#include <bq_desktop/data_folder.h>

#include <bq_core/datetime.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <memory>
#include <unordered_map>

namespace bq::desktop {

namespace {

QString recordingsRoot(const AppState& state) { return QDir(state.dataFolder()).filePath(QStringLiteral("recordings")); }

// The accepted characters include no path separator, so the source stays one folder name when the
// constructor joins it to the root. The length must be 1 to 64, and a letter such as "é" is
// refused because the ranges compare plain code units.
bool validSource(const QString& s) {
    if (s.isEmpty() || s.size() > 64) return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-' ||
              u == '_'))
            return false;
    }
    return true;
}

// The ".parquet" files of a folder, by path ascending.
QStringList parquetFiles(const QString& folder) {
    QDir dir(folder);
    QStringList out;
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (f.filePath().endsWith(QStringLiteral(".parquet"))) out << f.filePath();
    // Callers read this order as time order: stamped names compare as text the way their times do,
    // 20240506T070809Z before 20240506T070810Z.
    std::sort(out.begin(), out.end());
    return out;
}

std::string readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw DeskFileError("Could not read " + path.toStdString() + ": " + f.errorString().toStdString());
    const QByteArray b = f.readAll();
    // The explicit length matters: Parquet bytes can contain zeros, at which a string built from
    // the bare pointer would end.
    return std::string(b.constData(), std::size_t(b.size()));
}

bq::data::PqTable readFile(const QString& path) { return bq::data::readParquet(readBytes(path)); }

// Linear search; of two columns with the same name the first one counts.
std::optional<std::size_t> indexOf(const std::vector<std::string>& columns, const char* name) {
    const auto it = std::find(columns.begin(), columns.end(), name);
    if (it == columns.end()) return std::nullopt;
    return std::size_t(it - columns.begin());
}

// Whether the row belongs to the symbol: its "underlying" is the symbol (a
// file without the column keeps its rows).
bool ofSymbol(const bq::data::PqTable& t, std::optional<std::size_t> col, std::size_t row, const std::string& sym) {
    if (!col) return true;
    const bq::data::Value v = t.data[*col].cell(row);
    // An absent cell matches no symbol, so once the column exists a row has to name the symbol to
    // be kept.
    return !bq::data::isAbsent(v) && bq::data::valueText(v) == sym;
}

// Gives a cell as a double whatever kind it was stored as, with true as 1 and false as 0. Kinds
// not handled here, and text that is not wholly a number, give nullopt.
std::optional<double> numberOf(const bq::data::Value& v) {
    if (const double* d = std::get_if<double>(&v)) return *d;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return double(*i);
    if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (const std::string* s = std::get_if<std::string>(&v)) {
        try {
            std::size_t used = 0;
            const double d = std::stod(*s, &used);
            // stod stops at the first character it cannot use, so the count is compared with the
            // length: "12.5" gives 12.5, while "12.5x" uses 4 of 5 characters and is refused. Text
            // with no number at all, or one out of range, throws and ends in nullopt too.
            if (used == s->size()) return d;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

}  // namespace

QString recordingStamp(const QDateTime& utc) {
    QString iso = QString::fromStdString(bq_core::isoUtcFromMillis(utc.toMSecsSinceEpoch()));
    iso.remove(u'-');
    iso.remove(u':');
    // Without "-" and ":" the date, the "T" and the time take 8 + 1 + 6 = 15 characters, so the
    // cut drops the fraction and zone. 2024-05-06T07:08:09 becomes 20240506T070809; callers add
    // the "Z" themselves.
    return iso.left(15);
}

// The underscores on both sides keep SPY from matching SPYX. The symbol must also follow an
// underscore, so live_SPY_20240506T070809Z matches SPY but SPY_20240506T070809Z does not.
bool recordingOfSymbol(const QString& folder, const QString& symbol) {
    return QFileInfo(folder).fileName().contains(QStringLiteral("_") + symbol + QStringLiteral("_"));
}

Recorder::Recorder(AppState& state, QString source, std::function<QDateTime()> now)
    : state_(state), source_(std::move(source)), now_(std::move(now)) {
    // Must come before the folder name is built, which already calls now_; calling an empty
    // std::function would throw.
    if (!now_) now_ = [] { return QDateTime::currentDateTimeUtc(); };
    if (!validSource(source_))
        throw std::invalid_argument("A recording is named by letters, digits, \".\", \"-\" and \"_\" only.");
    const QString name = source_ + QStringLiteral("_") + recordingStamp(now_()) + QStringLiteral("Z");
    dir_ = QDir(recordingsRoot(state_)).filePath(name);
    // mkpath also creates missing parents, so the first recording makes "recordings" itself. A
    // folder that already exists is accepted, so two recorders of one source created in the same
    // second share it.
    if (!QFileInfo(dir_).isDir() && !QDir().mkpath(dir_))
        throw DeskFileError("Could not create the recording folder " + dir_.toStdString() + ".");
}

std::vector<std::uint8_t> recordingFile(const bq::data::Dataset& dataset, const QString& source,
                                        const QDateTime& addedUtc) {
    const std::size_t n = dataset.quotes.size();
    // The computed columns in code-unit order (std::map order), each checked first.
    std::vector<std::pair<const std::string*, const std::vector<double>*>> computed;
    // Every column is checked before any row is built, so the indexing by quote further down stays
    // in range. Values beyond the number of quotes are ignored. The pairs point into the dataset,
    // which must therefore outlive them.
    for (const auto& [name, values] : dataset.computed) {
        if (values.size() < n)
            throw std::out_of_range("The computed column " + name + " has " + std::to_string(values.size()) +
                                    " values for " + std::to_string(n) + " quotes.");
        computed.emplace_back(&name, &values);
    }
    // Names, kinds and the emplace_back calls of the row loop are three parallel lists: 16 fixed
    // entries, then the computed columns. A column added to one must be added at the same position
    // in the other two.
    std::vector<std::string> columns{"ts",  "underlying", "expiry", "contract", "strike", "right", "style", "bid",
                                     "ask", "mid",        "spot",   "T",        "r",      "q",     "source", "oi"};
    std::vector<std::string> kinds{"ts",     "string", "string", "string", "double", "string", "string", "double",
                                   "double", "double", "double", "double", "double", "double", "string", "double"};
    for (const auto& c : computed) {
        columns.push_back(*c.first);
        kinds.push_back("double");
    }
    const std::string addedIso = bq_core::isoUtcFromMillis(addedUtc.toMSecsSinceEpoch());
    // A non-empty delay is appended to the source text, so "feed" with the delay "15 min" is
    // written as "feed: 15 min" in every row.
    const std::string sourceText = dataset.delay.empty() ? dataset.source : dataset.source + ": " + dataset.delay;
    // A missing bid, ask or open interest is written as NaN in its double column, not as an absent
    // cell.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::vector<bq::data::Value>> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bq::data::Quote& q = dataset.quotes[i];
        std::vector<bq::data::Value> row;
        row.reserve(columns.size());
        // A quote without its own time takes the time of the add, so those rows of a file share
        // one "ts".
        row.emplace_back(q.ts.has_value() ? bq_core::isoUtcFromMicros(q.ts.value().time_since_epoch().count())
                                          : addedIso);
        row.emplace_back(q.underlying.str());
        row.emplace_back(q.expiry.str());
        row.emplace_back(q.contract.has_value() ? q.contract.value().str() : q.label());
        row.emplace_back(q.strike);
        row.emplace_back(std::string(q.call ? "C" : "P"));
        row.emplace_back(std::string(q.american ? "american" : "european"));
        row.emplace_back(q.bid.value_or(nan));
        row.emplace_back(q.ask.value_or(nan));
        row.emplace_back(q.price);
        row.emplace_back(q.spot);
        row.emplace_back(q.T);
        row.emplace_back(q.r);
        row.emplace_back(q.q);
        row.emplace_back(sourceText);
        row.emplace_back(q.oi.value_or(nan));
        // This is the way "iv" gets into a file: ivHistory() finds values only when the dataset's
        // computed columns include one of that name.
        for (const auto& c : computed) row.emplace_back((*c.second)[i]);
        rows.push_back(std::move(row));
    }
    return bq::data::writeParquet(
        columns, kinds, rows,
        bq::data::ParquetWriteOptions{.createdBy = "Brindle Quay Desktop recording (" + source.toStdString() + ")"});
}

void Recorder::add(const bq::data::Dataset& dataset) {
    // The clock is read once, so the file name and the "ts" given to quotes without a time come
    // from the same moment.
    const QDateTime now = now_();
    const std::vector<std::uint8_t> bytes = recordingFile(dataset, source_, now);
    const QString path = QDir(dir_).filePath(recordingStamp(now) + QStringLiteral("Z.parquet"));
    writeFileAtomic(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    // Reached only when the write did not throw. It counts adds, not files: two adds within one
    // second leave one file but raise the count by 2.
    ++frames_;
}

std::vector<RecordingFolder> recordings(const AppState& state) {
    std::vector<RecordingFolder> out;
    const QString root = recordingsRoot(state);
    if (!QFileInfo(root).isDir()) return out;
    for (const QFileInfo& d : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        out.push_back({d.filePath(), int(parquetFiles(d.filePath()).size())});
    // The folder name starts with the source, so the descending order groups by source first; only
    // inside one source does it run from newest to oldest.
    std::sort(out.begin(), out.end(), [](const RecordingFolder& a, const RecordingFolder& b) { return a.folder > b.folder; });
    return out;
}

// Joins the files column by column. Each output column gets one "present" flag per row and one
// entry in the single store that fits its kind, so these vectors must grow together. A file that
// cannot be read throws and ends the whole join; a folder without files gives a table with no
// columns.
bq::data::PqTable readRecording(const QString& folder) {
    bq::data::PqTable out;
    bool first = true;
    for (const QString& path : parquetFiles(folder)) {
        const bq::data::PqTable t = readFile(path);
        if (first) {
            // The first file fixes names, order and kinds. Columns that only later files have are
            // dropped.
            out.columns = t.columns;
            out.data.resize(out.columns.size());
            for (std::size_t c = 0; c < out.columns.size(); ++c) out.data[c].kind = t.data[c].kind;
            first = false;
        }
        // Position of each output column in this file, looked up by name because a later file may
        // order its columns differently; nullopt where it is lacking.
        std::vector<std::optional<std::size_t>> map;
        for (const std::string& c : out.columns) map.push_back(indexOf(t.columns, c.c_str()));
        const std::size_t rows = t.rowCount();
        for (std::size_t c = 0; c < out.columns.size(); ++c) {
            bq::data::PqColumn& dst = out.data[c];
            for (std::size_t r = 0; r < rows; ++r) {
                const bq::data::Value v = map[c] ? t.data[*map[c]].cell(r) : bq::data::Value{};
                const bool present = !bq::data::isAbsent(v);
                dst.present.push_back(present ? 1 : 0);
                // Cells are stored by the column's kind; a later file of another kind keeps its text.
                switch (dst.kind) {
                case bq::data::PqColumn::Kind::Double:
                case bq::data::PqColumn::Kind::Bool:
                    // A present cell that cannot be read as a number stays present and becomes
                    // NaN. An absent one stores 0.0 only to keep the rows aligned, so readers must
                    // look at "present" first.
                    dst.numbers.push_back(present ? numberOf(v).value_or(std::nan("")) : 0.0);
                    break;
                case bq::data::PqColumn::Kind::Text:
                    dst.texts.push_back(present ? bq::data::valueText(v) : std::string());
                    break;
                case bq::data::PqColumn::Kind::Time:
                case bq::data::PqColumn::Kind::Date: {
                    std::int64_t x = 0;
                    if (map[c] && present) {
                        const bq::data::PqColumn& src = t.data[*map[c]];
                        // Times and dates are copied as raw integers, which mean the same only
                        // between equal kinds. With any other kind the cell is turned into an
                        // absent one.
                        if (src.kind == dst.kind) x = src.times[r];
                        else dst.present.back() = 0;
                    }
                    dst.times.push_back(x);
                    break;
                }
                }
            }
        }
    }
    return out;
}

std::vector<RecordedDay> previousDays(const AppState& state, const QString& symbol, const QDateTime& nowUtc,
                                      int* unreadable) {
    const QString today = nowUtc.toUTC().date().toString(Qt::ISODate);
    // Days in the form yyyy-MM-dd sort as text in date order, so walking the map backwards visits
    // the newest day first.
    std::map<QString, std::vector<QString>> kept;  // day -> its paths
    for (const RecordingFolder& r : recordings(state)) {
        if (!recordingOfSymbol(r.folder, symbol)) continue;
        for (const QString& path : parquetFiles(r.folder)) {
            const QString name = QFileInfo(path).fileName();
            if (name.size() < 8) continue;
            // 20240506T070809Z.parquet gives 2024-05-06, the same form as "today", which makes the
            // comparison below work on plain text.
            const QString day = name.left(4) + u'-' + name.mid(4, 2) + u'-' + name.mid(6, 2);
            if (day == today) continue;
            kept[day].push_back(path);
        }
    }
    std::vector<RecordedDay> out;
    const std::string sym = symbol.toStdString();
    // Only days that yielded a readable file count towards the two. If all files of the newest day
    // are damaged, the next two older days can still be returned.
    for (auto it = kept.rbegin(); it != kept.rend() && out.size() < 2; ++it) {
        // The day's latest file that reads; a damaged one is passed over.
        std::vector<QString>& paths = it->second;
        std::sort(paths.begin(), paths.end(), std::greater<>());
        std::optional<bq::data::PqTable> read;
        for (const QString& path : paths) {
            try {
                read = readFile(path);
                break;
            } catch (const std::exception&) {
                // Adds to the caller's count without resetting it, so the caller sets the start
                // value. Files after the first that reads are not opened and so not counted.
                if (unreadable) ++*unreadable;
            }
        }
        if (!read) continue;
        const bq::data::PqTable& t = *read;
        const std::optional<std::size_t> under = indexOf(t.columns, "underlying");
        RecordedDay d{it->first, {}};
        for (std::size_t r = 0; r < t.rowCount(); ++r) {
            if (!ofSymbol(t, under, r, sym)) continue;
            std::map<std::string, bq::data::Value> row;
            // emplace keeps the first value for a name, so of two equally named columns the first
            // wins, as in indexOf().
            for (std::size_t c = 0; c < t.columns.size(); ++c) row.emplace(t.columns[c], t.data[c].cell(r));
            d.rows.push_back(std::move(row));
        }
        // A day whose file holds no row of the symbol is still returned, with empty rows, and
        // takes one of the two places.
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

// What ivHistory needs of one file, kept by path while its size and
// modification time stay the same. Consecutive files of a recording mostly
// list the same contracts in the same order: such files share one list, so
// a repeated call appends each file's values through the rowSlots found for the
// previous file.
struct IvFile {
    // No file has this size, so a new entry, or one whose first read threw, fails the comparison
    // in ivFile() and is read on the next call.
    qint64 size = -1;
    QDateTime modified;
    bool hasColumns = false;  // "contract" and "iv"
    std::shared_ptr<const std::vector<std::string>> contracts;   // per kept row
    std::shared_ptr<const std::vector<std::string>> underlyings; // per kept row; none: no such column
    std::vector<double> iv;                                      // per kept row, finite
};

// The map lives until the process ends. Its entries do not move when others are added, so a
// reference returned by ivFile() stays valid while further files load.
std::unordered_map<std::string, IvFile>& ivCache() {
    static std::unordered_map<std::string, IvFile> cache;
    return cache;
}

// The list shared with the file loaded just before when equal.
template <class List>
std::shared_ptr<const List> shared(List list, std::shared_ptr<const List>& last) {
    // Returning the earlier pointer for equal contents lets ivHistory() recognise an unchanged
    // list by comparing two addresses instead of all its strings.
    if (last && *last == list) return last;
    last = std::make_shared<const List>(std::move(list));
    return last;
}

const IvFile& ivFile(const QFileInfo& info) {
    static std::shared_ptr<const std::vector<std::string>> lastContracts, lastUnderlyings;
    IvFile& f = ivCache()[info.filePath().toStdString()];
    if (f.size == info.size() && f.modified == info.lastModified()) return f;
    IvFile fresh;
    fresh.size = info.size();
    fresh.modified = info.lastModified();
    const bq::data::PqTable t = readFile(info.filePath());  // a damaged file throws; nothing is kept
    const auto contract = indexOf(t.columns, "contract");
    const auto iv = indexOf(t.columns, "iv");
    const auto under = indexOf(t.columns, "underlying");
    // Without both columns the file is still cached, with empty lists, so it is not read again
    // just to find them missing.
    fresh.hasColumns = contract && iv;
    std::vector<std::string> contracts, underlyings;
    if (contract && iv) {
        for (std::size_t r = 0; r < t.rowCount(); ++r) {
            const bq::data::Value v = t.data[*iv].cell(r);
            if (bq::data::isAbsent(v)) continue;
            const std::optional<double> d = numberOf(v);
            // Text that is no number, NaN and infinities are dropped here, so one NaN in a
            // snapshot leaves no gap marker in the contract's series, just one value fewer.
            if (!d || !std::isfinite(*d)) continue;
            // The pushes happen together, after all the checks, so index i means the same row in
            // contracts, underlyings and iv.
            contracts.push_back(bq::data::valueText(t.data[*contract].cell(r)));
            if (under) underlyings.push_back(bq::data::valueText(t.data[*under].cell(r)));
            fresh.iv.push_back(*d);
        }
    }
    fresh.contracts = shared(std::move(contracts), lastContracts);
    if (under) fresh.underlyings = shared(std::move(underlyings), lastUnderlyings);
    // The entry is replaced only once the file has been read in full; a throw above leaves it as
    // it was.
    f = std::move(fresh);
    return f;
}

// Same filter and order as parquetFiles(), but keeps the QFileInfo because ivFile() needs the size
// and modification time.
QFileInfoList parquetInfos(const QString& folder) {
    QFileInfoList out;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (f.filePath().endsWith(QStringLiteral(".parquet"))) out << f;
    std::sort(out.begin(), out.end(), [](const QFileInfo& a, const QFileInfo& b) { return a.filePath() < b.filePath(); });
    return out;
}

}  // namespace

QString unreadableRecordingsText(int files) {
    return QString::number(files) +
           (files == 1 ? QStringLiteral(" recording file could not be read") : QStringLiteral(" recording files could not be read"));
}

IvHistory ivHistory(const AppState& state, const QString& symbol, int* unreadable) {
    IvHistory out;
    const std::string sym = symbol.toStdString();
    // Plain pointers suffice here: the cache entries hold the lists through shared_ptr for as long
    // as this call runs.
    const std::vector<std::string>* slotContracts = nullptr;
    const std::vector<std::string>* slotUnderlyings = nullptr;
    std::vector<std::vector<double>*> rowSlots;  // per row of the files sharing slotContracts
    for (const RecordingFolder& r : recordings(state)) {
        if (!recordingOfSymbol(r.folder, symbol)) continue;
        const QFileInfoList files = parquetInfos(r.folder);
        if (files.isEmpty()) continue;
        // As readRecording: the first file's columns decide (the first that reads).
        std::optional<bool> used;
        for (const QFileInfo& info : files) {
            const IvFile* read = nullptr;
            try {
                read = &ivFile(info);
            } catch (const std::exception&) {
                if (unreadable) ++*unreadable;
                continue;
            }
            const IvFile& f = *read;
            // Set by the first file that reads and kept for the recording: if that file lacks the
            // columns, all later files of the folder are skipped as well.
            if (!used) used = f.hasColumns;
            if (!*used || !f.hasColumns) continue;
            // Slots are looked up again only when a list changed. If two files both list contracts
            // A and B, the second appends its two values without a map lookup. This also carries
            // over from one recording to the next.
            if (f.contracts.get() != slotContracts || f.underlyings.get() != slotUnderlyings) {
                slotContracts = f.contracts.get();
                slotUnderlyings = f.underlyings.get();
                rowSlots.assign(f.contracts->size(), nullptr);
                // Rows of another underlying keep a null slot and are skipped below. The pointers
                // stay valid while new contracts are inserted, because std::map does not move its
                // values.
                for (std::size_t i = 0; i < rowSlots.size(); ++i)
                    if (!f.underlyings || (*f.underlyings)[i] == sym) rowSlots[i] = &out[(*f.contracts)[i]];
            }
            for (std::size_t i = 0; i < rowSlots.size(); ++i)
                if (rowSlots[i]) rowSlots[i]->push_back(f.iv[i]);
        }
    }
    return out;
}

}  // namespace bq::desktop

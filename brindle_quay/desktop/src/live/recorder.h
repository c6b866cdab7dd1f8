#pragma once
// Recordings of live option chains: a Recorder writes each refreshed chain,
// with its computed columns, as one Parquet file of a recording folder under
// "recordings" in the data folder; the readers list the recordings, join one
// recording's files, give the strike plot the last snapshot of the two latest
// earlier days and the workspace the recorded implied volatilities. All
// synchronous, on the UI thread; file and ParquetError failures propagate.
//
// Layout: recordings/<source>_<yyyyMMddTHHmmss>Z/<yyyyMMddTHHmmss>Z.parquet
// (UTC times of the recorder's creation and of each add).
#include <bq_data/parquet.h>
#include <bq_data/quote.h>

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bq::desktop {

class AppState;

// The time texts of the layout: yyyyMMddTHHmmss of a UTC time.
QString recordingStamp(const QDateTime& utc);

class Recorder {
public:
    // Creates the recording folder (and "recordings") now. source names the
    // folder: letters, digits, ".", "-" and "_" only (else
    // std::invalid_argument). Throws DeskFileError when the folder cannot be
    // made. now: the UTC clock (tests).
    Recorder(AppState& state, QString source, std::function<QDateTime()> now = {});

    const QString& source() const { return source_; }
    const QString& dir() const { return dir_; }
    int frames() const { return frames_; }

    // Writes the dataset as the file of this second (replacing one of the
    // same name) and counts it. A computed column shorter than the quotes
    // throws std::out_of_range before anything is written; a write failure
    // (DeskFileError) leaves frames as it was.
    void add(const bq::data::Dataset& dataset);

private:
    AppState& state_;  // kept, never read
    QString source_;
    QString dir_;
    int frames_ = 0;
    std::function<QDateTime()> now_;
};

// The Parquet bytes of one recording file (created-by names the source).
std::vector<std::uint8_t> recordingFile(const bq::data::Dataset& dataset, const QString& source,
                                        const QDateTime& addedUtc);

struct RecordingFolder {
    QString folder;  // full path
    int files = 0;   // entries ending in ".parquet"
};

// The folders under "recordings", by path descending (newest first within a
// source); empty when there is no "recordings" folder.
std::vector<RecordingFolder> recordings(const AppState& state);

// The folder's ".parquet" files in path order joined into one table: the
// first file's columns; a column a later file lacks is absent in its rows.
bq::data::PqTable readRecording(const QString& folder);

struct RecordedDay {
    QString day;  // yyyy-MM-dd (UTC)
    std::vector<std::map<std::string, bq::data::Value>> rows;  // column name to cell
};

// The latest file of each of the two most recent UTC days before today on
// which the symbol was recorded, newest day first; only rows whose
// "underlying" is the symbol.
// A file that cannot be read is passed over (the day's next latest file is
// taken instead) and counted in *unreadable when given.
std::vector<RecordedDay> previousDays(const AppState& state, const QString& symbol,
                                      const QDateTime& nowUtc = QDateTime::currentDateTimeUtc(),
                                      int* unreadable = nullptr);

// Contract to its recorded finite "iv" values: recordings newest first, each
// in time order; only rows whose "underlying" is the symbol. Files are read
// once and kept while their path, size and modification time stay the same.
// A file that cannot be read is passed over and counted in *unreadable when
// given (the first readable file of a recording decides its columns).
using IvHistory = std::map<std::string, std::vector<double>>;
IvHistory ivHistory(const AppState& state, const QString& symbol, int* unreadable = nullptr);

// "1 recording file could not be read", "3 recording files could not be read".
QString unreadableRecordingsText(int files);

// Whether a recording folder's name (not its path) holds "_" + symbol + "_".
bool recordingOfSymbol(const QString& folder, const QString& symbol);

}  // namespace bq::desktop

#pragma once
// Quote files by kind (CSV, gzip-compressed CSV, JSON tables, Parquet, XLSX) and
// the listing of a watched folder.
#include <bq_data/quote.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace bq::desktop {

// A header and rows of cell texts in header order: the input of the
// quote-table import.
struct TextTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// File bytes to quotes, by the lower-cased name's ending: ".parquet"/".pq"
// Parquet, ".xlsx"/".xlsm" (or bytes of a ZIP archive) the first sheet of a
// workbook, ".gz" gzip-compressed CSV, ".json" a JSON table, else CSV. Throws
// what the reader or the import throws (LoadIssue among them).
std::vector<bq::data::Quote> readQuotes(const QString& name, const QByteArray& bytes,
                                        const bq::data::LoadOptions& options);

// The JSON table of a text: a bare list of row objects, or an object's
// "response", "data", "results" or "options" member, else its first list
// member. Throws on text that is not JSON and where no list is in hand.
TextTable jsonTable(std::string_view text);

struct FolderEntry {
    QString path;       // full path
    QString name;       // file name
    QDateTime modified; // last modification
};

// The folder's regular files (links to files included), not recursive, in
// listing order. Throws std::runtime_error when the folder cannot be listed.
std::vector<FolderEntry> listFolder(const QString& path);

}  // namespace bq::desktop

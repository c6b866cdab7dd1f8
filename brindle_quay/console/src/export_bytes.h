#pragma once
// The bytes of a console table export (the History and Greeks pages): CSV
// text or a Parquet file, each column of one type in every row.
#include <bq_core/json.h>

#include <QByteArray>

#include <string>
#include <vector>

namespace bq::console {

// Column kinds of a table of JSON rows: "ts" for the column "ts" (ISO-8601
// texts), "bool" for "is_call" (true/false or 1/0), "string" for a column
// with a text that is not a number in any row, else "double" (texts of
// numbers read as numbers).
std::vector<std::string> exportKinds(const std::vector<std::string>& columns,
                                     const std::vector<const bq_core::Json*>& rows);

// CSV: the cells as they are, except that is_call is always true or false
// (a cell that is neither is empty). Parquet: "ts" a TIMESTAMP (UTC; a text
// that does not read as a time is NULL), is_call BOOLEAN, texts, and doubles
// (NULL where missing); `createdBy` goes into the file's footer.
QByteArray exportTableBytes(const std::vector<std::string>& columns, const std::vector<const bq_core::Json*>& rows,
                            bool parquet, const std::string& createdBy);

}  // namespace bq::console

#pragma once
// Pieces the desk's input pages share (recorders and chains, overnight
// futures, the volatility report, the alerts): member reads, the plain text
// of a value, whole-number rounding that refuses what it cannot round, the
// painted badge and multi-line cells of a table, and the column shapes.
#include <optional>

#include <QPainter>
#include <QString>

#include <bq_core/json.h>
#include <bq_core/json_member.h>
#include <bq_design_system/table.h>
#include <bq_design_system/tokens.h>

namespace bq::gd::inputs {

using bq_core::Json;

// The member of an object, or null (also for a non-object).
const Json& at(const Json& object, const char* key);
// A member that is missing or null.
bool missing(const Json& object, const char* key);
// The plain text of a value; a missing value reads "null".
QString text(const Json& value);
// The value when it is a text equal to word.
bool isText(const Json& value, const char* word);
// The elements of a list as rows (bq_core's): a non-list is empty; an
// element that is not an object becomes an empty object.
using bq_core::objectsOf;
// The rows of a list member (objects of the member).
std::vector<Json> rowsOf(const Json& object, const char* key);
// A number rounded to the nearest whole number, halves away from zero; none
// for a value that is not finite or outside what an integer holds.
std::optional<long long> whole(double value);

// A badge painted in a table cell: the tone's soft fill, an optional dot,
// the text in the tone's colour. An empty text paints nothing.
void paintBadge(QPainter& p, const BqCellContext& cx, const QString& label, BqTone tone, bool dot);
// A text painted at the cell's right in the figure face (size 12), in a
// colour (default ink).
void paintFigure(QPainter& p, const BqCellContext& cx, const QString& label, std::optional<QColor> colour);
// Word-wrapped lines from the top of a box, at most maxLines, the last one
// elided; gives the height used.
double paintLines(QPainter& p, const QRectF& box, const BqTextStyle& style, const QString& label, int maxLines);
// The height paintLines would use.
double linesHeight(const BqTextStyle& style, const QString& label, double width, int maxLines);

// Column shapes over JSON rows.
BqColumn<Json> textColumn(const QString& label, std::function<QString(const Json&)> cell, int flex = 1,
                          bool mono = true);
BqColumn<Json> numberColumn(const QString& label, std::function<QString(const Json&)> cell, int flex = 1);
// A column of the book and fill tables: sorted by its text unless a sort key
// is given.
BqColumn<Json> tableColumn(const char* label, std::function<QString(const Json&)> cell, int flex, bool numeric,
                           bool mono, std::function<BqSortKey(const Json&)> sortKey = nullptr);

}  // namespace bq::gd::inputs

#pragma once
// The user's drawings on a price chart: kinds, anchors, one drawing, and the
// JSON text in which the drawings of one chart are stored.
#include <bq_core/json.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The kind of a drawing. The stored form is the name, never the position.
enum class BqDrawKind { trend, hline, rect, fib, text };

// "BqDrawKind." followed by the kind's name.
QString toString(BqDrawKind kind);

namespace bq_drawings {
// The stored name of a kind: "trend", "hline", "rect", "fib", "text".
std::string_view nameOf(BqDrawKind kind);
// The kind whose name equals the text exactly (case included), or none.
std::optional<BqDrawKind> kindNamed(std::string_view name);
// Whether the kind is drawn between two anchors (a and b).
bool needsB(BqDrawKind kind);
}  // namespace bq_drawings

// A stored drawing with a member of the wrong type; what() says which.
class BqDrawingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One point of a drawing: time in milliseconds since the epoch (UTC; it may
// lie between bars or beyond them) and a price of the price pane.
struct BqAnchor {
    double t = 0;
    double p = 0;

    // {"t": t, "p": p}.
    bq_core::Json toJson() const;
    // Reads {"t", "p"}; throws BqDrawingError when either is missing or not
    // a JSON number.
    static BqAnchor fromJson(const bq_core::Json& value);
    bool operator==(const BqAnchor&) const = default;
};

// One drawing. The layer changes its anchors, text, colour and extend flag in
// place; its kind never changes.
struct BqDrawing {
    BqDrawKind kind = BqDrawKind::trend;
    BqAnchor a;
    std::optional<BqAnchor> b;
    QString text;               // a note's text; empty when there is none
    std::int64_t color = 0;     // palette index, taken modulo the palette when drawn
    bool extend = false;        // a trend runs on to the plot's edge
    QString pane = QStringLiteral("price");

    // The stored object: "k", "a", "b" (when present), "x" (when not empty),
    // "c", "e" (only when true) and "pn", in that order.
    bq_core::Json toJson() const;
    // The drawing a decoded JSON value describes, or none (not an object, no
    // kind of that name, "a" not an object). Throws BqDrawingError on a
    // wrongly typed member: a bad anchor member, "x" or "pn" not a string,
    // "c" not a number or outside the 64-bit range.
    static std::optional<BqDrawing> fromJson(const bq_core::Json& value);
    // Whether the kind needs a b and it is missing: such a drawing can be
    // neither painted nor hit.
    bool lacksB() const { return bq_drawings::needsB(kind) && !b; }
    bool operator==(const BqDrawing&) const = default;
};

namespace bq_drawings {
// The stored text of a chart's drawings: one JSON array in list order.
// Drawings with a non-finite anchor (which JSON cannot carry) are left out.
std::string writeList(const std::vector<const BqDrawing*>& drawings);
std::string writeList(const std::vector<BqDrawing>& drawings);
// Reads a stored text: the drawings of its elements in order, skipping the
// elements that describe none. A text that is not JSON or not an array gives
// nothing; an element with an error ends the reading there (the drawings
// before it stay).
std::vector<BqDrawing> readList(std::string_view text);
}  // namespace bq_drawings

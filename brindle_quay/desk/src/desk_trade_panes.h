#pragma once
// The strategy's trade panes: closed positions, signals and decisions,
// results by entry hour and edge decay by holding time. They take their rows
// or data object as arguments and know nothing of where these come from.
// Each is built once and takes new data in place, so the tables keep their
// sort choice. Also the cell texts they share with the other desk pages (the
// "+A -B" legs text, the first present key).
#include <initializer_list>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <bq_core/json.h>
#include <bq_design_system/table.h>

class QVBoxLayout;
class BqBarChart;
class BqPanel;

namespace bq::gd {

using bq_core::Json;

// The first of the keys that is present and not null, else null.
const Json& firstPresent(const Json& row, std::initializer_list<const char*> keys);
// The text of a value as the desk tables write it: null as "null", a text
// as it is, anything else in its JSON form; a number that is not finite
// (which the wire never carries) as "NaN", "Infinity" or "-Infinity"
// rather than the writer's exception.
QString valueText(const Json& value);
// The legs text of a "legs" list: per leg "+" (its "side" missing or above
// 0) or "-" (anything else) directly followed by the text of its "symbol",
// the legs joined by one space. A non-list gives "", a leg that is not an
// object counts as an empty one.
QString legsText(const Json& legs);
// The table takes the rows (a section answer's, read when it arrived) unless
// they are the rows it holds: most notifications bring the same lists, and a
// refresh that brings them copies nothing and keeps the table as it is.
void updateRows(BqTable<Json>& table, const std::vector<Json>& rows);
// The "What" text of a signal or decision row (scan, skip, other actions).
QString signalWhat(const Json& row);

// The decay chart's bars: values (capture × 100) and labels, and whether any
// bucket holds a trade (none: no panel).
struct DecayBars {
    bool shown = false;
    std::vector<double> values;
    QStringList labels;
};
DecayBars decayBars(const Json& data);
// The value text of a decay bar: 0 decimals and "%".
QString decayValueText(double value);

// Closed positions: at most 60 rows after sorting, "Made" by number.
class ClosedPane : public QWidget {
    Q_OBJECT
public:
    ClosedPane(std::vector<Json> rows, const QString& title, QWidget* parent = nullptr);
    void setRows(std::vector<Json> rows);
    BqTable<Json>* table() const { return table_; }

private:
    BqTable<Json>* table_;
};

// Signals and decisions: at most 80 rows after sorting.
class SignalsPane : public QWidget {
    Q_OBJECT
public:
    SignalsPane(std::vector<Json> rows, const QString& title, const QString& badge, QWidget* parent = nullptr);
    void setRows(std::vector<Json> rows);
    BqTable<Json>* table() const { return table_; }

private:
    BqTable<Json>* table_;
};

// Made vs expected by entry hour ("by_hour" of a data object); nothing,
// zero size, when the list is empty or missing.
class ByHourPane : public QWidget {
    Q_OBJECT
public:
    explicit ByHourPane(const Json& data, QWidget* parent = nullptr);
    void setData(const Json& data);
    bool shown() const { return shown_; }
    BqTable<Json>* table() const { return table_; }

private:
    BqPanel* panel_;
    BqTable<Json>* table_;
    bool shown_ = false;
};

// The edge-decay bar chart ("decay" of a data object); nothing, zero size,
// when no bucket holds a trade.
class DecayPane : public QWidget {
    Q_OBJECT
public:
    explicit DecayPane(const Json& data, QWidget* parent = nullptr);
    void setData(const Json& data);
    bool shown() const { return shown_; }
    BqBarChart* chart() const { return chart_; }
    const DecayBars& bars() const { return bars_; }

private:
    BqPanel* panel_;
    BqBarChart* chart_;
    DecayBars bars_;
    bool shown_ = false;
};

}  // namespace bq::gd

#pragma once
// The three P&L analysis panes over a data object P (a section's object or
// a research object): the cumulative P&L of the paper and shadow books, the
// P&L by underlying, and the comparison of what reaches the broker with its
// capture line. Each is built once and takes new data with setData, so the
// by-underlying table keeps its sort.
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <bq_core/json.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/table.h>

class QVBoxLayout;
class QLabel;
class BqEmpty;

namespace bq::gd {

using bq_core::Json;

// Labels and the two books' cumulative values, all of one length: the
// points of both books sorted by their time text, each book's last value
// carried forward (0 before its first point), never summed.
struct Curves {
    QStringList labels;
    std::vector<double> paper;
    std::vector<double> shadow;
};
Curves curves(const Json& curve);
// "hh:mm" of t(value), the seconds and " ET" dropped (other texts as t gives them).
QString clock(const Json& value);

// Win rate of a by-underlying entry: wins / n, n taken as 1 when missing,
// not a number or zero.
Json winRate(const Json& entry);

// The capture line's parts: none when paper "pnl" or funnel "pnl" is not a
// number, or funnel "pnl" is zero.
struct Capture {
    bool defined = false;
    QString made, of, ratio;
};
Capture captureOf(const Json& P);

class CumulativePane : public QWidget {
    Q_OBJECT
public:
    CumulativePane(const Json& P, QString broker, QWidget* parent = nullptr);
    void setData(const Json& P);
    BqLineChart* chart() const { return chart_; }
    BqEmpty* empty() const { return empty_; }

private:
    QString broker_;
    QVBoxLayout* box_;
    BqLineChart* chart_ = nullptr;
    BqEmpty* empty_ = nullptr;
};

// One table row: the underlying and its entry.
struct UnderlyingRow {
    QString key;
    Json entry;
};

class ByUnderlyingPane : public QWidget {
    Q_OBJECT
public:
    explicit ByUnderlyingPane(const Json& P, QWidget* parent = nullptr);
    void setData(const Json& P);
    BqTable<UnderlyingRow>* table() const { return table_; }

private:
    BqTable<UnderlyingRow>* table_;
};

// One comparison row: name, hover text and the three cells.
struct CompareRow {
    QString name, hover, paper, shadow, all;
};
std::vector<CompareRow> compareRows(const Json& P, const QString& broker);

class ComparePane : public QWidget {
    Q_OBJECT
public:
    ComparePane(const Json& P, QString broker, QWidget* parent = nullptr);
    void setData(const Json& P);
    BqTable<CompareRow>* table() const { return table_; }
    QString captureText() const;

private:
    QString broker_;
    BqTable<CompareRow>* table_;
    QLabel* capture_;
};

}  // namespace bq::gd

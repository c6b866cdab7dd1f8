#pragma once

#include <bq_design_system/tokens.h>

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <span>
#include <vector>

// Headline figures in strips of labelled cells, and a meter bar. Each strip
// is one painted widget that lays itself out from the width it is given and is
// as tall as its content (height for width). Geometry is in logical pixels at
// interface scale 1; BqStripBase::paintEvent applies the interface scale
// (bqUiScale) to the painter in one place, and positions are divided by it on
// the way in.

// The fill colour of a meter at a fraction: bad above 0.9, warning above
// 0.75, else the accent.
QColor bqMeterColor(const BqTokens& t, double fraction);

// The base of the strips: the interface-scale transform and height for width.
class BqStripBase : public QWidget {
    Q_OBJECT
public:
    explicit BqStripBase(QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The content's height at a logical width.
    virtual double logicalHeight(double width) const = 0;

protected:
    virtual void paintStrip(QPainter& p, const BqTokens& t, double width) = 0;
    void paintEvent(QPaintEvent*) override;
    double logicalWidth() const;
};

// One KPI cell.
struct BqKpi {
    QString label;  // shown upper-cased
    QString value;  // already formatted
    std::optional<QString> detail = std::nullopt;
    std::optional<double> meter = std::nullopt;  // a fraction 0..1 drawn as a thin meter
    std::optional<QColor> color = std::nullopt;  // of the figure; default ink
};

// A bordered grid of KPI cells: all in one row from 1100 wide, three columns
// from 640, else two; short rows are filled with empty cells.
class BqKpiStrip : public BqStripBase {
    Q_OBJECT
public:
    explicit BqKpiStrip(std::vector<BqKpi> kpis, QWidget* parent = nullptr);
    void setKpis(std::vector<BqKpi> kpis);

    // Columns for an offered width and a count of KPIs.
    static int columnsFor(double width, int count);
    // The fraction a KPI meter shows: clamped to 0..1, not a number counts as 1.
    static double meterFraction(double value);

    // The cell boxes (borders included) at a logical width, row by row,
    // empty cells included.
    std::vector<QRectF> cellRects(double width) const;
    double logicalHeight(double width) const override;

protected:
    void paintStrip(QPainter& p, const BqTokens& t, double width) override;

private:
    double cellHeight(const BqKpi& k) const;
    double rowHeight(int row, int cols) const;
    std::vector<BqKpi> kpis_;
};

// One metric cell.
struct BqMetric {
    QString label;  // shown upper-cased
    QString value;  // already formatted
    std::optional<QString> detail = std::nullopt;
    std::optional<QString> hint = std::nullopt;  // tooltip of the whole cell
    std::optional<QColor> color = std::nullopt;  // of the figure; default ink
};

// A wrapping grid of metric cells of at least minWidth, in a compact or a
// large form; the large form balances its rows. A cell is never narrower
// than its label and value on one line: where an even share of the row would
// cut them the cell takes what it needs and the others share the rest, and
// where the row cannot hold them all the strip takes fewer columns.
class BqMetricStrip : public BqStripBase {
    Q_OBJECT
public:
    struct Layout {
        int cols = 1;
        double cellWidth = 0;
        int rows = 0;
    };

    BqMetricStrip(std::vector<BqMetric> metrics, double minWidth, bool large = false, QWidget* parent = nullptr);
    void setMetrics(std::vector<BqMetric> metrics);

    // Columns and cell width for a count of metrics at an offered width, by
    // the minimum width alone.
    static Layout layoutFor(int count, double width, double minWidth, bool large);
    // The widths of one row's cells of some needs over `columns` columns of a
    // total width (the empty slots of a short row share it too): an even
    // share when every cell fits in it; empty when the needs pass the total.
    static std::vector<double> rowWidths(std::span<const double> needs, int columns, double total);
    // The cell boxes (their 1-unit top and left borders included) at a width.
    std::vector<QRectF> cellRects(double width) const;
    double logicalHeight(double width) const override;
    // The hint of the cell at a logical position, if any.
    std::optional<QString> hintAt(QPointF logicalPos) const;

protected:
    void paintStrip(QPainter& p, const BqTokens& t, double width) override;
    bool event(QEvent* event) override;

private:
    // The columns in use and each cell's width at a logical width.
    struct Fitted {
        int cols = 1;
        std::vector<double> widths;
    };
    Fitted fitted(double width) const;
    // The width a cell needs for its label and value on one line.
    double need(const BqMetric& m) const;
    double cellHeight(const BqMetric& m, double cellWidth) const;
    int detailLines(const BqMetric& m, double cellWidth) const;
    // Whether a text of the cell is cut at this cell width.
    bool cut(const BqMetric& m, double cellWidth) const;
    std::vector<BqMetric> metrics_;
    double minWidth_;
    bool large_;
};

// A horizontal fill bar for a fraction 0..1: accent, warning above 75 %, bad
// above 90 %. A value that is not finite counts as 0.
class BqMeter : public QWidget {
    Q_OBJECT
public:
    explicit BqMeter(double value, double height = 8, QWidget* parent = nullptr);
    void setValue(double value);
    // The fraction shown.
    static double fraction(double value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double value_;
    double height_;
};

#pragma once

#include <bq_design_system/axis.h>
#include <bq_design_system/tokens.h>

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The kit's three small charts, each painted directly on one widget. They hold
// their values as given (a screen builds or sets new values) and keep only the
// pointer position while the mouse is over them. All geometry is in logical
// pixels at interface scale 1; the painter is scaled by the interface scale
// (bqUiScale) in one place, SmallChart::paintEvent, and pointer positions are
// divided by it on the way in.

// A number formatter for ticks and read-outs.
using BqNumberFormat = std::function<QString(double)>;

// The base of the small charts: the interface-scale transform, the token
// lookup and the one-line text helper.
class BqSmallChart : public QWidget {
    Q_OBJECT
public:
    explicit BqSmallChart(QWidget* parent = nullptr);

    // The widget's size in logical pixels.
    QSizeF logicalSize() const;

    // Lays out one line of text in a style (at interface scale 1) and paints
    // it with its right edge at at.x (alignRight) or centred on it,
    // vertically centred on at.y.
    static void label(QPainter& p, const QString& text, QPointF at, const BqTextStyle& style, bool alignRight);
    // The style's font at interface scale 1 (the painter carries the scale).
    static QFont logicalFont(const BqTextStyle& style);
    static double textWidth(const BqTextStyle& style, const QString& text);

protected:
    // Paints in logical pixels.
    virtual void paintChart(QPainter& p, const BqTokens& t, QSizeF size) = 0;
    void paintEvent(QPaintEvent*) override;
    // A pointer position in logical pixels.
    QPointF logical(QPointF widgetPos) const;
};

// One line of a BqLineChart; a value that is not finite is a gap.
struct BqSeries {
    QString label;
    std::vector<double> values;
    std::optional<QColor> color = std::nullopt;  // none: the tokens' series colour for its index
};

// The options of a BqLineChart.
struct BqLineChartOptions {
    double height = 220;
    BqNumberFormat format = bqCompact;
    bool area = false;
    bool dots = false;
};

// Lines over a row of labelled positions, with an optional area under the
// first line, optional dots, and a read-out of the position under the pointer.
class BqLineChart : public BqSmallChart {
    Q_OBJECT
public:
    using Options = BqLineChartOptions;
    // The value range and plot box of a chart of a given size.
    struct Frame {
        double lo = 0, hi = 1;
        std::vector<double> ticks;
        QRectF plot;
        int n = 0;
        double x(int i) const;
        double y(double v) const;
    };

    BqLineChart(std::vector<BqSeries> series, QStringList labels, Options options = {}, QWidget* parent = nullptr);
    void setData(std::vector<BqSeries> series, QStringList labels);

    static Frame frameFor(const std::vector<BqSeries>& series, int n, QSizeF size);
    Frame frame() const { return frameFor(series_, static_cast<int>(labels_.size()), logicalSize()); }
    // The positions whose labels are drawn.
    static std::vector<int> labelPositions(int n, double plotWidth);

    std::optional<int> hoverIndex() const { return hover_; }
    // The read-out rows for the hover index (empty without one): the label,
    // then per series its label, two spaces and its value's text.
    QStringList readoutRows() const;

    QSize sizeHint() const override;

protected:
    void paintChart(QPainter& p, const BqTokens& t, QSizeF size) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QColor colorOf(const BqTokens& t, int k) const;
    std::vector<BqSeries> series_;
    QStringList labels_;
    Options options_;
    std::optional<int> hover_;
};

// One series of a BqXYChart; points with a coordinate that is not finite are
// ignored.
struct BqXYSeries {
    QString label;
    std::vector<std::pair<double, double>> points;
    bool dots = false;
    bool line = true;  // false: a scatter series
};

// The options of a BqXYChart.
struct BqXYChartOptions {
    double height = 200;
    QString xLabel = QString();  // empty: no caption
    bool yPercent = false;
    bool xTime = false;  // x values are epoch milliseconds
    std::function<std::optional<QString>(double)> xFormat = nullptr;
};

// Series of (x, y) points on a number or time x axis and a number or percent
// y axis, with a legend (two or more series), an optional caption and a
// read-out of the points nearest the pointer.
class BqXYChart : public BqSmallChart {
    Q_OBJECT
public:
    using Options = BqXYChartOptions;
    struct Frame {
        double xmin = 0, xmax = 1, ymin = 0, ymax = 1;
        QRectF plot;  // in the plot box's coordinates
        bool empty = true;
        double x(double v) const;
        double y(double v) const;
    };

    BqXYChart(std::vector<BqXYSeries> series, Options options = {}, QWidget* parent = nullptr);
    void setSeries(std::vector<BqXYSeries> series);

    // The ranges and plot box of series drawn in a plot box of a size.
    static Frame frameFor(const std::vector<BqXYSeries>& series, QSizeF plotBox);
    Frame frame() const;
    // The top of the plot box (below the legend) and the legend's height.
    double plotTop() const;

    // The text of an x value: xFormat's text, else the date (time axis),
    // else bqAxisNum.
    QString fx(double x) const;
    // The text of a y value: bqAxisNum, or a percentage with yPercent.
    QString fy(double y) const;
    // The y grid's values and texts. Where the texts of two neighbouring
    // ticks read the same (a narrow range), every tick is written with the
    // decimals its step needs.
    std::vector<std::pair<double, QString>> yTicks() const;
    // The x values whose texts are drawn.
    std::vector<double> xTickValues() const;

    std::optional<QPointF> pointer() const { return pointer_; }
    // The read-out rows for the pointer (empty when it is not in the plot).
    QStringList readoutRows() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintChart(QPainter& p, const BqTokens& t, QSizeF size) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    struct Readout {
        double xv = 0;
        QStringList rows;
        std::vector<std::pair<int, std::pair<double, double>>> marks;  // series, nearest point
    };
    std::optional<Readout> readout() const;
    // Legend item boxes for a width, and the legend's height.
    std::vector<QRectF> legendItems(double width, double* height) const;
    std::vector<std::vector<std::pair<double, double>>> finitePoints() const;

    std::vector<BqXYSeries> series_;
    Options options_;
    std::optional<QPointF> pointer_;  // in the plot box's coordinates
};

// The options of a BqBarChart.
struct BqBarChartOptions {
    double height = 120;
    BqNumberFormat format = bqCompact;
    std::optional<int> highlight = std::nullopt;
};

// One bar per value, up or down from zero, with an optional highlighted bar.
class BqBarChart : public BqSmallChart {
    Q_OBJECT
public:
    using Options = BqBarChartOptions;
    struct Frame {
        double lo = 0, hi = 1;
        std::vector<double> ticks;
        QRectF plot;
        double y(double v) const;
        double slot(int n) const { return plot.width() / n; }
    };
    struct Bar {
        QRectF rect;
        QColor color;  // with its alpha
    };

    BqBarChart(std::vector<double> values, QStringList labels, Options options = {}, QWidget* parent = nullptr);
    void setData(std::vector<double> values, QStringList labels);

    static Frame frameFor(const std::vector<double>& values, QSizeF size);
    // The bars of a chart of a given size (empty slots have none).
    std::vector<Bar> bars(const BqTokens& t, QSizeF size) const;

    QSize sizeHint() const override;

protected:
    void paintChart(QPainter& p, const BqTokens& t, QSizeF size) override;

private:
    std::vector<double> values_;
    QStringList labels_;
    Options options_;
};

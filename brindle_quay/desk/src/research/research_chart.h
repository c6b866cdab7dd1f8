#pragma once
// The charts of the research registry: ResearchChart (a study's line, bar or
// scatter chart over the XY plot, with category and date axes) and
// ResearchSpark (the study card's sparkline, painted by SparkPainter), with
// researchDay, the label of a day count on a date axis.
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <bq_charts_finance/plot_view.h>
#include <bq_core/json.h>

#include <bq_desk/research/research_parts.h>

class QLabel;
class QPainter;

namespace bq::gd::research {

// "4 Dec 2026" for the day count 20791 (days since 1970-01-01, rounded to the
// millisecond, UTC). A value that is not finite or beyond 100 million days
// has no date: "".
QString researchDay(double x);

// The plot description of a chart object: its series sorted by x (points
// that are not two numbers dropped), the x labels of the categories or of a
// date axis, fixed ticks under the categories, a legend from two series.
BqPlotView researchPlotView(const Json& chart, double height);

class ResearchChartBox;

class ResearchChart : public BqRestyled {
    Q_OBJECT
public:
    explicit ResearchChart(const Json& chart, double height = 340, QWidget* parent = nullptr);
    // A new chart object: the plot keeps its zoom and hover state.
    void setChart(const Json& chart);

    QString title() const;
    QString subtitle() const;
    QString noteText() const;     // "" when hidden
    QString thinnedText() const;  // "" when hidden
    BqPlotViewWidget* plot() const { return plot_; }
    QWidget* plotBox() const;

protected:
    void restyle() override;

private:
    double height_;
    QLabel* title_;
    QLabel* subtitle_;
    ResearchChartBox* box_;
    BqPlotViewWidget* plot_;
    QLabel* note_;
    QLabel* thinned_;
};

// Paints a sparkline: 4-pixel margins, the largest value at the top, a flat
// series widened by 1 either way, a zero line when the values cross zero,
// a 2-pixel line and a dot of radius 3 at the last value.
class SparkPainter {
public:
    SparkPainter(std::shared_ptr<const std::vector<double>> values, QColor lineColor, QColor zeroColor, bool dark);

    void paint(QPainter& painter, QSizeF size) const;
    // Repaints unless the other holds the very same values list, an equal
    // line colour and the same scheme.
    bool shouldRepaint(const SparkPainter& old) const;

    // The geometry paint uses.
    QPointF pointAt(std::size_t i, QSizeF size) const;
    std::optional<double> zeroY(QSizeF size) const;  // none without a zero line

    const std::shared_ptr<const std::vector<double>>& values() const { return values_; }
    const QColor& lineColor() const { return lineColor_; }
    const QColor& zeroColor() const { return zeroColor_; }
    bool dark() const { return dark_; }

private:
    std::shared_ptr<const std::vector<double>> values_;
    QColor lineColor_;
    QColor zeroColor_;
    bool dark_;
    double lo_ = 0, hi_ = 1;
};

class SparkCanvas;

// The card's sparkline: the spark's title (13.5, muted, two lines at most)
// over a 44-pixel canvas; nothing (0 × 0) with fewer than two numbers.
class ResearchSpark : public BqRestyled {
    Q_OBJECT
public:
    static constexpr double kCanvasHeight = 44;
    explicit ResearchSpark(const Json& spark, QWidget* parent = nullptr);
    void setSpark(const Json& spark);

    bool empty() const { return !painter_; }
    const std::optional<SparkPainter>& painter() const { return painter_; }
    QString title() const { return titleText_; }
    QWidget* canvas() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void restyle() override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    friend class SparkCanvas;
    void makePainter();
    int titleHeight(int width) const;

    std::shared_ptr<const std::vector<double>> values_;
    QString titleText_;
    std::optional<SparkPainter> painter_;
    SparkCanvas* canvas_;
};

}  // namespace bq::gd::research

#pragma once
// The desktop's two small canvas charts: a line chart of series over time
// with a hover read-out, and a bar chart of values at x positions with one
// marked x. Both take the width their parent gives them and lay out their
// texts afresh on every paint. Geometry is in logical pixels; the painter is
// scaled by the interface scale.
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace bq::desktop {

struct Series {
    QString name;
    std::vector<double> x;  // epoch milliseconds on time axes
    std::vector<double> y;  // as many as x
    bool dots = false;
};

// The ranges of a line chart: the finite points of all series, widened when
// flat and padded by 6 % in y. None when no point is finite.
struct LineFrame {
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
};
std::optional<LineFrame> lineFrame(const std::vector<Series>& series);

// The value text of a line chart's y axis and read-out.
QString lineYText(double value, bool percent);
// The value text of a bar chart's axis: "B" and "M" with 1 decimal, else 0 decimals.
QString barValueText(double value);

class LineChart : public QWidget {
    Q_OBJECT
public:
    LineChart(std::vector<Series> series, bool percent, int height, QWidget* parent = nullptr);
    const std::vector<Series>& series() const { return series_; }
    bool percent() const { return percent_; }
    std::optional<double> hoverX() const { return hover_; }
    // The read-out at a hover x of a canvas w wide; empty when none is shown.
    QString readout(double w, double hoverX) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;

private:
    std::vector<Series> series_;
    bool percent_;
    int height_;
    std::optional<double> hover_;  // logical x inside the chart
};

class BarChart : public QWidget {
    Q_OBJECT
public:
    BarChart(std::vector<double> x, std::vector<double> values, double markedX, QWidget* parent = nullptr);
    const std::vector<double>& xs() const { return x_; }
    const std::vector<double>& values() const { return values_; }
    double markedX() const { return marked_; }
    // The plot's value range (lo, hi): 0 is always inside.
    std::pair<double, double> valueRange() const;
    // The centre of bar k on a canvas w wide, and its width.
    double barCentre(double w, std::size_t k) const;
    double barWidth(double w) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<double> x_, values_;
    double marked_;
};

}  // namespace bq::desktop

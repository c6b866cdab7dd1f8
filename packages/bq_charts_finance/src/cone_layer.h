#pragma once
// The expected-move cone: drawn right of the last bar of a daily price chart,
// from the last close to the two prices c × e^(∓ iv × √(days / 365)) at the
// expiry, over a lightly shaded future region marked "TO EXPIRY".
#include <bq_charts/controller.h>

#include <QBrush>
#include <QPainterPath>
#include <QPen>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

class BqConeLayer : public BqChartLayer {
public:
    // Trading days per calendar day: the future bars of a daily chart lie
    // days × 252 / 365 bars after the last bar.
    static constexpr double barsPerDay = 252.0 / 365.0;
    static const QString& label();  // "TO EXPIRY"

    BqConeLayer(BqChartPane& pane, BqBars& bars);

    BqChartPane* pane;
    BqBars* bars;
    double iv = std::numeric_limits<double>::quiet_NaN();  // annualised, as a fraction; NaN: no cone
    double days = 30;                                       // calendar days to the expiry
    bool enabled = true;

    // The cone's (low, high) prices at `days`; both NaN without bars or a finite iv.
    std::pair<double, double> ends() const;
    // Puts the two end prices (low first) into the pane's extra autoscale
    // levels while enabled; empties them in any case first.
    void syncScale();

    void paint(BqChartController& controller, QPainter& canvas, QSizeF size) override;
    void detach() override;

    // The texts of the last paint with their boxes, in painting order
    // ("TO EXPIRY", then the high and the low end); readable by tests.
    struct Painted {
        QString text;
        QRectF box;
    };
    const std::vector<Painted>& painted() const { return painted_; }
    const TextCache& texts() const { return cache_; }

private:
    void styles(const BqChartTheme& theme);
    QPainterPath upper_, lower_, area_;
    QPen stroke_;
    QBrush fill_;
    TextCache cache_{64};
    const BqChartTheme* styledFor_ = nullptr;
    std::optional<TextStyle> labelStyle_, valueStyle_;
    std::vector<Painted> painted_;
};

/*
 * Builds a chart with fixed size, bars and scales, so that a test can aim at a bar and a price by
 * pixel. The constructor loads the bars, attaches the pane and the drawing layer, lays the chart
 * out and then pins the scales. The pointer helpers turn pixels into chart pointers and hand them
 * straight to the layer, without a widget. Notes get their text from a queue of answers or from a
 * replacement dialog.
 */
#pragma once
// A chart laid out with fixed scales for the drawing tests: bar i is at
// x = 42 + 10 i, price p at y = 400 - 20 (p - 90) (price pane 0..400).
#include <bq_charts/controller.h>
#include <bq_charts_finance/drawing_layer.h>


#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace drawing_test {

inline std::vector<double> minuteTimes(int n, double t0 = 1.7e12) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) t.push_back(t0 + i * 60000.0);
    return t;
}

struct Chart {
    BqBars bars;
    BqPriceScale scale;
    std::unique_ptr<BqChartController> controller;
    std::shared_ptr<BqMemoryDrawingStore> store = std::make_shared<BqMemoryDrawingStore>();
    std::unique_ptr<BqDrawingLayer> layer;
    std::deque<std::optional<QString>> answers;  // what the note dialog answers, in order
    int asked = 0;
    // When set, the note dialog is this instead of the answers.
    std::function<QCoro::Task<std::optional<QString>>()> ask;

    explicit Chart(std::vector<double> times = minuteTimes(50), bool withPane = true) {
        const std::size_t n = times.size();
        // Every bar is alike, so the magnet tests know its prices: high 102 at y 160, close 101 at
        // y 180.
        std::vector<double> o(n, 100), h(n, 102), l(n, 98), c(n, 101);
        bars.load(times, o, h, l, c);
        controller = std::make_unique<BqChartController>(bars);
        if (withPane) controller->addPane(scale, QString(), {.id = QStringLiteral("price")});
        layer = std::make_unique<BqDrawingLayer>(
            [this]() -> QCoro::Task<std::optional<QString>> {
                ++asked;
                if (ask) co_return co_await ask();
                std::optional<QString> a;
                // With the queue used up the dialog answers none, like a cancelled one.
                if (!answers.empty()) {
                    a = answers.front();
                    answers.pop_front();
                }
                co_return a;
            },
            bars, store);
        controller->addLayer(*layer);
        controller->layout(QSizeF(600, 422));
        // Autoscale would refit the range to the bars; 20 price units over 400 px make 20 px per
        // unit. The right edge at bar 50 puts bar 10 at x 142.
        scale.autoScale = false;
        scale.lo = 90;
        scale.hi = 110;
        controller->timeScale.spacing = 10;
        controller->timeScale.rightEdge = 50;
    }
    // Runs while the layer, scale and bars the controller refers to still exist; by member order
    // the layer would otherwise go before it.
    ~Chart() { controller->dispose(); }

    // Inverts the fixed scales: x 142 gives index 10, y 200 price 100. Outside every pane the
    // price is NaN.
    BqChartPointer at(BqPointerPhase phase, double x, double y) const {
        const BqTimeScale& t = controller->timeScale;
        const int pane = controller->paneAt(y);
        const double price = pane >= 0 ? controller->panes[static_cast<std::size_t>(pane)]->priceScale->valueAt(
                                             y - controller->panes[static_cast<std::size_t>(pane)]->paneRect.top())
                                       : std::numeric_limits<double>::quiet_NaN();
        return BqChartPointer{phase, QPointF(x, y), t.rightEdge - (t.width - x) / t.spacing, price};
    }
    bool send(BqPointerPhase phase, double x, double y) { return layer->pointer(*controller, at(phase, x, y)); }
    // Reports whether the press was handled; the release is sent either way.
    bool click(double x, double y) {
        const bool handled = send(BqPointerPhase::down, x, y);
        send(BqPointerPhase::up, x, y);
        return handled;
    }
    void drag(QPointF from, QPointF to) {
        send(BqPointerPhase::down, from.x(), from.y());
        send(BqPointerPhase::move, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        send(BqPointerPhase::move, to.x(), to.y());
        send(BqPointerPhase::up, to.x(), to.y());
    }
    static double xOf(double bar) { return 42 + 10 * bar; }
    static double yOf(double price) { return 400 - 20 * (price - 90); }
};

}  // namespace drawing_test

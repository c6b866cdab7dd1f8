#include "charts_page.h"

#include <bq_charts/controller.h>
#include <bq_charts/widget.h>
#include <bq_charts_finance/drawing_toolbar.h>
#include <bq_data/synthetic.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/tokens.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QStringList>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace {

// One scheme's chart: candles and volume of the synthetic daily bars, with
// everything the chart view needs owned here.
class SchemeChart : public QWidget {
public:
    SchemeChart(const BqTokens& tokens, const bq::data::Bars& b) {
        BqTokens::setScope(this, &tokens);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, tokens.bg);
        setPalette(pal);
        bars_.load(b.time, b.open, b.high, b.low, b.close, std::span<const double>(b.volume));
        controller_ = std::make_unique<BqChartController>(bars_);
        price_.top = 0.08;
        price_.bottom = 0.18;
        candles_ = std::make_unique<BqCandles>(bars_, QStringLiteral("Price"));
        volume_ = std::make_unique<BqVolume>(bars_, 0.2, QStringLiteral("Vol"));
        auto& pane = controller_->addPane(price_, QStringLiteral("Synthetic daily"), {.id = QStringLiteral("price")});
        pane.add(*candles_);
        pane.add(*volume_);
        // Drawings kept in memory for the gallery's life.
        drawings_ = std::make_unique<BqDrawingLayer>([this] { return askNoteText(this); }, bars_,
                                                     std::make_shared<BqMemoryDrawingStore>());
        controller_->addLayer(*drawings_);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(12, 8, 12, 12);
        auto* title = new QLabel(tokens.isDark ? QStringLiteral("Dark") : QStringLiteral("Light"));
        QPalette tp = title->palette();
        tp.setColor(QPalette::WindowText, tokens.ink2);
        title->setPalette(tp);
        col->addWidget(title);
        col->addWidget(new BqDrawingToolbar(*drawings_));
        view_ = new BqChart(*controller_, false, QStringLiteral("Synthetic daily bars"));
        view_->setTheme(BqChartTheme::forTokens(tokens));
        col->addWidget(view_, 1);
    }
    ~SchemeChart() override {
        delete view_;  // the view goes before the controller and data it shows
        controller_->dispose();
    }
    void setStyle(BqCandleStyle style) {
        candles_->style = style;
        controller_->repaint();
    }

private:
    BqBars bars_;
    BqPriceScale price_;
    std::unique_ptr<BqChartController> controller_;
    std::unique_ptr<BqCandles> candles_;
    std::unique_ptr<BqVolume> volume_;
    std::unique_ptr<BqDrawingLayer> drawings_;
    BqChart* view_ = nullptr;
};

QWidget* chartsPage() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // 1,000 days: enough to pan, zoom and fling by hand
    const bq::data::Bars bars = bq::data::syntheticBars({.n = 1000});
    auto* dark = new SchemeChart(BqTokens::dark(), bars);
    auto* light = new SchemeChart(BqTokens::light(), bars);
    auto style = std::make_shared<BqSegmented*>(nullptr);
    *style = new BqSegmented({{static_cast<int>(BqCandleStyle::candles), QStringLiteral("Candles")},
                              {static_cast<int>(BqCandleStyle::hollow), QStringLiteral("Hollow")},
                              {static_cast<int>(BqCandleStyle::bars), QStringLiteral("Bars")},
                              {static_cast<int>(BqCandleStyle::line), QStringLiteral("Line")},
                              {static_cast<int>(BqCandleStyle::area), QStringLiteral("Area")}},
                             static_cast<int>(BqCandleStyle::candles), [style, dark, light](QVariant v) {
                                 (*style)->setValue(v);
                                 dark->setStyle(static_cast<BqCandleStyle>(v.toInt()));
                                 light->setStyle(static_cast<BqCandleStyle>(v.toInt()));
                             });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 0);
    bar->addWidget(*style);
    bar->addStretch(1);
    col->addLayout(bar);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(dark, 1);
    row->addWidget(light, 1);
    col->addLayout(row, 1);
    return page;
}

}  // namespace

void galleryPages(QWidget& window, QWidget* kit, const QStringList& args) {
    auto* col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* stack = new QStackedWidget;
    stack->addWidget(kit);
    stack->addWidget(chartsPage());
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--page")));
    const int first = at > 0 && at + 1 < args.size() && args[at + 1] == QStringLiteral("charts") ? 1 : 0;
    stack->setCurrentIndex(first);
    auto tabs = std::make_shared<BqTabs*>(nullptr);
    *tabs = new BqTabs({{0, QStringLiteral("Interface kit")}, {1, QStringLiteral("Charts")}}, first,
                       [tabs, stack](QVariant v) {
                           (*tabs)->setValue(v);
                           stack->setCurrentIndex(v.toInt());
                       });
    col->addWidget(*tabs);
    col->addWidget(stack, 1);
}

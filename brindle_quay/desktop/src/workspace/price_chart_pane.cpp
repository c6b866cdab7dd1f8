/*
 * Turns one symbol's daily bars into a candle and volume chart with a header, and works out the
 * volatility, horizon and drawing key for the layers attached to it. The constructor makes the
 * chart data, controller and widgets, starts the engine lookup and builds; follow() and the
 * finished lookup lead to build() again. Each build reads the application state afresh, then
 * either shows a message or loads bars, calls the attach point and refills the header. The layers'
 * answer decides the space right of the last bar, the header chips and the strip below. The
 * destructor must detach the layers before the view and controller go.
 */
#include <bq_desktop/workspace/price_chart_pane.h>

#include <bq_core/numbers.h>

#include <bq_desktop/app_state.h>
#include <bq_desktop/app_state_indicators.h>
#include <bq_shell/desk_theme.h>

#include <bq_charts/controller.h>
#include <bq_charts/series.h>
#include <bq_charts/widget.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/ui_scale.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bq::desktop {

namespace {
using bq_core::kNaN;

// A muted line right-aligned in its width, shown only where it fits whole
// (a stub of it says nothing); the tooltip always has it.
class EndText : public QWidget {
public:
    EndText(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        // With the Ignored policy the row may squeeze the text below its hint, so a long source
        // never widens the header.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setObjectName(QStringLiteral("chartSource"));
        setAccessibleName(text_);
        setToolTip(text_);
    }
    QSize sizeHint() const override { return {bqIntPx(40), bqIntPx(16)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& k = BqTokens::of(this);
        const BqTextStyle style = k.text(11, {.color = k.muted});
        if (bqTextWidth(style, text_) > width()) return;
        bqDrawText(p, QRectF(rect()), style, text_, Qt::AlignRight | Qt::AlignVCenter);
    }

private:
    QString text_;
};
}

// The spot comes from the symbol's first quote, even if that quote is then rejected, and serves
// for all distances. With spot 100, a strike of 102 at 30 days scores 2 + 4.11 = 6.11 and one of
// 105 at 7 days scores 5 + 0.96 = 5.96, so the second ranks nearer.
double coneSigma(const AppState& state, const QString& symbol) {
    const DatasetPtr d = state.datasetFor(symbol);
    if (!d) return kNaN;
    const auto it = d->computed.find("iv");
    if (it == d->computed.end()) return kNaN;
    const auto& iv = it->second;
    const std::string u = symbol.toStdString();
    std::optional<double> spot;
    std::vector<std::pair<double, double>> picks;  // distance, iv
    for (std::size_t i = 0; i < d->quotes.size(); ++i) {
        const auto& q = d->quotes[i];
        if (q.underlying.view() != u) continue;
        if (!spot) spot = q.spot;
        // The iv column may be shorter than the quotes; a row without an entry becomes NaN and is
        // dropped by the next test.
        const double v = i < iv.size() ? iv[i] : kNaN;
        if (!std::isfinite(v) || v <= 0 || q.T < 6.0 / 365) continue;
        picks.push_back({std::abs(q.strike - *spot) + 50 * q.T, v});
    }
    if (picks.empty()) return kNaN;
    // A stable sort keeps quotes of equal score in chain order, so the same data always picks the
    // same four.
    std::stable_sort(picks.begin(), picks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With fewer than four picks the mean is taken over those there are.
    const std::size_t n = std::min<std::size_t>(4, picks.size());
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += picks[i].second;
    return s / static_cast<double>(n);
}

// A T of 7/365 gives 7 days, while half a year (182.5 days) is cut to 60.
double coneDays(std::optional<double> t) { return std::clamp((t ? *t : 30.0 / 365) * 365, 3.0, 60.0); }

// Calendar days become trading bars at 252 a year, plus one bar of margin: 30 days need 30 × 252 /
// 365 + 1, about 21.7 bars.
double chartRightOffset(bool coneEnabled, double days) { return coneEnabled ? days * 252 / 365 + 1 : 3; }

QString drawingKey(const AppState& state, const QString& symbol) {
    return QStringLiteral("workspace/") + state.layoutName() + QStringLiteral("/") + symbol;
}

// A move from 100 to 102 reads +2.00%. Only the plus is added here, since a negative number brings
// its own sign.
QString closeChangeText(double last, double previous) {
    return (last >= previous ? QStringLiteral("+") : QString()) + fmtNum((last - previous) * 100 / previous, 2) +
           QStringLiteral("%");
}

// One slot serves all panes. It is made on first use and returned by reference, so start-up code
// can assign to it whatever the order of static initialisation.
PriceChartAttach& PriceChartPane::attachPoint() {
    static PriceChartAttach slot;
    return slot;
}

std::function<void(PriceChartPane&)>& PriceChartPane::detachPoint() {
    static std::function<void(PriceChartPane&)> slot;
    return slot;
}

PriceChartPane::PriceChartPane(AppState& state, QString symbol, std::optional<double> timeToExpiry, QWidget* parent)
    : QWidget(parent), state_(&state), symbol_(std::move(symbol)), t_(timeToExpiry) {
    bars_ = std::make_unique<BqBars>();
    scale_ = std::make_unique<BqPriceScale>();
    scale_->top = 0.06;
    scale_->bottom = 0.18;
    chart_ = std::make_unique<BqChartController>(*bars_, BqChartOptions{.decimals = 2});
    chart_->initialBars = 120;
    price_ = &chart_->addPane(*scale_, QString(), {.id = QStringLiteral("price"), .minHeight = 60});
    candles_ = std::make_unique<BqCandles>(*bars_, QString(), BqCandleStyle::candles);
    volume_ = std::make_unique<BqVolume>(*bars_, 0.16, QStringLiteral("Vol"));
    price_->add(*candles_);
    price_->add(*volume_);

    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    col_->setSpacing(0);
    header_ = new QWidget;
    header_->setFixedHeight(bqIntPx(26));
    header_->installEventFilter(this);
    headerRow_ = new QHBoxLayout(header_);
    headerRow_->setContentsMargins(bqIntPx(10), 0, bqIntPx(10), 0);
    headerRow_->setSpacing(bqIntPx(10));
    col_->addWidget(header_);
    view_ = new BqChart(*chart_, false, symbol_ + QStringLiteral(" daily price chart"));
    col_->addWidget(view_, 1);
    emptyView_ = new QWidget;
    auto* el = new QVBoxLayout(emptyView_);
    el->setContentsMargins(bqIntPx(14), bqIntPx(12), bqIntPx(14), bqIntPx(12));
    col_->addWidget(emptyView_, 1);
    // This comes after all widgets exist, because a lookup that finishes without suspending calls
    // build() from inside askBackend().
    askBackend();
    build();
}

// The view is deleted by hand because Qt would delete child widgets only in the QWidget
// destructor, after the members holding the controller, series and bars are gone.
PriceChartPane::~PriceChartPane() {
    if (detachPoint()) detachPoint()(*this);
    delete view_;  // the view goes before the controller and the data it shows
    view_ = nullptr;
    chart_->dispose();
}

void PriceChartPane::askBackend() {
    if (!state_) return;
    // The coroutine takes its pointers as parameters, not captures: parameters are copied into its
    // frame, while the lambda object is gone once askBackend() returns.
    QPointer<PriceChartPane> self(this);
    // Shared by the whole state; a failure leaves the pane without studies.
    auto run = [](QPointer<PriceChartPane> self, QPointer<AppState> state) -> QCoro::Task<void> {
        std::shared_ptr<TaBackend> backend;
        try {
            QCoro::Task<std::shared_ptr<TaBackend>> lookup = indicatorsFor(*state);
            backend = co_await lookup;
        } catch (const std::exception&) {
            backend = nullptr;
        }
        // The pane may have been destroyed during the wait, which leaves the guarded pointer null.
        if (!self || !backend) co_return;
        self->backend_ = backend;
        self->build();
    };
    run(self, state_);
}

std::int64_t PriceChartPane::barCount() const { return bars_->length(); }

// Rebuilds even for an unchanged symbol and expiry, which picks up bars or quotes that have
// changed in the state.
void PriceChartPane::follow(const QString& symbol, std::optional<double> timeToExpiry) {
    if (symbol == symbol_ && timeToExpiry == t_) {
        build();
        return;
    }
    symbol_ = symbol;
    t_ = timeToExpiry;
    build();
}

// Can be called again at any time. Chart data is reloaded only when it differs, but the header is
// rebuilt at each call that has bars.
void PriceChartPane::build() {
    if (!state_) return;
    const auto it = state_->bars.find(symbol_);
    const bq::data::Bars* b = it == state_->bars.end() ? nullptr : &it->second;
    // The minimum of ten closes also guarantees the last two closes that the header reads below.
    if (!b || b->close.size() < 10) {
        empty_ = QStringLiteral("No daily bars for ") + symbol_ +
                 QStringLiteral(" in this session. Bars come from your feed or a bars file (Bar indicators).");
        clearDeskLayout(emptyView_->layout());
        auto* l = static_cast<QVBoxLayout*>(emptyView_->layout());
        l->addWidget(new TextLine(empty_, [](const T& t) { return t.text(12, {.color = t.k().muted}); }));
        l->addStretch(1);
        header_->hide();
        view_->hide();
        // The strip is hidden but remembered, so the next build with bars can show it again in its
        // old place.
        if (below_) below_->hide();
        emptyView_->show();
        return;
    }
    empty_.clear();
    emptyView_->hide();
    header_->show();
    view_->show();
    // The address and length tell whether the chart already holds these bars; the length catches a
    // series that grew in place. Other rebuilds, such as the one after the engine lookup, skip the
    // load and reset.
    if (b != loaded_ || static_cast<std::int64_t>(b->close.size()) != loadedLength_) {
        loaded_ = b;
        loadedLength_ = static_cast<std::int64_t>(b->close.size());
        bars_->load(b->time, b->open, b->high, b->low, b->close, std::span<const double>(b->volume));
        chart_->reset();
        ++loads_;
    }
    // These three are set before the attach point runs, so a layer reading them from the pane gets
    // this build's values.
    drawKey_ = drawingKey(*state_, symbol_);
    sigma_ = coneSigma(*state_, symbol_);
    days_ = coneDays(t_);

    PriceChartExtras extras;
    if (attachPoint()) extras = attachPoint()(*this, *chart_, *price_, drawKey_);
    const double offset = chartRightOffset(extras.coneEnabled, days_);
    // The chart jumps to the latest bar only when the offset changes, so a plain rebuild does not
    // undo the user's scrolling. The initial -1 matches no real offset, which makes the first
    // build set it.
    if (offset != rightOffset_) {
        rightOffset_ = offset;
        chart_->timeScale.rightOffset = offset;
        chart_->goLatest();
    }

    // The header: symbol, last close, change, the attached chips, the source.
    clearDeskLayout(headerRow_);
    const double last = b->close.back(), prev = b->close[b->close.size() - 2];
    changeTone_ = last >= prev ? QStringLiteral("ok") : QStringLiteral("bad");
    const bool up = last >= prev;
    auto* title = new TextLine(symbol_ + QString::fromUtf8(" · 1D"),
                               [](const T& t) { return t.text(12, {.mono = true, .w = 600}); }, false, header_);
    auto* close = new TextLine(fmtNum(last, 2), [](const T& t) { return t.text(12, {.mono = true}); }, false, header_);
    auto* change = new TextLine(closeChangeText(last, prev), [up](const T& t) {
        return t.text(11.5, {.color = up ? t.k().ok : t.k().bad, .mono = true});
    }, false, header_);
    headerTexts_ = QStringList{title->text(), close->text(), change->text()};
    for (TextLine* text : {title, close, change}) {
        text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        headerRow_->addWidget(text);
    }
    spareChips_.clear();
    for (QWidget* chip : extras.chips) {
        chip->setParent(header_);
        headerRow_->addWidget(chip, 0, Qt::AlignVCenter);
        // Inserting at the front reverses the order: chips A, B, C are kept as C, B, A.
        spareChips_.insert(spareChips_.begin(), chip);
    }
    const DatasetPtr d = state_->datasetFor(symbol_);
    QString source = backend_ ? QStringLiteral("Engine exact indicators") : QStringLiteral("Indicators need the engine");
    if (d && d->synthetic) source += QString::fromUtf8(" · synthetic bars");
    auto* src = new EndText(source, header_);
    headerTexts_ << source;
    headerRow_->addWidget(src, 1);
    fitHeader();

    // A strip that the layers no longer return is only hidden, as the pane does not own its
    // lifetime.
    if (below_ && below_ != extras.belowHeader) below_->hide();
    below_ = extras.belowHeader;
    if (below_) {
        // The strip is placed once, at index 1 directly under the header; later builds find the
        // pane as its parent and just show it.
        if (below_->parentWidget() != this) {
            below_->setParent(this);
            col_->insertWidget(1, below_);
        }
        below_->show();
    }
    view_->update();
}

void PriceChartPane::fitHeader() {
    std::vector<QWidget*> spare;
    for (const QPointer<QWidget>& chip : spareChips_) spare.push_back(chip.data());
    fitDeskRow(header_, headerRow_, spare);
}

// Refits the chips whenever the header changes width, and passes the event on so the header still
// handles it.
bool PriceChartPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::Resize) fitHeader();
    return QWidget::eventFilter(watched, event);
}

}  // namespace bq::desktop

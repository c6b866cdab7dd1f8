/*
 * Shows a chart of synthetic bars with studies, drawings, live streaming and paint statistics. The
 * constructor turns an option text into settings, wires series, panes and controls together, and
 * load() fills the series in place, so the views built on them stay attached. Saved drawings and
 * the indicator backend arrive later through coroutines; until the backend is there no study can
 * be added. Timer, ticker, picker and file saving come in as replaceable dependencies. Coroutines
 * check a QPointer after waiting, since the screen may have gone, and the destructor takes the
 * views down before the chart they refer to.
 */
#include <bq_charts_screen/charts_screen.h>

#include <bq_app/app_controller.h>
#include <bq_app/open_indicators.h>
#include <bq_platform/platform.h>
#include <bq_app/prefs_drawing_store.h>
#include <bq_app/screen_registry.h>

#include <bq_charts/scales.h>
#include <bq_charts/theme.h>
#include <bq_charts/widget.h>
#include <bq_charts_finance/drawing_toolbar.h>
#include <bq_charts_finance/heikin_ashi.h>
#include <bq_charts_finance/indicator_picker.h>
#include <bq_charts_finance/study_bar.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bq::app {

// ---- Options -----------------------------------------------------------------

namespace {

const std::vector<std::pair<QString, BqCandleStyle>>& styleNames() {
    static const std::vector<std::pair<QString, BqCandleStyle>> v{
        {QStringLiteral("candles"), BqCandleStyle::candles}, {QStringLiteral("hollow"), BqCandleStyle::hollow},
        {QStringLiteral("heikinAshi"), BqCandleStyle::heikinAshi}, {QStringLiteral("bars"), BqCandleStyle::bars},
        {QStringLiteral("line"), BqCandleStyle::line},       {QStringLiteral("area"), BqCandleStyle::area}};
    return v;
}

const std::vector<std::pair<QString, BqScaleMode>>& scaleNames() {
    static const std::vector<std::pair<QString, BqScaleMode>> v{{QStringLiteral("linear"), BqScaleMode::linear},
                                                                {QStringLiteral("log"), BqScaleMode::log},
                                                                {QStringLiteral("percent"), BqScaleMode::percent}};
    return v;
}

}  // namespace

// Reads "key=value" items parted by commas, for example "style=line,scale=log,band=1". Items
// without exactly one equals sign, unknown keys and unknown style, set or scale names are passed
// over and leave the default. Switches are on for "1" alone, so "band=yes" turns the band off.
// When a key is repeated, the last valid value wins.
ChartsOptions parseChartsOptions(const QString& value) {
    ChartsOptions o;
    for (const QString& item : value.split(QLatin1Char(','))) {
        const QStringList kv = item.split(QLatin1Char('='));
        if (kv.size() != 2) continue;
        const QString& k = kv[0];
        const QString& v = kv[1];
        if (k == QLatin1String("style")) {
            for (const auto& [name, s] : styleNames())
                if (name == v) o.style = s;
        } else if (k == QLatin1String("set")) {
            if (auto s = demoSetNamed(v)) o.set = *s;
        } else if (k == QLatin1String("scale")) {
            for (const auto& [name, s] : scaleNames())
                if (name == v) o.scale = s;
        } else if (k == QLatin1String("band")) {
            o.band = v == QLatin1String("1");
        } else if (k == QLatin1String("stream")) {
            o.stream = v == QLatin1String("1");
        } else if (k == QLatin1String("bench")) {
            o.bench = v == QLatin1String("1");
        } else if (k == QLatin1String("studies")) {
            // Kept as text until the backend can look the names up. The comma already parts
            // options, so several studies are joined by a plus here, as in "studies=SMA:20+RSI".
            o.studies = v;
        } else if (k == QLatin1String("picker")) {
            o.picker = v == QLatin1String("1");
        } else if (k == QLatin1String("draw")) {
            o.draw = v == QLatin1String("1");
        }
    }
    if (value.contains(QLatin1String("cross="))) {
        // Matches digits and dots. "cross=0.25" gives 0.25; "cross=1.2.3" matches but is no number
        // and falls back to 0.6; "cross=x" does not match and leaves the crosshair unset.
        static const QRegularExpression re(QStringLiteral("cross=([0-9.]+)"));
        const QRegularExpressionMatch m = re.match(value);
        if (m.hasMatch()) {
            bool ok = false;
            const double f = m.captured(1).toDouble(&ok);
            o.cross = ok ? f : 0.6;
        }
    }
    return o;
}

// Splits at plus signs and commas, drops blank parts and upper-cases names: "sma:20+rsi" gives SMA
// with the number 20 and RSI without one.
ChartsStudyList parseStudyList(const QString& text) {
    ChartsStudyList out;
    for (const QString& part : text.split(QLatin1Char('+')))
        for (const QString& raw : part.split(QLatin1Char(','))) {
            const QString item = raw.trimmed();
            if (item.isEmpty()) continue;
            ChartsStudyItem s;
            const qsizetype colon = item.indexOf(QLatin1Char(':'));
            s.name = (colon < 0 ? item : item.left(colon)).trimmed().toUpper();
            if (colon >= 0) {
                bool ok = false;
                const double v = item.mid(colon + 1).trimmed().toDouble(&ok);
                if (!ok || !std::isfinite(v)) {
                    out.stopped = true;
                    return out;
                }
                s.number = v;
            }
            out.items.push_back(std::move(s));
        }
    return out;
}

// Returns the sample nearest to the rank, without interpolating; p runs from 0 to 1. Ten values at
// 0.95 give 9 * 0.95 = 8.55, rounded to index 9, the largest. No values give 0. The sort works on
// a copy, so the caller's list keeps its order of arrival.
double chartsPct(const std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    std::vector<double> s = values;
    std::sort(s.begin(), s.end());
    const auto i = static_cast<std::size_t>(std::round(static_cast<double>(s.size() - 1) * p));
    return s[std::min(i, s.size() - 1)];
}

QString chartsMs(double ms) { return QString::number(ms, 'f', ms < 10 ? 2 : 1); }

// ---- Timers and dependencies -------------------------------------------------------

namespace {

class QtChartsTimer : public ChartsTimer {
public:
    // Runs from construction on. The timer is also the context object of the connection, so
    // destroying this object ends the callbacks; that is how owners cancel by resetting their
    // pointer.
    QtChartsTimer(int ms, bool repeat, std::function<void()> fire) {
        timer_.setInterval(ms);
        timer_.setSingleShot(!repeat);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire));
        timer_.start();
    }
    void stop() override { timer_.stop(); }

private:
    QTimer timer_;
};

}  // namespace

ChartsTimerFactory qtChartsTimers() {
    return [](int ms, bool repeat, std::function<void()> fire) -> std::unique_ptr<ChartsTimer> {
        return std::make_unique<QtChartsTimer>(ms, repeat, std::move(fire));
    };
}

// Leaves timer, ticker, picker and printer to the screen's constructor, which fills in whichever
// are unset. The backend opener holds the controller by reference, so the controller has to
// outlive the screen that uses these.
ChartsDeps ChartsDeps::forApp(AppController& app) {
    ChartsDeps d;
    d.option = startOption(QStringLiteral("BQ_CHARTS"));
    d.openBackend = [&app] { return openIndicators(app); };
    d.store = std::make_shared<PrefsDrawingStore>(app);
    d.save = [](QString name, QByteArray bytes, QWidget* parent) {
        return saveBytes(std::move(name), std::move(bytes), parent);
    };
    return d;
}

// ---- The statistics panel ---------------------------------------------------------

namespace {

// "label  value": the label (and a status text) muted, the value monospaced.
class StatItem : public QWidget {
public:
    StatItem(QString label, QString value, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
        setValue(std::move(value));
    }
    // An unchanged value returns early, so the panel's regular refresh costs neither a new layout
    // nor a repaint for figures that stand still.
    void setValue(QString value) {
        if (value == value_) return;
        value_ = std::move(value);
        updateGeometry();
        update();
    }
    QString text() const { return value_.isEmpty() ? label_ : label_ + QStringLiteral("  ") + value_; }
    // Measures with the same two styles that paintEvent draws with; change them together. The
    // width is rounded up and given one more pixel, so a text of 57.2 gets 59 and is not clipped.
    QSize sizeHint() const override {
        const BqTokens& k = BqTokens::of(this);
        const BqTextStyle ls = labelStyle(k), vs = valueStyle(k);
        const double w = QFontMetricsF(ls.font()).horizontalAdvance(labelPart()) +
                         QFontMetricsF(vs.font()).horizontalAdvance(value_);
        return {static_cast<int>(std::ceil(w)) + 1, static_cast<int>(std::ceil(std::max(ls.lineBox(), vs.lineBox())))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& k = BqTokens::of(this);
        const BqTextStyle ls = labelStyle(k), vs = valueStyle(k);
        const QString lp = labelPart();
        // The label part includes the two separating blanks, so its width is also where the value
        // starts.
        const double lw = QFontMetricsF(ls.font()).horizontalAdvance(lp);
        bqDrawText(p, QRectF(0, 0, lw + 1, height()), ls, lp, Qt::AlignLeft | Qt::AlignVCenter);
        if (!value_.isEmpty())
            bqDrawText(p, QRectF(lw, 0, width() - lw, height()), vs, value_, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QString labelPart() const { return value_.isEmpty() ? label_ : label_ + QStringLiteral("  "); }
    static BqTextStyle labelStyle(const BqTokens& k) { return k.text(11.5, {.color = k.muted}); }
    static BqTextStyle valueStyle(const BqTokens& k) { return k.mono(11.5, {.color = k.ink2, .height = 1.45}); }
    QString label_;
    QString value_;
};

}  // namespace

// Reads the figures from the screen at once, so the chart and its series must exist already. The
// status item is added last, and refresh() counts on finding it at the back of items_.
ChartsStatsPanel::ChartsStatsPanel(ChartsScreen& screen, const ChartsTimerFactory& timers, QWidget* parent)
    : QWidget(parent), screen_(&screen) {
    setObjectName(QStringLiteral("chartsStats"));
    auto* flow = new BqFlowLayout(this, 18, 4, BqFlowLayout::Align::center);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, value] : screen.statsItems()) {
        auto* item = new StatItem(label, value, this);
        flow->addWidget(item);
        items_.push_back(item);
    }
    auto* status = new StatItem(QString(), QString(), this);
    flow->addWidget(status);
    items_.push_back(status);
    refresh();
    tick_ = timers(500, true, [this] { refresh(); });
}

void ChartsStatsPanel::refresh() {
    const auto figures = screen_->statsItems();
    // Figures are matched to items by position. The bound i + 1 stops before the last item, which
    // is the status line.
    for (std::size_t i = 0; i < figures.size() && i + 1 < items_.size(); ++i)
        static_cast<StatItem*>(items_[i])->setValue(figures[i].second);
    auto* status = static_cast<StatItem*>(items_.back());
    // The status line is a label without a value.
    const QString text = screen_->status().value_or(QString());
    // An item's label is fixed when it is made, so a new status text needs a new item. It takes
    // the old one's place at the end of layout and list, and is hidden when the text is empty.
    if (status->text() != text) {
        delete status;
        auto* fresh = new StatItem(text, QString(), this);
        layout()->addWidget(fresh);
        fresh->setVisible(!text.isEmpty());
        items_.back() = fresh;
    }
}

QStringList ChartsStatsPanel::texts() const {
    QStringList out;
    for (QWidget* w : items_) {
        const QString t = static_cast<StatItem*>(w)->text();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

// ---- The screen --------------------------------------------------------------------

ChartsScreen::ChartsScreen(ChartsDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("chartsScreen"));
    // Timer, ticker, picker and printer are called without a check later on, so gaps are filled
    // before anything uses them. The backend opener, file saving and frame timings may stay unset
    // and are tested where they are used.
    if (!deps_.timer) deps_.timer = qtChartsTimers();
    if (!deps_.ticker) deps_.ticker = [](QWidget* w) { return animationTicker(w); };
    if (!deps_.pick) deps_.pick = &bq_charts_finance::showIndicatorPicker;
    if (!deps_.print)
        deps_.print = [](const QString& line) {
            // Standard output is block-buffered when it is not a terminal: each
            // line goes out at once.
            const QByteArray b = line.toUtf8() + '\n';
            std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), stdout);
            std::fflush(stdout);
        };
    options_ = parseChartsOptions(deps_.option.value_or(QString()));
    set_ = options_.set;
    style_ = options_.style;
    drawShown_ = options_.draw;

    // The band and the profit and loss line are built on references to these series, so the series
    // come first and are refilled by load(), not replaced.
    bid_ = std::make_unique<BqValues>();
    ask_ = std::make_unique<BqValues>();
    pnl_ = std::make_unique<BqValues>();
    chart_ = std::make_unique<BqChartController>(bars_, BqChartOptions{.decimals = 2, .wheelZoom = true});
    priceScale_.top = 0.08;
    // The lower fifth is kept free for the volume bars, which are given the same 0.2 below.
    // setVolumeShown changes this margin when they are hidden.
    priceScale_.bottom = 0.2;
    pnlScale_.top = 0.12;
    pnlScale_.bottom = 0.12;
    price_ = &chart_->addPane(priceScale_, QString::fromUtf8("XYZ · synthetic"),
                              {.id = QStringLiteral("price"), .weight = 3});
    pnlPane_ = &chart_->addPane(pnlScale_, QStringLiteral("Position P&L"), {.id = QStringLiteral("pnl"), .weight = 1});
    candles_ = std::make_unique<BqCandles>(bars_, QStringLiteral("XYZ"), BqCandleStyle::candles);
    volume_ = std::make_unique<BqVolume>(bars_, 0.2, QStringLiteral("Vol"));
    band_ = std::make_unique<BqBand>(*ask_, *bid_, QStringLiteral("Bid / ask"));
    fills_ = std::make_unique<BqMarkers>(bars_, QStringLiteral("Fills"));
    pnlLine_ = std::make_unique<BqBaseline>(*pnl_, QStringLiteral("Position P&L"));
    price_->add(*candles_);
    price_->add(*volume_);
    price_->add(*fills_);
    pnlPane_->add(*pnlLine_);
    // With heikinAshi chosen by option, the converted candles are missing at this point;
    // applyStyle attaches them once the backend has opened.
    candles_->style = style_;
    chart_->setScaleMode(options_.scale, price_);

    // The note callback can be asked after the screen has gone. It then returns a finished task
    // with no text instead of opening a dialog on a dead parent.
    QPointer<ChartsScreen> self(this);
    drawings_ = std::make_unique<BqDrawingLayer>(
        [self]() -> QCoro::Task<std::optional<QString>> {
            if (!self) return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
            return askNoteText(self);
        },
        bars_, deps_.store);
    chart_->addLayer(*drawings_);
    connect(drawings_.get(), &BqDrawingLayer::changed, this, [this] { chart_->repaint(); });
    ticker_ = deps_.ticker(this);

    // --- the view ---
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(bqIntPx(16), bqIntPx(14), bqIntPx(16), bqIntPx(12));
    col->setSpacing(bqIntPx(10));
    col->addWidget(new BqPageHeader(QStringLiteral("Charts"), QString(),
                                    QStringLiteral("Synthetic series, not market data")));

    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("chartsControls"));
    auto* flow = new BqFlowLayout(controls, 10, 8, BqFlowLayout::Align::center);
    flow->setContentsMargins(0, 0, 0, 0);
    std::vector<BqChoice> styles;
    // The position of a label is cast straight to BqCandleStyle, so this order has to be that of
    // the enum. The scale and set choices below depend on their enums in the same way.
    const char* styleLabels[] = {"Candles", "Hollow", "Heikin-Ashi", "Bars", "Line", "Area"};
    for (int i = 0; i < 6; ++i) styles.push_back({i, QString::fromUtf8(styleLabels[i])});
    flow->addWidget(new BqSegmented(styles, static_cast<int>(style_), [this](const QVariant& v) {
        setStyle(static_cast<BqCandleStyle>(v.toInt()));
    }));
    flow->addWidget(new BqSegmented({{0, QStringLiteral("Linear")}, {1, QStringLiteral("Log")}, {2, QStringLiteral("%")}},
                                    static_cast<int>(options_.scale), [this](const QVariant& v) {
                                        chart_->setScaleMode(static_cast<BqScaleMode>(v.toInt()), price_);
                                    }));
    setSelect_ = new BqSelect({{0, QStringLiteral("Daily, 2 years")},
                               {1, QStringLiteral("1 minute, 10 sessions")},
                               {2, QStringLiteral("1 minute, 1,000,000 bars")}},
                              static_cast<int>(set_), [this](const QVariant& v) {
                                  switchSet(static_cast<DemoSet>(v.toInt()));
                              });
    flow->addWidget(setSelect_);
    flow->addWidget(new BqCheck(true, [this](bool on) { setVolumeShown(on); }, QStringLiteral("Volume")));
    flow->addWidget(new BqCheck(options_.band, [this](bool on) { setBandShown(on); }, QStringLiteral("Bid / ask")));
    flow->addWidget(new BqCheck(true, [this](bool on) { setFillsShown(on); }, QStringLiteral("Fills")));
    // Starts unticked even when streaming was asked for: afterFirstFrame switches it on, and
    // toggleStream then ticks the box.
    streamCheck_ = new BqCheck(false, [this](bool on) { toggleStream(on); }, QStringLiteral("Stream"));
    flow->addWidget(streamCheck_);
    flow->addWidget(new BqCheck(drawShown_, [this](bool on) { setDrawShown(on); }, QStringLiteral("Draw")));
    flow->addWidget(new BqButton(QStringLiteral("Reset view"), [this] { chart_->reset(); }, {.kind = BqButtonKind::secondary}));
    flow->addWidget(new BqButton(QStringLiteral("Snapshot"), [this] { snapshot(); },
                                 {.icon = &BqIcons::dl, .kind = BqButtonKind::secondary}));
    col->addWidget(controls);

    studyBar_ = new BqStudyBar({}, {}, QStringLiteral("Indicators need the engine (starting…)"), this);
    col->addWidget(studyBar_);
    // Holds the toolbar's place between study bar and chart, since the toolbar itself is made when
    // drawing is first switched on.
    toolbarSlot_ = new QWidget(this);
    auto* slotCol = new QVBoxLayout(toolbarSlot_);
    slotCol->setContentsMargins(0, 0, 0, 0);
    col->addWidget(toolbarSlot_);

    auto* box = new BqBox(BqBoxLook{.fill = &BqTokens::surface, .border = &BqTokens::line, .radius = 4}, this);
    auto* boxCol = new QVBoxLayout(box);
    boxCol->setContentsMargins(1, 1, 1, 1);
    chartView_ = new BqChart(*chart_, true, QStringLiteral("XYZ price chart"), box);
    boxCol->addWidget(chartView_);
    col->addWidget(box, 1);

    // --- start ---
    load();
    // Made after load() so that its first figures and status are those of the loaded bars. Until
    // here stats_ is null, which setStatus allows for.
    stats_ = new ChartsStatsPanel(*this, deps_.timer, this);
    col->addWidget(stats_);
    setDrawShown(drawShown_);
    listenToFrames();
    if (options_.band) setBandShown(true);
    // A zero delay runs the callback once control is back in the event loop, after the constructor
    // has finished.
    firstFrame_ = deps_.timer(0, false, [this] { afterFirstFrame(); });
    if (options_.bench) {
        warmup_ = true;
        benchTimer_ = deps_.timer(2000, true, [this] { benchTick(); });
    }
    startBackend();
}

void ChartsScreen::listenToFrames() {
    // The frames are those of the top-level window the screen ends up in: a
    // page is often made before it is placed there.
    if (!deps_.frameTimings || !window()->isWindow() || window() == this) return;
    FrameTimingsHub* hub = FrameTimingsHub::of(this);
    // Both the constructor and showEvent come through here. The same hub means the screen is
    // registered already; a second registration would count each frame twice. After a move to
    // another window the old registration is dropped first.
    if (hub == hub_) return;
    if (hub_) hub_->remove(timingsId_);
    hub_ = hub;
    QPointer<ChartsScreen> self(this);
    timingsId_ = hub->add([self](const std::vector<FrameTiming>& batch) {
        if (self) self->onTimings(batch);
    });
}

void ChartsScreen::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    listenToFrames();
}

ChartsScreen::~ChartsScreen() {
    if (hub_) hub_->remove(timingsId_);
    // The timers and the ticker call back with a bare this, so they end before anything they touch
    // is taken apart.
    firstFrame_.reset();
    crossTimer_.reset();
    benchTimer_.reset();
    ticker_.reset();
    // The views refer to the studies, the layer and the controller: they go first.
    delete stats_;
    delete studyBar_;
    delete toolbar_;
    delete chartView_;
    // Studies, then the converted candles, are detached while the controller still exists; the
    // controller is disposed of last.
    for (auto& s : studies_) s->remove();
    studies_.clear();
    if (ha_) ha_->dispose();
    chart_->dispose();
}

std::vector<BqStudy*> ChartsScreen::studies() const {
    std::vector<BqStudy*> out;
    for (const auto& s : studies_) out.push_back(s.get());
    return out;
}

void ChartsScreen::setStatus(std::optional<QString> text) {
    status_ = std::move(text);
    if (stats_) stats_->refresh();
}

// Refills the series in place, seeds fills and profit and loss from the new bars, then resets the
// view and the paint statistics. Studies and panes stay as they are.
void ChartsScreen::load() {
    QElapsedTimer sw;
    sw.start();
    feed_.reseed();
    feed_.fill(bars_, set_, *ask_, *bid_);
    position_ = seedFills(bars_, *fills_, *pnl_);
    chart_->initialBars = demoSetInfo(set_).shown;
    chart_->reset();
    chart_->timeScale.follow = true;
    // Before the first layout, that layout shows the bars.
    if (!(chart_->timeScale.width > 1)) chart_->fitted = false;
    chart_->stats.reset();
    // The set's name is part of the key, so drawings made on daily bars do not turn up on the
    // minute bars.
    const QString key = QStringLiteral("charts/XYZ/") + demoSetName(set_);
    // The raised counter marks this load as the latest. If a second load follows while the first
    // still waits for its drawings, the first resumes with 1 against a current 2 and leaves the
    // layer alone.
    useDrawings(key, ++loadGeneration_);
    setStatus(bq_charts::formatCompact(static_cast<double>(bars_.length())) + QStringLiteral(" bars loaded in ") +
              QString::number(sw.elapsed()) + QStringLiteral(" ms"));
}

// The key is taken by value, because the coroutine still compares it after load() has returned and
// its local is gone.
QCoro::Task<> ChartsScreen::useDrawings(QString key, std::uint64_t generation) {
    QPointer<ChartsScreen> self(this);
    co_await drawings_->use(key);
    // A later load (a quick switch of set) owns the layer now.
    if (!self || generation != loadGeneration_ || drawings_->chartKey() != key) co_return;
    if (options_.draw) putDemoDrawings();
}

void ChartsScreen::putDemoDrawings() {
    std::vector<BqDrawing> d = demoDrawings(bars_);
    if (d.empty()) return;
    drawings_->putDrawings(std::move(d));
    chart_->repaint();
}

void ChartsScreen::switchSet(DemoSet set) {
    // Streaming writes to the same bars that load() refills, so it stops first and stays off until
    // it is switched on again.
    if (streaming_) toggleStream(false);
    set_ = set;
    if (setSelect_) setSelect_->setValue(static_cast<int>(set));
    load();
}

void ChartsScreen::setStyle(BqCandleStyle style) {
    style_ = style;
    applyStyle();
}

// Safe to repeat: the converter is made on first need and then kept, because the candles hold a
// pointer into it. Without a backend the style is still set, and startBackend calls this again
// when the backend is there.
void ChartsScreen::applyStyle() {
    if (style_ == BqCandleStyle::heikinAshi && backend_) {
        if (!ha_) ha_ = std::make_unique<EngineHeikinAshi>(backend_, bars_);
        candles_->setHeikinAshi(&ha_->candles());
    }
    candles_->style = style_;
    chart_->repaint();
}

// Runs up to its first wait within the constructor, then resumes from the event loop. An opener
// that throws counts as no backend: the screen goes on working, without an add action for studies.
QCoro::Task<> ChartsScreen::startBackend() {
    QPointer<ChartsScreen> self(this);
    if (!deps_.openBackend) co_return;
    std::shared_ptr<TaBackend> backend;
    try {
        backend = co_await deps_.openBackend();
    } catch (...) {
        backend = nullptr;
    }
    if (!self || !backend) co_return;
    backend_ = backend;
    refreshStudyBar();
    applyStyle();
    const ChartsStudyList list = parseStudyList(options_.studies);
    for (const ChartsStudyItem& item : list.items) {
        const TaFunctionInfo* info = backend_->find(item.name);
        if (!info) continue;
        TaParams params;
        // The number goes to the function's first parameter: "SMA:20" sets that one to 20 and
        // passes no others. For a function without parameters it is dropped, and the study is
        // added all the same.
        if (item.number && !info->params.empty()) params[info->params.front().name] = *item.number;
        addStudy(StudyChoice(info->name, params, bq_charts_finance::defaultPlace(*info)));
    }
    if (options_.picker && !list.stopped) pick(nullptr);
}

// Hands the bar plain pointers to the studies, so it has to run after each change to studies_;
// otherwise the bar would keep chips for studies that are gone.
void ChartsScreen::refreshStudyBar() {
    if (!studyBar_) return;
    BqStudyBar::Actions a;
    if (backend_) a.add = [this] { pick(nullptr); };
    a.edit = [this](BqStudy& s) { pick(&s); };
    a.remove = [this](BqStudy& s) { removeStudy(s); };
    studyBar_->set(studies(), a,
                   backend_ ? backend_->label() : QStringLiteral("Indicators need the engine (starting…)"));
}

void ChartsScreen::addStudy(const StudyChoice& choice) {
    if (!backend_) return;
    // A study that cannot be made throws before it is stored, so the list and the bar stay as they
    // were and the message becomes the status line.
    try {
        BqStudyOptions o;
        o.place = choice.place;
        // Quotes are given according to the band's state at this moment; toggling the band later
        // does not touch studies already added.
        if (bandShown_) o.quotes = StudyQuotes{ask_.get(), bid_.get()};
        std::unique_ptr<BqStudy> s = BqStudy::add(backend_, *chart_, bars_, choice.name, choice.params, *price_, o);
        // Study panes sit between the price pane and the profit and loss.
        chart_->movePane(*pnlPane_, chart_->panes.size());
        studies_.push_back(std::move(s));
        refreshStudyBar();
    } catch (const TaException& e) {
        setStatus(e.text());
    } catch (const std::exception& e) {
        setStatus(QString::fromUtf8(e.what()));
    }
}

void ChartsScreen::removeStudy(BqStudy& study) {
    auto it = std::find_if(studies_.begin(), studies_.end(), [&](const auto& s) { return s.get() == &study; });
    if (it == studies_.end()) return;
    // Ownership moves to a local before the erase, so the study, and the caller's reference to it,
    // stay valid until it has left the chart and the bar has been rebuilt.
    std::unique_ptr<BqStudy> gone = std::move(*it);
    studies_.erase(it);
    gone->remove();
    refreshStudyBar();
    // The chip that asked is deleted later, with its bar's rebuild.
    chart_->repaint();
}

// Adds a study, or replaces the one given. Cancelling changes nothing, since the old study is
// removed after a choice has come back. An edited study goes to the end of the list, because the
// replacement is added as new.
QCoro::Task<> ChartsScreen::pick(BqStudy* editing) {
    if (!backend_) co_return;
    QPointer<ChartsScreen> self(this);
    std::optional<StudyChoice> initial;
    if (editing) initial = editing->choice();
    // The local shared pointer keeps the backend alive while the picker is open, even if the
    // screen goes away meanwhile.
    std::shared_ptr<TaBackend> backend = backend_;
    const bool quotes = bandShown_;
    std::optional<StudyChoice> chosen = co_await deps_.pick(this, backend, initial, quotes);
    if (!self || !chosen) co_return;
    if (editing) {
        // The edited study may have gone while the picker was open.
        for (const auto& s : studies_)
            if (s.get() == editing) {
                removeStudy(*editing);
                break;
            }
    }
    addStudy(*chosen);
}

void ChartsScreen::toggleStream(bool on) {
    streaming_ = on;
    // Code paths such as switchSet change the state without a click, so the box is brought into
    // line; after a click it already agrees and is left alone.
    if (streamCheck_ && streamCheck_->value() != on) streamCheck_->setValue(on);
    if (on) {
        // Counters start again so that the figures describe the streaming run and not the painting
        // before it.
        chart_->stats.reset();
        frames_ = 0;
        chart_->goLatest();
        ticker_->start([this](std::int64_t) { onFrame(); });
    } else {
        ticker_->stop();
    }
}

void ChartsScreen::onFrame() { liveTick(feed_, bars_, *bid_, *ask_, *pnl_, position_, frames_); }

void ChartsScreen::setBandShown(bool on) {
    // The guard keeps the band from being added to the pane twice or removed when it is not there.
    if (on == bandShown_) return;
    bandShown_ = on;
    if (on) price_->add(*band_);
    else price_->remove(*band_);
}

void ChartsScreen::setVolumeShown(bool on) {
    volume_->visible = on;
    // Hidden volume gives its room back to the prices: the bottom margin shrinks from 20 to 8
    // percent.
    priceScale_.bottom = on ? 0.2 : 0.08;
    chart_->repaint();
}

void ChartsScreen::setFillsShown(bool on) {
    fills_->visible = on;
    chart_->repaint();
}

// The toolbar is made once and afterwards shown or hidden with its slot. Switching off also drops
// the active tool, so that the chart is not left in a drawing mode without visible controls.
void ChartsScreen::setDrawShown(bool on) {
    drawShown_ = on;
    if (on && !toolbar_) {
        toolbar_ = new BqDrawingToolbar(*drawings_, toolbarSlot_);
        toolbarSlot_->layout()->addWidget(toolbar_);
    }
    if (!on) drawings_->setTool(std::nullopt);
    toolbarSlot_->setVisible(on);
}

QCoro::Task<> ChartsScreen::snapshot() {
    QPointer<ChartsScreen> self(this);
    QByteArray png;
    try {
        png = chart_->snapshotPng(BqChartTheme::of(chartView_));
    } catch (const std::logic_error&) {
        // Not laid out yet: nothing to save, nothing to say.
        co_return;
    }
    if (!deps_.save) co_return;
    const QString name = QStringLiteral("brindle-quay-chart.png");
    const qsizetype bytes = png.size();
    std::optional<QString> path;
    try {
        // No path means that nothing was saved, and the status stays as it was. An exception
        // becomes the status text, if the screen is still there to show it.
        path = co_await deps_.save(name, png, this);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (self) self->setStatus(text);
        co_return;
    }
    if (!self || !path) co_return;
    // Whole kilobytes, rounded down: 2,047 bytes read as 1 KB.
    setStatus(QStringLiteral("Saved ") + *path + QStringLiteral(" (") + QString::number(bytes / 1024) +
              QStringLiteral(" KB)"));
}

void ChartsScreen::afterFirstFrame() {
    // A bench run needs frames to measure, so it streams even when streaming was not asked for.
    if (options_.stream || options_.bench) toggleStream(true);
    if (options_.cross) {
        // The option is a fraction of the time scale's width: 0.25 on a width of 800 puts the
        // crosshair at x = 200. It is worked out when the timer fires, from the sizes of that
        // moment.
        const double f = *options_.cross;
        // The timer goes with the screen: a screen that is gone sets nothing.
        crossTimer_ = deps_.timer(400, false, [this, f] {
            chart_->setCrosshair(QPointF(chart_->timeScale.width * f, (chart_->size.height() - 22) * 0.32));
            chart_->repaint();
        });
    }
}

void ChartsScreen::onTimings(const std::vector<FrameTiming>& batch) {
    for (const FrameTiming& f : batch) {
        // Microseconds become milliseconds: 4,500 is stored as 4.5. These lists therefore need no
        // further division when shown, unlike the chart's own paint statistics.
        build_.push_back(static_cast<double>(f.buildFinishUs - f.buildStartUs) / 1000);
        raster_.push_back(static_cast<double>(f.rasterFinishUs - f.rasterStartUs) / 1000);
    }
    // Keeps the latest 600 samples: at 640 the oldest 40 are erased. The percentiles thus follow
    // recent frames, and the lists stay bounded.
    constexpr std::size_t keep = 600;
    if (build_.size() > keep) build_.erase(build_.begin(), build_.end() - keep);
    if (raster_.size() > keep) raster_.erase(raster_.begin(), raster_.end() - keep);
}

// The panel makes one item per entry at the start and later matches by position, so number and
// order must be the same on each call. Paint percentiles are divided by 1000 here; build and
// raster times are milliseconds already.
std::vector<std::pair<QString, QString>> ChartsScreen::statsItems() const {
    const BqChartStats& s = chart_->stats;
    return {
        {QStringLiteral("Bars"), bq_charts::formatPrice(static_cast<double>(bars_.length()), 0)},
        {QStringLiteral("Paint p50 / p95"),
         chartsMs(s.percentile(0.5) / 1000) + QStringLiteral(" / ") + chartsMs(s.percentile(0.95) / 1000) +
             QStringLiteral(" ms")},
        {QStringLiteral("Frame build p95"), chartsMs(chartsPct(build_, 0.95))},
        {QStringLiteral("Frame raster p95"), chartsMs(chartsPct(raster_, 0.95))},
        {QStringLiteral("Reallocations"), QString::number(s.reallocations())},
        {QStringLiteral("Frames"), QString::number(s.count)},
    };
}

// One line of name=value pairs for a program to read. QString::number writes a decimal point
// whatever the user's locale, and the names and their order form the format.
QString ChartsScreen::benchLine() const {
    const BqChartStats& s = chart_->stats;
    auto f3 = [](double v) { return QString::number(v, 'f', 3); };
    return QStringLiteral("bqbench bars=") + QString::number(bars_.length()) + QStringLiteral(" frames=") +
           QString::number(s.count) + QStringLiteral(" paint_p50_ms=") + f3(s.percentile(0.5) / 1000) +
           QStringLiteral(" paint_p95_ms=") + f3(s.percentile(0.95) / 1000) + QStringLiteral(" paint_p99_ms=") +
           f3(s.percentile(0.99) / 1000) + QStringLiteral(" build_p95_ms=") + f3(chartsPct(build_, 0.95)) +
           QStringLiteral(" raster_p50_ms=") + f3(chartsPct(raster_, 0.5)) + QStringLiteral(" raster_p95_ms=") +
           f3(chartsPct(raster_, 0.95)) + QStringLiteral(" reallocations=") + QString::number(s.reallocations());
}

// Ticks come every 2 seconds. The first clears all samples so that start-up frames do not count;
// ticks 2 to 30 print, which makes 29 lines in a minute. The thirtieth stops the timer but still
// prints, and the second test catches a tick that comes after that.
void ChartsScreen::benchTick() {
    if (++benchTicks_ >= 30 && benchTimer_) benchTimer_->stop();
    if (benchTicks_ > 30) return;
    if (warmup_) {
        warmup_ = false;
        chart_->stats.reset();
        build_.clear();
        raster_.clear();
        return;
    }
    deps_.print(benchLine());
}

// ---- Registration ------------------------------------------------------------------

void registerChartsScreen(ScreenRegistry& r) {
    r.add({.id = ids::charts,
           .title = QStringLiteral("Charts"),
           .icon = &BqIcons::indicators,
           .area = ScreenArea::console,
           .nav = {.group = NavGroupKind::trading, .order = 50},
           .page = [](AppController& app, QWidget* parent) -> QWidget* {
               return new ChartsScreen(ChartsDeps::forApp(app), parent);
           }});
}

}  // namespace bq::app

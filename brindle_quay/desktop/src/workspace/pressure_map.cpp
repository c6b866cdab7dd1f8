/*
 * Shows one underlying's dealer exposure as a heat map and has the engine recompute it when the
 * inputs change. The setters and the app's changed signal update members and call rebuild, which
 * copies the members into the widgets and compares the current input key with the last one used. A
 * new key queues compute, which turns the dataset into a grid request, sets the status and starts
 * the coroutine run; run stores the grid or an error, clears the status and calls rebuild again.
 * The queued flag and the status together keep a second computation from starting while one is
 * pending or running.
 */
#include <bq_desktop/workspace/pressure_map.h>

#include <bq_shell/desk_theme.h>
#include <bq_desktop/workspace/positioning_bar.h>
#include <bq_desktop/workspace/strike_plot.h>
#include <bq_desktop/workspace/what_is_this.h>

#include <bq_charts_finance/option_charts.h>
#include <bq_charts_finance/plot_view.h>
#include <bq_core/datetime.h>
#include <bq_core/number_text.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QDate>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace bq::desktop {

using bq_engine::Positioning;

namespace {

// The grid's columns and rows. The spots spread over 8 % of the price in 20 steps, so neighbouring
// columns are 0.4 % apart. The hour formula in pressureInput divides by a literal 6, which is
// kHours - 1, so the two must change together.
constexpr int kSpots = 21;
constexpr int kHours = 7;

// A missing column, a negative index and an index past the column's end all give NaN, so a caller
// can fill a list row by row without losing its alignment with the quotes.
double computedAt(const bq::data::Dataset& d, const char* column, std::int64_t i) {
    const auto it = d.computed.find(column);
    if (it == d.computed.end() || i < 0 || static_cast<std::size_t>(i) >= it->second.size())
        return std::numeric_limits<double>::quiet_NaN();
    return it->second[static_cast<std::size_t>(i)];
}

TextLine* caption(const QString& text) {
    return new TextLine(text, [](const T& t) { return t.text(11.5, {.color = t.k().muted, .w = 600}); }, false);
}

QString fixed(double v, int decimals) { return QString::fromStdString(bq_core::fixedText(v, decimals)); }

}  // namespace

// The magnitude picks the unit and the sign is put back at the end, which is how negative values
// get U+2212 instead of a hyphen: -12,345 becomes "12K" and then "−12K". NaN and infinity give an
// empty text.
QString _compact(double v) {
    if (!std::isfinite(v)) return QString();
    const double a = std::fabs(v);
    QString s;
    if (a >= 1e9) s = fixed(a / 1e9, 1) + QLatin1Char('B');
    else if (a >= 1e6) s = fixed(a / 1e6, 1) + QLatin1Char('M');
    else if (a >= 1e3) s = fixed(a / 1e3, 0) + QLatin1Char('K');
    else if (a >= 10) s = fixed(a, 0);
    else s = fixed(a, 1);
    return v < 0 ? QStringLiteral("\u2212") + s : s;
}

QString pressureHourLabel(double h) {
    if (h >= 1) return fixed(h, 1) + QStringLiteral(" h");
    return QString::number(std::llround(h * 60)) + QStringLiteral(" min");
}

// The move is a fraction, so 0.03 is 3 points. Only the plus sign is added here, zero included; a
// minus comes with the formatted number.
QString volMoveText(double move) {
    return (move >= 0 ? QStringLiteral("+") : QString()) + fixed(move * 100, 0) + QStringLiteral(" pts");
}

double hoursToClose(const bq::data::Dataset& d, std::chrono::system_clock::time_point now) {
    if (d.synthetic || d.source == "file" || d.source == "sample") return 6;
    const std::int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // The calendar day is taken in Eastern time, because the machine's own date or the UTC date
    // can already be a different day.
    const bq_core::ZonedFields et = bq_core::easternFromUtcMicros(micros);
    const QDate day(et.fields.year, et.fields.month, et.fields.day);
    if (day.dayOfWeek() >= 6) return 6.5;  // no session today: a whole one
    // Building 16:00 from Eastern fields and converting it back lets the conversion settle
    // daylight saving, so no fixed offset appears here.
    const auto close = bq_core::utcMicrosFromEastern(
        {.year = et.fields.year, .month = et.fields.month, .day = et.fields.day, .hour = 16});
    if (!close) return 6.5;
    // The division drops the started minute: at 15:44:30 there are 15.5 minutes left, which count
    // as 15, or 0.25 hours, and the next test then returns 6.5. After the close the value is zero
    // or negative and takes the same way out.
    const std::int64_t minutes = (*close - micros) / 60'000'000;  // whole minutes
    const double h = static_cast<double>(minutes) / 60.0;
    if (h <= 0.25 || h > 6.5) return 6.5;
    return h;
}

// Returns a reference to one shared function object, so assigning to it changes the time for every
// map. It is called once for each computation, when the input is built.
std::function<std::chrono::system_clock::time_point()>& pressureClock() {
    static std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
    return clock;
}

// Besides setting the display order, these strings are compared with the measure names in the
// engine's grid. A key the grid doesn't hold leaves the plot hidden.
const QStringList& pressureLensKeys() {
    static const QStringList keys{QStringLiteral("gex"), QStringLiteral("dex"),   QStringLiteral("cex"),
                                  QStringLiteral("vex"), QStringLiteral("speed"), QStringLiteral("color")};
    return keys;
}

// A key without a label is shown as it is, so a new lens key stays visible even before it gets an
// entry here.
QString pressureLensLabel(const QString& key) {
    static const std::map<QString, QString> labels{
        {QStringLiteral("gex"), QStringLiteral("Gamma")}, {QStringLiteral("dex"), QStringLiteral("Delta")},
        {QStringLiteral("cex"), QStringLiteral("Charm")}, {QStringLiteral("vex"), QStringLiteral("Vanna")},
        {QStringLiteral("speed"), QStringLiteral("Speed")}, {QStringLiteral("color"), QStringLiteral("Color")}};
    const auto it = labels.find(key);
    return it == labels.end() ? key : it->second;
}

// An unknown key gives an empty text, and pressureExplanation then shows just the assumption and
// the evaluation note.
QString pressureLensExplanation(const QString& key) {
    static const std::map<QString, QString> texts{
        {QStringLiteral("gex"),
         QStringLiteral("Dealer gamma per 1% move if spot sits at that price at that time. Blue: dealers long gamma, "
                        "hedging dampens moves. Red: short gamma, hedging amplifies them.")},
        {QStringLiteral("dex"),
         QStringLiteral("Dealer delta (dollars of underlying): the hedge they hold at each price and time.")},
        {QStringLiteral("cex"),
         QStringLiteral("Charm: dollars of delta dealers must trade per day as time passes. It grows into the close, "
                        "with 0DTE decay included.")},
        {QStringLiteral("vex"),
         QStringLiteral("Vanna: dollars of delta dealers trade per +1 vol point, under the vol move set by the "
                        "slider.")},
        {QStringLiteral("speed"),
         QStringLiteral("Speed: how dealer gamma itself moves with spot (third order). It shows where the walls "
                        "migrate.")},
        {QStringLiteral("color"), QStringLiteral("Color: how dealer gamma decays per day (third order).")}};
    const auto it = texts.find(key);
    return it == texts.end() ? QString() : it->second;
}

QString pressureHelpText() {
    return QStringLiteral(
        "Each cell is the dealer hedging pressure if spot sits at that price (across) at that time before the close "
        "(down), with every contract re-evaluated by the engine at that spot and time (American exercise where it "
        "applies).\n\n"
        "Gamma: the vol regime. Blue cells, dealers long gamma, dampen moves; red cells, short gamma, amplify them.\n"
        "Delta: the hedge dealers hold.\n"
        "Charm: the delta dealers must trade as time passes; it grows into the close and includes 0DTE decay.\n"
        "Vanna: the delta they trade per vol point, under the vol move on the slider.\n"
        "Speed and Color (third order): how the gamma picture itself shifts with spot and with time.\n\n"
        "Assumption: open interest has no side. The positioning toggle states what is assumed; your own positions "
        "(a dealer_pos column) remove the assumption.");
}

// Filters the symbol's quotes by expiry and by distance from spot, then lays out the two axes and
// copies everything into the engine's request. The time comes in as a parameter, so the result
// depends on the arguments alone.
std::optional<PressureInput> pressureInput(const bq::data::Dataset& d, const QString& symbol, Positioning positioning,
                                           double volMove, std::chrono::system_clock::time_point now) {
    const auto all = d.expiries(symbol.toStdString());
    // Takes the first three keys, or fewer when the symbol has fewer. They are the nearest
    // expiries only as long as expiries() returns them in date order.
    const std::set<std::string> near(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, all.size())));
    PressureInput in;
    for (auto i : exposureSet(d, symbol, std::nullopt)) {
        const auto& q = d.quotes[static_cast<std::size_t>(i)];
        if (!near.count(bq::data::Dataset::expiryKey(q))) continue;
        // Each quote is measured against its own spot. At a spot of 500, a strike of 455 has ratio
        // 0.91 and stays, while 440 has 0.88 and goes.
        const double ratio = q.strike / q.spot;
        if (!(std::abs(ratio - 1) < 0.1)) continue;  // a NaN ratio is dropped
        in.rows.push_back(i);
    }
    if (in.rows.empty()) return std::nullopt;
    // The first kept row supplies the spot that the whole price axis is scaled from; the empty
    // check above makes front() valid.
    const double S = d.quotes[static_cast<std::size_t>(in.rows.front())].spot;
    const double H = hoursToClose(d, now);
    in.spot = S;
    in.hoursToClose = H;
    // Runs from 0.96 to 1.04 times the spot, with j = 10 exactly in the middle. For a spot of 500
    // that is 480 to 520 in steps of 2.
    for (int j = 0; j < kSpots; ++j) in.spots.push_back((0.96 + j * 0.08 / (kSpots - 1)) * S);
    // Goes down from H to 0.1 instead of zero, so the last row still has time left. For H = 6 the
    // rows start 6, 5.017, 4.033 and end 1.083, 0.1. The order is descending because hoursToClose
    // returns more than 0.25.
    for (int j = 0; j < kHours; ++j) in.hours.push_back((1 - j / 6.0) * H + j * 0.1 / 6);
    // Quotes and implied vols are parallel lists: both get one entry per row, and a missing vol
    // goes in as NaN instead of being skipped.
    for (auto i : in.rows) {
        in.spec.quotes.push_back(d.quotes[static_cast<std::size_t>(i)]);
        in.spec.ivs.push_back(computedAt(d, "iv", i));
    }
    in.spec.spots = in.spots;
    in.spec.hours = in.hours;
    // Equal to the first entry of the hour axis, so the top row of the map stands for the present.
    in.spec.nowHours = H;
    in.spec.volShift = volMove;
    in.spec.mode = bq_engine::positioningCode(positioning);
    return in;
}

// Joins what makes a new computation necessary. The load time is included so that reloaded data
// with the same name gives a different key. The lens is left out because one grid serves all
// lenses, and the clock is left out, so passing time alone starts nothing.
QString pressureKey(const bq::data::Dataset& d, const QString& symbol, Positioning positioning, double volMove) {
    const auto loaded = std::chrono::duration_cast<std::chrono::microseconds>(d.loaded.time_since_epoch()).count();
    return QString::fromStdString(d.name) + QLatin1Char('/') + symbol + QLatin1Char('/') +
           bq_engine::positioningText(positioning) + QLatin1Char('/') + QString::number(volMove) +
           QLatin1Char('/') + QString::number(loaded);
}

QString pressureExplanation(const QString& lens, Positioning positioning, bool onThisMachine) {
    return pressureLensExplanation(lens) + QLatin1Char(' ') + positioningAssumptionLabel(positioning) +
           QStringLiteral(": an assumption, since open interest has no side. ") +
           (onThisMachine ? QStringLiteral("Every cell is re-evaluated by the engine (American exercise where it "
                                           "applies).")
                          : QStringLiteral("European cells use the exact closed forms in this browser; American "
                                           "cells are re-evaluated by the hosted engine."));
}

// ---- the view

PressureMap::PressureMap(AppState& state, DatasetPtr dataset, QString symbol, QWidget* parent)
    : QWidget(parent), app_(state), dataset_(std::move(dataset)), symbol_(std::move(symbol)) {
    setObjectName(QStringLiteral("pressureMap"));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(bqIntPx(12), bqIntPx(10), bqIntPx(12), bqIntPx(10));
    root_->setSpacing(bqIntPx(8));

    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("pressureToolbar"));
    auto* flow = new BqFlowLayout(toolbar_, bqPx(8), bqPx(6), BqFlowLayout::Align::center);
    flow->addWidget(caption(QStringLiteral("Lens")));
    // The two hosts stay in the toolbar for the map's lifetime, each with an empty layout;
    // buildBar replaces what is inside them, so the toolbar order never shifts.
    lensHost_ = new QWidget;
    (new QHBoxLayout(lensHost_))->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(lensHost_);
    barHost_ = new QWidget;
    (new QHBoxLayout(barHost_))->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(barHost_);
    auto* vol = new QWidget;
    vol->setObjectName(QStringLiteral("volMove"));
    vol->setFixedWidth(bqIntPx(250));
    auto* vl = new QHBoxLayout(vol);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(bqIntPx(8));
    vl->addWidget(caption(QStringLiteral("Vol move")));
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(-10, 10);  // 20 steps of 0.01
    slider_->setValue(0);
    // Qt's default page step of 10 would jump half of this range at once.
    slider_->setPageStep(1);
    vl->addWidget(slider_, 1);
    sliderValue_ = new QLabel(volMoveText(0));
    sliderValue_->setObjectName(QStringLiteral("volMoveValue"));
    sliderValue_->setMinimumWidth(bqIntPx(52));
    vl->addWidget(sliderValue_);
    flow->addWidget(vol);
    // The slider holds whole points and the map holds a fraction, so a position of -3 arrives as
    // -0.03.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { setVolMove(v / 100.0); });
    badge_ = new BqBadge(QString(), BqTone::accent);
    badge_->setObjectName(QStringLiteral("elapsedBadge"));
    badge_->hide();
    flow->addWidget(badge_);
    flow->addWidget(new WhatIsThis(QStringLiteral("Pressure map"), pressureHelpText()));
    root_->addWidget(toolbar_);

    statusRow_ = new QWidget(this);
    auto* sl = new QHBoxLayout(statusRow_);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(bqIntPx(8));
    sl->addWidget(new BqSpinner(13));
    statusText_ = new TextLine(QString(), [](const T& t) { return t.text(12, {.color = t.k().ink2}); }, false);
    sl->addWidget(statusText_, 1);
    statusRow_->hide();
    root_->addWidget(statusRow_);

    noteHost_ = new QWidget(this);
    (new QVBoxLayout(noteHost_))->setContentsMargins(0, 0, 0, 0);
    noteHost_->hide();
    root_->addWidget(noteHost_);

    assumption_ = new TextLine(QString(), [](const T& t) { return t.text(11, {.color = t.k().warn, .w = 700}); }, false);
    assumption_->setObjectName(QStringLiteral("assumption"));
    root_->addWidget(assumption_);

    plot_ = new BqPlotViewWidget(BqPlotView{}, this);
    plot_->setObjectName(QStringLiteral("pressureChart"));
    plot_->hide();
    root_->addWidget(plot_, 1);
    // The plot and this blank widget have the same stretch and rebuild shows exactly one of them,
    // so the explanation stays at the bottom whether or not there is a map.
    emptyArea_ = new QWidget(this);
    root_->addWidget(emptyArea_, 1);

    explanation_ = new ExplanationText(QString(), 4, this);
    root_->addWidget(explanation_);

    connect(&app_, &AppState::changed, this, [this] {
        // When the app has no dataset for the symbol, the one already held is kept. The rebuild
        // runs in either case, since the engine may have changed too.
        if (DatasetPtr d = app_.datasetFor(symbol_); d && d != dataset_) dataset_ = d;
        rebuild();
    });
    rebuild();
}

PressureMap::~PressureMap() = default;

void PressureMap::setLens(const QString& lens) {
    if (lens == lens_) return;
    lens_ = lens;
    rebuild();
}

// Setting the same value again is harmless: neither the bar key nor the computation key changes,
// so nothing is recreated or recomputed.
void PressureMap::setPositioning(Positioning p) {
    positioning_ = p;
    rebuild();
}

void PressureMap::setVolMove(double move) {
    move = std::clamp(move, -0.1, 0.1);
    if (move == volMove_) return;
    volMove_ = move;
    // The handle can only stand on whole points, while the exact move is kept: 0.034 leaves
    // volMove_ at 0.034 and puts the handle on 3.
    const int step = static_cast<int>(std::lround(move * 100));
    if (slider_->value() != step) {
        // Without the blocker, moving the handle would emit valueChanged and call this method
        // again with the rounded 0.03, replacing the 0.034 just stored.
        const QSignalBlocker block(slider_);
        slider_->setValue(step);
    }
    rebuild();
}

QString PressureMap::badgeText() const { return badge_->isHidden() ? QString() : badgeTextFor(); }

QString PressureMap::badgeTextFor() const {
    return QString::number(elapsed_.value_or(0)) +
           (app_.onThisMachine() ? QStringLiteral(" ms on this machine") : QStringLiteral(" ms · hosted engine"));
}

QString PressureMap::assumptionText() const { return assumption_->text(); }

QString PressureMap::explanation() const { return explanation_->text(); }

// isHidden reports the widget's own flag, so this also answers correctly while the surrounding
// window is not on screen; isVisible would be false then.
bool PressureMap::mapShown() const { return !plot_->isHidden(); }

void PressureMap::buildBar() {
    bool own = false;
    // One quote with a position is enough to offer own positions. The scan covers the whole
    // dataset, not just this symbol, and value_or turns an absent position into NaN so that one
    // test handles both.
    if (dataset_)
        for (const auto& q : dataset_->quotes)
            if (!std::isnan(q.dealerPos.value_or(std::numeric_limits<double>::quiet_NaN()))) {
                own = true;
                break;
            }
    // Names everything the two controls display. Rebuilds caused by the slider or by a finished
    // computation leave it unchanged, and the controls are then left in place.
    const QString key = lens_ + QLatin1Char('/') + bq_engine::positioningText(positioning_) + QLatin1Char('/') +
                        QString::number(own);
    if (key == barKey_) return;
    barKey_ = key;
    // This can run from inside a click on the control being replaced: choosing a lens leads
    // through setLens and rebuild to here.
    clearDeskLayout(lensHost_->layout());
    clearDeskLayout(barHost_->layout());
    std::vector<QString> keys(pressureLensKeys().begin(), pressureLensKeys().end());
    QStringList labels;
    for (const QString& k : keys) labels << pressureLensLabel(k);
    auto* lens = new Seg<QString>(keys, labels, lens_, [this](QString v) { setLens(v); });
    lens->setObjectName(QStringLiteral("pressureLens"));
    lensHost_->layout()->addWidget(lens);
    barHost_->layout()->addWidget(new PositioningBar(positioning_, [this](Positioning p) { setPositioning(p); }, own));
}

// Safe to call at any time and as often as needed: every widget is set again from the members, and
// the last part starts a computation only for a new key.
void PressureMap::rebuild() {
    buildBar();
    sliderValue_->setText(volMoveText(volMove_));
    {
        const BqTokens& k = BqTokens::of(this);
        bqSetLabelStyle(sliderValue_, k.mono(11.5, {.color = k.ink}));
        // The radius of the round handle. In unscaled units it is 6, so the handle is 12 wide, and
        // a margin of -4 above and below the groove of 4 makes it 12 high as well.
        const int r = bqIntPx(6);
        slider_->setStyleSheet(
            QStringLiteral("QSlider::groove:horizontal{height:%1px;background:%2;border-radius:%3px;}"
                           "QSlider::sub-page:horizontal{background:%4;border-radius:%3px;}"
                           "QSlider::handle:horizontal{background:%5;width:%6px;margin:-%7px 0;border-radius:%8px;}")
                .arg(bqIntPx(4))
                .arg(k.border.name())
                .arg(bqIntPx(2))
                .arg(k.accentSoft().name(QColor::HexArgb))
                .arg(k.accent.name())
                .arg(2 * r)
                .arg(r - bqIntPx(2))
                .arg(r));
    }
    // The grid and its time outlast a new run, so the badge keeps the previous time until the next
    // result replaces it.
    if (grid_ && elapsed_) {
        badge_->setText(badgeTextFor());
        badge_->show();
    } else {
        badge_->hide();
    }
    statusRow_->setVisible(status_.has_value());
    statusText_->setText(status_.value_or(QString()));
    clearDeskLayout(noteHost_->layout());
    QString note;
    // A missing engine takes precedence over an earlier failure, because nothing can be computed
    // until there is one.
    if (!app_.engine)
        note = QStringLiteral("No pricing engine: the pressure map needs the engine's exposure grid. ") +
               app_.engineError.value_or(QString());
    else if (!error_.isEmpty())
        note = error_;
    if (!note.isEmpty()) noteHost_->layout()->addWidget(new Note(note, QStringLiteral("bad")));
    noteHost_->setVisible(!note.isEmpty());
    assumption_->setText(QStringLiteral("ASSUMPTION · ") + positioningAssumptionLabel(positioning_));
    explanation_->setText(pressureExplanation(lens_, positioning_, app_.onThisMachine()));

    // The map, when the grid holds the lens's measure.
    const std::vector<std::vector<double>>* cells = nullptr;
    if (grid_)
        for (const auto& [name, rows] : *grid_)
            if (name == lens_) cells = &rows;
    if (cells && dataset_) {
        // The middle column's price is the fallback for the spot mark; the first quote of this
        // symbol in the current dataset replaces it.
        double spotMark = spots_.empty() ? 0 : spots_[spots_.size() / 2];
        const std::string sym = symbol_.toStdString();
        for (const auto& q : dataset_->quotes)
            if (q.underlying.view() == sym) {
                spotMark = q.spot;
                break;
            }
        BqPlotView v = heatChart(this, _compact, pressureLensLabel(lens_), pressureHourLabel,
                                 QStringLiteral("TO CLOSE"), hours_, spotMark, spots_, *cells);
        v.height.reset();
        plot_->setView(std::move(v));
        plot_->show();
        emptyArea_->hide();
    } else {
        plot_->hide();
        emptyArea_->show();
    }

    // The next computation, when the inputs changed and none is running.
    if (!dataset_ || !app_.engine || status_) return;
    const QString key = pressureKey(*dataset_, symbol_, positioning_, volMove_);
    if (key_ == key || queued_) return;
    // Stored before the work begins, so the rebuilds during and after it see a matching key.
    key_ = key;
    queued_ = true;
    // Waiting for the event loop lets the constructor or the setter finish first, and compute then
    // reads the members as they are at that moment. With this as context the timer is dropped if
    // the map is destroyed.
    QTimer::singleShot(0, this, [this] {
        queued_ = false;
        compute();
    });
}

void PressureMap::compute() {
    // The conditions are tested again because the dataset, the engine or the status may have
    // changed since the timer was queued.
    if (!dataset_ || !app_.engine || status_) return;
    std::optional<PressureInput> in = pressureInput(*dataset_, symbol_, positioning_, volMove_, pressureClock()());
    if (!in) return;  // nothing near the money: no status, no grid
    spots_ = in->spots;
    hours_ = in->hours;
    // Doubles as the running mark, so it has to be set before the rebuild below; that rebuild
    // shows the spinner and returns before it could queue more work.
    status_ = QStringLiteral("Re-evaluating ") + fmtInt(static_cast<std::int64_t>(in->rows.size())) +
              QStringLiteral(" contracts on a ") + QString::number(in->spots.size()) + QStringLiteral(" × ") +
              QString::number(in->hours.size()) + QStringLiteral(" grid with the engine…");
    ++runs_;
    rebuild();
    // The returned task is not kept: a QCoro task starts at once and runs on without its handle.
    // Key and input are passed by value because they must live in the coroutine while it is
    // suspended.
    run(*key_, std::move(*in));
}

QCoro::Task<void> PressureMap::run(QString key, PressureInput input) {
    // The map can be closed while the engine works, so after the await members are reached only
    // through this pointer, once it has been checked.
    QPointer<PressureMap> self(this);
    EnginePtr engine = app_.engine;
    QElapsedTimer watch;
    watch.start();
    std::optional<bq_engine::Grid> grid;
    QString failure;
    try {
        // Both the call and the await are inside the try, so a failure thrown at once and one
        // delivered later end in the same message.
        QCoro::Task<bq_engine::Grid> pending = engine->grid(std::move(input.spec));
        grid = co_await std::move(pending);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty()) failure = QStringLiteral("The engine could not compute the grid.");
    }
    if (!self) co_return;
    // Every outcome clears the status, so the next key change computes again;
    // the key stays, so a failure does not loop.
    self->status_.reset();
    // On failure the previous grid and its time stay, so the last good map remains visible under
    // the error note.
    if (grid) {
        self->grid_ = std::move(grid);
        self->elapsed_ = watch.elapsed();
        self->error_.clear();
    } else {
        self->error_ = QStringLiteral("The pressure map could not be computed: ") + failure;
    }
    Q_UNUSED(key);
    // Shows the outcome and also starts the next computation if the inputs changed during this
    // one.
    self->rebuild();
}

}  // namespace bq::desktop

/*
 * Turns the selected dataset's implied volatilities into one smile per expiry, has the engine fit
 * SVI and SSVI to them, and draws the result or the dealer gamma exposure. Control always returns
 * to rebuild(): state changes, the setters and the end of a fit call it, and it redraws from the
 * members. It starts runFit() when the data or symbol behind fitKey_ changes; runFit() stores its
 * answer only while that key still holds. fit_ and fitSlices_ are replaced together, since the
 * code pairs them by index.
 */
#include <bq_desktop/surface_screen.h>
#include <bq_app/screen_registry.h>

#include <bq_desktop/app_state.h>
#include <bq_desktop/desk_charts.h>
#include <bq_desktop/desk_screen.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/table_export.h>

#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/ui_scale.h>

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace bq::desktop {

// Builds the smiles from quotes with a finite, positive volatility that are out of the money
// against the forward. The result is ordered by time to expiry, with the points of a slice ordered
// by log-moneyness. A dataset without computed volatilities gives an empty list.
std::vector<SurfaceSlice> surfaceSlices(const bq::data::Dataset& ds, const QString& symbol) {
    std::vector<SurfaceSlice> out;
    auto it = ds.computed.find("iv");
    if (it == ds.computed.end()) return out;
    const std::vector<double>& iv = it->second;
    const std::string sym = symbol.toStdString();
    struct Point {
        double k, iv, T;
    };
    std::vector<std::pair<std::string, std::vector<Point>>> groups;
    std::map<std::string, std::size_t> at;
    // iv[i] belongs to quotes[i]; the second bound covers a computed column shorter than the quote
    // list.
    for (std::size_t i = 0; i < ds.quotes.size() && i < iv.size(); ++i) {
        const bq::data::Quote& q = ds.quotes[i];
        if (std::string(q.underlying) != sym) continue;
        if (!std::isfinite(iv[i]) || iv[i] <= 0) continue;
        // With spot 100, r 5%, q 1% and T 0.5 the forward is 100·e^0.02 = 102.02. At strike 102
        // the call is in the money and the put is kept; at 105 the call is kept with k =
        // ln(105/102.02), about 0.0288. At a strike equal to the forward the call stays and the
        // put goes, so one strike does not enter from both sides.
        const double F = q.spot * std::exp((q.r - q.q) * q.T);
        // A comparison with NaN counts as out of the money.
        const bool itm = q.call ? q.strike < F : q.strike >= F;
        if (itm) continue;
        const std::string key = bq::data::Dataset::expiryKey(q);
        // The map finds a group's position and the vector holds the groups in order of first
        // appearance. emplace() leaves an existing entry alone, so pos gives the right group for
        // new and known expiries alike.
        auto [pos, fresh] = at.emplace(key, groups.size());
        if (fresh) groups.push_back({key, {}});
        groups[pos->second].second.push_back({std::log(q.strike / F), iv[i], q.T});
    }
    for (auto& [key, pts] : groups) {
        // An expiry with four or fewer usable points is left out here, so the slice count that
        // rebuild() checks covers only those worth fitting.
        if (pts.size() < 5) continue;
        std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.k < b.k; });
        SurfaceSlice s;
        s.label = QString::fromStdString(key);
        double sum = 0;
        for (const Point& p : pts) {
            s.k.push_back(p.k);
            s.iv.push_back(p.iv);
            sum += p.T;
        }
        // Each quote carries its own T, so the slice takes the mean over its points.
        s.T = sum / static_cast<double>(pts.size());
        out.push_back(std::move(s));
    }
    std::stable_sort(out.begin(), out.end(), [](const SurfaceSlice& a, const SurfaceSlice& b) { return a.T < b.T; });
    return out;
}

// Sums signed gamma exposure per strike over the symbol's expiries. Quotes without open interest
// or with a non-finite gamma are skipped and not counted, so counted stays 0 when nothing could be
// used, including when no gamma was computed; exposureCard() relies on that.
DealerExposure dealerExposure(const bq::data::Dataset& ds, const QString& symbol) {
    DealerExposure e;
    auto it = ds.computed.find("gamma");
    if (it == ds.computed.end()) return e;
    const std::vector<double>& gamma = it->second;
    const std::string sym = symbol.toStdString();
    // An ordered map, because the running total below has to go from the lowest strike to the
    // highest.
    std::map<double, double> sums;
    for (std::size_t i = 0; i < ds.quotes.size() && i < gamma.size(); ++i) {
        const bq::data::Quote& q = ds.quotes[i];
        if (std::string(q.underlying) != sym || !q.oi.has_value() || !std::isfinite(gamma[i])) continue;
        const double sign = q.call ? 1 : -1;
        // The money change in delta for a 1% move, at 100 shares a contract. A call with gamma
        // 0.02, open interest 1000 and spot 50 adds 0.02 × 1000 × 100 × 50 × 50 × 0.01 = 50,000;
        // the same put takes that amount off.
        sums[q.strike] += sign * gamma[i] * q.oi.value() * 100 * q.spot * q.spot * 0.01;
        ++e.counted;
        // The last counted quote sets the spot that the chart marks.
        e.spot = q.spot;
    }
    double total = 0;
    for (const auto& [k, v] : sums) {
        e.strikes.push_back(k);
        e.values.push_back(v);
        e.net += v;
        const double next = total + v;
        // A crossing is the strike where the running total reaches or passes zero. Values of -3, 1
        // and 4 at strikes 90, 95 and 100 give totals of -3, -2 and 2, so the answer is 100. A
        // later crossing replaces an earlier one, leaving a total of zero does not count, and
        // without a crossing the field stays unset.
        if ((total < 0 && next >= 0) || (total > 0 && next <= 0)) e.zeroGamma = k;
        total = next;
    }
    return e;
}

StudioFactory& studioFactory() {
    // Returned by reference so that an installer can assign it. While it is empty, studioBox()
    // shows a line of text in the studio's place.
    static StudioFactory f;  // wired when the volatility studio is built in
    return f;
}

namespace {

// The load time goes into the fit key. Milliseconds are kept so that a file loaded again soon
// after still counts as new data and is fitted afresh.
QString loadedText(const bq::data::Dataset& ds) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ds.loaded.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The studio's frame: the surface colour, a 1 px line border, corners of 3.
class StudioFrame : public QWidget {
public:
    StudioFrame() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const BqTokens& k = BqTokens::of(this);
        p.setPen(QPen(k.line, 1));
        p.setBrush(k.surface);
        // The half-pixel inset centres the 1 px pen on the pixel row, which keeps the straight
        // edges sharp under antialiasing.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
    }
};

// One row of the parameters card: the key at the left, the value at the right, and a 1 px rule
// below. With warn set, the value takes the warning colour.
QWidget* kv(const QString& key, const QString& value, bool warn = false) {
    auto* w = new QWidget;
    w->setFixedHeight(bqIntPx(22));
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new TextLine(key, [](const T& t) { return t.text(11.5, {.color = t.k().muted, .mono = true}); },
                              false));
    l->addStretch(1);
    l->addWidget(new TextLine(
        value, [warn](const T& t) { return t.text(11.5, {.color = warn ? std::optional<QColor>(t.k().warn) : std::nullopt, .mono = true}); },
        false));
    auto* holder = new QWidget;
    auto* hl = new QVBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(0);
    hl->addWidget(w);
    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    // A plain QWidget does not paint its palette's Window colour by itself; without this flag the
    // rule would be invisible.
    rule->setAutoFillBackground(true);
    QPalette pal = rule->palette();
    pal.setColor(QPalette::Window, BqTokens::read(rule).line);
    rule->setPalette(pal);
    hl->addWidget(rule);
    return holder;
}

}  // namespace

// Works with a null state too: rebuild() then shows the prompt to open data. Redrawing on each
// change of the state is affordable because the fit is tied to a key and not run again for the
// same data and symbol.
DesktopSurfaceScreen::DesktopSurfaceScreen(AppState* state, QWidget* parent) : QWidget(parent), state_(state) {
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    if (state_) connect(state_, &AppState::changed, this, &DesktopSurfaceScreen::rebuild);
    rebuild();
}

// A symbol the dataset does not have is replaced by rebuild() with the dataset's first underlying.
void DesktopSurfaceScreen::setSymbol(const QString& s) {
    symbol_ = s;
    rebuild();
}
// Switching models needs no new fit, since runFit() gets both from the engine each time and the
// fit key leaves the model out.
void DesktopSurfaceScreen::setSsviModel(bool v) {
    ssvi_ = v;
    rebuild();
}
void DesktopSurfaceScreen::setExposureView(bool v) {
    exposure_ = v;
    rebuild();
}

// Runs both fits and publishes them if they are still wanted. The key and the slices come by value
// because the coroutine goes on after rebuild() has returned and may have replaced slices_.
QCoro::Task<void> DesktopSurfaceScreen::runFit(QString key, std::vector<SurfaceSlice> slices) {
    // The screen can be destroyed during a wait. The guarded pointer shows that afterwards, and
    // the shared pointer below keeps the engine alive until the answers are in.
    QPointer<DesktopSurfaceScreen> self(this);
    std::shared_ptr<bq_engine::BqEngine> engine = state_ ? state_->engine : nullptr;
    ++runs_;
    std::vector<std::vector<double>> ks, ivs;
    std::vector<double> ts;
    for (const SurfaceSlice& s : slices) {
        ks.push_back(s.k);
        ivs.push_back(s.iv);
        ts.push_back(s.T);
    }
    QElapsedTimer watch;
    watch.start();
    std::optional<Fit> fit;
    std::optional<QString> failure;
    try {
        // Thrown inside the try so that a missing engine is reported like a failed fit. This path
        // never suspends, so the whole run, with its redraw, ends inside the call made by
        // rebuild().
        if (!engine) throw std::runtime_error("No engine is in use.");
        // Both fits are issued before either answer is awaited.
        auto sviTask = engine->fitSvi(ks, ivs, ts);
        // The vectors are moved here, at their last use; the call above still needed them.
        auto ssviTask = engine->fitSsvi(std::move(ks), std::move(ivs), std::move(ts));
        auto svi = co_await std::move(sviTask);
        bq_engine::SsviFit ssvi = co_await std::move(ssviTask);
        Fit f;
        f.svi = std::move(svi.first);
        f.calendar = svi.second;
        f.ssvi = std::move(ssvi);
        // The time covers both fits together, including any wait before this coroutine is resumed.
        f.ms = static_cast<double>(watch.nsecsElapsed()) / 1e6;
        fit = std::move(f);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Gone, or a newer fit has started: the answer is dropped.
    if (!self || fitKey_ != key) co_return;
    pending_ = false;
    if (fit) {
        fit_ = std::move(fit);
        // studioBox() compares this counter with the one its studio was built for, which is how a
        // new fit under the same name and symbol reaches the studio.
        ++fitsDone_;
        fitError_.reset();
        // Replaced along with fit_, so that fit entry i and slice i are the same expiry. The
        // slices of the current redraw live in slices_ and may be newer.
        fitSlices_ = std::move(slices);
    } else {
        fit_.reset();
        // The key is left as it is, so later redraws show this error without trying again until
        // the data or the symbol changes.
        fitError_ = failure;
    }
    rebuild();
    emit fitEnded();
}

// Gives the numeric columns only: the headers start with "expiry", but each row starts at T, and
// exportFit() puts the label in front.
std::pair<std::vector<QString>, std::vector<std::vector<double>>> DesktopSurfaceScreen::exportData() const {
    std::vector<QString> headers;
    std::vector<std::vector<double>> rows;
    // While a new fit runs, fit_ may still hold the earlier one, which belongs to other data;
    // pending_ keeps that out of the export.
    if (!fit_ || pending_) return {headers, rows};
    if (ssvi_) {
        headers = {"expiry", "T", "theta", "atm_vol", "rho", "eta", "gamma", "rmse"};
        for (std::size_t i = 0; i < fitSlices_.size(); ++i) {
            const double th = i < fit_->ssvi.theta.size() ? fit_->ssvi.theta[i] : NAN;
            // The at-the-money volatility is √(θ/T): θ = 0.02 at T = 0.5 gives √0.04 = 0.2. An
            // expiry without a theta gets NaN in both columns.
            rows.push_back({fitSlices_[i].T, th, std::sqrt(th / fitSlices_[i].T), fit_->ssvi.rho, fit_->ssvi.eta,
                            fit_->ssvi.gamma, fit_->ssvi.rmse});
        }
    } else {
        headers = {"expiry", "T", "a", "b", "rho", "m", "s", "rmse", "min_g"};
        for (std::size_t i = 0; i < fitSlices_.size(); ++i) {
            const bq_engine::SviFit f = i < fit_->svi.size() ? fit_->svi[i] : bq_engine::SviFit{};
            rows.push_back({fitSlices_[i].T, f.a, f.b, f.rho, f.m, f.s, f.rmse, f.minG});
        }
    }
    return {headers, rows};
}

QCoro::Task<void> DesktopSurfaceScreen::exportFit() {
    auto [headers, values] = exportData();
    std::vector<std::vector<Cell>> rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::vector<Cell> r;
        // exportData() makes one row per fitted slice and nothing suspends in between, so index i
        // matches. The table is complete before the wait below, so a fit that ends meanwhile
        // cannot change it.
        r.emplace_back(fitSlices_[i].label.toStdString());
        for (double v : values[i]) r.emplace_back(v);
        rows.push_back(std::move(r));
    }
    co_await exportTable(this,
                         QStringLiteral("brindle-quay-surface-") + symbol_ + QLatin1Char('-') +
                             (ssvi_ ? QStringLiteral("ssvi") : QStringLiteral("svi")),
                         std::move(headers), std::move(rows));
}

QWidget* DesktopSurfaceScreen::exposureCard(const bq::data::Dataset& ds) {
    const DealerExposure e = dealerExposure(ds, symbol_);
    // Covers both a dataset without open interest and one without computed gammas, as neither
    // yields a counted quote.
    if (e.counted == 0) {
        auto* n = new Note(QStringLiteral("Dealer exposure needs open interest. Alpaca chains include it; for files, add "
                                          "an open_interest column."),
                           QStringLiteral("warn"));
        n->setObjectName(QStringLiteral("exposureWarn"));
        return n;
    }
    const QString note =
        QString::fromUtf8("Our Gamma × open interest × 100 × S² × 1%, calls positive and puts negative, summed across "
                          "the loaded expiries. Net ") +
        fmtNum(e.net / 1000000, 1) + QStringLiteral("M per 1% move. Zero-gamma strike: ") +
        (e.zeroGamma ? fmtNum(*e.zeroGamma, 2) : QString::fromUtf8("–")) + QStringLiteral(".");
    auto* chart = new BarChart(e.strikes, e.values, e.spot);
    chart->setObjectName(QStringLiteral("exposureChart"));
    auto* card = new CardBox(chart, {.title = QStringLiteral("Dealer gamma exposure by strike"), .note = note});
    card->setObjectName(QStringLiteral("exposureCard"));
    return card;
}

// Puts the studio into a new frame at each redraw. The widget itself is kept while the dataset
// name, symbol, theme and fit count stay the same, and is rebuilt when one of them changes.
QWidget* DesktopSurfaceScreen::studioBox(const bq::data::Dataset& ds) {
    auto* frame = new StudioFrame;
    auto* l = new QVBoxLayout(frame);
    // One pixel on each side leaves the frame's painted border uncovered.
    l->setContentsMargins(1, 1, 1, 1);
    const bool dark = state_ ? state_->dark : true;
    const QString key = QString::fromStdString(ds.name) + QLatin1Char('/') + symbol_ + QLatin1Char('/') +
                        (dark ? QStringLiteral("true") : QStringLiteral("false"));
    // The studio draws the fit beside it: a new fit of the same dataset and
    // symbol (a reloaded file) makes a new studio too.
    if (!studio_ || key != studioKey_ || studioFit_ != fitsDone_) {
        if (studio_) studio_->deleteLater();
        studio_ = nullptr;
        studioKey_ = key;
        studioFit_ = fitsDone_;
        if (const StudioFactory& make = studioFactory()) {
            StudioInput in{.key = key, .name = QString::fromStdString(ds.name), .symbol = symbol_,
                           .slices = fitSlices_, .synthetic = ds.synthetic, .dark = dark,
                           .ssvi = fit_ ? std::optional<bq_engine::SsviFit>(fit_->ssvi) : std::nullopt};
            // The slices handed over are those of the finished fit, so they line up with its
            // thetas.
            studio_ = make(in, frame);
        }
    }
    if (studio_) {
        studio_->setParent(frame);
        l->addWidget(studio_);
        // setParent() hides a widget, so a studio carried over from the last redraw has to be
        // shown again.
        studio_->show();
    } else {
        auto* line = new TextLine(QStringLiteral("The volatility studio is not part of this build. The fit's figures "
                                                 "and parameters are at the right; \"Export fit\" writes them."),
                                  [](const T& t) { return t.text(12.5, {.color = t.k().muted}); });
        line->setObjectName(QStringLiteral("studioMissing"));
        l->setContentsMargins(bqIntPx(16), bqIntPx(14), bqIntPx(16), bqIntPx(14));
        l->addWidget(line);
        l->addStretch(1);
    }
    frame->setMinimumHeight(bqIntPx(420));
    return frame;
}

QWidget* DesktopSurfaceScreen::waitingPane(const QString& name) {
    auto* box = new QWidget;
    box->setObjectName(name);
    auto* l = new QVBoxLayout(box);
    auto* spin = new BqSpinner(20);
    spin->setObjectName(QStringLiteral("spinner"));
    l->addStretch(1);
    l->addWidget(spin, 0, Qt::AlignCenter);
    l->addStretch(1);
    return box;
}

// The symbol, the model and the view to show, and "Export fit".
QWidget* DesktopSurfaceScreen::toolbar(const bq::data::Dataset& ds) {
    // The callbacks hold a guarded pointer, not this, so a choice that arrives after the screen is
    // gone does nothing.
    QPointer<DesktopSurfaceScreen> self(this);
    auto* bar = new QWidget;
    auto* flow = new BqFlowLayout(bar, bqPx(10), bqPx(8), BqFlowLayout::Align::center);
    flow->addWidget(new BqToolLabel(QStringLiteral("Symbol")));
    std::vector<BqChoice> choices;
    for (const std::string& u : ds.underlyings()) choices.push_back({QString::fromStdString(u), QString::fromStdString(u)});
    auto* select = new BqSelect(std::move(choices), symbol_, [self](QVariant v) {
        if (self) self->setSymbol(v.toString());
    }, BqSelect::Options{.mono = true});
    select->setObjectName(QStringLiteral("symbol"));
    flow->addWidget(select);
    flow->addWidget(new BqToolLabel(QStringLiteral("Model")));
    flow->addWidget(new Seg<bool>({true, false}, {"SSVI surface", "SVI per expiry"}, ssvi_, [self](bool v) {
        if (self) self->setSsviModel(v);
    }));
    flow->addWidget(new BqToolLabel(QStringLiteral("View")));
    flow->addWidget(new Seg<bool>({false, true}, {"Surface", "Dealer exposure"}, exposure_, [self](bool v) {
        if (self) self->setExposureView(v);
    }));
    auto* ex = new BqButton(QStringLiteral("Export fit"), [self] {
        if (self) self->exportFit();
    }, BqButton::Options{.icon = &BqIcons::dl, .kind = BqButtonKind::secondary, .small = true});
    ex->setObjectName(QStringLiteral("exportFit"));
    flow->addWidget(ex);
    return bar;
}

// The metrics: while the fit runs, its own cells wait ("…") and the slices' show.
QWidget* DesktopSurfaceScreen::metricStrip(const Fit* fit) {
    const BqTokens& k = BqTokens::read(this);
    // A null fit means one is still running: the counts then come from the slices being fitted,
    // and the cells that need an answer show the waiting mark.
    const std::vector<SurfaceSlice>& shown = fit ? fitSlices_ : slices_;
    const QString waiting = QString::fromUtf8("…");
    std::size_t points = 0;
    for (const SurfaceSlice& s : shown) points += s.k.size();
    double rmse = fit ? fit->ssvi.rmse : NAN;
    // SSVI has one error for the whole surface, SVI one per expiry. The latter are averaged with
    // equal weight whatever their number of quotes: 0.002 and 0.004 show as 0.003.
    if (fit && !ssvi_) {
        double sum = 0;
        for (const auto& s : fit->svi) sum += s.rmse;
        rmse = fit->svi.empty() ? NAN : sum / static_cast<double>(fit->svi.size());
    }
    std::vector<BqMetric> metrics{
        {.label = QStringLiteral("Symbol"), .value = symbol_},
        {.label = QStringLiteral("Expiries"), .value = QString::number(shown.size())},
        {.label = QStringLiteral("Quotes used"), .value = fmtInt(static_cast<std::int64_t>(points))},
        {.label = QStringLiteral("RMSE (vol)"), .value = fit ? fmtPct(rmse, 3) : waiting, .color = k.accent},
    };
    // This cell is fixed text under SSVI and so appears during the wait as well; the SVI cell
    // needs the crossing count from the fit.
    if (ssvi_)
        metrics.push_back({.label = QStringLiteral("Arbitrage"), .value = QStringLiteral("free by construction"),
                           .color = k.ok});
    else if (fit)
        metrics.push_back({.label = QStringLiteral("Calendar crossings"), .value = QString::number(fit->calendar),
                           .color = fit->calendar != 0 ? k.warn : k.ok});
    else
        metrics.push_back({.label = QStringLiteral("Calendar crossings"), .value = waiting});
    metrics.push_back({.label = QStringLiteral("Fit time"),
                       .value = fit ? QString::number(fit->ms, 'f', 1) + QStringLiteral(" ms") : waiting});
    metrics.push_back({.label = QStringLiteral("Engine"), .value = state_ && state_->engine ? state_->engine->label() : QString()});
    auto* strip = new BqMetricStrip(std::move(metrics), 150);
    strip->setObjectName(QStringLiteral("metrics"));
    return strip;
}

// The fit's parameters: SSVI's (with the constraints that bind) and each
// expiry's θ, or each expiry's raw SVI.
QWidget* DesktopSurfaceScreen::paramsCard(const Fit& f) {
    auto* params = new QWidget;
    auto* pl = new QVBoxLayout(params);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    if (ssvi_) {
        // A constraint that binds is marked beside its parameter and said
        // under them: the market is not SSVI-shaped there.
        const bq_engine::SsviBinding bind = bq_engine::ssviBinding(f.ssvi);
        const QString atBound = QStringLiteral("  bound");
        pl->addWidget(kv(QString::fromUtf8("ρ"), fmtNum(f.ssvi.rho, 6) + (bind.rho ? atBound : QString()), bind.rho));
        pl->addWidget(kv(QString::fromUtf8("η"), fmtNum(f.ssvi.eta, 6) + (bind.wings ? atBound : QString()), bind.wings));
        pl->addWidget(kv(QString::fromUtf8("γ"), fmtNum(f.ssvi.gamma, 6) + (bind.gamma ? atBound : QString()), bind.gamma));
        pl->addWidget(kv(QStringLiteral("RMSE"), fmtNum(f.ssvi.rmse, 6)));
        if (bind.any()) {
            QStringList parts;
            if (bind.gamma) parts << QString::fromUtf8("γ is at its bound 1/2");
            if (bind.wings) parts << QString::fromUtf8("η (1 + |ρ|) = 2");
            if (bind.rho) parts << QString::fromUtf8("|ρ| is at 0.999");
            pl->addSpacing(bqIntPx(8));
            auto* note = new Note(parts.join(QStringLiteral("; ")) +
                                      QString::fromUtf8(": the constraint binds, so the market is not SSVI-shaped "
                                                        "there."),
                                  QStringLiteral("warn"));
            note->setObjectName(QStringLiteral("ssviBinding"));
            pl->addWidget(note);
        }
        pl->addSpacing(bqIntPx(10));
        for (std::size_t i = 0; i < fitSlices_.size(); ++i) {
            const double th = i < f.ssvi.theta.size() ? f.ssvi.theta[i] : NAN;
            const double atm = std::sqrt(th / fitSlices_[i].T);
            // A missing theta makes the volatility NaN, and its text is then left empty.
            const QString atmText = std::isfinite(atm) ? QString::number(atm * 100, 'f', 2) + QLatin1Char('%') : QString();
            pl->addWidget(kv(fitSlices_[i].label, QString::fromUtf8("θ ") + fmtNum(th, 5) + QStringLiteral("  ATM ") + atmText));
        }
    } else {
        for (std::size_t i = 0; i < fitSlices_.size(); ++i) {
            // An expiry beyond the end of the fit list shows the values of a default SviFit, so
            // the index cannot run past the end.
            const bq_engine::SviFit s = i < f.svi.size() ? f.svi[i] : bq_engine::SviFit{};
            pl->addWidget(new TextLine(fitSlices_[i].label, [](const T& t) { return t.text(12, {.w = 600}); }, false));
            pl->addWidget(kv(QStringLiteral("a, b"), fmtNum(s.a, 5) + QStringLiteral(", ") + fmtNum(s.b, 5)));
            pl->addWidget(kv(QString::fromUtf8("ρ, m, s"), fmtNum(s.rho, 4) + QStringLiteral(", ") + fmtNum(s.m, 4) +
                                                                 QStringLiteral(", ") + fmtNum(s.s, 4)));
            pl->addWidget(kv(QStringLiteral("RMSE, min g"), fmtNum(s.rmse, 5) + QStringLiteral(", ") + fmtNum(s.minG, 4)));
            pl->addSpacing(bqIntPx(8));
        }
    }
    pl->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(params);
    // Lets the parameter list take the width of the scroll area, which it needs because sideways
    // scrolling is off and the card's width is fixed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* card = new CardBox(
        scroll, {.title = ssvi_ ? QStringLiteral("SSVI parameters") : QStringLiteral("SVI parameters"),
                 .note = ssvi_ ? QString::fromUtf8("One (ρ, η, γ) for the whole surface; θ is the ATM total variance "
                                                   "per expiry.")
                               : QString::fromUtf8("Raw SVI per expiry: w(k) = a + b(ρ(k − m) + √((k − m)² + s²)).")});
    card->setObjectName(QStringLiteral("paramsCard"));
    card->setFixedWidth(bqIntPx(300));
    return card;
}
// Lays out the whole screen for a dataset that can be fitted. A null fit selects the waiting
// panes.
QWidget* DesktopSurfaceScreen::view(const bq::data::Dataset& ds, const Fit* fit) {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(bqIntPx(16), bqIntPx(14), bqIntPx(16), bqIntPx(16));
    col->setSpacing(bqIntPx(12));
    // Toolbar.
    col->addWidget(toolbar(ds));
    // Metrics: while the fit runs, its own cells wait ("…") and the slices' show.
    col->addWidget(metricStrip(fit));
    // The exposure comes from the dataset's gammas and not from the fit, so this branch leaves
    // before the fit is looked at.
    if (exposure_) {
        col->addWidget(exposureCard(ds));
        col->addStretch(1);
        return content;
    }
    // Studio and parameters.
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(bqIntPx(5));
    if (!fit) {
        // The studio and the parameters wait for the fit; the rest of the
        // screen (and the dealer exposure view) is there meanwhile.
        auto* studioWait = new StudioFrame;
        auto* sl = new QVBoxLayout(studioWait);
        sl->setContentsMargins(1, 1, 1, 1);
        sl->addWidget(waitingPane(QStringLiteral("studioWaiting")));
        studioWait->setMinimumHeight(bqIntPx(420));
        rl->addWidget(studioWait, 1);
        auto* card = new CardBox(waitingPane(QStringLiteral("paramsWaiting")),
                                 {.title = ssvi_ ? QStringLiteral("SSVI parameters") : QStringLiteral("SVI parameters"),
                                  .note = QStringLiteral("Fitting on the engine.")});
        card->setFixedWidth(bqIntPx(300));
        rl->addWidget(card);
        col->addWidget(row, 1);
        return content;
    }
    const Fit& f = *fit;
    rl->addWidget(studioBox(ds), 1);
    rl->addWidget(paramsCard(f));
    col->addWidget(row, 1);
    return content;
}

// Draws the screen anew from the current state and starts a fit when one is due. The checks run
// from the most basic lack to the finished view, and each one that fails draws its own page and
// returns.
void DesktopSurfaceScreen::rebuild() {
    // The studio survives the redraw while its key holds.
    if (studio_) studio_->setParent(nullptr);
    // Has to follow the detaching above: Qt deletes child widgets with their parent, so a studio
    // still inside its old frame would go with it.
    clearDeskLayout(root_);
    // A shared pointer of its own keeps the dataset alive through the redraw.
    const std::shared_ptr<bq::data::Dataset> ds = state_ ? state_->selected : nullptr;
    auto page = [&](std::vector<QWidget*> items) { root_->addWidget(deskPage(items)); };
    if (!ds || ds->computed.empty()) {
        auto* go = new Btn(QStringLiteral("Go to Data"), [] { Shell::go(QStringLiteral("Data")); }, {.primary = true});
        auto* box = new QWidget;
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(bqIntPx(12));
        l->addWidget(new Note(QStringLiteral("Open data first: the surface is fitted to its implied volatilities."),
                              QString()));
        l->addWidget(go, 0, Qt::AlignLeft);
        page({box});
        return;
    }
    std::vector<QString> unders;
    for (const std::string& u : ds->underlyings()) unders.push_back(QString::fromStdString(u));
    // After a change of dataset the old symbol may not exist any more; the first underlying then
    // takes its place.
    if (std::find(unders.begin(), unders.end(), symbol_) == unders.end())
        symbol_ = unders.empty() ? QString() : unders.front();
    slices_ = surfaceSlices(*ds, symbol_);
    // Returns before the fit key is touched. Going from a fitted symbol to one with too few quotes
    // and back therefore shows the earlier fit without a new run.
    if (slices_.size() < 2) {
        auto* n = new Note(symbol_ + QStringLiteral(" has fewer than two expiries with five or more out-of-the-money "
                                                    "quotes: not enough for a surface."),
                           QStringLiteral("warn"));
        n->setObjectName(QStringLiteral("fewSlices"));
        page({n});
        return;
    }
    // Model, view and theme are left out of the key on purpose, as changing them alters the
    // drawing and not the fit.
    const QString key = QString::fromStdString(ds->name) + QLatin1Char('/') + loadedText(*ds) + QLatin1Char('/') + symbol_;
    if (fitKey_ != key) {
        // Both members must be set before the call: a QCoro task starts running at once, and a run
        // that ends without suspending checks fitKey_ and clears pending_ before it returns.
        fitKey_ = key;
        pending_ = true;
        runFit(key, slices_);
        // Going on here would add a second view below the one drawn by the nested rebuild().
        if (!pending_) return;  // answered at once: that run has drawn the screen
    }
    // A running fit shows its panes waiting, even after an earlier fit: that
    // fit's parameters belong to other slices.
    if (pending_) {
        root_->addWidget(view(*ds, nullptr));
        return;
    }
    if (fitError_) {
        auto* n = new Note(QStringLiteral("The surface fit failed: ") + *fitError_, QStringLiteral("bad"));
        n->setObjectName(QStringLiteral("fitError"));
        page({n});
        return;
    }
    if (!fit_) return;
    root_->addWidget(view(*ds, &*fit_));
}

// Adds the screen to the registry with its place in the navigation. The widget is made when the
// desktop function is called, and its constructor draws it at once.
void registerSurfaceScreen(bq::app::ScreenRegistry& registry) {
    registry.add({.id = bq::app::ids::deskSurface,
                  .title = QStringLiteral("Surface"),
                  .label = QStringLiteral("Surface Builder"),
                  .icon = &BqIcons::surface,
                  .area = bq::app::ScreenArea::desktop,
                  .nav = {.group = bq::app::NavGroupKind::trading, .section = bq::app::ids::strikePlot, .order = 32},
                  .needsPricedData = true,
                  .followsSymbol = true,
                  .desktop = [](AppState& s, const QString&, QWidget* p) -> QWidget* {
                      return new DesktopSurfaceScreen(&s, p);
                  }});
}

}  // namespace bq::desktop

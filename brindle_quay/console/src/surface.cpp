/*
 * Runs the console's volatility surface page: it takes the rows of a chosen job, has them fitted
 * as SVI and as SSVI, and draws the answer. The job picker hands over a pending load, resultsTask
 * stores its rows and underlyings, startFit launches fitTask, and doFit turns the rows into slices
 * and joins both answers into one Fit. Each change of state ends in a scheduled rebuild, in which
 * build() lays out the controls and draw() adds the fitted view. Two generation counters, one for
 * results and one for fits, decide whether a finished task may still write to the page. The picker
 * and the studio outlive rebuilds, while the other widgets are made anew each time.
 */
#include <bq_console/surface.h>

#include <cmath>

#include <exception>

#include <bq_api/console_api.h>
#include <bq_core/json.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/icons.h>

#include <bq_app/app_controller.h>
#include <bq_app/screen_registry.h>
#include <bq_studio/studio_view.h>
#include <bq_console/common.h>
#include <bq_console/result_blocks.h>
#include <bq_console/module_pages.h>

namespace bq::console {

using namespace surface;

namespace {

// Both answers of one fit; the first failure is passed on once both are in.
struct Pair {
    // first holds the SVI answer and second the SSVI answer, in the order doFit passes the tasks.
    Json first, second;
};

// A QCoro task starts running when it is created, so awaiting a and then b does not hold back the
// second request. When both fail, the failure of a is the one the caller sees, whichever arrived
// first.
QCoro::Task<Pair> both(QCoro::Task<Json> a, QCoro::Task<Json> b) {
    Pair out;
    std::exception_ptr fa, fb;
    try {
        out.first = co_await std::move(a);
    } catch (...) {
        // The exception is kept rather than rethrown here, so that b is still awaited after a has
        // failed.
        fa = std::current_exception();
    }
    try {
        out.second = co_await std::move(b);
    } catch (...) {
        fb = std::current_exception();
    }
    if (fa) std::rethrow_exception(fa);
    if (fb) std::rethrow_exception(fb);
    co_return out;
}

}  // namespace

// ---- the fitted view ---------------------------------------------------------------

std::vector<QWidget*> surfaceView(const Fit& fit, bool ssviChosen, int expiryIndex, QWidget* studio,
                                  SurfaceViewActions actions) {
    // The returned widgets have no parent yet, so the caller has to place them. Nothing here
    // touches the page: changes go back through the actions, which lets the view be built without
    // a screen.
    std::vector<QWidget*> out;
    std::vector<BqKpi> kpis;
    for (const auto& [label, value] : figures(fit, ssviChosen)) kpis.push_back({label, value});
    out.push_back(new BqKpiStrip(std::move(kpis)));
    out.push_back(gap(12));
    // A short answer still gets its view: the note explains the gap, and the curves and table
    // cells that lack parameters stay empty.
    if (!complete(fit, ssviChosen)) {
        out.push_back(new BqNote(tooFewParametersText(), BqTone::neutral));
        out.push_back(gap(12));
    }

    std::vector<QWidget*> main;
    // The studio belongs to the caller and is only placed here. Putting it in a panel gives it a
    // new parent, which hides it, so the caller must show it again afterwards.
    if (studio) {
        studio->setFixedHeight(bqIntPx(460));
        main.push_back(new BqPanel(studio, {.title = QStringLiteral("Surface"),
                                            .subtitle = QStringLiteral("\u03c3 over log-moneyness ln(K/F) and time to expiry. Drag to rotate."),
                                            .flush = true}));
        main.push_back(gap(12));
    }
    std::vector<QWidget*> tables;
    for (const TableBlock& t : parameterTables(fit, ssviChosen)) {
        // The gap goes in front of each table but the first: SSVI has two tables with one gap
        // between them, SVI has one table and no gap.
        if (!tables.empty()) tables.push_back(gap(10));
        tables.push_back(new DataTable2(t));
    }
    // The function is copied into the button's handler because actions is gone once surfaceView
    // returns, long before a click. It may be unset, hence the test before the call.
    auto onExport = actions.exportFit;
    auto* exportButton = new BqButton(QStringLiteral("Export fit (JSON)"), [onExport] { if (onExport) onExport(); },
                                      BqButton::Options{.kind = BqButtonKind::ghost, .small = true});
    main.push_back(new BqPanel(column(tables), {.title = QStringLiteral("Parameters"), .actions = {exportButton}}));

    // The select and both smile series use this one clamped index, so the option shown and the
    // curve drawn agree even if the caller passes an index from a longer fit.
    const int e = clampIndex(expiryIndex, fit.expiries.size());
    std::vector<BqChoice> choices;
    // The value of a choice is the position of the expiry in fit.expiries, which is the number the
    // chooseExpiry action receives.
    for (std::size_t j = 0; j < fit.expiries.size(); ++j)
        choices.push_back({static_cast<int>(j), expiryOption(fit.expiries[j])});
    auto onExpiry = actions.chooseExpiry;
    auto* expirySelect = new BqSelect(std::move(choices), e, [onExpiry](QVariant v) { if (onExpiry) onExpiry(v.toInt()); });
    expirySelect->setObjectName(QStringLiteral("surfaceExpiry"));
    std::vector<BqXYSeries> smile;
    // clampIndex gives 0 for an empty fit too, so without this test expiries[0] would be read past
    // the end.
    if (!fit.expiries.empty()) {
        smile.push_back({QStringLiteral("Quotes"), smileQuotes(fit.expiries[static_cast<std::size_t>(e)]), true, false});
        // The curve can come back empty when the fit lacks parameters for this expiry; the quotes
        // are drawn all the same.
        smile.push_back({ssviChosen ? QStringLiteral("SSVI") : QStringLiteral("SVI"),
                         smileCurve(fit, ssviChosen, static_cast<std::size_t>(e)), false, true});
    }
    auto* smileChart = new BqXYChart(std::move(smile), {.height = 220, .xLabel = QStringLiteral("ln(K/F)"), .yPercent = true});
    smileChart->setObjectName(QStringLiteral("surfaceSmile"));
    auto* termChart = new BqXYChart({{QStringLiteral("ATM"), termCurve(fit, ssviChosen), true, true}},
                                    {.height = 180, .xLabel = QStringLiteral("T (years)"), .yPercent = true});
    termChart->setObjectName(QStringLiteral("surfaceTerm"));
    std::vector<QWidget*> side = {
        new BqPanel(column({expirySelect, gap(10), smileChart}), {.title = QStringLiteral("Smile")}),
        gap(12),
        new BqPanel(termChart, {.title = QStringLiteral("Term structure"), .subtitle = QStringLiteral("At-the-money \u03c3 by expiry.")}),
        gap(10),
        smallMuted(QStringLiteral("Fitted on the hosted engine; the 3-D view draws the same quotes."), true),
    };
    out.push_back(new BqSplit(main, side, 400));
    return out;
}

// ---- the page ---------------------------------------------------------------------

ConsoleSurfaceScreen::ConsoleSurfaceScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {
    // The callbacks hold a QPointer rather than this, because a load can finish after the page has
    // been closed; the pointer is then null and the call does nothing.
    QPointer<ConsoleSurfaceScreen> self(this);
    std::optional<QString> job;
    // A job named in the query becomes the picker's initial job; without one the picker gets no
    // preset.
    if (c.query().contains(bq::app::ids::jobKey)) job = c.query().value(bq::app::ids::jobKey);
    picker_ = new JobPicker(
        c, [self](QCoro::Task<ResultsPtr> pending) { if (self) self->onResults(std::move(pending)); }, job, this);
    keep(picker_);
    studio_ = new bq::studio::StudioSlot(this);
    studio_->hide();
    // The first build comes last because build() places picker_ in its layout without a null
    // check.
    rebuildNow();
}

void ConsoleSurfaceScreen::onResults(QCoro::Task<ResultsPtr> pending) {
    // Taking a new number makes an earlier load that is still pending fail the comparison in
    // resultsTask, so a slow old job cannot replace a newer choice.
    const int generation = ++resultsGeneration_;
    results_.reset();
    // The fit of earlier results is gone, and one still running is dropped.
    ++fitGeneration_;
    state_ = FitState::none;
    fit_.reset();
    error_.clear();
    scheduleRebuild();
    launch(resultsTask(QPointer<ConsoleSurfaceScreen>(this), generation, std::move(pending)));
}

// The task is static and takes a QPointer, so it can resume after the page is gone without
// touching it. Members are read only after the check that follows the await.
QCoro::Task<> ConsoleSurfaceScreen::resultsTask(QPointer<ConsoleSurfaceScreen> self, int generation,
                                                QCoro::Task<ResultsPtr> pending) {
    ResultsPtr r;
    try {
        r = co_await std::move(pending);
    } catch (...) {
        r.reset();  // the picker's own notes tell; nothing more here
    }
    // A failed or empty load ends here with the state still none, so the page shows its controls
    // and no fit.
    if (!self || generation != self->resultsGeneration_ || !r) co_return;
    self->results_ = r;
    self->underlyings_.clear();
    for (const auto& g : groupChain(r->table)) self->underlyings_.push_back(g.first);
    const auto& list = self->underlyings_;
    // The chosen underlying is kept when the new results hold it too; otherwise the first one seen
    // in the rows is taken, or none if there are no groups.
    if (!self->underlying_ || std::find(list.begin(), list.end(), *self->underlying_) == list.end())
        self->underlying_ = list.empty() ? std::nullopt : std::optional<QString>(list.front());
    self->startFit();
}

void ConsoleSurfaceScreen::startFit() {
    if (!results_) return;
    // This number is handed to the task and compared when it ends. Choosing an underlying twice in
    // a row starts two fits, and only the second is shown.
    const int generation = ++fitGeneration_;
    ++fitsStarted_;
    state_ = FitState::running;
    error_.clear();
    scheduleRebuild();
    launch(fitTask(QPointer<ConsoleSurfaceScreen>(this), generation, &controller(), results_, underlying_));
}

QCoro::Task<Fit> ConsoleSurfaceScreen::doFit(bq::app::AppController* c, ResultsPtr results, std::optional<QString> underlying) {
    // The sample has ready answers for both models, so no quotes are sent and the chosen
    // underlying plays no part.
    if (results->sample) {
        const QString sviName = QStringLiteral("svi"), ssviName = QStringLiteral("ssvi");
        QCoro::Task<Json> a = c->api().sample(sviName);
        QCoro::Task<Json> b = c->api().sample(ssviName);
        Pair answers = co_await both(std::move(a), std::move(b));
        // The slices come from the inputs echoed in the SVI answer, so they can only be built once
        // the answers are in.
        std::vector<Exp> slices = sampleSlices(answers.first);
        co_return assembleFit(std::move(slices), answers.first, answers.second);
    }
    // The slices are built before any request is made. Too few quotes or an unknown underlying
    // throws here, and nothing is sent.
    std::vector<Exp> slices = jobSlices(results->table, underlying);
    // Both routes get the same body, so entry j of either answer belongs to slices[j]; assembleFit
    // relies on that order.
    const std::optional<Json> body = fitBody(slices);
    const QString sviRoute = QStringLiteral("v1/surface/svi"), ssviRoute = QStringLiteral("v1/surface/ssvi");
    QCoro::Task<Json> a = c->api().hosted(sviRoute, body);
    QCoro::Task<Json> b = c->api().hosted(ssviRoute, body);
    Pair answers = co_await both(std::move(a), std::move(b));
    co_return assembleFit(std::move(slices), answers.first, answers.second);
}

QCoro::Task<> ConsoleSurfaceScreen::fitTask(QPointer<ConsoleSurfaceScreen> self, int generation, bq::app::AppController* c,
                                            ResultsPtr results, std::optional<QString> underlying) {
    std::optional<Fit> fit;
    QString failure;
    try {
        // An exception from doFit, be it a failed request or results that cannot be fitted, ends
        // up as the sentence the page shows in its warning note.
        fit.emplace(co_await doFit(c, std::move(results), std::move(underlying)));
    } catch (...) {
        failure = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    // Counted before the generation check, so that dropped fits are included and the count can
    // catch up with fitsStarted_.
    if (self) ++self->fitsSettled_;
    // Only the latest fit is shown.
    if (!self || generation != self->fitGeneration_) co_return;
    if (fit) {
        self->fit_ = std::move(fit);
        self->state_ = FitState::done;
    } else {
        self->fit_.reset();
        self->error_ = failure;
        self->state_ = FitState::failed;
    }
    self->scheduleRebuild();
}

void ConsoleSurfaceScreen::chooseUnderlying(const QString& u) {
    underlying_ = u;
    startFit();
}

void ConsoleSurfaceScreen::chooseModel(bool ssvi) {
    // Choosing the model already shown does nothing. A real change only needs a redraw, since fit_
    // holds the answers of both models.
    if (model_ == ssvi) return;
    model_ = ssvi;
    scheduleRebuild();
}

void ConsoleSurfaceScreen::chooseExpiry(int index) {
    // The index is stored as given; draw() brings it into range for the fit it draws.
    expiry_ = index;
    scheduleRebuild();
}

QCoro::Task<> ConsoleSurfaceScreen::exportFit() {
    if (!fit_) co_return;
    QPointer<ConsoleSurfaceScreen> self(this);
    // The model is read once, so the file name and the JSON name the same one even if the switch
    // is used while the save dialog is open.
    const bool ssviChosen = model_;
    const QString name = exportName(underlying_, ssviChosen);
    QByteArray bytes;
    try {
        // The whole file is made before the first await. A new fit arriving during the dialog may
        // replace fit_, but not these bytes.
        bytes = QByteArray::fromStdString(bq_core::writeJsonIndented(exportJson(*fit_, ssviChosen), 2));
    } catch (...) {
        pageToast(self, withoutExceptionPrefix(failureText(std::current_exception())), BqTone::bad);
        co_return;
    }
    const QPointer<QWidget> context(this);
    const std::optional<QString> done = QStringLiteral("Exported.");
    co_await saveExport(context, name, bytes, done);
}

std::vector<QWidget*> ConsoleSurfaceScreen::build() {
    QPointer<ConsoleSurfaceScreen> self(this);
    std::vector<QWidget*> items;
    items.push_back(new BqPageHeader(QStringLiteral("Volatility Surface Builder"), QStringLiteral("Module"),
                                     QStringLiteral("Raw SVI per expiry and an arbitrage-free SSVI surface across expiries, "
                                                    "fitted to the out-of-the-money \u03c3 in your file.")));

    auto* controls = new QWidget;
    auto* flow = new BqFlowLayout(controls, bqPx(16), bqPx(10), BqFlowLayout::Align::bottom);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(picker_);
    // Adding the picker to a layout gives it a new parent, and Qt hides a widget when its parent
    // changes, so it has to be shown again on every build.
    picker_->show();
    // The underlying select appears only once results are in, since its choices come from their
    // rows.
    if (results_) {
        std::vector<BqChoice> choices;
        for (const QString& u : underlyings_) choices.push_back({u, u});
        auto* select = new BqSelect(choices, underlying_ ? QVariant(*underlying_) : QVariant(),
                                    [self](QVariant v) { if (self) self->chooseUnderlying(v.toString()); },
                                    BqSelect::Options{.label = QStringLiteral("Underlying"), .width = 180});
        select->setObjectName(QStringLiteral("surfaceUnderlying"));
        flow->addWidget(select);
    }
    auto* model = new BqSegmented({{true, QStringLiteral("SSVI surface")}, {false, QStringLiteral("SVI per expiry")}}, model_,
                                  [self](QVariant v) { if (self) self->chooseModel(v.toBool()); });
    model->setObjectName(QStringLiteral("surfaceModel"));
    flow->addWidget(new BqLabelled(QStringLiteral("Model"), model));
    items.push_back(new BqPanel(controls, {}));
    items.push_back(gap(12));

    bool studioShown = false;
    if (state_ == FitState::running) {
        items.push_back(new BqLoading(QStringLiteral("Fitting the surface")));
    } else if (state_ == FitState::failed) {
        items.push_back(new BqNote(error_, BqTone::warn));
    } else if (state_ == FitState::done && fit_) {
        // draw() dereferences fit_ without a test of its own, so the condition above must keep
        // checking it.
        for (QWidget* w : draw()) items.push_back(w);
        studioShown = true;
    }
    // The studio keeps its state while it is not shown (a refit, a failure).
    if (!studioShown && studio_) {
        studio_->hide();
        // A Qt parent deletes its children. Taking the studio back under the page detaches it from
        // the panel of an earlier view, which can then go without it.
        studio_->setParent(this);
    }
    return items;
}

std::vector<QWidget*> ConsoleSurfaceScreen::draw() {
    const Fit& fit = *fit_;
    // The clamped value is written back, so the page's own index matches the view. With index 5
    // and a new fit of 3 expiries it becomes 2.
    expiry_ = clampIndex(expiry_, fit.expiries.size());
    const bool dark = controller().dark();
    const QString symbol = underlying_ && !underlying_->isEmpty() ? *underlying_ : QStringLiteral("SAMPLE");
    // The key holds the symbol, the theme and the number of expiries, but not the fitted values.
    // Two jobs with the same three would share a key, which is why the generation is compared as
    // well.
    const QString key = bq::studio::consoleStudioKey(symbol, dark, static_cast<int>(fit.expiries.size()));
    // The studio draws the fit: a new fit (another job of the same symbol) is a new studio.
    if (studioFit_ != fitGeneration_) {
        studio_->clear();
        studioFit_ = fitGeneration_;
    }
    studio_->showStudio(key, [&fit, &symbol, dark, key]() {
        bq::studio::Market m;
        m.name = QStringLiteral("Brindle Quay");
        m.symbol = symbol;
        m.synthetic = true;
        for (const Exp& e : fit.expiries) m.slices.emplace_back(e.T, e.k, e.iv, e.label);
        // The studio draws the service's SSVI fit, the one the parameter
        // tables show, whenever the answer holds it for every expiry.
        if (complete(fit, true)) {
            // complete() has made sure that the three parameters read as numbers and that theta
            // has an entry for each expiry, which the reads here and in the loop depend on.
            bq::studio::Ssvi f{.rho = fit.ssvi["rho"].get<double>(), .eta = fit.ssvi["eta"].get<double>(),
                               .gamma = fit.ssvi["gamma"].get<double>(), .ts = {}, .thetas = {}};
            bool finite = true;
            for (std::size_t j = 0; j < fit.expiries.size(); ++j) {
                f.ts.push_back(fit.expiries[j].T);
                f.thetas.push_back(fit.theta[j]);
                // It is all or nothing: with thetas 0.01 and NaN the whole fitted surface is left
                // unset, not just the second expiry. A theta that was not a number in the answer
                // arrives here as NaN.
                finite = finite && std::isfinite(fit.theta[j]) && fit.theta[j] > 0;
            }
            if (finite) m.fitted = std::move(f);
        }
        return new bq::studio::Studio(std::move(m), bq::studio::Embed::analytics, dark, true, {}, key);
    });
    QPointer<ConsoleSurfaceScreen> self(this);
    SurfaceViewActions actions{
        .chooseExpiry = [self](int i) { if (self) self->chooseExpiry(i); },
        .exportFit = [self] { if (self) launch(self->exportFit()); },
    };
    std::vector<QWidget*> out = surfaceView(fit, model_, expiry_, studio_, std::move(actions));
    studio_->show();  // placed in its panel (a new parent hides a widget)
    return out;
}

void registerConsoleSurfaceScreen(bq::app::ScreenRegistry& r) {
    // The page is made on demand by the function below, with the parent it is given as its owner.
    r.add({.id = bq::app::ids::surfaceModule,
           .title = QStringLiteral("Volatility Surface Builder"),
           .icon = &BqIcons::surface,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("surfaces"),
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new ConsoleSurfaceScreen(c, parent); }});
}

}  // namespace bq::console

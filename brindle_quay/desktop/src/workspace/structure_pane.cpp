/*
 * Shows the hypothetical structure of one underlying and lets the user edit it. Legs, shifts and
 * the chosen view live in the screen's state, not here: a button or slider writes to that state
 * and asks the screen to refresh, and the refreshed signal brings control back to rebuild. There
 * the analysis is run once and its result feeds the legs table, the chart, the metrics and the
 * slider texts. The pane keeps the last result and the widgets it can reuse between rebuilds.
 */
#include <bq_desktop/workspace/structure_pane.h>

#include <bq_shell/desk_theme.h>
#include <bq_desktop/workspace/chain_ladder_model.h>
#include <bq_desktop/workspace/greek_profile.h>
#include <bq_desktop/workspace/position_code.h>
#include <bq_desktop/workspace/structure_legs.h>
#include <bq_desktop/workspace/what_is_this.h>

#include <bq_charts_finance/option_charts.h>
#include <bq_charts_finance/plot_view.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

namespace bq::desktop {

namespace {

constexpr double kSpotScale = 10000;  // slider steps per unit of shift
constexpr double kDayScale = 10;      // slider steps per day

// The minus sign comes from the number itself, so only the plus is added: 0.05 gives +5.0 and then
// the tail.
QString signedPct(double v, const QString& tail) {
    return (v >= 0 ? QStringLiteral("+") : QString()) + QString::number(v * 100, 'f', 1) + tail;
}

// A 20 × 20 step button.
BqHover* stepButton(const QString& glyph, const QString& tip, std::function<void()> tap) {
    auto* b = new BqHover(
        [glyph](QPainter& p, const BqHover& self, bool hovered, bool) {
            const BqTokens& t = BqTokens::of(&self);
            p.setRenderHint(QPainter::Antialiasing);
            // The half-pixel inset centres the one-pixel border on the pixel grid and keeps it
            // inside the widget.
            const QRectF r = QRectF(self.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            p.setPen(QPen(t.border, 1));
            p.setBrush(hovered ? t.raised : t.hover);
            p.drawRoundedRect(r, bqPx(3), bqPx(3));
            p.setPen(t.ink);
            p.setFont(T::of(&self).text(12, {.w = 600}).font());
            p.drawText(r, Qt::AlignCenter, glyph);
        },
        BqHover::Options{.onTap = std::move(tap), .tooltip = tip});
    b->setFixedSize(bqIntPx(20), bqIntPx(20));
    return b;
}

// A color that is passed in is fixed when the line is built; without one, the ink is looked up
// from the theme whenever the style function runs.
TextLine* line(const QString& text, double size, std::optional<QColor> color = std::nullopt, bool mono = false,
               int w = 400, bool wrap = true) {
    return new TextLine(text, [=](const T& t) { return t.text(size, {.color = color.value_or(t.k().ink), .mono = mono, .w = w}); },
                        wrap);
}

}  // namespace

// The wording describes how analyseStructure computes its figures, so a change to the breakevens
// or the probability there has to be matched here.
QString analysisHelpText() {
    return QString::fromUtf8(
        "A hypothetical structure built from the chain: no order is ever sent.\n\n"
        "The grey line is the P/L at expiry; the blue line is the P/L today, or after the days set on the slider, with "
        "every leg valued by the engine (American exercise where it applies) at each spot, with the volatility shift "
        "applied.\n\n"
        "P/L by date adds the dates between, out to the front expiry. Date × price shows the same P/L as a heatmap: "
        "days left down, spot across. Greeks by spot: the position's Δ, Γ, ν and Θ at each spot, from the engine.\n\n"
        "Breakevens come from the expiry curve; the probability of profit is risk-neutral, from the engine's digital "
        "prices at the breakevens. Aggregate Greeks are summed over the legs (per 100-share contract).");
}

// Builds both pages once, the hint with the quick structures and the page with the legs, and
// leaves the choice between them to rebuild. The sliders and the metric strip made here last as
// long as the pane, while the legs table and the view row are empty hosts that are filled later.
StructurePane::StructurePane(WorkspaceScreen& screen, AppState& app, DatasetPtr ds, QString und, QWidget* parent)
    : QScrollArea(parent), screen_(&screen), app_(&app), ds_(std::move(ds)), und_(std::move(und)) {
    setObjectName(QStringLiteral("structurePane"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    pages_ = new QStackedLayout(content);

    // Without legs.
    emptyPage_ = new QWidget;
    {
        auto* v = new QVBoxLayout(emptyPage_);
        v->setContentsMargins(bqIntPx(12), bqIntPx(12), bqIntPx(12), bqIntPx(12));
        v->setSpacing(bqIntPx(10));
        v->addWidget(line(QStringLiteral("Build a structure by clicking the chain: an ask buys, a bid sells. Verticals, "
                                         "condors, flies and calendars across expirations."),
                          12.5, std::nullopt));
        v->addWidget(new BqToolLabel(QStringLiteral("Quick structures")));
        auto* flow = new QWidget;
        auto* h = new QHBoxLayout(flow);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(bqIntPx(6));
        for (const auto& [label, kind] : {std::pair{"Long call vertical", "vertical"}, std::pair{"Iron condor", "condor"},
                                          std::pair{"Long call butterfly", "fly"}}) {
            // The button's callback outlives this loop, so it captures its own copy of the kind.
            const QString k = QString::fromLatin1(kind);
            auto* b = new BqButton(QString::fromLatin1(label), [this, k] { runQuick(k); },
                                   BqButton::Options{.kind = BqButtonKind::secondary, .small = true});
            b->setObjectName(QStringLiteral("quick_") + k);
            h->addWidget(b);
        }
        h->addStretch(1);
        v->addWidget(flow);
        v->addWidget(new BqNote(QStringLiteral("Hypothetical analysis only: no order is ever sent. Every curve, Greek and "
                                               "probability comes from the engine.")));
        v->addStretch(1);
    }
    pages_->addWidget(emptyPage_);

    // With legs.
    legsPage_ = new QWidget;
    auto* v = new QVBoxLayout(legsPage_);
    v->setContentsMargins(bqIntPx(10), bqIntPx(10), bqIntPx(10), bqIntPx(10));
    v->setSpacing(bqIntPx(10));
    // Each host widget holds a place in the page's order, so its content can be cleared and
    // refilled without disturbing the widgets below it.
    auto* legsHost = new QWidget;
    legsBox_ = new QVBoxLayout(legsHost);
    legsBox_->setContentsMargins(0, 0, 0, 0);
    v->addWidget(legsHost);
    auto* rowHost = new QWidget;
    viewRow_ = new QVBoxLayout(rowHost);
    viewRow_->setContentsMargins(0, 0, 0, 0);
    v->addWidget(rowHost);
    auto* viewHost = new QWidget;
    viewHost_ = new QVBoxLayout(viewHost);
    viewHost_->setContentsMargins(0, 0, 0, 0);
    viewHost_->setSpacing(bqIntPx(4));
    v->addWidget(viewHost);
    strip_ = new BqMetricStrip({}, 100);
    strip_->setObjectName(QStringLiteral("structureMetrics"));
    v->addWidget(strip_);
    const QString names[3] = {QStringLiteral("Spot"), QStringLiteral("Volatility"), QStringLiteral("Days forward")};
    // The index fixes the meaning everywhere: 0 is the spot shift, 1 the volatility shift and 2
    // the days forward, as in slide and in the slider part of rebuild.
    for (int i = 0; i < 3; ++i) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(bqIntPx(8));
        auto* label = line(names[i], 11.5, std::nullopt, false, 500, false);
        label->setFixedWidth(bqIntPx(84));
        h->addWidget(label);
        // The sliders must not be recreated by rebuild: each movement triggers one, and replacing
        // the slider would break off the drag that caused it.
        auto* s = new QSlider(Qt::Horizontal);
        s->setObjectName(QStringLiteral("slider") + QString::number(i));
        sliders_[i] = s;
        h->addWidget(s, 1);
        sliderTexts_[i] = line(QString(), 11.5, std::nullopt, true, 400, false);
        sliderTexts_[i]->setFixedWidth(bqIntPx(112));
        h->addWidget(sliderTexts_[i]);
        connect(s, &QSlider::valueChanged, this, [this, i](int value) { slide(i, value); });
        v->addWidget(row);
    }
    // Both shifts span -20% to +20%, which is -2000 to 2000 steps, so one step is 0.01%. The range
    // contains the slider's initial value 0, so setting it sends no change. The day slider gets
    // its range in rebuild, because it depends on the front expiry.
    sliders_[0]->setRange(static_cast<int>(-0.2 * kSpotScale), static_cast<int>(0.2 * kSpotScale));
    sliders_[1]->setRange(static_cast<int>(-0.2 * kSpotScale), static_cast<int>(0.2 * kSpotScale));
    v->addWidget(line(QStringLiteral("Hypothetical analysis only: Brindle Quay places no orders. Curves, Greeks and "
                                     "probabilities come from the engine (risk-neutral)."),
                      11, std::nullopt));
    v->addStretch(1);
    pages_->addWidget(legsPage_);
    setWidget(content);

    // The screen rebuilds on every notification of the state.
    connect(&screen, &WorkspaceScreen::refreshed, this, &StructurePane::rebuild);
    // The signal reports later changes only, so the first content has to be built here.
    rebuild();
}

// The legs are tested first because rebuild returns early without legs and leaves failed_ and
// chartKind_ as they were.
QString StructurePane::showing() const {
    if (!screen_ || screen_->state().legs.empty()) return QStringLiteral("empty");
    if (failed_) return QStringLiteral("error");
    return chartKind_;
}

void StructurePane::fitStrip() {
    // The stacked pages do not pass height-for-width on: the strip gets the
    // height of all its rows at the width it has.
    const int w = std::max(1, viewport()->width() - bqIntPx(20));
    // The 20 taken off the viewport width is the legs page's left and right margins of 10. The
    // lower bounds of 1 keep the sizes positive while the pane is still tiny.
    strip_->setFixedHeight(std::max(1, strip_->heightForWidth(w)));
}

// The strip's rows wrap by width, so its fixed height has to be worked out again whenever the
// width changes.
void StructurePane::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    fitStrip();
}

QString StructurePane::sliderText(int which) const { return sliderTexts_[which]->text(); }

// When the expiry lacks the needed quotes the legs already in the state stay as they are; the
// refresh happens either way.
void StructurePane::runQuick(const QString& kind) {
    if (!screen_) return;
    WorkspaceState& s = screen_->state();
    if (auto legs = quickStructureLegs(*ds_, und_, s.expiry.value_or(QString()), kind)) s.legs = std::move(*legs);
    screen_->refresh();
}

// pos is the position in the state's leg list, not a table row. Stepping a leg to 0 removes it,
// and the refresh then gives the remaining legs buttons with new positions.
void StructurePane::step(std::size_t pos, int delta) {
    if (!screen_) return;
    stepLeg(screen_->state().legs, pos, delta);
    screen_->refresh();
}

void StructurePane::copyCode() {
    if (screen_) copyPositionCode(this, *ds_, screen_->state().legs);
}

void StructurePane::slide(int which, int value) {
    if (syncing_ || !screen_) return;
    WorkspaceState& s = screen_->state();
    if (which == 0) s.spotShift = value / kSpotScale;
    if (which == 1) s.volShift = value / kSpotScale;
    if (which == 2) s.daysForward = value / kDayScale;
    screen_->refresh();
}

// Reads the prices from a_.fills, so it has to run after analyseStructure has filled a_ for the
// same legs.
void StructurePane::buildLegs() {
    clearDeskLayout(legsBox_);
    const WorkspaceState& s = screen_->state();
    const BqTokens& t = BqTokens::of(this);
    auto* box = new BqHover(
        [](QPainter& p, const BqHover& self, bool, bool) {
            const BqTokens& k = BqTokens::of(&self);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(k.border, 1));
            p.setBrush(Qt::NoBrush);
            // The band is as high as the header row added below, 22, so changing one means
            // changing the other.
            p.fillRect(QRectF(0, 0, self.width(), bqPx(22)), k.hover);
            p.drawRoundedRect(QRectF(self.rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
        },
        {});
    box->setObjectName(QStringLiteral("legsTable"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(bqIntPx(1), 0, bqIntPx(1), bqIntPx(1));
    v->setSpacing(0);
    // Quantity and price have fixed widths and the contract takes the rest, which keeps the
    // columns of separate row widgets in line.
    auto addRow = [&](QWidget* a, QWidget* b, QWidget* c, QWidget* d, int h, bool rule) {
        auto* row = new BqHover(
            [rule](QPainter& p, const BqHover& self, bool, bool) {
                if (rule) p.fillRect(QRectF(0, 0, self.width(), 1), BqTokens::of(&self).line);
            },
            {});
        row->setFixedHeight(bqIntPx(h));
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(bqIntPx(8), 0, bqIntPx(6), 0);
        r->setSpacing(bqIntPx(6));
        a->setFixedWidth(bqIntPx(40));
        r->addWidget(a, 0, Qt::AlignVCenter);
        r->addWidget(b, 1, Qt::AlignVCenter);
        c->setFixedWidth(bqIntPx(56));
        r->addWidget(c, 0, Qt::AlignVCenter);
        // The header has no step buttons; the space stands in for them so that its price column
        // stays over the prices.
        if (d) r->addWidget(d, 0, Qt::AlignVCenter);
        else r->addSpacing(bqIntPx(46));
        v->addWidget(row);
    };
    auto head = [&](const QString& s2) { return line(s2, 9.5, t.muted, false, 600, false); };
    addRow(head(QStringLiteral("QTY")), head(QStringLiteral("CONTRACT")), head(QStringLiteral("PRICE")), nullptr, 22,
           false);
    for (std::size_t i = 0; i < s.legs.size(); ++i) {
        const Leg& l = s.legs[i];
        // A leg can outlive its quote when the dataset is refreshed. Such a leg gets no row, but i
        // still counts it, so the buttons of later rows act on the right leg.
        if (l.index < 0 || static_cast<std::size_t>(l.index) >= ds_->quotes.size()) continue;
        const auto& q = ds_->quotes[static_cast<std::size_t>(l.index)];
        const bool buy = l.qty >= 1;
        auto* qty = line((buy ? QStringLiteral("+") : QString()) + QString::number(l.qty), 12, buy ? t.ok : t.bad, true,
                         600, false);
        // The label is copied into the paint function, which can run after ds_ has been replaced.
        // It is shortened while painting, because the width is not known before.
        auto* name = new BqHover(
            [label = QString::fromStdString(q.label())](QPainter& p, const BqHover& self, bool, bool) {
                const BqTokens& k = BqTokens::of(&self);
                const QFont f = T::of(&self).text(11.5, {.mono = true}).font();
                p.setFont(f);
                p.setPen(k.ink);
                p.drawText(self.rect(), Qt::AlignVCenter | Qt::AlignLeft,
                           QFontMetricsF(f).elidedText(label, Qt::ElideRight, self.width()));
            },
            {});
        name->setMinimumWidth(bqIntPx(60));
        name->setFixedHeight(bqIntPx(18));
        // fills follows the order of the legs and is empty when the analysis stopped at a missing
        // quote; the price is then left blank.
        auto* price = line(i < a_.fills.size() ? fmtNum(a_.fills[i], 2) : QString(), 12, buy ? t.rose : t.sky, true, 400,
                           false);
        auto* steps = new QWidget;
        auto* sh = new QHBoxLayout(steps);
        sh->setContentsMargins(0, 0, 0, 0);
        sh->setSpacing(bqIntPx(4));
        // The captured position is valid for the current list only, which is why the table is
        // built afresh in each rebuild that has legs.
        auto* minus = stepButton(QString::fromUtf8("−"), QStringLiteral("One fewer contract"), [this, i] { step(i, -1); });
        minus->setObjectName(QStringLiteral("legMinus") + QString::number(i));
        auto* plus = stepButton(QStringLiteral("+"), QStringLiteral("One more contract"), [this, i] { step(i, 1); });
        plus->setObjectName(QStringLiteral("legPlus") + QString::number(i));
        sh->addWidget(minus);
        sh->addWidget(plus);
        addRow(qty, name, price, steps, 26, true);
    }
    legsBox_->addWidget(box);
}

// Brings the whole pane in line with the state. The order matters: the dataset is renewed before
// the analysis, the analysis comes before everything that shows it, and a failed heat grid must be
// recorded before failed_ is set, since failed_ decides between the chart and the note.
void StructurePane::rebuild() {
    if (!screen_ || !app_) return;
    // Without a current dataset the last one is kept, so the pane still has quotes to work with.
    if (DatasetPtr d = app_->datasetFor(und_)) ds_ = d;
    WorkspaceState& s = screen_->state();
    // Without legs nothing is priced. The Greek profile is dropped, while the chart stays on the
    // hidden page for reuse when legs return.
    if (s.legs.empty()) {
        pages_->setCurrentWidget(emptyPage_);
        if (profile_) profile_->deleteLater();
        profile_ = nullptr;
        return;
    }
    pages_->setCurrentWidget(legsPage_);
    // Any value other than the two named ones shows the curve.
    const QString view = s.plView == QStringLiteral("heat") || s.plView == QStringLiteral("greeks") ? s.plView
                                                                                                    : QStringLiteral("curve");
    const StructurePricer pricer = pricerFor(*app_);
    // The dates between are priced for the curve view only, which spares the other views two
    // engine batches.
    a_ = analyseStructure(*ds_, s.legs, {s.spotShift, s.volShift, s.daysForward, view == QStringLiteral("curve")}, pricer);
    heat_.clear();
    // plGrid reports failure by throwing, unlike analyseStructure, so the exception is turned into
    // the same error text here. The grid needs the spots, net and Tmin of a successful analysis.
    if (!a_.error && view == QStringLiteral("heat")) {
        try {
            heat_ = plGrid(*ds_, s.legs, heatSpots(a_.spots), a_.net, a_.Tmin, s.volShift, pricer);
        } catch (const std::exception& e) {
            a_.error = QStringLiteral("The engine could not price this structure: ") + QString::fromUtf8(e.what());
        }
    }
    failed_ = a_.error.has_value();
    buildLegs();

    // The view row.
    clearDeskLayout(viewRow_);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(bqIntPx(6));
    auto* seg = new Seg<QString>({QStringLiteral("curve"), QStringLiteral("heat"), QStringLiteral("greeks")},
                                 {QStringLiteral("P/L by date"), QString::fromUtf8("Date × price"),
                                  QStringLiteral("Greeks by spot")},
                                 view, [this](QString value) {
                                     if (!screen_) return;
                                     screen_->state().plView = value;
                                     screen_->refresh();
                                 });
    seg->setObjectName(QStringLiteral("plView"));
    h->addWidget(seg);
    h->addStretch(1);
    auto* copy = new BqIconButton(BqIcons::copy, QStringLiteral("Copy position code"), [this] { copyCode(); });
    copy->setObjectName(QStringLiteral("copyPositionCode"));
    h->addWidget(copy);
    h->addWidget(new WhatIsThis(QStringLiteral("Analysis"), analysisHelpText()));
    viewRow_->addWidget(row);

    // The view, or the engine's failure in place of chart and metrics.
    if (note_) {
        note_->deleteLater();
        note_ = nullptr;
    }
    if (view != QStringLiteral("greeks") && profile_) {
        profile_->deleteLater();
        profile_ = nullptr;
    }
    // A chart is reused only for the same kind of view. A failure or a change of view discards it,
    // and deleteLater lets pending events for it finish first.
    if (failed_ || view != chartKind_) {
        if (chart_) chart_->deleteLater();
        chart_ = nullptr;
    }
    chartKind_ = failed_ ? QString() : view;
    strip_->setVisible(!failed_);
    if (failed_) {
        note_ = new BqNote(*a_.error, BqTone::bad);
        viewHost_->addWidget(note_);
    } else if (view == QStringLiteral("greeks")) {
        // The profile widget survives rebuilds within this view and just receives new inputs.
        if (!profile_) {
            profile_ = new GreekProfileView(*app_, ds_);
            viewHost_->addWidget(profile_);
        }
        GreekProfileInputs in;
        in.legs = s.legs;
        // Every second spot gives 61 of the 121 points, still including both ends and the centre,
        // and about halves the rows to price.
        for (std::size_t i = 0; i < a_.spots.size(); i += 2) in.spots.push_back(a_.spots[i]);
        in.horizon = a_.H;
        in.volShift = s.volShift;
        in.marker = a_.marker;
        profile_->setInputs(std::move(in));
    } else {
        BqPlotView pv;
        if (view == QStringLiteral("heat")) {
            // The axes come from the same two functions that shaped heat_, so its 9 rows and 31
            // columns match them. Changing the sampling in one place only would misplace the
            // cells.
            const auto xs = heatSpots(a_.spots);
            const auto ys = plDays(a_.Tmin);
            // Ten days and more are shown whole and fewer with one decimal: 14.75 reads 15 d and
            // 7.375 reads 7.4 d.
            const BqPlotFormat dayFmt = [](double d) {
                return QString::number(d, 'f', d < 10 ? 1 : 0) + QStringLiteral(" d");
            };
            pv = heatChart(this, [](double v) { return plMoney(v); }, QStringLiteral("P/L"), dayFmt,
                           QStringLiteral("DAYS LEFT"), ys, a_.S, xs, heat_,
                           {.height = 220, .positive = BqTokens::of(this).ok.rgba()});
        } else {
            // The curves run in time order, from the chosen horizon through the dates between to
            // the front expiry.
            std::vector<BqNamedValues> curves{{a_.nowLabel, a_.now}};
            for (const auto& b : a_.between) curves.push_back({b.label, b.values});
            curves.push_back({QStringLiteral("At expiry"), a_.expiry});
            pv = payoffChart(this, a_.breakevens, curves, a_.spots, a_.strikes, a_.marker);
        }
        // An existing chart takes the new view in place, so a slider drag does not replace the
        // widget at each step.
        if (chart_) chart_->setView(std::move(pv));
        else {
            chart_ = new BqPlotViewWidget(std::move(pv));
            chart_->setObjectName(QStringLiteral("structureChart"));
            viewHost_->addWidget(chart_);
        }
    }

    // The metrics.
    const BqTokens& t = BqTokens::of(this);
    metrics_.clear();
    if (!failed_) {
        // A net of exactly 0 counts as a debit. The sign is carried by the title and the color, so
        // the amount is shown without it.
        const bool debit = a_.net >= 0;
        metrics_.push_back({debit ? QStringLiteral("Net debit") : QStringLiteral("Net credit"), fmtNum(std::abs(a_.net), 2),
                            std::nullopt, std::nullopt, debit ? t.bad : t.ok});
        metrics_.push_back({QStringLiteral("Max profit"), a_.maxP > 1e7 ? QStringLiteral("unlimited") : fmtNum(a_.maxP, 0),
                            std::nullopt, std::nullopt, t.ok});
        // minP keeps its sign, so a loss appears as a negative number.
        metrics_.push_back({QStringLiteral("Max loss"), fmtNum(a_.minP, 0), std::nullopt, std::nullopt, t.bad});
        metrics_.push_back({QStringLiteral("P(profit)"), fmtPct(a_.pProfit, 0)});
        QStringList be;
        for (double b : a_.breakevens) be << QString::number(b, 'f', 2);
        const QString beText = be.isEmpty() ? QString::fromUtf8("–") : be.join(QStringLiteral(", "));
        metrics_.push_back({QStringLiteral("Breakevens"), beText, std::nullopt, beText});
        for (const auto& [name, sum] : a_.sums)
            metrics_.push_back({QString::fromUtf8("Σ ") + chainGreekLabel(name), fmtNum(sum, 2)});
    }
    // After a failure the list is empty, which also removes the figures of the previous structure.
    strip_->setMetrics(metrics_);
    fitStrip();

    // The sliders show the stored values clamped to their ranges.
    syncing_ = true;
    // The slider ends one day before the front expiry: 30 days give a maximum of 29 and a range of
    // 0 to 290 steps. The minimum of 1 leaves it some travel on the last days.
    const double maxDays = std::max(1.0, a_.Tmin * 365 - 1);
    // Narrowing the range can itself move the slider and send a change, so this too has to happen
    // while syncing_ is set.
    sliders_[2]->setRange(0, static_cast<int>(std::lround(maxDays * kDayScale)));
    // Rounding rather than truncating matters because a stored shift times 10000 can land just
    // below a whole step and would slip back by one.
    sliders_[0]->setValue(static_cast<int>(std::lround(s.spotShift * kSpotScale)));
    sliders_[1]->setValue(static_cast<int>(std::lround(s.volShift * kSpotScale)));
    // The limit applies to the handle alone; the state keeps the days it was given.
    sliders_[2]->setValue(static_cast<int>(std::lround(std::min(s.daysForward, maxDays) * kDayScale)));
    syncing_ = false;
    // The texts come from the state and not from the slider positions, so they show the values
    // that were priced.
    sliderTexts_[0]->setText(signedPct(s.spotShift, QStringLiteral("%  ")) + fmtNum(a_.marker, 2));
    sliderTexts_[1]->setText(signedPct(s.volShift, QStringLiteral(" pts")));
    sliderTexts_[2]->setText(QString::number(static_cast<long long>(std::round(s.daysForward))) + QStringLiteral(" d"));
}

}  // namespace bq::desktop

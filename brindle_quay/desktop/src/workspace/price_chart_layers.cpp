/*
 * Puts a volatility cone, user drawings and two studies on a price chart pane and supplies the
 * header chips that switch them. The state lives in a PriceChartLayers object that is a child of
 * the pane, so it outlasts the rebuilding of the header. Each attach creates what is still
 * lacking, applies the current flags and returns new chips; a chip's tap flips a flag and builds
 * the pane again. The detach step has to run before the chart's controller is disposed, because
 * the studies must leave the chart first.
 */
#include <bq_desktop/workspace/price_chart_layers.h>

#include <bq_app/app_controller.h>
#include <bq_app/app_scope.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/workspace/price_chart_pane.h>
#include <bq_app/prefs_drawing_store.h>

#include <bq_charts/controller.h>
#include <bq_charts_finance/cone_layer.h>
#include <bq_charts_finance/drawing_layer.h>
#include <bq_charts_finance/drawing_toolbar.h>
#include <bq_charts_finance/study.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace bq::desktop {

// ---- Toggle chip ---------------------------------------------------------------

namespace {
BqTextStyle chipStyle(const QWidget* w, bool on) {
    const T& t = T::of(w);
    return t.text(11, {.color = on ? t.k().ink : t.k().muted, .mono = true, .w = on ? 600 : 400});
}
}  // namespace

// The on state is fixed for the chip's lifetime; a toggle takes effect by making new chips. The
// tooltip names what a tap will do, so a chip that is on says "Hide".
ToggleChip::ToggleChip(QString label, QColor colour, bool on, std::function<void()> onToggle, QWidget* parent)
    : BqHover(BqHover::Options{.onTap = std::move(onToggle), .focusable = true}, parent),
      label_(std::move(label)), colour_(colour), on_(on) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label_);
    setTooltip(on_ ? QStringLiteral("Hide ") + label_ : QStringLiteral("Show ") + label_);
}

QSize ToggleChip::sizeHint() const {
    // Measured in the heavier "on" style whatever the state, so the chip keeps its width when
    // toggled and its neighbours don't move.
    const QFontMetricsF m(chipStyle(this, true).font());
    // Beside the text there are 25 units: the label starts 20 in (8 margin, 7 dot, 5 gap), which
    // leaves 5 on the right.
    return {static_cast<int>(std::ceil(m.horizontalAdvance(label_) + bqPx(8 + 7 + 8 + 2))), bqIntPx(20)};
}

void ToggleChip::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& k = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset centres the 1-pixel outline on whole pixels; otherwise antialiasing
    // would blur it over two.
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = on_ ? colour_ : k.hover;
    // On gives a light tint of the chip's own colour; off gives the full hover colour under the
    // pointer and nothing otherwise.
    fill.setAlphaF(on_ ? 0.14f : (hovered ? 1.0f : 0.0f));
    p.setPen(QPen(on_ ? colour_ : k.border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, bqPx(4), bqPx(4));
    const double d = bqPx(7);
    QColor dot = colour_;
    if (!on_) dot.setAlphaF(0.45f);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(QRectF(box.left() + bqPx(8), box.center().y() - d / 2, d, d));
    const BqTextStyle st = chipStyle(this, on_);
    p.setFont(st.font());
    p.setPen(st.color);
    // The text box is as wide as the chip and so reaches past its right edge. With left alignment
    // only its start matters, and the label isn't squeezed.
    p.drawText(QRectF(box.left() + bqPx(8) + d + bqPx(5), box.top(), box.width(), box.height()),
               Qt::AlignLeft | Qt::AlignVCenter, label_);
}

// ---- Layers ----------------------------------------------------------------------

PriceChartLayers::PriceChartLayers(PriceChartPane& pane) : QObject(&pane) {
    setObjectName(QStringLiteral("priceChartLayers"));
}

PriceChartLayers::~PriceChartLayers() {
    // The toolbar is the pane's child (placed under its header); it goes with
    // the pane, never after the layer it shows.
    delete toolbar_;
}

// Returns a reference to the shared factory, so it can be replaced for all panes. The default
// reports a pane outside an app scope as a null store, which attach takes as a reason to try again
// later.
PriceChartLayers::StoreFor& PriceChartLayers::storeFor() {
    static StoreFor f = [](PriceChartPane& pane) -> std::shared_ptr<BqDrawingStore> {
        try {
            return std::make_shared<bq::app::PrefsDrawingStore>(bq::app::AppScope::read<bq::app::AppController>(&pane));
        } catch (const std::logic_error&) {
            return nullptr;
        }
    };
    return f;
}

// Finds the object by the name set in its constructor, among direct children only, so layers
// belonging to a nested pane are not picked up. Gives null before the first attach.
PriceChartLayers* PriceChartLayers::of(const PriceChartPane& pane) {
    return pane.findChild<PriceChartLayers*>(QStringLiteral("priceChartLayers"), Qt::FindDirectChildrenOnly);
}

struct PriceChartLayersAccess {
    // Runs on every build of the pane, so each creation step is guarded and the layers are added
    // to the chart only once. The order of the steps also sets the stacking.
    static PriceChartExtras attach(PriceChartPane& pane, BqChartController& chart, BqChartPane& price,
                                   const QString& drawKey) {
        PriceChartLayers* l = PriceChartLayers::of(pane);
        if (!l) l = new PriceChartLayers(pane);
        // The cone lies under the drawings, which are added after it.
        if (!l->cone_) {
            l->cone_ = std::make_unique<BqConeLayer>(price, pane.bars());
            chart.addLayer(*l->cone_);
        }
        // Drawings only with a store: without one, a later save would write
        // an empty list over what was kept. Outside a scope (a pane is built
        // once before it is placed), the pane tries again shortly.
        if (!l->drawings_) {
            if (std::shared_ptr<BqDrawingStore> store = PriceChartLayers::storeFor()(pane)) {
                QPointer<PriceChartPane> ctx(&pane);
                l->drawings_ = std::make_unique<BqDrawingLayer>(
                    [ctx]() -> QCoro::Task<std::optional<QString>> {
                        // If the pane is gone there is nothing to ask on, so the callback returns
                        // a task that finishes at once without a text.
                        if (!ctx) return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
                        return askNoteText(ctx);
                    },
                    pane.bars(), std::move(store));
                chart.addLayer(*l->drawings_);
                QObject::connect(l->drawings_.get(), &BqDrawingLayer::changed, &pane, [&chart] { chart.repaint(); });
            } else if (!l->retryQueued_) {
                // Attach doesn't clear this flag again, so a pane that still has no store after
                // the retry doesn't keep rebuilding itself.
                l->retryQueued_ = true;
                QPointer<PriceChartPane> self(&pane);
                QTimer::singleShot(0, &pane, [self] {
                    if (self) self->build();
                });
            }
        }
        // Switches only when the key differs, so the frequent rebuilds for the same chart leave
        // the current drawings alone.
        if (l->drawings_ && l->drawings_->chartKey() != drawKey) l->drawings_->use(drawKey);
        // The two studies, once the engine's backend is there; an engine
        // without them leaves the chart without studies (no retry per build).
        const std::shared_ptr<TaBackend> backend = pane.backend();
        // The studies wait for both a backend and at least one bar; until then each build simply
        // comes past here again.
        if (backend && !l->studiesFailed_ && pane.bars().length() > 0) {
            try {
                // Both studies share the period of 20, which the chip labels "EMA 20" and "Bands
                // 20" repeat as text, so a new period has to be changed there too.
                const TaParams p{{QStringLiteral("timeperiod"), 20.0}};
                if (!l->ema_) l->ema_ = BqStudy::add(backend, chart, pane.bars(), QStringLiteral("EMA"), p, price);
                if (!l->bands_)
                    l->bands_ = BqStudy::add(backend, chart, pane.bars(), QStringLiteral("BBANDS"), p, price);
            } catch (const std::exception&) {
                // Stops further attempts for this pane and also withholds both study chips below.
                l->studiesFailed_ = true;
            }
        }
        // Hiding keeps the study on the chart, so showing it again needs no new calculation
        // request.
        if (l->ema_) l->ema_->setVisible(l->showEma);
        if (l->bands_) l->bands_->setVisible(l->showBands);

        const double sigma = pane.sigma();
        BqConeLayer& cone = *l->cone_;
        cone.iv = sigma;
        cone.days = pane.horizonDays();
        // Without a finite sigma there is no width to draw, so the cone is off whatever its flag
        // says, and its chip is left out further down.
        cone.enabled = l->showCone && std::isfinite(sigma);
        cone.syncScale();
        chart.repaint();

        PriceChartExtras out;
        out.coneEnabled = cone.enabled;
        const BqTokens& k = BqTokens::of(&pane);
        QPointer<PriceChartPane> self(&pane);
        // A chip's tap flips its flag and builds the pane again (the header,
        // this chip among it, is made anew: the old one is deleted later).
        auto toggle = [self](bool PriceChartLayers::*flag) {
            // The layers object is looked up again at tap time instead of being captured, so a
            // chip that outlives it finds null and changes nothing.
            return [self, flag] {
                if (!self) return;
                if (PriceChartLayers* x = PriceChartLayers::of(*self)) x->*flag = !(x->*flag);
                self->build();
            };
        };
        if (backend && !l->studiesFailed_) {
            out.chips.push_back(new ToggleChip(QStringLiteral("EMA 20"), k.series[1], l->showEma,
                                               toggle(&PriceChartLayers::showEma)));
            out.chips.push_back(new ToggleChip(QString::fromUtf8("Bands 20 · 2σ"), k.series[2], l->showBands,
                                               toggle(&PriceChartLayers::showBands)));
        }
        if (std::isfinite(sigma)) {
            // The horizon is rounded to whole days for the label only; 29.6 days reads "30d" while
            // the cone keeps 29.6.
            const QString label = QString::fromUtf8("±1σ cone ") + QString::number(std::lround(pane.horizonDays())) +
                                  QString::fromUtf8("d · ") + fmtPct(sigma, 1);
            out.chips.push_back(new ToggleChip(label, k.accent, l->showCone, toggle(&PriceChartLayers::showCone)));
        }
        if (l->drawings_) {
            out.chips.push_back(
                new ToggleChip(QStringLiteral("Draw"), k.series[3 % k.series.size()], l->draw, [self] {
                    if (!self) return;
                    if (PriceChartLayers* x = PriceChartLayers::of(*self)) {
                        x->draw = !x->draw;
                        // Leaving draw mode leaves the tool too.
                        if (!x->draw && x->drawings_) x->drawings_->setTool(std::nullopt);
                    }
                    self->build();
                }));
            // Made on first use and kept afterwards. With draw mode off it is not handed to the
            // pane, yet it stays ready for the next time.
            if (l->draw && !l->toolbar_) l->toolbar_ = new BqDrawingToolbar(*l->drawings_);
            if (l->draw) out.belowHeader = l->toolbar_;
        }
        return out;
    }

    static void detach(PriceChartPane& pane) {
        // Studies leave the chart before its controller is disposed; the cone
        // stays until the pane's children go (the controller detaches it).
        if (PriceChartLayers* l = PriceChartLayers::of(pane)) {
            l->ema_.reset();
            l->bands_.reset();
            // The toolbar was built on the drawing layer, so it goes while that layer still
            // exists. The null lets a later attach make a new one and turns the destructor's
            // delete into a no-op.
            delete l->toolbar_;
            l->toolbar_ = nullptr;
        }
    }
};

// The two hooks are shared by all panes, so one call is enough, and calling again just stores the
// same functions.
void installPriceChartLayers() {
    PriceChartPane::attachPoint() = &PriceChartLayersAccess::attach;
    PriceChartPane::detachPoint() = &PriceChartLayersAccess::detach;
}

}  // namespace bq::desktop

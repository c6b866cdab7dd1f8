/*
 * Computes and shows how a position's Greeks vary with the spot. An input key decides whether a
 * new run is needed; if so, the legs and spots are flattened into one pricing batch, the engine
 * answers it in a coroutine, and its columns are summed over the legs into one curve per Greek.
 * The batch builder and the summing share one row order, leg by leg and spot by spot within a leg,
 * and must change together. The view redraws from its stored error, result and inputs, so each
 * outcome is stored before the redraw.
 */
#include <bq_desktop/workspace/greek_profile.h>

#include <bq_shell/desk_theme.h>
#include <bq_desktop/workspace/chain_ladder_model.h>

#include <bq_charts_finance/option_charts.h>
#include <bq_charts_finance/plot_view.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/ui_scale.h>

#include <QCoro/QCoroTask>
#include <QVBoxLayout>

#include <cmath>

namespace bq::desktop {

namespace {

const std::pair<const char*, const char*> kProfileGreeks[] = {
    {"delta", "Δ"}, {"gamma", "Γ"}, {"vega", "ν/pt"}, {"theta", "Θ/day"}};

}  // namespace

// Seventeen significant digits let distinct doubles give distinct texts, so even a tiny change of
// horizon or shift changes the key. Leg 12 with quantity -2, horizon 0, shift 0 and spots 90 to
// 110 gives "12:-2,|0|0|90|110".
QString greekProfileKey(const GreekProfileInputs& in) {
    QString k;
    for (const Leg& l : in.legs) k += QString::number(l.index) + QStringLiteral(":") + QString::number(l.qty) + QStringLiteral(",");
    k += QStringLiteral("|") + QString::number(in.horizon, 'g', 17) + QStringLiteral("|") +
         QString::number(in.volShift, 'g', 17);
    if (!in.spots.empty())
        k += QStringLiteral("|") + QString::number(in.spots.front(), 'g', 17) + QStringLiteral("|") +
             QString::number(in.spots.back(), 'g', 17);
    return k;
}

PricingBatch greekProfileBatch(const bq::data::Dataset& ds, const GreekProfileInputs& in) {
    PricingBatch b;
    const auto iv = ds.computed.find("iv");
    bool american = false;
    for (const Leg& l : in.legs) {
        if (l.index < 0 || static_cast<std::size_t>(l.index) >= ds.quotes.size())
            throw std::out_of_range("A leg refers to a quote outside the dataset.");
        const auto& q = ds.quotes[static_cast<std::size_t>(l.index)];
        american |= q.american;
        // The iv column may be absent or shorter than the quotes; both cases give NaN, which the
        // next step replaces by 0.2.
        const double v = iv != ds.computed.end() && static_cast<std::size_t>(l.index) < iv->second.size()
                             ? iv->second[static_cast<std::size_t>(l.index)]
                             : NAN;
        // The shift is added after the fallback, and the sum is floored at 0.01: an iv of 0.2 with
        // a shift of -0.25 is priced at 0.01, not at a negative volatility.
        const double sigma = std::max((std::isfinite(v) ? v : 0.2) + in.volShift, 0.01);
        for (double x : in.spots) {
            b.S.push_back(x);
            b.K.push_back(q.strike);
            // A leg that expires before the horizon keeps a tiny positive time: T 0.05 with
            // horizon 0.1 gives 1e-6.
            b.T.push_back(std::max(q.T - in.horizon, 1e-6));
            b.r.push_back(q.r);
            b.q.push_back(q.q);
            b.sigma.push_back(sigma);
            b.flags.push_back(q.call ? 1 : 0);
        }
    }
    // One American flag for the whole batch: American when any leg is.
    b.american.assign(b.S.size(), american);
    return b;
}

std::vector<std::pair<QString, std::vector<double>>> greekProfileSums(const bq_engine::Columns& answer,
                                                                     const std::vector<Leg>& legs, std::size_t n) {
    std::vector<std::pair<QString, std::vector<double>>> out;
    for (const auto& [name, label] : kProfileGreeks) {
        const QString nm = QString::fromLatin1(name);
        // Columns are found by name, so their order in the answer does not matter; the output
        // follows kProfileGreeks.
        const auto it = std::find_if(answer.begin(), answer.end(), [&](const auto& c) { return c.first == nm; });
        if (it == answer.end()) continue;
        if (it->second.size() < legs.size() * n) throw std::runtime_error("The engine returned fewer values than rows.");
        std::vector<double> sums(n, 0.0);
        // Row j * n + w is leg j at spot w: with 61 spots, leg 1 at spot 3 is row 64. A quantity
        // of -2 at a delta of 0.5 adds -100 to that spot's sum.
        for (std::size_t j = 0; j < legs.size(); ++j)
            for (std::size_t w = 0; w < n; ++w)
                sums[w] += static_cast<double>(legs[j].qty) * 100 * *greekUnit(nm, it->second[j * n + w]);
        out.emplace_back(QString::fromUtf8(label), std::move(sums));
    }
    return out;
}

// One run: awaits the engine and installs the result only while its key is current.
struct GreekProfileRun {
    // The arguments are taken by value because the coroutine outlives the caller's statement; the
    // batch and legs must stay valid across the co_await. The view may be destroyed meanwhile,
    // hence the QPointer.
    static QCoro::Task<void> go(QPointer<GreekProfileView> self, QString key, EnginePtr engine, PricingBatch b,
                                std::vector<Leg> legs, std::size_t n) {
        try {
            // The first flag speaks for the whole batch, since greekProfileBatch fills them all
            // alike.
            const bool american = !b.american.empty() && b.american.front();
            bq_engine::Columns answer =
                co_await engine->greeks(b.S, b.K, b.T, b.r, b.q, b.sigma, b.flags, american);
            auto sums = greekProfileSums(answer, legs, n);
            // Counted before the key test, so that a superseded run also counts as ended. The sums
            // come earlier still: if they throw, only the handler below counts the run.
            if (self) ++self->ended_;
            if (!self || self->runKey_ != key) co_return;  // superseded: dropped
            self->results_ = std::move(sums);
            self->error_.reset();
            self->show_();
        } catch (const std::exception& e) {
            if (!self) co_return;
            ++self->ended_;
            self->error_ = QString::fromUtf8(e.what());
            self->show_();
        }
    }
};

GreekProfileView::GreekProfileView(AppState& app, DatasetPtr ds, QWidget* parent)
    : QWidget(parent), app_(&app), ds_(std::move(ds)) {
    setObjectName(QStringLiteral("greekProfile"));
    box_ = new QVBoxLayout(this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(bqIntPx(4));
}

void GreekProfileView::setInputs(GreekProfileInputs in) {
    in_ = std::move(in);
    const QString key = greekProfileKey(in_);
    if (runKey_ != key) {
        // Stored before the run starts, because the run compares its own key with this one when it
        // finishes.
        runKey_ = key;
        ++runs_;
        if (!ds_->computed.count("iv")) {
            error_ = QString::fromUtf8("No implied σ yet.");
        } else if (!app_ || !app_->engine) {
            error_ = QStringLiteral("No engine is in use, so there is no Greek profile.");
        } else {
            PricingBatch b;
            try {
                b = greekProfileBatch(*ds_, in_);
            } catch (const std::exception& e) {
                error_ = QString::fromUtf8(e.what());
            }
            // A batch that threw was never assigned and is still empty, so no run starts for it,
            // nor for inputs without legs or spots.
            if (!b.S.empty()) {
                const std::size_t n = in_.spots.size();
                GreekProfileRun::go(QPointer<GreekProfileView>(this), key, app_->engine, std::move(b), in_.legs, n);
            }
        }
    }
    show_();
}

// An error takes precedence over results, and the spinner appears only while there is neither. The
// content is rebuilt on every call, which is how a moved mark reaches the charts without a new
// run.
void GreekProfileView::show_() {
    clearDeskLayout(box_);
    if (error_) {
        showing_ = QStringLiteral("note");
        auto* holder = new QWidget;
        holder->setFixedHeight(bqIntPx(220));
        auto* v = new QVBoxLayout(holder);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(new BqNote(*error_, BqTone::bad));
        v->addStretch(1);
        box_->addWidget(holder);
    } else if (!results_) {
        showing_ = QStringLiteral("spinner");
        auto* holder = new QWidget;
        holder->setFixedHeight(bqIntPx(220));
        auto* v = new QVBoxLayout(holder);
        v->addStretch(1);
        v->addWidget(new BqSpinner(16), 0, Qt::AlignCenter);
        v->addStretch(1);
        box_->addWidget(holder);
    } else {
        showing_ = QStringLiteral("charts");
        std::int64_t i = 0;
        for (const auto& [label, values] : *results_) {
            // A span over this single pair gives each Greek a chart of its own.
            const std::pair<QString, std::vector<double>> one{QString::fromUtf8("Σ ") + label, values};
            box_->addWidget(new BqPlotViewWidget(greekProfileChart(this, i++, std::span(&one, 1), in_.spots, in_.marker)));
        }
    }
}

}  // namespace bq::desktop

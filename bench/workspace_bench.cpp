// One frame refresh of the desktop workspace over the priced 10,000-quote
// demo: the watchlist rows and the quote pane's read-outs on their own, and
// the whole refresh of a shown workspace (toolbar, watchlist, quote pane,
// chart pane following its symbol), offscreen.
//
// The chain and the structure analysis: the ladder's snapshot over the demo's
// largest expiry (with its one P(ITM) batch), a 4-leg American structure's
// curve view and heat view on the engine and on the closed forms, and the
// refresh with the chain ladder and the analysis pane in place.
//
// Run: build/bench/workspace_bench (the engine library prices the demo once).
#include "app_bench_main.h"
#include "app_bench_state.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/workspace/chain_ladder.h>
#include <bq_desktop/workspace/quote_pane.h>
#include <bq_desktop/workspace/structure_analysis.h>
#include <bq_desktop/workspace/structure_legs.h>
#include <bq_desktop/workspace/watchlist_pane.h>
#include <bq_desktop/workspace/workspace_screen.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

using namespace bq::desktop;




void BM_WatchlistRows(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const QString u = s->symbols().front();
    for (auto _ : state) benchmark::DoNotOptimize(watchRows(*s, u));
    state.counters["symbols"] = static_cast<double>(s->symbols().size());
    state.counters["quotes"] = static_cast<double>(s->selected->quotes.size());
}
BENCHMARK(BM_WatchlistRows)->Unit(benchmark::kMicrosecond);

void BM_QuoteReadouts(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const QString u = s->symbols().front();
    for (auto _ : state) benchmark::DoNotOptimize(quoteReadouts(*quoteFigures(*s, *s->selected, u)));
}
BENCHMARK(BM_QuoteReadouts)->Unit(benchmark::kMicrosecond);

// The refresh that follows every notification of the state.
void BM_FrameRefresh(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    WorkspaceScreen screen(QStringLiteral("chain"), s, QStringLiteral("workspace"));
    screen.resize(1400, 900);
    screen.show();
    QApplication::processEvents();
    for (auto _ : state) {
        screen.refresh();
        QApplication::processEvents();  // deletes the replaced panes, lays out the new ones
    }
}
BENCHMARK(BM_FrameRefresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The underlying and expiry key with the most quotes.
std::pair<QString, QString> largestExpiry(const bq::data::Dataset& d) {
    std::map<std::pair<std::string, std::string>, int> n;
    for (const auto& q : d.quotes) ++n[{std::string(q.underlying.view()), bq::data::Dataset::expiryKey(q)}];
    auto best = std::max_element(n.begin(), n.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return {QString::fromStdString(best->first.first), QString::fromStdString(best->first.second)};
}

// Counts the engine calls of a pricer.
StructurePricer counted(StructurePricer p, int* calls) {
    auto v = p.values;
    auto pi = p.probItm;
    p.values = [v, calls](const PricingBatch& b) {
        ++*calls;
        return v(b);
    };
    p.probItm = [pi, calls](const PricingBatch& b) {
        ++*calls;
        return pi(b);
    };
    return p;
}

void BM_ChainSnapshot(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const auto [u, e] = largestExpiry(*s->selected);
    int calls = 0;
    const StructurePricer pricer = counted(state.range(0) ? pricerFor(*s) : formulaPricer(), &calls);
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto snap = chainSnapshot(*s->selected, u, e, QStringLiteral("first"), {}, {}, pricer);
        rows = snap.rows.size();
        benchmark::DoNotOptimize(snap.pItm.size());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["calls/build"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
    state.SetLabel(state.range(0) ? "engine" : "closed forms");
}
BENCHMARK(BM_ChainSnapshot)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One expiry of 1,000 strikes, calls and puts (2,000 rows), with an iv column.
void BM_ChainSnapshot2000(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    static const auto d = [] {
        std::vector<bq::data::Quote> q;
        for (int k = 0; k < 1000; ++k)
            for (bool call : {true, false}) {
                bq::data::Quote x;
                x.underlying = "BIG";
                x.expiry = "2027-06-18";
                x.strike = 500 + k;
                x.call = call;
                x.spot = 1000;
                x.T = 0.5;
                x.r = 0.04;
                x.price = 10;
                q.push_back(x);
            }
        auto out = std::make_shared<bq::data::Dataset>("big.csv", q, "file");
        out->computed["iv"] = std::vector<double>(q.size(), 0.2);
        out->computed["delta"] = std::vector<double>(q.size(), 0.5);
        out->computed["gamma"] = std::vector<double>(q.size(), 0.01);
        return out;
    }();
    int calls = 0;
    const StructurePricer pricer = counted(state.range(0) ? pricerFor(*s) : formulaPricer(), &calls);
    for (auto _ : state)
        benchmark::DoNotOptimize(chainSnapshot(*d, QStringLiteral("BIG"), QStringLiteral("2027-06-18"),
                                               QStringLiteral("first"), {}, {}, pricer).pItm.size());
    state.counters["rows"] = 2000;
    state.counters["calls/build"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
    state.SetLabel(state.range(0) ? "engine" : "closed forms");
}
BENCHMARK(BM_ChainSnapshot2000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A condor on the largest expiry, every leg American.
struct AmericanCondor {
    std::shared_ptr<bq::data::Dataset> d;
    std::vector<Leg> legs;
};
const AmericanCondor& americanCondor(AppState& s) {
    static AmericanCondor c = [&] {
        AmericanCondor out;
        out.d = std::make_shared<bq::data::Dataset>(*s.selected);
        const auto [u, e] = largestExpiry(*out.d);
        out.legs = condorLegs(*out.d, u, e).value_or(std::vector<Leg>{});
        for (const Leg& l : out.legs) out.d->quotes[static_cast<std::size_t>(l.index)].american = true;
        return out;
    }();
    return c;
}

void BM_StructureView(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const AmericanCondor& c = americanCondor(*s);
    const bool heat = state.range(1) != 0;
    int calls = 0;
    const StructurePricer pricer = counted(state.range(0) ? pricerFor(*s) : formulaPricer(), &calls);
    for (auto _ : state) {
        auto a = analyseStructure(*c.d, c.legs, {.datesBetween = !heat}, pricer);
        if (heat) benchmark::DoNotOptimize(plGrid(*c.d, c.legs, heatSpots(a.spots), a.net, a.Tmin, 0, pricer));
        benchmark::DoNotOptimize(a.pProfit);
    }
    state.counters["legs"] = static_cast<double>(c.legs.size());
    state.counters["calls/build"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
    state.SetLabel(std::string(heat ? "heat, " : "curve, ") + (state.range(0) ? "engine" : "closed forms"));
}
BENCHMARK(BM_StructureView)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// The refresh with the ladder and the analysis pane of a vertical.
void BM_FrameRefreshWithChain(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const WorkspaceBodies saved = workspaceBodies();
    installChainBodies();
    {
        WorkspaceScreen screen(QStringLiteral("chain"), s, QStringLiteral("workspace"));
        screen.resize(1600, 1000);
        screen.show();
        QApplication::processEvents();
        const QString u = screen.und().value_or(QString());
        if (auto legs = verticalLegs(*s->selected, u, screen.state().expiry.value_or(QString())))
            screen.state().legs = *legs;
        screen.refresh();
        QApplication::processEvents();
        for (auto _ : state) {
            screen.refresh();
            QApplication::processEvents();
        }
    }
    workspaceBodies() = saved;
}
BENCHMARK(BM_FrameRefreshWithChain)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) { return runAppBenchmarks(argc, argv); }

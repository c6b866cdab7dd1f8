// The console workbench's heavy paths: the CSV writer and reader over
// 100,000 rows of 10 columns (target well under 100 ms each), the blocks of
// a 100,000-row answer (500 rows built, under 20 ms), and a keystroke in a
// 5 MB editor with the code view open (the code view works after the typing
// pauses, on a worker for large texts: no code-view work on the UI thread).
#include "app_bench_main.h"

#include <memory>

#include <QPlainTextEdit>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <bq_api/csv_text.h>
#include <bq_design_system/controls.h>

#include <bq_app/app_controller.h>
#include <bq_app/desk_port.h>
#include <bq_platform/preferences.h>
#include <bq_console/result_blocks.h>
#include <bq_console/workbench.h>

namespace {

using bq_core::Json;

std::vector<std::string> columns10() {
    return {"underlying", "expiry", "K", "T", "S", "r", "q", "iv", "price", "type"};
}

std::vector<Json> rows(int n) {
    std::vector<Json> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"underlying", "SPX"}, {"expiry", "2027-01-15"}, {"K", 4000 + i % 400}, {"T", 0.25 + (i % 17) * 0.01},
                           {"S", 4210.5}, {"r", 0.0431}, {"q", 0.013}, {"iv", 0.18 + (i % 31) * 0.001},
                           {"price", 12.5 + (i % 97) * 0.37}, {"type", i % 2 ? "C" : "P"}});
    return out;
}

void BM_CsvWrite100k(benchmark::State& state) {
    const auto cols = columns10();
    const auto rs = rows(100000);
    for (auto _ : state) benchmark::DoNotOptimize(bq_api::toCsvText(cols, rs));
}
BENCHMARK(BM_CsvWrite100k)->Unit(benchmark::kMillisecond);

void BM_CsvParse100k(benchmark::State& state) {
    const std::string text = bq_api::toCsvText(columns10(), rows(100000));
    for (auto _ : state) benchmark::DoNotOptimize(bq_api::parseCsvText(text));
}
BENCHMARK(BM_CsvParse100k)->Unit(benchmark::kMillisecond);

void BM_RenderBlocks100k(benchmark::State& state) {
    bq::console::TableBlock t;
    t.columns = columns10();
    t.rows = rows(100000);
    const std::vector<bq::console::Block> blocks = {bq::console::StatsBlock{{{QStringLiteral("Rows"), QStringLiteral("100,000")}}}, t};
    for (auto _ : state) {
        std::vector<QWidget*> ws = bq::console::renderBlocks(blocks);
        for (QWidget* w : ws) delete w;
    }
}
BENCHMARK(BM_RenderBlocks100k)->Unit(benchmark::kMillisecond);

std::unique_ptr<bq::app::AppController> controller() {
    bq::app::AppController::Options o;
    o.config = bq_api::BqConfig{};
    o.tokenStore = std::make_unique<bq_api::MemoryTokenStore>();
    o.openPreferences = []() -> QCoro::Task<std::shared_ptr<bq::app::PreferencesStore>> {
        co_return std::make_shared<bq::app::MemoryPreferences>();
    };
    o.startOption = [](const QString&) { return std::optional<QString>(); };
    o.desk = std::make_unique<bq::app::PlainDesk>();
    return std::make_unique<bq::app::AppController>(std::move(o));
}

void BM_Keystroke5MB(benchmark::State& state) {
    auto c = controller();
    bq::console::Bench bench(*c, bq::console::BenchTab{.id = QStringLiteral("t"), .label = QStringLiteral("T"),
                                                      .route = QStringLiteral("v1/iv/european")});
    // A request filled from a large CSV: one value a line, 5 MB.
    QString text = QStringLiteral("{\n \"quotes\": {\n  \"K\": [\n");
    while (text.size() < 5 * 1024 * 1024) text += QStringLiteral("   4125.5,\n");
    text += QStringLiteral("   0\n  ]\n }\n}");
    bench.editor()->setText(text);
    bench.setCodeShown(true);
    const int before = bench.uiCodeWorks();
    QPlainTextEdit* edit = bench.editor()->editor();
    edit->moveCursor(QTextCursor::End);
    for (auto _ : state) edit->insertPlainText(QStringLiteral(" "));
    state.counters["ui_code_works"] = bench.uiCodeWorks() - before;
}
BENCHMARK(BM_Keystroke5MB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runAppBenchmarks(argc, argv); }

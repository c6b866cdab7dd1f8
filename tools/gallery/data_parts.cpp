/*
 * Makes sample data by formula and shows it in the kit's table, charts, strips and meter.
 * galleryDataParts builds one set of widgets for the scheme it is given and returns them in
 * display order, for the caller to place. The table comes from jobsTable, whose callbacks share
 * the selected job's id and so outlive the function that made them. Missing numbers are NaN
 * throughout: a running job's time, or a gap in a line.
 */
#include "data_parts.h"

#include <bq_design_system/pages.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>
#include <bq_design_system/display.h>

#include <QPainter>

#include <cmath>
#include <limits>

namespace {

// There is no separate state field: the status dot, the time text and both of their sort keys are
// derived from ms.
struct Job {
    QString id;
    QString module;
    double rows;
    double ms;  // NaN: still running
};

QWidget* jobsTable() {
    std::vector<Job> jobs;
    const QStringList modules = {QStringLiteral("greeks"), QStringLiteral("iv"), QStringLiteral("surface"),
                                 QStringLiteral("american")};
    // The values are fixed by i, so the table is the same on each run. For i = 3: job-1003, module
    // american, 23757 % 20000 = 3757 rows and 40 + 111 = 151 ms. Multiples of 9 are running, which
    // makes 45 of the 400.
    for (int i = 0; i < 400; ++i)
        jobs.push_back({QStringLiteral("job-%1").arg(1000 + i), modules[i % modules.size()],
                        static_cast<double>((i * 7919) % 20000),
                        i % 9 == 0 ? std::numeric_limits<double>::quiet_NaN() : 40.0 + (i * 37) % 900});
    // Shared because the selection test and the tap handler both use it after this function has
    // returned.
    auto selectedId = std::make_shared<QString>(QStringLiteral("job-1003"));
    // Sort keys are given apart from the text, so Rows sorts by the raw number and not by its
    // shortened form, and Status, which is painted and has no text, sorts running (0) before done
    // (1). Columns count from 0, so sortColumn 3 is Rows, largest first.
    auto* table = new BqTable<Job>(
        {{.label = QStringLiteral("Job"), .text = [](const Job& j) { return j.id; }, .mono = true},
         {.label = QStringLiteral("Module"), .text = [](const Job& j) { return j.module; }},
         {.label = QStringLiteral("Status"),
          .cell =
              [](QPainter& p, const BqCellContext& c, const Job& j) {
                  const bool running = std::isnan(j.ms);
                  const QColor col = running ? c.tokens->warn : c.tokens->ok;
                  p.setRenderHint(QPainter::Antialiasing, true);
                  p.setPen(Qt::NoPen);
                  p.setBrush(col);
                  // A dot of radius 3 centred 3 in from the left covers 0 to 6; the text starts at
                  // 12, which leaves a gap of 6.
                  p.drawEllipse(QPointF(c.rect.left() + 3, c.rect.center().y()), 3, 3);
                  p.setPen(c.tokens->ink2);
                  p.drawText(c.rect.adjusted(12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             running ? QStringLiteral("running") : QStringLiteral("done"));
              },
          .sortKey = [](const Job& j) { return BqSortKey(std::isnan(j.ms) ? 0 : 1); },
          .width = 110},
         {.label = QStringLiteral("Rows"),
          .text = [](const Job& j) { return bqCompact(j.rows); },
          .sortKey = [](const Job& j) { return BqSortKey(j.rows); },
          .numeric = true},
         {.label = QStringLiteral("Time"),
          .text = [](const Job& j) { return std::isnan(j.ms) ? QStringLiteral("—") : bqAxisNum(j.ms) + QStringLiteral(" ms"); },
          .sortKey = [](const Job& j) { return BqSortKey(j.ms); },
          .numeric = true,
          .tooltip = QStringLiteral("Wall time; running jobs sort last")}},
        jobs, {.minWidth = 560, .limit = 120, .sortColumn = 3, .descending = true});
    table->setSelected([selectedId](const Job& j) { return j.id == *selectedId; });
    table->setOnTap([selectedId, table](const Job& j) {
        *selectedId = j.id;
        // The selection test reads the shared id when it is called, so a repaint is enough to move
        // the highlight; the rows needn't be set again.
        table->update();
        bqToast(table, j.id);
    });
    return table;
}

}  // namespace

std::vector<QWidget*> galleryDataParts(const BqTokens& tokens) {
    std::vector<double> calls, puts, bars;
    QStringList days;
    // Index 12, labelled Mar 13, has no puts value, which feeds the line chart a gap. The bars
    // swing between -1800 and 1800, so the bar chart gets both signs.
    for (int i = 0; i < 30; ++i) {
        days << QStringLiteral("Mar %1").arg(i + 1);
        calls.push_back(1200 + 600 * std::sin(i * 0.3) + i * 40);
        puts.push_back(i == 12 ? std::numeric_limits<double>::quiet_NaN() : 900 + 300 * std::cos(i * 0.25));
        bars.push_back(std::sin(i * 0.7) * 1800);
    }
    std::vector<std::pair<double, double>> smile, market;
    // k runs from -0.2 to 0.2 in 21 steps; at i = -10 the fit is 0.2 + 0.032 + 0.02 = 0.252. In
    // C++ a negative multiple of 3 also leaves remainder 0, so the market has seven points, from i
    // = -9 to 9.
    for (int i = -10; i <= 10; ++i) {
        const double k = i * 0.02;
        smile.emplace_back(k, 0.2 + 0.8 * k * k - 0.1 * k);
        if (i % 3 == 0) market.emplace_back(k, 0.2 + 0.8 * k * k - 0.1 * k + 0.004 * ((i * 7) % 3 - 1));
    }
    // highlight 29 is the last of the 30 bars, counted from 0; it has to follow the loop count
    // above.
    auto* charts = new BqGrid(
        {new BqPanel(new BqLineChart({{QStringLiteral("Calls"), calls}, {QStringLiteral("Puts"), puts}}, days,
                                     {.height = 220, .area = true}),
                     {.title = QStringLiteral("Line chart")}),
         new BqPanel(new BqXYChart({{QStringLiteral("Fit"), smile}, {QStringLiteral("Market"), market, false, false}},
                                   {.height = 200, .xLabel = QStringLiteral("ln(K/F)"), .yPercent = true}),
                     {.title = QStringLiteral("XY chart")}),
         new BqPanel(new BqBarChart(bars, days, {.height = 150, .highlight = 29}), {.title = QStringLiteral("Bar chart")})},
        360);
    auto* kpis = new BqKpiStrip({{.label = QStringLiteral("Rows"), .value = QStringLiteral("10,000")},
                                 {.label = QStringLiteral("Solved"), .value = QStringLiteral("9,812"),
                                  .detail = QStringLiteral("98.1% of rows")},
                                 {.label = QStringLiteral("Loss limit"), .value = QStringLiteral("80%"), .meter = 0.8},
                                 {.label = QStringLiteral("P/L"), .value = QStringLiteral("-1.2k"), .color = tokens.bad},
                                 {.label = QStringLiteral("Time"), .value = QStringLiteral("412 ms")}});
    std::vector<BqMetric> metrics;
    // The values are placeholders taken from a hash of the name, padded to three digits: a
    // remainder of 7 reads 0.007.
    for (const char* name : {"Delta", "Gamma", "Vega", "Theta", "Rho", "Vanna", "Charm"})
        metrics.push_back({.label = QString::fromLatin1(name), .value = QStringLiteral("0.%1").arg(qHash(QString::fromLatin1(name)) % 1000, 3, 10, QLatin1Char('0')),
                           .hint = QStringLiteral("Sum over the book")});
    auto* scopeCol = new BqPanel(jobsTable(), {.title = QStringLiteral("Table"),
                                                     .subtitle = QStringLiteral("400 jobs, 120 shown"), .flush = true});
    return {scopeCol, charts, kpis, new BqMetricStrip(metrics, 130), new BqMetricStrip(metrics, 180, true),
            new BqMeter(0.93)};
}

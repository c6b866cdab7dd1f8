/*
 * Turns the last good "fills" answer into five headline figures and two tables, one for Alpaca
 * paper fills and one for IBKR executions. The column lists pair a title with a function that
 * makes the cell text from a row's JSON, some with a second function for the sort key. The pane
 * builds its widgets once; refresh() then reads the answer held by the live state and updates them
 * in place.
 */
#include <bq_desk/desk_fills.h>

#include <QVBoxLayout>

#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/icons.h>

#include <bq_desk/desk_live.h>
#include <bq_desk/desk_trade_panes.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/input_cells.h>
#include <bq_desk/desk_sections.h>
#include <bq_app/screen_registry.h>

namespace bq::gd {

namespace {

using inputs::at;
using inputs::text;

using inputs::tableColumn;

// The returned function keeps the key pointer, not a copy of its text, so the key must outlive the
// columns. The string literals passed below do.
std::function<QString(const Json&)> fixed(const char* key, int decimals) {
    return [key, decimals](const Json& r) { return n(at(r, key), decimals); };
}

std::function<BqSortKey(const Json&)> byNumber(const char* key) {
    return [key](const Json& r) { return BqSortKey(d(at(r, key))); };
}

}  // namespace

QString secondsText(const Json& value) {
    // Tested before formatting, so that a missing time shows the dash alone, without a unit.
    if (value.is_null()) return QStringLiteral("\u2014");
    return n(value, 2) + QStringLiteral(" s");
}

QString executionTime(const Json& row) {
    const Json& time = at(row, "time");
    QString s = time.is_null() ? QString() : textOf(time);
    // With the first space changed, "2024-05-01 09:30:00" reaches t() as "2024-05-01T09:30:00". A
    // text without a space goes through as it is, and a null time goes in as an empty text.
    const qsizetype space = s.indexOf(u' ');
    if (space >= 0) s[space] = u'T';
    return t(Json(s.toStdString()));
}

std::vector<BqMetric> fillsMetrics(const Json& stats, std::size_t executions) {
    // The execution count is passed in because it is the length of another list of the answer, not
    // a member of "stats".
    return {
        {.label = QStringLiteral("Fills today"),
         .value = textOrZero(stats, "n"),
         .detail = textOrZero(stats, "option_fills") + QStringLiteral(" option fills with a mid")},
        {.label = QStringLiteral("Mean slippage"),
         .value = n(at(stats, "mean_slippage"), 3),
         .detail = QStringLiteral("per contract vs mid at send (+ = paid up)")},
        {.label = QStringLiteral("Slippage"),
         .value = usd(at(stats, "slippage_usd"), true),
         .detail = QStringLiteral("all fills, dollars")},
        {.label = QStringLiteral("Median time to fill"),
         .value = secondsText(at(stats, "median_time_to_fill_s")),
         .detail = QStringLiteral("submitted to filled")},
        {.label = QStringLiteral("IBKR executions"),
         .value = QString::number(executions),
         .detail = QStringLiteral("today, Delayed 15 min")},
    };
}

std::vector<BqColumn<Json>> fillColumns() {
    return {
        // Sorted by the stored time text; a fill without one has no key.
        tableColumn("Filled", [](const Json& r) { return t(at(r, "filled_at")); }, 2, false, true,
               [](const Json& r) {
                   const Json& v = at(r, "filled_at");
                   return v.is_null() ? BqSortKey() : BqSortKey(textOf(v));
               }),
        tableColumn("Symbol",
               [](const Json& r) {
                   const Json& hedge = at(r, "hedge");
                   // The type is tested before the value is taken, so a text or a number under
                   // "hedge" counts as no hedge.
                   const bool yes = hedge.is_boolean() && hedge.get<bool>();
                   return textOf(at(r, "symbol")) + (yes ? QStringLiteral("  hedge") : QString());
               },
               4, false, true),
        tableColumn("Side", [](const Json& r) { return text(at(r, "side")); }, 1, false, false),
        tableColumn("Qty", fixed("qty", 0), 1, true, false),
        tableColumn("Price", fixed("price", 4), 1, true, true),
        tableColumn("Mid at send", fixed("mid", 4), 1, true, true),
        tableColumn("Slippage", fixed("slippage", 4), 1, true, true, byNumber("slippage")),
        tableColumn("Slip $", [](const Json& r) { return usd(at(r, "slippage_usd"), true); }, 1, true, true),
        tableColumn("Time to fill", [](const Json& r) { return secondsText(at(r, "time_to_fill_s")); }, 1, true, true,
               byNumber("time_to_fill_s")),
    };
}

std::vector<BqColumn<Json>> executionColumns() {
    return {
        tableColumn("Time", executionTime, 2, false, true),
        tableColumn("Symbol", [](const Json& r) { return text(at(r, "symbol")); }, 4, false, true),
        tableColumn("Side", [](const Json& r) { return text(at(r, "side")); }, 1, false, false),
        tableColumn("Qty", fixed("qty", 0), 1, true, false),
        tableColumn("Price", fixed("price", 4), 1, true, true),
        tableColumn("Commission", [](const Json& r) { return usd(at(r, "commission")); }, 1, true, true),
    };
}

FillsPane::FillsPane(DeskLive& live, QWidget* parent) : SectionPane(live, parent, true) {
    setObjectName(QStringLiteral("deskFillsPane"));
    auto* page = contentColumn(bqIntPx(14));
    strip_ = new BqMetricStrip({}, 112, false);
    fills_ = new BqTable<Json>(fillColumns(), {},
                               {.emptyText = QStringLiteral("No fills today."), .minWidth = 980, .rowHeight = 24});
    executions_ = new BqTable<Json>(executionColumns(), {},
                                    {.emptyText = QStringLiteral("No IBKR executions today."), .minWidth = 760,
                                     .rowHeight = 24});
    fills_->setObjectName(QStringLiteral("alpacaFills"));
    executions_->setObjectName(QStringLiteral("ibkrExecutions"));
    page->addWidget(strip_);
    page->addWidget(pane(QStringLiteral("Alpaca paper fills"), fills_, {.badge = QStringLiteral("Indicative")}));
    page->addWidget(pane(QStringLiteral("IBKR paper executions"), executions_, {.badge = QStringLiteral("Delayed 15 min")}));
    // Shows an answer that may already be loaded. This comes last because refresh() uses the strip
    // and both tables.
    refresh();
}

void FillsPane::refresh() {
    const FillsAnswer& F = live_.answers().fills;
    // Until a good answer arrives, and again after a change of user has emptied the answers,
    // refresh() ends here and leaves figures and rows untouched.
    if (showLoading(!F.loaded)) return;
    // Kept as a member so that metrics() returns what the strip was given. The count is the length
    // of the list shown in the executions table.
    metrics_ = fillsMetrics(F.stats, F.executions.size());
    strip_->setMetrics(metrics_);
    updateRows(*fills_, F.fills);
    updateRows(*executions_, F.executions);
}

DeskPane* makeFillsPane(DeskLive& live, QWidget* parent) { return new FillsPane(live, parent); }

void registerFillsSection(bq::app::ScreenRegistry& r) {
    // The pane is made when makeFillsPane is called, not at registration.
    addDeskSection(r, {.id = bq::app::ids::gdFills,
                       .title = QStringLiteral("Fills"),
                       .icon = &BqIcons::check,
                       .nav = {.group = bq::app::NavGroupKind::internalDesk, .section = QString(bq::app::ids::gdPnl), .order = 3},
                       .sections = {QStringLiteral("fills")},
                       .deskPane = makeFillsPane});
}

}  // namespace bq::gd

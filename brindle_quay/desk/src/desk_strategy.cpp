/*
 * Turns the desk's strategy answer into one pane of figures, tables and charts, with a second
 * block for the research run. New data enters through refresh(): it waits until the answer has
 * loaded, builds the widgets once, then hands each part its slice and sets which parts show. The
 * free functions hold the data rules, among them the key by which live Alpaca decisions and
 * research signals are merged without repeats. The widget members stay null until build() has run,
 * so the resize and palette handlers have to allow for that.
 */
#include <bq_desk/desk_strategy.h>

#include <cmath>
#include <unordered_set>

#include <QBoxLayout>
#include <QEvent>
#include <QResizeEvent>

#include <bq_core/datetime.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/icons.h>

#include <bq_desk/desk_trade_panes.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/input_cells.h>
#include <bq_desk/pnl_panes.h>
#include <bq_desk/scaling_card.h>
#include <bq_desk/trade_log.h>
#include <bq_desk/desk_sections.h>
#include <bq_app/screen_registry.h>

namespace bq::gd {

namespace {

using inputs::at;

// The largest time from the epoch that a time text may stand for, in ms.
constexpr double kMaxMillis = 8.64e15;

// The text of a value for a key: a text as it is, null as "null", anything
// else in its JSON form.
void appendKeyText(std::string& out, const Json& v) {
    if (v.is_null())
        out += "null";
    else if (v.is_string())
        out += v.get_ref<const std::string&>();
    else
        out += bq_core::writeJson(v);
}

// src is read only when broker has no value: {"broker": null, "src": "alpaca"} passes, {"broker":
// "ibkr", "src": "alpaca"} does not. A value that is not a text is no match, and the test keeps
// get_ref from being asked for a text that isn't there.
bool isAlpacaDecision(const DeskEvent& e) {
    if (e.kind != QLatin1String("decision")) return false;
    const Json& b = firstPresent(e.data, {"broker", "src"});
    return b.is_string() ? b.get_ref<const std::string&>() == "alpaca" : false;
}

}  // namespace

// Starts with a space because refresh() appends it straight to the service's own text.
const QString kStrategyAboutTail =
    QStringLiteral(" It trades on the IBKR paper account; the signals come from Alpaca's live quotes.");

std::vector<BqMetric> strategyMetrics(const BqTokens& tk, const Json& S, const Json& F) {
    // Only a JSON true counts as trading allowed. A missing value, null, 1 or the text "true"
    // leaves on false, and the strip then says K9 is stopped. The figure names the off switch, so
    // trading = true shows as "Not on".
    const Json& trading = at(S, "trading");
    const bool on = trading.is_boolean() && trading.get<bool>();
    return {
        {.label = QStringLiteral("Manual off switch"),
         .value = on ? QStringLiteral("Not on") : QStringLiteral("On"),
         .detail = on ? QStringLiteral("Owner only \u00b7 K9 may place trades")
                      : QStringLiteral("Owner only \u00b7 K9 is stopped until the owner turns it off"),
         .hint = QStringLiteral("Manual off switch (owner only). ") + textOf(at(S, "text")) + u' ' + textOf(at(S, "why")),
         .color = on ? tk.ok : tk.bad},
        {.label = QStringLiteral("Signals today"),
         .value = textOrZero(F, "n"),
         .detail = QStringLiteral("Trades K9 wanted to make and closed")},
        {.label = QStringLiteral("Filled"),
         .value = textOrZero(F, "filled") + QStringLiteral(" of ") + textOrZero(F, "sent"),
         .detail = QStringLiteral("Orders taken at our price, of orders sent")},
        {.label = QStringLiteral("Expected edge"),
         .value = usd(orZero(F, "expected")),
         .detail = QStringLiteral("What our model expected to make")},
        {.label = QStringLiteral("Made"),
         .value = usd(orZero(F, "pnl"), true),
         .detail = QStringLiteral("All signals, at our marks, after fees"),
         .color = toneOf(tk, at(F, "pnl"))},
        {.label = QStringLiteral("Capture"),
         .value = pct(at(F, "capture"), 0),
         .detail = QStringLiteral("Made as a share of expected")},
    };
}

std::vector<BqMetric> researchMetrics(const BqTokens& tk, const Json& R) {
    // The account's day P&L is shown as sent; it is not summed from the paper and shadow books,
    // which sit one level down under by_book.
    const Json& A = m(at(R, "account"));
    const Json& by = m(at(R, "by_book"));
    const Json& P = m(at(by, "paper"));
    const Json& H = m(at(by, "shadow"));
    const Json& E = m(at(R, "hedge_attribution"));
    const Json& G = m(at(R, "funnel"));
    return {
        {.label = QStringLiteral("Alpaca day P&L"),
         .value = usd(at(A, "day_pnl"), true),
         .detail = QStringLiteral("The Alpaca paper account (equity ") + usd(at(A, "equity")) + u')',
         .color = toneOf(tk, at(A, "day_pnl"))},
        {.label = QStringLiteral("Paper book"),
         .value = usd(orZero(P, "pnl"), true),
         .detail = QStringLiteral("Filled at Alpaca, at real prices \u00b7 ") + textOrZero(P, "n") + QStringLiteral(" trades"),
         .color = toneOf(tk, at(P, "pnl"))},
        {.label = QStringLiteral("Shadow book"),
         .value = usd(orZero(H, "pnl"), true),
         .detail = QStringLiteral("Every other signal, at our own prices \u00b7 ") + textOrZero(H, "n") +
                   QStringLiteral(" signals"),
         .color = toneOf(tk, at(H, "pnl"))},
        {.label = QStringLiteral("Hedge (account)"),
         .value = usd(orZero(E, "hedge_pnl"), true),
         .detail = QStringLiteral("The real stock hedge on the Alpaca account"),
         .color = toneOf(tk, at(E, "hedge_pnl"))},
        {.label = QStringLiteral("Day"),
         .value = textOf(at(R, "day")),
         .detail = textOrZero(G, "n") + QStringLiteral(" signals \u00b7 ") + textOrZero(G, "filled") +
                   QStringLiteral(" filled of ") + textOrZero(G, "sent") + QStringLiteral(" sent")},
    };
}

QString loopTime(const Json& ts) {
    if (!ts.is_number()) return t(ts);
    // Checked before the conversion to an integer: a product beyond the
    // range of representable times (or of int64) has no time text.
    const double ms = std::round(ts.get<double>() * 1000);
    // The finite test is needed on its own: a comparison with NaN is false, so the range test
    // alone would let NaN through to the cast. 1.2346 seconds round to 1235 ms, and exactly
    // 8.64e15 ms still passes.
    if (!std::isfinite(ms) || std::fabs(ms) > kMaxMillis) return valueText(ts);
    return t(Json(bq_core::isoUtcFromMillis(static_cast<std::int64_t>(ms))));
}

// Example: type "exit", no ts, entry_ts "09:31" and id 7 give "exit09:317". A row with no type,
// action, time or id gives "nullnull".
std::string signalKey(const Json& row) {
    std::string key;
    appendKeyText(key, firstPresent(row, {"type", "action"}));
    appendKeyText(key, firstPresent(row, {"ts", "entry_ts"}));
    const Json& id = at(row, "id");
    if (!id.is_null()) appendKeyText(key, id);
    return key;
}

// Events are walked before the research signals and the first row with a key is kept, so a live
// decision wins over its research copy. The pointers lead into both arguments, so they hold only
// while neither changes; a temporary would leave them dangling.
std::vector<const Json*> alpacaDecisionRefs(const std::deque<DeskEvent>& events, const Json& research) {
    std::vector<const Json*> walk;
    for (const DeskEvent& e : events)
        if (isAlpacaDecision(e)) walk.push_back(&e.data);
    static const Json empty = Json::object();
    const Json& list = at(research, "signals");
    // An entry that is not an object is replaced by the shared empty object, static so that its
    // address outlives the call. Such entries share the key "nullnull", so three of them end up as
    // at most one row.
    if (list.is_array())
        for (const Json& s : list) walk.push_back(s.is_object() ? &s : &empty);
    std::vector<const Json*> out;
    out.reserve(walk.size());
    std::unordered_set<std::string> seen;
    seen.reserve(walk.size());
    for (const Json* row : walk)
        if (seen.insert(signalKey(*row)).second) out.push_back(row);
    return out;
}

std::vector<Json> alpacaDecisions(const std::deque<DeskEvent>& events, const Json& research) {
    std::vector<Json> out;
    for (const Json* row : alpacaDecisionRefs(events, research)) out.push_back(*row);
    return out;
}

std::vector<BqColumn<Json>> loopColumns() {
    return {
        {.label = QStringLiteral("Time"), .text = [](const Json& r) { return loopTime(at(r, "ts")); }, .mono = true,
         .flex = 2, .tooltip = QStringLiteral("New York time")},
        {.label = QStringLiteral("Strategy"), .text = [](const Json& r) { return inputs::text(at(r, "strategy")); },
         .flex = 2},
        {.label = QStringLiteral("Action"), .text = [](const Json& r) { return inputs::text(at(r, "action")); }},
        {.label = QStringLiteral("Reason"), .text = [](const Json& r) { return textOf(firstPresent(r, {"reason", "thesis"})); },
         .flex = 6},
    };
}

// --- The pane ----------------------------------------------------------------------

StrategyPane::StrategyPane(DeskLive& live, QWidget* parent) : DeskPane(live, parent) {
    // Just the outer column is made here; refresh() decides whether the parts can be built yet.
    // Inside a constructor the virtual call resolves to this class's own refresh().
    setObjectName(QStringLiteral("deskStrategyPane"));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    col_->setSpacing(0);
    refresh();
}

bool StrategyPane::loading() const { return loading_ != nullptr; }

QString StrategyPane::aboutText() const { return about_ ? about_->text() : QString(); }

bool StrategyPane::chartsSideBySide() const { return charts_ && charts_->direction() == QBoxLayout::LeftToRight; }

void StrategyPane::resizeEvent(QResizeEvent* e) {
    DeskPane::resizeEvent(e);
    placeCharts();
}

void StrategyPane::changeEvent(QEvent* e) {
    DeskPane::changeEvent(e);
    // The figures carry tone colours of the scheme.
    if (e->type() == QEvent::PaletteChange && body_) refresh();
}

// Touches the layout only when the width crosses the threshold. The early return also fits the
// start, since charts_ begins TopToBottom with no stretch, which is the narrow arrangement.
void StrategyPane::placeCharts() {
    if (!charts_) return;
    const bool wide = width() >= bqPx(1100);
    const auto dir = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (charts_->direction() == dir) return;
    charts_->setDirection(dir);
    // Index 0 is the left column and 1 the right, in the order buildResearch() adds them. Side by
    // side they share the width 3 to 2, so 1000 px split into about 600 and 400; stacked, both
    // factors return to 0.
    charts_->setStretch(0, wide ? 3 : 0);
    charts_->setStretch(1, wide ? 2 : 0);
}

// Makes the parts empty; refresh() fills them straight after. The order of the addWidget calls is
// the order on screen. buildResearch() must run before research_ is added and before
// placeCharts(), which does nothing while charts_ is null.
void StrategyPane::build() {
    body_ = new QWidget(this);
    bodyCol_ = new QVBoxLayout(body_);
    bodyCol_->setContentsMargins(0, 0, 0, 0);
    bodyCol_->setSpacing(bqIntPx(14));
    card_ = new ScalingStageCard(Json::object());
    about_ = new About(kStrategyAboutTail);
    switch_ = new BqMetricStrip({}, 200, true);
    decay_ = new DecayPane(Json::object());
    byHour_ = new ByHourPane(Json::object());
    limit_ = new LimitTile(Json::object());
    ibkrSignals_ = new SignalsPane({}, QStringLiteral("K9 decisions on IBKR (newest first)"),
                               QStringLiteral("Indicative quotes"));
    closed_ = new ClosedPane({}, QStringLiteral("Closed today on IBKR (paper and shadow books)"));
    loopTable_ = new BqTable<Json>(loopColumns(), {}, {.rowHeight = 24});
    loopTable_->setObjectName(QStringLiteral("ibkrLoopDecisions"));
    loop_ = pane(QStringLiteral("IBKR loop decisions"), loopTable_, {.badge = QStringLiteral("Delayed 15 min")});
    for (QWidget* w : std::initializer_list<QWidget*>{card_, about_, switch_, decay_, byHour_, limit_, ibkrSignals_, closed_,
                                                      loop_})
        bodyCol_->addWidget(w);
    buildResearch();
    bodyCol_->addWidget(research_);
    bodyCol_->addStretch(1);
    col_->addWidget(body_);
    placeCharts();
}

// header_ stays an empty holder until fillResearch() puts the first page header in it. Of the
// charts widget only the layout is kept, as placeCharts() needs no more.
void StrategyPane::buildResearch() {
    research_ = new QWidget;
    research_->setObjectName(QStringLiteral("strategyResearch"));
    researchCol_ = new QVBoxLayout(research_);
    researchCol_->setContentsMargins(0, bqIntPx(10), 0, 0);
    researchCol_->setSpacing(bqIntPx(14));
    header_ = new QWidget;
    new QVBoxLayout(header_);
    header_->layout()->setContentsMargins(0, 0, 0, 0);
    researchStrip_ = new BqMetricStrip({}, 200, true);
    auto* charts = new QWidget;
    charts_ = new QBoxLayout(QBoxLayout::TopToBottom, charts);
    charts_->setContentsMargins(0, 0, 0, 0);
    charts_->setSpacing(bqIntPx(14));
    auto* left = new QWidget;
    auto* lc = new QVBoxLayout(left);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(bqIntPx(14));
    cumulative_ = new CumulativePane(Json::object(), QStringLiteral("Alpaca"));
    byUnderlying_ = new ByUnderlyingPane(Json::object());
    researchDecay_ = new DecayPane(Json::object());
    lc->addWidget(cumulative_);
    lc->addWidget(byUnderlying_);
    lc->addWidget(researchDecay_);
    lc->addStretch(1);
    auto* right = new QWidget;
    auto* rc = new QVBoxLayout(right);
    rc->setContentsMargins(0, 0, 0, 0);
    compare_ = new ComparePane(Json::object(), QStringLiteral("Alpaca"));
    rc->addWidget(compare_);
    rc->addStretch(1);
    charts_->addWidget(left);
    charts_->addWidget(right);
    log_ = new TradeLog({}, Json(), QStringLiteral("Alpaca"), 15);
    researchClosed_ = new ClosedPane({}, QStringLiteral("Closed on Alpaca (paper and shadow books)"));
    alpacaSignals_ = new SignalsPane({}, QStringLiteral("K9 signals and decisions on Alpaca"), QStringLiteral("Indicative"));
    for (QWidget* w : std::initializer_list<QWidget*>{header_, researchStrip_, charts, log_, researchClosed_, alpacaSignals_})
        researchCol_->addWidget(w);
}

void StrategyPane::fillResearch(const StrategyResearch& research) {
    const Json& R = research.all;
    const QString title = research.title.value_or(QStringLiteral("Research history (Alpaca, retired 2026-12-03)"));
    const QString& note = research.note;
    // The header is replaced only when its text changes. The count test covers the first fill: an
    // empty title and note would equal the unset members, and no header would be made.
    if (title != researchTitle_ || note != researchNote_ || header_->layout()->count() == 0) {
        researchTitle_ = title;
        researchNote_ = note;
        // takeAt() returns null once the layout is empty, which ends the loop. Deleting a layout
        // item does not delete its widget, so both are deleted, the widget first because it is
        // reached through the item.
        while (QLayoutItem* item = header_->layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        header_->layout()->addWidget(new BqPageHeader(title, QStringLiteral("Research history"), note, {}));
    }
    researchMetrics_ = researchMetrics(BqTokens::read(this), R);
    researchStrip_->setMetrics(researchMetrics_);
    cumulative_->setData(R);
    byUnderlying_->setData(R);
    researchDecay_->setData(R);
    researchDecay_->setVisible(researchDecay_->shown());
    compare_->setData(R);
    if (logRows_ != research.tradeLog) {
        logRows_ = research.tradeLog;
        log_->setData(logRows_, Json());
    }
    updateRows(*researchClosed_->table(), research.closed);
    mergeDecisions(R);
}

// Compares through pointers, so an unchanged set costs no copy of the JSON and leaves the table
// alone. The size test also keeps held[i] in range. At the first difference the loop stops and the
// whole list is copied and set.
void StrategyPane::mergeDecisions(const Json& R) {
    const std::vector<const Json*> refs = alpacaDecisionRefs(live_.events(), R);
    const std::vector<Json>& held = alpacaSignals_->table()->rows();
    bool same = refs.size() == held.size();
    for (std::size_t i = 0; same && i < refs.size(); ++i) same = *refs[i] == held[i];
    if (same) return;
    std::vector<Json> rows;
    rows.reserve(refs.size());
    for (const Json* r : refs) rows.push_back(*r);
    alpacaSignals_->setRows(std::move(rows));
}

void StrategyPane::refresh() {
    const StrategyAnswer& S = live_.answers().strategy;
    // When holdLoading() returns true nothing below runs, so body_ may still be null here. Past
    // this point the first call builds the parts and later calls reuse them.
    if (holdLoading(!S.loaded, col_, loading_, body_)) return;
    if (!body_) build();
    body_->show();
    const BqTokens& tk = BqTokens::read(this);

    card_->setData(S.scaling);
    card_->setVisible(!S.scaling.empty());
    replaceAbout(bodyCol_, about_, S.about + kStrategyAboutTail);
    switchMetrics_ = strategyMetrics(tk, S.k9Switch, S.funnel);
    switch_->setMetrics(switchMetrics_);
    // Each setVisible() below reads what the call before it has just set: shown() is worked out in
    // setData(), and the row tests look at the updated table. Swapped, a part would show or hide
    // by the previous answer.
    decay_->setData(S.all);
    decay_->setVisible(decay_->shown());
    byHour_->setData(S.all);
    byHour_->setVisible(byHour_->shown());
    limit_->setLimit(limitOf(live_, S.limit));
    updateRows(*ibkrSignals_->table(), S.signalRows);
    updateRows(*closed_->table(), S.closed);
    closed_->setVisible(!closed_->table()->rows().empty());
    updateRows(*loopTable_, S.ibkrDecisions);
    loop_->setVisible(!loopTable_->rows().empty());
    // Without a research run the block is hidden, not emptied; it keeps its last data until
    // fillResearch() updates it again.
    research_->setVisible(S.research.present);
    if (S.research.present) fillResearch(S.research);
}

DeskPane* makeStrategyPane(DeskLive& live, QWidget* parent) { return new StrategyPane(live, parent); }

// No pane is made here: the record carries makeStrategyPane as a function.
void registerStrategySection(bq::app::ScreenRegistry& r) {
    addDeskSection(r, {.id = bq::app::ids::gdStrategy,
                       .title = QStringLiteral("Strategy"),
                       .icon = &BqIcons::sigma,
                       .nav = {.group = bq::app::NavGroupKind::internalDesk, .order = 10},
                       .sections = {QStringLiteral("strategy")},
                       .deskPane = makeStrategyPane});
}

}  // namespace bq::gd

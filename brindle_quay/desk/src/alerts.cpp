/*
 * Turns the loaded alerts answer and the live event stream into a page with a strip of figures
 * above a table. The free functions each map JSON to a text, a tone or a list, and the pane's
 * columns and strip draw from them. AlertsPane::refresh() is where they meet: it merges the rows,
 * works out the figures from that merged list and hands both to the widgets. The constructor
 * builds those widgets first and ends with a refresh; a change of palette or style runs it again.
 * Registration at the end makes the page reachable through a factory.
 */
#include <bq_desk/alerts.h>

#include <set>

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/icons.h>

#include <bq_desk/desk_live.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/input_cells.h>
#include <bq_desk/desk_sections.h>
#include <bq_app/screen_registry.h>

namespace bq::gd {

using inputs::at;
using inputs::isText;

namespace {

const QString kAbout = QStringLiteral(
    "Everything that needs a look, in plain words: the daily loss limit, the IBKR gateway (disconnects and "
    "reconnects, with how long it was down), the manual off switch, reconciliation gaps and late recorders. "
    "Newest first.");
// Must match the place of "Detail" in the column list built by the constructor: Level 0, Broker 1,
// What 2, When 3, Detail 4. Adding or moving a column there without changing this puts the hover
// text on the wrong one.
constexpr int kDetailColumn = 4;

// Drops the cents when they are zero, to keep the figures short: an amount ending in 1,500.00 ends
// in 1,500, while 12.50 stays as it is.
QString money(const Json& v) {
    QString s = usd(v);
    s.replace(QLatin1String(".00"), QString());
    return s;
}

// A JSON true and nothing else: null, 1 and the text "true" all count as false. The type check
// comes first because get<bool>() throws on other types.
bool isTrue(const Json& v) { return v.is_boolean() && v.get<bool>(); }

BqTextStyle titleStyle(const BqTokens& t) { return t.text(13.5, {.color = t.ink, .w = 600}); }
BqTextStyle bodyStyle(const BqTokens& t) { return t.text(12.5, {.color = t.ink2, .height = 1.35}); }

void paintDetail(QPainter& p, const BqCellContext& cx, const Json& r) {
    const BqTokens& t = *cx.tokens;
    const bool hasTitle = !at(r, "title").is_null();
    const QString title = hasTitle ? inputs::text(at(r, "title")) : QString();
    const QString body = textOf(at(r, "text"));
    const double w = cx.rect.width();
    // Measured with the same line limits as the painting below, two for the title and four for the
    // body; if they differ, the text is no longer centred.
    const double h = (hasTitle ? inputs::linesHeight(titleStyle(t), title, w, 2) : 0) +
                     inputs::linesHeight(bodyStyle(t), body, w, 4);
    // Text of height 50 in a cell of 64 starts 7 down. Text taller than the cell starts at its top
    // edge, so the clip cuts the end and not the beginning.
    double y = cx.rect.top() + std::max(0.0, (cx.rect.height() - h) / 2);
    p.save();
    p.setClipRect(cx.rect);
    // paintLines returns the height it used, which places the body right under the title.
    if (hasTitle) y += inputs::paintLines(p, QRectF(cx.rect.left(), y, w, cx.rect.bottom() - y), titleStyle(t), title, 2);
    inputs::paintLines(p, QRectF(cx.rect.left(), y, w, cx.rect.bottom() - y), bodyStyle(t), body, 4);
    p.restore();
}

}  // namespace

// The identity used to match a streamed alert with its loaded copy. Two alerts of one kind with
// the same time count as one.
QString alertKey(const Json& row) { return inputs::text(at(row, "kind")) + u'|' + inputs::text(at(row, "ts")); }

QString alertKindLabel(const Json& row) {
    const QString k = inputs::text(at(row, "kind"));
    if (k == QLatin1String("loss_limit") || k == QLatin1String("loss limit")) return QStringLiteral("Loss limit");
    if (k == QLatin1String("disconnect") || k == QLatin1String("gateway_down") || k == QLatin1String("disconnected"))
        return QStringLiteral("Disconnected");
    if (k == QLatin1String("reconnect") || k == QLatin1String("gateway_up") || k == QLatin1String("reconnected"))
        return QStringLiteral("Reconnected");
    if (k == QLatin1String("manual off switch")) return QStringLiteral("Off switch");
    if (k.isEmpty()) return QStringLiteral("Alert");
    // Kinds without a wording of their own are made readable: "late_recorder" becomes "Late
    // recorder". The empty kind has already returned above.
    QString rest = k.mid(1);
    rest.replace(u'_', u' ');
    return k.left(1).toUpper() + rest;
}

// A missing level reads "warn", which agrees with the tone below. An unknown level is shown by its
// own name, but in the warn tone.
QString alertLevelText(const Json& row) {
    const Json& level = at(row, "level");
    return level.is_null() ? QStringLiteral("warn") : inputs::text(level);
}

BqTone alertLevelTone(const Json& row) {
    const Json& level = at(row, "level");
    if (isText(level, "error")) return BqTone::bad;
    if (isText(level, "info")) return BqTone::neutral;
    return BqTone::warn;
}

QString alertWhen(const Json& row) {
    const Json& ts = at(row, "ts");
    return ts.is_null() ? QStringLiteral("now") : t(ts);
}

// Only streamed alerts are checked against the loaded keys; repeats within the stream itself are
// kept. Nothing is sorted here, so the order is that of the two sources.
std::vector<Json> alertRows(const DeskLive& live, const Json& section) {
    std::vector<Json> loaded = inputs::rowsOf(section, "alerts");
    std::set<QString> known;
    for (const Json& r : loaded) known.insert(alertKey(r));
    std::vector<Json> rows;
    for (const DeskEvent& e : live.events()) {
        if (e.kind != QLatin1String("alert")) continue;
        const Json& data = m(e.data);
        if (!known.count(alertKey(data))) rows.push_back(data);
    }
    rows.reserve(rows.size() + loaded.size());
    // The rows can be moved because the keys were taken from them beforehand and the list is a
    // local one.
    for (Json& r : loaded) rows.push_back(std::move(r));
    return rows;
}

// Reduce-only mode comes first and names the time it began, with "?" if that is missing. Otherwise
// the line gives the amount used against the cap, or the cap alone when there is no used figure to
// show. A missing cap is taken as 1500.
QString alertLimitDetail(const Json& limit) {
    if (isText(at(limit, "mode"), "reduce_only")) {
        const Json& since = at(limit, "since_et");
        return QStringLiteral("Since ") + (since.is_null() ? QStringLiteral("?") : inputs::text(since)) +
               QStringLiteral(" ET · no new trades today");
    }
    const Json& cap = at(limit, "limit");
    const QString capText = money(cap.is_null() ? Json(1500) : cap);
    if (!d(at(limit, "used_usd"))) return QStringLiteral("Limit ") + capText + QStringLiteral(" a day");
    return money(at(limit, "used_usd")) + QStringLiteral(" of ") + capText + QStringLiteral(" used today");
}

std::vector<BqMetric> alertMetrics(const Json& section, const Json& limit, const std::vector<Json>& rows,
                                   const BqTokens& tk) {
    const Json& kill = m(at(section, "kill_switch"));
    const Json& sw = m(at(section, "k9_switch"));
    const Json& mode = at(limit, "mode");
    // Two flags for three states: when neither holds, the cell reads "Not checked" and gets no
    // colour, so a missing mode does not look like a normal one.
    const bool reduce = isText(mode, "reduce_only");
    const bool normal = isText(mode, "normal");
    // A missing or odd value counts as not trading, so the cell then shows the off switch as on.
    const bool trading = isTrue(at(sw, "trading"));
    // Counts every row that is not marked "info", including those without a level, which the table
    // shows as "warn". Levels info, warn and none give 2.
    int look = 0;
    for (const Json& r : rows)
        if (!isText(at(r, "level"), "info")) ++look;
    // Trimming matters for the joined hints: two empty texts with a space between them would
    // otherwise give a blank tooltip.
    const auto hint = [](const QString& s) { return s.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(s); };
    const Json& ibkr = at(section, "ibkr_alerts");
    return {
        {.label = QStringLiteral("Daily loss limit (K9)"),
         .value = reduce ? QStringLiteral("Reduce-only") : normal ? QStringLiteral("Normal") : QStringLiteral("Not checked"),
         .detail = alertLimitDetail(limit),
         .hint = hint(textOf(at(limit, "headline")) + u' ' + textOf(at(limit, "detail"))),
         .color = reduce ? std::optional<QColor>(tk.accent) : normal ? std::optional<QColor>(tk.ok) : std::nullopt},
        {.label = QStringLiteral("Manual off switch"),
         .value = trading ? QStringLiteral("Not on") : QStringLiteral("On"),
         .detail = trading ? QStringLiteral("Owner only · K9 may trade") : QStringLiteral("Owner only · K9 stopped by the owner"),
         .hint = QStringLiteral("Manual off switch (owner only). ") + textOf(at(sw, "text")) + u' ' + textOf(at(sw, "why")),
         .color = trading ? tk.ok : tk.bad},
        {.label = QStringLiteral("IBKR alerts today"),
         .value = ibkr.is_null() ? QStringLiteral("0") : inputs::text(ibkr),
         .detail = QStringLiteral("From the K9 loop and the gateway watchdog")},
        {.label = QStringLiteral("Need a look now"),
         .value = QString::number(look),
         .detail = QString::number(rows.size()) + QStringLiteral(" lines in all")},
        {.label = QStringLiteral("Alpaca kill switch"),
         .value = isTrue(at(kill, "on")) ? QStringLiteral("ON") : QStringLiteral("off"),
         .detail = QStringLiteral("Alpaca is only the quote feed now; it does not trade"),
         .hint = hint(textOf(at(kill, "why")))},
    };
}

AlertsPane::AlertsPane(DeskLive& live, QWidget* parent) : SectionPane(live, parent, false) {
    setObjectName(QStringLiteral("deskAlertsPane"));
    auto* page = contentColumn(0);
    page->addWidget(new About(kAbout));
    page->addSpacing(bqIntPx(10));
    strip_ = new BqMetricStrip({}, 200, true);
    page->addWidget(strip_);
    page->addSpacing(bqIntPx(12));
    std::vector<BqColumn<Json>> cols;
    cols.push_back({.label = QStringLiteral("Level"),
                    .cell = [](QPainter& p, const BqCellContext& cx,
                               const Json& r) { inputs::paintBadge(p, cx, alertLevelText(r), alertLevelTone(r), true); },
                    .width = 92,
                    .tooltip = QStringLiteral("info = for the record; warn = worth a look; error = act now")});
    cols.push_back({.label = QStringLiteral("Broker"),
                    .cell = [](QPainter& p, const BqCellContext& cx,
                               const Json& r) { inputs::paintBadge(p, cx, brokerText(at(r, "broker")), brokerTone(at(r, "broker")), false); },
                    .width = 84});
    cols.push_back({.label = QStringLiteral("What"), .text = alertKindLabel, .flex = 2, .tooltip = QStringLiteral("The kind of alert")});
    cols.push_back({.label = QStringLiteral("When"), .text = alertWhen, .mono = true, .flex = 2, .tooltip = QStringLiteral("New York time")});
    cols.push_back({.label = QStringLiteral("Detail"), .cell = paintDetail, .flex = 9});
    table_ = new BqTable<Json>(std::move(cols), {},
                               {.emptyText = QStringLiteral("Nothing to report."), .minWidth = 900, .rowHeight = 64});
    // Hover events go to the table, not to the pane, so the pane has to listen in to supply the
    // Detail text.
    table_->installEventFilter(this);
    page->addWidget(pane(QStringLiteral("Alerts (newest first)"), table_));
    // Has to come last, since refresh() uses both strip_ and table_.
    refresh();
}

void AlertsPane::refresh() {
    const AlertsAnswer& data = live_.answers().alerts;
    // Until the answer has loaded nothing below runs, and the strip and table keep what they had.
    if (showLoading(!data.loaded)) return;
    std::vector<Json> rows = alertRows(live_, data.all);
    // The figures count the rows, so they are worked out before the list is moved into the table.
    // Their colours are read from the tokens at this moment and stored with them.
    metrics_ = alertMetrics(data.all, limitOf(live_, data.limit), rows, BqTokens::read(this));
    strip_->setMetrics(metrics_);
    table_->setRows(std::move(rows));
}

std::optional<QString> AlertsPane::detailTipAt(QPointF pos) const {
    const std::vector<std::pair<double, double>> spans = table_->columnSpans(table_->layoutWidth());
    const auto& [left, width] = spans[kDetailColumn];
    // Column spans are in content coordinates, so the scroll offset is added: a pointer at 300
    // with the table scrolled by 200 is tested as 500. The line test below takes the position
    // unchanged.
    const double x = pos.x() + table_->scrollX();
    // The right edge belongs to the next column, so no point falls into two.
    if (x < left || x >= left + width) return std::nullopt;
    const std::vector<int>& shown = table_->shownRows();
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (table_->lineRect(static_cast<int>(i)).contains(pos)) {
            // shown maps a displayed line to its index in rows(): if shown[0] is 7, the top line
            // is row 7. Using i directly would give another row's text whenever the two orders
            // differ.
            const QString text = textOf(at(table_->rows()[static_cast<std::size_t>(shown[i])], "text"));
            if (text.isEmpty()) return std::nullopt;
            return text;
        }
    return std::nullopt;
}

bool AlertsPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const std::optional<QString> tip = detailTipAt(help->pos())) {
            QToolTip::showText(help->globalPos(), *tip, table_);
            // Consumes the event so that no second tooltip follows. Without a Detail text the
            // event goes on to the base class and the table.
            return true;
        }
    }
    return SectionPane::eventFilter(watched, event);
}

void AlertsPane::changeEvent(QEvent* event) {
    SectionPane::changeEvent(event);
    // The metrics hold finished colours, so repainting alone would leave the old theme's colours
    // in the strip; they have to be computed again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refresh();
}

DeskPane* makeAlertsPane(DeskLive& live, QWidget* parent) { return new AlertsPane(live, parent); }

void registerAlertsSection(bq::app::ScreenRegistry& r) {
    addDeskSection(r, {.id = bq::app::ids::gdAlerts,
                       .title = QStringLiteral("Alerts"),
                       .icon = &BqIcons::shield,
                       .nav = {.group = bq::app::NavGroupKind::internalDesk, .order = 30},
                       .sections = {QStringLiteral("alerts"), QStringLiteral("summary")},
                       .deskPane = makeAlertsPane});
}

}  // namespace bq::gd

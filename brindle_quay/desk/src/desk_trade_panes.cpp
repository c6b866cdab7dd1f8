/*
 * Builds the tables and the bar chart that show trades and decisions, with the helpers that turn
 * loosely typed JSON rows into their texts. The panes make their widgets once, in the constructor,
 * and take later data in place. ClosedPane and SignalsPane are given finished rows. ByHourPane and
 * DecayPane are given the whole data object, pick their own list from it and record in shown_
 * whether there is anything to show, so an owner must call setData() before it reads shown().
 */
#include <bq_desk/desk_trade_panes.h>

#include <cmath>

#include <QVBoxLayout>

#include <bq_core/number_text.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/ui_scale.h>

#include <bq_desk/desk_view.h>
#include <bq_desk/input_cells.h>

namespace bq::gd {

namespace {

using inputs::at;

const QString kDot = QStringLiteral(" \u00b7 ");

// The text of the first present key, "" when none.
QString orEmpty(const Json& row, std::initializer_list<const char*> keys) { return textOf(firstPresent(row, keys)); }

// These tips are shared by the tables below, so that a column of the same meaning reads the same
// in each.
const QString kStructureTip = QStringLiteral("long = one option bought; credit_vertical = a spread sold for a credit");
const QString kExpectedTip = QStringLiteral("What our model expected to make");
const QString kMadeTip = QStringLiteral("Profit or loss after fees");

QVBoxLayout* flushColumn(QWidget* w) {
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    return col;
}

}  // namespace

// Null counts as absent, but 0, false and "" count as present: {"action": "", "type": "exit"}
// gives "" for action, type. The result refers into row, so row must outlive it.
const Json& firstPresent(const Json& row, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        const Json& v = at(row, k);
        if (!v.is_null()) return v;
    }
    // Static, so the reference returned for "nothing found" stays valid and callers can test it
    // with is_null().
    static const Json null;
    return null;
}

// NaN and the infinities have no JSON number form, so they get their names here before the general
// text function sees them. Only a float can hold them, hence the type test.
QString valueText(const Json& value) {
    if (value.is_number_float()) {
        const double x = value.get<double>();
        if (std::isnan(x)) return QStringLiteral("NaN");
        if (std::isinf(x)) return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    return inputs::text(value);
}

// Compares by value first, so a refresh with equal rows neither copies them nor resets the table.
void updateRows(BqTable<Json>& table, const std::vector<Json>& rows) {
    if (table.rows() != rows) table.setRows(rows);
}

// Sides 1 and -1 with symbols A and B give "+A -B". Anything but an array gives an empty text, to
// which signalWhat() can still append a reason.
QString legsText(const Json& legs) {
    if (!legs.is_array()) return {};
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(legs.size()));
    for (const Json& leg : legs) {
        // No number at all reads "+"; 0, below 0 and NaN read "-".
        const std::optional<double> s = d(at(leg, "side"));
        const bool plus = !s || *s > 0;
        parts << (plus ? QStringLiteral("+") : QStringLiteral("-")) + inputs::text(at(leg, "symbol"));
    }
    return parts.join(u' ');
}

// The action, or the type when there is no action, picks the form: a scan lists its candidates, a
// skip gives the leg and the reason, and the rest show their legs with a reason if there is one.
QString signalWhat(const Json& row) {
    const QString action = inputs::text(firstPresent(row, {"action", "type"}));
    if (action == QLatin1String("scan")) {
        QStringList top;
        const Json& list = at(row, "top");
        // At most the first three entries are shown, in the order they were sent; nothing is
        // sorted by score here.
        if (list.is_array())
            for (std::size_t i = 0; i < list.size() && i < 3; ++i) {
                const Json& e = list[i];
                top << inputs::text(at(e, "leg")) + u' ' + n(at(e, "score"), 1);
            }
        return inputs::text(at(row, "candidates")) + QStringLiteral(" candidates") + kDot + top.join(QStringLiteral(", "));
    }
    if (action == QLatin1String("skip")) return orEmpty(row, {"leg"}) + kDot + orEmpty(row, {"why"});
    QString out = legsText(at(row, "legs"));
    // exit_why goes before why, so a row with both shows what ended the trade. Legs "+A -B" with
    // only why = "edge" read "+A -B  · edge".
    const Json& exitWhy = at(row, "exit_why");
    const Json& why = at(row, "why");
    if (!exitWhy.is_null())
        out += QStringLiteral("  \u00b7 ") + textOf(exitWhy);
    else if (!why.is_null())
        out += QStringLiteral("  \u00b7 ") + textOf(why);
    return out;
}

// Gives one value and one label per bucket, so the two lists stay in step, empty buckets included.
// A single bucket with a count other than 0 is enough to set shown; with counts 0 and 3 both bars
// are kept.
DecayBars decayBars(const Json& data) {
    DecayBars out;
    for (const Json& bucket : inputs::rowsOf(data, "decay")) {
        // A count that reads as NaN is not 0: that bucket counts as holding trades.
        const double count = d(at(bucket, "n")).value_or(0);
        if (count != 0) out.shown = true;
        // capture is a fraction and the chart works in percent, so 0.42 becomes 42. A bucket
        // without a number there gets a bar of 0.
        out.values.push_back(d(at(bucket, "capture")).value_or(0) * 100);
        out.labels << valueText(at(bucket, "minutes")) + QStringLiteral(" min (") + valueText(at(bucket, "n")) +
                          u')';
    }
    return out;
}

// The value is already in percent, as decayBars() has multiplied it by 100, so just the sign is
// added.
QString decayValueText(double value) { return QString::fromStdString(bq_core::fixedText(value, 0)) + u'%'; }

// --- Closed positions ------------------------------------------------------------

ClosedPane::ClosedPane(std::vector<Json> rows, const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deskClosedPane"));
    std::vector<BqColumn<Json>> cols = {
        {.label = QStringLiteral("Closed"), .text = [](const Json& r) { return t(at(r, "exit_ts")); }, .mono = true,
         .flex = 2, .tooltip = QStringLiteral("When the position was closed, New York time")},
        {.label = QStringLiteral("Und"), .text = [](const Json& r) { return inputs::text(at(r, "underlying")); },
         .mono = true, .tooltip = QStringLiteral("Underlying stock or ETF")},
        {.label = QStringLiteral("Book"), .text = [](const Json& r) { return orEmpty(r, {"book"}); },
         .tooltip = QStringLiteral("paper = filled at the broker; shadow = not filled, at our marks")},
        {.label = QStringLiteral("Structure"), .text = [](const Json& r) { return inputs::text(at(r, "kind")); },
         .flex = 2, .tooltip = kStructureTip},
        {.label = QStringLiteral("Why closed"), .text = [](const Json& r) { return orEmpty(r, {"exit_why"}); },
         .flex = 3, .tooltip = QStringLiteral("What ended the trade")},
        {.label = QStringLiteral("Minutes"), .text = [](const Json& r) { return n(at(r, "minutes"), 1); },
         .numeric = true, .tooltip = QStringLiteral("How long it was held")},
        {.label = QStringLiteral("Expected"), .text = [](const Json& r) { return usd(at(r, "expected")); },
         .numeric = true, .mono = true, .tooltip = kExpectedTip},
        {.label = QStringLiteral("Made"), .text = [](const Json& r) { return usd(at(r, "pnl"), true); },
         .cell =
             [](QPainter& p, const BqCellContext& cx, const Json& r) {
                 // Paints the same text as the plain column, in the tone of the amount. Sorting
                 // uses the number through sortKey, because as texts "100" would come before "20".
                 inputs::paintFigure(p, cx, usd(at(r, "pnl"), true), toneOf(*cx.tokens, at(r, "pnl")));
             },
         .sortKey = [](const Json& r) { return BqSortKey(d(at(r, "pnl"))); }, .numeric = true, .mono = true,
         .tooltip = kMadeTip},
    };
    table_ = new BqTable<Json>(std::move(cols), std::move(rows),
                               {.emptyText = QStringLiteral("No closed K9 trades."), .minWidth = 980, .limit = 60,
                                .rowHeight = 24});
    flushColumn(this)->addWidget(pane(title, table_));
}

// Replaces the rows without comparing; updateRows() on the table is the way to skip equal ones.
void ClosedPane::setRows(std::vector<Json> rows) { table_->setRows(std::move(rows)); }

// --- Signals and decisions ----------------------------------------------------------

SignalsPane::SignalsPane(std::vector<Json> rows, const QString& title, const QString& badge, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("deskSignalsPane"));
    // A row with ts, exit_ts and entry_ts shows the first that has a value, so an exit without ts
    // shows its exit time. Expected and Made stay blank when the row has no figure, instead of
    // handing null to usd().
    std::vector<BqColumn<Json>> cols = {
        {.label = QStringLiteral("Time"), .text = [](const Json& r) { return t(firstPresent(r, {"ts", "exit_ts", "entry_ts"})); },
         .mono = true, .flex = 2, .tooltip = QStringLiteral("New York time")},
        {.label = QStringLiteral("Action"), .text = [](const Json& r) { return orEmpty(r, {"action", "type"}); },
         .tooltip = QStringLiteral("scan = looked at the chains; skip = passed on a candidate; enter / exit = traded")},
        {.label = QStringLiteral("Structure"), .text = [](const Json& r) { return orEmpty(r, {"kind"}); }, .flex = 2,
         .tooltip = kStructureTip},
        {.label = QStringLiteral("What"), .text = signalWhat, .mono = true, .flex = 6,
         .tooltip = QStringLiteral("The candidates, the contract, or why K9 passed")},
        {.label = QStringLiteral("Expected"),
         .text = [](const Json& r) { return at(r, "expected").is_null() ? QString() : usd(at(r, "expected")); },
         .numeric = true, .mono = true, .tooltip = kExpectedTip},
        {.label = QStringLiteral("Made"),
         .text = [](const Json& r) { return at(r, "pnl").is_null() ? QString() : usd(at(r, "pnl"), true); },
         .numeric = true, .mono = true, .tooltip = kMadeTip},
    };
    table_ = new BqTable<Json>(std::move(cols), std::move(rows),
                               {.emptyText = QStringLiteral("No decisions yet today."), .minWidth = 980, .limit = 80,
                                .rowHeight = 24});
    flushColumn(this)->addWidget(pane(title, table_, {.badge = badge}));
}

void SignalsPane::setRows(std::vector<Json> rows) { table_->setRows(std::move(rows)); }

// --- By entry hour ---------------------------------------------------------------------

ByHourPane::ByHourPane(const Json& data, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deskByHourPane"));
    // Made is read from "realised" in these rows, while the closed and signal tables read "pnl".
    std::vector<BqColumn<Json>> cols = {
        {.label = QStringLiteral("Hour (ET)"), .text = [](const Json& r) { return inputs::text(at(r, "hour")); },
         .mono = true, .tooltip = QStringLiteral("When K9 entered, New York time")},
        {.label = QStringLiteral("Closed"), .text = [](const Json& r) { return inputs::text(at(r, "n")); },
         .numeric = true, .tooltip = QStringLiteral("Closed K9 positions entered in that hour")},
        {.label = QStringLiteral("Expected"), .text = [](const Json& r) { return usd(at(r, "expected")); },
         .numeric = true, .mono = true, .tooltip = kExpectedTip},
        {.label = QStringLiteral("Made"), .text = [](const Json& r) { return usd(at(r, "realised"), true); },
         .numeric = true, .mono = true, .tooltip = kMadeTip},
        {.label = QStringLiteral("Capture"), .text = [](const Json& r) { return pct(at(r, "capture"), 0); },
         .numeric = true, .tooltip = QStringLiteral("Made as a share of expected")},
    };
    table_ = new BqTable<Json>(std::move(cols), {}, {.emptyText = QStringLiteral("Nothing here yet."), .rowHeight = 24});
    panel_ = pane(QStringLiteral("Made vs expected by entry hour"), table_);
    flushColumn(this)->addWidget(panel_);
    setData(data);
}

// The empty test has to come before the move, which gives the rows away. This hides only the inner
// panel; the pane itself stays in its owner's layout and would still take up spacing there, so
// StrategyPane also hides the pane by shown(). updateGeometry() tells that layout that the size
// hint may have changed.
void ByHourPane::setData(const Json& data) {
    std::vector<Json> rows = inputs::rowsOf(data, "by_hour");
    shown_ = !rows.empty();
    panel_->setVisible(shown_);
    table_->setRows(std::move(rows));
    updateGeometry();
}

// --- Edge decay ------------------------------------------------------------------------

DecayPane::DecayPane(const Json& data, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deskDecayPane"));
    chart_ = new BqBarChart({}, {}, {.height = 150, .format = decayValueText});
    auto* box = new QWidget;
    auto* bc = new QVBoxLayout(box);
    bc->setContentsMargins(bqIntPx(10), bqIntPx(10), bqIntPx(10), bqIntPx(10));
    bc->addWidget(chart_);
    panel_ = pane(QStringLiteral("Edge decay: made vs expected by how long the trade was held"), box);
    flushColumn(this)->addWidget(panel_);
    // Comes last because setData() uses both panel_ and chart_.
    setData(data);
}

// The chart gets its data even when the panel is hidden, so no bars of an earlier answer remain in
// it.
void DecayPane::setData(const Json& data) {
    bars_ = decayBars(data);
    shown_ = bars_.shown;
    panel_->setVisible(shown_);
    chart_->setData(bars_.values, bars_.labels);
    updateGeometry();
}

}  // namespace bq::gd

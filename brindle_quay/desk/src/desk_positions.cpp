/*
 * Shows broker positions, the strategy's book, open orders and the day's order journal as four
 * tables of JSON rows. Small factories turn a key, or a list of alternative keys, into a function
 * from row to cell text, and the column builders assemble these into tables. The pane constructs
 * its tables once, and refresh() then only replaces their rows from the live state's answers.
 * Registration ties the pane, its navigation entry and the two sections it needs to one route.
 */
#include <bq_desk/desk_positions.h>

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

using Col = BqColumn<Json>;
using Cell = std::function<QString(const Json&)>;

QString orEmpty(const Json& row, std::initializer_list<const char*> keys) { return textOf(firstPresent(row, keys)); }

Col brokerColumn() {
    return {.label = QStringLiteral("Broker"),
            .cell =
                [](QPainter& p, const BqCellContext& cx, const Json& r) {
                    const Json& b = at(r, "broker");
                    inputs::paintBadge(p, cx, positionsBroker(b), brokerTone(b), false);
                },
            .width = 78};
}

// A column sorted by its text.
using inputs::tableColumn;

Cell textOfKey(const char* key) {
    return [key](const Json& r) { return text(at(r, key)); };
}
Cell firstOf(std::initializer_list<const char*> keys) {
    // The vector copies the list because an initializer_list's backing array ends with the calling
    // expression, while the returned cell runs later. Only the pointers are copied, so the keys
    // must be string literals or otherwise outlive the column.
    std::vector<const char*> k(keys);
    return [k](const Json& r) {
        // Only null moves on to the next key. With limit_price null and limit 1.25 the cell reads
        // the 1.25, while a 0 or an empty string under limit_price is kept. When every key is null
        // the cell is empty.
        for (const char* key : k)
            if (!at(r, key).is_null()) return textOf(at(r, key));
        return QString();
    };
}
Cell number(const char* key) {
    return [key](const Json& r) { return n(at(r, key)); };
}
Cell dollars(const char* key) {
    return [key](const Json& r) { return usd(at(r, key)); };
}

}  // namespace

QString positionsBroker(const Json& value) { return value.is_null() ? QStringLiteral("null") : brokerText(value); }

std::vector<BqColumn<Json>> brokerPositionColumns() {
    // Unrealised is written out in full to carry its own sort key: it sorts on the number under
    // unrealized_pl, not on the dollar text shown.
    std::vector<Col> cols = {
        brokerColumn(),
        tableColumn("Symbol", textOfKey("symbol"), 4, false, true),
        tableColumn("Class", firstOf({"asset_class"}), 2, false, false),
        tableColumn("Qty", textOfKey("qty"), 1, true, true),
        tableColumn("Avg", number("avg_entry_price"), 1, true, true),
        tableColumn("Mark", number("current_price"), 1, true, true),
        tableColumn("Value", dollars("market_value"), 1, true, true),
        {.label = QStringLiteral("Unrealised"), .text = [](const Json& r) { return usd(at(r, "unrealized_pl"), true); },
         .sortKey = [](const Json& r) { return BqSortKey(d(at(r, "unrealized_pl"))); }, .numeric = true, .mono = true},
        {.label = QStringLiteral("Data"),
         .cell =
             [](QPainter& p, const BqCellContext& cx, const Json& r) {
                 // Only the broker "ibkr" gets the warning tone; a row from another broker, or
                 // with none, gets the accent tone.
                 const bool ibkr = inputs::isText(at(r, "broker"), "ibkr");
                 inputs::paintBadge(p, cx, orEmpty(r, {"badge"}), ibkr ? BqTone::warn : BqTone::accent, false);
             },
         .width = 110},
    };
    return cols;
}

std::vector<BqColumn<Json>> bookColumns() {
    return {
        brokerColumn(),
        {.label = QStringLiteral("Book"), .text = textOfKey("book"), .width = 70},
        tableColumn("Structure",
               [](const Json& r) {
                   // The type is tested before the value is read, so a missing or non-boolean flag
                   // counts as not adopted. A kind of "condor" reads "condor (adopted)" only when
                   // adopted is the boolean true, not 1 or "true".
                   const Json& adopted = at(r, "adopted");
                   const bool yes = adopted.is_boolean() && adopted.get<bool>();
                   return text(at(r, "kind")) + (yes ? QStringLiteral(" (adopted)") : QString());
               },
               2, false, false),
        tableColumn("Legs", [](const Json& r) { return legsText(at(r, "legs")); }, 6, false, true),
        tableColumn("Entry", number("entry_price"), 1, true, true),
        tableColumn("Expected", dollars("expected"), 1, true, true),
        tableColumn("Hedge sh",
               [](const Json& r) {
                   // A null share count reads "0" here, unlike the other columns of this table,
                   // which leave null to their formatter.
                   const Json& h = at(r, "hedge_shares");
                   return h.is_null() ? QStringLiteral("0") : textOf(h);
               },
               1, true, true),
        tableColumn("Opened", [](const Json& r) { return t(at(r, "entry_ts")); }, 2, false, true),
    };
}

std::vector<BqColumn<Json>> openOrderColumns() {
    // Orders may name the same fact differently: side is tried before action, limit_price before
    // limit, and submitted_at before ts. The order of the keys decides which wins when a row has
    // both.
    return {
        brokerColumn(),
        tableColumn("Symbol", firstOf({"symbol"}), 4, false, true),
        tableColumn("Side", firstOf({"side", "action"}), 1, false, false),
        tableColumn("Qty", textOfKey("qty"), 1, true, false),
        tableColumn("Limit", firstOf({"limit_price", "limit"}), 1, true, true),
        tableColumn("Status", textOfKey("status"), 1, false, false),
        tableColumn("Sent", [](const Json& r) { return t(firstPresent(r, {"submitted_at", "ts"})); }, 2, false, true),
    };
}

std::vector<BqColumn<Json>> journalColumns() {
    // As with open orders, the first key wins: ref over id, symbol over contract.
    return {
        brokerColumn(),
        tableColumn("Ref", firstOf({"ref", "id"}), 3, false, true),
        tableColumn("Symbol", firstOf({"symbol", "contract"}), 4, false, true),
        tableColumn("Action", firstOf({"action"}), 1, false, false),
        tableColumn("Qty", firstOf({"qty"}), 1, true, false),
        tableColumn("Limit", number("limit"), 1, true, true),
        tableColumn("Mid", number("mid"), 1, true, true),
        tableColumn("Status", firstOf({"status"}), 2, false, false),
        tableColumn("Fill", number("fill_price"), 1, true, true),
    };
}

PositionsPane::PositionsPane(DeskLive& live, QWidget* parent) : SectionPane(live, parent, true) {
    setObjectName(QStringLiteral("deskPositionsPane"));
    // The column must exist before the panels are added at the end of the constructor. It is
    // requested once, as a widget holds a single layout.
    auto* page = contentColumn(bqIntPx(14));
    // The table is made without a parent and handed to pane() below. An omitted limit stays an
    // empty optional; of the four, the journal alone passes one, 60.
    auto table = [](std::vector<Col> cols, const char* empty, double minWidth, std::optional<int> limit = {}) {
        return new BqTable<Json>(std::move(cols), {},
                                 {.emptyText = QString::fromUtf8(empty), .minWidth = minWidth, .limit = limit,
                                  .rowHeight = 24});
    };
    positions_ = table(brokerPositionColumns(), "No positions.", 900);
    book_ = table(bookColumns(), "The strategy has no open positions.", 900);
    open_ = table(openOrderColumns(), "No open orders.", 0);
    journal_ = table(journalColumns(), "No orders today.", 900, 60);
    positions_->setObjectName(QStringLiteral("brokerPositions"));
    book_->setObjectName(QStringLiteral("strategyBook"));
    open_->setObjectName(QStringLiteral("openOrders"));
    journal_->setObjectName(QStringLiteral("orderJournal"));
    page->addWidget(pane(QStringLiteral("Positions at the brokers"), positions_));
    page->addWidget(pane(QStringLiteral("K9 open book (strategy view)"), book_, {.badge = QStringLiteral("Indicative")}));
    page->addWidget(pane(QStringLiteral("Open orders"), open_));
    page->addWidget(pane(QStringLiteral("Order journal today (what the strategy sent)"), journal_));
    // Comes last because refresh() dereferences all four tables. If the answers are already in the
    // live state, the pane opens with its rows filled.
    refresh();
}

void PositionsPane::refresh() {
    const PositionsAnswer& P = live_.answers().positions;
    // The positions answer alone ends the loading line. The two order tables take whatever the
    // orders answer holds at that moment and are set again on the next refresh. The early return
    // leaves all rows untouched.
    if (showLoading(!P.loaded)) return;
    const OrdersAnswer& O = live_.answers().orders;
    updateRows(*positions_, P.positions);
    updateRows(*book_, P.book);
    updateRows(*open_, O.open);
    updateRows(*journal_, O.journal);
}

DeskPane* makePositionsPane(DeskLive& live, QWidget* parent) { return new PositionsPane(live, parent); }

void registerPositionsSection(bq::app::ScreenRegistry& r) {
    // Neither area nor page is set here because addDeskSection() fills in both. The keys under
    // sections are what the screen loads for this route, so they must cover each answer the pane's
    // refresh() reads.
    addDeskSection(r, {.id = bq::app::ids::gdPositions,
                       .title = QStringLiteral("Positions and orders"),
                       .icon = &BqIcons::workspace,
                       .nav = {.group = bq::app::NavGroupKind::internalDesk, .section = QString(bq::app::ids::gdPnl), .order = 2},
                       .sections = {QStringLiteral("positions"), QStringLiteral("orders")},
                       .deskPane = makePositionsPane});
}

}  // namespace bq::gd

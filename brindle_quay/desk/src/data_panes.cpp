/*
 * Builds the page with the state of the data recorders and one pane for each shown option chain.
 * DataPane::refresh takes the recorder rows from the section answers and the chains from the live
 * state, orders the chains by underlying and matches them to existing panes by chain key, so panes
 * are reused, moved, added or deleted as needed. ChainPane::setChain skips an unchanged chain and
 * remakes just the titled panel when its header changes, keeping the tables. The small functions
 * at the top and the recorder functions turn a raw JSON row into text, tone or sort key for a
 * cell.
 */
#include <bq_desk/data_panes.h>

#include <algorithm>
#include <cmath>

#include <QVBoxLayout>

#include <bq_design_system/display.h>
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

using inputs::at;
using inputs::isText;

namespace {

QString textOrEmpty(const Json& row, const char* key) { return textOf(at(row, key)); }

// This and the next two makers bind a member name to a cell function. They capture the pointer and
// not a copy of the text, so key must outlive the table; the callers pass string literals.
std::function<QString(const Json&)> plain(const char* key) {
    return [key](const Json& r) { return inputs::text(at(r, key)); };
}
std::function<QString(const Json&)> orEmpty(const char* key) {
    return [key](const Json& r) { return textOrEmpty(r, key); };
}
std::function<QString(const Json&)> number(const char* key, int decimals) {
    return [key, decimals](const Json& r) { return n(at(r, key), decimals); };
}
// A volatility column: the percent text, sorted by the number with missing
// and unreadable values last (a text order would put 9.50% after 14.20%).
BqColumn<Json> sigma(const QString& label, const char* key) {
    BqColumn<Json> c = inputs::numberColumn(label, [key](const Json& r) { return pct(at(r, key), 2); });
    // The key is the unrounded number, so rows whose percentages look the same still sort by their
    // real values. NaN is treated as missing because it compares false with everything and would
    // upset the sort.
    c.sortKey = [key](const Json& r) {
        const std::optional<double> v = d(at(r, key));
        return v && std::isfinite(*v) ? BqSortKey(*v) : BqSortKey();
    };
    return c;
}

// The three badge columns paint themselves at a fixed width, while the others come from the shared
// makers. State is the one badge painted with a dot.
std::vector<BqColumn<Json>> recorderColumns() {
    using inputs::numberColumn;
    using inputs::textColumn;
    std::vector<BqColumn<Json>> cols;
    cols.push_back({.label = QStringLiteral("Source"),
                    .cell = [](QPainter& p, const BqCellContext& cx,
                               const Json& r) { inputs::paintBadge(p, cx, brokerText(at(r, "src")), brokerTone(at(r, "src")), false); },
                    .width = 78});
    cols.push_back(textColumn(QStringLiteral("What"), plain("what"), 3));
    cols.push_back({.label = QStringLiteral("State"),
                    .cell = [](QPainter& p, const BqCellContext& cx,
                               const Json& r) { inputs::paintBadge(p, cx, recorderStateText(r), recorderStateTone(r), true); },
                    // Wide enough for "market closed" with its dot.
                    .width = 110});
    BqColumn<Json> age = numberColumn(QStringLiteral("Age"), recorderAgeText);
    // Sorts by the number of seconds: as text, "100 s" would come before "20 s".
    age.sortKey = [](const Json& r) { return BqSortKey(recorderAgeKey(r)); };
    cols.push_back(age);
    cols.push_back(numberColumn(QStringLiteral("Rows"), orEmpty("rows")));
    cols.push_back(numberColumn(QStringLiteral("With our σ"), orEmpty("with_bq")));
    cols.push_back(textColumn(QStringLiteral("Engine"), orEmpty("engine"), 2));
    cols.push_back(textColumn(QStringLiteral("Object"), plain("key"), 6));
    cols.push_back({.label = QStringLiteral("Data"),
                    .cell = [](QPainter& p, const BqCellContext& cx,
                               const Json& r) { inputs::paintBadge(p, cx, recorderDataText(r), recorderDataTone(r), false); },
                    .width = 110});
    return cols;
}

// Columns for the chain's "expiries" rows. Fit RMSE goes through sigma too, so the error reads in
// the same percent form as the volatilities beside it.
std::vector<BqColumn<Json>> expiryColumns() {
    using inputs::numberColumn;
    return {inputs::textColumn(QStringLiteral("Expiry"), plain("expiry"), 2),
            numberColumn(QStringLiteral("DTE"), plain("dte")),
            numberColumn(QStringLiteral("ATM"), number("atm_strike", 1)),
            sigma(QStringLiteral("Our σ"), "bq_iv"),
            sigma(QStringLiteral("Feed σ"), "feed_iv"),
            sigma(QStringLiteral("Fit σ"), "fit_iv"),
            sigma(QStringLiteral("Fit RMSE"), "fit_rmse"),
            numberColumn(QStringLiteral("Our Δ"), number("bq_delta", 3)),
            numberColumn(QStringLiteral("Feed Δ"), number("feed_delta", 3)),
            numberColumn(QStringLiteral("Outside spread"), [](const Json& r) {
                // Two counts in one cell: 3 outside of 40 reads "3 / 40".
                return inputs::text(at(r, "outside")) + QStringLiteral(" / ") + inputs::text(at(r, "n"));
            })};
}

// Columns for the chain's "near" rows. The delta difference has one decimal more than the deltas:
// 0.5124 and 0.5120 both read 0.512, yet their difference still shows as 0.0004. It is read from
// its own member, not computed here.
std::vector<BqColumn<Json>> nearColumns() {
    using inputs::numberColumn;
    return {inputs::textColumn(QStringLiteral("Contract"), plain("symbol"), 4),
            numberColumn(QStringLiteral("Bid"), number("bid", 2)),
            numberColumn(QStringLiteral("Ask"), number("ask", 2)),
            sigma(QStringLiteral("Our σ"), "bq_iv"),
            sigma(QStringLiteral("Feed σ"), "feed_iv"),
            numberColumn(QStringLiteral("Our Δ"), number("bq_delta", 3)),
            numberColumn(QStringLiteral("Feed Δ"), number("feed_delta", 3)),
            numberColumn(QStringLiteral("Δ diff"), number("bq_delta_minus_feed", 4)),
            numberColumn(QStringLiteral("Γ"), number("bq_gamma", 4)),
            numberColumn(QStringLiteral("Vega"), number("bq_vega", 3)),
            numberColumn(QStringLiteral("Model − mid"), number("bq_model_minus_mid", 3)),
            numberColumn(QStringLiteral("Half-spreads"), number("bq_miss_halfspreads", 2))};
}

BqTable<Json>::Options tableOptions(double minWidth) {
    return {.emptyText = QStringLiteral("Nothing here yet."), .minWidth = minWidth, .rowHeight = 24};
}

// Passing w to the layout installs it there, so widgets added to the column become children of w.
QVBoxLayout* column(QWidget* w, int spacing) {
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    return col;
}

}  // namespace

// --- Recorder cells -------------------------------------------------------------

QString recorderStateText(const Json& row) {
    // Only "closed" is reworded; another state appears as the recorder wrote it, including one
    // that recorderStateTone does not know.
    const Json& s = at(row, "state");
    return isText(s, "closed") ? QStringLiteral("market closed") : inputs::text(s);
}

// A missing or unknown state falls through to the bad tone, so a new harmless state needs its own
// line here.
BqTone recorderStateTone(const Json& row) {
    const Json& s = at(row, "state");
    if (isText(s, "ok")) return BqTone::ok;
    if (isText(s, "late")) return BqTone::warn;
    if (isText(s, "closed")) return BqTone::neutral;
    return BqTone::bad;
}

QString recorderAgeText(const Json& row) {
    const Json& age = at(row, "age_s");
    // Null is tested before the number is read, so an absent age shows the dash and not "0 s".
    if (age.is_null()) return kDash;
    const std::optional<long long> s = inputs::whole(d(age).value_or(0));
    return s ? QString::number(*s) + QStringLiteral(" s") : kDash;
}

// Keeps the fraction that the cell text drops. A value that cannot be read as a number has no key,
// although its text counts it as 0.
std::optional<double> recorderAgeKey(const Json& row) { return d(at(row, "age_s")); }

QString recorderDataText(const Json& row) { return textOrEmpty(row, "badge"); }

// The tone follows the source and not the badge's text.
BqTone recorderDataTone(const Json& row) { return isText(at(row, "src"), "ibkr") ? BqTone::warn : BqTone::accent; }

// --- Chains ----------------------------------------------------------------------

QString chainTitle(const Json& chain) {
    using inputs::text;
    // Time, spot and row counts are part of the title, so a change in one of them makes
    // ChainPane::setChain build a new panel.
    return text(at(chain, "underlying")) + QStringLiteral(" chain · ") + t(at(chain, "snapshot_ts")) +
           QStringLiteral(" · spot ") + n(at(chain, "spot"), 2) + QStringLiteral(" · ") + text(at(chain, "rows")) +
           QStringLiteral(" rows (") + text(at(chain, "with_bq")) + QStringLiteral(" with our σ) · ") +
           textOrEmpty(chain, "engine");
}

QString chainBadge(const Json& chain) {
    // Every feed other than "indicative", a missing one included, gets the delayed text.
    return isText(at(chain, "feed"), "indicative") ? QStringLiteral("Indicative") : QStringLiteral("Delayed 15 min");
}

namespace {

// chain points into the JSON object given to keyedChains, so an entry must not outlive that object
// or a change to it. Two chains with the same underlying stay apart through key.
struct KeyedChain {
    QString order;  // the underlying's text
    QString key;    // the live state's key
    const Json* chain;
};

// A value that is no object gives an empty list. The sort is stable, so chains of one underlying
// keep the object's own order; by code units "SPY" comes before "aapl".
std::vector<KeyedChain> keyedChains(const Json& chains) {
    std::vector<KeyedChain> keyed;
    if (chains.is_object())
        for (const auto& [k, v] : chains.items())
            keyed.push_back({inputs::text(at(v, "underlying")), QString::fromStdString(k), &v});
    // QString's operator< compares UTF-16 code units.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    return keyed;
}

}  // namespace

// Copies the chain objects, so the result may outlive the input. DataPane::refresh works on the
// pointers instead and spares those copies.
std::vector<Json> sortedChains(const Json& chains) {
    std::vector<Json> out;
    for (const KeyedChain& e : keyedChains(chains)) out.push_back(*e.chain);
    return out;
}

// The tables must exist before setChain fills them. body_ starts without a parent and gets one
// there.
ChainPane::ChainPane(const Json& chain, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chainPane"));
    outer_ = column(this, 0);
    body_ = new QWidget;
    auto* col = column(body_, 0);
    expiries_ = new BqTable<Json>(expiryColumns(), {}, tableOptions(900));
    near_ = new BqTable<Json>(nearColumns(), {}, tableOptions(1100));
    col->addWidget(expiries_);
    col->addWidget(near_);
    setChain(chain);
}

void ChainPane::setChain(const Json& chain) {
    // Most notifications leave most chains as they were.
    if (panel_ && chain == shown_) return;
    // The copy is what the next call compares with. On the first call panel_ is null, so neither
    // the early return nor the header test can skip the work.
    shown_ = chain;
    const QString title = chainTitle(chain);
    const QString badge = chainBadge(chain);
    if (!panel_ || title != title_ || badge != badge_) {
        // The panel's header is fixed when made: a new one takes over the
        // same body, so the tables keep their sort.
        title_ = title;
        badge_ = badge;
        // A Qt parent deletes its children, so the body has to leave the old panel before the
        // delete or both tables would go with it.
        body_->setParent(this);
        delete panel_;
        panel_ = pane(title_, body_, {.badge = badge_});
        outer_->addWidget(panel_);
        // setParent hides a widget, so the body must be made visible again after its move.
        body_->setVisible(true);
    }
    expiries_->setRows(inputs::rowsOf(chain, "expiries"));
    std::vector<Json> near = inputs::rowsOf(chain, "near");
    // The emptiness test has to precede the move below, after which the contents of near are
    // unspecified.
    near_->setVisible(!near.empty());
    near_->setRows(std::move(near));
}

// --- The page --------------------------------------------------------------------

DataPane::DataPane(DeskLive& live, QWidget* parent) : SectionPane(live, parent, false) {
    setObjectName(QStringLiteral("deskDataPane"));
    auto* page = contentColumn(bqIntPx(12));
    recorders_ = new BqTable<Json>(recorderColumns(), {}, tableOptions(900));
    page->addWidget(pane(QStringLiteral("Recorder health (last object per source)"), recorders_));
    // The note about the cap sits between the recorders and the chains. Its holder stays hidden
    // while there is no note, so the layout gives it no space.
    capHolder_ = new QWidget(content());
    capCol_ = column(capHolder_, 0);
    capHolder_->hide();
    page->addWidget(capHolder_);
    chains_ = new QWidget(content());
    chainsCol_ = column(chains_, bqIntPx(12));
    page->addWidget(chains_);
    refresh();
}

// Reads the order from the layout because panes_ is sorted by chain key, which need not match the
// order by underlying.
std::vector<ChainPane*> DataPane::chainPanes() const {
    std::vector<ChainPane*> out;
    for (int i = 0; i < chainsCol_->count(); ++i)
        if (auto* p = qobject_cast<ChainPane*>(chainsCol_->itemAt(i)->widget())) out.push_back(p);
    return out;
}

// Works in three steps: place the chosen chains, delete the panes left over, then update the cap
// note. After the first step the leading positions of chainsCol_ hold this round's panes in order,
// with the leftovers behind them.
void DataPane::refresh() {
    const DataAnswer& data = live_.answers().data;
    if (showLoading(!data.loaded)) return;
    updateRows(*recorders_, data.recorders);
    const std::vector<KeyedChain> keyed = keyedChains(live_.chains());
    const std::size_t shown = std::min(keyed.size(), kDataChainPanes);
    // New panes are placed while the column is hidden, so that the page is
    // laid out once for the batch, not once for each pane.
    bool hidden = false;
    int place = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        const KeyedChain& e = keyed[i];
        auto it = panes_.find(e.key);
        if (it == panes_.end()) {
            // isVisible is also false while the page itself is hidden, and then there is nothing
            // to hold back. The flag records that this call did the hiding, so the end undoes just
            // that.
            if (!hidden && chains_->isVisible()) {
                chains_->hide();
                hidden = true;
            }
            it = panes_.emplace(e.key, new ChainPane(*e.chain)).first;
        } else {
            it->second->setChain(*e.chain);
        }
        // A new chain takes its place in the order.
        if (chainsCol_->indexOf(it->second) != place) {
            // A new pane has index -1, so it is inserted here and the removal does nothing. With A
            // and C shown and B arriving, A stays at 0, B goes in at 1, and C is then found at 2
            // and left alone.
            chainsCol_->removeWidget(it->second);
            chainsCol_->insertWidget(place, it->second);
        }
        ++place;
    }
    // A pane pushed past the cap by underlyings earlier in the order goes.
    for (auto it = panes_.begin(); it != panes_.end();) {
        // Indexes from place on belong to no chain of this round, which also covers a chain gone
        // from the live state. With 60 panes and a new first underlying, the old last pane sits at
        // index 60 and goes. Removing one shifts those behind it down, but not below place.
        if (chainsCol_->indexOf(it->second) >= place) {
            chainsCol_->removeWidget(it->second);
            delete it->second;
            // erase returns the next iterator, so this branch must not advance it again.
            it = panes_.erase(it);
        } else {
            ++it;
        }
    }
    const QString cap = keyed.size() > shown ? chainsCapText(shown, keyed.size()) : QString();
    if (cap != capText_) {
        capText_ = cap;
        // takeAt hands over the layout item, and deleting an item does not delete its widget, so
        // both are deleted here.
        while (QLayoutItem* item = capCol_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (!cap.isEmpty()) {
            auto* note = new BqNote(cap, BqTone::neutral);
            note->setObjectName(QStringLiteral("deskChainsCap"));
            capCol_->addWidget(note);
        }
        capHolder_->setVisible(!cap.isEmpty());
    }
    // Shown again after the deletions and the note, so that these fall into the same single layout
    // pass.
    if (hidden) chains_->show();
}

QString chainsCapText(std::size_t shown, std::size_t total) {
    return QStringLiteral("Showing the first %1 of %2 chains.").arg(shown).arg(total);
}

DeskPane* makeDataPane(DeskLive& live, QWidget* parent) { return new DataPane(live, parent); }

// "data" is the name DeskAnswers::take stores the recorder answer under. The chains do not come
// with that answer; refresh reads them from the live state.
void registerDataSection(bq::app::ScreenRegistry& r) {
    addDeskSection(r, {.id = bq::app::ids::gdData,
                       .title = QStringLiteral("Data"),
                       .icon = &BqIcons::data,
                       .nav = {.group = bq::app::NavGroupKind::internalDesk, .sectionTitle = QStringLiteral("Market data"), .order = 20},
                       .sections = {QStringLiteral("data")},
                       .deskPane = makeDataPane});
}

}  // namespace bq::gd

/*
 * Shows the option chain of one underlying and expiry as a table of Greeks, with calls left of the
 * strike and puts right of it. refresh() rebuilds the page from the selected dataset and the
 * current choices; the setters of those choices and the state's change signal lead there. Ordinary
 * sets read the dataset's computed columns, while the full set needs an asynchronous run, kept per
 * dataset in full_ as running, done or failed. scheduleFull() starts that run once the current
 * refresh is over, and loadFull() stores its outcome and refreshes again.
 */
#include <bq_desktop/greeks_screen.h>
#include <bq_app/screen_registry.h>

#include <bq_desktop/app_state.h>
#include <bq_desktop/desk_screen.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/table_export.h>

#include <bq_data/greeks.h>
#include <bq_engine/partials.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QToolTip>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace bq::desktop {

// ---- Sets and labels

const std::vector<GreekSet>& greekSets() {
    // The keys are those of the dataset's computed columns, apart from price, which is read from
    // the quote. The full set lists none because its columns come from the run's answer. Five
    // variables up to third order give 56 exponent combinations; without the zeroth-order one, 55
    // remain.
    static const std::vector<GreekSet> sets{
        {"core", "Core", {"price", "iv", "model_price", "delta", "gamma", "vega", "theta"}},
        {"first", "First order", {"delta", "vega", "theta", "rho", "phi"}},
        {"second",
         "Second order",
         {"gamma", "vanna", "charm", "volga", "veta", "vera", "rho2", "phi2", "delta_rho"}},
        {"third", "Third order", {"speed", "color", "zomma", "ultima", "vanna_vol"}},
        {"full", "All 55 partials", {}},
    };
    return sets;
}

const std::map<QString, QString>& greekLabels() {
    // The shared table's names; this screen's own words for the price columns
    // and its short form of one long name.
    static const std::map<QString, QString> labels = [] {
        std::map<QString, QString> m;
        // The shared names go in first, so that the assignments below replace them for the four
        // keys this screen words itself.
        for (const bq::data::NamedGreek& g : bq::data::namedGreeks()) m[QString::fromLatin1(g.key)] = QString::fromUtf8(g.name);
        m[QStringLiteral("iv")] = QStringLiteral("IV");
        m[QStringLiteral("price")] = QStringLiteral("Market");
        m[QStringLiteral("model_price")] = QStringLiteral("Model");
        m[QStringLiteral("delta_rho")] = QStringLiteral("Delta rate sens.");
        return m;
    }();
    return labels;
}

// A key without a label is returned as it is, so a new computed column still gets a readable
// header.
QString greekLabel(const QString& key) {
    auto it = greekLabels().find(key);
    return it == greekLabels().end() ? key : it->second;
}

QString greekColumnTip(const QString& key) {
    // Keys of the full set are "d_" and one digit per variable: d_20000 has seven characters and
    // gives the exponents 2, 0, 0, 0, 0. Other keys take their tip from the shared unit table at
    // the end.
    if (key.startsWith(QLatin1String("d_")) && key.size() == 7) {
        bq::data::GreekExponents e{};
        for (int i = 0; i < 5; ++i) e[static_cast<std::size_t>(i)] = key[2 + i].digitValue();
        const bq::data::GreekName n = bq::data::greekName(e);
        QString tip = QString::fromStdString(n.name) + QStringLiteral(" (") + QString::fromStdString(n.partial) +
                      QStringLiteral("), per 1.00 of each variable and per year of time");
        // The fifth exponent is the order in time. Derivatives by time passed and by time
        // remaining differ in sign only for odd orders, so d_10001 gets this note and d_00002 does
        // not.
        if (e[4] % 2 != 0) tip += QStringLiteral("; a calendar-time decay");
        return tip;
    }
    return QString::fromStdString(bq::data::greekUnitTip(key.toStdString()));
}

// Turns the engine's answer into columns keyed by dataset row. values[k] belongs to the contract
// keptRows[k]: with keptRows {0, 2}, values[1] is stored under row 2 and row 1 gets no entry.
FullPartials fullFromPartials(const std::vector<std::array<int, 5>>& monomials,
                              const std::vector<std::vector<double>>& values, const std::vector<int>& keptRows) {
    FullPartials out;
    for (const bq_engine::PartialColumn& c : bq_engine::partialColumns(monomials, bq_engine::kEngineOrder)) {
        const QString key = QString::fromStdString(c.key);
        out.columns.emplace_back(key, QString::fromStdString(c.name));
        auto& byRow = out.values[key];
        for (std::size_t k = 0; k < keptRows.size() && k < values.size(); ++k) {
            // A contract whose answer is too short for this column is left without a value instead
            // of being read past its end.
            if (c.monomial >= values[k].size()) continue;
            byRow[keptRows[k]] = bq_engine::partialValue(c, values[k]);
        }
    }
    return out;
}

// Collects the quotes of one underlying and expiry. rows keeps their dataset indices in dataset
// order, while lookup finds a row by side and strike; when two quotes share both, the later one
// wins in lookup and both stay in rows. Spot and T come from the first match and keep their
// defaults when nothing matches.
ChainRows chainRows(const bq::data::Dataset& ds, const QString& underlying, const QString& expiry) {
    ChainRows out;
    const std::string u = underlying.toStdString(), e = expiry.toStdString();
    for (std::size_t i = 0; i < ds.quotes.size(); ++i) {
        const bq::data::Quote& q = ds.quotes[i];
        if (q.underlying != u || bq::data::Dataset::expiryKey(q) != e) continue;
        out.rows.push_back(static_cast<int>(i));
        out.lookup[{q.call, q.strike}] = static_cast<int>(i);
        out.strikes.push_back(q.strike);
    }
    // unique() drops only neighbouring duplicates, so the sort has to come first: 100, 95, 100, 95
    // becomes 95, 95, 100, 100 and then 95, 100. The exact comparison suffices because the strikes
    // are copied, not calculated.
    std::sort(out.strikes.begin(), out.strikes.end());
    out.strikes.erase(std::unique(out.strikes.begin(), out.strikes.end()), out.strikes.end());
    if (!out.rows.empty()) {
        const bq::data::Quote& first = ds.quotes[static_cast<std::size_t>(out.rows.front())];
        out.spot = first.spot;
        out.T = first.T;
    }
    return out;
}

namespace {
// None when the column is absent or shorter than the row index; a NaN stored in the column is
// returned as it is.
std::optional<double> computedAt(const bq::data::Dataset& ds, const std::string& key, int row) {
    auto it = ds.computed.find(key);
    if (it == ds.computed.end() || row < 0 || static_cast<std::size_t>(row) >= it->second.size()) return std::nullopt;
    return it->second[static_cast<std::size_t>(row)];
}
}  // namespace

QString greekCellText(const bq::data::Dataset& ds, const QString& key, std::optional<int> row,
                      const FullPartials* full) {
    // A strike without a contract on this side arrives as an empty row and gives an empty cell.
    if (!row || *row < 0 || static_cast<std::size_t>(*row) >= ds.quotes.size()) return {};
    if (key == QLatin1String("price")) return fmtNum(ds.quotes[static_cast<std::size_t>(*row)].price, 4);
    if (key == QLatin1String("iv")) return fmtPct(computedAt(ds, "iv", *row));
    std::optional<double> v;
    // With full results given, the value is looked up there alone, with no fallback to the
    // dataset's computed columns. A contract left out of the run therefore has no value here.
    if (full) {
        auto col = full->values.find(key);
        if (col != full->values.end())
            if (auto at = col->second.find(*row); at != col->second.end()) v = at->second;
    } else {
        v = computedAt(ds, key.toStdString(), *row);
    }
    return fmtNum(v, key == QLatin1String("model_price") ? 4 : 5);
}

namespace {
BqTextStyle cellStyle(const T& t) { return t.text(12, {.mono = true}); }
BqTextStyle headStyle(const T& t) { return t.text(10.5, {.w = 600}); }
}  // namespace

GreeksTable::GreeksTable(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void GreeksTable::setModel(GreeksTableModel model) {
    model_ = std::move(model);
    // Must precede the sizeHint() calls below: columnWidths() returns the cached widths while
    // there are any, and the new model would be sized by the old one.
    widths_.clear();
    updateGeometry();
    // The whole chain at least at its own size: the box around it scrolls
    // below it and widens it beyond. adjustSize() would cap a table that has
    // no parent yet at two thirds of the screen.
    setMinimumSize(sizeHint());
    resize(sizeHint());
    update();
}

int GreeksTable::rowHeight() const { return static_cast<int>(std::lround(bqPx(24))); }

// Measures each column once per model and caches the result, since painting, sizing and tooltips
// all ask for it. The cache is filled from a const method and emptied by setModel().
std::vector<int> GreeksTable::columnWidths() const {
    if (!widths_.empty() || model_.headers.empty()) return widths_;
    const T& t = T::of(this);
    const BqTextStyle cs = cellStyle(t), hs = headStyle(t);
    // The starting value is a floor for narrow columns. With unscaled pixels, a widest text of 50
    // still gives 64, and the padding below makes the column 84.
    std::vector<double> w(model_.headers.size(), bqPx(64));
    for (std::size_t c = 0; c < model_.headers.size(); ++c)
        w[c] = std::max(w[c], bqTextWidth(hs, model_.headers[c].text));
    for (const auto& row : model_.rows)
        for (std::size_t c = 0; c < row.size() && c < w.size(); ++c)
            if (!row[c].text.isEmpty())
                w[c] = std::max(w[c], bqTextWidth(row[c].strike ? cs.withWeight(600) : cs, row[c].text));
    widths_.resize(w.size());
    // The padding matches the 10 units that paintEvent() leaves free on either side of a text;
    // change them together. Rounding up keeps the widest text from being cut.
    for (std::size_t c = 0; c < w.size(); ++c) widths_[c] = static_cast<int>(std::ceil(w[c] + bqPx(20)));
    return widths_;
}

// Spreads the width beyond the natural size over the columns, so that the table fills its box.
// When there is nothing to spread, the natural widths are returned.
std::vector<int> GreeksTable::shownColumnWidths() const {
    std::vector<int> w = columnWidths();
    if (w.empty()) return w;
    int natural = 0;
    for (int c : w) natural += c;
    const int extra = width() - natural;
    if (extra <= 0) return w;
    const int n = static_cast<int>(w.size());
    // The remainder goes to the first columns, one pixel each, so the sum is exact: three columns
    // of 84 in a width of 260 leave 8 pixels, which gives 87, 87 and 86.
    for (int c = 0; c < n; ++c) w[static_cast<std::size_t>(c)] += extra / n + (c < extra % n ? 1 : 0);
    return w;
}

// Only the header row has tips. The columns are walked with the same stretched widths that
// paintEvent() uses, so the tip belongs to the header under the pointer.
QString GreeksTable::tipAt(QPoint at) const {
    if (at.y() < 0 || at.y() >= rowHeight()) return {};
    int x = 0;
    const std::vector<int> w = shownColumnWidths();
    for (std::size_t c = 0; c < w.size() && c < model_.headers.size(); ++c) {
        if (at.x() >= x && at.x() < x + w[c]) return c < model_.tips.size() ? model_.tips[c] : QString();
        x += w[c];
    }
    return {};
}

bool GreeksTable::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tipAt(help->pos());
        // Moving from a header with a tip to a place without one has to take the old tip away.
        if (tip.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

QSize GreeksTable::sizeHint() const {
    int w = 0;
    for (int c : columnWidths()) w += c;
    // One row more than the model has, for the header.
    return {w, rowHeight() * static_cast<int>(model_.rows.size() + 1)};
}

void GreeksTable::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const T& t = T::of(this);
    const BqTokens& k = t.k();
    const std::vector<int> widths = shownColumnWidths();
    const int rh = rowHeight();
    const BqTextStyle cs = cellStyle(t), hs = headStyle(t);
    const QRect clip = event->rect();
    p.fillRect(clip, k.surface);
    // Header row.
    p.fillRect(QRect(0, 0, width(), rh), k.hover);
    int x = 0;
    for (std::size_t c = 0; c < model_.headers.size(); ++c) {
        const auto& h = model_.headers[c];
        // The sign of side picks the colour: negative for the call columns, positive for the put
        // columns, zero for the strike.
        QColor col = h.side < 0 ? k.ok : h.side > 0 ? k.bad : k.ink2;
        if (h.side != 0) col.setAlphaF(0.85f);
        const Qt::Alignment align = h.side == 0 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter;
        bqDrawText(p, QRectF(x + bqPx(10), 0, widths[c] - bqPx(20), rh), hs.withColor(col), h.text, align);
        x += widths[c];
    }
    p.fillRect(QRect(0, rh - 1, width(), 1), k.line);
    // Rows that meet the exposed area.
    const int first = std::max(0, clip.top() / rh - 1);
    // Row r is drawn at (r + 1) * rh, below the header, and the range may include a spare row.
    // With rh 24 and an exposed area from 100 to 150, first is 3 and last is 7, so rows 3 to 6 are
    // drawn from y 96 to 192. Long chains thus cost only what is exposed.
    const int last = std::min(static_cast<int>(model_.rows.size()), clip.bottom() / rh + 1);
    for (int r = first; r < last; ++r) {
        const int y = (r + 1) * rh;
        const auto& row = model_.rows[static_cast<std::size_t>(r)];
        x = 0;
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            const GreeksTableCell& cell = row[c];
            const QRect box(x, y, widths[c], rh);
            if (cell.shaded) p.fillRect(box, k.itm());
            if (!cell.text.isEmpty()) {
                BqTextStyle s = cs;
                // columnWidths() measures strikes with this same heavier weight; a weight changed
                // only here could outgrow the column.
                if (cell.strike) s = s.withWeight(600).withColor(cell.atSpot ? k.accent : k.ink);
                bqDrawText(p, QRectF(box).adjusted(bqPx(10), 0, -bqPx(10), 0), s, cell.text,
                           Qt::AlignRight | Qt::AlignVCenter);
            }
            x += widths[c];
        }
        p.fillRect(QRect(0, y + rh - 1, width(), 1), k.line);
    }
}

// ---- The screen

namespace {

QWidget* drop(const QString& caption, const QString& value, const std::vector<QString>& items,
              std::function<void(QString)> onChanged) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(bqIntPx(6));
    row->addWidget(new BqToolLabel(caption));
    std::vector<BqChoice> choices;
    for (const QString& s : items) choices.push_back({s, s});
    auto* select = new BqSelect(
        std::move(choices), value, [cb = std::move(onChanged)](QVariant v) { cb(v.toString()); },
        BqSelect::Options{.mono = true});
    // The caption is part of the object name, which keeps the two selectors apart as
    // drop_Underlying and drop_Expiry.
    select->setObjectName(QStringLiteral("drop_") + caption);
    row->addWidget(select);
    return w;
}

std::optional<double> computedValue(const bq::data::Dataset& ds, const char* key, std::size_t i) {
    auto it = ds.computed.find(key);
    if (it == ds.computed.end() || i >= it->second.size()) return std::nullopt;
    return it->second[i];
}

// The parameters are taken by value so that the coroutine owns them across its suspension. What is
// thrown here reaches the co_await in loadFull(), where it becomes the failed status of the run.
QCoro::Task<PartialsAnswer> enginePartials(std::shared_ptr<bq_engine::BqEngine> engine,
                                           std::vector<bq::data::Quote> quotes, std::vector<double> vols) {
    if (!engine) throw std::runtime_error("No engine is in use.");
    // The local engine answers from a fresh background worker with its own
    // instance of the engine library; the hosted engine sends one request.
    bq_engine::Partials p = co_await engine->partials(std::move(quotes), std::move(vols));
    PartialsAnswer a;
    for (const auto& m : p.first) {
        // The copy below reads exactly five exponents, the same five that the column keys are made
        // of.
        if (m.size() != 5) throw std::runtime_error("The engine answered partials of another number of variables.");
        a.monomials.push_back({static_cast<int>(m[0]), static_cast<int>(m[1]), static_cast<int>(m[2]),
                               static_cast<int>(m[3]), static_cast<int>(m[4])});
    }
    a.values = std::move(p.second);
    co_return a;
}

}  // namespace

// Returns a reference to one shared runner, so a caller can put another function in its place.
// loadFull() calls whatever is set at that moment.
PartialsRunner& partialsRunner() {
    static PartialsRunner r = enginePartials;
    return r;
}

DesktopGreeksScreen::DesktopGreeksScreen(AppState* state, QWidget* parent) : QWidget(parent), state_(state) {
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    if (state_) connect(state_, &AppState::changed, this, &DesktopGreeksScreen::refresh);
    refresh();
}

DesktopGreeksScreen::FullEntry* DesktopGreeksScreen::entryFor(const std::shared_ptr<bq::data::Dataset>& ds) {
    // The early return matters: an expired entry locks to null and would otherwise match a null
    // dataset. The pointer returned leads into full_, so use it before entries are added or
    // erased.
    if (!ds) return nullptr;
    for (FullEntry& e : full_)
        if (e.dataset.lock() == ds) return &e;
    return nullptr;
}
const DesktopGreeksScreen::FullEntry* DesktopGreeksScreen::entryFor(
    const std::shared_ptr<bq::data::Dataset>& ds) const {
    // The search changes nothing, so the const form borrows it and gives the result back as const.
    return const_cast<DesktopGreeksScreen*>(this)->entryFor(ds);
}

const FullPartials* DesktopGreeksScreen::fullResults() const {
    const FullEntry* e = state_ ? entryFor(state_->selected) : nullptr;
    // Null while the run is pending, running or failed, so callers have either the complete result
    // or nothing.
    return e && e->phase == FullEntry::Phase::done ? &e->result : nullptr;
}

// Empty when no run is known for the dataset or when it is done; controlsRow() then leaves the
// status line out.
QString DesktopGreeksScreen::status() const {
    if (!state_) return {};
    const FullEntry* e = entryFor(state_->selected);
    if (!e) return {};
    if (e->phase == FullEntry::Phase::running)
        return QString::fromUtf8("Computing all partial derivatives to third order…");
    if (e->phase == FullEntry::Phase::failed)
        return QStringLiteral("The partial derivatives could not be computed: ") + e->error;
    return {};
}

bool DesktopGreeksScreen::fullFailed() const {
    const FullEntry* e = state_ ? entryFor(state_->selected) : nullptr;
    return e && e->phase == FullEntry::Phase::failed;
}

void DesktopGreeksScreen::setUnderlying(const QString& u) {
    underlying_ = u;
    // The old expiry need not exist for the new underlying. Once cleared, it is replaced by the
    // first expiry of the list in refresh(), which also replaces an underlying the dataset lacks.
    expiry_.clear();
    refresh();
}
void DesktopGreeksScreen::setExpiry(const QString& e) {
    expiry_ = e;
    refresh();
}
void DesktopGreeksScreen::setSet(const QString& s) {
    set_ = s;
    refresh();
}
void DesktopGreeksScreen::setSide(const QString& s) {
    side_ = s;
    refresh();
}

void DesktopGreeksScreen::retryFull() {
    if (!state_ || !state_->selected) return;
    // Removing the entry is what permits a new run: refresh() schedules one when the full set is
    // chosen and the dataset has no entry. Entries of datasets that no longer exist go with it.
    std::erase_if(full_, [&](const FullEntry& e) {
        auto d = e.dataset.lock();
        return !d || d == state_->selected;
    });
    refresh();
}

// Key and header label of each column to show. The full set has no columns until its run is done,
// so the table shows only strikes meanwhile. Callers must have checked state_ first, because the
// full branch reads it directly.
std::vector<std::pair<QString, QString>> DesktopGreeksScreen::columns(const bq::data::Dataset& ds) const {
    std::vector<std::pair<QString, QString>> out;
    if (set_ == QLatin1String("full")) {
        const FullEntry* e = entryFor(state_->selected);
        if (e && e->phase == FullEntry::Phase::done) out = e->result.columns;
        return out;
    }
    for (const GreekSet& s : greekSets()) {
        if (s.key != set_) continue;
        // Columns keep the order of the set, and those the dataset has not computed are skipped.
        // Price passes without that check, as it belongs to the quote.
        for (const QString& k : s.columns)
            if (k == QLatin1String("price") || ds.computed.count(k.toStdString())) out.emplace_back(k, greekLabel(k));
    }
    return out;
}

// Runs the engine for the given rows and records the outcome in the dataset's entry. Holding ds by
// shared pointer keeps the dataset alive during the run, so the weak reference in its entry cannot
// expire before the answer arrives.
QCoro::Task<void> DesktopGreeksScreen::loadFull(std::shared_ptr<bq::data::Dataset> ds, std::vector<int> rows) {
    QPointer<DesktopGreeksScreen> self(this);
    std::vector<int> kept;
    std::vector<bq::data::Quote> quotes;
    std::vector<double> vols;
    for (int i : rows) {
        const auto iv = computedValue(*ds, "iv", static_cast<std::size_t>(i));
        // Only contracts with a usable implied volatility are sent. For rows 0, 1, 2 with
        // volatilities 0.2, NaN and 0.3, kept becomes 0, 2 and the engine receives two quotes;
        // kept later leads each answer back to its row.
        if (!iv || !std::isfinite(*iv) || *iv <= 0) continue;
        kept.push_back(i);
        quotes.push_back(ds->quotes[static_cast<std::size_t>(i)]);
        vols.push_back(*iv);
    }
    std::erase_if(full_, [](const FullEntry& e) { return e.dataset.expired(); });
    // The entry has to exist before refresh(), which would otherwise find none and schedule a
    // second run. It also makes the status line appear.
    full_.push_back(FullEntry{ds, FullEntry::Phase::running, {}, {}});
    refresh();
    std::optional<FullPartials> result;
    QString error;
    try {
        // Named before the await: g++ 12 destroys a ?: temporary inside co_await twice.
        std::shared_ptr<bq_engine::BqEngine> engine = state_ ? state_->engine : nullptr;
        PartialsAnswer a = co_await partialsRunner()(std::move(engine), std::move(quotes), std::move(vols));
        // fullFromPartials() pairs answers with contracts by position, so there must be exactly
        // one row of values for each contract sent.
        if (a.monomials.size() < 2 || a.values.size() != kept.size())
            throw std::runtime_error("The engine answered an unexpected number of partials.");
        result = fullFromPartials(a.monomials, a.values, kept);
    } catch (const std::exception& ex) {
        error = QString::fromUtf8(ex.what());
        // Keeps the status line from ending after its colon when the exception has no text.
        if (error.isEmpty()) error = QStringLiteral("unknown failure");
    }
    // The screen may be gone by now; then the answer is dropped.
    if (!self) co_return;
    // Looked up again because full_ may have changed during the wait; a pointer taken before it
    // could be stale.
    FullEntry* e = entryFor(ds);
    if (!e) co_return;  // retried or dropped meanwhile
    if (result) {
        e->phase = FullEntry::Phase::done;
        e->result = std::move(*result);
    } else {
        e->phase = FullEntry::Phase::failed;
        e->error = error;
    }
    // Refreshing before the signal lets its receivers find the finished page.
    refresh();
    emit fullRunEnded();
}

QCoro::Task<void> DesktopGreeksScreen::exportShown() {
    if (!state_ || !state_->selected) co_return;
    // A shared pointer of its own keeps the dataset alive through the export, even if another one
    // is selected meanwhile.
    std::shared_ptr<bq::data::Dataset> ds = state_->selected;
    const ChainRows chain = chainRows(*ds, underlying_, expiry_);
    std::vector<QString> keys;
    for (const auto& c : columns(*ds)) keys.push_back(c.first);
    ExportRowsOptions o;
    if (set_ == QLatin1String("full"))
        if (const FullPartials* f = fullResults()) o.extra = f->values;
    co_await exportRows(this, QStringLiteral("brindle-quay-greeks-") + underlying_ + QLatin1Char('-') + expiry_ +
                                  QLatin1Char('-') + set_,
                        *ds, chain.rows, keys, std::move(o));
}

// The page instead of the chain while there is nothing priced to show.
void DesktopGreeksScreen::showGuard(const std::shared_ptr<bq::data::Dataset>& ds) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setSpacing(bqIntPx(12));
    // A dataset that is present but has no computed columns is still being priced; without a
    // dataset the user is asked to open one.
    col->addWidget(new Note(ds ? QString::fromUtf8("Computing…")
                               : QStringLiteral("Open data first: a file, a sample or a live feed."),
                            QString()));
    auto* go = new Btn(QStringLiteral("Go to Data"), [] { Shell::go(QStringLiteral("Data")); }, {.primary = true});
    col->addWidget(go, 0, Qt::AlignLeft);
    col->addStretch(1);
    root_->addWidget(deskPage({box}));
}

// The full run of the dataset, started after this frame unless one is
// already waiting.
void DesktopGreeksScreen::scheduleFull() {
    // Until the timer fires, further refreshes see this flag and do not queue another run.
    scheduled_ = true;
    QPointer<DesktopGreeksScreen> self(this);
    // loadFull() calls refresh() itself, so starting it directly would rebuild the page while the
    // outer refresh() is still building it.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Cleared before the checks below, so that a later refresh can schedule again even if this
        // call starts nothing.
        self->scheduled_ = false;
        // The dataset selected by then, if it still needs its run.
        const std::shared_ptr<bq::data::Dataset> d = self->state_ ? self->state_->selected : nullptr;
        // The dataset or the set may have changed since scheduling, and another run may have added
        // an entry.
        if (!d || d->computed.empty() || self->set_ != QLatin1String("full") || self->entryFor(d)) return;
        // The run covers the whole dataset, not just the chain on screen, so changing the
        // underlying or expiry needs no new run.
        std::vector<int> all(d->quotes.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        self->loadFull(d, std::move(all));
    });
}

QWidget* DesktopGreeksScreen::metricStrip(const bq::data::Dataset& ds, const ChainRows& chain) {
    std::size_t solved = 0;
    // Counts by the same test that loadFull() uses to pick its contracts: finite and above zero.
    // With 9 of 10 solved the figure takes the warning colour.
    if (auto it = ds.computed.find("iv"); it != ds.computed.end())
        for (double v : it->second)
            if (std::isfinite(v) && v > 0) ++solved;
    const BqTokens& k = BqTokens::read(this);
    // The cast drops fractions: 1.9 ms is shown as 1 ms.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(ds.elapsed).count();
    auto* metrics = new BqMetricStrip(
        {
            {.label = QStringLiteral("Contracts"), .value = fmtInt(static_cast<std::int64_t>(ds.quotes.size()))},
            {.label = QStringLiteral("IV solved"),
             .value = fmtInt(static_cast<std::int64_t>(solved)),
             .color = solved == ds.quotes.size() ? k.ok : k.warn},
            {.label = QStringLiteral("Compute"), .value = QString::number(ms) + QStringLiteral(" ms"), .color = k.accent},
            {.label = QStringLiteral("Underlying"), .value = underlying_ + QLatin1Char(' ') + fmtNum(chain.spot, 2)},
            {.label = QStringLiteral("Expiry"), .value = expiry_ + QString::fromUtf8(" · T ") + fmtNum(chain.T, 4)},
            {.label = QStringLiteral("Engine"), .value = state_->engine ? state_->engine->label() : QString()},
        },
        150);
    metrics->setObjectName(QStringLiteral("metrics"));
    return metrics;
}

// The underlying and expiry choices, the Greek set and side, the export and
// the run's status line (with a retry after a failure).
QWidget* DesktopGreeksScreen::controlsRow(const std::vector<QString>& unders, const std::vector<QString>& expiries) {
    auto* controls = new QWidget;
    auto* flow = new BqFlowLayout(controls, bqPx(10), bqPx(8), BqFlowLayout::Align::center);
    // Changing a choice refreshes the screen and replaces this row, so the callbacks hold on to
    // the screen rather than to the controls, and do nothing once it is gone.
    QPointer<DesktopGreeksScreen> self(this);
    flow->addWidget(drop(QStringLiteral("Underlying"), underlying_, unders, [self](QString v) {
        if (self) self->setUnderlying(v);
    }));
    flow->addWidget(drop(QStringLiteral("Expiry"), expiry_, expiries, [self](QString v) {
        if (self) self->setExpiry(v);
    }));
    std::vector<QString> setKeys;
    QStringList setLabels;
    for (const GreekSet& s : greekSets()) {
        setKeys.push_back(s.key);
        setLabels << s.label;
    }
    auto* setSeg = new Seg<QString>(setKeys, setLabels, set_, [self](QString v) {
        if (self) self->setSet(v);
    });
    setSeg->setObjectName(QStringLiteral("greekSet"));
    flow->addWidget(setSeg);
    // tableModel() compares with "calls" and "puts" alone; "both" works by matching neither.
    auto* sideSeg = new Seg<QString>({"both", "calls", "puts"}, {"Both", "Calls", "Puts"}, side_, [self](QString v) {
        if (self) self->setSide(v);
    });
    sideSeg->setObjectName(QStringLiteral("greekSide"));
    flow->addWidget(sideSeg);
    auto* exportButton = new BqButton(
        QStringLiteral("Export"),
        [self] {
            // The task is not awaited here, so the click handler returns while the export may
            // still be going on.
            if (self) self->exportShown();
        },
        BqButton::Options{.icon = &BqIcons::dl, .kind = BqButtonKind::secondary, .small = true});
    exportButton->setObjectName(QStringLiteral("export"));
    flow->addWidget(exportButton);
    const QString st = status();
    if (!st.isEmpty()) {
        const bool failed = fullFailed();
        auto* line = new TextLine(st, [failed](const T& t) {
            return t.text(12, {.color = failed ? t.k().bad : t.k().muted});
        }, false);
        line->setObjectName(QStringLiteral("status"));
        flow->addWidget(line);
        // A failed run keeps its entry, which stops refresh() from starting another; this button
        // is the way to run it again.
        if (failed) {
            auto* retry = new Btn(QStringLiteral("Retry"), [self] {
                if (self) self->retryFull();
            });
            retry->setObjectName(QStringLiteral("retry"));
            flow->addWidget(retry);
        }
    }
    return controls;
}

// The chain's table: the calls' columns, the strike, the puts' columns.
GreeksTableModel DesktopGreeksScreen::tableModel(const bq::data::Dataset& ds, const ChainRows& chain,
                                                 const std::vector<std::pair<QString, QString>>& cols,
                                                 const FullPartials* fullValues) const {
    // Each side is shown unless the other one alone was chosen. Headers, tips and cells must be
    // added in the same order, since they are matched by index: seven columns on both sides make 7
    // + 1 + 7 = 15.
    const bool calls = side_ != QLatin1String("puts"), puts = side_ != QLatin1String("calls");
    GreeksTableModel model;
    if (calls)
        for (const auto& c : cols) {
            model.headers.push_back({QStringLiteral("C ") + c.second.toUpper(), -1});
            model.tips.push_back(greekColumnTip(c.first));
        }
    model.headers.push_back({QStringLiteral("STRIKE"), 0});
    // The strike has no tip, but the empty place keeps the tips of the put columns in line with
    // their headers.
    model.tips.emplace_back();
    if (puts)
        for (const auto& c : cols) {
            model.headers.push_back({QStringLiteral("P ") + c.second.toUpper(), 1});
            model.tips.push_back(greekColumnTip(c.first));
        }
    for (double strike : chain.strikes) {
        std::vector<GreeksTableCell> row;
        auto side = [&](bool call) {
            std::optional<int> at;
            // A strike may be quoted on one side only. The cells are still added, with empty text,
            // so the later columns do not shift.
            if (auto it = chain.lookup.find({call, strike}); it != chain.lookup.end()) at = it->second;
            // With a spot of 100, a strike of 95 shades the call, 105 shades the put and 100
            // neither. Without a spot nothing is shaded.
            const bool itm = chain.spot && (call ? *chain.spot > strike : *chain.spot < strike);
            for (const auto& c : cols) row.push_back({greekCellText(ds, c.first, at, fullValues), itm, false, false});
        };
        if (calls) side(true);
        // The accent marks a strike equal to the spot within rounding error, not the nearest one:
        // with a spot of 100.2, the strike 100 stays plain.
        row.push_back({fmtNum(strike, 2), false, true, chain.spot && std::fabs(strike - *chain.spot) <= 1e-9});
        if (puts) side(false);
        model.rows.push_back(std::move(row));
    }
    return model;
}

// The table in its box, which scrolls both ways.
QWidget* DesktopGreeksScreen::tableBox(GreeksTableModel model) {
    table_ = new GreeksTable;
    table_->setModel(std::move(model));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("greeksTableBox"));
    // The scroll area takes ownership of the table here, so table_ is only a borrowed pointer that
    // refresh() resets when it clears the page.
    scroll->setWidget(table_);
    // Resizable: the table fills the box, and keeps its natural size as its
    // minimum, so the box scrolls sideways (and down) below it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::Box);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scroll->setMinimumHeight(bqIntPx(160));
    return scroll;
}

QWidget* DesktopGreeksScreen::footnote(bool full) {
    QString foot = QStringLiteral(
        "Shaded: in the money. Units: per 1.00 of the underlying, per 1.00 of volatility, per 1.00 of rate and "
        "yield, per year of time; Theta, Charm, Veta and Color are calendar-time decays.");
    if (full) foot += QStringLiteral(" All 55 partials: European model at each contract's implied volatility.");
    auto* note = new TextLine(foot, [](const T& t) { return t.text(11.5, {.color = t.k().muted}); });
    // Limits the note to the height of two lines, leaving the remaining space to the table.
    note->setMaximumHeight(static_cast<int>(std::ceil(T::of(this).text(11.5).lineBox() * 2)));
    return note;
}

void DesktopGreeksScreen::refresh() {
    // The page is rebuilt from nothing each time. table_ pointed into the old page and is reset
    // along with it.
    clearDeskLayout(root_);
    table_ = nullptr;
    if (!state_) return;
    const std::shared_ptr<bq::data::Dataset> ds = state_->selected;
    // 1. Guard.
    if (!ds || ds->computed.empty()) {
        showGuard(ds);
        return;
    }
    // 2. Selection.
    std::vector<QString> unders;
    for (const std::string& u : ds->underlyings()) unders.push_back(QString::fromStdString(u));
    // A choice the dataset still offers is kept; otherwise the first one takes its place, or an
    // empty text when there is none.
    if (std::find(unders.begin(), unders.end(), underlying_) == unders.end())
        underlying_ = unders.empty() ? QString() : unders.front();
    std::vector<QString> expiries;
    // Depends on the underlying settled just above, so the two steps cannot be swapped.
    for (const std::string& e : ds->expiries(underlying_.toStdString())) expiries.push_back(QString::fromStdString(e));
    if (std::find(expiries.begin(), expiries.end(), expiry_) == expiries.end())
        expiry_ = expiries.empty() ? QString() : expiries.front();
    // 3. Rows.
    const ChainRows chain = chainRows(*ds, underlying_, expiry_);
    // 4. Columns; the full run starts after this frame when it is needed.
    const bool full = set_ == QLatin1String("full");
    // An entry in any phase prevents a new run. A failure is thus not repeated on each refresh,
    // but waits for retryFull().
    if (full && !entryFor(ds) && !scheduled_) scheduleFull();
    const auto cols = columns(*ds);
    // Null for the other sets, which makes greekCellText() read the computed columns. It is also
    // null while a full run is unfinished, but then there are no columns to fill.
    const FullPartials* fullValues = full ? fullResults() : nullptr;

    auto* content = new QWidget;
    // Without this the widget would not paint the window colour set on its palette below.
    content->setAutoFillBackground(true);
    {
        QPalette pal = content->palette();
        pal.setColor(QPalette::Window, BqTokens::read(this).bg);
        content->setPalette(pal);
    }
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(bqIntPx(16), bqIntPx(14), bqIntPx(16), bqIntPx(16));
    col->setSpacing(bqIntPx(12));

    // 5. Metrics.
    col->addWidget(metricStrip(*ds, chain));
    // 6. Controls.
    col->addWidget(controlsRow(unders, expiries));
    // 7-8. Table.
    col->addWidget(tableBox(tableModel(*ds, chain, cols, full ? fullValues : nullptr)), 1);
    // 9. Footnote.
    col->addWidget(footnote(full));
    root_->addWidget(content);
}

void registerGreeksScreen(bq::app::ScreenRegistry& registry) {
    // The label is what Shell::go() accepts to open this screen. Because needsPricedData is set,
    // DeskScreen shows its empty-state page instead while there is no priced data.
    registry.add({.id = bq::app::ids::deskGreeks,
                  .title = QStringLiteral("Chain"),
                  .label = QStringLiteral("Greeks Engine"),
                  .icon = &BqIcons::ladder,
                  .area = bq::app::ScreenArea::desktop,
                  .nav = {.group = bq::app::NavGroupKind::trading, .order = 20},
                  .needsPricedData = true,
                  .followsSymbol = true,
                  .desktop = [](AppState& s, const QString&, QWidget* p) -> QWidget* {
                      return new DesktopGreeksScreen(&s, p);
                  }});
}

}  // namespace bq::desktop


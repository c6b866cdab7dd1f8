/*
 * Builds the option history page: a table of rows comes from a recording folder or from the
 * selected dataset, one contract is picked from it, and each switched-on metric becomes a line
 * chart over time. Both sources end up in the same HistoryTable shape, so selection, charting and
 * export don't care where the rows came from. The screen keeps its state in members, and the
 * handlers that change them finish with rebuild(), which throws the page away and lays it out
 * again from those members. Access to recordings goes through replaceable hooks, either of which
 * may be unset.
 */
#include <bq_desktop/history_screen.h>
#include <bq_app/screen_registry.h>

#include <bq_desktop/app_state.h>
#include <bq_desktop/desk_charts.h>
#include <bq_shell/desk_theme.h>

#include <bq_core/datetime.h>
#include <bq_data/greeks.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bq::desktop {

// Gives the first column with exactly this name, or nullopt. Callers must still compare the index
// with each row's size, because rows may be shorter than the header list.
std::optional<std::size_t> HistoryTable::column(const QString& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return i;
    return std::nullopt;
}

// One shared instance returned by mutable reference, so hooks assigned here are seen by all
// callers. An unset recordings hook gives an empty list in rebuild(); an unset readRecording makes
// open() show an error.
HistoryHooks& historyHooks() {
    static HistoryHooks h;  // wired when the recorder and its readers are built in
    return h;
}

// Each key doubles as the column name looked up in the table, and the list order is the order of
// both chips and charts.
const std::vector<std::pair<QString, QString>>& historyMetrics() {
    // The Greeks under their names of the one table (bq_data/greeks.h).
    auto greek = [](const char* key) {
        // The lookup result is dereferenced directly, so a key passed to greek() must exist in the
        // shared table.
        return std::pair<QString, QString>(QString::fromLatin1(key), QString::fromUtf8(bq::data::namedGreek(key)->name));
    };
    static const std::vector<std::pair<QString, QString>> m{
        {"mid", "Mid price"}, {"iv", "Implied volatility"}, {"spot", "Underlying"}, greek("delta"),
        greek("gamma"),       greek("vega"),                greek("theta"),         greek("charm"),
        greek("vanna"),       greek("volga"),               greek("speed"),         greek("zomma"),
        greek("color"),
    };
    return m;
}

// Contract names are compared through this text form, in historyContracts() as well as
// contractRows(), so both must keep using the same conversion.
QString historyCellText(const Cell& c) { return QString::fromStdString(bq::data::valueText(c)); }

std::optional<HistoryTable> currentDataTable(const bq::data::Dataset& ds) {
    // Without computed columns there is no table at all, and openFile() then leaves the page as it
    // was.
    if (ds.computed.empty()) return std::nullopt;
    HistoryTable t;
    // The order of these 16 names must match the order in which the row loop below pushes its
    // cells; a column added in one place only would shift every value after it.
    t.columns = {"ts", "underlying", "expiry", "contract", "strike", "right", "style", "bid",
                 "ask", "mid", "spot", "T", "r", "q", "source", "oi"};
    for (const auto& [name, values] : ds.computed) t.columns.push_back(QString::fromStdString(name));
    // Stands in as the time of quotes that carry no timestamp of their own, cut to microseconds to
    // fit the TimePoint type.
    const bq::data::TimePoint loaded = std::chrono::time_point_cast<std::chrono::microseconds>(ds.loaded);
    auto opt = [](const bq::data::OptionalDouble& v) -> Cell {
        if (!v.has_value()) return std::monostate{};
        return v.value();
    };
    for (std::size_t i = 0; i < ds.quotes.size(); ++i) {
        const bq::data::Quote& q = ds.quotes[i];
        std::vector<Cell> r;
        const bq::data::TimePoint ts = q.ts.has_value() ? q.ts.value() : loaded;
        // Time is stored as text, which rebuild() parses back into milliseconds for the chart
        // axis.
        r.emplace_back(bq::data::valueText(Cell(ts)));
        r.emplace_back(std::string(q.underlying));
        r.emplace_back(std::string(q.expiry));
        r.emplace_back(q.label());
        r.emplace_back(q.strike);
        r.emplace_back(std::string(q.call ? "C" : "P"));
        r.emplace_back(std::string(q.american ? "american" : "european"));
        r.push_back(opt(q.bid));
        r.push_back(opt(q.ask));
        r.emplace_back(q.price);
        r.emplace_back(q.spot);
        r.emplace_back(q.T);
        r.emplace_back(q.r);
        r.emplace_back(q.q);
        r.emplace_back(ds.source);
        r.push_back(opt(q.oi));
        // Walks ds.computed in the same order as the header loop. A column with fewer values than
        // there are quotes is padded with empty cells: with 3 values and 5 quotes, rows 3 and 4
        // get monostate, so every row keeps its full width.
        for (const auto& [name, values] : ds.computed) {
            if (i < values.size()) r.emplace_back(values[i]);
            else r.emplace_back(std::monostate{});
        }
        t.rows.push_back(std::move(r));
    }
    return t;
}

// Returns the distinct contract names in ascending text order. Throws when the contract column is
// missing, which open() relies on to reject a recording before storing it.
std::vector<QString> historyContracts(const HistoryTable& table) {
    const auto c = table.column(QStringLiteral("contract"));
    if (!c) throw std::runtime_error("The recording has no contract column.");
    std::vector<QString> out;
    for (const auto& r : table.rows) out.push_back(*c < r.size() ? historyCellText(r[*c]) : QString());
    // Sorting has to come first, since std::unique only drops neighbouring duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// Picks the default contract. With 5 names it takes index 2, with 4 also index 2 (the upper of the
// two middle ones), and an empty list gives nullopt.
std::optional<QString> middle(const std::vector<QString>& list) {
    if (list.empty()) return std::nullopt;
    return list[list.size() / 2];
}

// The last non-empty path part, with either kind of slash: both "a/b/" and "a\b" give "b". A path
// made only of slashes has no parts and is returned unchanged.
QString folderName(const QString& folder) {
    const QStringList parts = QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? folder : parts.back();
}

// Turns a cell into a chart value. Text is trimmed and parsed, so " 0.25 " gives 0.25 while "n/a"
// gives NAN; an empty cell also ends as NAN.
double numberOf(const Cell& c) {
    if (std::holds_alternative<double>(c)) return std::get<double>(c);
    if (std::holds_alternative<std::int64_t>(c)) return static_cast<double>(std::get<std::int64_t>(c));
    if (std::holds_alternative<bool>(c)) return std::get<bool>(c) ? 1 : 0;
    if (std::holds_alternative<std::string>(c)) {
        bool ok = false;
        const double v = QString::fromStdString(std::get<std::string>(c)).trimmed().toDouble(&ok);
        return ok ? v : NAN;
    }
    return NAN;
}

}  // namespace

// The state may be null, in which case the page is built once here and then changes only through
// its own handlers.
DesktopHistoryScreen::DesktopHistoryScreen(AppState* state, QWidget* parent) : QWidget(parent), state_(state) {
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    if (state_) connect(state_, &AppState::changed, this, &DesktopHistoryScreen::rebuild);
    rebuild();
}

// The name is not checked against the table; an unknown one leads to the "No rows" text.
void DesktopHistoryScreen::setContract(const QString& c) {
    contract_ = c;
    rebuild();
}

void DesktopHistoryScreen::toggleMetric(const QString& key) {
    // erase() returns how many entries it removed, so 0 means the metric was off and has to be
    // switched on.
    if (!shown_.erase(key)) shown_.insert(key);
    rebuild();
}

// Indices into table_->rows in table order, valid only until table_ is replaced. Empty when no
// table or contract is set.
std::vector<std::size_t> DesktopHistoryScreen::contractRows() const {
    std::vector<std::size_t> out;
    if (!table_ || !contract_) return out;
    const auto c = table_->column(QStringLiteral("contract"));
    if (!c) return out;
    for (std::size_t i = 0; i < table_->rows.size(); ++i)
        if (*c < table_->rows[i].size() && historyCellText(table_->rows[i][*c]) == *contract_) out.push_back(i);
    return out;
}

void DesktopHistoryScreen::open(const QString& folder) {
    try {
        const auto& read = historyHooks().readRecording;
        if (!read) throw std::runtime_error("Recordings cannot be read in this build.");
        HistoryTable t = read(folder);
        // Everything that can throw for a bad recording runs before the first member is assigned,
        // so a failed open keeps the previous table, folder and contract and only adds the error
        // line.
        const std::vector<QString> contracts = historyContracts(t);
        recording_ = folder;
        table_ = std::move(t);
        contract_ = middle(contracts);
        error_.reset();
    } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
    }
    rebuild();
}

void DesktopHistoryScreen::openFile() {
    if (!state_ || !state_->selected) return;
    std::optional<HistoryTable> t = currentDataTable(*state_->selected);
    if (!t) return;
    const std::vector<QString> contracts = historyContracts(*t);
    // The rows no longer come from a folder, so no recording may appear as the current choice in
    // the drop-down.
    recording_.reset();
    table_ = std::move(t);
    contract_ = middle(contracts);
    rebuild();
}

QCoro::Task<void> DesktopHistoryScreen::exportRows() {
    if (!table_ || !contract_) co_return;
    std::vector<std::vector<Cell>> rows;
    // Copies the rows before the await, so the list handed to the export does not depend on a
    // table_ replaced meanwhile.
    for (std::size_t i : contractRows()) rows.push_back(table_->rows[i]);
    co_await exportTable(this, QStringLiteral("brindle-quay-history-") + *contract_, table_->columns, std::move(rows));
}

void DesktopHistoryScreen::rebuild() {
    clearDeskLayout(root_);
    // Widget callbacks hold this guarded pointer instead of a bare this, so one that runs after
    // the screen is gone does nothing.
    QPointer<DesktopHistoryScreen> self(this);
    std::vector<QWidget*> items;
    items.push_back(new TextLine(QStringLiteral("Option History"), [](const T& t) { return t.text(17, {.w = 600}); },
                                 false));
    items.push_back(new TextLine(
        QStringLiteral("Every contract's price, implied volatility and Greeks through time, from your own recordings "
                       "and files. Recordings are made on the Data screen while a live feed runs."),
        [](const T& t) { return t.text(13, {.color = t.k().muted}); }));
    if (error_) {
        auto* n = new Note(*error_, QStringLiteral("bad"));
        n->setObjectName(QStringLiteral("error"));
        items.push_back(n);
    }
    // Sources.
    std::vector<RecordingEntry> recs;
    if (state_ && historyHooks().recordings) recs = historyHooks().recordings(*state_);
    auto* sources = new QWidget;
    auto* flow = new BqFlowLayout(sources, bqPx(10), bqPx(8), BqFlowLayout::Align::center);
    std::vector<BqChoice> choices;
    bool current = false;
    for (const RecordingEntry& r : recs) {
        choices.push_back({r.folder, folderName(r.folder) + QString::fromUtf8(" · ") + QString::number(r.files) +
                                         QStringLiteral(" frames")});
        // True only if the open folder is still in the list just read; otherwise the drop-down
        // starts without a selection and the hint is shown.
        current = current || (recording_ && *recording_ == r.folder);
    }
    // Built even for an empty list, then deleted below in that case; it has no parent or layout by
    // then, so nothing else would free it.
    auto* select = new BqSelect(std::move(choices), current ? QVariant(*recording_) : QVariant(), [self](QVariant v) {
        if (self) self->open(v.toString());
    }, BqSelect::Options{.width = 300});
    select->setObjectName(QStringLiteral("recordings"));
    if (!current) {
        auto* hint = new TextLine(recs.empty() ? QStringLiteral("No recordings yet") : QStringLiteral("Choose a recording"),
                                  [](const T& t) { return t.text(12.5, {.color = t.k().muted}); }, false);
        hint->setObjectName(QStringLiteral("recordingHint"));
        flow->addWidget(hint);
    }
    // Without recordings the hint stands alone: an empty drop-down offers nothing.
    if (!recs.empty()) flow->addWidget(select);
    else delete select;
    auto* use = new Btn(QStringLiteral("Use the current data"),
                        state_ && state_->selected ? std::function<void()>([self] {
                            if (self) self->openFile();
                        })
                                                   : std::function<void()>());
    use->setObjectName(QStringLiteral("useCurrent"));
    flow->addWidget(use);
    // Declared outside the table branch because it decides both the Export button and whether
    // charts or the empty text appear.
    std::vector<std::size_t> rows;
    if (table_) {
        std::vector<QString> contracts;
        // A table without a contract column leaves the list empty instead of letting the exception
        // leave rebuild().
        try {
            contracts = historyContracts(*table_);
        } catch (const std::exception&) {
        }
        std::vector<BqChoice> cs;
        for (const QString& c : contracts) cs.push_back({c, c});
        auto* cp = new BqSelect(std::move(cs), contract_ ? QVariant(*contract_) : QVariant(), [self](QVariant v) {
            if (self) self->setContract(v.toString());
        }, BqSelect::Options{.mono = true});
        cp->setObjectName(QStringLiteral("contract"));
        flow->addWidget(cp);
        rows = contractRows();
        if (!rows.empty()) {
            auto* ex = new Btn(QString::fromUtf8("Export…"), [self] {
                if (self) self->exportRows();
            }, {.icon = &BqIcons::dl});
            ex->setObjectName(QStringLiteral("export"));
            flow->addWidget(ex);
        }
    }
    items.push_back(sources);
    // Chips.
    auto* chips = new QWidget;
    auto* cf = new BqFlowLayout(chips, bqPx(6), bqPx(6));
    for (const auto& [key, label] : historyMetrics()) {
        // Chips are offered for every metric, even those the table has no column for; the chart
        // loop skips these.
        auto* chip = new FilterChip(label, shown_.count(key) > 0, [self, key = key](bool) {
            if (self) self->toggleMetric(key);
        });
        chip->setObjectName(QStringLiteral("chip_") + key);
        cf->addWidget(chip);
    }
    items.push_back(chips);
    // Charts.
    if (!rows.empty()) {
        auto* charts = new QWidget;
        auto* chf = new BqFlowLayout(charts, bqPx(14), bqPx(14));
        const auto tsCol = table_->column(QStringLiteral("ts"));
        for (const auto& [key, label] : historyMetrics()) {
            if (!shown_.count(key)) continue;
            const auto col = table_->column(key);
            if (!col) continue;
            // Points are marked individually for short series only: 39 rows get dots, 40 do not.
            Series s{.name = label, .x = {}, .y = {}, .dots = rows.size() < 40};
            for (std::size_t i : rows) {
                const auto& r = table_->rows[i];
                // Milliseconds from the ts text; a missing or unreadable time stays at 0. Each row
                // adds one x and one y, with NAN for a missing value, which keeps the two lists
                // equally long. Points follow table order and are not sorted by time.
                double x = 0;
                if (tsCol && *tsCol < r.size())
                    x = static_cast<double>(bq_core::parseIsoMillis(historyCellText(r[*tsCol]).toStdString()).value_or(0));
                s.x.push_back(x);
                s.y.push_back(*col < r.size() ? numberOf(r[*col]) : NAN);
            }
            auto* chart = new LineChart({std::move(s)}, key == QLatin1String("iv"), 200);
            chart->setObjectName(QStringLiteral("chart_") + key);
            auto* card = new CardBox(chart, {.title = label});
            card->setFixedWidth(bqIntPx(520));
            chf->addWidget(card);
        }
        items.push_back(charts);
    } else {
        auto* end = new TextLine(table_ ? QStringLiteral("No rows for this contract.")
                                        : QStringLiteral("Choose a recording or use the current data."),
                                 [](const T& t) { return t.text(13, {.color = t.k().muted}); });
        end->setObjectName(QStringLiteral("empty"));
        items.push_back(end);
    }
    root_->addWidget(deskPage(items));
}

void registerHistoryScreen(bq::app::ScreenRegistry& registry) {
    // The factory passes p on as the Qt parent, which then owns the new screen.
    registry.add({.id = bq::app::ids::deskHistory,
                  .title = QStringLiteral("Recordings"),
                  .label = QStringLiteral("Option History"),
                  .icon = &BqIcons::history,
                  .area = bq::app::ScreenArea::desktop,
                  .nav = {.group = bq::app::NavGroupKind::deskData, .section = bq::app::ids::deskData, .order = 11},
                  .needsPricedData = false,
                  .followsSymbol = true,
                  .desktop = [](AppState& s, const QString&, QWidget* p) -> QWidget* {
                      return new DesktopHistoryScreen(&s, p);
                  }});
}

}  // namespace bq::desktop

/*
 * Builds the page that compares the broker's implied volatilities with the desk's own.
 * AnalyticsPane::refresh reads the analytics answer from the shared live state, picks one of three
 * views (loading, note or report) and, for a report, turns its JSON into strip figures and table
 * rows. The tables keep rows as raw JSON; the column functions made here turn a member into text
 * and, where text order would mislead, into a numeric sort key. The free functions hold the text
 * rules and need no widget. The registration at the end ties the page to the section name whose
 * answer it shows.
 */
#include <bq_desk/analytics.h>

#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <bq_core/number_text.h>
#include <bq_design_system/display.h>
#include <bq_design_system/label_style.h>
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

namespace {

// A statistics row: {"key": bucket text, "stats": object}.
const Json& stat(const Json& row, const char* key) { return at(at(row, "stats"), key); }

// Volatility columns sort by the number, missing last: a text order would
// put -10.00 after -2.00.
BqSortKey finiteKey(const Json& value) {
    // NaN has to count as missing: it compares false with every number, so as a key it would break
    // the ordering a sort relies on.
    const std::optional<double> v = d(value);
    return v && std::isfinite(*v) ? BqSortKey(*v) : BqSortKey();
}

// For rows that hold the member directly, unlike vpColumn, which looks inside "stats". The lambda
// keeps the pointer and not a copy of the text, so key must outlive the column; callers pass
// string literals.
std::function<BqSortKey(const Json&)> numberKey(const char* key) {
    return [key](const Json& r) { return finiteKey(at(r, key)); };
}

// Text and sort key come from the same member but differ in form: 0.01234 is shown as 1.23 and
// sorted as 0.01234, so rows with equal text still order by their unrounded values.
BqColumn<Json> vpColumn(const QString& label, const char* key) {
    BqColumn<Json> c = inputs::numberColumn(label, [key](const Json& r) { return volPoints(stat(r, key)); });
    c.sortKey = [key](const Json& r) { return finiteKey(stat(r, key)); };
    return c;
}

// Builds the bucket column, then the count, then one volatility column per pair in the given
// order. It expects the rows that analyticsRows makes.
std::vector<BqColumn<Json>> statColumns(const QString& keyLabel, int keyFlex, bool keyMono,
                                        const std::vector<std::pair<QString, const char*>>& values) {
    std::vector<BqColumn<Json>> cols = {
        inputs::textColumn(keyLabel, [](const Json& r) { return textOf(at(r, "key")); }, keyFlex, keyMono),
        inputs::numberColumn(QStringLiteral("n"), [](const Json& r) { return inputs::text(stat(r, "n")); })};
    for (const auto& [label, key] : values) cols.push_back(vpColumn(label, key));
    return cols;
}

// A minWidth of 0 serves the two tables that share one row of the page; the two wide ones ask for
// 1100.
BqTable<Json>* statTable(std::vector<BqColumn<Json>> cols, double minWidth) {
    return new BqTable<Json>(std::move(cols), {},
                             {.emptyText = QStringLiteral("Nothing here yet."), .minWidth = minWidth, .rowHeight = 24});
}

const QString kBadge = QStringLiteral("Delayed 15 min");

}  // namespace

// For example 0.0125 becomes 1.25 and -0.1 becomes -10.00. Infinity and NaN leave with the dash
// before the multiplication.
QString volPoints(const Json& value) {
    const std::optional<double> v = d(value);
    if (!v || !std::isfinite(*v)) return kDash;
    return QString::fromStdString(bq_core::fixedText(*v * 100, 2));
}

// The second sentence follows a stored note as well as the fallback, so a stored note should end
// with its own full stop.
QString analyticsNote(const Json& section) {
    const Json& note = at(section, "note");
    return (note.is_null() ? QStringLiteral("Not available yet.") : textOf(note)) +
           QStringLiteral(" It appears here as soon as the IBKR loop writes it.");
}

// A negative index counts from the right: "a/b/c.json" gives "c.json", a text without "/" comes
// back whole, and one ending in "/" gives an empty text.
QString analyticsKeyTail(const QString& key) { return key.section(u'/', -1); }

// Three fixed figures come first, then one for each entry of "conventions", so the strip's length
// follows the report.
std::vector<BqMetric> analyticsMetrics(const Json& section) {
    const Json& report = m(at(section, "report"));
    const Json& bsLike = m(at(report, "bs_like"));
    const Json& snapshots = at(report, "snapshots");
    // A null count reads 0 in the Black-Scholes figure, while a null "n" of the report itself
    // shows the dash.
    const auto orZero = [](const Json& v) { return v.is_null() ? QStringLiteral("0") : inputs::text(v); };
    std::vector<BqMetric> out = {
        {.label = QStringLiteral("Report"),
         .value = textOf(at(report, "generated")),
         .detail = analyticsKeyTail(inputs::text(at(section, "key")))},
        {.label = QStringLiteral("Options compared"),
         .value = at(report, "n").is_null() ? kDash : inputs::text(at(report, "n")),
         .detail = QString::number(snapshots.is_array() ? snapshots.size() : 0) + QStringLiteral(" snapshots")},
        {.label = QStringLiteral("BS-like IBKR rows"),
         .value = orZero(at(bsLike, "n")),
         .detail = QStringLiteral("Black-Scholes closer: ") + orZero(at(bsLike, "bs_better"))}};
    // The labels are the report's own keys, so a new convention gets its figure without a change
    // here.
    for (const auto& [k, v] : m(at(report, "conventions")).items())
        out.push_back({.label = QString::fromStdString(k), .value = inputs::text(v)});
    return out;
}

// Turns {"SPY": {"n": 5}} into one row {"key": "SPY", "stats": {"n": 5}}, the shape that stat()
// and statColumns read. A null gives no rows, and the table then shows its empty text.
std::vector<Json> analyticsRows(const Json& stats) {
    std::vector<Json> rows;
    if (!stats.is_object()) return rows;
    for (const auto& [k, v] : stats.items()) rows.push_back({{"key", k}, {"stats", m(v)}});
    return rows;
}

// Takes the whole row because it also serves as the cell function of the Contract column. The
// right follows the strike without a space.
QString analyticsContract(const Json& s) {
    using inputs::text;
    return text(at(s, "sym")) + u' ' + text(at(s, "expiry")) + u' ' + n(at(s, "K"), 1) + text(at(s, "right"));
}

// Loading, note and report are siblings in one column, and refresh makes one of them visible. The
// report's widgets are built once and later only refilled.
AnalyticsPane::AnalyticsPane(DeskLive& live, QWidget* parent) : DeskPane(live, parent) {
    setObjectName(QStringLiteral("deskAnalyticsPane"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    loading_ = new Loading(this);
    noteBox_ = new QWidget(this);
    noteCol_ = new QVBoxLayout(noteBox_);
    noteCol_->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    col->addWidget(loading_);
    col->addWidget(noteBox_);
    col->addWidget(content_);

    auto* page = new QVBoxLayout(content_);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    strip_ = new BqMetricStrip({}, 112, false);
    page->addWidget(strip_);
    page->addSpacing(bqIntPx(6));
    // The d1 to d4 named here are the members "d1_med" to "d4_med" of the summary table, so this
    // text and those columns have to change together.
    explain_ = new QLabel(
        QStringLiteral("IV gaps in vol points (IBKR minus Brindle Quay); the waterfall splits each gap into time, rate "
                       "residual, exercise (d1), dividend (d2), underlying (d3) and quote (d4)."),
        content_);
    explain_->setWordWrap(true);
    page->addWidget(explain_);
    page->addSpacing(bqIntPx(10));

    // The last six columns are the six parts named in the text above, in the same order.
    summary_ = statTable(statColumns(QStringLiteral("Und"), 1, true,
                                     {{QStringLiteral("Gap med"), "gap_med"},
                                      {QStringLiteral("Gap p90"), "gap_p90"},
                                      {QStringLiteral("Model med"), "model_med"},
                                      {QStringLiteral("Model p90"), "model_p90"},
                                      {QStringLiteral("Time"), "d_time_med"},
                                      {QStringLiteral("Rate"), "r_resid_med"},
                                      {QStringLiteral("Exercise"), "d1_med"},
                                      {QStringLiteral("Dividend"), "d2_med"},
                                      {QStringLiteral("Underlying"), "d3_med"},
                                      {QStringLiteral("Quote"), "d4_med"}}),
                         1100);
    // The time column reads "time_med" here and "d_time_med" in the table by underlying; mind the
    // difference when copying a column list.
    byDte_ = statTable(statColumns(QStringLiteral("DTE"), 2, false,
                                   {{QStringLiteral("Gap med"), "gap_med"},
                                    {QStringLiteral("Gap p90"), "gap_p90"},
                                    {QStringLiteral("Time med"), "time_med"}}),
                       0);
    byMoneyness_ = statTable(statColumns(QStringLiteral("Moneyness"), 2, false,
                                         {{QStringLiteral("Gap med"), "gap_med"}, {QStringLiteral("Gap p90"), "gap_p90"}}),
                             0);
    // Suspect rows are flat, with their members on the row itself, so these columns use at() and
    // numberKey where the other tables go through "stats".
    std::vector<BqColumn<Json>> sc = {
        inputs::textColumn(QStringLiteral("Contract"), analyticsContract, 3),
        inputs::numberColumn(QStringLiteral("DTE"), [](const Json& r) { return inputs::text(at(r, "dte")); }),
        inputs::textColumn(QStringLiteral("Time"), [](const Json& r) { return inputs::text(at(r, "stamp")); }),
        inputs::numberColumn(QStringLiteral("Mid"), [](const Json& r) { return n(at(r, "mid"), 3); }),
        inputs::numberColumn(QStringLiteral("IBKR σ"), [](const Json& r) { return volPoints(at(r, "iv_ib")); }),
        inputs::numberColumn(QStringLiteral("Our σ"), [](const Json& r) { return volPoints(at(r, "iv_bq")); }),
    };
    // The indexes count from 0 in the list above: 4 is the IBKR σ and 5 is our σ. A column
    // inserted before them shifts both.
    sc[4].sortKey = numberKey("iv_ib");
    sc[5].sortKey = numberKey("iv_bq");
    BqColumn<Json> gap = inputs::numberColumn(QStringLiteral("Gap"), [](const Json& r) { return volPoints(at(r, "gap")); });
    // Sorts by size without the sign, so that -3.10 ranks as larger than 2.50. A missing gap
    // counts as 0, the smallest size.
    gap.sortKey = [](const Json& r) { return BqSortKey(std::fabs(d(at(r, "gap")).value_or(0))); };
    sc.push_back(gap);
    sc.push_back(inputs::textColumn(QStringLiteral("Main cause"), [](const Json& r) { return textOf(at(r, "main_cause")); },
                                    6, false));
    suspects_ = statTable(std::move(sc), 1100);

    page->addWidget(pane(QStringLiteral("Gap by underlying (median / p90, vol points)"), summary_, {.badge = kBadge}));
    page->addSpacing(bqIntPx(12));
    // Equal stretch gives both panes half the width, and the top alignment keeps the shorter one
    // at its own height.
    auto* pair = new QWidget(content_);
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(bqIntPx(12));
    row->addWidget(pane(QStringLiteral("By days to expiry"), byDte_, {.badge = kBadge}), 1, Qt::AlignTop);
    row->addWidget(pane(QStringLiteral("By moneyness"), byMoneyness_, {.badge = kBadge}), 1, Qt::AlignTop);
    page->addWidget(pair);
    page->addSpacing(bqIntPx(12));
    page->addWidget(pane(QStringLiteral("Largest differences (top 25) and the main cause"), suspects_, {.badge = kBadge}));
    // Both calls must stay last: restyle needs explain_, and refresh fills the strip and the four
    // tables. Although refresh is virtual, a call from a constructor runs this class's version.
    restyle();
    refresh();
}

// loaded is tested before available, so an answer that has not arrived shows the loading view and
// not the note. Outside the report view the strip, metrics_ and the tables keep their former
// contents, hidden.
void AnalyticsPane::refresh() {
    const AnalyticsAnswer& data = live_.answers().analytics;
    shows_ = !data.loaded ? Shows::loading : data.available ? Shows::report : Shows::note;
    loading_->setVisible(shows_ == Shows::loading);
    noteBox_->setVisible(shows_ == Shows::note);
    content_->setVisible(shows_ == Shows::report);
    if (shows_ == Shows::note) {
        const QString text = analyticsNote(data.all);
        // The note widget is replaced only when its text changes. note_ is null the first time,
        // which delete accepts, and deleting a widget also takes it out of its layout.
        if (!note_ || text != noteText_) {
            noteText_ = text;
            delete note_;
            note_ = new BqNote(noteText_, BqTone::neutral);
            // The note is made without a parent; adding it to the layout makes noteBox_ its parent
            // and owner.
            noteCol_->addWidget(note_);
        }
    }
    if (shows_ != Shows::report) return;
    metrics_ = analyticsMetrics(data.all);
    strip_->setMetrics(metrics_);
    summary_->setRows(analyticsRows(data.summary));
    byDte_->setRows(analyticsRows(data.byDte));
    byMoneyness_->setRows(analyticsRows(data.byMoneyness));
    suspects_->setRows(data.suspects);
}

// The label's style is computed from the tokens at the time of the call, so a change of palette or
// style has to compute it again.
void AnalyticsPane::changeEvent(QEvent* event) {
    DeskPane::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}

void AnalyticsPane::restyle() {
    const BqTokens& tk = BqTokens::read(this);
    bqSetLabelStyle(explain_, tk.text(11.5, {.color = tk.muted}));
}

DeskPane* makeAnalyticsPane(DeskLive& live, QWidget* parent) { return new AnalyticsPane(live, parent); }

// The name in .sections is the one DeskAnswers::take matches to fill the answer that refresh
// reads; the two must stay equal.
void registerAnalyticsSection(bq::app::ScreenRegistry& r) {
    addDeskSection(r, {.id = bq::app::ids::gdAnalytics,
                       .title = QStringLiteral("IBKR vs Brindle Quay"),
                       .icon = &BqIcons::lattice,
                       .nav = {.group = bq::app::NavGroupKind::internalDesk, .section = QString(bq::app::ids::gdStrategy), .order = 11},
                       .sections = {QStringLiteral("analytics")},
                       .deskPane = makeAnalyticsPane});
}

}  // namespace bq::gd

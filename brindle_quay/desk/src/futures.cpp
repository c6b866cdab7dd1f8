/*
 * Shows the overnight futures feed as a metric strip, a table of instruments and a panel of study
 * figures, with a loading line or a note in their place until there is a feed. The free functions
 * turn feed JSON into texts, tones and metrics for the strip and the table columns. refresh()
 * reads the live answers, picks one of the three states and updates the widgets the constructor
 * built; only the study values are rebuilt. restyle() computes the metrics again too, because they
 * carry colours. The end of the code registers the pane with the screen registry.
 */
#include <bq_desk/futures.h>

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <bq_api/format.h>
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

// Shared by the note on screen and noteText(), so the two cannot differ.
const QString kNotWritten =
    QStringLiteral("The overnight futures feed has not written yet (Sunday 18:00 to Friday 20:20 ET).");

QString orDash(const Json& v) { return v.is_null() ? kDash : inputs::text(v); }

// The returned function keeps the key's pointer, not a copy of its text, so pass a string literal
// or something else that outlives the column.
std::function<QString(const Json&)> number(const char* key) {
    return [key](const Json& r) { return n(at(r, key), 2); };
}

}  // namespace

// The value is already in percent and is not multiplied, unlike in pct(): 1.25 gives "+1.25%".
// Zero gets no sign.
QString futuresChange(const Json& value) {
    const std::optional<double> v = d(value);
    if (!v || !std::isfinite(*v)) return kDash;
    return (*v > 0 ? QStringLiteral("+") : QString()) + QString::fromStdString(bq_core::fixedText(*v, 2)) + u'%';
}

std::optional<QColor> futuresTone(const BqTokens& tokens, const Json& value) { return toneOf(tokens, value); }

QString futuresVolume(const Json& value) {
    const std::optional<double> v = d(value);
    // Two steps can fail, reading the number and making it whole, and either one ends in the dash.
    const std::optional<long long> w = v ? inputs::whole(*v) : std::nullopt;
    return w ? bq_api::bqCompactInt(static_cast<double>(*w)) : kDash;
}

// The rolls are an object keyed by root. A row whose root has an entry gets the entry's "roll"
// text after its symbol, set off by two blanks; without rolls or an entry the symbol stands alone.
QString futuresContract(const Json& row, const Json& rolls) {
    QString out = inputs::text(at(row, "symbol"));
    const Json& root = at(row, "root");
    if (rolls.is_object()) {
        const Json& roll = at(rolls, textOf(root).toStdString().c_str());
        // A null root was looked up above as an empty key, so the root itself is tested before the
        // entry is used.
        if (!root.is_null() && !roll.is_null())
            out += QStringLiteral("  roll ") + inputs::text(at(roll, "roll"));
    }
    return out;
}

// A missing or empty quote time leaves the cell blank, where t() would write a dash for null.
QString futuresQuote(const Json& row) {
    QString text = textOf(at(row, "quote_time"));
    const qsizetype blank = text.indexOf(u' ');
    // Only the first blank is replaced, the one between date and time, which gives the ISO form
    // that t() parses. A time without a zone is then read as UTC and shown in New York time.
    if (blank >= 0) text[blank] = u'T';
    if (text.isEmpty()) return text;
    return t(Json(text.toStdString()));
}

// Any "study" that is not null wins, even one that is not an object; only then would
// "study_latest" be skipped. The result may be null, and it refers into feed, which must outlive
// it.
const Json& futuresStudy(const Json& feed) {
    const Json& study = at(feed, "study");
    return study.is_null() ? at(feed, "study_latest") : study;
}

std::vector<std::pair<QString, Json>> futuresStudyLines(const Json& study) {
    std::vector<std::pair<QString, Json>> out;
    if (!study.is_object()) return out;
    // Nested lists and objects are left out because a line holds a single value. Null members
    // stay, and refresh() gives them an empty value.
    for (const auto& [k, v] : study.items())
        if (!v.is_array() && !v.is_object()) out.emplace_back(QString::fromStdString(k), v);
    return out;
}

// Gives three fixed metrics, then one for each ES, NQ or RTY row in the order of the items, so the
// strip is shorter when a root is missing from the feed.
std::vector<BqMetric> futuresMetrics(const Json& feed, const BqTokens& tokens) {
    std::vector<BqMetric> out;
    out.push_back({.label = QStringLiteral("Session"),
                   .value = orDash(at(feed, "session")),
                   .detail = QStringLiteral("Globex trade date")});
    out.push_back({.label = QStringLiteral("Futures phase"),
                   .value = orDash(at(feed, "phase")),
                   .detail = QStringLiteral("ETFs: ") + orDash(at(feed, "etf_phase"))});
    const std::optional<double> age = d(at(feed, "age_s"));
    const std::optional<long long> ageWhole = age ? inputs::whole(*age) : std::nullopt;
    // The age is added only when it is a usable number: 12 gives "12 s ago", and without it the
    // metric shows the time alone.
    out.push_back({.label = QStringLiteral("Updated"),
                   .value = t(at(feed, "ts")),
                   .detail = ageWhole ? std::optional<QString>(QString::number(*ageWhole) + QStringLiteral(" s ago"))
                                      : std::nullopt});
    for (const Json& row : inputs::rowsOf(feed, "items")) {
        const Json& root = at(row, "root");
        if (!inputs::isText(root, "ES") && !inputs::isText(root, "NQ") && !inputs::isText(root, "RTY")) continue;
        out.push_back({.label = inputs::text(root),
                       .value = n(at(row, "last"), 2),
                       .detail = futuresChange(at(row, "chg_pct")),
                       .color = futuresTone(tokens, at(row, "chg_pct"))});
    }
    return out;
}

// Loading line, note and content are siblings in one column, and refresh() shows exactly one of
// them. All widgets are built here, whatever the state, so later refreshes can write to them
// without checking.
FuturesPane::FuturesPane(DeskLive& live, QWidget* parent) : DeskPane(live, parent) {
    setObjectName(QStringLiteral("deskFuturesPane"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    loading_ = new Loading(this);
    note_ = new QWidget(this);
    auto* noteCol = new QVBoxLayout(note_);
    noteCol->setContentsMargins(0, 0, 0, 0);
    noteCol->addWidget(new BqNote(kNotWritten, BqTone::neutral));
    content_ = new QWidget(this);
    col->addWidget(loading_);
    col->addWidget(note_);
    col->addWidget(content_);

    auto* page = new QVBoxLayout(content_);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    strip_ = new BqMetricStrip({}, 112, false);
    page->addWidget(strip_);
    page->addSpacing(bqIntPx(12));
    // The contract column reads rolls_ from the pane whenever its text is asked for, so new rolls
    // need no new columns.
    std::vector<BqColumn<Json>> cols = {
        inputs::textColumn(QStringLiteral("Root"), [](const Json& r) { return inputs::text(at(r, "root")); }),
        inputs::textColumn(QStringLiteral("Contract"), [this](const Json& r) { return futuresContract(r, rolls_); }, 2),
        inputs::textColumn(QStringLiteral("Venue"), [](const Json& r) { return textOf(at(r, "venue")); }, 1, false),
        inputs::numberColumn(QStringLiteral("Last"), number("last")),
        inputs::numberColumn(QStringLiteral("Bid"), number("bid")),
        inputs::numberColumn(QStringLiteral("Ask"), number("ask")),
        inputs::numberColumn(QStringLiteral("Prev close"), number("prev_close")),
    };
    BqColumn<Json> change = inputs::numberColumn(QStringLiteral("Change"),
                                                 [](const Json& r) { return futuresChange(at(r, "chg_pct")); });
    // The painter writes the same text as the column's text function and adds the tone of its
    // sign.
    change.cell = [](QPainter& p, const BqCellContext& cx, const Json& r) {
        inputs::paintFigure(p, cx, futuresChange(at(r, "chg_pct")), futuresTone(*cx.tokens, at(r, "chg_pct")));
    };
    // Sorting uses the number, because as texts "+10.00%" would come before "+9.00%".
    change.sortKey = [](const Json& r) { return BqSortKey(d(at(r, "chg_pct"))); };
    cols.push_back(change);
    cols.push_back(inputs::numberColumn(QStringLiteral("Range"), [](const Json& r) {
        const Json& v = at(r, "range_pct");
        // The percent sign is added only to a real figure, so a missing range shows a bare dash.
        return n(v, 2) == kDash ? kDash : n(v, 2) + u'%';
    }));
    cols.push_back(inputs::numberColumn(QStringLiteral("Volume"), [](const Json& r) { return futuresVolume(at(r, "volume")); }));
    cols.push_back(inputs::textColumn(QStringLiteral("Quote"), futuresQuote, 2));
    table_ = new BqTable<Json>(std::move(cols), {},
                               {.emptyText = QStringLiteral("Nothing here yet."), .minWidth = 1000, .rowHeight = 24});
    // The badge starts with "Delayed", which makes pane() give it the warn tone.
    page->addWidget(pane(QStringLiteral("Overnight futures and the ETFs (vs the previous close)"), table_,
                         {.badge = QStringLiteral("Delayed 15 min")}));
    auto* studyBody = new QWidget;
    studyCol_ = new QVBoxLayout(studyBody);
    studyCol_->setContentsMargins(0, 0, 0, 0);
    studyPanel_ = new BqPanel(studyBody, {.title = QStringLiteral("Overnight vs the open (study)")});
    page->addSpacing(bqIntPx(12));
    page->addWidget(studyPanel_);
    source_ = new QLabel(content_);
    source_->setWordWrap(true);
    page->addSpacing(bqIntPx(8));
    page->addWidget(source_);
    restyle();
    // Comes last, since it writes to the strip, table, study panel and source label made above.
    refresh();
}

QString FuturesPane::noteText() const { return kNotWritten; }
// Asks for the panel's own hidden flag instead of isVisible(), which would also be false whenever
// a parent or the window is not on screen.
bool FuturesPane::studyShown() const { return !studyPanel_->isHidden(); }
QString FuturesPane::sourceText() const { return source_->text(); }

void FuturesPane::refresh() {
    const FuturesAnswer& data = live_.answers().futures;
    const Json& feed = data.feed;
    // The order matters: an empty feed means "not written yet" only once an answer has loaded;
    // before that it is still loading.
    shows_ = !data.loaded ? Shows::loading : feed.empty() ? Shows::note : Shows::feed;
    loading_->setVisible(shows_ == Shows::loading);
    note_->setVisible(shows_ == Shows::note);
    content_->setVisible(shows_ == Shows::feed);
    // Outside the feed state the hidden content keeps its old data, and the next feed overwrites
    // it.
    if (shows_ != Shows::feed) return;
    // Set before the rows, so that the contract cells of the new rows find the matching rolls.
    rolls_ = data.rolls;
    metrics_ = futuresMetrics(feed, BqTokens::read(this));
    strip_->setMetrics(metrics_);
    table_->setRows(data.items);
    const Json& study = futuresStudy(feed);
    std::vector<std::pair<QString, Json>> lines = futuresStudyLines(study);
    studyPanel_->setVisible(study.is_object());
    // An unchanged study keeps its widget. The second test is for the first feed: with no study
    // lines, both lists are empty and equal, yet no widget exists.
    if (lines != study_ || !studyValues_) {
        study_ = std::move(lines);
        // Deleting a null pointer does nothing, so the first build needs no special case. The
        // pointer is set again below, before anything else reads it.
        delete studyValues_;
        std::vector<std::pair<QString, BqValue>> rows;
        for (const auto& [k, v] : study_)
            rows.emplace_back(k, v.is_null() ? BqValue() : BqValue(textOf(v)));
        studyValues_ = new BqKeyValues(std::move(rows));
        studyCol_->addWidget(studyValues_);
    }
    source_->setText(data.badge +
                     QStringLiteral(". Exchange data from the IBKR paper account, internal use only."));
}

// A palette or style change brings new token colours, which labels and metrics hold as fixed
// values until restyle() sets them again.
void FuturesPane::changeEvent(QEvent* event) {
    DeskPane::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}

void FuturesPane::restyle() {
    const BqTokens& tk = BqTokens::read(this);
    bqSetLabelStyle(source_, tk.text(11.5, {.color = tk.muted}));
    // The strip's colours come from the scheme.
    if (shows_ == Shows::feed) {
        metrics_ = futuresMetrics(live_.answers().futures.feed, tk);
        strip_->setMetrics(metrics_);
    }
}

DeskPane* makeFuturesPane(DeskLive& live, QWidget* parent) { return new FuturesPane(live, parent); }

// Registers the page with the factory function rather than a pane, so a pane is built only when
// that function is called with its live data and parent.
void registerFuturesSection(bq::app::ScreenRegistry& r) {
    addDeskSection(r, {.id = bq::app::ids::gdFutures,
                       .title = QStringLiteral("Overnight futures"),
                       .icon = &BqIcons::pressure,
                       .nav = {.group = bq::app::NavGroupKind::internalDesk, .section = QString(bq::app::ids::gdData), .order = 21},
                       .sections = {QStringLiteral("futures")},
                       .deskPane = makeFuturesPane});
}

}  // namespace bq::gd

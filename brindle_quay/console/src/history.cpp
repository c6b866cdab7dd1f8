/*
 * Builds the Option History page of the console: a query over a simulated market, and a section
 * that computes history from quotes the user supplies. A query freezes the form, turns it into a
 * JSON request, awaits the hosted call, turns the column-wise answer into row objects and keeps
 * those for the charts, the table and the exports. Both sections rebuild their widgets from stored
 * state, so a change shows only after that state is written and a rebuild follows. The coroutines
 * hold guarded pointers and test them after a wait, because the widget can be destroyed in the
 * meantime. Failures are caught, reduced to one sentence and shown as a note or a toast, and the
 * earlier rows stay in place.
 */
#include <bq_console/history.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <bq_api/console_api.h>
#include <bq_api/csv_text.h>
#include <bq_api/format.h>
#include <bq_api/sample_request.h>
#include <bq_core/datetime.h>
#include <bq_core/number_text.h>
#include <bq_data/greeks.h>
#include <bq_data/parquet.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/icons.h>

#include <bq_app/app_controller.h>
#include <bq_app/screen_registry.h>
#include <bq_console/common.h>
#include <bq_console/export_bytes.h>
#include <bq_console/result_blocks.h>
#include <bq_console/workbench.h>
#include <bq_console/module_pages.h>

namespace bq::console {

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// The text of a value as a group name: texts as they are, others in JSON.
QString groupText(const Json* v) {
    // A missing member and a JSON null both give the text "null", so their rows fall into one
    // group.
    if (!v) return QStringLiteral("null");
    if (v->is_string()) return q(v->get<std::string>());
    return q(v->dump());
}

// Milliseconds of an ISO-8601 text, 0 when it does not parse.
double tsMillis(const Json* v) {
    if (!v) return 0;
    // Numbers pass through unchanged, so a numeric ts is plotted at its own value and not treated
    // as a date.
    if (v->is_number()) return v->get<double>();
    if (!v->is_string()) return 0;
    const auto ms = bq_core::parseIsoMillis(v->get<std::string>());
    return ms ? static_cast<double>(*ms) : 0;
}

// The request editor's text as an object; throws the decoder's sentence.
Json requestObject(const QString& text) {
    std::string error;
    const QByteArray bytes = text.toUtf8();
    // The decoder reports failure through the error text, which is why that is tested before the
    // value is used. The view points into bytes, which must live until the call returns.
    Json v = bq_core::tryDecodeJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &error);
    if (!error.empty()) throw std::runtime_error("The request is not valid JSON: " + error);
    if (!v.is_object()) throw std::runtime_error("The request is not a JSON object.");
    return v;
}

QString exampleText() { return q(bq_core::writeJsonIndented(bq_api::sampleRequest("v1/history/compute"), 1)); }

CText* caption(const QString& text) {
    return new CText(text, [](const BqTokens& t) { return t.text(12, {.w = 600}); });
}

QWidget* flowOf(const std::vector<QWidget*>& items, double gapPx, double runGap, BqFlowLayout::Align align) {
    auto* w = new QWidget();
    auto* flow = new BqFlowLayout(w, bqPx(gapPx), bqPx(runGap), align);
    flow->setContentsMargins(0, 0, 0, 0);
    // Null entries are skipped, so a caller can pass an optional widget without testing for it
    // first.
    for (QWidget* i : items)
        if (i) flow->addWidget(i);
    return w;
}

}  // namespace

// The order of this table is the order of the check boxes, of the fields in the request and of the
// charts. The keys double as column names in the answer, so changing one changes both the request
// and the lookup of its values.
const std::vector<std::pair<QString, QString>>& historyFields() {
    // The Greeks under their names of the one table (bq_data/greeks.h).
    auto greek = [](const char* key) {
        // The lookup result is dereferenced directly, so a key passed to greek() must exist in the
        // table of named Greeks.
        return std::pair<QString, QString>(QString::fromLatin1(key), QString::fromUtf8(bq::data::namedGreek(key)->name));
    };
    // Built on the first call and kept for the life of the program, which is what lets callers
    // hold references into it.
    static const std::vector<std::pair<QString, QString>> f = {
        {"mid", "Mid price"}, {"iv", QStringLiteral("\u03c3 (implied)")}, {"spot", "Underlying"}, greek("delta"),
        greek("gamma"),       greek("vega"),        greek("theta"),      greek("charm"),       greek("vanna"),
        greek("vomma"),       greek("speed"),       greek("zomma"),      greek("color"),       greek("ultima"),
        {"bid", "Bid"},       {"ask", "Ask"},       {"dte_days", "Days to expiry"},
    };
    return f;
}

QString historyFieldLabel(const QString& key) {
    for (const auto& [k, l] : historyFields())
        if (k == key) return l;
    // A key outside the table serves as its own label.
    return key;
}

QString historyIso(const QDate& date) { return date.toString(Qt::ISODate).left(10); }

// Counts both end dates: 2024-03-01 to 2024-03-30 is 29 whole days apart and gives 30, and the
// same date twice gives 1. Throws a sentence fit for display when a text does not parse or the
// range is out of bounds.
int historyDays(const QString& from, const QString& to) {
    const auto a = bq_core::parseIsoDateTime(utf8(from.trimmed()));
    const auto b = bq_core::parseIsoDateTime(utf8(to.trimmed()));
    if (!a || !b) throw std::runtime_error("Dates are YYYY-MM-DD.");
    // The local clock readings, compared as written: a day is a calendar
    // day, never 24 hours (a daylight-saving change makes one 23 or 25).
    bq_core::DateTimeFields fa = a->fields, fb = b->fields;
    const auto ma = bq_core::microsFromFields(fa), mb = bq_core::microsFromFields(fb);
    if (!ma || !mb) throw std::runtime_error("Dates are YYYY-MM-DD.");
    const std::int64_t day = 86400ll * 1000000ll;
    // With plain dates the difference is an exact multiple of a day. An end one day before the
    // start gives -1, so days becomes 0 and the check below rejects it.
    const std::int64_t whole = (*mb - *ma) / day;  // toward zero
    const std::int64_t days = whole + 1;
    // The upper limit keeps the narrowing to int below within range.
    if (days < 1 || days > 730) throw std::runtime_error("The date range must be 1 to 730 days.");
    return static_cast<int>(days);
}

// Checks the form and builds the request from it. An empty field set or a bad date range throws,
// while a seed or strike that does not parse falls back to a default.
Json historyBody(const HistoryForm& form) {
    if (form.fieldSet.empty()) throw std::runtime_error("Pick at least one field.");
    const int days = historyDays(form.fromText, form.toText);
    Json body = Json::object();
    // historyStem reads the symbol back from the body, so the file name carries this trimmed,
    // upper-case form and not the text as typed.
    body["sym"] = utf8(form.symbolText.trimmed().toUpper());
    body["call"] = form.callRight;
    body["days"] = days;
    body["steps"] = form.samplesPerDay;
    const auto seed = bq_core::parseInt(utf8(form.seedText.trimmed()), {.allowPlus = true});
    // An empty or unreadable seed becomes 7, so the request carries a seed in either case.
    body["seed"] = seed ? *seed : 7;
    body["chain"] = form.chainMode;
    // Spot and T are requested whatever the user ticks. The loop below leaves them out so that
    // neither is listed twice: ticking spot and iv gives spot, T, iv.
    Json fields = Json::array({"spot", "T"});
    for (const auto& [k, l] : historyFields())
        if (form.fieldSet.count(k) && k != QLatin1String("spot") && k != QLatin1String("T")) fields.push_back(utf8(k));
    body["fields"] = fields;
    // Only a single-contract query carries a strike; a chain query leaves K out. Text that is not
    // a finite number gives the whole number 150.
    if (!form.chainMode) {
        const auto K = bq_core::parseDouble(utf8(form.strikeText.trimmed()), {.allowPlus = true, .allowBarePoint = true});
        if (K && std::isfinite(*K))
            body["K"] = *K;
        else
            body["K"] = 150;
    }
    return body;
}

// Takes symbol and strike from the body that was sent and the dates from the form, so the name
// describes the query behind the rows. A chain query has the word chain where a single contract
// has its strike followed by C or P.
QString historyStem(const Json& body, const HistoryForm& form) {
    QString middle;
    if (form.chainMode) {
        middle = QStringLiteral("chain");
    } else {
        // As in the body: a strike read from the field keeps a decimal point.
        middle = q(bq_core::writeJson(body.value("K", Json(150)))) + (form.callRight ? QStringLiteral("C") : QStringLiteral("P"));
    }
    return QStringLiteral("brindle-quay-synthetic-history-") + q(body.value("sym", std::string())) + QLatin1Char('-') + middle +
           QLatin1Char('-') + form.fromText.trimmed() + QLatin1Char('-') + form.toText.trimmed();
}

// Turns an answer of the form columns, data and rows into one object per row. With columns ts and
// iv and a row count of 2, data.ts[1] and data.iv[1] end up together in the second row. Values
// past the row count are ignored, and a list that is too short throws.
ColumnRows readColumnRows(const Json& answer) {
    ColumnRows out;
    static const Json none;
    const Json* colsAt = bq_core::findMember(answer, "columns");
    const Json* dataAt = bq_core::findMember(answer, "data");
    const Json& cols = arr(colsAt ? *colsAt : none);
    for (const Json& c : cols) out.columns.push_back(c.is_string() ? c.get<std::string>() : c.dump());
    std::size_t n = 0;
    if (const Json* r = bq_core::findMember(answer, "rows"); r && r->is_number()) {
        const double d = r->get<double>();
        // A count that is missing, not finite or not positive leaves zero rows. The cap at 1e9
        // keeps the conversion from double to an integer defined for huge values, and a fraction
        // is dropped.
        if (std::isfinite(d) && d > 0) n = static_cast<std::size_t>(std::min(d, 1e9));
    }
    const Json& data = obj(dataAt ? *dataAt : none);
    // Holds pointers into the answer, not copies, so the answer must outlive the loops below.
    std::vector<const Json*> lists;
    // Stands in for a column with no array in data. It is static because its address is kept in
    // lists. With zero rows it passes the length check; with one or more it throws.
    static const Json empty = Json::array();
    for (const std::string& c : out.columns) {
        const Json* l = bq_core::findMember(data, c);
        const Json& list = l && l->is_array() ? *l : empty;
        // Checked for every column before a row is built, so the indexing below stays within each
        // list.
        if (list.size() < n)
            throw std::out_of_range("The answer's column \"" + c + "\" holds " + std::to_string(list.size()) + " values for " +
                                    std::to_string(n) + " rows.");
        lists.push_back(&list);
    }
    out.rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Json row = Json::object();
        for (std::size_t c = 0; c < out.columns.size(); ++c) row[out.columns[c]] = (*lists[c])[i];
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Moves all time stamps by one common amount so that the last row falls at 21:00 on the form's end
// date; the spacing between rows stays as it was. If the last stamp is 2024-01-10 21:00 and the
// end date is 2024-03-01, each row moves 51 days later.
void shiftToClose(std::vector<Json>& rows, const QString& toText) {
    if (rows.empty()) return;
    const auto to = bq_core::parseIsoDateTime(utf8(toText.trimmed()));
    if (!to) throw std::runtime_error("Dates are YYYY-MM-DD.");
    bq_core::DateTimeFields close = to->fields;
    close.hour = 21;
    close.minute = 0;
    close.second = 0;
    close.microsecond = 0;
    const auto end = bq_core::microsFromFields(close);
    auto micros = [](const Json& row, std::size_t i) {
        const Json* ts = bq_core::findMember(row, "ts");
        // The row number in the message counts from 1, while the index counts from 0.
        const auto m = ts && ts->is_string() ? bq_core::parseIsoMicros(ts->get<std::string>()) : std::nullopt;
        if (!m) throw std::runtime_error("The time stamp of row " + std::to_string(i + 1) + " does not parse.");
        return *m;
    };
    // All stamps are parsed before one is rewritten, so a bad stamp throws while the rows are
    // still unchanged. It also keeps the original last stamp available for working out the shift.
    std::vector<std::int64_t> at(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) at[i] = micros(rows[i], i);
    const std::int64_t shift = *end - at.back();
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i]["ts"] = bq_core::isoUtcFromMicros(at[i] + shift);
}

// Gives a half-open range of group positions to chart: all of them for a single contract, up to
// four around the middle for a chain. For n = 9, h is 4 and the range is 2 to 6, so positions 2,
// 3, 4 and 5. For n = 3 the clamp cuts it to 0 to 3, and n = 0 gives an empty range.
std::pair<int, int> chartedGroups(int n, bool chainMode) {
    if (!chainMode) return {0, n};
    const int h = n / 2;
    return {std::clamp(h - 2, 0, n), std::clamp(h + 2, 0, n)};
}

QByteArray historyExportBytes(const std::vector<std::string>& columns, const std::vector<Json>& rows, bool parquet) {
    // Pointers spare a copy of each row; they stay valid because rows is not changed before the
    // call returns.
    std::vector<const Json*> refs;
    refs.reserve(rows.size());
    for (const Json& r : rows) refs.push_back(&r);
    return exportTableBytes(columns, refs, parquet, "Brindle Quay, powered by Gullwake (synthetic Option History)");
}

// ---- own quotes ----------------------------------------------------------------

OwnQuotes::OwnQuotes(bq::app::AppController& c, QWidget* parent) : QWidget(parent), c_(c) {
    // The editor is created once and moved from panel to panel by refresh(), so it has to exist
    // before the first refresh.
    editor_ = new BqTextArea(QStringLiteral("Request (JSON)"), 8, 14);
    editor_->setParent(this);
    editor_->setText(exampleText());
    refresh();
}

void OwnQuotes::loadExample() { editor_->setText(exampleText()); }

// The task gets a guarded pointer and not this, since the file picker can stay open longer than
// the widget lives.
void OwnQuotes::loadCsv() { launch(csvTask(QPointer<OwnQuotes>(this))); }

QCoro::Task<> OwnQuotes::csvTask(QPointer<OwnQuotes> self) {
    if (!self) co_return;
    QWidget* parent = self.data();
    const QStringList extensions{QStringLiteral("csv")};
    const std::optional<std::pair<QString, QByteArray>> picked = co_await pickFile(extensions, parent);
    // Covers both a widget destroyed during the wait and a picker that returned no file.
    if (!self || !picked) co_return;
    try {
        // The editor is read after the picker closes, so text changed in the meantime is used. The
        // CSV replaces or fills only the rows member of the request, and the editor is written
        // once both steps have succeeded.
        Json request = requestObject(self->editor_->text());
        const std::size_t rows = csvColumnsInto(request, QStringLiteral("rows"), picked->second);
        self->editor_->setText(q(bq_core::writeJsonIndented(request, 1)));
        self->error_.reset();
        self->refresh();
        pageToast(self, QStringLiteral("Loaded ") + bq_api::bqInt(Json(static_cast<std::int64_t>(rows))) + QStringLiteral(" rows."));
    } catch (...) {
        // The request stays as it was; the sentence says why.
        self->error_ = withoutExceptionPrefix(failureText(std::current_exception()));
        self->refresh();
    }
}

void OwnQuotes::run() {
    // One computation at a time: busy_ is set before the task starts and cleared by the task when
    // it ends.
    if (busy_) return;
    busy_ = true;
    error_.reset();
    refresh();
    // The text is handed over by value, so typing while the call is under way does not alter the
    // request.
    launch(runTask(QPointer<OwnQuotes>(this), &c_, editor_->text()));
}

// Sends the request and stores the answer's rows. Decoding happens inside the try, so malformed
// JSON in the editor ends up in the same error note as a failed call.
QCoro::Task<> OwnQuotes::runTask(QPointer<OwnQuotes> self, bq::app::AppController* c, QString text) {
    QString failure;
    bool failed = false;
    try {
        std::optional<Json> body = requestObject(text);
        const Json answer = co_await c->api().hosted(QStringLiteral("v1/history/compute"), body);
        // First use of self after the wait: the widget may be gone, and then the answer is
        // dropped.
        if (!self) co_return;
        // An answer that carries its result as CSV text goes straight to a file. The rows and
        // summary of an earlier run stay as they are, since there are no columns to chart.
        if (const Json* csv = bq_core::findMember(answer, "csv"); csv && csv->is_string()) {
            const QByteArray bytes = QByteArray::fromStdString(csv->get<std::string>());
            QWidget* parent = self.data();
            // Cleared before the save is awaited, so the button is not held busy while the user
            // chooses a place for the file.
            self->busy_ = false;
            self->refresh();
            (void)co_await consolePlatform().save(QStringLiteral("brindle-quay-history.csv"), bytes, parent);
            co_return;
        }
        // Read into a local first: if the answer is malformed this throws before the members
        // change, and the previous table stays on screen beneath the error.
        ColumnRows read = readColumnRows(answer);
        std::set<QString> contracts;
        for (const Json& r : read.rows) contracts.insert(groupText(bq_core::findMember(r, "contract")));
        const Json* ms = bq_core::findMember(answer, "compute_ms");
        // The summary takes its row count from read, so it must be built before the moves below
        // empty it.
        self->summary_ = bq_api::bqInt(Json(static_cast<std::int64_t>(read.rows.size()))) + QStringLiteral(" rows \u00b7 ") +
                         QString::number(contracts.size()) + QStringLiteral(" contracts \u00b7 ") +
                         bq_api::bqNum(ms ? *ms : Json(), 1) + QStringLiteral(" ms compute");
        self->columns_ = std::move(read.columns);
        self->rows_ = std::move(read.rows);
    } catch (...) {
        // The sentence is taken while the exception is still current, but stored only after the
        // check below that the widget still exists.
        failed = true;
        failure = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    if (!self) co_return;
    if (failed) self->error_ = failure;
    self->busy_ = false;
    self->refresh();
}

void OwnQuotes::exportCsv() {
    if (rows_.empty()) return;
    const QByteArray bytes = QByteArray::fromStdString(bq_api::toCsvText(columns_, rows_));
    launch(saveExport(QPointer<QWidget>(this), QStringLiteral("brindle-quay-history-own-quotes.csv"), bytes, std::nullopt));
}

// Picks the first four columns in the answer's order, leaving out the group, the time and the
// price. Columns contract, ts, price, iv, delta give two charts, iv and delta.
std::vector<std::string> OwnQuotes::chartedColumns() const {
    std::vector<std::string> out;
    for (const std::string& c : columns_)
        if (c != "contract" && c != "ts" && c != "price" && out.size() < 4) out.push_back(c);
    return out;
}

// Lists the contracts in order of first appearance. Only the first six are drawn, while the table
// and the export still hold the rows of all of them.
std::vector<QString> OwnQuotes::drawnGroups() const {
    std::vector<QString> out;
    for (const Json& r : rows_) {
        const QString g = groupText(bq_core::findMember(r, "contract"));
        if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
    }
    if (out.size() > 6) out.resize(6);
    return out;
}

// Rebuilds the whole panel from the members, so it is called after each change to busy_, error_ or
// the rows. The editor must leave the old panel first: Qt deletes children with their parent, and
// the editor with its text would go too.
void OwnQuotes::refresh() {
    editor_->hide();
    editor_->setParent(this);
    if (panel_) {
        panel_->hide();
        // Deferred because refresh() can run from the click of a button inside this very panel,
        // which must outlive its own handler.
        panel_->deleteLater();
    }
    QPointer<OwnQuotes> self(this);
    auto* run = new BqButton(QStringLiteral("Compute history"), [self] { if (self) self->run(); },
                             BqButton::Options{.kind = BqButtonKind::primary, .busy = busy_});
    // Stays an empty function until there are rows, so the export button has no action before the
    // first result.
    std::function<void()> exportFn;
    if (!rows_.empty()) exportFn = [self] { if (self) self->exportCsv(); };
    std::vector<QWidget*> items{
        bodyText(QStringLiteral("Send your own captured quotes over time (columns ts, contract, S, K, T, r, q, is_call or right, price, "
                                "and optionally style american or european) and get each contract's \u03c3 and sensitivities "
                                "through time. Nothing is stored.")),
        editor_,
        flowOf({new BqButton(QStringLiteral("Load synthetic example"), [self] { if (self) self->loadExample(); },
                             BqButton::Options{.kind = BqButtonKind::ghost}),
                new BqButton(QStringLiteral("Load rows from CSV"), [self] { if (self) self->loadCsv(); },
                             BqButton::Options{.kind = BqButtonKind::ghost}),
                run, new BqButton(QStringLiteral("Export CSV"), exportFn, BqButton::Options{.kind = BqButtonKind::ghost})},
               8, 8, BqFlowLayout::Align::center)};
    if (error_) items.push_back(new BqNote(*error_, BqTone::bad));
    if (!rows_.empty()) {
        items.push_back(smallMuted(summary_.value_or(QString()), true));
        const std::vector<QString> groups = drawnGroups();
        const Json* firstTs = bq_core::findMember(rows_.front(), "ts");
        // The first row decides for all charts: text stamps give a time axis, anything else a
        // plain number axis.
        const bool timeAxis = firstTs && firstTs->is_string();
        std::vector<QWidget*> cells;
        for (const std::string& col : chartedColumns()) {
            std::vector<BqXYSeries> series;
            for (const QString& g : groups) {
                BqXYSeries s{g, {}, true, true};
                for (const Json& r : rows_) {
                    if (groupText(bq_core::findMember(r, "contract")) != g) continue;
                    const Json* v = bq_core::findMember(r, col);
                    // A missing or null value adds no point; drawing it as 0 would distort the
                    // curve and its scale.
                    if (!v || !v->is_number()) continue;
                    s.points.push_back({tsMillis(bq_core::findMember(r, "ts")), v->get<double>()});
                }
                series.push_back(std::move(s));
            }
            auto* chart = new BqXYChart(std::move(series), BqXYChartOptions{.height = 190, .yPercent = col == "iv", .xTime = timeAxis});
            cells.push_back(column({caption(q(col)), gap(6), chart}));
        }
        items.push_back(new BqGrid(cells, 420));
        items.push_back(new DataTable2(TableBlock{columns_, rows_, std::nullopt, 500, std::nullopt}));
    }
    panel_ = new BqPanel(column(items, 10), {.title = QStringLiteral("From your own quotes"),
                                             .subtitle = QStringLiteral("POST /v1/history/compute")});
    panel_->setParent(this);
    panel_->show();
    // The editor was hidden above, and Qt also hides a widget when its parent changes, so it has
    // to be shown again explicitly.
    editor_->show();
    // The panel is placed by hand here and in resizeEvent(), because no layout is set on this
    // widget to do it.
    panel_->setGeometry(0, 0, width(), heightForWidth(width()));
    updateGeometry();
    requestRefit(this);
}

int OwnQuotes::heightForWidth(int width) const {
    if (!panel_) return 0;
    const int h = panel_->heightForWidth(width);
    // Qt returns -1 from heightForWidth() when height does not depend on width; the size hint then
    // gives the height.
    return h > 0 ? h : panel_->sizeHint().height();
}

// Before the first layout pass the width can be very small, which would wrap the text into an
// extremely tall panel; the lower bound of 400 scaled pixels prevents that.
QSize OwnQuotes::sizeHint() const { return {bqIntPx(900), heightForWidth(std::max(width(), bqIntPx(400)))}; }

void OwnQuotes::resizeEvent(QResizeEvent*) {
    if (panel_) panel_->setGeometry(0, 0, width(), heightForWidth(width()));
}

// ---- the page ----------------------------------------------------------------

ConsoleHistoryScreen::ConsoleHistoryScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {
    const QDate today = QDate::currentDate();
    // Both ends count, so 29 days back gives a range of 30 days. The dates must be set before the
    // rebuild, which copies them into the input fields.
    form_.fromText = historyIso(today.addDays(-29));
    form_.toText = historyIso(today);
    rebuildNow();
}

void ConsoleHistoryScreen::setChainMode(bool chain) {
    form_.chainMode = chain;
    // The strike field exists only in contract mode, so the controls have to be rebuilt when the
    // mode changes.
    scheduleRebuild();
}

void ConsoleHistoryScreen::setField(const QString& key, bool on) {
    if (on)
        form_.fieldSet.insert(key);
    else
        form_.fieldSet.erase(key);
    scheduleRebuild();
}

void ConsoleHistoryScreen::query() {
    if (busy_) return;
    busy_ = true;
    error_.reset();
    rebuildNow();
    // form_ is copied into the task, so edits made during the call affect neither the request nor
    // the file name and chart fields derived from it.
    launch(queryTask(QPointer<ConsoleHistoryScreen>(this), &controller(), form_));
}

// Runs one query from checking the form to storing the rows. The members are assigned only after
// the answer has been read and its stamps shifted, so a failure up to there keeps the previous
// result.
QCoro::Task<> ConsoleHistoryScreen::queryTask(QPointer<ConsoleHistoryScreen> self, bq::app::AppController* c, HistoryForm form) {
    QString failure;
    bool failed = false;
    try {
        const Json body = historyBody(form);
        std::optional<Json> sent = body;
        const Json answer = co_await c->api().hosted(QStringLiteral("v1/history/synthetic"), sent);
        if (!self) co_return;
        ColumnRows read = readColumnRows(answer);
        // Without a ts column there is nothing to shift, and shiftToClose would throw on the first
        // row.
        if (std::find(read.columns.begin(), read.columns.end(), "ts") != read.columns.end() && !read.rows.empty())
            shiftToClose(read.rows, form.toText);
        self->columns_ = std::move(read.columns);
        self->rows_ = std::move(read.rows);
        // The charts follow the fields of the query that was sent, in table order. Ticking another
        // box later adds no chart until the next run, since its values are not in the rows.
        self->chartFields_.clear();
        for (const auto& [k, l] : historyFields())
            if (form.fieldSet.count(k)) self->chartFields_.push_back(k);
        self->exportStem_ = historyStem(body, form);
    } catch (...) {
        failed = true;
        failure = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    if (!self) co_return;
    if (failed) self->error_ = failure;
    self->busy_ = false;
    self->scheduleRebuild();
}

// Converting the rows can throw, so it is done before the save starts; a failure shows a toast and
// no file is offered.
void ConsoleHistoryScreen::exportRows(bool parquet) {
    if (rows_.empty()) return;
    const QString name = exportStem_ + (parquet ? QStringLiteral(".parquet") : QStringLiteral(".csv"));
    QByteArray bytes;
    try {
        bytes = historyExportBytes(columns_, rows_, parquet);
    } catch (...) {
        pageToast(QPointer<QWidget>(this), withoutExceptionPrefix(failureText(std::current_exception())), BqTone::bad);
        return;
    }
    const QString done = QStringLiteral("Exported ") + QString::number(rows_.size()) + QStringLiteral(" rows.");
    launch(saveExport(QPointer<QWidget>(this), name, bytes, done));
}

// Lists the distinct groups in order of first appearance. The first row decides the grouping
// column: contract if it has that member, otherwise strike. A missing or null value counts as
// "all", so an answer with neither column forms a single group.
std::vector<QString> ConsoleHistoryScreen::groups() const {
    std::vector<QString> out;
    if (rows_.empty()) return out;
    const std::string col = bq_core::findMember(rows_.front(), "contract") ? "contract" : "strike";
    for (const Json& r : rows_) {
        const Json* v = bq_core::findMember(r, col);
        const QString g = v && !v->is_null() ? groupText(v) : QStringLiteral("all");
        if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
    }
    return out;
}

std::vector<QString> ConsoleHistoryScreen::chartedGroupTexts() const {
    const std::vector<QString> all = groups();
    // The range works on positions in first-seen order, so which strikes a chain charts depends on
    // the order of the answer's rows. The clamping in chartedGroups keeps both iterators within
    // the list.
    const auto [a, b] = chartedGroups(static_cast<int>(all.size()), form_.chainMode);
    return std::vector<QString>(all.begin() + a, all.begin() + b);
}

// Needs at least one row, because it reads the first and the last; build() calls it only then.
std::vector<QWidget*> ConsoleHistoryScreen::results() {
    std::vector<QWidget*> out;
    const std::string col = bq_core::findMember(rows_.front(), "contract") ? "contract" : "strike";
    const std::vector<QString> all = groups();
    const std::vector<QString> charted = chartedGroupTexts();
    // Cuts a stamp at the T, so 2024-03-01T21:00:00Z becomes 2024-03-01. Text without a T is kept
    // whole, and a stamp that is not text gives an empty string.
    auto datePart = [](const Json& row) {
        const Json* ts = bq_core::findMember(row, "ts");
        if (!ts || !ts->is_string()) return QString();
        const QString s = q(ts->get<std::string>());
        const qsizetype t = s.indexOf(QLatin1Char('T'));
        return t < 0 ? s : s.left(t);
    };
    out.push_back(new BqKpiStrip({{QStringLiteral("Rows"), bq_api::bqInt(Json(static_cast<std::int64_t>(rows_.size())))},
                                  {QStringLiteral("Contracts"), QString::number(all.size())},
                                  {QStringLiteral("From"), datePart(rows_.front())},
                                  {QStringLiteral("To"), datePart(rows_.back())}}));
    if (form_.chainMode) {
        out.push_back(gap(8));
        out.push_back(smallMuted(QStringLiteral("Charts show the four contracts nearest the money; the export holds the whole chain."), true));
    }
    std::vector<QWidget*> panels;
    for (const QString& field : chartFields_) {
        const std::string f = utf8(field);
        std::vector<BqXYSeries> series;
        for (const QString& g : charted) {
            BqXYSeries s{g, {}, false, true};
            for (const Json& r : rows_) {
                const Json* gv = bq_core::findMember(r, col);
                // Must name groups exactly as groups() does, including "all" for null; otherwise
                // no row would match and the curve would be empty.
                const QString rg = gv && !gv->is_null() ? groupText(gv) : QStringLiteral("all");
                if (rg != g) continue;
                const Json* v = bq_core::findMember(r, f);
                if (!v || !v->is_number()) continue;
                s.points.push_back({tsMillis(bq_core::findMember(r, "ts")), v->get<double>()});
            }
            series.push_back(std::move(s));
        }
        auto* chart = new BqXYChart(std::move(series), BqXYChartOptions{.height = 200, .yPercent = field == QLatin1String("iv"), .xTime = true});
        panels.push_back(new BqPanel(chart, {.title = historyFieldLabel(field)}));
    }
    out.push_back(gap(8));
    if (!panels.empty()) {
        out.push_back(new BqGrid(panels, 460));
        out.push_back(gap(8));
    }
    out.push_back(new BqPanel(new DataTable2(TableBlock{columns_, rows_, std::nullopt, 500, std::nullopt}),
                              {.title = QStringLiteral("Table"), .subtitle = QStringLiteral("First 500 rows.")}));
    return out;
}

// Assembles the page from the current state. In the sandbox it returns early with a header and a
// note, so neither the query form nor the own-quotes section is created there.
std::vector<QWidget*> ConsoleHistoryScreen::build() {
    auto& c = controller();
    if (c.sandbox()) {
        const QString page = QString::fromStdString(c.config().historyPage);
        auto* open = new BqButton(QStringLiteral("About Option History"), [page] { consolePlatform().link(page); },
                                  BqButton::Options{.kind = BqButtonKind::secondary});
        return {new BqPageHeader(QStringLiteral("Option History"), QStringLiteral("Module"),
                                 QStringLiteral("Every contract's price, \u03c3 and sensitivities through time, charted and exported as CSV "
                                                "or Parquet.")),
                new BqNote(QStringLiteral("The sandbox runs on Brindle Quay's synthetic sample chain (186 contracts, 5 expiries). Uploads, "
                                          "S3 connections, batch jobs and Option History on your own data come with a pilot."),
                           BqTone::warn, open)};
    }
    QPointer<ConsoleHistoryScreen> self(this);
    std::vector<QWidget*> out{
        new BqPageHeader(QStringLiteral("Option History"), QStringLiteral("Module"),
                         QStringLiteral("Every contract's price, \u03c3 and sensitivities through time: query one contract or a whole chain "
                                        "over a date range, chart any field, export CSV or Parquet.")),
        new BqNote(QStringLiteral("Synthetic market. This shows a seeded simulated market computed by the engine; it is not market data. "
                                  "For your own data, send your captured quotes in the section below: the engine computes each "
                                  "contract's history and nothing is stored."),
                   BqTone::warn),
        gap(8)};

    // Makes an input bound to one text member of the form, chosen through a member pointer. The
    // text is set before the signal is connected, so the initial fill does not run the handler.
    auto field = [self](const QString& label, QString HistoryForm::*text, double width) {
        auto* f = new BqField(label, BqField::Options{.mono = true});
        f->setText(self->form_.*text);
        f->setFixedWidth(bqIntPx(width));
        // Typing only updates the form and starts no rebuild, which would replace the field under
        // the cursor. With f as the context object, the connection ends together with the field.
        QObject::connect(f->lineEdit(), &QLineEdit::textChanged, f, [self, text](const QString& t) {
            if (self) self->form_.*text = t;
        });
        f->setObjectName(label);
        return f;
    };
    std::vector<QWidget*> controls{
        new BqLabelled(QStringLiteral("Query by"),
                       new BqSegmented({{false, QStringLiteral("Contract")}, {true, QStringLiteral("Chain")}}, form_.chainMode,
                                       [self](QVariant v) { if (self) self->setChainMode(v.toBool()); })),
        field(QStringLiteral("Symbol (synthetic)"), &HistoryForm::symbolText, 130)};
    if (!form_.chainMode) controls.push_back(field(QStringLiteral("Strike"), &HistoryForm::strikeText, 100));
    controls.push_back(new BqLabelled(QStringLiteral("Right"),
                                      new BqSegmented({{true, QStringLiteral("Call")}, {false, QStringLiteral("Put")}}, form_.callRight,
                                                      [self](QVariant v) {
                                                          if (!self) return;
                                                          self->form_.callRight = v.toBool();
                                                          self->scheduleRebuild();
                                                      })));
    controls.push_back(field(QStringLiteral("From"), &HistoryForm::fromText, 120));
    controls.push_back(field(QStringLiteral("To"), &HistoryForm::toText, 120));
    // The labels agree with each other: 13 samples of 30 minutes and 78 samples of 5 minutes both
    // make 390 minutes, a session of six and a half hours.
    controls.push_back(new BqSelect({{1, QStringLiteral("1 (close)")}, {13, QStringLiteral("13 (every 30 min)")}, {78, QStringLiteral("78 (every 5 min)")}},
                                    form_.samplesPerDay,
                                    [self](QVariant v) {
                                        if (!self) return;
                                        self->form_.samplesPerDay = v.toInt();
                                        self->scheduleRebuild();
                                    },
                                    BqSelect::Options{.label = QStringLiteral("Samples a day"), .width = 170}));
    controls.push_back(field(QStringLiteral("Seed"), &HistoryForm::seedText, 80));

    std::vector<QWidget*> checks;
    for (const auto& [k, l] : historyFields()) {
        const QString key = k;
        checks.push_back(new BqCheck(form_.fieldSet.count(key) > 0, [self, key](bool v) { if (self) self->setField(key, v); }, l));
    }
    // As long as there are no rows, both export buttons receive empty functions.
    std::function<void()> csv, parquet;
    if (!rows_.empty()) {
        csv = [self] { if (self) self->exportRows(false); };
        parquet = [self] { if (self) self->exportRows(true); };
    }
    std::vector<QWidget*> panelItems{flowOf(controls, 14, 12, BqFlowLayout::Align::bottom), caption(QStringLiteral("Fields")),
                                     flowOf(checks, 14, 8, BqFlowLayout::Align::center)};
    if (error_) panelItems.push_back(new BqNote(*error_, BqTone::bad));
    panelItems.push_back(flowOf({new BqButton(QStringLiteral("Run query"), [self] { if (self) self->query(); },
                                              BqButton::Options{.kind = BqButtonKind::primary, .busy = busy_}),
                                 new BqButton(QStringLiteral("Export CSV"), csv, BqButton::Options{.kind = BqButtonKind::ghost}),
                                 new BqButton(QStringLiteral("Export Parquet"), parquet, BqButton::Options{.kind = BqButtonKind::ghost})},
                                8, 8, BqFlowLayout::Align::center));
    out.push_back(new BqPanel(column(panelItems, 12), {}));
    if (!rows_.empty()) {
        out.push_back(gap(8));
        for (QWidget* w : results()) out.push_back(w);
    }
    out.push_back(gap(8));
    // Created once and reused by later rebuilds, so the request text and results in this section
    // survive a change to the query form above.
    if (!own_) own_ = new OwnQuotes(c);
    keep(own_);
    out.push_back(own_);
    return out;
}

// Registers the page under the history module in the console area. The factory makes a new screen
// on each call and gives it the parent passed in, which then owns it under Qt's rules.
void registerConsoleHistoryScreen(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::historyModule,
           .title = QStringLiteral("Option History"),
           .icon = &BqIcons::history,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("history"),
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new ConsoleHistoryScreen(c, parent); }});
}

}  // namespace bq::console

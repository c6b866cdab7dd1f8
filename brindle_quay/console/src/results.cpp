/*
 * Fetches option results, decodes them into a ResultTable and gives its rows their underlying,
 * expiry and call keys; a picker widget lets the user choose the finished job. Job files are
 * checked and decoded on a worker thread, while the sample chain is built from the JSON answer
 * directly. The picker hands its callback a task for the results, not the results themselves, so
 * the receiver does the waiting. Code that resumes after an await, or runs from a timer or button,
 * may find the picker gone and tests a QPointer before touching it.
 */
#include <bq_console/results.h>

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include <QHash>
#include <QHBoxLayout>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <bq_api/console_api.h>
#include <bq_api/csv_text.h>
#include <bq_api/format.h>
#include <bq_core/json_member.h>
#include <bq_data/parquet.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_app/screen_ids.h>

namespace bq::console {

namespace {

// Infinite and NaN reals become null, so a real cell from a Parquet file is finite. Time points
// are stored as their text, which lets the expiry key treat them like text from a CSV file.
// Alternatives not tested here end as null too.
void setParquetCell(ResultTable& t, std::size_t col, std::size_t row, const bq::data::Value& v) {
    if (std::holds_alternative<bool>(v)) return t.setBool(col, row, std::get<bool>(v));
    if (std::holds_alternative<std::int64_t>(v)) return t.setInteger(col, row, std::get<std::int64_t>(v));
    if (std::holds_alternative<double>(v)) {
        const double d = std::get<double>(v);
        return std::isfinite(d) ? t.setReal(col, row, d) : t.setNull(col, row);
    }
    if (std::holds_alternative<std::string>(v)) return t.setText(col, row, std::get<std::string>(v));
    if (std::holds_alternative<bq::data::TimePoint>(v)) return t.setText(col, row, bq::data::valueText(v));
    t.setNull(col, row);
}

// What a worker hands back: the rows, or the failure to raise on the
// window's thread.
struct DecodedRows {
    ResultTable rows;
    std::exception_ptr failure;
};

using bq_core::getArray;

}  // namespace

// The JSON form of a row is built on first request and then kept in rows_ under its index. The
// returned pointer leads into that store, so a change made through it is seen by later callers but
// does not reach the table.
Json* Results::row(std::size_t i) {
    auto it = rows_.find(i);
    if (it == rows_.end()) it = rows_.emplace(i, table.row(i)).first;
    return &it->second;
}

ResultTable csvResultRows(const QByteArray& bytes) {
    // Valid UTF-8 is read where it lies; malformed UTF-8 is replaced, not
    // refused. Numbers come back as numbers.
    std::string replaced;
    // The view points into bytes, or into replaced when the text had to be repaired. That string
    // is declared outside the branch so that it outlives the view.
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!bytes.isValidUtf8()) {
        replaced = QString::fromUtf8(bytes).toStdString();
        text = replaced;
    }
    const bq_api::CsvCells t = bq_api::parseCsvCells(text);
    ResultTable out;
    std::vector<std::size_t> cols;
    cols.reserve(t.header.size());
    // Two headers of the same name get the same column index, so the later cell of a row
    // overwrites the earlier one: header "a,a" with row "1,2" leaves a single column holding 2.
    for (const std::string& h : t.header) cols.push_back(out.addColumn(h));
    out.resize(t.rows.size());
    std::size_t r = 0;
    for (const bq::data::CsvRow& row : t.rows) {
        // Cells beyond the header are dropped, and a row shorter than the header leaves its last
        // cells absent, not null. With three headers and two cells, the third column is absent in
        // that row.
        const std::size_t n = std::min(cols.size(), row.size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view cell = row[i];
            const bq_api::CsvValue v = bq_api::csvCellValue(cell, t.decimalComma);
            switch (v.kind) {
            case bq_api::CsvValue::Kind::integer:
                out.setInteger(cols[i], r, v.integer);
                break;
            case bq_api::CsvValue::Kind::real:
                out.setReal(cols[i], r, v.real);
                break;
            case bq_api::CsvValue::Kind::text:
                out.setText(cols[i], r, cell);
                break;
            }
        }
        ++r;
    }
    return out;
}

// Columns are matched by position: the name at c goes with the data at c. A data column with fewer
// than n cells leaves the rest of its rows absent, which row then omits.
ResultTable parquetResultRows(const QByteArray& bytes) {
    const bq::data::PqTable t = bq::data::readParquet(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    ResultTable out;
    const std::size_t n = t.rowCount();
    std::vector<std::size_t> cols;
    for (const std::string& name : t.columns) cols.push_back(out.addColumn(name));
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            if (i >= t.data[c].size()) continue;  // a shorter column ends the names
            setParquetCell(out, cols[c], i, t.data[c].cell(i));
        }
    return out;
}

ResultTable sampleRows(const Json& answer) {
    const Json& inputs = bq_core::getObject(answer, "inputs");
    const Json& S = getArray(inputs, "S");
    const std::size_t n = S.size();
    const char* names[] = {"K", "T", "r", "q", "sigma", "kind"};
    // S sets the number of contracts. The checks here and on the Greeks come before the row loop
    // because indexing a const JSON array past its end is undefined behaviour; longer arrays pass
    // and their surplus is ignored.
    for (const char* name : names)
        if (getArray(inputs, name).size() < n)
            throw std::out_of_range(std::string("The sample's input \"") + name + "\" is shorter than its " + std::to_string(n) +
                                    " contracts.");
    const Json& greeks = bq_core::getObject(answer, "greeks");
    for (auto it = greeks.begin(); it != greeks.end(); ++it)
        if (!it->is_array() || it->size() < n)
            throw std::out_of_range("The sample's Greek \"" + it.key() + "\" is shorter than its " + std::to_string(n) + " contracts.");
    std::vector<Json> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Json row = Json::object();
        row["_i"] = static_cast<std::int64_t>(i);
        row["underlying"] = "SAMPLE";
        row["S"] = S[i];
        for (const char* name : {"K", "T", "r", "q"}) row[name] = getArray(inputs, name)[i];
        const Json& kind = getArray(inputs, "kind")[i];
        // The sample codes a call as kind 0, the reverse of is_call: kind 0 gives 1, and another
        // number or a non-number gives 0.
        row["is_call"] = kind.is_number() && kind.get<double>() == 0 ? 1 : 0;
        row["style"] = "european";
        row["iv"] = getArray(inputs, "sigma")[i];
        // Each Greek keeps its own name as the column, except "price", which becomes
        // "model_price".
        for (auto it = greeks.begin(); it != greeks.end(); ++it) row[it.key() == "price" ? std::string("model_price") : it.key()] = (*it)[i];
        out.push_back(std::move(row));
    }
    return ResultTable::fromRows(out);
}

// The job id is taken by value because the coroutine still needs it after it suspends; a reference
// could dangle by then. The controller is held as a plain pointer and must outlive the task.
QCoro::Task<ResultsPtr> loadJobResults(bq::app::AppController* c, QString jobId) {
    std::function<QCoro::Task<bq_api::Job>()> loader = [c, jobId]() { return c->api().job(jobId); };
    const bq_api::Job job = co_await c->load<bq_api::Job>(QStringLiteral("job:") + jobId, loader);
    std::optional<std::pair<QString, QString>> file;
    // The first download whose name starts with "results." is used. Its ending picks the decoder:
    // ".csv" is read as CSV, anything else as Parquet.
    for (const auto& d : job.downloads())
        if (d.first.startsWith(QStringLiteral("results."))) {
            file = d;
            break;
        }
    if (!file) throw std::runtime_error("This job has no results to show (it may have expired: results are kept 7 days).");
    const QByteArray bytes = co_await c->api().fetchBytes(file->second);
    // The digest check and the decoding of a large file take seconds: both
    // run on a worker, and the window keeps the page's busy state meanwhile.
    const bool csv = file->first.endsWith(QStringLiteral(".csv"));
    const std::optional<QString> digest = job.digest();
    // The worker captures copies of all it needs and touches neither the controller nor a widget,
    // so it does not depend on objects of the window's thread.
    QFuture<DecodedRows> work = QtConcurrent::run([bytes, csv, digest] {
        DecodedRows d;
        try {
            // The digest comes first, so a failure raised there stops the bytes before a decoder
            // sees them.
            checkResultsDigest(bytes, digest);
            d.rows = csv ? csvResultRows(bytes) : parquetResultRows(bytes);
        } catch (...) {
            // The exception travels as a pointer in the result and is raised again after the
            // await. The caller thus catches it with its original type and message, on its own
            // side of the thread change.
            d.failure = std::current_exception();
        }
        return d;
    });
    DecodedRows decoded = co_await work;
    if (decoded.failure) std::rethrow_exception(decoded.failure);
    auto r = std::make_shared<Results>();
    r->table = std::move(decoded.rows);
    co_return r;
}

QCoro::Task<ResultsPtr> loadSampleChain(bq::app::AppController* c) {
    const Json answer = co_await c->api().sample(QStringLiteral("chain"));
    auto r = std::make_shared<Results>();
    r->table = sampleRows(answer);
    // Marks the rows as the sample, since the table itself has the same form as a job's.
    r->sample = true;
    co_return r;
}

// Loading goes through the controller under a key made of the job id, with loadJobResults as the
// loader. The key prefix differs from the "job:" used inside that loader, so the job record and
// its decoded rows do not share an entry.
QCoro::Task<ResultsPtr> cachedJobResults(bq::app::AppController* c, QString jobId) {
    std::function<QCoro::Task<ResultsPtr>()> loader = [c, jobId]() { return loadJobResults(c, jobId); };
    co_return co_await c->load<ResultsPtr>(QStringLiteral("results:") + jobId, loader);
}

QCoro::Task<ResultsPtr> cachedSampleChain(bq::app::AppController* c) {
    std::function<QCoro::Task<ResultsPtr>()> loader = [c]() { return loadSampleChain(c); };
    co_return co_await c->load<ResultsPtr>(QStringLiteral("results:sample"), loader);
}

namespace {
// A string is taken as it is, because dump would put quotes around it; other values use their JSON
// form, so the number 5 becomes "5".
QString asText(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}
// A null member counts as missing, so a row with a null underlying falls back to its symbol, just
// as has makes it do for table cells.
const Json* present(const Json& row, const char* name) {
    const Json* v = bq_core::findMember(row, name);
    return v && !v->is_null() ? v : nullptr;
}
// The rules of the keys and of the call test over a row's cells (null for
// a cell the row lacks).
QString underlyingFrom(const Json* underlying, const Json* symbol) {
    if (underlying) return asText(*underlying);
    if (symbol) return asText(*symbol);
    return QStringLiteral("ALL");
}
QString expiryFrom(const Json* expiry, double T) {
    // Ten characters keep the date part of an ISO date-time, so rows that differ in the time of
    // day share one expiry.
    if (expiry) return asText(*expiry).left(10);
    // Four decimals also decide which rows belong together: T of 0.25001 and 0.25004 both give
    // "T=0.2500". A missing or non-numeric T in a table reads as NaN and gets a key of its own.
    return QStringLiteral("T=") + (std::isnan(T) ? QStringLiteral("NaN") : QString::number(T, 'f', 4));
}
bool callFrom(const Json* isCallCell, const Json* type) {
    if (const Json* it = isCallCell) {
        // The flag counts as a call when it is the number 1, true, "1" or "true". With any other
        // flag the type decides, so a flag of 0 beside type "C" still gives a call.
        if (it->is_number() && it->get<double>() == 1.0) return true;
        if (it->is_boolean() && it->get<bool>()) return true;
        if (it->is_string() && (it->get<std::string>() == "1" || it->get<std::string>() == "true")) return true;
    }
    return type && type->is_string() && type->get<std::string>() == "C";
}
// A present cell of a table, or none.
std::optional<Json> tableCell(const ResultTable& t, std::size_t col, std::size_t row) {
    if (!t.has(col, row)) return std::nullopt;
    return t.cell(col, row);
}
const Json* cellPtr(const std::optional<Json>& v) { return v ? &*v : nullptr; }
}  // namespace

QString underlyingKey(const Json& row) { return underlyingFrom(present(row, "underlying"), present(row, "symbol")); }

QString expiryKey(const Json& row) { return expiryFrom(present(row, "expiry"), num0(row, "T")); }

// Looks the columns up by name on each call, which is a linear search. A column the table lacks
// comes back as npos and reads as absent, so no separate test is needed.
QString underlyingKey(const ResultTable& t, std::size_t row) {
    return underlyingFrom(cellPtr(tableCell(t, t.column("underlying"), row)), cellPtr(tableCell(t, t.column("symbol"), row)));
}

QString expiryKey(const ResultTable& t, std::size_t row) {
    return expiryFrom(cellPtr(tableCell(t, t.column("expiry"), row)), t.number(t.column("T"), row));
}

// Returns underlyings, then expiries, then row indices, each level in the order first seen in the
// table. The hashes hold positions in these vectors rather than pointers, because the vectors move
// their elements as they grow.
ChainGroups groupChain(const ResultTable& t) {
    const std::size_t cu = t.column("underlying"), cs = t.column("symbol"), ce = t.column("expiry"), cT = t.column("T");
    ChainGroups out;
    QHash<QString, std::size_t> byUnderlying;
    // Runs parallel to out: entry i maps the expiry keys of out[i] to positions in its expiry
    // list, so both must grow together.
    std::vector<QHash<QString, std::size_t>> byExpiry;
    // The keys are made once for each distinct combination of the cells they
    // are made of (texts compare by their interned index).
    using Cells = std::array<std::pair<ResultTable::Kind, std::uint64_t>, 4>;
    struct CellsHash {
        std::size_t operator()(const Cells& c) const {
            std::size_t h = 0;
            // Multiplying after each cell makes the order count, so the same value in the
            // underlying and in the expiry place hashes differently.
            for (const auto& [kind, value] : c) h = (h ^ (std::hash<std::uint64_t>{}(value) + static_cast<std::size_t>(kind))) * 0x9E3779B97F4A7C15ull;
            return h;
        }
    };
    std::unordered_map<Cells, std::pair<std::size_t, std::size_t>, CellsHash> seen;
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        // "symbol" counts only without an underlying, T only without an expiry.
        constexpr std::pair<ResultTable::Kind, std::uint64_t> unused{ResultTable::Kind::absent, 0};
        // Cells that cannot affect the keys are replaced by one constant; otherwise a chain with a
        // distinct symbol per contract would make a new combination for nearly each row. Three
        // rows of one underlying and one expiry with different symbols and T give a single entry.
        const Cells cells{t.key(cu, r), t.has(cu, r) ? unused : t.key(cs, r), t.key(ce, r), t.has(ce, r) ? unused : t.key(cT, r)};
        auto known = seen.find(cells);
        if (known == seen.end()) {
            // Reached once per combination. Different combinations can still produce the same key
            // strings, for instance T of 0.25001 and 0.25004, so the groups are looked up by key
            // before one is added.
            const QString u = underlyingKey(t, r), e = expiryKey(t, r);
            auto ui = byUnderlying.find(u);
            if (ui == byUnderlying.end()) {
                // The position is taken before the push, so it is the index the new group is about
                // to get; the expiry level below does the same.
                ui = byUnderlying.insert(u, out.size());
                out.push_back({u, {}});
                byExpiry.emplace_back();
            }
            const std::size_t gu = *ui;
            auto ei = byExpiry[gu].find(e);
            if (ei == byExpiry[gu].end()) {
                ei = byExpiry[gu].insert(e, out[gu].second.size());
                out[gu].second.push_back({e, {}});
            }
            known = seen.emplace(cells, std::pair<std::size_t, std::size_t>(gu, *ei)).first;
        }
        out[known->second.first].second[known->second.second].second.push_back(r);
    }
    return out;
}

bool isCall(const Json& row) {
    return callFrom(bq_core::findMember(row, "is_call"), bq_core::findMember(row, "type"));
}

bool isCall(const ResultTable& t, std::size_t row) {
    const std::size_t c = t.column("is_call"), k = t.column("type");
    // A null flag is passed on as JSON null, which matches none of the accepted flags and leaves
    // the decision to the type.
    const std::optional<Json> flag = t.kind(c, row) == ResultTable::Kind::absent ? std::nullopt : std::optional<Json>(t.cell(c, row));
    // callFrom accepts only a string as the type, so other kinds are not turned into JSON at all.
    const std::optional<Json> type = t.kind(k, row) == ResultTable::Kind::text ? std::optional<Json>(t.cell(k, row)) : std::nullopt;
    return callFrom(cellPtr(flag), cellPtr(type));
}

double num0(const Json& row, const char* column) { return bq_core::getDouble(row, column); }

// ---- picker ------------------------------------------------------------------

JobPicker::JobPicker(bq::app::AppController& c, OnResults onResults, std::optional<QString> initialJob, QWidget* parent)
    : QWidget(parent), c_(c), onResults_(std::move(onResults)), initial_(std::move(initialJob)) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    QPointer<JobPicker> self(this);
    if (c.sandbox()) {
        // Right after the first frame: the sample chain, nothing else.
        QTimer::singleShot(0, this, [self] {
            if (self && self->onResults_) self->onResults_(cachedSampleChain(&self->c_));
        });
    } else {
        // Set before the launch, because the coroutine may run some way, or even finish, before
        // launch returns. Setting it afterwards could overwrite the false written by loadJobs and
        // leave the spinner showing.
        loading_ = true;
        launch(loadJobs(self, &c));
    }
    refresh();
}

// Works through self instead of this, as the picker can be deleted while the job list loads. A
// failure is kept as text until that has been tested, and then appears in place of the list.
QCoro::Task<> JobPicker::loadJobs(QPointer<JobPicker> self, bq::app::AppController* c) {
    std::optional<bq_api::JobsPage> page;
    QString failure;
    try {
        std::function<QCoro::Task<bq_api::JobsPage>()> loader = [c]() { return c->api().jobs(); };
        page = co_await c->load<bq_api::JobsPage>(QStringLiteral("jobs"), loader);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self) co_return;
    self->loading_ = false;
    if (!page) {
        self->error_ = failure;
        self->refresh();
        co_return;
    }
    for (const auto& j : page->jobs)
        if (j.state().label == QLatin1String("done")) self->finished_.push_back(j);
    // The requested job is selected only if it is among the finished ones; otherwise the first
    // finished job in the page's order is taken. With no finished job nothing is selected and the
    // callback is not called.
    for (const auto& j : self->finished_)
        if (self->initial_ && j.id() == *self->initial_) self->selected_ = j.id();
    if (!self->selected_ && !self->finished_.empty()) self->selected_ = self->finished_.front().id();
    self->refresh();
    // Comes last, after the picker shows its new state, and nothing of self is used once the
    // callback has run.
    if (self->selected_ && self->onResults_) self->onResults_(cachedJobResults(c, *self->selected_));
}

void JobPicker::choose(const QString& id) {
    selected_ = id;
    refresh();
    if (onResults_) onResults_(cachedJobResults(&c_, id));
}

void JobPicker::refresh() {
    // The selection box calls choose, which leads here while that box is still running its
    // callback. Deleting it at once would destroy it under its own call, so it goes when control
    // is back in the event loop.
    if (body_) body_->deleteLater();
    QPointer<JobPicker> self(this);
    QWidget* w = nullptr;
    // The first state that applies wins. An error comes before loading and the list, and the
    // prompt to run the sample appears only when loading ended with no finished job.
    if (c_.sandbox()) {
        w = row({smallMuted(QStringLiteral("Data")), new BqBadge(QStringLiteral("Synthetic sample chain \u00b7 186 contracts"), BqTone::warn),
                 smallMuted(QStringLiteral("The sandbox runs on Brindle Quay's synthetic sample chain (186 contracts, 5 expiries). "
                                           "Uploads, S3 connections, batch jobs and Option History on your own data come with a pilot."),
                            true),
                 new BqButton(QStringLiteral("Start a pilot"),
                              [self] { if (self) consolePlatform().link(QString::fromStdString(self->c_.config().pilotPage)); },
                              BqButton::Options{.kind = BqButtonKind::ghost, .small = true})},
                8, false);
    } else if (error_) {
        w = new BqNote(*error_, BqTone::bad);
    } else if (loading_) {
        w = row({new BqSpinner});
    } else if (!finished_.empty()) {
        std::vector<BqChoice> choices;
        for (const auto& j : finished_) {
            // Jobs without a file name show their id, and jobs without a finish time show when
            // they were created. The choice's value is the job id in either case, which is what
            // choose receives.
            QString name = memberText(j.json, "filename");
            if (name.isEmpty()) name = memberText(j.json, "job_id");
            QString when = memberText(j.json, "finished");
            if (when.isEmpty()) when = memberText(j.json, "created");
            choices.push_back({j.id(), name + QStringLiteral(" \u00b7 ") + bq_api::bqWhen(Json(when.toStdString()))});
        }
        auto* sel = new BqSelect(choices, selected_ ? QVariant(*selected_) : QVariant(),
                                 [self](QVariant v) { if (self) self->choose(v.toString()); },
                                 BqSelect::Options{.label = QStringLiteral("Results from"), .width = 420});
        sel->setObjectName(QStringLiteral("resultsFrom"));
        w = row({sel});
    } else {
        // The buttons keep the controller by pointer, so they can navigate without going through
        // the picker; the controller has to outlive them.
        bq::app::AppController* ctl = &c_;
        w = column({new BqNote(QStringLiteral("No finished jobs yet. Run the synthetic sample (10,000 options) or connect your data."),
                               BqTone::neutral),
                    gap(8),
                    row({new BqButton(QStringLiteral("Run the sample"), [ctl, self] { launch(runSample(*ctl, QPointer<QWidget>(self.data()))); },
                                      BqButton::Options{.icon = &BqIcons::play, .kind = BqButtonKind::secondary, .small = true}),
                         new BqButton(QStringLiteral("Connect data"), [ctl] { ctl->go(bq::app::ids::data); },
                                      BqButton::Options{.kind = BqButtonKind::ghost, .small = true})})});
    }
    body_ = w;
    layout()->addWidget(w);
}

}  // namespace bq::console

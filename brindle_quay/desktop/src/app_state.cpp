/*
 * Keeps the shared state of the desktop: the engine, the loaded datasets, the jobs, the linked
 * symbols and the saved preferences. start() chooses an engine and then reads the stored jobs and
 * preferences; datasets come in through addDataset, and run() prices one of them, writes the
 * columns back into it and stores the job's files. Views learn of all this through the single
 * signal changed(), which is sent after the members are updated. Pane links, pane values and
 * layouts share one JSON object, prefs, which is written out whole at each change.
 */
#include <bq_desktop/app_state.h>

#include <bq_desktop/data_folder.h>

#include <bq_core/datetime.h>
#include <bq_data/csv.h>
#include <bq_data/quote_table.h>
#include <bq_engine/ffi/engine_ffi.h>

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace bq::desktop {

using bq_core::Json;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// An engine exception carries its message as a QString; any other has only what(), which is read
// as UTF-8.
QString failureText(const std::exception& e) {
    if (const auto* ee = dynamic_cast<const bq_engine::EngineException*>(&e)) return ee->text();
    return QString::fromUtf8(e.what());
}

std::int64_t nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Works on the digits as text, so the smallest 64-bit value needs no negation. With 1234567, n is
// 7 and commas go in before positions 1 and 4, giving 1,234,567.
QString groupedInt(std::int64_t v) {
    const bool neg = v < 0;
    std::string digits = std::to_string(v);
    if (neg) digits.erase(0, 1);
    std::string out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[static_cast<size_t>(i)]);
    }
    return QString::fromStdString((neg ? "-" : "") + out);
}

double roundHalfAway(double x) { return std::round(x); }

}  // namespace

AppState::AppState(QObject* parent) : QObject(parent) {}
AppState::~AppState() = default;

// ---- start ----------------------------------------------------------------

QCoro::Task<void> AppState::start(EnginePtr hosted) {
    // The results of an earlier start are cleared first, so an old error cannot stand beside a new
    // engine.
    engine.reset();
    engineError.reset();
    keyWarning.reset();
    jobsError.reset();
    try {
        // The local engine is tried first in every case. The hosted one is taken only when this
        // throws, and engineError then stays empty.
        engine = access.openLocal();
    } catch (const std::exception& e) {
        engine.reset();
        if (hosted) {
            engine = std::move(hosted);
        } else {
            engineError = failureText(e);
        }
    }
    if (engine && engine->kind() == bq_engine::EngineKind::embedded) {
        // A refused or unreadable key leaves the local engine in use: the
        // runs are still computed here, with unsigned certificates.
        try {
            if (const auto key = readText(QStringLiteral("brindle-quay.certkey")); key && access.loadCertKey)
                access.loadCertKey(*engine, *key);
        } catch (const std::exception& e) {
            keyWarning = QStringLiteral("The signing key brindle-quay.certkey was not accepted (") + failureText(e) +
                         QStringLiteral("). Certificates are recorded unsigned.");
        }
    }
    // Stored jobs are read only when there is an engine. A failure here is reported apart in
    // jobsError and leaves the engine in use.
    if (engine) {
        try {
            loadJobs();
        } catch (const std::exception& e) {
            jobsError = failureText(e);
        }
    }
    loadPrefs();
    // Set before the signal, so that listeners already find the state started. It becomes true
    // even when no engine could be opened.
    started = true;
    emit changed();
    co_return;
}

void AppState::loadJobs() {
    // Emptied first, or a second start would list each job twice. A file that does not parse as a
    // job is skipped without a message.
    jobs.clear();
    for (auto& f : loadJobFiles()) {
        auto job = DesktopJob::fromJson(f.job, f.certificate);
        if (job) jobs.push_back(std::make_shared<DesktopJob>(std::move(*job)));
    }
}

// ---- prefs ------------------------------------------------------------------

void AppState::loadPrefs() {
    // Starting from an empty object means that every way out of this method leaves prefs usable by
    // the setters, which index it by name.
    prefs = Json::object();
    try {
        const auto text = readText(QStringLiteral("layout.json"));
        if (!text) return;
        Json j = bq_core::decodeJson(*text);
        // The text is parsed into j first, so a failure cannot leave prefs half replaced. Valid
        // JSON that is not an object, such as a list, is ignored.
        if (j.is_object()) prefs = std::move(j);
    } catch (const std::exception&) {
        // an unreadable or malformed file counts as no preferences
    }
}

void AppState::savePrefs() {
    writeText(QStringLiteral("layout.json"), qs(bq_core::writeJson(prefs)));
}

// ---- datasets -----------------------------------------------------------------

void AppState::completeSynthetic(bq::data::Dataset& d) {
    d.quotes = bq::data::completeSyntheticChain(d.quotes);
    // A fixed starting value makes the invented open interest repeatable: the same quotes in the
    // same order get the same figures.
    std::uint64_t x = 12345;
    for (auto& q : d.quotes) {
        // A quote that already has open interest keeps it and does not advance the generator.
        if (q.oi) continue;
        // Distance from spot in steps of 6 percent: strike 106 at spot 100 gives 1, which the bell
        // curve below weighs with about 0.37.
        const double m = (q.strike / q.spot - 1) / 0.06;
        // The modulus is 2 to the power 31, so x stays below it, u lies between 0 and 1, and the
        // product fits in 64 bits.
        x = (x * 1103515245ULL + 12345ULL) % 2147483648ULL;
        const double u = static_cast<double>(x) / 2147483647.0;
        double f;
        // Out-of-the-money options get the larger factor: calls at or above spot 1.3 against 0.6,
        // puts at or below spot 1.5 against 0.5.
        if (q.call)
            f = q.strike >= q.spot ? 1.3 : 0.6;
        else
            f = q.strike > q.spot ? 0.5 : 1.5;
        // Falls with distance from spot and with time. An at-the-money call with T 0.25 and u 0.6
        // gets 4000 * 1.0 * 1.3 / 3, rounded to 1733.
        q.oi = roundHalfAway(std::exp(-m * m) * 4000 * (u + 0.4) * f / (8 * q.T + 1));
    }
    for (const std::string& und : d.underlyings()) {
        double spot = std::numeric_limits<double>::quiet_NaN();
        for (const auto& q : d.quotes)
            if (q.underlying == und) {
                spot = q.spot;
                break;
            }
        const QString sym = qs(und);
        bq::data::Bars base;
        // Bars already held for the symbol are used again and only rescaled, so a second chain on
        // it keeps the same price history in shape.
        if (auto it = bars.find(sym); it != bars.end()) {
            base = it->second;
        } else {
            // The seed is a hash of the symbol's characters, so a symbol gets the same generated
            // history each time. The remainder keeps h small enough never to overflow.
            std::int64_t h = 7;
            for (QChar c : sym) h = (31 * h + c.unicode()) % 1000003;
            base = bq::data::syntheticBars({.n = 120, .s0 = spot, .seed = static_cast<long long>(h & 0xFFFF)});
            // Generated bars end on the day the chain is valued (its latest
            // quote time), not on the generator's own calendar.
            std::optional<bq::data::TimePoint> valued;
            for (const auto& q : d.quotes)
                if (q.underlying == und && q.ts && (!valued || *q.ts > *valued)) valued = *q.ts;
            if (valued && base.size() > 0) {
                constexpr double kDay = 86'400'000.0;
                const double ms = static_cast<double>(valued->time_since_epoch().count()) / 1000.0;
                // The distance from the last bar to the start of the valuation day. All bars move
                // by this one amount, so their spacing is kept.
                const double shift = std::floor(ms / kDay) * kDay - base.time.back();
                for (double& t : base.time) t += shift;
            }
        }
        if (base.size() == 0) continue;
        // Scales the history so that its last close meets the chain's spot: a last close of 50 and
        // a spot of 100 give k = 2, and each price doubles.
        const double k = spot / base.close.back();
        bq::data::Bars nb = base;
        for (size_t i = 0; i < nb.size(); ++i) {
            nb.open[i] *= k;
            nb.high[i] *= k;
            nb.low[i] *= k;
            nb.close[i] *= k;
        }
        // The short series is made once per symbol, from the last 90 closes at most: 120 bars
        // start at index 30. Later chains on the symbol leave it alone.
        if (!spark.count(sym)) {
            const size_t n = nb.close.size();
            const size_t from = n > 90 ? n - 90 : 0;
            spark[sym] = std::vector<double>(nb.close.begin() + static_cast<std::ptrdiff_t>(from), nb.close.end());
        }
        // Comes last because it moves nb away, which the short series above still reads.
        bars[sym] = std::move(nb);
    }
}

void AppState::addDataset(DatasetPtr d) {
    if (!d) return;
    // Completes the caller's own object in place, before any listener can see it in the list.
    if (d->synthetic) completeSynthetic(*d);
    // Loading the same name from the same source again replaces the earlier dataset. If d itself
    // is already listed, it is taken out and comes back at the front.
    std::erase_if(datasets, [&](const DatasetPtr& e) { return e->name == d->name && e->source == d->source; });
    datasets.insert(datasets.begin(), d);
    selected = d;
    emit changed();
}

void AppState::replaceDataset(const DatasetPtr& old, DatasetPtr fresh) {
    if (!fresh) return;
    const auto it = std::find(datasets.begin(), datasets.end(), old);
    // Without a listed predecessor this is a plain addition. The path below only swaps the
    // pointer: the place in the list is kept, and synthetic chains are not completed.
    if (!old || it == datasets.end()) {
        addDataset(std::move(fresh));
        return;
    }
    // Must come before the swap: fresh is moved from there, and old may refer to the very list
    // entry that is overwritten.
    if (selected == old) selected = fresh;
    *it = std::move(fresh);
    emit changed();
}

// The dataset need not be in the list, and null clears the selection.
void AppState::select(DatasetPtr d) {
    selected = std::move(d);
    emit changed();
}

QCoro::Task<JobPtr> AppState::openDemo() {
    const QString name = QStringLiteral("canonical_book_10k.csv");
    const auto bytes = readAsset(QStringLiteral("assets/samples/") + name);
    if (!bytes) throw DeskFileError("The sample " + name.toStdString() + " is missing from the application's assets.");
    const auto table = bq::data::parseCsv(std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())));
    bq::data::LoadOptions opts;
    opts.rate = 0.04;
    auto quotes = bq::data::quotesFromTable(table.header, table.rows, opts);
    auto d = std::make_shared<bq::data::Dataset>(name.toStdString(), std::move(quotes), "sample",
                                                 bq::data::DatasetOptions{.delay = {}, .synthetic = true});
    // Has to precede run(): it completes the synthetic chain, and run() takes its row count and
    // prices from the completed quotes.
    addDataset(d);
    // Named before the await: no temporary with a destructor lives in an
    // await expression (g++ 12 may destroy such a temporary twice).
    QCoro::Task<JobPtr> running = run(d);
    co_return co_await running;
}

// ---- runs ---------------------------------------------------------------------

QString AppState::jobIdAt(std::int64_t utcMicros) {
    // The suffix is the last three decimal digits of the microseconds in hexadecimal: microsecond
    // 123456 gives 456, written 01c8.
    const auto f = bq_core::fieldsFromMicros(utcMicros);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ-%04x", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, static_cast<unsigned>(f.microsecond % 1000));
    return QString::fromLatin1(buf);
}

QString AppState::uniqueJobId(std::int64_t utcMicros) const {
    // The stamp alone repeats for runs a millisecond apart; the suffix is then
    // stepped until neither a job of this run nor a job folder holds it.
    const QString base = jobIdAt(utcMicros);
    // Cuts off the four hexadecimal digits, so that only the suffix changes from one attempt to
    // the next.
    const QString stem = base.left(base.size() - 4);
    unsigned suffix = static_cast<unsigned>(bq_core::floorMod(utcMicros, 1000));
    for (int step = 0; step < 0x10000; ++step) {
        // If 01c8 is taken, 01c9 is tried next. The mask wraps ffff to 0000, which keeps the
        // suffix at four digits.
        const QString id = stem + QStringLiteral("%1").arg((suffix + step) & 0xFFFF, 4, 16, QLatin1Char('0'));
        const bool inMemory = std::any_of(jobs.begin(), jobs.end(), [&](const JobPtr& j) { return j->id == id; });
        if (inMemory) continue;
        bool onDisk = false;
        try {
            // If the folder cannot be determined, the id counts as free on disk.
            onDisk = QFileInfo::exists(deskPath(QStringLiteral("jobs/") + id));
        } catch (const std::exception&) {
        }
        if (!onDisk) return id;
    }
    return base;
}

// Prices one dataset and records the outcome as a job. A pricing failure does not reach the caller
// as an exception: it is stored in the returned job, which is also written to disk. Only a failure
// to write the job files is thrown.
QCoro::Task<JobPtr> AppState::run(DatasetPtr d) {
    const std::int64_t now = nowMicros();
    auto job = std::make_shared<DesktopJob>();
    job->id = uniqueJobId(now);
    job->dataset = qs(d->name);
    job->source = qs(d->source);
    job->rows = static_cast<std::int64_t>(d->quotes.size());
    job->startedMicros = now;
    // The job shares ownership of the dataset, so the book stays alive while it is priced, even if
    // it leaves the list.
    job->book = d;
    // Listed before the pricing starts, so views can show the run in progress, and a second run
    // started meanwhile sees this id as taken.
    jobs.insert(jobs.begin(), job);
    emit changed();

    // The state may be destroyed while the pricing is awaited. After that point the code works on
    // the job, the dataset and locals, and reaches the state only through this pointer.
    QPointer<AppState> self(this);
    std::optional<bq_engine::BookResult> result;
    std::optional<QString> failure;
    // A copy in this frame: the pricing may be a coroutine of the callable
    // (its captures in it), and the callable stays alive if the state is
    // deleted mid-run.
    const auto computeBook = access.computeBook;
    if (!engine || !computeBook) {
        failure = QStringLiteral("No engine is running.");
    } else {
        try {
            const QString label = QStringLiteral("Brindle Quay job ") + job->id + QStringLiteral(": ") + job->dataset;
            // Named before the await (see openDemo).
            QCoro::Task<bq_engine::BookResult> pricing = computeBook(engine, d->quotes, label);
            result = co_await pricing;
        } catch (const std::exception& e) {
            // Kept as text instead of being passed on, so that the steps below still mark the job
            // and save it.
            failure = failureText(e);
        } catch (...) {
            failure = QStringLiteral("The book pricing failed.");
        }
    }
    if (result) {
        job->millis = result->millis;
        job->solved = result->solved;
        // A result can carry an error along with its time and solved count. The job keeps those
        // figures but counts as failed.
        if (result->error) failure = *result->error;
    }
    // A failed run leaves the dataset's computed columns from an earlier run as they were.
    if (failure) {
        job->status = QStringLiteral("failed");
        job->error = failure;
    } else {
        job->status = QStringLiteral("done");
        job->certificate = result->certificate;
        // Cleared first, so that a column missing from the new result does not survive from an
        // older run.
        d->computed.clear();
        for (auto& [name, values] : result->columns) d->computed[name.toStdString()] = std::move(values);
        d->elapsed = std::chrono::microseconds(job->millis * 1000);
    }
    // The job files are written even when the state is gone: they outlive it.
    std::exception_ptr writeFailure;
    try {
        saveJobFiles(job->id, job->toJson(), job->certificate);
    } catch (...) {
        // Held back until changed() has been sent, so views see the finished job even when its
        // files could not be written.
        writeFailure = std::current_exception();
    }
    if (self) emit self->changed();
    if (writeFailure) std::rethrow_exception(writeFailure);
    co_return job;
}

// With 9876 of 10000 rows solved in 42 ms the text reads "9,876 of 10,000 solved in 42 ms" after
// the name.
QString AppState::runNotice(const QString& name, const DesktopJob& job) {
    return name + QStringLiteral(": ") + groupedInt(job.solved) + QStringLiteral(" of ") + groupedInt(job.rows) +
           QStringLiteral(" solved in ") + QString::number(job.millis) + QStringLiteral(" ms. Certificate recorded.");
}

// ---- symbols and links ------------------------------------------------------------

QStringList AppState::symbols() const {
    QStringList out;
    std::set<QString> seen;
    for (const auto& d : datasets)
        for (const auto& u : d->underlyings()) {
            const QString s = qs(u);
            // The set only filters repeats; the list keeps the order in which symbols are first
            // met, starting with the dataset at the front.
            if (seen.insert(s).second) out.push_back(s);
        }
    return out;
}

// The first match wins, and as addDataset inserts at the front, that is normally the dataset
// loaded last. An unknown symbol gives null.
DatasetPtr AppState::datasetFor(const QString& symbol) const {
    const std::string s = symbol.toStdString();
    for (const auto& d : datasets) {
        const auto u = d->underlyings();
        if (std::find(u.begin(), u.end(), s) != u.end()) return d;
    }
    return nullptr;
}

std::optional<QString> AppState::linked(std::optional<int> group) const {
    if (!group) return std::nullopt;
    const auto it = links.find(*group);
    if (it == links.end()) return std::nullopt;
    return it->second;
}

void AppState::setLinked(int group, const QString& symbol) {
    // An unchanged symbol sends no signal, which keeps views that set the link in answer to
    // changed() from setting each other off without end.
    if (const auto it = links.find(group); it != links.end() && it->second == symbol) return;
    links[group] = symbol;
    // Group 0 also moves the selected dataset. A symbol that no dataset holds still becomes the
    // link but leaves the selection alone.
    if (group == 0)
        if (auto d = datasetFor(symbol)) selected = d;
    emit changed();
}

// ---- panes and layouts ---------------------------------------------------------------

std::optional<int> AppState::paneLink(const QString& pane) const {
    // A pane with no usable entry belongs to group 0. A negative number means that it is in no
    // group, which is how setPaneLink stores an empty group.
    const Json* v = bq_core::findMember(prefs, ("link." + pane).toStdString());
    if (!v || !v->is_number()) return 0;
    // Fractions are cut toward zero: 2.7 gives group 2, and -0.5 gives group 0, not an unlinked
    // pane.
    const double t = std::trunc(v->get<double>());
    if (!std::isfinite(t)) return 0;
    if (t < 0) return std::nullopt;
    // Capped before the cast, because converting a double beyond the range of int is undefined.
    return static_cast<int>(std::min(t, 2147483647.0));
}

void AppState::setPaneLink(const QString& pane, std::optional<int> group) {
    prefs[("link." + pane).toStdString()] = group ? *group : -1;
    savePrefs();
    emit changed();
}

// Pane keys lie at the top level of prefs beside "layout", "layouts" and the "link." entries, so a
// pane must not use one of those names.
double AppState::pane(const QString& key, double fallback) const {
    const Json* v = bq_core::findMember(prefs, key.toStdString());
    if (!v || !v->is_number()) return fallback;
    return v->get<double>();
}

void AppState::setPane(const QString& key, double value) {
    prefs[key.toStdString()] = value;
    savePrefs();
    emit changed();
}

QString AppState::layoutName() const {
    const Json* v = bq_core::findMember(prefs, "layout");
    // A missing or non-text entry falls back on this name.
    if (!v || !v->is_string()) return QStringLiteral("Trader");
    return qs(v->get<std::string>());
}

QStringList AppState::layoutNames() const {
    QStringList out;
    const Json* v = bq_core::findMember(prefs, "layouts");
    if (!v || !v->is_object()) return out;
    for (const auto& [k, _] : v->items()) out.push_back(qs(k));
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Json> AppState::layout(const QString& name) const {
    const Json* v = bq_core::findMember(prefs, "layouts");
    if (!v || !v->is_object()) return std::nullopt;
    const Json* l = bq_core::findMember(*v, name.toStdString());
    if (!l || !l->is_object()) return std::nullopt;
    return *l;
}

void AppState::saveLayout(const QString& name, const Json& map) {
    Json layouts = Json::object();
    // Starts from a copy of the stored layouts, so the others are kept. An entry that is not an
    // object is replaced by a new one.
    if (const Json* v = bq_core::findMember(prefs, "layouts"); v && v->is_object()) layouts = *v;
    layouts[name.toStdString()] = map.is_object() ? map : Json::object();
    prefs["layouts"] = std::move(layouts);
    // Saving a layout also makes it the current one.
    prefs["layout"] = name.toStdString();
    savePrefs();
    emit changed();
}

void AppState::useLayout(const QString& name, const Json& map) {
    // The layout's entries are laid over the preferences: keys it does not name keep their present
    // values.
    if (map.is_object())
        for (const auto& [k, v] : map.items()) prefs[k] = v;
    // Set after the merge, so an entry called "layout" in the map cannot override the chosen name.
    prefs["layout"] = name.toStdString();
    savePrefs();
    emit changed();
}

// ---- engine facts ------------------------------------------------------------------

QString AppState::version() const { return engine ? engine->version() : QString(); }

// False without an engine as well as for a hosted one, so callers need no separate test for a
// missing engine.
bool AppState::onThisMachine() const { return engine && engine->kind() == bq_engine::EngineKind::embedded; }

void AppState::setDark(bool value) {
    // As with setLinked, setting the same value again sends no signal.
    if (dark == value) return;
    dark = value;
    emit changed();
}

QString AppState::dataFolder() const { return deskDir(); }

}  // namespace bq::desktop

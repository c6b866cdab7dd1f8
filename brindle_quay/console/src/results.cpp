#include <bq_console/results.h>

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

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

Json cellJson(const bq::data::Value& v) {
    if (std::holds_alternative<bool>(v)) return std::get<bool>(v);
    if (std::holds_alternative<std::int64_t>(v)) return std::get<std::int64_t>(v);
    if (std::holds_alternative<double>(v)) {
        const double d = std::get<double>(v);
        return std::isfinite(d) ? Json(d) : Json();
    }
    if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
    if (std::holds_alternative<bq::data::TimePoint>(v)) return bq::data::valueText(v);
    return Json();
}

// What a worker hands back: the rows, or the failure to raise on the
// window's thread.
struct DecodedRows {
    std::vector<Json> rows;
    std::exception_ptr failure;
};

using bq_core::getArray;

}  // namespace

std::vector<Json> csvResultRows(const QByteArray& bytes) {
    // Malformed UTF-8 is replaced, not refused; numbers come back as numbers.
    const std::string text = QString::fromUtf8(bytes).toStdString();
    const bq_api::CsvText t = bq_api::parseCsvText(text);
    std::vector<Json> out;
    out.reserve(t.rows.size());
    for (const auto& r : t.rows) {
        Json row = Json::object();
        const std::size_t n = std::min(t.header.size(), r.size());
        for (std::size_t i = 0; i < n; ++i) row[t.header[i]] = r[i];
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Json> parquetResultRows(const QByteArray& bytes) {
    const bq::data::PqTable t = bq::data::readParquet(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    std::vector<Json> out;
    const std::size_t n = t.rowCount();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Json row = Json::object();
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            if (i >= t.data[c].size()) continue;  // a shorter column ends the names
            row[t.columns[c]] = cellJson(t.data[c].cell(i));
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Json> sampleRows(const Json& answer) {
    const Json& inputs = bq_core::getObject(answer, "inputs");
    const Json& S = getArray(inputs, "S");
    const std::size_t n = S.size();
    const char* names[] = {"K", "T", "r", "q", "sigma", "kind"};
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
        row["is_call"] = kind.is_number() && kind.get<double>() == 0 ? 1 : 0;
        row["style"] = "european";
        row["iv"] = getArray(inputs, "sigma")[i];
        for (auto it = greeks.begin(); it != greeks.end(); ++it) row[it.key() == "price" ? std::string("model_price") : it.key()] = (*it)[i];
        out.push_back(std::move(row));
    }
    return out;
}

QCoro::Task<ResultsPtr> loadJobResults(bq::app::AppController* c, QString jobId) {
    std::function<QCoro::Task<bq_api::Job>()> loader = [c, jobId]() { return c->api().job(jobId); };
    const bq_api::Job job = co_await c->load<bq_api::Job>(QStringLiteral("job:") + jobId, loader);
    std::optional<std::pair<QString, QString>> file;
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
    QFuture<DecodedRows> work = QtConcurrent::run([bytes, csv, digest] {
        DecodedRows d;
        try {
            checkResultsDigest(bytes, digest);
            d.rows = csv ? csvResultRows(bytes) : parquetResultRows(bytes);
        } catch (...) {
            d.failure = std::current_exception();
        }
        return d;
    });
    DecodedRows decoded = co_await work;
    if (decoded.failure) std::rethrow_exception(decoded.failure);
    auto r = std::make_shared<Results>();
    r->rows = std::move(decoded.rows);
    co_return r;
}

QCoro::Task<ResultsPtr> loadSampleChain(bq::app::AppController* c) {
    const Json answer = co_await c->api().sample(QStringLiteral("chain"));
    auto r = std::make_shared<Results>();
    r->rows = sampleRows(answer);
    r->sample = true;
    co_return r;
}

QCoro::Task<ResultsPtr> cachedJobResults(bq::app::AppController* c, QString jobId) {
    std::function<QCoro::Task<ResultsPtr>()> loader = [c, jobId]() { return loadJobResults(c, jobId); };
    co_return co_await c->load<ResultsPtr>(QStringLiteral("results:") + jobId, loader);
}

QCoro::Task<ResultsPtr> cachedSampleChain(bq::app::AppController* c) {
    std::function<QCoro::Task<ResultsPtr>()> loader = [c]() { return loadSampleChain(c); };
    co_return co_await c->load<ResultsPtr>(QStringLiteral("results:sample"), loader);
}

namespace {
QString asText(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}
const Json* present(const Json& row, const char* name) {
    const Json* v = bq_core::findMember(row, name);
    return v && !v->is_null() ? v : nullptr;
}
}  // namespace

QString underlyingKey(const Json& row) {
    if (const Json* u = present(row, "underlying")) return asText(*u);
    if (const Json* s = present(row, "symbol")) return asText(*s);
    return QStringLiteral("ALL");
}

QString expiryKey(const Json& row) {
    if (const Json* e = present(row, "expiry")) return asText(*e).left(10);
    const double T = num0(row, "T");
    return QStringLiteral("T=") + (std::isnan(T) ? QStringLiteral("NaN") : QString::number(T, 'f', 4));
}

ChainGroups groupChain(const std::vector<Json>& rows) {
    ChainGroups out;
    for (const Json& r : rows) {
        const QString u = underlyingKey(r), e = expiryKey(r);
        auto ui = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == u; });
        if (ui == out.end()) {
            out.push_back({u, {}});
            ui = out.end() - 1;
        }
        auto& ex = ui->second;
        auto ei = std::find_if(ex.begin(), ex.end(), [&](const auto& g) { return g.first == e; });
        if (ei == ex.end()) {
            ex.push_back({e, {}});
            ei = ex.end() - 1;
        }
        ei->second.push_back(&r);
    }
    return out;
}

bool isCall(const Json& row) {
    const Json& c = bq_core::member(row, "is_call");
    if (c.is_number() && c.get<double>() == 1.0) return true;
    if (c.is_boolean() && c.get<bool>()) return true;
    if (c.is_string() && (c.get<std::string>() == "1" || c.get<std::string>() == "true")) return true;
    return bq_core::getString(row, "type") == "C";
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
        loading_ = true;
        launch(loadJobs(self, &c));
    }
    refresh();
}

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
    for (const auto& j : self->finished_)
        if (self->initial_ && j.id() == *self->initial_) self->selected_ = j.id();
    if (!self->selected_ && !self->finished_.empty()) self->selected_ = self->finished_.front().id();
    self->refresh();
    if (self->selected_ && self->onResults_) self->onResults_(cachedJobResults(c, *self->selected_));
}

void JobPicker::choose(const QString& id) {
    selected_ = id;
    refresh();
    if (onResults_) onResults_(cachedJobResults(&c_, id));
}

void JobPicker::refresh() {
    if (body_) body_->deleteLater();
    QPointer<JobPicker> self(this);
    QWidget* w = nullptr;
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

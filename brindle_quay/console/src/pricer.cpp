/*
 * Prices options on the hosted engine: one contract, a batch of CSV text, or a fixed sample when
 * the controller is in sandbox mode. build() picks one of these three widgets and keeps it, so
 * typed text and results outlive a page rebuild. The single and batch forms work alike: a button
 * sets busy_ and redraws, a coroutine sends the requests, then stores the outcome in the members
 * and calls refresh(), which makes new panels from them. The coroutines hold a QPointer to their
 * widget and check it after awaiting, before they touch a member.
 */
#include <bq_console/pricer.h>

#include <algorithm>

#include <cmath>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <bq_api/console_api.h>
#include <bq_api/csv_text.h>
#include <bq_api/format.h>
#include <bq_core/utf8.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/app_controller.h>
#include <bq_app/screen_registry.h>
#include <bq_console/common.h>
#include <bq_console/result_blocks.h>
#include <bq_console/module_pages.h>

namespace bq::console {

namespace pricer {

namespace {

const char* const kTitle = "Theoretical Option Pricer";

// One entry per field of the single-option form. The key is both the field's key in inputs_ and
// the name n() passes to numberOf(), so renaming one means changing the lookups in calc(),
// refresh() and buildInputPanel() too.
struct InputSpec {
    const char* key;
    const char* caption;
    const char* initial;
};
constexpr InputSpec kInputs[] = {
    {"S", "Underlying price (S)", "100"}, {"K", "Strike (K)", "100"},      {"T", "Time to expiry (years)", "0.25"},
    {"r", "Rate (continuous)", "0.04"},   {"q", "Dividend yield", "0.01"}, {"sigma", "Volatility", "0.22"},
    {"mp", "Market price", "4.80"},
};

// The first element of a list member, none when there is none.
const Json& first(const Json& list) {
    // Static, so the reference handed out for an empty or non-list value stays valid after the
    // return. Otherwise the reference points into list, which must outlive it.
    static const Json none;
    return list.is_array() && !list.empty() ? list[0] : none;
}

QWidget* flow(const std::vector<QWidget*>& items, double gapPx, double runGap) {
    auto* w = new QWidget();
    auto* f = new BqFlowLayout(w, bqPx(gapPx), bqPx(runGap), BqFlowLayout::Align::bottom);
    f->setContentsMargins(0, 0, 0, 0);
    for (QWidget* i : items)
        if (i) f->addWidget(i);
    // Wrapping makes the height depend on the width, and the policy declares that to the layout
    // around it.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    w->setSizePolicy(sp);
    return w;
}

}  // namespace

// ---- One ---------------------------------------------------------------------

// The two panels side by side with equal widths from 1000 wide, else stacked.
One::One(bq::app::AppController& c, QWidget* parent)
    : BqSplit({}, {}, BqSplit::Options{.equalWidths = true}, parent), c_(c) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    for (const InputSpec& s : kInputs) {
        auto* field = new BqField(QString::fromUtf8(s.caption), BqField::Options{.mono = true}, this);
        field->setText(QString::fromUtf8(s.initial));
        // The hint steers on-screen keyboards and checks nothing itself; the text is read as a
        // number in n() when calc() runs.
        field->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        inputs_[QString::fromUtf8(s.key)] = field;
    }
    sizeFields();
    // Field widths are fixed pixels and must be set again at a new scale; refresh() then rebuilds
    // the panels, whose gaps were worked out at the old one.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        sizeFields();
        refresh();
    });
    refresh();
}

void One::sizeFields() {
    for (auto& [key, field] : inputs_) field->setFixedWidth(bqIntPx(170));
}

BqField* One::input(const QString& key) const {
    const auto it = inputs_.find(key);
    return it == inputs_.end() ? nullptr : it->second;
}

// The switches redraw but start no calculation: the last answer stays until calc() brings another.
// Typed text survives, because refresh() moves the same field widgets into the new panel.
void One::setCall(bool call) {
    call_ = call;
    refresh();
}
void One::setAmerican(bool american) {
    american_ = american;
    refresh();
}
void One::setSolve(bool solve) {
    solve_ = solve;
    refresh();
}
void One::setCertificate(bool certificate) {
    certificate_ = certificate;
    refresh();
}

// A key without a field is read as empty text. An exception from numberOf() becomes error_ in
// calc().
double One::n(const QString& key) const {
    const BqField* f = input(key);
    return numberOf(key.toStdString(), f ? f->text().toStdString() : std::string());
}

// Reads the form within this call and gives the task copies, so later edits or switches do not
// alter a request under way. busy_ turns away a second press until the task, or the catch below,
// clears it.
void One::calc() {
    if (busy_) return;
    busy_ = true;
    error_.reset();
    Json base;
    double sigma = 0, price = 0;
    try {
        base = baseMembers(n(QStringLiteral("S")), n(QStringLiteral("K")), n(QStringLiteral("T")), n(QStringLiteral("r")),
                           n(QStringLiteral("q")));
        // One of the two numbers is read and the other stays 0, so bad text in the volatility
        // field does not block solving for it, nor does a bad market price block a plain
        // valuation.
        if (solve_)
            price = n(QStringLiteral("mp"));
        else
            sigma = n(QStringLiteral("sigma"));
    } catch (const std::exception& e) {
        // No task exists yet on this path, so busy_ must be cleared here or the button would
        // refuse later presses.
        error_ = withoutExceptionPrefix(QString::fromUtf8(e.what()));
        busy_ = false;
        refresh();
        return;
    }
    refresh();
    launch(calcTask(QPointer<One>(this), &c_, std::move(base), solve_, american_, call_, certificate_, sigma, price));
}

// Without solve, a single greeks request prices at the typed sigma. With solve, two requests run
// in sequence: the first finds the volatility that matches price, the second prices at that
// volatility, and solvedAnswer() joins the two. c is a plain pointer used again after the first
// await, so the controller has to outlive the task.
QCoro::Task<> One::calcTask(QPointer<One> self, bq::app::AppController* c, Json base, bool solve, bool american, bool call,
                            bool certificate, double sigma, double price) {
    const int kind = kindCode(call, american);
    const QString greeksRoute = QStringLiteral("v1/greeks/named");
    std::optional<Json> answer;
    double used = sigma;
    QString failure;
    bool failed = false;
    try {
        if (!solve) {
            std::optional<Json> body = greeksBody(base, sigma, kind, american, certificate);
            Json a = co_await c->api().hosted(greeksRoute, body);
            answer = std::move(a);
        } else {
            // The certificate choice goes with the volatility request; the greeks request after it
            // passes nullopt instead.
            std::optional<Json> ivBodyJson = ivBody(base, price, call, certificate);
            const QString route = QString::fromLatin1(ivRoute(american));
            Json iv = co_await c->api().hosted(route, ivBodyJson);
            const std::optional<double> solved = solvedSigma(iv);
            // Without a solved volatility there is nothing to price at, so the run ends before the
            // second request, in the same catch as a failed one.
            if (!solved) throw std::runtime_error(kNoSigma);
            used = *solved;
            std::optional<Json> body = greeksBody(base, used, kind, american, std::nullopt);
            Json g = co_await c->api().hosted(greeksRoute, body);
            answer = solvedAnswer(std::move(g), iv);
        }
    } catch (...) {
        // The failure goes into locals because the widget may be gone by now; self is checked
        // below.
        failed = true;
        failure = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    if (!self) co_return;
    // A failed run leaves answer_ and sigma_ alone, so an earlier result stays on display beside
    // the error.
    if (failed) {
        self->error_ = failure;
    } else {
        self->answer_ = std::move(answer);
        // The volatility the answer was priced at: with 0.22 typed and solve off this stores 0.22;
        // with solve on that field is ignored and the solved number is stored.
        self->sigma_ = used;
    }
    self->busy_ = false;
    self->refresh();
}

QString One::subtitle() const {
    if (!answer_) return QStringLiteral("Calculated on the Brindle Quay hosted engine.");
    const Json& version = member(*answer_, "version");
    return QString::fromLatin1(call_ ? "Call" : "Put") + QStringLiteral(" \u00B7 ") +
           QString::fromLatin1(american_ ? "American" : "European") + QStringLiteral(" \u00B7 \u03C3 ") +
           bq_api::bqPct(sigma_ ? Json(*sigma_) : Json(), 3) + QStringLiteral(" \u00B7 ") +
           bq_api::bqNum(member(*answer_, "compute_ms"), 3) + QStringLiteral(" ms compute \u00B7 engine ") +
           (version.is_string() ? q(version.get<std::string>()) : QString());
}

// Rebuilds both panels from the members; the fields alone carry over. Call it after a change to a
// switch, busy_, error_ or answer_, since the panels do not follow the members by themselves.
void One::refresh() {
    // The fields are kept: they leave the old panel before it goes.
    for (auto& [key, field] : inputs_) {
        // An explicit hide outlasts the move to a new parent, so showing the new panel does not
        // bring a field back; the setVisible() loop below decides for each.
        field->hide();
        field->setParent(this);
    }
    for (QWidget* old : {inputPanel_, resultPanel_})
        if (old) {
            old->hide();
            // Not a plain delete: the call may come from a switch or button inside this very
            // panel, whose callback is still running.
            old->deleteLater();
        }
    buildInputPanel();
    buildResultPanel();
    inputPanel_->setParent(this);
    resultPanel_->setParent(this);
    // Outside solve mode the market price field stays a hidden child of this widget and keeps its
    // text for the next time.
    for (auto& [key, field] : inputs_) field->setVisible(key != QLatin1String("mp") || solve_);
    inputPanel_->show();
    resultPanel_->show();
    setParts({inputPanel_}, {resultPanel_});
    // The page fixes its content height, so it must be told that the panels changed. During
    // construction there may be no page around this widget yet, and the call then does nothing.
    requestRefit(this);
}

// Puts the kept fields next to new controls set from the members. at() throws for a key that
// kInputs lacks. The sigma field is shown in both modes, though calc() reads it just when not
// solving.
void One::buildInputPanel() {
    std::vector<QWidget*> fields;
    for (const char* key : {"S", "K", "T", "r", "q", "sigma"}) fields.push_back(inputs_.at(QString::fromLatin1(key)));
    // Builds one captioned switch. The option values must be true and false, because the callback
    // turns the chosen QVariant into a bool: Put carries false, so picking it calls
    // setCall(false).
    auto choice = [](const char* caption, std::vector<BqChoice> options, bool value, std::function<void(bool)> set) {
        auto* seg = new BqSegmented(std::move(options), value, [set = std::move(set)](QVariant v) { set(v.toBool()); });
        return new BqLabelled(QString::fromUtf8(caption), seg);
    };
    QWidget* choices = flow(
        {choice("Type", {{true, QStringLiteral("Call")}, {false, QStringLiteral("Put")}}, call_, [this](bool v) { setCall(v); }),
         choice("Exercise", {{false, QStringLiteral("European")}, {true, QStringLiteral("American")}}, american_,
                [this](bool v) { setAmerican(v); }),
         choice("Solve for", {{false, QStringLiteral("Value and sensitivities")}, {true, QStringLiteral("\u03C3")}}, solve_,
                [this](bool v) { setSolve(v); })},
        14, 10);
    auto* calcButton = new BqButton(QStringLiteral("Calculate"), [this] { calc(); },
                                    {.kind = BqButtonKind::primary, .busy = busy_});
    auto* check = new BqCheck(certificate_, [this](bool v) { setCertificate(v); }, QStringLiteral("Signed certificate"));
    std::vector<QWidget*> items{flow(fields, 10, 10), choices};
    if (solve_) items.push_back(row({inputs_.at(QStringLiteral("mp"))}, 0));
    if (error_) items.push_back(new BqNote(*error_, BqTone::bad));
    items.push_back(row({calcButton, check}, 14));
    inputPanel_ = new BqPanel(column(items, 14), {});
}

void One::buildResultPanel() {
    QWidget* content = nullptr;
    if (!answer_) {
        content = new BqEmpty(QStringLiteral("Enter the contract and press Calculate."));
    } else {
        std::vector<BqKpi> kpis{{QStringLiteral("Theoretical value"), q(theoreticalValue(*answer_))},
                                {QStringLiteral("Implied / input vol"), bq_api::bqPct(sigma_ ? Json(*sigma_) : Json(), 4)}};
        std::vector<QWidget*> items{new BqKpiStrip(std::move(kpis)), new DataTable2(greekTable(*answer_))};
        const Json& cert = obj(member(*answer_, "certificate"));
        // The signed row needs a certificate with content; a digest that is not a string gives an
        // empty id.
        if (!cert.empty()) {
            const Json& digest = member(cert, "result_digest");
            auto* id = new IdCell(digest.is_string() ? q(digest.get<std::string>()) : QString(), std::nullopt, false,
                                  QStringLiteral("Copy"));
            id->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            items.push_back(row({new BqBadge(QStringLiteral("Signed"), BqTone::ok), id}, 8, false));
        }
        content = column(items, 12);
    }
    resultPanel_ = new BqPanel(content, {.title = QStringLiteral("Result"), .subtitle = subtitle()});
}


// ---- Batch -------------------------------------------------------------------

Batch::Batch(bq::app::AppController& c, QWidget* parent) : QWidget(parent), c_(c) {
    // Eight lines that scroll inside: a maximum below the minimum has no layout.
    editor_ = new BqTextArea(QString(), 8, 8, this);
    editor_->setText(QString::fromUtf8(kBatchExample));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(bqIntPx(8));
    refresh();
}

// Replaces the form panel and leaves the priced one standing. The editor moves out first, or it
// would be deleted with the old panel, along with its text.
void Batch::refresh() {
    editor_->hide();
    editor_->setParent(this);
    auto* l = static_cast<QVBoxLayout*>(layout());
    if (batchPanel_) {
        l->removeWidget(batchPanel_);
        batchPanel_->hide();
        batchPanel_->deleteLater();
    }
    auto* load = new BqButton(QStringLiteral("Load CSV"), [this] { loadCsv(); }, {.kind = BqButtonKind::ghost, .small = true});
    auto* price = new BqButton(QStringLiteral("Price batch"), [this] { run(); }, {.kind = BqButtonKind::primary, .busy = busy_});
    std::function<void()> exportAction;
    // The action stays empty until a run has filled rows_, which is why runTask() calls refresh()
    // after storing the rows.
    if (!rows_.empty()) exportAction = [this] { exportCsv(); };
    auto* exportB = new BqButton(QStringLiteral("Export CSV"), exportAction, {.kind = BqButtonKind::ghost, .small = true});
    std::vector<QWidget*> items{editor_, row({load, price, exportB}, 8)};
    if (error_) items.push_back(new BqNote(*error_, BqTone::bad));
    batchPanel_ = new BqPanel(column(items, 10),
                              {.title = QStringLiteral("Batch"),
                               .subtitle = QStringLiteral("Columns S, K, T, r, q, sigma, type (C or P) and style (european or "
                                                          "american). Up to 5,000 rows here; Data connections takes files of any "
                                                          "size.")});
    // Index 0 keeps the form above the priced table, which buildPriced() appends at the end.
    l->insertWidget(0, batchPanel_);
    editor_->show();
    batchPanel_->show();
    updateGeometry();
    requestRefit(this);
}

// Drops the old table and, if there are rows, makes a new one. It reads columns_, rows_ and
// summary_, so all three must be set before the call.
void Batch::buildPriced() {
    auto* l = static_cast<QVBoxLayout*>(layout());
    if (pricedPanel_) {
        l->removeWidget(pricedPanel_);
        pricedPanel_->hide();
        pricedPanel_->deleteLater();
        pricedPanel_ = nullptr;
        // The table sits inside the panel and goes with it, so its pointer must not outlast the
        // early return below.
        table_ = nullptr;
    }
    if (rows_.empty()) return;
    TableBlock block;
    block.columns = columns_;
    block.rows = rows_;
    // Applies to the table on screen; exportCsv() writes from rows_ and does not use this block.
    block.limit = kBatchShownRows;
    table_ = new DataTable2(block);
    pricedPanel_ = new BqPanel(table_, {.title = QStringLiteral("Priced"), .subtitle = summary_.value_or(QString())});
    l->addWidget(pricedPanel_);
    pricedPanel_->show();
}

// The task gets its own copy of the text, so typing may go on during the run without changing it.
void Batch::run() {
    if (busy_) return;
    busy_ = true;
    error_.reset();
    refresh();
    launch(runTask(QPointer<Batch>(this), &c_, editor_->text()));
}

// Splits the rows by exercise style, prices each group with its own request, merges the answers
// into the plan and hands its rows to the widget. With 3 European rows and no American ones, a
// single request goes out, and the empty group is neither checked nor merged.
QCoro::Task<> Batch::runTask(QPointer<Batch> self, bq::app::AppController* c, QString text) {
    QString failure;
    bool failed = false;
    std::optional<BatchPlan> plan;
    double seconds = 0;
    try {
        const std::string utf8 = text.toStdString();
        plan.emplace(planBatch(utf8));
        QElapsedTimer clock;
        // Started after planning, so the seconds in the summary cover the requests, checks and
        // merging but not the reading of the text.
        clock.start();
        const QString route = QStringLiteral("v1/greeks/named");
        // Both requests leave before either answer is awaited; each is
        // awaited to its end, so neither outlives the run.
        std::optional<QCoro::Task<Json>> european, american;
        if (!plan->european.empty()) {
            std::optional<Json> body = batchBody(*plan, false);
            // A QCoro task starts running when it is created, not when it is awaited; that is what
            // lets the two requests overlap.
            european.emplace(c->api().hosted(route, body));
        }
        if (!plan->american.empty()) {
            std::optional<Json> body = batchBody(*plan, true);
            american.emplace(c->api().hosted(route, body));
        }
        // Holds an error back so that a failed European request does not skip the wait for the
        // American one. If both fail, the European error is the one reported.
        std::exception_ptr firstFailure;
        Json europeanAnswer, americanAnswer;
        if (european) {
            try {
                europeanAnswer = co_await *european;
            } catch (...) {
                firstFailure = std::current_exception();
            }
        }
        if (american) {
            try {
                americanAnswer = co_await *american;
            } catch (...) {
                if (!firstFailure) firstFailure = std::current_exception();
            }
        }
        if (firstFailure) std::rethrow_exception(firstFailure);
        // Both answers are checked before either is merged: a bad one leaves
        // no half-priced table.
        if (!plan->european.empty()) checkGreeks(europeanAnswer, plan->european.size());
        if (!plan->american.empty()) checkGreeks(americanAnswer, plan->american.size());
        if (!plan->european.empty()) mergeGreeks(*plan, false, europeanAnswer);
        if (!plan->american.empty()) mergeGreeks(*plan, true, americanAnswer);
        seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    } catch (...) {
        failed = true;
        failure = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    if (!self) co_return;
    if (failed) {
        self->error_ = failure;
    } else {
        // With no failure, plan holds a value. The columns and the summary still read plan->rows,
        // so the move has to follow them, and buildPriced() has to follow the move.
        self->columns_ = batchColumns(plan->rows);
        self->summary_ = q(batchSummary(plan->rows.size(), seconds, plan->european.size(), plan->american.size()));
        self->rows_ = std::move(plan->rows);
        self->buildPriced();
    }
    self->busy_ = false;
    self->refresh();
}

void Batch::loadCsv() { launch(loadTask(QPointer<Batch>(this))); }

// Replaces the editor's text with the picked file and prices nothing; that waits for the button.
QCoro::Task<> Batch::loadTask(QPointer<Batch> self) {
    if (!self) co_return;
    QWidget* parent = self.data();
    const QStringList extensions{QStringLiteral("csv")};
    const std::optional<std::pair<QString, QByteArray>> picked = co_await pickFile(extensions, parent);
    // The widget may have gone while the dialog was open. With no file picked, the text stays as
    // it was.
    if (!self || !picked) co_return;
    const QByteArray& bytes = picked->second;
    // The explicit size keeps a zero byte in the file from ending the text early.
    const std::string text = bq_core::sanitizeUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    self->editor_->setText(QString::fromStdString(text));
}

// Exports the rows of the last successful run, whatever the editor holds now.
void Batch::exportCsv() {
    if (rows_.empty()) return;
    const std::string text = bq_api::toCsvText(columns_, rows_);
    launch(saveExport(QPointer<QWidget>(this), QStringLiteral("brindle-quay-pricer-batch.csv"), QByteArray::fromStdString(text),
                      QStringLiteral("Exported.")));
}

// ---- sample pricer -------------------------------------------------------------

QString sampleSubtitle(const Json& answer) {
    const Json& inputs = obj(member(answer, "inputs"));
    auto in = [&](const char* name) -> const Json& { return first(member(inputs, name)); };
    // A first element of 1 reads as a call; 0, an empty list or a missing member reads as a put.
    const std::optional<double> isCall = dbl(in("is_call"));
    return QStringLiteral("S ") + bq_api::bqNum(in("S"), 4) + QStringLiteral(" \u00B7 K ") + bq_api::bqNum(in("K"), 4) +
           QStringLiteral(" \u00B7 T ") + bq_api::bqNum(in("T"), 4) + QStringLiteral(" years \u00B7 r ") + bq_api::bqPct(in("r")) +
           QStringLiteral(" \u00B7 q ") + bq_api::bqPct(in("q")) + QStringLiteral(" \u00B7 \u03C3 ") + bq_api::bqPct(in("sigma")) +
           QStringLiteral(" \u00B7 ") + QString::fromLatin1(isCall && *isCall == 1 ? "call" : "put") +
           QStringLiteral(" \u00B7 American");
}

QString sampleTitle(const Json& answer) {
    const Json& title = member(answer, "sample");
    return title.is_string() ? q(title.get<std::string>()) : QStringLiteral("American example");
}

// Shows the first element of each list in the answer. A greek that is not a list still gets its
// row, with a null value passed to the formatter.
QWidget* samplePricerPanel(const Json& answer) {
    TableBlock t;
    t.columns = {"Greek", "Value"};
    t.limit = 500;
    const Json& greeks = obj(member(answer, "greeks"));
    for (auto it = greeks.begin(); it != greeks.end(); ++it) {
        Json r = Json::object();
        r["Greek"] = greekLabel(it.key());
        r["Value"] = bq_api::bqNum(first(it.value()), 8).toStdString();
        t.rows.push_back(std::move(r));
    }
    std::vector<BqKpi> kpis{{QStringLiteral("Theoretical value"), bq_api::bqNum(first(member(answer, "price")), 6)}};
    return new BqPanel(column({new BqKpiStrip(std::move(kpis)), new DataTable2(t)}, 12),
                       {.title = sampleTitle(answer), .subtitle = sampleSubtitle(answer)});
}

QCoro::Task<Json> cachedSampleAmerican(bq::app::AppController* c) {
    // A named local, so the loader lives in this coroutine's frame until the load has finished.
    std::function<QCoro::Task<Json>()> loader = [c]() { return c->api().sample(QStringLiteral("american")); };
    co_return co_await c->load<Json>(QStringLiteral("sample:american"), loader);
}

SandboxPricer::SandboxPricer(bq::app::AppController& c, QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(bqIntPx(12));
    l->addWidget(new BqNote(QStringLiteral("The sandbox runs on Brindle Quay's synthetic sample chain (186 contracts, 5 expiries). "
                                           "Uploads, S3 connections, batch jobs and Option History on your own data come with a "
                                           "pilot. In the sandbox the pricer runs the sample's American example; price your own "
                                           "contracts in a pilot."),
                            BqTone::warn));
    std::function<QWidget*(const Json&)> view = [](const Json& answer) -> QWidget* { return samplePricerPanel(answer); };
    l->addWidget(loaded<Json>(cachedSampleAmerican(&c), view, QStringLiteral("Pricing the sample American put")));
}

}  // namespace pricer

// ---- page ------------------------------------------------------------------------

ConsolePricerScreen::ConsolePricerScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) { rebuildNow(); }

// Ignores the current tab, so a repeated click does not wipe the form, and ids other than the two
// it knows.
void ConsolePricerScreen::chooseTab(const QString& id) {
    if (id == tab_ || (id != QLatin1String("one") && id != QLatin1String("batch"))) return;
    tab_ = id;
    // The tab's content starts afresh: the old one goes with its state.
    for (QWidget* old : {static_cast<QWidget*>(one_.data()), static_cast<QWidget*>(batch_.data())})
        if (old) old->deleteLater();
    // Cleared by hand because deleteLater() leaves the objects alive for now, and build() would
    // take them up again. A request still running for a deleted widget finds its QPointer null and
    // drops the result.
    one_ = nullptr;
    batch_ = nullptr;
    rebuildNow();
}

// Runs on controller notifications as well as tab changes, so it reuses a widget that exists and
// creates one just when its pointer is null. The mode is read afresh each time, and a change of
// mode drops the other mode's widgets with their state.
std::vector<QWidget*> ConsolePricerScreen::build() {
    auto& c = controller();
    if (c.sandbox()) {
        for (QWidget* old : {static_cast<QWidget*>(one_.data()), static_cast<QWidget*>(batch_.data())})
            if (old) old->deleteLater();
        one_ = nullptr;
        batch_ = nullptr;
        if (!sandbox_) sandbox_ = new pricer::SandboxPricer(c);
        // Must be called for a widget that is to be returned again: the next rebuild moves kept
        // widgets out of the old page before deleting it.
        keep(sandbox_);
        return {new BqPageHeader(QString::fromLatin1(pricer::kTitle), QStringLiteral("Module"),
                                 QStringLiteral("Theoretical value and sensitivities for one option or a batch, with European or "
                                                "American exercise.")),
                sandbox_};
    }
    if (sandbox_) sandbox_->deleteLater();
    sandbox_ = nullptr;
    std::vector<QWidget*> out{
        new BqPageHeader(QString::fromLatin1(pricer::kTitle), QStringLiteral("Module"),
                         QStringLiteral("Theoretical value and sensitivities for one option or a batch, with European or American "
                                        "exercise; or \u03C3 for a market price.")),
        new BqTabs({{QStringLiteral("one"), QStringLiteral("Single option")}, {QStringLiteral("batch"), QStringLiteral("Batch")}}, tab_,
                   [this](QVariant v) { chooseTab(v.toString()); }),
        gap(12)};
    if (tab_ == QLatin1String("one")) {
        if (!one_) one_ = new pricer::One(c);
        keep(one_);
        out.push_back(one_);
    } else {
        if (!batch_) batch_ = new pricer::Batch(c);
        keep(batch_);
        out.push_back(batch_);
    }
    return out;
}

// The page is already filled when the factory returns, because the screen's constructor builds at
// once instead of waiting for the rebuild its base class queued. The title repeats the text of
// kTitle, so change both together.
void registerConsolePricerScreen(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::pricerModule,
           .title = QStringLiteral("Theoretical Option Pricer"),
           .icon = &BqIcons::pricer,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("pricer"),
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new ConsolePricerScreen(c, parent); }});
}

}  // namespace bq::console

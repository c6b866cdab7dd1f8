/*
 * Lets the user bring option quotes into the desktop: from a picked file, a watched folder, a
 * bundled sample or the live panel. File, folder and sample data all pass through load(), which
 * parses on a worker thread, asks for missing details through askLoadOptions() when the reader
 * raises a LoadIssue, then hands a Dataset to AppState to be stored and priced. The visible page
 * is thrown away and rebuilt by refresh() from busy_, error_, samples_ and the application state,
 * so handlers change those fields first and refresh afterwards. Work that outlasts an await holds
 * the screen and the state through QPointer, because either can be gone when it resumes.
 */
#include <bq_desktop/data_screen.h>
#include <bq_app/screen_registry.h>

#include <bq_desktop/about_screen.h>
#include <bq_desktop/app_state.h>
#include <bq_desktop/data_folder.h>
#include <bq_desktop/desk_screen.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/greeks_screen.h>
#include <bq_desktop/jobs_screen.h>
#include <bq_desktop/live/live_panel.h>
#include <bq_desktop/quote_files.h>
#include <bq_desktop/watched_folders.h>

#include <bq_core/datetime.h>
#include <bq_data/quote_table.h>
#include <bq_core/number_text.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace bq::desktop {

namespace {

// The fields a user can map to a column of the file. The order is the order of the drop-downs in
// the details dialog, and each text is also the key written to the mapping and the end of the
// control's object name, as in "map_strike".
const std::vector<std::string>& canonicalFields() {
    static const std::vector<std::string> f{"symbol", "underlying", "expiry", "strike", "right",
                                            "bid",    "ask",        "price",  "spot"};
    return f;
}

// Turns the dialog's callbacks into one signal that the coroutine in askLoadOptions() can await.
// It is a QObject of its own so that the awaited object belongs to the coroutine and not to the
// overlay, which may be destroyed first.
class DialogWaiter : public QObject {
    Q_OBJECT
signals:
    void done();
};

class DialogCard : public BqBox {
public:
    explicit DialogCard(QWidget* parent = nullptr)
        : BqBox(BqBoxLook{.fill = &BqTokens::raised, .border = &BqTokens::border, .radius = 6}, parent) {}
};

}  // namespace

// ---- The details dialog

LoadDetailsInput loadDetailsDefaults(const bq::data::LoadIssue& issue, const bq::data::LoadOptions& options,
                                     QDateTime nowUtc) {
    // Prefills the dialog from the options of the last read, so a second round shows what was
    // already entered for the rate, the time and the mapping. Only the missing prices start blank.
    LoadDetailsInput in;
    for (const std::string& u : issue.missingSpots) in.prices[u] = QString();
    in.rate = QString::fromStdString(bq_core::doubleTextBare(options.rate));
    if (options.valuationTime) {
        const std::string iso = bq_core::isoUtcFromMicros(options.valuationTime->time_since_epoch().count());
        // Keeps the text up to the minute: "2026-12-01T20:45:00Z" becomes "2026-12-01T20:45". The
        // zone letter is cut off too, and loadOptionsFromInput() puts it back.
        in.valuationTime = QString::fromStdString(iso.substr(0, 16));
    } else {
        // With no time chosen yet the current UTC time is offered, cut to the same 16 characters.
        in.valuationTime = nowUtc.toUTC().toString(Qt::ISODate).left(16);
    }
    in.mapping = options.mapping;
    return in;
}

// Merges the dialog's texts into a copy of the old options. A text that does not parse is not
// reported here: the old value stays, so a mistyped rate keeps the earlier rate and a price left
// unreadable adds no spot for its symbol.
bq::data::LoadOptions loadOptionsFromInput(const bq::data::LoadOptions& old, const LoadDetailsInput& input) {
    bq::data::LoadOptions out = old;
    bq_core::ParseNumberOptions lenient{.allowPlus = true, .allowBarePoint = true, .allowSpaces = true};
    // The finite test is separate from parsing because a text may parse to an infinity or a NaN,
    // which must not reach the pricing as a spot.
    for (const auto& [u, text] : input.prices)
        if (auto v = bq_core::parseDouble(text.toStdString(), lenient); v && std::isfinite(*v)) out.spots[u] = *v;
    if (auto r = bq_core::parseDouble(input.rate.toStdString(), lenient); r && std::isfinite(*r)) out.rate = *r;
    // The field holds UTC without a zone, so the "Z" is added before parsing: "2026-12-01T20:45"
    // is read as "2026-12-01T20:45Z". A text that already ends in "Z" would get a second one.
    if (auto t = bq_core::parseIsoMicros(input.valuationTime.trimmed().toStdString() + "Z"))
        out.valuationTime = bq::data::TimePoint(std::chrono::microseconds(*t));
    // Replaced as a whole and not merged. Nothing is lost, since the dialog's mapping started as a
    // copy of the old one.
    out.mapping = input.mapping;
    return out;
}

// Shows the details dialog and resumes with the new options, or with none when it is cancelled,
// dismissed or destroyed. The issue and the options are taken by value because the coroutine and
// the button handlers use them after the caller's expression has ended.
QCoro::Task<std::optional<bq::data::LoadOptions>> askLoadOptions(QWidget* context, bq::data::LoadIssue issue,
                                                                 bq::data::LoadOptions options) {
    // Shared by the coroutine and the widget callbacks. The callbacks can run after the coroutine
    // has returned, so they must not refer to its locals.
    struct State {
        bool finished = false;
        std::optional<bq::data::LoadOptions> result;
        LoadDetailsInput input;
    };
    auto state = std::make_shared<State>();
    state->input = loadDetailsDefaults(issue, options);
    auto waiter = std::make_unique<DialogWaiter>();
    QPointer<DialogWaiter> w(waiter.get());
    // The first answer wins. Closing the layer after Continue can still bring a dismissed or
    // destroyed signal with an empty answer, and the finished flag keeps that from overwriting the
    // result. The guarded pointer covers a late call after the waiter has gone.
    auto answer = [state, w](std::optional<bq::data::LoadOptions> v) {
        if (state->finished) return;
        state->finished = true;
        state->result = std::move(v);
        if (w) emit w->done();
    };

    auto* card = new DialogCard;
    card->setObjectName(QStringLiteral("deskLoadDetails"));
    card->setFixedWidth(bqIntPx(520));
    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(bqIntPx(20), bqIntPx(18), bqIntPx(20), bqIntPx(14));
    outer->setSpacing(bqIntPx(10));
    outer->addWidget(new TextLine(QStringLiteral("A few details for this file"),
                                  [](const T& t) { return t.k().text(16, {.height = 1.3, .w = 600}); }, false));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, bqIntPx(6), 0);
    col->setSpacing(bqIntPx(10));
    col->addWidget(new TextLine(QString::fromStdString(issue.message),
                                [](const T& t) { return t.k().text(13, {.color = t.ink2()}); }));
    // Keeps the symbols in the order of the price fields, so that field i belongs to symbol i when
    // Continue reads them back.
    const std::vector<std::string> spotsOrder = issue.missingSpots;
    std::vector<BqField*> priceFields;
    for (const std::string& u : spotsOrder) {
        auto* f = new BqField(QStringLiteral("Underlying price for ") + QString::fromStdString(u), {.mono = true});
        f->setObjectName(QStringLiteral("price_") + QString::fromStdString(u));
        col->addWidget(f);
        priceFields.push_back(f);
    }
    auto* rate = new BqField(QStringLiteral("Risk-free rate (continuous, e.g. 0.04)"), {.mono = true});
    rate->setObjectName(QStringLiteral("rate"));
    rate->setText(state->input.rate);
    col->addWidget(rate);
    auto* when = new BqField(QStringLiteral("Valuation time, UTC (when the file has no timestamps)"), {.mono = true});
    when->setObjectName(QStringLiteral("valuationTime"));
    when->setText(state->input.valuationTime);
    col->addWidget(when);
    if (issue.asksDateOrder) {
        // slashed dates that no part over 12 decides
        const std::string key = bq::data::kDateOrderKey;
        std::vector<BqChoice> orders{{QString::fromUtf8(bq::data::kDayFirst), QString::fromUtf8(bq::data::kDayFirst)},
                                     {QString::fromUtf8(bq::data::kMonthFirst), QString::fromUtf8(bq::data::kMonthFirst)}};
        // Without an earlier answer this stays null, which matches neither choice, so the control
        // starts empty and shows no order as if it had been picked.
        QVariant current;
        if (auto it = state->input.mapping.find(key); it != state->input.mapping.end())
            current = QString::fromStdString(it->second);
        // The callback has to exist before the drop-down it updates, so it captures this holder,
        // which is filled right after construction. The inner pointer does not own the control, so
        // the control and its callback do not keep each other alive.
        auto holder = std::make_shared<QPointer<BqSelect>>();
        auto* order = new BqSelect(
            std::move(orders), current,
            [state, key, holder](QVariant v) {
                // The date order travels in the same map as the column choices, under its own key.
                // It is stored at once, while the text fields are read only on Continue.
                state->input.mapping[key] = v.toString().toStdString();
                if (*holder) (*holder)->setValue(v);
            },
            BqSelect::Options{.label = QStringLiteral("Date order"), .mono = true});
        *holder = order;
        order->setObjectName(QStringLiteral("map_date_order"));
        col->addWidget(order);
    }
    if (!issue.headers.empty()) {
        col->addWidget(new TextLine(QStringLiteral("Column mapping (optional)"),
                                    [](const T& t) { return t.k().text(13, {.w = 600}); }, false));
        for (const std::string& field : canonicalFields()) {
            // The empty value stands for no chosen column. Picking it again after a column stores
            // an empty text under the field; the entry is not erased.
            std::vector<BqChoice> choices{{QString(), QStringLiteral("recognised automatically")}};
            for (const std::string& h : issue.headers)
                choices.push_back({QString::fromStdString(h), QString::fromStdString(h)});
            // The value of the "recognised automatically" choice: an empty text
            // (a null value would match no choice and show an empty control).
            QVariant current = QString();
            if (auto it = state->input.mapping.find(field); it != state->input.mapping.end())
                current = QString::fromStdString(it->second);
            // A drop-down shows the choice its owner gives it.
            auto holder = std::make_shared<QPointer<BqSelect>>();
            auto* select = new BqSelect(
                std::move(choices), current,
                [state, field, holder](QVariant v) {
                    state->input.mapping[field] = v.toString().toStdString();
                    if (*holder) (*holder)->setValue(v);
                },
                BqSelect::Options{.label = QString::fromStdString(field), .mono = true});
            *holder = select;
            select->setObjectName(QStringLiteral("map_") + QString::fromStdString(field));
            col->addWidget(select);
        }
    }
    col->addStretch(1);
    scroll->setWidget(body);
    // A short form takes only the height it needs, while a long one starts at 420 scaled pixels
    // and may grow to 480. Beyond that the fields scroll, and the buttons stay in view because
    // they sit outside the scroll area.
    scroll->setMinimumHeight(std::min(bqIntPx(420), body->sizeHint().height()));
    scroll->setMaximumHeight(bqIntPx(480));
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(bqIntPx(8));
    actions->addStretch(1);
    auto* cancel = new BqButton(QStringLiteral("Cancel"), nullptr, {.kind = BqButtonKind::ghost});
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* go = new BqButton(QStringLiteral("Continue"), nullptr, {.kind = BqButtonKind::primary});
    go->setObjectName(QStringLiteral("continue"));
    actions->addWidget(cancel);
    actions->addWidget(go);
    outer->addLayout(actions);

    // The card is complete before it is pushed. From here on the layer may be closed from outside,
    // so the button handlers reach it through a guarded pointer.
    auto* layer = BqOverlayStack::of(context)->push(card);
    QPointer<BqOverlayLayer> guard(layer);
    // The answer is recorded before the layer is closed, here and in Continue. In the other order
    // the dismissal could answer first, which would turn Continue into a cancel.
    cancel->setOnPressed([answer, guard] {
        answer(std::nullopt);
        if (guard) guard->close();
    });
    std::vector<QPointer<BqField>> prices(priceFields.begin(), priceFields.end());
    QPointer<BqField> rg(rate), wg(when);
    go->setOnPressed([answer, guard, state, prices, spotsOrder, rg, wg, options] {
        // Starts from the shared input, which already holds the drop-down choices, and adds the
        // texts of the fields that still exist. The shared input itself is left unchanged.
        LoadDetailsInput in = state->input;
        for (std::size_t i = 0; i < prices.size(); ++i)
            if (prices[i]) in.prices[spotsOrder[i]] = prices[i]->text();
        if (rg) in.rate = rg->text();
        if (wg) in.valuationTime = wg->text();
        answer(loadOptionsFromInput(options, in));
        if (guard) guard->close();
    });
    // These two cover the ways out that use neither button: the user dismisses the layer, or the
    // layer is destroyed together with its window. Without them the awaiting coroutine would never
    // resume.
    QObject::connect(layer, &BqOverlayLayer::dismissed, [answer] { answer(std::nullopt); });
    QObject::connect(layer, &QObject::destroyed, [answer] { answer(std::nullopt); });
    layer->fit();
    // The signal is not remembered, so awaiting it after an answer has already arrived would wait
    // forever. The flag is therefore tested first.
    if (!state->finished) co_await qCoro(waiter.get(), &DialogWaiter::done);
    co_return state->result;
}

// ---- Samples

bq::data::TimePoint sampleValuationTime() {
    // A fixed instant, so the options of a sample do not depend on the day it is opened. The
    // result is dereferenced without a test, which holds only while the literal stays a time that
    // parseIsoMicros() accepts.
    return bq::data::TimePoint(std::chrono::microseconds(*bq_core::parseIsoMicros("2026-12-01T20:45:00Z")));
}

// Reads the sample list leniently: a manifest that is not valid JSON or has no "files" array gives
// an empty list, and an entry without a text "name" is skipped, so one bad entry does not hide the
// others.
std::vector<SampleEntry> samplesFromManifest(const QByteArray& manifest) {
    std::vector<SampleEntry> out;
    // The last argument turns parse exceptions off. Malformed text then gives a discarded value,
    // which is not an object and so fails the next test.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(manifest.toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("files") || !j["files"].is_array()) return out;
    for (const auto& f : j["files"]) {
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) continue;
        const std::string name = f["name"].get<std::string>();
        if (name == "thetadata_v2_bulk_quote.json") continue;
        SampleEntry e;
        e.name = QString::fromStdString(name);
        e.title = f.contains("title") && f["title"].is_string() ? QString::fromStdString(f["title"].get<std::string>())
                                                                  : e.name;
        // An entry without options gets an empty object, so the lookups below need no case of
        // their own.
        const nlohmann::ordered_json jo = f.contains("job_options") && f["job_options"].is_object()
                                              ? f["job_options"]
                                              : nlohmann::ordered_json::object();
        // A missing or non-numeric rate becomes 0.04, that is 4 percent.
        e.options.rate = jo.contains("rate") && jo["rate"].is_number() ? jo["rate"].get<double>() : 0.04;
        // Copies the numeric members of one option object into a map. For {"ABC": 101.5, "XYZ":
        // "n/a"} only ABC is taken. The key is tested with contains() first because jo is const,
        // and operator[] on a const object must not be given a missing key.
        auto mapOf = [&](const char* key, std::map<std::string, double>& into) {
            if (!jo.contains(key) || !jo[key].is_object()) return;
            for (const auto& [k, v] : jo[key].items())
                if (v.is_number()) into[k] = v.get<double>();
        };
        mapOf("yields", e.options.yields);
        mapOf("underlying_prices", e.options.spots);
        e.options.valuationTime = sampleValuationTime();
        out.push_back(std::move(e));
    }
    return out;
}

// Builds the small line under a dataset's name, for example "120 contracts · ABC, XYZ · sample ·
// synthetic". The last parts appear only when they apply.
QString datasetLine(const bq::data::Dataset& ds) {
    QStringList unders;
    for (const std::string& u : ds.underlyings()) unders << QString::fromStdString(u);
    QString s = fmtInt(static_cast<std::int64_t>(ds.quotes.size())) + QString::fromUtf8(" contracts · ") +
                unders.join(QStringLiteral(", ")) + QString::fromUtf8(" · ") + QString::fromStdString(ds.source);
    if (ds.synthetic) s += QString::fromUtf8(" · synthetic");
    if (!ds.delay.empty()) s += QString::fromUtf8(" · ") + QString::fromStdString(ds.delay);
    return s;
}

// ---- The screen

DataScreenHooks& dataScreenHooks() {
    static DataScreenHooks h{
        [](QWidget* ctx) -> std::optional<QString> {
            const QString p = QFileDialog::getOpenFileName(
                ctx, QStringLiteral("Open option quotes"), QString(),
                QStringLiteral("Option quotes (*.csv *.xlsx *.xlsm *.parquet *.pq *.json *.gz *.txt)"));
            if (p.isEmpty()) return std::nullopt;
            return p;
        },
        [](QWidget* ctx) -> std::optional<QString> {
            const QString p = QFileDialog::getExistingDirectory(ctx, QStringLiteral("Watch a folder"));
            if (p.isEmpty()) return std::nullopt;
            return p;
        },
        askLoadOptions,
        [](const QString& path) { return readAsset(path); },
    };
    return h;
}

namespace {
// The live panel's hand-over: add the dataset, then price it.
QCoro::Task<void> addAndRun(QPointer<AppState> state, std::shared_ptr<bq::data::Dataset> dataset) {
    if (!state) co_return;
    state->addDataset(dataset);
    co_await state->run(dataset);
}
}  // namespace

DesktopDataScreen::DesktopDataScreen(AppState* state, QWidget* parent) : QWidget(parent), state_(state) {
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    QPointer<DesktopDataScreen> self(this);
    // Files from the folder take the same path as opened ones, with the source "folder". The
    // second callback reports whether a load is running, and also says busy once the screen has
    // gone.
    watch_ = new FolderWatch(
        [self](QString name, QByteArray bytes) -> QCoro::Task<void> {
            if (!self) co_return;
            co_await self->load(std::move(name), std::move(bytes), std::nullopt, QStringLiteral("folder"), false);
        },
        [self] { return !self || self->busy(); }, this);
    connect(watch_, &FolderWatch::folderChanged, this, &DesktopDataScreen::refresh);
    // Read once for the life of the screen. Without a manifest the sample card simply has no rows.
    if (auto manifest = dataScreenHooks().readAsset(QStringLiteral("assets/samples/manifest.json")))
        samples_ = samplesFromManifest(*manifest);
    if (state_) {
        // The live panel lives as long as the screen; each refresh moves it into the new page.
        QPointer<AppState> st = state_;
        livePanel_ = new LivePanel(state_, [st](std::shared_ptr<bq::data::Dataset> ds) { return addAndRun(st, ds); },
                                   livePanelDefaults(), this);
        livePanel_->setObjectName(QStringLiteral("livePanel"));
        connect(state_, &AppState::changed, this, &DesktopDataScreen::refresh);
    }
    refresh();
}

DesktopDataScreen::~DesktopDataScreen() = default;

// Rebuilds the whole page, as setError() does. Code that changes both values therefore resets
// busy_ directly and then calls setError(), which gives one rebuild and no moment with a stale
// busy row.
void DesktopDataScreen::setBusy(std::optional<QString> text) {
    busy_ = std::move(text);
    refresh();
}
void DesktopDataScreen::setError(std::optional<QString> text) {
    error_ = std::move(text);
    refresh();
}

QCoro::Task<void> DesktopDataScreen::openFile() {
    const std::optional<QString> path = dataScreenHooks().openFile(this);
    if (!path) co_return;
    // A file that cannot be opened is reported before load() starts, so neither the busy row nor
    // loadEnded comes into play. Only the file name without its folder is passed on, and it
    // becomes the dataset's name.
    QFile f(*path);
    if (!f.open(QIODevice::ReadOnly)) {
        setError(QStringLiteral("Could not read ") + *path + QStringLiteral(": ") + f.errorString());
        co_return;
    }
    const QByteArray bytes = f.readAll();
    co_await load(QFileInfo(*path).fileName(), bytes);
}

// The entry is taken by value. Loading rebuilds the page, and with it the button whose handler
// held the entry, so a reference would not last.
QCoro::Task<void> DesktopDataScreen::openSample(SampleEntry entry) {
    const std::optional<QByteArray> bytes = dataScreenHooks().readAsset(QStringLiteral("assets/samples/") + entry.name);
    if (!bytes) co_return;  // a listed sample that is missing changes nothing
    co_await load(entry.name, *bytes, entry.options, QStringLiteral("sample"), true);
}

// Reads, asks and reads again until the quotes parse, then stores and prices them. Parsing runs on
// a worker; everything else runs on the screen's thread, between awaits. The arguments are values
// because they are needed after each suspension. loadEnded follows success, failure, cancel and a
// declined dialog, provided the screen still exists.
QCoro::Task<void> DesktopDataScreen::load(QString name, QByteArray bytes, std::optional<bq::data::LoadOptions> opts,
                                          QString source, bool synthetic) {
    QPointer<DesktopDataScreen> self(this);
    // Held apart from the screen, so that the book can still be added and priced after the screen
    // has closed.
    QPointer<AppState> state = state_;
    const QString reading = QStringLiteral("Reading ") + name + QString::fromUtf8("…");
    // The file is read and parsed on a worker; the screen shows its rows as
    // they go and can cancel it, which leaves the datasets as they were.
    auto progress = std::make_shared<bq::data::ImportProgress>();
    importName_ = reading;
    setError(std::nullopt);
    // The timer is a child of the screen and dies with it. The guarded pointer is then null, and
    // deleting null does nothing.
    QPointer<QTimer> ticker;
    // Stops the ticker and withdraws the import. It may be called more than once in an attempt, as
    // the error paths do. The ticker is captured by reference because each attempt makes a new
    // one. import_ is cleared only if it still refers to this load.
    auto endImport = [self, &ticker, progress] {
        delete ticker.data();
        if (self && self->import_ == progress) self->import_.reset();
    };
    bq::data::LoadOptions options = opts.value_or(bq::data::LoadOptions{});
    for (int attempt = 1;; ++attempt) {
        // A coroutine cannot await inside a catch handler, so the issue is copied out here and the
        // dialog is opened after the try block.
        std::optional<bq::data::LoadIssue> issue;
        // Set before setBusy(), because the rebuild offers Cancel only when import_ is present.
        import_ = progress;
        setBusy(reading);
        ticker = new QTimer(this);
        ticker->setInterval(100);
        // The screen is the connection's context, so no tick reaches it after its destruction,
        // which makes the plain this pointer usable. The progress object is kept alive by the
        // capture.
        connect(ticker, &QTimer::timeout, this, [this, progress] { showImportProgress(*progress); });
        ticker->start();
        try {
            // Set anew for each attempt, since the options may have come back from the dialog. The
            // pointer does not own the object; the shared pointer captured by the worker keeps it
            // valid for as long as the read runs.
            options.progress = progress.get();
            // Carries either the quotes or the original exception. Left to QtConcurrent, an
            // exception that is not a QException would arrive as QUnhandledException, and the
            // handlers below could no longer tell a LoadIssue from a cancel.
            struct Outcome {
                std::vector<bq::data::Quote> quotes;
                std::exception_ptr error;
            };
            // Named before the await: g++ 12 may destroy a temporary of an await expression twice.
            QFuture<Outcome> parsing = QtConcurrent::run([name, bytes, options, progress] {
                Outcome o;
                try {
                    o.quotes = readQuotes(name, bytes, options);
                } catch (...) {
                    o.error = std::current_exception();
                }
                return o;
            });
            Outcome outcome = co_await parsing;
            // Runs before the outcome is looked at, so the ticker cannot write row counts over the
            // text shown during pricing.
            endImport();
            // A screen left while the file was read still gets its book priced.
            if (!state) co_return;
            // Thrown again on this thread so that one set of handlers serves the reader's errors
            // and those of the steps below.
            if (outcome.error) std::rethrow_exception(outcome.error);
            std::vector<bq::data::Quote> quotes = std::move(outcome.quotes);
            auto ds = std::make_shared<bq::data::Dataset>(name.toStdString(), std::move(quotes),
                                                          source.toStdString(),
                                                          bq::data::DatasetOptions{.delay = std::string(), .synthetic = synthetic});
            const auto count = static_cast<std::int64_t>(ds->quotes.size());
            state->addDataset(ds);
            // import_ is already cleared, so the rebuilt busy row has no cancel action: the
            // pricing cannot be stopped from here.
            if (self) self->setBusy(QStringLiteral("Computing implied volatility and every Greek for ") + fmtInt(count) +
                    QString::fromUtf8(" contracts…"));
            JobPtr job = co_await state->run(ds);
            // The screen may have been left while the book priced.
            if (!self) co_return;
            busy_.reset();
            // Three outcomes in one line: no job gives the fixed text, a failed job gives its own
            // error, and a good job clears the error. The notice that follows is shown only for
            // the last.
            setError(job ? job->error : std::optional<QString>(QStringLiteral("The pricing did not finish.")));
            if (job && !job->error) deskNotice(this, AppState::runNotice(name, *job));
            emit loadEnded();
            co_return;
        } catch (const bq::data::LoadIssue& e) {
            issue = e;
        } catch (const bq::data::ImportCancelled&) {
            // A cancel is not an error: the page returns to its idle state with no message.
            // Nothing has been added, because the dataset is created only after a completed read.
            if (!self) co_return;
            endImport();
            busy_.reset();
            setError(std::nullopt);
            emit loadEnded();
            co_return;
        } catch (const std::exception& e) {
            if (!self) co_return;
            endImport();
            busy_.reset();
            setError(QString::fromUtf8(e.what()));
            emit loadEnded();
            co_return;
        }
        if (!self) co_return;
        // The dialog gets the options of the failed read, so earlier answers are carried into the
        // next attempt. The screen may close while it is open, hence the test right after.
        std::optional<bq::data::LoadOptions> next = co_await dataScreenHooks().askOptions(this, *issue, options);
        if (!self) co_return;
        if (!next || attempt >= 3) {
            endImport();
            busy_.reset();
            setError(QString::fromStdString(issue->message));
            emit loadEnded();
            co_return;
        }
        options = std::move(*next);
    }
}

// Changes the text of the existing line instead of calling refresh(), which would rebuild the
// page, its Cancel button included, ten times a second. busy_ gets the same text so that a rebuild
// from another cause shows the current count.
void DesktopDataScreen::showImportProgress(const bq::data::ImportProgress& progress) {
    const std::size_t total = progress.total.load();
    // A total of zero means that the size is not known yet, and the plain "Reading ..." text
    // stays.
    if (!total || !busyLine_) return;
    // The two counters are read one after the other while the worker runs, so the count is capped:
    // 950 rows against a total of 900 is shown as 900 of 900.
    const std::size_t rows = std::min(progress.rows.load(), total);
    // A workbook's sheet is read before its rows are imported: its count says so.
    const QString text = importName_ + QStringLiteral(" ") + fmtInt(static_cast<std::int64_t>(rows)) +
                         QStringLiteral(" of ") + fmtInt(static_cast<std::int64_t>(total)) +
                         (progress.sheet ? QStringLiteral(" rows of the sheet") : QStringLiteral(" rows"));
    busy_ = text;
    busyLine_->setText(text);
}

void DesktopDataScreen::cancelImport() {
    // Only raises a flag that the worker shares; the page changes when the read comes back and
    // load() handles the outcome. Once the read is over import_ is empty and a late press does
    // nothing.
    if (import_) import_->cancel = true;
}

void DesktopDataScreen::chooseFolder() {
    const std::optional<QString> path = dataScreenHooks().chooseFolder(this);
    if (!path) return;
    watch_->watch(*path);
    refresh();
}

void DesktopDataScreen::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
}

namespace {

// Makes a text line whose colour and font are worked out from the theme passed to the function,
// not fixed at creation. Mouse events pass through it, so a click on the text of a dataset row
// reaches the row.
TextLine* textOf(const QString& text, double size, std::function<QColor(const T&)> colour, bool mono = false,
                 int weight = 400, bool wrap = true) {
    auto* l = new TextLine(
        text, [=](const T& t) { return t.text(size, {.color = colour(t), .mono = mono, .w = weight}); }, wrap);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}
QColor inkOf(const T& t) { return t.k().ink; }
QColor ink2Of(const T& t) { return t.ink2(); }
QColor mutedOf(const T& t) { return t.k().muted; }

// Stacks the given widgets without margins. The layout gives them the new widget as parent, which
// then owns them. The spacing is in unscaled pixels and is scaled here.
QWidget* column(const std::vector<QWidget*>& items, int spacing) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(spacing));
    for (QWidget* i : items) col->addWidget(i);
    return w;
}

}  // namespace

// Rebuilds the page from the current fields. It runs on each change of the application state, so
// nothing that must survive may live only in the page's widgets; the live panel is the one widget
// carried over.
void DesktopDataScreen::refresh() {
    // Must come before the layout is cleared. The panel is a child of the old page and would
    // otherwise go with it.
    if (livePanel_) livePanel_->setParent(this);  // out of the page that goes
    clearDeskLayout(root_);
    if (!state_) return;
    QPointer<DesktopDataScreen> self(this);
    std::vector<QWidget*> items;
    items.push_back(textOf(QStringLiteral("Bring your own data"), 20, inkOf, false, 600, false));
    items.push_back(textOf(
        state_->onThisMachine()
            ? QStringLiteral("Everything runs on this machine with the embedded Brindle Quay engine. Your files, keys "
                             "and results never leave it.")
            : QStringLiteral("The hosted Brindle Quay engine computes on what you open here; inputs and answers are "
                             "not kept."),
        13, ink2Of));
    if (busy_) {
        // Stays empty while a book is priced, when busy_ is set but import_ is not.
        std::function<void()> cancel;
        if (import_)
            cancel = [self] {
                if (self) self->cancelImport();
            };
        const auto busy = deskBusyRow(QStringLiteral("busy"), *busy_, std::move(cancel), QStringLiteral("cancelImport"));
        // Remembered so that showImportProgress() can write to the line of the page now on screen.
        busyLine_ = busy.line;
        items.push_back(busy.row);
    }
    if (error_) {
        auto* n = new Note(*error_, QStringLiteral("bad"));
        n->setObjectName(QStringLiteral("error"));
        items.push_back(n);
    }

    // The three cards.
    auto* cards = new QWidget;
    auto* flow = new BqFlowLayout(cards, bqPx(16), bqPx(16));
    // While something is loading the handler is empty, here and on the sample buttons, so a press
    // cannot start a second load beside the first.
    auto* open = new Btn(QString::fromUtf8("Open file…"),
                         busy_ ? std::function<void()>() : [self] {
                             if (self) self->openFile();
                         },
                         {.primary = true});
    open->setObjectName(QStringLiteral("openFile"));
    auto* openCard = new CardBox(column({open}, 0),
                                 {.title = QStringLiteral("Open a file"),
                                  .note = QStringLiteral("CSV, Parquet or JSON: the canonical columns or a vendor export "
                                                         "(Databento, ThetaData, IBKR, Cboe, OptionMetrics, Massive, "
                                                         "broker chains).")});
    openCard->setFixedWidth(bqIntPx(360));
    flow->addWidget(openCard);

    const std::optional<QString> folder = watch_->folder();
    auto* choose = new Btn(folder ? QString::fromUtf8("Change folder…") : QString::fromUtf8("Choose folder…"), [self] {
        if (self) self->chooseFolder();
    });
    choose->setObjectName(QStringLiteral("chooseFolder"));
    std::vector<QWidget*> watchItems{choose};
    if (folder) {
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(bqIntPx(4));
        h->addWidget(textOf(QStringLiteral("Watching"), 12, mutedOf, false, 400, false));
        h->addWidget(textOf(*folder, 12, mutedOf, true, 400, false), 1);
        line->setObjectName(QStringLiteral("watching"));
        watchItems.push_back(line);
    }
    auto* watchCard = new CardBox(column(watchItems, 8),
                                  {.title = QStringLiteral("Watch a folder"),
                                   .note = QStringLiteral("New or changed files in the folder are read and computed as "
                                                          "they arrive (checked every 5 seconds).")});
    watchCard->setFixedWidth(bqIntPx(360));
    flow->addWidget(watchCard);

    std::vector<QWidget*> sampleRows;
    for (const SampleEntry& s : samples_) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(textOf(s.title, 12.5, inkOf, false, 400, true), 1);  // wraps in a narrow card
        // The handler holds its own copy of the entry, not a reference into samples_.
        auto* b = new BqButton(QStringLiteral("Open"),
                               busy_ ? std::function<void()>() : [self, s] {
                                   if (self) self->openSample(s);
                               },
                               BqButton::Options{.kind = BqButtonKind::ghost, .small = true});
        b->setObjectName(QStringLiteral("sample_") + s.name);
        h->addWidget(b);
        sampleRows.push_back(row);
    }
    auto* sampleCard = new CardBox(column(sampleRows, 2),
                                   {.title = QStringLiteral("Synthetic samples"),
                                    .note = QStringLiteral("Generated by the engine in vendor layouts. Not market data.")});
    sampleCard->setFixedWidth(bqIntPx(360));
    flow->addWidget(sampleCard);
    items.push_back(cards);
    if (livePanel_) items.push_back(livePanel_);

    // The loaded datasets.
    std::vector<QWidget*> rows;
    if (state_->datasets.empty()) {
        rows.push_back(textOf(QStringLiteral("Nothing loaded yet."), 12.5, mutedOf));
    } else {
        for (const DatasetPtr& ds : state_->datasets) {
            const bool selected = ds == state_->selected;
            // The row does not keep its dataset alive. If the dataset is removed before a click
            // arrives, the lock fails and nothing is selected.
            std::weak_ptr<bq::data::Dataset> weak = ds;
            QPointer<AppState> st = state_;
            auto* row = new BqHover(
                deskListRowPainter(selected),
                BqHover::Options{.onTap = [st, weak] {
                    if (auto d = weak.lock(); d && st) st->select(d);
                }});
            row->setObjectName(QStringLiteral("dataset_") + QString::fromStdString(ds->name));
            row->setProperty("selected", selected);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(bqIntPx(8), bqIntPx(6), bqIntPx(8), bqIntPx(6));
            h->setSpacing(bqIntPx(10));
            h->addWidget(column({textOf(QString::fromStdString(ds->name), 13, inkOf, false, 500, false),
                                 textOf(datasetLine(*ds), 11.5, mutedOf, false, 400, false)},
                                2),
                         1);
            // The cast drops the fraction, so a run of 1.9 ms shows as "1 ms" and one under a
            // millisecond as "0 ms". Whether anything was computed is judged by the results and
            // not by this time.
            const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(ds->elapsed).count();
            auto* badge = ds->computed.empty() ? new Badge2(QStringLiteral("not computed"), QStringLiteral("warn"))
                                               : new Badge2(QString::number(ms) + QStringLiteral(" ms"),
                                                            QStringLiteral("ok"));
            badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            h->addWidget(badge, 0, Qt::AlignVCenter);
            auto* greeks = new BqButton(QStringLiteral("Open in Greeks Engine"),
                                        [st, weak] {
                                            auto d = weak.lock();
                                            if (!d || !st) return;
                                            // Selected before the change of screen, so that the
                                            // other screen opens on this dataset.
                                            st->select(d);
                                            Shell::go(QStringLiteral("Greeks Engine"));
                                        },
                                        BqButton::Options{.kind = BqButtonKind::ghost, .small = true});
            h->addWidget(greeks, 0, Qt::AlignVCenter);
            rows.push_back(row);
        }
    }
    auto* loaded = new CardBox(column(rows, 2), {.title = QStringLiteral("Loaded data"),
                                                 .note = QStringLiteral("Pick the data the modules show.")});
    loaded->setObjectName(QStringLiteral("loaded"));
    items.push_back(loaded);
    auto* page = deskPage(items);
    root_->addWidget(page);
    // Changing a widget's parent hides it in Qt, so the panel has to be shown again after each
    // move into a new page.
    if (livePanel_) livePanel_->show();
}

std::optional<QString> DesktopDataScreen::watchedFolder() const { return watch_->folder(); }

// Adds the screen to the registry under "Data and jobs". The factory passes the address of the
// application state, so a screen made this way has a state and a live panel; the null tests in the
// class serve screens constructed without one.
void registerDataScreen(bq::app::ScreenRegistry& registry) {
    registry.add({.id = bq::app::ids::deskData,
                  .title = QStringLiteral("Data"),
                  .label = QStringLiteral("Data"),
                  .icon = &BqIcons::data,
                  .area = bq::app::ScreenArea::desktop,
                  .nav = {.group = bq::app::NavGroupKind::deskData,
                          .tab = QStringLiteral("Desk data"),
                          .sectionTitle = QStringLiteral("Data and jobs"),
                          .order = 10},
                  .desktop = [](AppState& s, const QString&, QWidget* p) -> QWidget* {
                      return new DesktopDataScreen(&s, p);
                  }});
}

}  // namespace bq::desktop

#include "data_screen.moc"

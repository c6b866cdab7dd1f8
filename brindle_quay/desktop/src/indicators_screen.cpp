/*
 * Draws daily bars with studies on a chart that is built once, and lays the page's controls around
 * it anew on each rebuild(). Bars reach the chart along one path: openFile() and fromAlpaca() end
 * in replaceBars(), which swaps the shared bars object, and rebuild() then has show() load it.
 * Studies need the backend that start() fetches asynchronously, so the page first appears with
 * bars alone. The two bar requests share a generation counter, and a result whose number is no
 * longer current is dropped. Coroutines and callbacks hold a QPointer to the screen, because it
 * can be destroyed while they wait.
 */
#include <bq_desktop/indicators_screen.h>
#include <bq_app/screen_registry.h>

#include <bq_desktop/app_state.h>
#include <bq_desktop/app_state_indicators.h>
#include <bq_desktop/bars_source.h>
#include <bq_desktop/desk_charts.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/table_export.h>

#include <bq_charts/widget.h>
#include <bq_charts_finance/indicator_picker.h>
#include <bq_charts_finance/study_bar.h>
#include <bq_core/number_text.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>
#include <bq_engine/local_engine.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace bq::desktop {

QString exponentTwo(double v) { return QString::fromStdString(bq_core::exponentialText(v, 2)); }

VarianceComparison compareVariance(const bq_engine::ExactIndicators& exact, const std::vector<double>& closes) {
    std::vector<double> prices;
    prices.reserve(closes.size());
    for (double c : closes) prices.push_back(c + 1000000);
    const std::vector<double> e = exact.variance(prices, 20, 100);
    const std::vector<double> plain = bq::data::float64RollingVariance(prices);
    VarianceComparison out;
    for (std::size_t k = 0; k < prices.size(); ++k) {
        // Either result may be shorter than the prices; a missing entry reads as NaN, so the loop
        // never runs past an end.
        const double ek = k < e.size() ? e[k] : NAN, pk = k < plain.size() ? plain[k] : NAN;
        if (std::isfinite(ek) && std::isfinite(pk)) {
            const double d = pk - ek;
            out.largestError = std::max(out.largestError, std::fabs(d));
            // A window of equal prices has an exact variance of 0. It is left out of the relative
            // error, which would divide by zero, but still counts in the absolute one.
            if (ek > 0) out.largestRelative = std::max(out.largestRelative, std::fabs(d) / ek);
            // A true variance cannot be below zero, so a negative value here is pure rounding
            // error of the running sums.
            if (pk < 0) ++out.negatives;
            out.differences.push_back(d);
        } else {
            // The placeholder keeps one difference per price, so that index k still belongs to bar
            // k when the card plots the differences against the bar times.
            out.differences.push_back(NAN);
        }
    }
    return out;
}

namespace {

// The chart box: a 1 px border in the line colour with 4 px corners.
class ChartBox : public QWidget {
public:
    // The margin of one pixel on each side keeps the child off the border that paintEvent() draws.
    explicit ChartBox(QWidget* child) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(1, 1, 1, 1);
        l->addWidget(child);
        setFixedHeight(bqIntPx(560));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(BqTokens::of(this).line, 1));
        p.setBrush(Qt::NoBrush);
        // A pen of width 1 is centred on its path. Moving the path in by half a pixel puts the
        // whole stroke on the outermost pixel row instead of spreading it over two.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
    }
};

QString isoMillis(double ms) {
    // Takes milliseconds since the epoch and rounds them to a whole number; 0 gives
    // 1970-01-01T00:00:00.000Z. UTC makes the exported text independent of the machine's time
    // zone.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

}  // namespace

// The screen starts on the synthetic series, so bars_ is never null and the other methods
// dereference it without a check.
IndicatorsScreen::IndicatorsScreen(AppState* state, QWidget* parent)
    : QWidget(parent), state_(state), bars_(std::make_shared<const bq::data::Bars>(bq::data::syntheticBars())) {
    chart_ = std::make_unique<BqChartController>(chartBars_, BqChartOptions{.decimals = 2, .wheelZoom = false});
    chart_->initialBars = std::nullopt;  // a reset fits every bar
    priceScale_.top = 0.08;
    priceScale_.bottom = 0.18;
    price_ = &chart_->addPane(priceScale_, QString(), BqPaneOptions{.weight = 3});
    // Candles, volume and later the studies are all built on the one chartBars_, so a single load
    // in show() feeds them all and nothing has to be added again when the bars change.
    candles_ = std::make_unique<BqCandles>(chartBars_, QString(), BqCandleStyle::candles);
    volume_ = std::make_unique<BqVolume>(chartBars_, 0.2, QStringLiteral("Vol"));
    price_->add(*candles_);
    price_->add(*volume_);

    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(12));
    // Only the contents of this box are thrown away by rebuild(). The study bar and the chart row
    // sit outside it, so the chart keeps its view when the controls are renewed.
    auto* topBox = new QWidget;
    top_ = new QVBoxLayout(topBox);
    top_->setContentsMargins(0, 0, 0, 0);
    top_->setSpacing(bqIntPx(12));
    col->addWidget(topBox);
    studyBar_ = new BqStudyBar({}, {});
    col->addWidget(studyBar_);
    auto* rowBox = new QWidget;
    chartRow_ = new QHBoxLayout(rowBox);
    chartRow_->setContentsMargins(0, 0, 0, 0);
    chartRow_->setSpacing(bqIntPx(14));
    chartView_ = new BqChart(*chart_, false, QStringLiteral("Bars and indicators"));
    chartRow_->addWidget(new ChartBox(chartView_), 1);
    col->addWidget(rowBox);
    col->addWidget(new TextLine(
        QStringLiteral("Every value is the Brindle Quay engine's: exact, and the same on every machine."),
        [](const T& t) { return t.text(11.5, {.color = t.k().muted}); }));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(deskPage({content}));

    if (state_) connect(state_, &AppState::changed, this, &IndicatorsScreen::rebuild);
    // The first rebuild loads the bars and fills the page before start() goes to look for a
    // backend, so there is something to see while that is pending.
    rebuild();
    start();
}

IndicatorsScreen::~IndicatorsScreen() {
    cancelRead();  // nobody is left to show the bars
    // The view was made on the controller, so it goes before the controller is disposed. Left to
    // the QWidget base class it would be destroyed only after the members, chart_ among them. The
    // QPointer makes this a harmless delete of null if the view is already gone.
    delete chartView_.data();
    // Studies take themselves off the chart while the controller still works; dispose() comes
    // last.
    for (auto& s : studies_) s->remove();
    studies_.clear();
    chart_->dispose();
}

// The pointers are borrowed from studies_, and one becomes invalid as soon as removeStudy() erases
// its study. Code that waits in between must look the pointer up again, as pick() does.
std::vector<BqStudy*> IndicatorsScreen::studies() const {
    std::vector<BqStudy*> out;
    for (const auto& s : studies_) out.push_back(s.get());
    return out;
}

// Asks the state's current engine at each call, so a change of engine takes effect at the next
// rebuild. The result is null without a state, without an engine, with an engine of another kind,
// or when the engine has no such kernels.
std::shared_ptr<bq_engine::ExactIndicators> IndicatorsScreen::exact() const {
    if (!state_) return nullptr;
    auto ffi = std::dynamic_pointer_cast<bq_engine::FfiEngine>(state_->engine);
    return ffi ? ffi->indicators() : nullptr;
}

bool IndicatorsScreen::hasExact() const { return exact() != nullptr; }

// Without an engine the text is empty too, since there is no build whose version it could name.
QString IndicatorsScreen::warnText() const {
    if (backend_ || !state_ || !state_->engine) return {};
    return QStringLiteral("This engine build (") + state_->version() +
           QStringLiteral(") has no indicators table. The chart shows the bars only.");
}

void IndicatorsScreen::setCompare(bool on) {
    compare_ = on;
    rebuild();
}

// Fetches the study backend once, then adds the starting studies. The constructor drops the
// returned task, and the coroutine runs on by itself.
QCoro::Task<void> IndicatorsScreen::start() {
    QPointer<IndicatorsScreen> self(this);
    std::shared_ptr<TaBackend> backend;
    if (state_) {
        try {
            backend = co_await indicatorsFor(*state_);
        } catch (const std::exception&) {
            backend = nullptr;  // the binding could not be made: no backend
        }
    }
    // The screen may have been closed during the wait. From here on members are touched, so this
    // check has to come first.
    if (!self) co_return;
    backendDone_ = true;
    if (backend) {
        backend_ = backend;
        // Does nothing if the constructor's rebuild has already loaded these bars; otherwise it
        // loads them before studies are computed on them.
        show();
        for (const auto& [name, params] : std::vector<std::pair<QString, TaParams>>{
                 {"SMA", {{"timeperiod", 20}}}, {"EMA", {{"timeperiod", 50}}}, {"BBANDS", {}}, {"RSI", {}}}) {
            const TaFunctionInfo* info = backend_->find(name);
            // A function the backend does not know is skipped, and the remaining starting studies
            // are still added.
            if (!info) continue;
            addStudy(StudyChoice(name, params, bq_charts_finance::defaultPlace(*info)));
        }
    }
    rebuild();
    // Sent with or without a backend, after the page has been rebuilt, so a listener has to look
    // at backend() to learn the outcome.
    emit backendSettled();
}

// Compares the bars by object, not by content. rebuild() calls this every time, and without the
// early return each click on a control would reload the chart and reset the user's zoom. shown_
// shares ownership of the loaded bars, so their address cannot be reused by a new object and
// mistaken for the old one.
void IndicatorsScreen::show() {
    if (shown_ == bars_) return;
    shown_ = bars_;
    const bq::data::Bars& b = *bars_;
    chartBars_.load(b.time, b.open, b.high, b.low, b.close, b.volume);
    chart_->reset();
    ++loads_;
}

// Allocates a new object instead of changing the old one, because show() notices new bars only by
// a different pointer. The studies in studies_ stay in place over the new bars.
void IndicatorsScreen::replaceBars(bq::data::Bars bars, QString label) {
    bars_ = std::make_shared<const bq::data::Bars>(std::move(bars));
    source_ = std::move(label);
    error_.reset();
    rebuild();
}

// If the study cannot be made, the exception leaves studies_ as it was and its text becomes the
// error note. The rebuild runs in both cases to show the new study or the note.
void IndicatorsScreen::addStudy(const StudyChoice& choice) {
    if (!backend_) return;
    try {
        BqStudyOptions o;
        o.place = choice.place;
        studies_.push_back(BqStudy::add(backend_, *chart_, chartBars_, choice.name, choice.params, *price_, o));
    } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
    }
    rebuild();
}

// A pointer that is not in the list removes nothing, and the page is merely rebuilt.
void IndicatorsScreen::removeStudy(BqStudy* study) {
    for (auto it = studies_.begin(); it != studies_.end(); ++it)
        if (it->get() == study) {
            (*it)->remove();
            // erase() destroys the study and invalidates the iterator, hence remove() before it
            // and the break after it.
            studies_.erase(it);
            break;
        }
    rebuild();
}

// Adds a study, or replaces the one being edited. A dismissed picker returns nothing and leaves
// the edited study untouched. A replacement is a removal followed by an addition, so the edited
// study moves to the end of the list.
QCoro::Task<void> IndicatorsScreen::pick(BqStudy* editing) {
    if (!backend_) co_return;
    QPointer<IndicatorsScreen> self(this);
    std::optional<StudyChoice> initial;
    if (editing) initial = editing->choice();
    std::shared_ptr<TaBackend> backend = backend_;
    std::optional<StudyChoice> result = co_await bq_charts_finance::showIndicatorPicker(this, backend, initial);
    if (!self || !result) co_return;
    if (editing) {
        bool still = false;
        // The study may have been removed while the picker was open. Only its address is compared
        // here, and it is not dereferenced until it has been found.
        for (const auto& s : studies_) still = still || s.get() == editing;
        if (still) removeStudy(editing);
    }
    addStudy(*result);
}

// Reads a bars file in the background while a timer copies the progress into the busy row. It ends
// in one of four ways: new bars, an error note, a cancel that leaves the bars as they were, or a
// result dropped because a later request has begun.
QCoro::Task<void> IndicatorsScreen::openFile() {
    QPointer<IndicatorsScreen> self(this);
    const auto& hooks = barsSourceHooks();
    std::optional<QString> path = hooks.openFile ? hooks.openFile(this) : std::nullopt;
    if (!self || !path || path->isEmpty()) co_return;
    // Taken only after a path was chosen, so dismissing the file dialog does not disturb a request
    // that is already under way.
    const int gen = ++generation_;
    // Must come before reading_ is replaced below, because it flags whichever read reading_ points
    // to at that moment.
    cancelRead();  // the later request wins
    auto progress = std::make_shared<bq::data::ImportProgress>();
    reading_ = progress;
    const QString name = QFileInfo(*path).fileName();
    readingName_ = QStringLiteral("Reading ") + name + QString::fromUtf8("…");
    busy_ = readingName_;
    error_.reset();
    rebuild();
    // The timer is a child of the screen. If the screen dies during the read, Qt deletes the timer
    // with it, which is why the delete further down stands after the check of self.
    auto* ticker = new QTimer(this);
    ticker->setInterval(100);
    connect(ticker, &QTimer::timeout, this, &IndicatorsScreen::showReadProgress);
    ticker->start();
    // A cancelled read leaves both of these empty, which is how the end of the method tells it
    // from a failure.
    std::optional<bq::data::Bars> bars;
    std::optional<QString> failure;
    try {
        bars = co_await readBarsFile(*path, progress);
    } catch (const bq::data::ImportCancelled&) {
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    delete ticker;
    // When a second file was opened meanwhile, reading_ holds that read's progress, and clearing
    // it would take away the newer busy row. When the later request was Alpaca, reading_ is still
    // this read's own and is cleared here.
    if (reading_ == progress) {
        reading_.reset();
        busy_.reset();
    }
    // The generation decides, not the cancel flag: a read that finished just before it was
    // cancelled still has bars, and they must not replace those of the later request. The rebuild
    // removes a busy row that is no longer needed.
    if (gen != generation_) {
        rebuild();
        co_return;
    }
    if (bars) replaceBars(std::move(*bars), name);
    else {
        error_ = failure;  // none when cancelled: the bars and the page stay as they were
        rebuild();
    }
}

// Only raises a flag for the reader. reading_ and the busy row stay until the read really ends and
// openFile() clears them.
void IndicatorsScreen::cancelRead() {
    if (reading_) reading_->cancel = true;
}

// Runs on each tick of the timer in openFile(). While the total is still 0, the text stays without
// counts. With 250 of 900 rows read it becomes "Reading spy.csv… 250 of 900 rows".
void IndicatorsScreen::showReadProgress() {
    if (!reading_ || !busyLine_) return;
    const std::size_t total = reading_->total.load();
    if (!total) return;
    // Keeps the text from showing more rows than the total, should the row counter run ahead of
    // it.
    const std::size_t rows = std::min(reading_->rows.load(), total);
    busy_ = readingName_ + QStringLiteral(" ") + fmtInt(static_cast<std::int64_t>(rows)) + QStringLiteral(" of ") +
            fmtInt(static_cast<std::int64_t>(total)) + QStringLiteral(" rows");
    // Writes into the existing line instead of calling rebuild(), which would recreate the symbol
    // field under the user's cursor ten times a second. busy_ is updated as well, so a rebuild
    // from elsewhere shows the latest text.
    if (auto* line = qobject_cast<TextLine*>(busyLine_.data())) line->setText(*busy_);
}

// Counts as a newer request from its first step, so it also stops a file read in progress. A
// failure keeps the bars on the chart and only shows the note.
QCoro::Task<void> IndicatorsScreen::fromAlpaca() {
    QPointer<IndicatorsScreen> self(this);
    const int gen = ++generation_;
    cancelRead();  // the later request wins
    // Copied before the first wait, so the request and the label use the same symbol even if the
    // user types on meanwhile.
    const QString field = symbol_;
    std::optional<QString> failure;
    bq::data::Bars b;
    try {
        const auto& hooks = barsSourceHooks();
        std::optional<QString> key, secret;
        if (hooks.readSecret) {
            QCoro::Task<std::optional<QString>> readKey = hooks.readSecret(QStringLiteral("alpaca.key_id"));
            key = co_await readKey;
            QCoro::Task<std::optional<QString>> readSecret = hooks.readSecret(QStringLiteral("alpaca.secret"));
            secret = co_await readSecret;
        }
        // Missing credentials or an unwired hook are thrown, not returned, so they take the same
        // way to the error note as a failed download.
        if (!key || key->isEmpty() || !secret || secret->isEmpty() || !hooks.alpacaBars)
            throw std::runtime_error("FormatException: Connect Alpaca on the Data screen first.");
        b = co_await hooks.alpacaBars(*key, *secret, field.trimmed().toUpper(), 400);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // self is tested first because generation_ is a member of the screen. The failure of an
    // outdated request is dropped as well, without a note.
    if (!self || gen != generation_) co_return;
    if (failure) {
        error_ = failure;
        rebuild();
        co_return;
    }
    replaceBars(std::move(b), field.toUpper() + QString::fromUtf8(" · Alpaca ") +
                                  QString::fromLatin1(kAlpacaStockFeed).toUpper() + QStringLiteral(" daily bars"));
}

// One row per bar: six bar columns, then one column per study output. headers and outs are filled
// in the same loop, which keeps each name above its values.
std::pair<std::vector<QString>, std::vector<std::vector<double>>> IndicatorsScreen::exportTableData() const {
    std::vector<QString> headers{"time", "open", "high", "low", "close", "volume"};
    std::vector<const BqValues*> outs;
    for (const auto& s : studies_) {
        const QString label = s->label();
        const auto& infoOuts = s->info().outputs;
        for (std::size_t o = 0; o < s->outputs().size(); ++o) {
            const QString name = o < infoOuts.size() ? infoOuts[o].name : QString::number(o);
            // A study with one output uses its label alone. With several, the output's name
            // follows the label, or its index where the study's info names fewer outputs than
            // there are.
            headers.push_back(s->outputs().size() == 1 ? label : label + QLatin1Char(' ') + name);
            outs.push_back(s->outputs()[o].get());
        }
    }
    std::vector<std::vector<double>> rows;
    const bq::data::Bars& b = *bars_;
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::vector<double> r{b.time[i], b.open[i], b.high[i], b.low[i], b.close[i], b.volume[i]};
        for (const BqValues* v : outs) r.push_back(v->at(static_cast<std::int64_t>(i)));
        rows.push_back(std::move(r));
    }
    return {headers, rows};
}

QCoro::Task<void> IndicatorsScreen::exportAll() {
    // The table is copied before the wait below, so bars or studies that change while the export
    // runs do not affect it.
    auto [headers, values] = exportTableData();
    std::vector<std::vector<Cell>> rows;
    for (const auto& r : values) {
        std::vector<Cell> row;
        row.emplace_back(isoMillis(r[0]).toStdString());
        for (std::size_t c = 1; c < r.size(); ++c) row.emplace_back(r[c]);
        rows.push_back(std::move(row));
    }
    co_await exportTable(this, QStringLiteral("brindle-quay-indicators"), std::move(headers), std::move(rows));
}

// Brings the page in line with the members; methods that change what is shown call it last. It can
// run many times, so whatever must outlast it has to live in a member and not in a control.
void IndicatorsScreen::rebuild() {
    show();
    clearDeskLayout(top_);
    QPointer<IndicatorsScreen> self(this);
    // 1. Title and export.
    auto* header = new QWidget;
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(new TextLine(QStringLiteral("Indicators"), [](const T& t) { return t.text(17, {.w = 600}); }, false),
                  1);
    auto* ex = new Btn(QString::fromUtf8("Export…"), [self] {
        if (self) self->exportAll();
    }, {.icon = &BqIcons::dl});
    ex->setObjectName(QStringLiteral("export"));
    hl->addWidget(ex);
    top_->addWidget(header);
    // 2. Sources.
    auto* sources = new QWidget;
    auto* flow = new BqFlowLayout(sources, bqPx(10), bqPx(8), BqFlowLayout::Align::center);
    // The tone depends on the label's text: one that starts with "Synthetic" gets the warning
    // colour, so the initial value of source_ has to keep that word in front.
    auto* badge = new Badge2(source_, source_.startsWith(QLatin1String("Synthetic")) ? QStringLiteral("warn")
                                                                                   : QStringLiteral("acc"));
    badge->setObjectName(QStringLiteral("source"));
    flow->addWidget(badge);
    auto* open = new Btn(QString::fromUtf8("Open bars…"), [self] {
        if (self) self->openFile();
    });
    open->setObjectName(QStringLiteral("openBars"));
    flow->addWidget(open);
    auto* symbol = new BqField(QStringLiteral("Symbol"), BqField::Options{.mono = true});
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setText(symbol_);
    symbol->setFixedWidth(bqIntPx(90));
    // The field is new after each rebuild, so typed text is kept in symbol_. textEdited reports
    // only the user's typing, so the setText() above does not trigger it.
    connect(symbol->lineEdit(), &QLineEdit::textEdited, this, [self](const QString& t) {
        if (self) self->symbol_ = t;
    });
    flow->addWidget(symbol);
    auto* alpaca = new Btn(QStringLiteral("Alpaca bars"), [self] {
        if (self) self->fromAlpaca();
    });
    alpaca->setObjectName(QStringLiteral("alpacaBars"));
    flow->addWidget(alpaca);
    // Determined once for both the chip and the card below, so that they agree within one rebuild.
    const bool exactKernels = hasExact();
    if (exactKernels) {
        auto* chip = new FilterChip(QStringLiteral("Exact vs float64"), compare_, [self](bool on) {
            if (self) self->setCompare(on);
        });
        chip->setObjectName(QStringLiteral("compareChip"));
        flow->addWidget(chip);
    }
    top_->addWidget(sources);
    // 3. A bars file being read, with its Cancel.
    if (busy_) {
        std::function<void()> cancel;
        if (reading_)
            cancel = [self] {
                if (self) self->cancelRead();
            };
        const auto busy = deskBusyRow(QStringLiteral("barsBusy"), *busy_, std::move(cancel), QStringLiteral("cancelBars"));
        busyLine_ = busy.line;
        top_->addWidget(busy.row);
    }
    // 4. Notes.
    if (error_) {
        auto* n = new Note(*error_, QStringLiteral("bad"));
        n->setObjectName(QStringLiteral("error"));
        top_->addWidget(n);
    }
    if (const QString w = warnText(); !w.isEmpty()) {
        auto* n = new Note(w, QStringLiteral("warn"));
        n->setObjectName(QStringLiteral("warn"));
        top_->addWidget(n);
    }
    // 5. Study bar.
    BqStudyBar::Actions actions;
    if (backend_) {
        actions.add = [self] {
            if (self) self->pick();
        };
        actions.edit = [self](BqStudy& s) {
            if (self) self->pick(&s);
        };
    }
    // Removing needs no backend, so it is offered even where adding and editing are not.
    actions.remove = [self](BqStudy& s) {
        if (self) self->removeStudy(&s);
    };
    studyBar_->set(studies(), actions, backend_ ? std::optional<QString>(backend_->label()) : std::nullopt);
    // 6. Comparison card.
    if (compareBox_) {
        // The card sits in the chart row, which clearing top_ does not reach. deleteLater() waits
        // for the event loop, so the old card is hidden at once to keep it from showing beside its
        // successor.
        compareBox_->hide();
        compareBox_->deleteLater();
        compareBox_ = nullptr;
    }
    // compare_ keeps its value while an engine without exact kernels is in use, so the card comes
    // back with an engine that has them.
    if (compare_ && exactKernels) {
        auto* body = new QWidget;
        auto* bl = new QVBoxLayout(body);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(bqIntPx(10));
        // A failure of the kernel (a close that is no whole number of ticks)
        // stays inside the card.
        try {
            const VarianceComparison c = compareVariance(*exact(), bars_->close);
            auto* stats = new QWidget;
            auto* sl = new QVBoxLayout(stats);
            sl->setContentsMargins(0, 0, 0, 0);
            sl->setSpacing(bqIntPx(8));
            sl->addWidget(new Stat(QStringLiteral("Largest error, float64"), exponentTwo(c.largestError)));
            sl->addWidget(new Stat(QStringLiteral("Largest relative error"), fmtPct(c.largestRelative, 2)));
            sl->addWidget(new Stat(QStringLiteral("Negative variances (float64)"), QString::number(c.negatives)));
            bl->addWidget(stats);
            auto* chart = new LineChart({{.name = QString::fromUtf8("float64 − exact"), .x = bars_->time,
                                          .y = c.differences}},
                                        false, 150);
            chart->setObjectName(QStringLiteral("compareChart"));
            bl->addWidget(chart);
        } catch (const std::exception& e) {
            auto* n = new Note(QStringLiteral("The exact variance could not be computed: ") + QString::fromUtf8(e.what()),
                               QStringLiteral("bad"));
            n->setObjectName(QStringLiteral("compareError"));
            bl->addWidget(n);
        }
        bl->addStretch(1);
        compareBox_ = new CardBox(
            body, {.title = QStringLiteral("Why exact matters"),
                   .note = QStringLiteral("Rolling 20-bar variance of the same prices plus 1,000,000: float64 running "
                                          "sums (pandas-style) against Brindle Quay exact.")});
        compareBox_->setObjectName(QStringLiteral("compareCard"));
        compareBox_->setFixedWidth(bqIntPx(360));
        chartRow_->addWidget(compareBox_, 0, Qt::AlignTop);
    }
}

void registerIndicatorsScreen(bq::app::ScreenRegistry& registry) {
    registry.add({.id = bq::app::ids::deskIndicators,
                  .title = QStringLiteral("Bar indicators"),
                  .label = QStringLiteral("Indicators"),
                  .icon = &BqIcons::indicators,
                  .area = bq::app::ScreenArea::desktop,
                  .nav = {.group = bq::app::NavGroupKind::trading,
                          .section = bq::app::ids::strikePlot,
                          .order = 33},
                  .needsPricedData = false,
                  .followsSymbol = true,
                  .desktop = [](AppState& s, const QString&, QWidget* p) -> QWidget* {
                      return new IndicatorsScreen(&s, p);
                  }});
}

}  // namespace bq::desktop

/*
 * Builds the gallery's tabbed window and its page of price charts. The page makes one set of
 * synthetic bars and hands it to a dark and a light SchemeChart, whose candle style is driven by a
 * single control. A chart owns its bars, controller, drawings and studies, while the indicator
 * backend is opened once and shared. Adding, editing or removing a study changes the list of
 * studies first, then repaints and rebuilds the study bar from that list.
 */
#include "charts_page.h"
#include "studio_page.h"

#include <bq_charts/controller.h>
#include <bq_charts/widget.h>
#include <bq_charts_finance/heikin_ashi.h>
#include <bq_charts_finance/indicator_picker.h>
#include <bq_charts_finance/study_bar.h>
#include <bq_charts_finance/drawing_toolbar.h>
#include <bq_data/synthetic.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/tokens.h>
#include <bq_engine/ffi/ta_ffi.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The technical-analysis backend over the engine library: BRINDLE_QUAY_LIB,
// else libbrindlequay.so beside the gallery; null when neither opens.
std::shared_ptr<TaBackend> engineIndicators(QString& where) {
    where = qEnvironmentVariable("BRINDLE_QUAY_LIB");
    // The path is worked out on each call, even when the library was tried before, so that a
    // caller can name it in its message.
    if (where.isEmpty()) where = QCoreApplication::applicationDirPath() + QStringLiteral("/libbrindlequay.so");
    static QLibrary* lib = nullptr;
    static std::shared_ptr<TaBackend> backend;
    // lib is set on the first call whether or not loading works. Later calls therefore never
    // retry; they return the same backend, or the same null.
    if (!lib) {
        lib = new QLibrary(where);  // stays loaded for the whole run
        // The path must exist as a file: a bare library name that only the system loader's search
        // path could find is refused here.
        if (QFileInfo::exists(where) && lib->load()) {
            using Version = const char* (*)();
            // resolve gives null when the library has no such symbol; the version then becomes an
            // empty string and the backend is still requested.
            const auto version = reinterpret_cast<Version>(lib->resolve("bq_version"));
            const char* v = version ? version() : nullptr;
            backend = TaFfi::fromLibrary(lib, QString::fromUtf8(v ? v : ""));
        }
    }
    return backend;
}

// One scheme's chart: candles and volume of the synthetic daily bars, with
// everything the chart view needs owned here.
class SchemeChart : public QWidget {
public:
    SchemeChart(const BqTokens& tokens, const bq::data::Bars& b) {
        BqTokens::setScope(this, &tokens);
        // Qt fills a plain widget with its palette's Window colour only when this flag is on, so
        // the flag and the palette change below belong together.
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, tokens.bg);
        setPalette(pal);
        bars_.load(b.time, b.open, b.high, b.low, b.close, std::span<const double>(b.volume));
        controller_ = std::make_unique<BqChartController>(bars_);
        price_.top = 0.08;
        price_.bottom = 0.18;
        candles_ = std::make_unique<BqCandles>(bars_, QStringLiteral("Price"));
        volume_ = std::make_unique<BqVolume>(bars_, 0.2, QStringLiteral("Vol"));
        auto& pane = controller_->addPane(price_, QStringLiteral("Synthetic daily"), {.id = QStringLiteral("price")});
        pane.add(*candles_);
        pane.add(*volume_);
        // Drawings kept in memory for the gallery's life.
        drawings_ = std::make_unique<BqDrawingLayer>([this] { return askNoteText(this); }, bars_,
                                                     std::make_shared<BqMemoryDrawingStore>());
        controller_->addLayer(*drawings_);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(12, 8, 12, 12);
        auto* title = new QLabel(tokens.isDark ? QStringLiteral("Dark") : QStringLiteral("Light"));
        QPalette tp = title->palette();
        tp.setColor(QPalette::WindowText, tokens.ink2);
        title->setPalette(tp);
        col->addWidget(title);
        QString where;
        backend_ = engineIndicators(where);
        // With no backend the hint names the path that was tried, which tells the user where the
        // engine was expected.
        hint_ = backend_ ? backend_->label() : QStringLiteral("Indicators need the engine (") + where + u')';
        // The bar starts with no studies and no actions; refreshBar at the end of the constructor
        // fills it, after the two starting studies exist.
        studyBar_ = new BqStudyBar({}, {}, hint_);
        col->addWidget(studyBar_);
        col->addWidget(new BqDrawingToolbar(*drawings_));
        view_ = new BqChart(*controller_, false, QStringLiteral("Synthetic daily bars"));
        view_->setTheme(BqChartTheme::forTokens(tokens));
        col->addWidget(view_, 1);
        if (backend_) {
            // Something to look at: a moving average on the prices and RSI below.
            addStudy(StudyChoice(QStringLiteral("EMA"), {{QStringLiteral("timeperiod"), 20}}));
            addStudy(StudyChoice(QStringLiteral("RSI")));
        }
        refreshBar();
    }
    ~SchemeChart() override {
        // Left to ~QWidget, the view would be deleted only after this class's members were gone.
        // Deleting it here also takes it off the parent's child list, so it isn't deleted twice.
        delete view_;  // the view goes before the controller and data it shows
        studies_.clear();  // the studies leave the chart before it goes
        ha_.reset();
        controller_->dispose();
    }
    void setStyle(BqCandleStyle style) {
        candles_->style = style;
        // The Heikin-Ashi candles are computed on first use and kept, as candles_ is given a
        // pointer into ha_. Without a backend only the style changes.
        if (style == BqCandleStyle::heikinAshi && backend_ && !ha_) {
            ha_ = std::make_unique<EngineHeikinAshi>(backend_, bars_);
            candles_->setHeikinAshi(&ha_->candles());
        }
        controller_->repaint();
    }

private:
    // Inserts at the given position, clamped to the list's length: with two studies the default
    // SIZE_MAX becomes 2, the end, while 0 puts the new one first. If BqStudy::add throws
    // TaException, nothing is inserted and a toast shows the error. Callers run refreshBar
    // themselves.
    void addStudy(const StudyChoice& c, std::size_t at = SIZE_MAX) {
        try {
            auto s = BqStudy::add(backend_, *controller_, bars_, c.name, c.params, *controller_->panes.front(),
                                  {.place = c.place});
            studies_.insert(studies_.begin() + static_cast<std::ptrdiff_t>(std::min(at, studies_.size())),
                            std::move(s));
        } catch (const TaException& e) {
            bqToast(this, e.text(), BqTone::bad);
        }
        controller_->repaint();
    }
    // Must follow a change to studies_, because the bar is given raw pointers to studies that the
    // vector owns. The add action is left unset when there is no backend.
    void refreshBar() {
        BqStudyBar::Actions a;
        if (backend_) a.add = [this] { pick(std::nullopt, nullptr); };
        a.edit = [this](BqStudy& s) { pick(s.choice(), &s); };
        a.remove = [this](BqStudy& s) {
            // Matched by address and not by choice, since two studies may have the same name and
            // parameters.
            const auto it = std::find_if(studies_.begin(), studies_.end(), [&](const auto& p) { return p.get() == &s; });
            if (it != studies_.end()) studies_.erase(it);
            controller_->repaint();
            refreshBar();
        };
        std::vector<BqStudy*> list;
        for (const auto& s : studies_) list.push_back(s.get());
        studyBar_->set(list, a, hint_);
    }
    // Opens the picker to add a study, or to replace the one being edited.
    void pick(std::optional<StudyChoice> initial, BqStudy* editing) {
        // The picker's answer may come after the chart has been destroyed; the QPointer is null by
        // then and the callback returns. An empty choice also returns early, leaving the edited
        // study in place.
        QPointer<SchemeChart> self(this);
        bq_charts_finance::openIndicatorPicker(this, backend_, initial, false,
                                               [self, editing](std::optional<StudyChoice> c) {
            if (!self || !c) return;
            // An edited study keeps its place: replacing index 1 of three erases it, leaving two,
            // and inserts the new one at 1. When nothing matches, at stays SIZE_MAX and addStudy
            // appends.
            std::size_t at = SIZE_MAX;
            for (std::size_t i = 0; i < self->studies_.size(); ++i)
                if (self->studies_[i].get() == editing) {
                    self->studies_.erase(self->studies_.begin() + static_cast<std::ptrdiff_t>(i));
                    at = i;
                    break;
                }
            self->addStudy(*c, at);
            self->refreshBar();
        });
    }

    // Members are destroyed in reverse order, so the drawings, studies, volume and candles go
    // before controller_, and bars_, which they were built on, goes last. Keep that order when
    // adding a field.
    BqBars bars_;
    BqPriceScale price_;
    std::unique_ptr<BqChartController> controller_;
    std::unique_ptr<BqCandles> candles_;
    std::unique_ptr<BqVolume> volume_;
    std::shared_ptr<TaBackend> backend_;
    std::unique_ptr<EngineHeikinAshi> ha_;
    std::vector<std::unique_ptr<BqStudy>> studies_;
    QString hint_;
    BqStudyBar* studyBar_ = nullptr;
    std::unique_ptr<BqDrawingLayer> drawings_;
    BqChart* view_ = nullptr;
};

QWidget* chartsPage() {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // 1,000 days: enough to pan, zoom and fling by hand
    const bq::data::Bars bars = bq::data::syntheticBars({.n = 1000});
    auto* dark = new SchemeChart(BqTokens::dark(), bars);
    auto* light = new SchemeChart(BqTokens::light(), bars);
    // The callback needs the control's own pointer, which exists only once the constructor has
    // returned. It captures this shared holder, null at first and filled by the assignment. The
    // holder stores a raw pointer, so it doesn't own the control.
    auto style = std::make_shared<BqSegmented*>(nullptr);
    *style = new BqSegmented({{static_cast<int>(BqCandleStyle::candles), QStringLiteral("Candles")},
                              {static_cast<int>(BqCandleStyle::hollow), QStringLiteral("Hollow")},
                              {static_cast<int>(BqCandleStyle::heikinAshi), QStringLiteral("Heikin-Ashi")},
                              {static_cast<int>(BqCandleStyle::bars), QStringLiteral("Bars")},
                              {static_cast<int>(BqCandleStyle::line), QStringLiteral("Line")},
                              {static_cast<int>(BqCandleStyle::area), QStringLiteral("Area")}},
                             static_cast<int>(BqCandleStyle::candles), [style, dark, light](QVariant v) {
                                 (*style)->setValue(v);
                                 dark->setStyle(static_cast<BqCandleStyle>(v.toInt()));
                                 light->setStyle(static_cast<BqCandleStyle>(v.toInt()));
                             });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 0);
    bar->addWidget(*style);
    bar->addStretch(1);
    col->addLayout(bar);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    // Equal stretch factors give the dark and light charts the same share of the width.
    row->addWidget(dark, 1);
    row->addWidget(light, 1);
    col->addLayout(row, 1);
    return page;
}

}  // namespace

void galleryPages(QWidget& window, QWidget* kit, const QStringList& args) {
    auto* col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* stack = new QStackedWidget;
    // The order of adding fixes the indexes: kit 0, charts 1, studio 2. The value of first and the
    // tab values below use the same numbers and must change with it.
    stack->addWidget(kit);
    stack->addWidget(chartsPage());
    stack->addWidget(studioPage());
    // indexOf gives -1 for a missing flag, and a flag in last place has no value to read; both
    // leave wanted empty and open the kit. For "gallery --page studio", at is 1 of 3 arguments,
    // wanted is "studio" and first is 2.
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--page")));
    const QString wanted = at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
    const int first = wanted == QStringLiteral("charts") ? 1 : wanted == QStringLiteral("studio") ? 2 : 0;
    stack->setCurrentIndex(first);
    auto tabs = std::make_shared<BqTabs*>(nullptr);
    *tabs = new BqTabs({{0, QStringLiteral("Interface kit")}, {1, QStringLiteral("Charts")}, {2, QStringLiteral("Studio")}}, first,
                       [tabs, stack](QVariant v) {
                           (*tabs)->setValue(v);
                           stack->setCurrentIndex(v.toInt());
                       });
    col->addWidget(*tabs);
    col->addWidget(stack, 1);
}

/*
 * Builds the dialog in which a user searches for a study function, sets its parameters and its
 * place on the chart, and gets back one StudyChoice or nothing. The group and function columns are
 * rebuilt from the search text and group_, while the detail pane is rebuilt from selected_,
 * fields_, place_ and error_. A tap on a function runs select(), which changes that state, and
 * then rebuildDetail(), which shows it. confirm() checks the typed values, and both it and
 * cancel() end in finish(), which hands the result to the callback once. openIndicatorPicker()
 * puts the picker on the overlay stack and also reports a dismissal as no choice;
 * showIndicatorPicker() wraps that callback in a coroutine.
 */
#include <bq_charts_finance/indicator_picker.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

using namespace bq_charts_finance;

namespace {

const QString kPopular = QStringLiteral("Popular");
const QString kPatterns = QStringLiteral("Pattern Recognition");

// The rows of the left column, in display order. Apart from kPopular, each string must equal a
// TaFunctionInfo::group exactly, because groupRows() and list() compare them. A backend group that
// is not named here gets no row, and its functions are then reached by search.
const QStringList& groupTable() {
    static const QStringList g = {kPopular,
                                  QStringLiteral("Overlap Studies"),
                                  QStringLiteral("Momentum Indicators"),
                                  QStringLiteral("Volume Indicators"),
                                  QStringLiteral("Volatility Indicators"),
                                  QStringLiteral("Price Transform"),
                                  QStringLiteral("Statistic Functions"),
                                  QStringLiteral("Quant Features"),
                                  QStringLiteral("Cycle Indicators"),
                                  kPatterns,
                                  QStringLiteral("Options and Volatility")};
    return g;
}

// Names looked up with backend_->find() by list(), shown in this order rather than sorted by
// label. A name the backend does not know is skipped there.
const QStringList& popularList() {
    static const QStringList p = {"SMA", "EMA", "BBANDS", "VWAP", "RSI",        "MACD",     "ATR", "STOCH",
                                  "ADX", "OBV", "KC",     "SUPERTREND", "ICHIMOKU", "SAR", "CCI", "MFI"};
    return p;
}

QString exactnessBadge(TaExactness e) {
    return e == TaExactness::doubleDouble ? QStringLiteral("Exact to rounding") : QStringLiteral("Exact");
}

QString exactnessTip(TaExactness e) {
    switch (e) {
        case TaExactness::integer: return QStringLiteral("Exact values (whole numbers and exact comparisons).");
        case TaExactness::rounded: return QStringLiteral("The exact value, as the nearest float64.");
        case TaExactness::doubleDouble: return QStringLiteral("The exact value, rounded once to float64.");
    }
    // Reached only with a value outside the cases above; the badge then gets an empty tooltip.
    return {};
}

// One painted text in a style of the token set, on one line (elided) or
// wrapped onto as many as it needs.
class PickerText : public QWidget {
public:
    using Style = std::function<BqTextStyle(const BqTokens&)>;
    // The style is kept as a function and asked again at each measuring and painting, so the text
    // follows a change of tokens without being rebuilt. Mouse events pass through to the widget
    // behind. The size policy announces height-for-width only when wrapping, since only then does
    // the height depend on the width.
    PickerText(QString text, Style style, bool wrap = false) : text_(std::move(text)), style_(std::move(style)), wrap_(wrap) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QSizePolicy p(QSizePolicy::Preferred, wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
        p.setHeightForWidth(wrap);
        setSizePolicy(p);
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        const BqTextStyle s = style_(BqTokens::of(this));
        // Rounding up and adding one pixel keeps a fractional text width from being cut short and
        // elided at the widget's own preferred size.
        return {static_cast<int>(std::ceil(bqTextWidth(s, text_))) + 1, static_cast<int>(std::ceil(s.lineBox()))};
    }
    // A minimum width of 0 lets a narrow column shrink the text below its full width instead of
    // being forced wider by a long label.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int w) const override {
        if (!wrap_) return sizeHint().height();
        const BqTextStyle s = style_(BqTokens::of(this));
        // Rounds up once for the whole block, not per line: three lines with a line box of 18.75
        // need 56.25, so 57 pixels. paintEvent() steps by the same unrounded box, so the two must
        // change together.
        return static_cast<int>(std::ceil(static_cast<double>(lines(s, w).size()) * s.lineBox()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTextStyle s = style_(BqTokens::of(this));
        if (!wrap_) {
            bqDrawText(p, QRectF(rect()), s, text_);
            return;
        }
        // Lines a line box apart, as the kit measures text.
        const double box = s.lineBox();
        double y = 0;
        for (const QString& line : lines(s, width())) {
            bqDrawText(p, QRectF(0, y, width(), box), s, line);
            y += box;
        }
    }

private:
    // The text broken at blanks into lines no wider than w (a longer word
    // stands alone).
    QStringList lines(const BqTextStyle& s, int w) const {
        // Fills greedily: a word joins the current line while the result still fits w. If two
        // words fit but not three, "aa bb cc" gives "aa bb" when "cc" arrives, and "cc" becomes
        // the new line that is added after the loop.
        QStringList out;
        QString line;
        for (const QString& word : text_.split(u' ')) {
            const QString next = line.isEmpty() ? word : line + u' ' + word;
            if (!line.isEmpty() && bqTextWidth(s, next) > w) {
                out << line;
                line = word;
            } else {
                line = next;
            }
        }
        // Adds the last line, which the loop leaves pending. Empty text still yields one empty
        // line, so heightForWidth() does not fall to zero.
        if (!line.isEmpty() || out.isEmpty()) out << line;
        return out;
    }

private:
    QString text_;
    Style style_;
    bool wrap_;
};

// A vertical rule in the line colour.
class Divider : public QWidget {
public:
    Divider() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), BqTokens::of(this).line); }
};

// Empties a layout so that it can be filled again. Widgets in keep lose only their layout item:
// they stay alive, visible and parented, ready to be added once more. The others are hidden at
// once, because deleteLater() leaves them in place until control returns to the event loop.
void clearLayout(QLayout* l, const std::unordered_set<QWidget*>& keep = {}) {
    while (QLayoutItem* it = l->takeAt(0)) {
        if (QWidget* w = it->widget(); w && !keep.count(w)) {
            w->hide();
            w->deleteLater();  // a row may be in the middle of its own tap
        } else if (QLayout* sub = it->layout()) {
            // Widgets in a nested layout belong to the parent widget, not to that layout, so
            // deleting the layout alone would leave them on screen.
            clearLayout(sub, keep);
        }
        // takeAt() passes the item to the caller. Deleting it frees the item or the nested layout,
        // not the widget it managed.
        delete it;
    }
}

// The scroll area takes ownership of content and stretches it to the viewport's width, so rows
// fill the column and no horizontal bar is needed.
QScrollArea* scroller(QWidget* content) {
    auto* s = new QScrollArea;
    s->setWidget(content);
    s->setWidgetResizable(true);
    s->setFrameShape(QFrame::NoFrame);
    s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    s->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns this property on for the content; earlier, it would
    // be undone and the content would paint over the card's surface.
    content->setAutoFillBackground(false);
    return s;
}

}  // namespace

// Names without an entry are made readable by rule: underscores become blanks and the first letter
// is raised, so "slow_limit" becomes "Slow limit".
QString IndicatorPicker::paramLabel(const QString& name) {
    static const std::map<QString, QString> labels = {
        {QStringLiteral("timeperiod"), QStringLiteral("Period")},
        {QStringLiteral("nbdevup"), QStringLiteral("Upper deviations")},
        {QStringLiteral("nbdevdn"), QStringLiteral("Lower deviations")},
        {QStringLiteral("nbdev"), QStringLiteral("Deviations")},
        {QStringLiteral("matype"), QStringLiteral("Moving average")},
        {QStringLiteral("fastperiod"), QStringLiteral("Fast period")},
        {QStringLiteral("slowperiod"), QStringLiteral("Slow period")},
        {QStringLiteral("signalperiod"), QStringLiteral("Signal period")},
        {QStringLiteral("acceleration"), QStringLiteral("Acceleration")},
        {QStringLiteral("maximum"), QStringLiteral("Maximum")},
        {QStringLiteral("multiplier"), QStringLiteral("Multiplier")},
        {QStringLiteral("annualization"), QStringLiteral("Bars per year")},
    };
    if (const auto it = labels.find(name); it != labels.end()) return it->second;
    QString s = name;
    s.replace(u'_', u' ');
    return s.left(1).toUpper() + s.mid(1);
}

QString IndicatorPicker::inputLabel(const QString& name) {
    if (name == QStringLiteral("x0")) return QStringLiteral("price");
    if (name == QStringLiteral("bid_size")) return QStringLiteral("bid size");
    if (name == QStringLiteral("ask_size")) return QStringLiteral("ask size");
    return name;
}

// The hint under a parameter field. A "matype" is typed as a number, so its note lists what the
// numbers mean; other types show default and range. A default of 14 with bounds 2 and 100 reads
// "default 14 · 2 to 100".
QString IndicatorPicker::noteFor(const TaParamInfo& p) {
    if (p.type == QStringLiteral("matype"))
        return QStringLiteral("0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3");
    return QStringLiteral("default ") + boundText(p.defaultValue) + QStringLiteral(" \u00b7 ") + boundText(p.minimum) +
           QStringLiteral(" to ") + boundText(p.maximum);
}

// Bounds of a thousand million or more, of either sign, count as no practical limit: 0 and 2e9
// read "0 to any". This affects the text only; confirm() still compares with the real bounds.
QString IndicatorPicker::boundText(double v) {
    if (std::fabs(v) >= 1e9) return QStringLiteral("any");
    return numberText(v);
}

// Builds the three columns first and selects afterwards, because list() and highlightedGroup()
// read search_, and the rebuild methods fill groupCol_, fnCol_ and detailCol_. With an initial
// choice the picker edits it: title and confirm button change, and the search field does not take
// the focus.
IndicatorPicker::IndicatorPicker(std::shared_ptr<TaBackend> backend, std::optional<StudyChoice> initial,
                                 bool hasQuotes, Done done, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), editing_(initial.has_value()), hasQuotes_(hasQuotes),
      done_(std::move(done)) {
    setAttribute(Qt::WA_StyledBackground, false);
    const int pad = bqIntPx(14);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(pad, pad, pad, pad);
    outer->setSpacing(bqIntPx(12));

    auto* header = new QHBoxLayout;
    header->setSpacing(bqIntPx(10));
    header->addWidget(new PickerText(title(), [](const BqTokens& t) { return t.text(15, {.height = 1.25, .w = 600}); }));
    auto* count = new PickerText(countLine(), [](const BqTokens& t) { return t.text(12, {.color = t.muted}); });
    header->addWidget(count, 1, Qt::AlignVCenter);
    header->addWidget(new BqIconButton(BqIcons::close, QStringLiteral("Close"), [this] { cancel(); }, 26));
    outer->addLayout(header);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    auto* left = new QWidget;
    left_ = left;
    left->setFixedWidth(bqIntPx(200));
    auto* leftCol = new QVBoxLayout(left);
    leftCol->setContentsMargins(0, 0, bqIntPx(10), 0);
    leftCol->setSpacing(bqIntPx(8));
    search_ = new BqField(QStringLiteral("Search"),
                          {.hint = QStringLiteral("RSI, moving average, volume\u2026"), .autofocus = !editing_});
    leftCol->addWidget(search_);
    auto* groups = new QWidget;
    groupCol_ = new QVBoxLayout(groups);
    groupCol_->setContentsMargins(0, 0, 0, 0);
    groupCol_->setSpacing(0);
    leftCol->addWidget(scroller(groups), 1);
    body->addWidget(left);
    body->addWidget(new Divider);

    auto* fns = new QWidget;
    fnCol_ = new QVBoxLayout(fns);
    fnCol_->setContentsMargins(bqIntPx(6), 0, bqIntPx(6), 0);
    fnCol_->setSpacing(0);
    fnScroll_ = scroller(fns);
    fnScroll_->setFixedWidth(bqIntPx(330));
    body->addWidget(fnScroll_);
    body->addWidget(new Divider);

    detail_ = new QWidget;
    detailCol_ = new QVBoxLayout(detail_);
    detailCol_->setContentsMargins(bqIntPx(16), 0, bqIntPx(4), 0);
    detailCol_->setSpacing(bqIntPx(10));
    body->addWidget(scroller(detail_), 1);
    outer->addLayout(body, 1);

    // A new choice starts on RSI where the backend has it. An edited one starts with its own
    // values and place, and group_ moves to its group so that its row is in the list. When find()
    // returns null nothing is selected here.
    if (!initial) {
        if (const TaFunctionInfo* rsi = backend_->find(QStringLiteral("RSI"))) select(*rsi, {}, std::nullopt);
    } else if (const TaFunctionInfo* f = backend_->find(initial->name)) {
        group_ = f->group;
        select(*f, initial->params, initial->place);
    }
    // Also fires when a group tap clears the text from code, which is how that path gets its
    // rebuild.
    connect(search_->lineEdit(), &QLineEdit::textChanged, this, [this] { rebuildColumns(); });
    // Row heights and column widths follow the interface scale.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        left_->setFixedWidth(bqIntPx(200));
        fnScroll_->setFixedWidth(bqIntPx(330));
        rebuildColumns();
    });
    // select() changes state without touching the layouts, so the first filling of both parts is
    // done here.
    rebuildColumns();
    rebuildDetail();
}

QString IndicatorPicker::title() const {
    return editing_ ? QStringLiteral("Edit indicator") : QStringLiteral("Add an indicator");
}

QString IndicatorPicker::countLine() const {
    return QString::number(backend_->functions().size()) + QStringLiteral(" functions \u00b7 ") + backend_->label();
}

// Leaves out the two plain arithmetic groups. The pointers refer to the backend's own entries, so
// they hold only as long as the backend and its function list do.
std::vector<const TaFunctionInfo*> IndicatorPicker::usable() const {
    std::vector<const TaFunctionInfo*> out;
    for (const TaFunctionInfo& f : backend_->functions())
        if (f.group != QStringLiteral("Math Transform") && f.group != QStringLiteral("Math Operators"))
            out.push_back(&f);
    return out;
}

// Three sources with three orders. Search text overrides the group and matches name or label
// without regard to case, in the backend's order. "Popular" follows popularList(). Any other group
// is sorted by label, with equal labels left in backend order.
std::vector<const TaFunctionInfo*> IndicatorPicker::list() const {
    const QString q = search_->text().trimmed().toLower();
    std::vector<const TaFunctionInfo*> out;
    if (!q.isEmpty()) {
        for (const TaFunctionInfo* f : usable())
            if (f->name.toLower().contains(q) || f->label.toLower().contains(q)) out.push_back(f);
        return out;
    }
    if (group_ == kPopular) {
        for (const QString& n : popularList())
            if (const TaFunctionInfo* f = backend_->find(n)) out.push_back(f);
        return out;
    }
    for (const TaFunctionInfo* f : usable())
        if (f->group == group_) out.push_back(f);
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->label < b->label; });
    return out;
}

bool IndicatorPicker::isChartable(const TaFunctionInfo& f) const { return chartable(f, hasQuotes_); }

std::vector<std::pair<QString, int>> IndicatorPicker::groupRows() const {
    std::vector<std::pair<QString, int>> rows;
    const auto offered = usable();
    for (const QString& g : groupTable()) {
        // "Popular" is not a group of the backend: counting by f->group would find nothing, and
        // the row would be dropped like any other group with a count of zero.
        if (g == kPopular) {
            rows.emplace_back(g, static_cast<int>(popularList().size()));
            continue;
        }
        const auto n = std::count_if(offered.begin(), offered.end(), [&](const auto* f) { return f->group == g; });
        if (n > 0) rows.emplace_back(g, static_cast<int>(n));
    }
    return rows;
}

// A search runs across groups, so no group is marked while there is text. group_ keeps its value
// meanwhile and is marked again when the text is cleared.
QString IndicatorPicker::highlightedGroup() const { return search_->text().isEmpty() ? group_ : QString(); }

// Null when the selected function has no such parameter. The pointer holds until the next
// select(), which replaces the fields.
BqField* IndicatorPicker::paramField(const QString& name) const {
    const auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second;
}

// The row belongs to the current build of the column; the next rebuildColumns() schedules it for
// deletion, so don't hold on to the pointer. The same goes for functionRow().
BqHover* IndicatorPicker::groupRow(const QString& group) const {
    for (const auto& [g, w] : groupRows_)
        if (g == group) return w;
    return nullptr;
}

BqHover* IndicatorPicker::functionRow(const QString& name) const {
    for (const auto& [n, w] : fnRows_)
        if (n == name) return w;
    return nullptr;
}

// Makes info the current function with fresh fields, but does not show them: the caller must
// follow with rebuildDetail(). Parameters missing from values take their default, which matches
// confirm(), where defaults are left out. Names in values that the function lacks are ignored.
void IndicatorPicker::select(const TaFunctionInfo& info, const TaParams& values, std::optional<StudyPlace> place) {
    for (auto& [name, field] : fields_) {
        field->hide();
        field->deleteLater();
    }
    fields_.clear();
    for (const TaParamInfo& p : info.params) {
        const auto it = values.find(p.name);
        const double v = it != values.end() ? it->second : p.defaultValue;
        auto* field = new BqField(paramLabel(p.name), {.note = noteFor(p), .mono = true});
        field->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        field->setText(numberText(v));
        // Every parameter needs its entry here, since rebuildDetail() and confirm() read fields_
        // with at(), which throws on a missing name.
        fields_[p.name] = field;
    }
    // Keeps the address, not a copy, so info must be an entry that lives in the backend and not a
    // temporary.
    selected_ = &info;
    place_ = place.value_or(defaultPlace(info));
    error_.reset();
}

// Replaces all rows of the group and function columns. It can run from within a row's own tap
// handler, which is why clearLayout() defers the deletion.
void IndicatorPicker::rebuildColumns() {
    clearLayout(groupCol_);
    groupRows_.clear();
    const QString highlighted = highlightedGroup();
    for (const auto& [g, n] : groupRows()) {
        const bool on = g == highlighted;
        // The painter and the tap handler outlive this loop, while g refers into the temporary
        // list from groupRows(); hence the copy they capture.
        const QString name = g;
        const QString countText = QString::number(n);
        // The painter captures "on" by value, so a row's highlight is fixed when it is built. A
        // change of group therefore needs a rebuild, not just a repaint.
        auto* row = new BqHover(
            [name, countText, on](QPainter& p, const BqHover& self, bool hovered, bool) {
                const BqTokens& t = BqTokens::of(&self);
                const QRectF r = QRectF(self.rect());
                if (on || hovered) {
                    QPainterPath path;
                    path.addRoundedRect(r.adjusted(0, 1, 0, -1), bqPx(4), bqPx(4));
                    p.setRenderHint(QPainter::Antialiasing);
                    p.fillPath(path, on ? t.accentSoft() : t.hover);
                }
                const double pad = bqPx(8);
                const BqTextStyle cs = t.mono(11, {.color = t.muted});
                const double cw = bqTextWidth(cs, countText);
                // The name ends before the count begins. In a row 190 wide with a count 14 wide,
                // at unit scale, the name runs from 8 to 162 and the count starts at 168, leaving
                // a gap of 6.
                bqDrawText(p, r.adjusted(pad, 0, -pad - cw - bqPx(6), 0),
                           t.text(12.5, {.color = on ? t.accent : t.ink, .w = on ? 600 : 400}), name);
                bqDrawText(p, QRectF(r.right() - pad - cw, r.top(), cw + 1, r.height()), cs, countText);
            },
            {.onTap =
                 [this, name] {
                     // Must be set before the text is cleared, because textChanged rebuilds the
                     // columns immediately and reads group_. The two branches make sure that
                     // exactly one of the paths rebuilds.
                     group_ = name;
                     if (search_->text().isEmpty()) rebuildColumns();
                     else search_->setText(QString());  // rebuilds through textChanged
                 },
             .tooltip = QString(),
             .focusable = true});
        row->setFixedHeight(bqIntPx(28));
        groupCol_->addWidget(row);
        groupRows_.emplace_back(g, row);
    }
    groupCol_->addStretch(1);

    clearLayout(fnCol_);
    fnRows_.clear();
    listed_ = list();
    if (listed_.empty()) {
        fnCol_->addWidget(new PickerText(QStringLiteral("No indicator matches"),
                                         [](const BqTokens& t) { return t.text(12.5, {.color = t.muted}); }));
    }
    for (const TaFunctionInfo* f : listed_) {
        const bool can = isChartable(*f);
        // Unlike a group row, this painter reads selected_ at paint time, so moving the selection
        // needs only update() on the rows. It captures f as a pointer into the backend, which must
        // outlive the row.
        auto* row = new BqHover(
            [this, f, can](QPainter& p, const BqHover& self, bool hovered, bool) {
                const BqTokens& t = BqTokens::of(&self);
                const bool sel = selected_ && selected_->index == f->index;
                const QRectF r = QRectF(self.rect());
                if (sel || hovered) {
                    QPainterPath path;
                    path.addRoundedRect(r.adjusted(0, 1, 0, -1), bqPx(4), bqPx(4));
                    p.setRenderHint(QPainter::Antialiasing);
                    p.fillPath(path, sel ? t.accentSoft() : t.hover);
                }
                const double pad = bqPx(8), cell = bqPx(92);
                const QColor nameColor = !can ? t.faint : sel ? t.accent : t.ink;
                bqDrawText(p, QRectF(r.left() + pad, r.top(), cell - bqPx(6), r.height()),
                           t.mono(11.5, {.color = nameColor, .w = sel ? 600 : 500}), f->name);
                bqDrawText(p, r.adjusted(pad + cell, 0, -pad, 0), t.text(12.5, {.color = can ? t.ink2 : t.faint}),
                           f->label);
            },
            {.onTap = can ? std::function<void()>([this, f] {
                 // The order matters: the repaint and the detail pane both read what select()
                 // sets. The rows are repainted rather than rebuilt, so the list keeps its scroll
                 // position.
                 select(*f, {}, std::nullopt);
                 for (const auto& [n, w] : fnRows_) w->update();
                 rebuildDetail();
             })
                          : std::function<void()>(),
             .tooltip = QString(),
             .focusable = true});
        row->setFixedHeight(bqIntPx(30));
        fnCol_->addWidget(row);
        fnRows_.emplace_back(f->name, row);
    }
    fnCol_->addStretch(1);
}

// Pattern functions offer markers and nothing else; all others choose between the price pane and a
// pane of their own. With nothing selected the list is empty.
std::vector<std::pair<StudyPlace, QString>> IndicatorPicker::placeOptions() const {
    if (!selected_) return {};
    if (selected_->group == kPatterns) return {{StudyPlace::markers, QStringLiteral("Markers on the bars")}};
    return {{StudyPlace::overlay, QStringLiteral("On the price pane")},
            {StudyPlace::pane, QStringLiteral("In its own pane")}};
}

QString IndicatorPicker::description() const { return description_; }

// Rebuilds the right column from the current state, after a selection or after confirm() has
// refused a value. The parameter fields are carried over instead of recreated, so what the user
// typed survives an error message.
void IndicatorPicker::rebuildDetail() {
    std::unordered_set<QWidget*> keep;
    for (const auto& [n, f] : fields_) keep.insert(f);
    clearLayout(detailCol_, keep);
    // The widgets behind these two pointers have just been scheduled for deletion, so they are
    // reset before the early return below can leave them dangling.
    placeChoice_ = nullptr;
    confirm_ = nullptr;
    description_.clear();
    if (!selected_) {
        detailCol_->addStretch(1);
        return;
    }
    const TaFunctionInfo& f = *selected_;
    const bool can = isChartable(f);
    detailCol_->addWidget(new PickerText(f.label, [](const BqTokens& t) { return t.text(16, {.height = 1.25, .w = 600}); }));
    auto* meta = new QWidget;
    auto* metaRow = new QHBoxLayout(meta);
    metaRow->setContentsMargins(0, 0, 0, 0);
    metaRow->setSpacing(bqIntPx(8));
    metaRow->addWidget(new PickerText(f.name, [](const BqTokens& t) { return t.mono(12, {.color = t.ink, .w = 500}); }));
    metaRow->addWidget(new PickerText(f.group, [](const BqTokens& t) { return t.text(12, {.color = t.muted}); }));
    auto* badge = new BqBadge(exactnessBadge(f.exactness), BqTone::ok, true);
    badge->setToolTip(exactnessTip(f.exactness));
    metaRow->addWidget(badge);
    metaRow->addStretch(1);
    detailCol_->addWidget(meta);

    if (f.params.empty()) {
        detailCol_->addWidget(new PickerText(QStringLiteral("No parameters."),
                                             [](const BqTokens& t) { return t.text(12.5, {.color = t.ink2}); }));
    }
    for (const TaParamInfo& p : f.params) {
        BqField* field = fields_.at(p.name);
        detailCol_->addWidget(field);
        field->show();
    }

    detailCol_->addSpacing(bqIntPx(2));
    detailCol_->addWidget(new PickerText(QStringLiteral("Draw"), [](const BqTokens& t) {
        return t.text(12, {.color = t.ink2, .w = 500});
    }));
    std::vector<BqChoice> options;
    for (const auto& [place, label] : placeOptions()) options.push_back({static_cast<int>(place), label});
    placeChoice_ = new BqSegmented(options, static_cast<int>(place_), [this](QVariant v) {
        // place_ holds the answer outside the control, so a rebuild after a refused value starts
        // the new control on the same place.
        place_ = static_cast<StudyPlace>(v.toInt());
        if (placeChoice_) placeChoice_->setValue(v);
    });
    auto* placeRow = new QHBoxLayout;
    placeRow->addWidget(placeChoice_);
    placeRow->addStretch(1);
    detailCol_->addLayout(placeRow);

    QStringList sentences;
    QStringList inputs;
    for (const QString& i : f.inputs) inputs << inputLabel(i);
    sentences << QStringLiteral("Inputs: ") + inputs.join(QStringLiteral(", ")) + u'.';
    try {
        // Asked by name alone, so the number belongs to the default parameters and does not follow
        // what is typed in the fields.
        const int lb = backend_->lookback(f.name);
        sentences << QStringLiteral("First value after ") + QString::number(lb) +
                         QStringLiteral(" bars (default parameters).");
    } catch (...) {
        // Without a look-back the sentence is left out.
    }
    if (f.streams()) sentences << QStringLiteral("Updates bar by bar on live data.");
    if (!can) sentences << QStringLiteral("Needs data this chart does not have (a second series or quotes).");
    description_ = sentences.join(u' ');
    detailCol_->addWidget(
        new PickerText(description_, [](const BqTokens& t) { return t.text(12.5, {.color = t.muted}); }, true));

    if (error_) detailCol_->addWidget(new BqNote(*error_, BqTone::bad));

    detailCol_->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(bqIntPx(8));
    buttons->addStretch(1);
    buttons->addWidget(new BqButton(QStringLiteral("Cancel"), [this] { cancel(); }, {.kind = BqButtonKind::secondary}));
    // A function that cannot be charted gets an empty handler, as its row does. It can still be
    // the selected one, for instance when an existing choice is edited, so confirm() checks again.
    confirm_ = new BqButton(editing_ ? QStringLiteral("Apply") : QStringLiteral("Add to chart"),
                            can ? std::function<void()>([this] { confirm(); }) : std::function<void()>(),
                            {.kind = BqButtonKind::primary});
    buttons->addWidget(confirm_);
    detailCol_->addLayout(buttons);
}

// Validates the fields in the function's parameter order and stops at the first bad one, showing
// its message and leaving the picker open. The callback is reached only when all values pass.
void IndicatorPicker::confirm() {
    if (!selected_ || !isChartable(*selected_)) return;
    TaParams values;
    for (const TaParamInfo& p : selected_->params) {
        bool ok = false;
        const double v = fields_.at(p.name)->text().trimmed().toDouble(&ok);
        const bool real = p.type == QStringLiteral("real");
        // The finite test is needed because NaN passes both range comparisons. Any type but "real"
        // must be whole: with bounds 2 to 100, 14 passes, while 14.5 differs from its floor of 14
        // and is refused. Empty text fails through ok.
        if (!ok || !std::isfinite(v) || v < p.minimum || v > p.maximum || (!real && v != std::floor(v))) {
            error_ = paramLabel(p.name) + QStringLiteral(": ") +
                     (real ? QStringLiteral("a number") : QStringLiteral("a whole number")) +
                     QStringLiteral(" from ") + boundText(p.minimum) + QStringLiteral(" to ") + boundText(p.maximum);
            rebuildDetail();
            return;
        }
        // The choice carries only values that differ from the defaults, so an empty map means all
        // defaults; select() fills them in again when the choice is edited.
        if (v != p.defaultValue) values[p.name] = v;
    }
    finish(StudyChoice(selected_->name, values, place_));
}

void IndicatorPicker::cancel() { finish(std::nullopt); }

// Delivers at most one result. The callback is moved to a local and done_ cleared before the call,
// so a second call during or after it does nothing, and the function object stays alive even if
// the callback brings the picker down.
void IndicatorPicker::finish(std::optional<StudyChoice> choice) {
    if (!done_) return;
    Done d = std::move(done_);
    done_ = nullptr;
    d(std::move(choice));
}

namespace bq_charts_finance {

namespace {

// The card behind the picker, and its size inside the window: inset 32 from
// every edge, at most 980 by 640.
class PickerCard : public QWidget {
public:
    explicit PickerCard(QWidget* window) : window_(window) {
        if (window_) window_->installEventFilter(this);
        connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] { fit(); });
    }
    // Example at unit scale: in a window of 1000 by 600 the two insets take 64, giving 936 by 536;
    // from 1044 by 704 upwards the card stays at 980 by 640. The lower limit of 0 covers a window
    // smaller than the insets. Does nothing once the window is gone.
    void fit() {
        if (!window_) return;
        const int inset = 2 * bqIntPx(32);
        setFixedSize(std::max(0, std::min(bqIntPx(980), window_->width() - inset)),
                     std::max(0, std::min(bqIntPx(640), window_->height() - inset)));
        // The layer centres its content by the size hint; it may have placed
        // the card before this resize.
        if (auto* layer = qobject_cast<BqOverlayLayer*>(parentWidget())) layer->fit();
    }
    // Reports the size fit() has set; the default hint would come from the picker's layout and
    // mislead the centring.
    QSize sizeHint() const override { return size(); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == window_ && e->type() == QEvent::Resize) fit();
        // The event is only watched, so the window still handles its own resize.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const BqTokens& t = BqTokens::of(this);
        QPainterPath path;
        // The half-pixel inset puts the one-pixel outline on whole pixels inside the card; on the
        // bare edge half of it would be cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(8), bqPx(8));
        p.fillPath(path, t.surface);
        p.setPen(QPen(t.border, 1));
        p.drawPath(path);
    }

private:
    QPointer<QWidget> window_;
};

// Turns the callback into a signal that a coroutine can await. Having Q_OBJECT in a source file is
// what makes the moc include at the end necessary.
class PickerWaiter : public QObject {
    Q_OBJECT
signals:
    void done();
};

}  // namespace

// Calls done once whichever way the dialog ends: a choice, a cancel, a dismissal or the
// destruction of the layer. It returns without waiting, with the layer, or with null when nothing
// could be shown, in which case done has already run.
BqOverlayLayer* openIndicatorPicker(QWidget* context, std::shared_ptr<TaBackend> backend,
                                    std::optional<StudyChoice> initial, bool hasQuotes, IndicatorPicker::Done done) {
    if (!context || !backend) {
        // Nowhere to show it, or nothing to pick from: nothing is chosen.
        if (done) done(std::nullopt);
        return nullptr;
    }
    // Shared by all copies of answer, which sit in the picker's callback and in two signal
    // connections, so the first to arrive settles the result for the rest.
    auto answered = std::make_shared<bool>(false);
    auto finish = std::make_shared<IndicatorPicker::Done>(std::move(done));
    // Called with the choice, or with null for nothing.
    auto answer = [answered, finish](const StudyChoice* v) {
        if (*answered) return;
        *answered = true;
        std::optional<StudyChoice> result;
        if (v) result.emplace(*v);
        if (*finish) (*finish)(std::move(result));
    };
    QWidget* window = context ? context->window() : nullptr;
    auto* card = new PickerCard(window);
    // The picker wears the scheme of the screen that opened it.
    BqTokens::setScope(card, &BqTokens::of(context));
    // The picker's callback is created before the layer exists, so it gets this shared slot,
    // filled after push(). As a QPointer it turns null if the layer goes first.
    auto guard = std::make_shared<QPointer<BqOverlayLayer>>();
    auto* picker = new IndicatorPicker(std::move(backend), std::move(initial), hasQuotes,
                                       [answer, guard](std::optional<StudyChoice> v) {
                                           // Answers before closing: the signals that closing sets
                                           // off would otherwise report "nothing" first and the
                                           // choice would be lost.
                                           answer(v ? &*v : nullptr);
                                           if (*guard) (*guard)->close();
                                       });
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(picker);
    card->fit();
    BqOverlayLayer* layer = BqOverlayStack::of(context)->push(card);
    *guard = layer;
    QObject::connect(layer, &BqOverlayLayer::dismissed, [answer] { answer(nullptr); });
    // Covers a layer that is destroyed without being dismissed, as when its window goes away.
    // After an earlier answer it has no effect.
    QObject::connect(layer, &QObject::destroyed, [answer] { answer(nullptr); });
    layer->fit();
    return layer;
}

// Awaits the picker without a nested event loop and completes with the choice, or with none if the
// dialog ended without one.
QCoro::Task<std::optional<StudyChoice>> showIndicatorPicker(QWidget* context, std::shared_ptr<TaBackend> backend,
                                                            std::optional<StudyChoice> initial, bool hasQuotes) {
    // The answer may come after the awaiting frame is gone: the callback
    // touches only shared state and a guarded waiter.
    struct State {
        bool finished = false;
        std::optional<StudyChoice> result;
    };
    auto state = std::make_shared<State>();
    auto waiter = std::make_unique<PickerWaiter>();
    QPointer<PickerWaiter> w(waiter.get());
    openIndicatorPicker(context, std::move(backend), std::move(initial), hasQuotes,
                        [w, state](std::optional<StudyChoice> v) {
                            state->result = std::move(v);
                            state->finished = true;
                            if (w) emit w->done();
                        });
    // The callback may already have run inside openIndicatorPicker(), as it does without a context
    // or backend. Its signal is then past, and awaiting it would not end.
    if (!state->finished) co_await qCoro(waiter.get(), &PickerWaiter::done);
    co_return state->result;
}

}  // namespace bq_charts_finance

#include "indicator_picker.moc"

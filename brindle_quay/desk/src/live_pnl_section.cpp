/*
 * Shows the day's profit and loss page: headline figures, open positions, an account chart,
 * analysis panes, a trade log and a note. PnlPane::refresh drives it: it waits until the summary
 * or the pnl answer is loaded, has build create the widgets once, then pushes the current answers
 * into them. For the chart, ibkrTickRefs merges the live ticks with those of the answer, and
 * pnlSamples reduces them to pairs of time and value. The merge hands out pointers into both
 * inputs, so these must stay unchanged until the samples are made.
 */
#include <bq_desk/input_cells.h>
#include <bq_desk/live_pnl_section.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <bq_api/format.h>
#include <bq_charts_finance/live_pnl.h>
#include <bq_core/datetime.h>
#include <bq_design_system/display.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/icons.h>

#include <bq_app/app_controller.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/pnl_panes.h>
#include <bq_desk/scaling_card.h>
#include <bq_desk/trade_log.h>
#include <bq_desk/desk_sections.h>
#include <bq_app/screen_ids.h>
#include <bq_app/screen_registry.h>

namespace bq::gd {

using inputs::at;

namespace {

bool isIbkr(const Json& tick) {
    const Json& b = at(tick, "broker");
    return b.is_string() && b.get_ref<const std::string&>() == "ibkr";
}

std::optional<std::int64_t> microsOf(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return bq_core::parseIsoMicros(value.get_ref<const std::string&>());
}

// A value line over a caption line, each at most two lines with an ellipsis.
struct Two {
    QString value, caption;
    bool mono = false;
    std::optional<QColor> tone = std::nullopt;
    bool right = false;
};

QString elided(const QFontMetricsF& fm, const QString& s, double width, int lines) {
    // Greedy word wrap into at most `lines`, the last one elided.
    QStringList words = s.split(QLatin1Char(' '));
    QStringList out;
    QString cur;
    for (int i = 0; i < words.size(); ++i) {
        const QString next = cur.isEmpty() ? words[i] : cur + QLatin1Char(' ') + words[i];
        // A word that starts a line is accepted even when it is wider than the cell; without that,
        // an empty line would be pushed ahead of it.
        if (fm.horizontalAdvance(next) <= width || cur.isEmpty()) {
            cur = next;
            continue;
        }
        out << cur;
        cur = words[i];
        if (out.size() == lines - 1) {
            cur = words.mid(i).join(QLatin1Char(' '));
            break;
        }
    }
    if (!cur.isEmpty()) out << fm.elidedText(cur, Qt::ElideRight, width);
    return out.join(QLatin1Char('\n'));
}

void paintTwo(QPainter& p, const BqCellContext& c, const Two& two) {
    const BqTokens& tk = *c.tokens;
    const BqTextStyle top = two.mono ? tk.mono(14, {.color = two.tone.value_or(tk.ink)})
                                     : tk.text(14, {.color = two.tone.value_or(tk.ink), .w = 500});
    const BqTextStyle bottom = tk.text(12, {.color = tk.muted});
    const Qt::Alignment h = two.right ? Qt::AlignRight : Qt::AlignLeft;
    const QFont tf = top.font(), bf = bottom.font();
    const QString a = elided(QFontMetricsF(tf), two.value, c.rect.width(), 2);
    const QString b = elided(QFontMetricsF(bf), two.caption, c.rect.width(), 2);
    const double ah = top.lineBox() * (a.count(QLatin1Char('\n')) + 1);
    const double bh = b.isEmpty() ? 0 : bottom.lineBox() * (b.count(QLatin1Char('\n')) + 1);
    // The two texts are centred by their combined height: 20 and 16 in a cell 54 high start 9
    // below its top. When they need more than the cell has, the offset is held at 0, so the value
    // keeps its top in view and the surplus runs off below.
    double y = c.rect.top() + std::max(0.0, (c.rect.height() - ah - bh) / 2);
    p.setFont(tf);
    p.setPen(top.color);
    p.drawText(QRectF(c.rect.left(), y, c.rect.width(), ah), h | Qt::AlignVCenter, a);
    y += ah;
    if (b.isEmpty()) return;
    p.setFont(bf);
    p.setPen(bottom.color);
    p.drawText(QRectF(c.rect.left(), y, c.rect.width(), bh), h | Qt::AlignVCenter, b);
}

std::int64_t nowMicros() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

}  // namespace

// Turns ticks into chart points of milliseconds and day result, in the order given. A tick without
// a readable time or a finite number is skipped, and so is one that is not later than the last
// point kept, which leaves the times strictly increasing. Ticks at 10:00, 10:05, 10:05 and 10:03
// give two points, the first 10:05 winning.
std::vector<std::pair<double, double>> pnlSamples(const std::vector<const Json*>& ticks) {
    std::vector<std::pair<double, double>> out;
    out.reserve(ticks.size());
    for (const Json* tick : ticks) {
        const std::optional<std::int64_t> us = microsOf(at(*tick, "ts"));
        if (!us) continue;
        const std::optional<double> v = d(at(*tick, "day_pnl"));
        if (!v || !std::isfinite(*v)) continue;
        // Milliseconds rounded down, also before 1970.
        const std::int64_t ms = *us / 1000 - ((*us % 1000) < 0 ? 1 : 0);
        // Integer division cuts towards zero, hence the correction above: -1500 microseconds
        // divide to -1 with a negative remainder and become -2.
        const double time = static_cast<double>(ms);
        // ibkrTickRefs orders by text, and texts with different UTC offsets can sort against their
        // real time; this test works on the parsed time.
        if (!out.empty() && time <= out.back().first) continue;
        out.emplace_back(time, *v);
    }
    return out;
}

std::vector<std::pair<double, double>> pnlSamples(const std::vector<Json>& ticks) {
    std::vector<const Json*> refs;
    refs.reserve(ticks.size());
    for (const Json& t : ticks) refs.push_back(&t);
    return pnlSamples(refs);
}

namespace {

// A view into the tick's own string, valid only while that tick stays in place; empty when "ts" is
// no text.
std::string_view timeText(const Json& tick) {
    const Json& ts = at(tick, "ts");
    return ts.is_string() ? std::string_view(ts.get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

// Merges the IBKR ticks of the live state and of the section into one ordered list without copying
// them. The result points into both arguments, so neither may be changed or destroyed while it is
// in use. Three live ticks and three section ticks, two of them equal to live ones, give four.
std::vector<const Json*> ibkrTickRefs(const std::vector<Json>& live, const Json& sectionTicks) {
    // The live state holds the section's ticks too: a section tick equal to a
    // live one is the same snapshot and counts once.
    std::vector<std::pair<std::string_view, const Json*>> keyed;
    keyed.reserve(live.size() + (sectionTicks.is_array() ? sectionTicks.size() : 0));
    // Indexes the live ticks, so a section tick is compared in full just with live ticks of the
    // same time text and not with the whole list. Repeats within one source are not removed.
    std::unordered_multimap<std::string_view, const Json*> byTime;
    for (const Json& t : live)
        if (isIbkr(t)) {
            keyed.emplace_back(timeText(t), &t);
            if (sectionTicks.is_array()) byTime.emplace(keyed.back().first, &t);
        }
    if (sectionTicks.is_array())
        for (const Json& t : sectionTicks) {
            if (!t.is_object() || !isIbkr(t)) continue;
            const std::string_view ts = timeText(t);
            const auto [from, to] = byTime.equal_range(ts);
            bool repeat = false;
            for (auto it = from; it != to && !repeat; ++it) repeat = *it->second == t;
            // The same time with different content counts as another snapshot and is kept. It
            // lands after the live one, because live ticks are added first and the sort is stable,
            // so pnlSamples takes the live value when both are usable.
            if (!repeat) keyed.emplace_back(ts, &t);
        }
    // Plain text order of "ts"; a tick without a text time sorts first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const Json*> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(k.second);
    return out;
}

std::vector<Json> ibkrTicks(const std::vector<Json>& live, const Json& sectionTicks) {
    std::vector<Json> out;
    for (const Json* t : ibkrTickRefs(live, sectionTicks)) out.push_back(*t);
    return out;
}

QString sinceText(const Json& opened) {
    if (opened.is_null()) return kDash;
    const QString s = clock(opened);
    // The ET suffix is added only when clock gives something other than the text t gives;
    // otherwise no zone is claimed for it.
    return s == t(opened) ? s : s + QStringLiteral(" ET");
}

// Time since opening in whole units, cut and not rounded: 59 minutes give "59 min", 125 give "2 h
// 5 min" and 4000 give "2 d 18 h". An opening that is no readable time gives an empty text, and
// paintTwo then leaves the caption out and centres the first line alone.
QString heldText(const Json& opened, std::int64_t now) {
    const std::optional<std::int64_t> from = microsOf(opened);
    if (!from) return {};
    // An opening time ahead of this machine's clock (skew) reads as just opened.
    const std::int64_t minutes = std::max<std::int64_t>(0, (now - *from) / 60000000);
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    // Beyond two days the hours read as days and hours.
    if (minutes < 48 * 60) return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    return QStringLiteral("%1 d %2 h").arg(minutes / (24 * 60)).arg(minutes / 60 % 24);
}

// A supplies the first figure and P the others. A missing member reads as null, so an answer with
// nothing in it still yields all six figures, in the same order.
std::vector<BqMetric> pnlMetrics(const BqTokens& tk, const Json& A, const Json& P, const QString& paperAccount) {
    const Json& by = m(at(P, "by_book"));
    const Json& paper = m(at(by, "paper"));
    const Json& shadow = m(at(by, "shadow"));
    const Json& tests = m(at(P, "tests"));
    const Json& hedge = m(at(P, "hedge_attribution"));
    const Json& k9 = m(at(P, "k9_switch"));
    auto countOf = [](const Json& o) {
        const Json& v = at(o, "n");
        return v.is_null() ? QStringLiteral("0") : textOf(v);
    };
    // Only a boolean true counts as trading. A missing, null or textual value reads as stopped, so
    // the figure shows "On" in the bad tone until an answer says otherwise.
    const bool trading = at(k9, "trading").is_boolean() && at(k9, "trading").get<bool>();
    std::vector<BqMetric> out;
    const QString account = paperAccount.isEmpty() ? QString() : QStringLiteral(" (") + paperAccount + QStringLiteral(")");
    out.push_back({QStringLiteral("IBKR day P&L"), usd(at(A, "day_pnl"), true),
                   QStringLiteral("The IBKR paper account's result today, test orders included"),
                   QStringLiteral("What the IBKR paper account") + account +
                       QStringLiteral(" made or lost today, including test orders \u00b7 Delayed 15 min"),
                   toneOf(tk, at(A, "day_pnl"))});
    out.push_back({QStringLiteral("K9 paper book"), usd(orZero(paper, "pnl"), true),
                   QStringLiteral("K9 trades that filled at IBKR, at real prices \u00b7 ") + countOf(paper) +
                       QStringLiteral(" trades"),
                   std::nullopt, toneOf(tk, at(paper, "pnl"))});
    out.push_back({QStringLiteral("K9 shadow book"), usd(orZero(shadow, "pnl"), true),
                   QStringLiteral("Every other K9 signal, at our own prices \u00b7 ") + countOf(shadow) +
                       QStringLiteral(" signals"),
                   std::nullopt, toneOf(tk, at(shadow, "pnl"))});
    out.push_back({QStringLiteral("Test orders"), usd(orZero(tests, "pnl"), true),
                   QStringLiteral("IBKR test battery, not the strategy \u00b7 ") + countOf(tests) + QStringLiteral(" fills"),
                   std::nullopt, toneOf(tk, at(tests, "pnl"))});
    out.push_back({QStringLiteral("Hedge (account)"), usd(orZero(hedge, "hedge_pnl"), true),
                   QStringLiteral("Stock traded to offset K9's option risk, on the account"), std::nullopt,
                   toneOf(tk, at(hedge, "hedge_pnl"))});
    out.push_back({QStringLiteral("Manual off switch"), trading ? QStringLiteral("Not on") : QStringLiteral("On"),
                   trading ? QStringLiteral("Owner only \u00b7 K9 may trade (new trades stop at 15:30 ET)")
                           : QStringLiteral("Owner only \u00b7 K9 is stopped until the owner turns it off"),
                   QStringLiteral("Manual off switch (owner only). ") + text(k9, "text") + QStringLiteral(" ") +
                       text(k9, "why"),
                   trading ? tk.ok : tk.bad});
    return out;
}

QString accountTitle(const Json& A) {
    QString title = QStringLiteral("IBKR paper account P&L through the day (every 5 minutes) \u00b7 account value ") +
                    usd(at(A, "equity")) + QStringLiteral(" in paper money");
    // The age becomes part of the title, so while the gateway is down the title changes as time
    // passes, and refresh builds a new frame whenever it does.
    if (at(A, "gateway_state").is_string() && text(A, "gateway_state") == QLatin1String("down"))
        title += QStringLiteral(" \u00b7 last update ") + bq_api::bqAgo(Json(text(A, "ts").toStdString()));
    return title;
}

// --- Open positions ------------------------------------------------------------------

OpenPositions::OpenPositions(const Json& data, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnlOpenPositions"));
    // Makes a cell painter from a function that describes a row as a Two. f is captured by value
    // because the columns keep the painter after the constructor has returned.
    const auto two = [](std::function<Two(const Json&)> f) {
        return [f](QPainter& p, const BqCellContext& c, const Json& r) { paintTwo(p, c, f(r)); };
    };
    std::vector<BqColumn<Json>> cols = {
        {.label = QStringLiteral("Position"), .text = [](const Json& r) { return text(r, "what"); },
         .cell = two([](const Json& r) { return Two{text(r, "what"), text(r, "why")}; }), .flex = 3,
         .tooltip = QStringLiteral("What we hold, and why")},
        {.label = QStringLiteral("Entry"), .text = [](const Json& r) { return n(at(r, "entry")); },
         .cell = two([](const Json& r) { return Two{n(at(r, "entry")), QStringLiteral("per share"), true, {}, true}; }),
         .numeric = true, .tooltip = QStringLiteral("Price paid or received per share when it was opened")},
        {.label = QStringLiteral("Now"), .text = [](const Json& r) { return n(at(r, "current")); },
         .cell = two([](const Json& r) { return Two{n(at(r, "current")), QStringLiteral("per share"), true, {}, true}; }),
         .numeric = true, .tooltip = QStringLiteral("Its price now per share (IBKR, delayed 15 min)")},
        {.label = QStringLiteral("Unrealised"), .text = [](const Json& r) { return usd(at(r, "unrealized_pnl"), true); },
         .cell =
             [](QPainter& p, const BqCellContext& c, const Json& r) {
                 // Calls paintTwo directly because the tone comes from the tokens in the cell
                 // context, which a function passed to two does not receive.
                 paintTwo(p, c, Two{usd(at(r, "unrealized_pnl"), true), QStringLiteral("if closed now"), true,
                                    toneOf(*c.tokens, at(r, "unrealized_pnl")), true});
             },
         .numeric = true, .tooltip = QStringLiteral("What it would make or lose if closed at the current price")},
        {.label = QStringLiteral("Held"), .text = [](const Json& r) { return text(r, "opened"); },
         .cell = two([](const Json& r) {
             // The clock is read while painting, so the held time moves on with a repaint and not
             // only with new data.
             return Two{sinceText(at(r, "opened")), heldText(at(r, "opened"), nowMicros())};
         }),
         .tooltip = QStringLiteral("When it was opened (New York time) and for how long")},
        {.label = QStringLiteral("Closes"), .text = [](const Json& r) { return text(r, "closes"); },
         .cell =
             [](QPainter& p, const BqCellContext& c, const Json& r) {
                 const BqTextStyle s = c.tokens->text(12.5, {.color = c.tokens->ink2});
                 p.setFont(s.font());
                 p.setPen(s.color);
                 p.drawText(c.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                            elided(QFontMetricsF(s.font()), text(r, "closes"), c.rect.width(), 4));
             },
         .flex = 2, .tooltip = QStringLiteral("What will close it")},
        {.label = QStringLiteral("Hedge"), .text = [](const Json& r) { return text(r, "hedge_shares"); },
         .cell = two([](const Json& r) {
             const Json& h = at(r, "hedge_shares");
             // No recorded hedge shows a dash, while a recorded 0 still reads "0 sh".
             if (h.is_null()) return Two{kDash, QStringLiteral("none"), true, {}, true};
             return Two{textOf(h) + QStringLiteral(" sh"), QStringLiteral("against it"), true, {}, true};
         }),
         .numeric = true, .tooltip = QStringLiteral("Shares held against it to offset the stock risk")},
    };
    table_ = new BqTable<Json>(std::move(cols), {}, {.minWidth = 1000, .rowHeight = 54});
    empty_ = new QLabel;
    empty_->setObjectName(QStringLiteral("pnlPositionsEmpty"));
    empty_->setWordWrap(true);
    empty_->setContentsMargins(bqIntPx(12), bqIntPx(10), bqIntPx(12), bqIntPx(10));
    auto* content = new QWidget;
    auto* cc = new QVBoxLayout(content);
    cc->setContentsMargins(0, 0, 0, 0);
    cc->addWidget(empty_);
    cc->addWidget(table_);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(pane(QStringLiteral("Open positions now (IBKR paper)"), content,
                        {.badge = QStringLiteral("Delayed 15 min")}));
    setData(data);
}

// isHidden tells only whether the label itself was hidden; isVisible would also be false while the
// page around it is not on screen.
QString OpenPositions::emptyText() const { return empty_->isHidden() ? QString() : empty_->text(); }

void OpenPositions::restyle() {
    const BqTokens& tk = BqTokens::read(this);
    bqSetLabelStyle(empty_, tk.text(13, {.color = tk.ink2}));
}

void OpenPositions::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) restyle();
}

void OpenPositions::setData(const Json& data) {
    std::vector<Json> rows = inputs::rowsOf(data, "rows");
    restyle();
    // Taken before rows is moved into the table below. It decides which of the label and the table
    // is shown, so exactly one of them is.
    const bool none = rows.empty();
    empty_->setText(at(data, "empty").is_null() ? QStringLiteral("No open positions.") : text(data, "empty"));
    empty_->setVisible(none);
    table_->setVisible(!none);
    table_->setRows(std::move(rows));
}

// --- The pane -------------------------------------------------------------------------

PnlPane::PnlPane(DeskLive& live, QWidget* parent) : DeskPane(live, parent) {
    setObjectName(QStringLiteral("deskPnlPane"));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    refresh();
}

// Repeats the text refresh gives to chartEmpty_, so the two literals have to be changed together.
QString PnlPane::emptyChartText() const {
    return chartEmpty_ ? QStringLiteral("Draws itself as the 5-minute account snapshots arrive (market hours).")
                       : QString();
}

bool PnlPane::analysisSideBySide() const {
    return analysis_ && analysis_->direction() == QBoxLayout::LeftToRight;
}

void PnlPane::changeEvent(QEvent* e) {
    DeskPane::changeEvent(e);
    if (e->type() == QEvent::PaletteChange && note_) {
        const BqTokens& tk = BqTokens::read(this);
        bqSetLabelStyle(note_, tk.text(12, {.color = tk.muted, .height = 1.4}));
    }
}

void PnlPane::resizeEvent(QResizeEvent* e) {
    DeskPane::resizeEvent(e);
    placeAnalysis();
}

// Puts the two analysis columns side by side from a scaled width of 1100, shared 3 to 2, and one
// above the other below that. It runs at the end of build and on every resize, and returns early
// when the direction already fits, so ordinary resizing leaves the layout alone. The stacked start
// made in build needs no stretch set, since 0 is the default.
void PnlPane::placeAnalysis() {
    if (!analysis_) return;
    const bool wide = width() >= bqPx(1100);
    const auto dir = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (analysis_->direction() == dir) return;
    analysis_->setDirection(dir);
    analysis_->setStretch(0, wide ? 3 : 0);
    analysis_->setStretch(1, wide ? 2 : 0);
}

// Creates the widgets once, with empty data; refresh calls it when the first answer is loaded and
// fills them straight after. Resize and palette events can arrive before that, which is why their
// handlers test the pointers set here.
void PnlPane::build() {
    const BqTokens& tk = BqTokens::read(this);
    body_ = new QWidget(this);
    bodyCol_ = new QVBoxLayout(body_);
    bodyCol_->setContentsMargins(0, 0, 0, 0);
    bodyCol_->setSpacing(bqIntPx(14));
    limit_ = new LimitTile(Json::object());
    tile_ = new ScalingStageTile(Json::object(), [this] { live_.app().go(QString(bq::app::ids::gdStrategy)); });
    metrics_ = new BqMetricStrip({}, 176);
    positions_ = new OpenPositions(Json::object());
    // accountSlot_ keeps the chart's place in the column while refresh swaps the titled frame
    // inside it; accountContent_ holds the chart and is carried from one frame to the next.
    accountSlot_ = new QWidget;
    auto* slotCol = new QVBoxLayout(accountSlot_);
    slotCol->setContentsMargins(0, 0, 0, 0);
    accountContent_ = new QWidget;
    accountBox_ = new QVBoxLayout(accountContent_);
    accountBox_->setContentsMargins(bqIntPx(8), bqIntPx(8), bqIntPx(8), bqIntPx(8));
    auto* analysis = new QWidget;
    analysis_ = new QBoxLayout(QBoxLayout::TopToBottom, analysis);
    analysis_->setContentsMargins(0, 0, 0, 0);
    analysis_->setSpacing(bqIntPx(14));
    auto* left = new QWidget;
    analysisLeft_ = new QVBoxLayout(left);
    analysisLeft_->setContentsMargins(0, 0, 0, 0);
    analysisLeft_->setSpacing(bqIntPx(14));
    cumulative_ = new CumulativePane(Json::object(), QStringLiteral("IBKR"));
    byUnderlying_ = new ByUnderlyingPane(Json::object());
    compare_ = new ComparePane(Json::object(), QStringLiteral("IBKR"));
    analysisLeft_->addWidget(cumulative_);
    analysisLeft_->addWidget(byUnderlying_);
    analysisLeft_->addStretch(1);
    auto* right = new QWidget;
    auto* rc = new QVBoxLayout(right);
    rc->setContentsMargins(0, 0, 0, 0);
    rc->addWidget(compare_);
    rc->addStretch(1);
    // The order matters: placeAnalysis addresses left as item 0 and right as item 1 when it sets
    // the stretches.
    analysis_->addWidget(left);
    analysis_->addWidget(right);
    log_ = new TradeLog({}, Json(), QStringLiteral("IBKR"), 40);
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("pnlNote"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    bqSetLabelStyle(note_, tk.text(12, {.color = tk.muted, .height = 1.4}));
    aboutView_ = new About(QString());
    // The list is the page's order from top to bottom. Adding a widget to the layout also makes
    // body_ its parent, which then deletes it.
    for (QWidget* w : std::initializer_list<QWidget*>{aboutView_, limit_, tile_, metrics_, positions_, accountSlot_,
                                                      analysis, log_, note_})
        bodyCol_->addWidget(w);
    bodyCol_->addStretch(1);
    col_->addWidget(body_);
    placeAnalysis();
}

void PnlPane::refresh() {
    const SummaryAnswer& S = live_.answers().summary;
    const PnlAnswer& P = live_.answers().pnl;
    // Either answer alone is enough to leave the loading state; while neither is there, the rest
    // of the refresh is skipped.
    if (holdLoading(!S.loaded && !P.loaded, col_, loading_, body_)) return;
    if (!body_) build();
    body_->show();
    const BqTokens& tk = BqTokens::read(this);

    // The pnl answer's account wins, and the summary's stands in when that one is empty. The limit
    // below follows the same rule; scaling, positions and the analysis panes have no such
    // fallback.
    const Json& A = P.ibkrAccount.empty() ? S.ibkrAccount : P.ibkrAccount;

    // The opening paragraph.
    const QString about =
        P.about.value_or(QStringLiteral("K9 is our options strategy: it looks for options whose price is out of "
                                        "line with our own model of the volatility smile, trades the gap, and "
                                        "hedges the stock risk."));
    replaceAbout(bodyCol_, aboutView_, about);
    limit_->setLimit(limitOf(live_, P.limit.empty() ? S.limit : P.limit));
    tile_->setData(P.scaling);
    metrics_->setMetrics(pnlMetrics(tk, A, P.all, QString::fromStdString(live_.app().config().deskPaperAccount)));
    positions_->setData(P.positions);

    // The account chart.
    const QString title = accountTitle(A);
    if (title != accountTitle_ || !accountPane_) {
        accountTitle_ = title;
        if (accountPane_) {
            // Deleting a widget deletes its children, so the content is taken out first; otherwise
            // the chart would go with the old frame, and accountContent_ and chart_ would dangle.
            accountContent_->setParent(nullptr);
            delete accountPane_;
        }
        accountPane_ = pane(title, accountContent_, {.badge = QStringLiteral("Delayed 15 min")});
        accountPane_->setObjectName(QStringLiteral("pnlAccountPane"));
        accountSlot_->layout()->addWidget(accountPane_);
    }
    const std::vector<const Json*> ticks = ibkrTickRefs(live_.ticks(), P.ticks);
    samples_ = pnlSamples(ticks);
    // The count is of merged ticks, not of the samples kept from them. From two on the chart
    // shows, below that the placeholder. Each branch deletes the other's widget and clears its
    // pointer, so at most one of them exists and a later change builds the other anew.
    if (ticks.size() >= 2) {
        if (chartEmpty_) {
            delete chartEmpty_;
            chartEmpty_ = nullptr;
        }
        if (chart_) {
            chart_->setSamples(samples_);
        } else {
            chart_ = new BqLivePnlChart(samples_, QStringLiteral("Day P&L"), 170);
            accountBox_->addWidget(chart_);
        }
    } else {
        if (chart_) {
            delete chart_;
            chart_ = nullptr;
        }
        if (!chartEmpty_) {
            chartEmpty_ = new BqEmpty(QStringLiteral("Draws itself as the 5-minute account snapshots arrive (market hours)."));
            accountBox_->addWidget(chartEmpty_);
        }
    }

    cumulative_->setData(P.all);
    byUnderlying_->setData(P.all);
    compare_->setData(P.all);
    log_->setData(P.tradeLog, P.tests);
    note_->setText(P.note);
    note_->setVisible(!note_->text().isEmpty());
}

DeskPane* makePnlPane(DeskLive& live, QWidget* parent) { return new PnlPane(live, parent); }

// The sections listed have to cover the answers refresh reads, here summary and pnl; if the pane
// comes to read another answer, its section belongs in this list too.
void registerPnlSection(bq::app::ScreenRegistry& r) {
    addDeskSection(r, {.id = bq::app::ids::gdPnl,
                       .title = QStringLiteral("Live P&L"),
                       .icon = &BqIcons::live,
                       .nav = {.group = bq::app::NavGroupKind::internalDesk, .tab = QStringLiteral("P&L"), .order = 1},
                       .sections = {QStringLiteral("summary"), QStringLiteral("pnl")},
                       .deskPane = makePnlPane});
}

}  // namespace bq::gd

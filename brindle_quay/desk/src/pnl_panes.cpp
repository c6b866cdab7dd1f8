/*
 * Turns one P&L data object into three desk panes: a chart of two books over the day, a table by
 * underlying, and a comparison table with a line of text below it. Free functions read the JSON,
 * drop or replace what is missing or not finite, and hand back rows, curves or formatted texts.
 * The panes keep only their widgets and the broker's name; setData runs those functions again and
 * pushes the result into the widgets. Where a constructor calls setData it does so last, because
 * setData uses the widgets without a check.
 */
#include <bq_desk/input_cells.h>
#include <bq_desk/pnl_panes.h>

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>

#include <bq_design_system/display.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/ui_scale.h>

#include <bq_desk/desk_view.h>

namespace bq::gd {

using inputs::at;

namespace {

// The text of a count, 0 when missing; "—" when it is a number that is not finite.
QString count(const Json& object, const char* key) {
    const Json& v = at(object, key);
    if (v.is_null()) return QStringLiteral("0");
    // Only a float can be infinite or NaN, so integers and texts go straight to textOf.
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return QStringLiteral("\u2014");
    return textOf(v);
}

// A number fit for arithmetic: a key that is missing, has no numeric reading or is not finite
// counts as 0, so one bad field cannot turn the win rate or the hedge sum into NaN.
double num(const Json& object, const char* key) {
    const std::optional<double> v = d(at(object, key));
    return v && std::isfinite(*v) ? *v : 0.0;
}

// A small swatch and its label.
QWidget* legendEntry(const BqTokens& tk, const QColor& colour, const QString& label) {
    // No parent is given here: the caller's layout takes the entry over, and the entry's own
    // layout does the same for the swatch and the text.
    auto* w = new QWidget;
    auto* r = new QHBoxLayout(w);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(bqIntPx(6));
    auto* sw = new QLabel;
    sw->setFixedSize(bqIntPx(10), bqIntPx(10));
    sw->setStyleSheet(QStringLiteral("background:%1;border-radius:2px;").arg(colour.name()));
    auto* l = new QLabel(label);
    bqSetLabelStyle(l, tk.text(11, {.color = tk.muted}));
    r->addWidget(sw, 0, Qt::AlignVCenter);
    r->addWidget(l, 0, Qt::AlignVCenter);
    return w;
}

// A thin line-coloured rule over its content.
class RuleAbove : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        // At least one pixel, so that a small display scale cannot round the rule away.
        p.fillRect(QRect(0, 0, width(), std::max(1, bqIntPx(1))), BqTokens::of(this).line);
        // Two painters may not be active on one widget at once, so this one ends before QLabel
        // opens its own for the text.
        p.end();
        QLabel::paintEvent(e);
    }
};

}  // namespace

// Cuts only at the end of the text, so "09:31:05 ET" becomes "09:31". The pattern is static and
// thus compiled once, not again for each point of a curve.
QString clock(const Json& value) {
    QString s = t(value);
    static const QRegularExpression tail(QStringLiteral(":\\d\\d ET$"));
    const QRegularExpressionMatch mm = tail.match(s);
    if (mm.hasMatch()) s.chop(mm.capturedLength());
    return s;
}

// Merges both books onto one time axis. With paper 5 at 10:00 and 8 at 10:10, and shadow -2 at
// 10:05, the result has three labels, paper 5, 5, 8 and shadow 0, -2, -2.
Curves curves(const Json& curve) {
    struct Point {
        std::string ts;
        Json tsValue;
        double value;
        bool paper;
    };
    std::vector<Point> points;
    for (const bool paper : {true, false}) {
        const Json& list = at(curve, paper ? "paper" : "shadow");
        if (!list.is_array()) continue;
        for (const Json& p : list) {
            const std::optional<double> v = d(at(p, "pnl"));
            // A bad value drops the whole point before it gets a label, so the other book's line
            // is not given an extra step for it.
            if (!v || !std::isfinite(*v)) continue;
            const Json& ts = at(p, "ts");
            points.push_back({text(p, "ts").toStdString(), ts, *v, paper});
        }
    }
    // Times compare as text, which is time order only while the stamps share one format. The sort
    // is stable and paper is collected first, so at equal times the paper step comes before the
    // shadow step, each with its own label.
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.ts < b.ts; });
    Curves out;
    double paper = 0, shadow = 0;
    for (const Point& p : points) {
        (p.paper ? paper : shadow) = p.value;
        out.labels << clock(p.tsValue);
        out.paper.push_back(paper);
        out.shadow.push_back(shadow);
    }
    return out;
}

// Three wins out of four give 0.75. Missing wins count as 0, and the replaced n keeps the division
// defined, so an entry with neither gives 0.
Json winRate(const Json& entry) {
    const double wins = num(entry, "wins");
    std::optional<double> n = d(at(entry, "n"));
    if (!n || !std::isfinite(*n) || *n == 0) n = 1;
    return Json(wins / *n);
}

// Sets what the paper book made against what the funnel made: 120 and 480 give a ratio of 0.25.
Capture captureOf(const Json& P) {
    const Json& paper = m(at(m(at(P, "by_book")), "paper"));
    const Json& funnel = m(at(P, "funnel"));
    const std::optional<double> a = d(at(paper, "pnl"));
    const std::optional<double> b = d(at(funnel, "pnl"));
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b) || *b == 0) return {};
    return {true, usd(Json(*a), true), usd(Json(*b), true), pct(Json(*a / *b), 1)};
}

// --- Cumulative ------------------------------------------------------------------

CumulativePane::CumulativePane(const Json& P, QString broker, QWidget* parent)
    : QWidget(parent), broker_(std::move(broker)) {
    setObjectName(QStringLiteral("pnlCumulative"));
    const BqTokens& tk = BqTokens::read(this);
    auto* legend = new QWidget;
    auto* lr = new QHBoxLayout(legend);
    lr->setContentsMargins(0, 0, 0, 0);
    lr->setSpacing(bqIntPx(12));
    // Shadow then paper is also the order in which setData hands over its two series; change both
    // together, or the swatches no longer match the lines.
    lr->addWidget(legendEntry(tk, tk.series[0], QStringLiteral("Shadow (our marks)")));
    // The argument was moved into broker_, so the texts from here on must read the member.
    lr->addWidget(legendEntry(tk, tk.series[1], QStringLiteral("Paper (filled at ") + broker_ + QStringLiteral(")")));
    auto* content = new QWidget;
    box_ = new QVBoxLayout(content);
    box_->setContentsMargins(bqIntPx(8), bqIntPx(8), bqIntPx(8), bqIntPx(8));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(pane(QStringLiteral("Cumulative P&L by book (closed K9 trades)"), content, {.actions = {legend}}));
    setData(P);
}

// Shows either the chart or the empty notice. The one not wanted is deleted and its pointer
// cleared, so chart() or empty() returns null for it.
void CumulativePane::setData(const Json& P) {
    const Curves c = curves(m(at(P, "curve")));
    // A single point makes no line. The labels count the points of both books together, so one
    // paper point and one shadow point are enough for a chart.
    if (c.labels.size() > 1) {
        std::vector<BqSeries> series = {{QStringLiteral("Shadow (our marks)"), c.shadow, std::nullopt},
                                        {QStringLiteral("Paper (filled)"), c.paper, std::nullopt}};
        // Deleting a widget also takes it out of its layout and its parent. The null pointer then
        // tells a later call to build the notice again.
        if (empty_) {
            delete empty_;
            empty_ = nullptr;
        }
        // An existing chart only gets new data; building it anew is needed just after the notice
        // was shown or on the first call.
        if (chart_) {
            chart_->setData(std::move(series), c.labels);
        } else {
            chart_ = new BqLineChart(std::move(series), c.labels,
                                     {.height = 190, .format = [](double v) { return usdShort(v); }});
            box_->addWidget(chart_);
        }
        return;
    }
    if (chart_) {
        delete chart_;
        chart_ = nullptr;
    }
    if (!empty_) {
        empty_ = new BqEmpty(QStringLiteral("Draws itself as K9 closes trades on ") + broker_ + QStringLiteral(" today."));
        box_->addWidget(empty_);
    }
}

// --- By underlying ------------------------------------------------------------------

namespace {

// One row for each key, in the object's own order. An entry that is no object becomes an empty
// one, so its row stays and the cells treat their values as missing.
std::vector<UnderlyingRow> underlyingRows(const Json& P) {
    std::vector<UnderlyingRow> rows;
    const Json& by = m(at(P, "by_underlying"));
    for (auto it = by.begin(); it != by.end(); ++it)
        rows.push_back({QString::fromStdString(it.key()), it->is_object() ? *it : Json::object()});
    return rows;
}

}  // namespace

ByUnderlyingPane::ByUnderlyingPane(const Json& P, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnlByUnderlying"));
    using R = UnderlyingRow;
    // Builds the text getter of a money column. The inner lambda keeps only the key's address, so
    // the key must outlive the table; the string literals passed below do.
    auto money = [](const char* key, bool sign) {
        return [key, sign](const R& r) { return usd(at(r.entry, key), sign); };
    };
    // "Made" brings its own sort key, the number itself, because formatted amounts do not order by
    // size when compared as text.
    std::vector<BqColumn<R>> cols = {
        {.label = QStringLiteral("Underlying"), .text = [](const R& r) { return r.key; }, .mono = true,
         .tooltip = QStringLiteral("The stock or ETF the options are on")},
        {.label = QStringLiteral("Closed"), .text = [](const R& r) { return count(r.entry, "n"); }, .numeric = true,
         .tooltip = QStringLiteral("Closed K9 positions")},
        {.label = QStringLiteral("Made"), .text = money("pnl", true),
         .sortKey = [](const R& r) { return BqSortKey(d(at(r.entry, "pnl"))); }, .numeric = true, .mono = true,
         .tooltip = QStringLiteral("Profit or loss after fees, at our marks")},
        {.label = QStringLiteral("Expected"), .text = money("expected", false), .numeric = true, .mono = true,
         .tooltip = QStringLiteral("What our model expected to make")},
        {.label = QStringLiteral("Option"), .text = money("option_pnl", true), .numeric = true, .mono = true,
         .tooltip = QStringLiteral("Made on the options alone")},
        {.label = QStringLiteral("Hedge (per trade)"), .text = money("hedge_pnl", true), .numeric = true, .mono = true,
         .tooltip = QStringLiteral("Each trade's own stock hedge, at our prices (not the account's real hedge)")},
        {.label = QStringLiteral("Fees"), .text = money("fees", false), .numeric = true, .mono = true,
         .tooltip = QStringLiteral("Estimated commissions")},
        {.label = QStringLiteral("Win rate"), .text = [](const R& r) { return pct(winRate(r.entry), 0); },
         .numeric = true, .tooltip = QStringLiteral("Share of trades that made money")},
    };
    table_ = new BqTable<R>(std::move(cols), underlyingRows(P),
                            {.emptyText = QStringLiteral("No closed K9 trades yet today."), .rowHeight = 24});
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(pane(QStringLiteral("P&L by underlying (all K9 signals, our marks)"), table_));
}

void ByUnderlyingPane::setData(const Json& P) { table_->setRows(underlyingRows(P)); }

// --- Comparison ------------------------------------------------------------------------

std::vector<CompareRow> compareRows(const Json& P, const QString& broker) {
    // The three cells of a row come from the paper book, the shadow book and the funnel. The last
    // column is read ready-made and not added up here, except in the hedge row.
    const Json& by = m(at(P, "by_book"));
    const Json& paper = m(at(by, "paper"));
    const Json& shadow = m(at(by, "shadow"));
    const Json& funnel = m(at(P, "funnel"));
    std::vector<CompareRow> rows;
    // For rows whose key is the same in all three objects. A missing count shows as "0" through
    // count.
    auto counts = [&](const QString& name, const char* key, const char* hoverText) {
        rows.push_back({name, QString::fromUtf8(hoverText), count(paper, key), count(shadow, key), count(funnel, key)});
    };
    counts(QStringLiteral("Trades"), "n", "Closed K9 positions today");
    counts(QStringLiteral("Sent to ") + broker, "sent", "Orders that actually went to the broker");
    counts(QStringLiteral("Filled"), "filled", "Orders someone took at our price");
    rows.push_back({QStringLiteral("Fill rate"), QStringLiteral("Filled out of sent"), pct(at(paper, "fill_rate"), 0),
                    pct(at(shadow, "fill_rate"), 0), pct(at(funnel, "fill_rate"), 0)});
    counts(QStringLiteral("Not sent"), "skipped", "The gap was gone at the fresh quote, so no order went out");
    counts(QStringLiteral("Refused"), "refused", "The manual off switch stopped the order");
    const std::optional<double> reduce = d(at(funnel, "reduce_only"));
    // This row exists only when the funnel's count is above 0, and the rows after it then move
    // down by one. Find a row by its name, not by its position.
    if (reduce && *reduce > 0)
        counts(QStringLiteral("Reduce-only"), "reduce_only",
               "Would-be trades after the daily loss limit: no order, kept in the shadow book so K9 keeps learning");
    // The totals here and in the next row go through orZero. The averages and shares further down
    // are passed as they are, so usd and pct decide how a missing one looks.
    rows.push_back({QStringLiteral("Made"), QStringLiteral("Profit or loss after fees"), usd(orZero(paper, "pnl"), true),
                    usd(orZero(shadow, "pnl"), true), usd(orZero(funnel, "pnl"), true)});
    rows.push_back({QStringLiteral("Expected"), QStringLiteral("What our model expected to make on them"),
                    usd(orZero(paper, "expected")), usd(orZero(shadow, "expected")), usd(orZero(funnel, "expected"))});
    // The funnel keeps its average under "per_signal", so this row cannot use one key for all
    // three cells.
    rows.push_back({QStringLiteral("Per trade"), QStringLiteral("Made divided by trades"), usd(at(paper, "per_trade"), true),
                    usd(at(shadow, "per_trade"), true), usd(at(funnel, "per_signal"), true)});
    rows.push_back({QStringLiteral("Capture"), QStringLiteral("Made as a share of expected"), pct(at(paper, "capture"), 0),
                    pct(at(shadow, "capture"), 0), pct(at(funnel, "capture"), 0)});
    // The data may bring its own name for the hedge figure. It only opens the hover text; the
    // row's visible name stays fixed.
    const Json& label = at(m(at(P, "labels")), "hedge_pnl");
    const QString hedgeName = label.is_null() ? QStringLiteral("Hedge (per trade, our marks)") : textOf(label);
    // The last cell is the sum of both books and not a funnel value: 12.5 for paper and -4 for
    // shadow give 8.5. num turns a missing side into 0, so the other side still shows.
    rows.push_back({QStringLiteral("Hedge (per trade)"),
                    hedgeName + QStringLiteral(": each trade's own stock hedge, at our prices (not the account's real hedge)"),
                    usd(orZero(paper, "hedge_pnl"), true), usd(orZero(shadow, "hedge_pnl"), true),
                    usd(Json(num(paper, "hedge_pnl") + num(shadow, "hedge_pnl")), true)});
    return rows;
}

ComparePane::ComparePane(const Json& P, QString broker, QWidget* parent) : QWidget(parent), broker_(std::move(broker)) {
    setObjectName(QStringLiteral("pnlCompare"));
    using R = CompareRow;
    std::vector<BqColumn<R>> cols = {
        {.label = QStringLiteral("K9 today"), .text = [](const R& r) { return r.name; },
         .cell =
             [](QPainter& p, const BqCellContext& c, const R& r) {
                 // Painted by hand so that a long name can wrap inside its cell.
                 const BqTextStyle s = c.tokens->text(12.5, {.color = c.tokens->ink});
                 p.setFont(s.font());
                 p.setPen(s.color);
                 p.drawText(c.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, r.name);
             },
         .flex = 2, .tooltip = QStringLiteral("Hover a row name for what it means")},
        {.label = QStringLiteral("Paper"), .text = [](const R& r) { return r.paper; }, .numeric = true, .mono = true,
         .tooltip = QStringLiteral("Trades that filled at ") + broker_ + QStringLiteral(", at real prices")},
        {.label = QStringLiteral("Shadow"), .text = [](const R& r) { return r.shadow; }, .numeric = true, .mono = true,
         .tooltip = QStringLiteral("Every other signal K9 took, at our own prices")},
        {.label = QStringLiteral("All signals"), .text = [](const R& r) { return r.all; }, .numeric = true, .mono = true,
         .tooltip = QStringLiteral("Paper and shadow together: everything K9 wanted to do")},
    };
    table_ = new BqTable<R>(std::move(cols), compareRows(P, broker_), {.rowHeight = 24});
    capture_ = new RuleAbove;
    capture_->setObjectName(QStringLiteral("pnlCaptureLine"));
    // Rich text lets part of the line use the mono font and the ink colour. It also means that
    // outside text must be HTML-escaped before it goes into this label.
    capture_->setTextFormat(Qt::RichText);
    capture_->setWordWrap(true);
    capture_->setContentsMargins(bqIntPx(12), bqIntPx(10), bqIntPx(12), bqIntPx(10));
    auto* content = new QWidget;
    auto* cc = new QVBoxLayout(content);
    cc->setContentsMargins(0, 0, 0, 0);
    cc->setSpacing(0);
    cc->addWidget(table_);
    cc->addWidget(capture_);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(pane(QStringLiteral("Shadow vs paper: what reaches the broker"), content));
    // The table has its rows already; this call gives the capture line its first text and style.
    setData(P);
}

// The label holds markup, so its text goes through a document that drops the tags, resolves the
// entities and returns what a reader sees, with non-breaking spaces as plain ones.
QString ComparePane::captureText() const {
    QTextDocument doc;
    doc.setHtml(capture_->text());
    return doc.toPlainText();
}

void ComparePane::setData(const Json& P) {
    table_->setRows(compareRows(P, broker_));
    const BqTokens& tk = BqTokens::read(this);
    const Capture c = captureOf(P);
    bqSetLabelStyle(capture_, tk.text(12.5, {.color = tk.muted}));
    // The lead is joined on with + and never passes through arg, so a percent sign in the broker's
    // name cannot be taken for a placeholder.
    const QString lead = QStringLiteral("Captured at ") + broker_.toHtmlEscaped() + QStringLiteral(": ");
    if (!c.defined) {
        capture_->setText(lead + QStringLiteral("nothing to compare yet. This fills in once K9 closes trades."));
        return;
    }
    const BqTextStyle mono = tk.mono(12.5);
    // One arg call with four texts fills all markers in a single pass, so a marker-like text
    // inside an amount is left alone. Chained calls would scan the earlier replacements again.
    capture_->setText(lead + QStringLiteral("<span style=\"font-family:'%1';color:%2\">%3 of %4</span>")
                                 .arg(mono.family, tk.ink.name(), c.made.toHtmlEscaped(), c.of.toHtmlEscaped()) +
                      QStringLiteral("&nbsp;&nbsp;(") + c.ratio.toHtmlEscaped() +
                      QStringLiteral("). The rest is edge we saw but did not trade."));
}

}  // namespace bq::gd

/*
 * Computes the watchlist's rows and footer from the application state and paints them. The pane's
 * constructor calls watchRows once, then builds a row widget from each result and hands the row a
 * copy of its data, so later changes of the state don't reach an existing pane. Figures are
 * painted by a builder function, while the spark line is a child widget placed in the gap between
 * them. A tap on a row goes out through the callback with the row's symbol. Colours are looked up
 * from the theme at painting or placing time, not stored in the rows.
 */
#include <bq_desktop/workspace/watchlist_pane.h>

#include <bq_core/numbers.h>

#include <bq_desktop/app_state.h>
#include <bq_shell/desk_theme.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/panes.h>
#include <bq_design_system/ui_scale.h>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace bq::desktop {

namespace {

using bq_core::kNaN;

// The pointer refers into the dataset's own map, so it is good only while the dataset lives and
// the column stays in place. Null means that no "iv" column has been computed.
const std::vector<double>* ivColumn(const bq::data::Dataset& d) {
    const auto it = d.computed.find("iv");
    return it == d.computed.end() ? nullptr : &it->second;
}

}  // namespace

QString WatchRow::sigmaText() const { return QString::fromUtf8("σ ") + fmtPct(sigma, 1); }

QString WatchRow::lastText() const { return fmtNum(last, 2); }

// The change is a fraction: 0.0125 reads "+1.25%". Only the plus is added by hand, and zero gets
// one too. Without a finite change the expected move stands in, as a price and not a percentage.
QString WatchRow::changeText() const {
    if (!std::isfinite(change)) return QString::fromUtf8("±") + fmtNum(expectedMove, 2);
    return (change >= 0 ? QStringLiteral("+") : QString()) + fmtNum(100 * change, 2) + QStringLiteral("%");
}

QString WatchRow::changeTone() const {
    if (!std::isfinite(change)) return QString();
    return change >= 0 ? QStringLiteral("ok") : QStringLiteral("bad");
}

// Rows come out in order of first appearance across the datasets. A symbol without a finite
// volatility still gets its row; the figures that depend on it become NaN.
std::vector<WatchRow> watchRows(const AppState& state, const QString& underlying) {
    std::vector<WatchRow> out;
    // AppState::symbols with AppState::datasetFor of each, from one scan of
    // each dataset's underlyings.
    std::vector<std::pair<std::string, DatasetPtr>> symbols;
    // The first dataset that lists a symbol supplies its row; later datasets with the same symbol
    // are passed over.
    std::set<std::string> seen;
    for (const auto& ds : state.datasets)
        for (const std::string& u : ds->underlyings())
            if (seen.insert(u).second) symbols.emplace_back(u, ds);
    for (const auto& [sym, d] : symbols) {
        const QString symbol = QString::fromStdString(sym);
        WatchRow row;
        row.symbol = symbol;
        row.sigma = kNaN;
        if (d) {
            // One pass: the symbol's rows, and each expiry's first row (the
            // map's order is the code-unit order of Dataset::expiries).
            std::vector<std::size_t> rows;
            // Runs parallel to rows: keys[k] is the expiry key of quote rows[k]. The two must be
            // filled together.
            std::vector<std::string> keys;
            std::map<std::string, std::size_t> firstOf;
            for (std::size_t i = 0; i < d->quotes.size(); ++i) {
                if (d->quotes[i].underlying.view() != sym) continue;
                rows.push_back(i);
                keys.push_back(bq::data::Dataset::expiryKey(d->quotes[i]));
                // emplace does nothing when the key exists, so each expiry keeps the index of its
                // earliest quote.
                firstOf.emplace(keys.back(), i);
            }
            if (!rows.empty()) {
                row.last = d->quotes[rows.front()].spot;
                // The first expiry at least 7 days out (by its first quote), else the first.
                std::string chosen = firstOf.empty() ? std::string() : firstOf.begin()->first;
                // The threshold is about 0.0192 years. With expiries 3 and 10 days out the second
                // is chosen; if none reaches 7 days, the first key set above stays.
                for (const auto& [e, first] : firstOf)
                    if (d->quotes[first].T >= 7.0 / 365) {
                        chosen = e;
                        break;
                    }
                // The chosen expiry's quotes by distance from spot. With spot 101 and a call and a
                // put at both 100 and 105, the distances are 1, 1, 4 and 4, so the two quotes at
                // 100 lead and their volatilities are averaged below.
                std::vector<std::size_t> near;
                for (std::size_t k = 0; k < rows.size(); ++k)
                    if (keys[k] == chosen) near.push_back(rows[k]);
                // Ties keep quote order.
                std::stable_sort(near.begin(), near.end(), [&](std::size_t a, std::size_t b) {
                    return std::abs(d->quotes[a].strike - row.last) < std::abs(d->quotes[b].strike - row.last);
                });
                if (const auto* iv = ivColumn(*d)) {
                    double sum = 0;
                    int n = 0;
                    for (std::size_t k = 0; k < near.size() && k < 2; ++k) {
                        // The column may be shorter than the quotes, so the index is checked
                        // first. A missing or non-finite volatility is skipped and not replaced by
                        // the third nearest quote; with one good value that value is the mean.
                        const double v = near[k] < iv->size() ? (*iv)[near[k]] : kNaN;
                        if (std::isfinite(v)) {
                            sum += v;
                            ++n;
                        }
                    }
                    if (n > 0) row.sigma = sum / n;
                }
                row.t0 = near.empty() ? 0 : d->quotes[near.front()].T;
            }
        }
        // A price of 100, a volatility of 0.2 and 0.04 years give 100 × 0.2 × 0.2 = 4. A NaN
        // volatility makes this NaN as well.
        row.expectedMove = row.last * row.sigma * std::sqrt(row.t0);
        if (const auto it = state.spark.find(symbol); it != state.spark.end()) row.closes = it->second;
        const auto& c = row.closes;
        // Relative to the close before: 50 then 51 gives 0.02. An unknown change counts as up on
        // the next line, which decides only the spark line's colour, since the text tone tests for
        // a finite change itself.
        row.change = c.size() >= 2 ? (c[c.size() - 1] - c[c.size() - 2]) / c[c.size() - 2] : kNaN;
        row.up = !std::isfinite(row.change) || row.change >= 0;
        row.selected = symbol == underlying;
        out.push_back(std::move(row));
    }
    return out;
}

// A delay note takes precedence over everything else, then a real source's name, and the synthetic
// notice comes last. The flag is cleared first, so the caller's value is set even on the early
// returns.
QString watchFooter(const AppState& state, bool* warn) {
    if (warn) *warn = false;
    if (!state.selected) return QString();
    const auto& d = *state.selected;
    if (!d.delay.empty()) {
        if (warn) *warn = true;
        return QString::fromStdString(d.delay);
    }
    if (!d.synthetic) return QString::fromStdString(d.source);
    if (warn) *warn = true;
    return QStringLiteral("Synthetic sample, not market data");
}

// ---- Spark ---------------------------------------------------------------------

Spark::Spark(std::vector<double> values, QColor color, QWidget* parent)
    : QWidget(parent), values_(std::move(values)), color_(color) {
    // Lets hover and clicks over the line go to the row beneath it, which handles the tap.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spark::set(std::vector<double> values, QColor color) {
    // The row calls this at every resize and show, so unchanged data returns without a repaint.
    if (values == values_ && color == color_) return;
    values_ = std::move(values);
    color_ = color;
    update();
}

// Spreads the values evenly over the width and scales them so that the highest touches the top and
// the lowest the bottom. For 10, 12, 11 in a 100 × 20 box the points are (0, 20), (50, 0) and
// (100, 10).
std::vector<QPointF> Spark::points(const std::vector<double>& v, QSizeF size) {
    std::vector<QPointF> out;
    if (v.size() < 2) return out;
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    const double lo = *mn;
    double range = *mx - lo;
    // Equal values would divide by zero; with a range of 1 they give a flat line along the bottom
    // edge.
    if (range == 0) range = 1;
    const double n = static_cast<double>(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out.emplace_back(static_cast<double>(i) * size.width() / (n - 1), (1 - (v[i] - lo) / range) * size.height());
    return out;
}

void Spark::paintEvent(QPaintEvent*) {
    const auto pts = points(values_, size());
    if (pts.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double w = width(), h = height();
    // The outline starts at the bottom left corner and returns to the bottom right, so that
    // closing it runs along the base and fills the area under the line.
    QPainterPath area(QPointF(0, h));
    for (const QPointF& q : pts) area.lineTo(q);
    area.lineTo(w, h);
    area.closeSubpath();
    QLinearGradient g(0, 0, 0, h);
    QColor top = color_, bottom = color_;
    top.setAlphaF(0.22f);
    bottom.setAlphaF(0.0f);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(area, g);
    QPainterPath line(pts.front());
    for (std::size_t i = 1; i < pts.size(); ++i) line.lineTo(pts[i]);
    p.strokePath(line, QPen(color_, bqPx(1.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// ---- WatchlistPane ---------------------------------------------------------------

namespace {

// The pane colour: the watchlist's link colour, or the accent when not linked.
QColor linkColour(const BqTokens& t, std::optional<int> group) {
    return group ? t.links[static_cast<std::size_t>(bqLinkIndex(*group))] : t.accent;
}

// Column titles over the rows. The side margins of 10 match those of the row builder, and the
// bottom pixel is kept free for the rule.
class WatchHeader : public QWidget {
public:
    QSize sizeHint() const override { return {bqIntPx(100), bqIntPx(20)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const T& t = T::of(this);
        const BqTextStyle s = t.k().text(9.5, {.color = t.k().muted, .w = 600});
        const QRectF r(bqPx(10), 0, width() - bqPx(20), height() - 1);
        bqDrawText(p, r, s, QStringLiteral("SYMBOL"), Qt::AlignLeft | Qt::AlignVCenter);
        bqDrawText(p, r, s, QStringLiteral("90D"), Qt::AlignHCenter | Qt::AlignVCenter);
        bqDrawText(p, r, s, QString::fromUtf8("LAST · CHG"), Qt::AlignRight | Qt::AlignVCenter);
        p.fillRect(QRectF(0, height() - 1, width(), 1), t.k().line);
    }
};

// A row: painted figures and a spark line child placed between them.
class WatchRowView : public BqHover {
public:
    WatchRowView(Builder builder, Options options, const WatchRow& row) : BqHover(std::move(builder), std::move(options)), row_(row) {
        // The colour is left invalid here; place() sets the theme's before the line is shown.
        spark_ = new Spark(row.closes, QColor(), this);
        spark_->setObjectName(QStringLiteral("watchSpark"));
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        BqHover::resizeEvent(e);
        place();
    }
    void showEvent(QShowEvent* e) override {
        BqHover::showEvent(e);
        place();
    }

private:
    void place() {
        const BqTokens& k = BqTokens::of(this);
        spark_->set(row_.closes, row_.up ? k.ok : k.bad);
        const int x0 = bqIntPx(10 + 62 + 6), x1 = width() - bqIntPx(10 + 74 + 6);
        spark_->setGeometry(x0, bqIntPx(11), std::max(0, x1 - x0), std::max(0, height() - bqIntPx(22)));
    }
    WatchRow row_;
    Spark* spark_;
};

}  // namespace

WatchlistPane::WatchlistPane(AppState& state, QString underlying, std::function<void(const QString&)> onPick,
                             QWidget* parent)
    : QWidget(parent) {
    rows_ = watchRows(state, underlying);
    const std::optional<int> group = state.paneLink(QStringLiteral("watchlist"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new WatchHeader;
    header->setFixedHeight(bqIntPx(20));
    col->addWidget(header);

    auto* list = new QWidget;
    auto* lc = new QVBoxLayout(list);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(0);
    for (const WatchRow& row : rows_) {
        // The row is captured by copy because the painter runs long after this loop. Selection
        // takes precedence over hover, so the selected row doesn't change under the pointer.
        auto builder = [row, group](QPainter& p, const BqHover& self, bool hovered, bool) {
            const T& t = T::of(&self);
            const BqTokens& k = t.k();
            const QColor lc = linkColour(k, group);
            const QRectF r = self.rect();
            if (row.selected) {
                QColor bg = lc;
                bg.setAlphaF(k.isDark ? 0.10f : 0.07f);
                p.fillRect(r, bg);
                p.fillRect(QRectF(0, 0, bqPx(2), r.height() - 1), lc);
            } else if (hovered) {
                p.fillRect(r, k.hover);
            }
            p.fillRect(QRectF(0, r.height() - 1, r.width(), 1), k.line);
            const double pad = bqPx(10), colW = bqPx(62);
            // The row less its 1 pixel rule, halved for two text lines: at scale 1 a height of 46
            // gives 22.5. Each text box is later extended by 2 at the bottom.
            const double half = (r.height() - 1) / 2;
            const QRectF top(pad, bqPx(5), colW, half - bqPx(4)), bottom(pad, half, colW, half - bqPx(4));
            bqDrawText(p, top.adjusted(0, 0, 0, bqPx(2)), k.text(12.5, {.w = 700}), row.symbol);
            bqDrawText(p, bottom.adjusted(0, 0, 0, bqPx(2)), k.mono(10.5, {.color = k.muted}), row.sigmaText());
            const double rightW = bqPx(74);
            const QRectF rtop(r.width() - pad - rightW, bqPx(5), rightW, half - bqPx(4));
            const QRectF rbottom(r.width() - pad - rightW, half, rightW, half - bqPx(4));
            bqDrawText(p, rtop.adjusted(0, 0, 0, bqPx(2)), k.mono(12, {.w = 500}), row.lastText(),
                       Qt::AlignRight | Qt::AlignVCenter);
            const QString tone = row.changeTone();
            const QColor cc = tone == QStringLiteral("ok") ? k.ok : tone == QStringLiteral("bad") ? k.bad : k.muted;
            bqDrawText(p, rbottom.adjusted(0, 0, 0, bqPx(2)), k.mono(10.5, {.color = cc}), row.changeText(),
                       Qt::AlignRight | Qt::AlignVCenter);
        };
        const QString symbol = row.symbol;
        auto* w = new WatchRowView(builder,
                                   BqHover::Options{.onTap =
                                                        [onPick, symbol] {
                                                            // An empty callback is allowed; the tap then does
                                                            // nothing.
                                                            if (onPick) onPick(symbol);
                                                        }},
                                   row);
        w->setFixedHeight(bqIntPx(46));
        w->setCursor(Qt::PointingHandCursor);
        // Kept in the same order as rows_. The layout's parent widget owns the row widgets, so
        // these pointers must not be deleted.
        rowWidgets_.push_back(w);
        lc->addWidget(w);
    }
    // Takes up the spare height, so a short list stays at the top with its rows together.
    lc->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget turns it on
    col->addWidget(scroll, 1);

    // Without a selected dataset the text is empty, and neither the rule nor the footer box is
    // built.
    bool warn = false;
    footer_ = watchFooter(state, &warn);
    if (state.selected) {
        auto* lineHost = new BqHover([](QPainter& p, const BqHover& self, bool, bool) {
            p.fillRect(self.rect(), BqTokens::of(&self).line);
        }, {});
        lineHost->setFixedHeight(1);
        col->addWidget(lineHost);
        auto* text = new TextLine(footer_, [warn](const T& t) {
            return t.text(11, {.color = warn ? t.k().warn : t.k().muted});
        });
        text->setObjectName(QStringLiteral("watchFooter"));
        // Room for two lines at most; the extra pixel makes up for the fraction lost in the cast.
        text->setMaximumHeight(static_cast<int>(2 * T::of(this).text(11).lineBox()) + 1);
        auto* box = new QWidget;
        auto* bl = new QVBoxLayout(box);
        bl->setContentsMargins(bqIntPx(10), bqIntPx(6), bqIntPx(10), bqIntPx(6));
        bl->addWidget(text);
        col->addWidget(box);
    }
}

}  // namespace bq::desktop

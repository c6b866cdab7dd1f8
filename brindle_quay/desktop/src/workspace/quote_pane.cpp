/*
 * Computes a set of figures for one underlying from its option quotes, implied volatilities, daily
 * bars and spark closes, and shows them as labelled rows. quoteFigures() does the arithmetic and
 * marks a missing figure as NaN, quoteReadouts() turns the figures into text and a tone, and the
 * pane paints one row for each. All of this happens once, in the pane's constructor, which keeps
 * only the finished rows and note. Showing newer data therefore takes a new pane.
 */
#include <bq_desktop/workspace/quote_pane.h>

#include <bq_core/numbers.h>

#include <bq_shell/desk_theme.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/ui_scale.h>

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace bq::desktop {

namespace {
using bq_core::kNaN;
const QString kDash = QString::fromUtf8("–");

bool finite(double v) { return std::isfinite(v); }
}  // namespace

// Annualised sample deviation of the last 20 daily log returns, which need 21 closes. Returns
// alternating between +0.01 and -0.01 have mean 0 and squares summing to 0.002, so the result is
// sqrt(0.002 / 19 × 252), about 0.163.
double hv20(const std::vector<double>& c) {
    if (c.size() <= 20) return kNaN;
    const std::size_t n = c.size();
    double r[20];
    double m = 0;
    for (int i = 0; i < 20; ++i) {
        // With 21 closes, i = 0 compares c[1] with c[0] and i = 19 compares c[20] with c[19].
        r[i] = std::log(c[n - 20 + i] / c[n - 21 + i]);
        m += r[i];
    }
    m /= 20;
    double ss = 0;
    for (double x : r) ss += (x - m) * (x - m);
    return std::sqrt(ss / 19 * 252);
}

// A first pass collects the rows of the underlying and their expiry keys in parallel vectors; the
// later steps work from those and never rescan the whole chain.
std::optional<QuoteFigures> quoteFigures(const AppState& state, const bq::data::Dataset& d, const QString& underlying) {
    const std::string u = underlying.toStdString();
    std::vector<std::size_t> rows;
    std::vector<std::string> keys;
    std::map<std::string, std::size_t> firstOf;  // code-unit order, as Dataset::expiries
    for (std::size_t i = 0; i < d.quotes.size(); ++i) {
        if (d.quotes[i].underlying.view() != u) continue;
        rows.push_back(i);
        keys.push_back(bq::data::Dataset::expiryKey(d.quotes[i]));
        // emplace leaves an existing entry alone, so each expiry maps to its first row, whose T
        // stands for the whole expiry below.
        firstOf.emplace(keys.back(), i);
    }
    if (rows.empty()) return std::nullopt;
    QuoteFigures f;
    // The first matching quote supplies the spot for all figures.
    f.spot = d.quotes[rows.front()].spot;
    const auto barsIt = state.bars.find(underlying);
    const bq::data::Bars* bars = barsIt == state.bars.end() ? nullptr : &barsIt->second;
    f.hv20 = bars && !bars->close.empty() ? hv20(bars->close) : kNaN;

    f.expiries = static_cast<int>(firstOf.size());
    f.contracts = static_cast<std::int64_t>(rows.size());
    f.sigma30 = kNaN;
    if (const auto it = d.computed.find("iv"); it != d.computed.end()) {
        const auto& iv = it->second;
        std::optional<std::string> best;
        // Picks the expiry nearest 30 days. The strict comparison keeps the key that sorts first
        // on a tie, and an expiry whose T is NaN is never chosen.
        double bestDist = 1e9;
        for (const auto& [e, first] : firstOf) {
            const double dist = std::abs(d.quotes[first].T * 365 - 30);
            if (dist < bestDist) {
                bestDist = dist;
                best = e;
            }
        }
        if (best) {
            std::vector<std::size_t> at;
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const std::size_t i = rows[k];
                // The expiry is already fixed here: if none of its rows has a usable volatility,
                // sigma30 stays NaN and no other expiry is tried.
                if (keys[k] == *best && i < iv.size() && finite(iv[i]) && iv[i] > 0) at.push_back(i);
            }
            // Orders the rows by distance of strike from spot, equal distances staying in chain
            // order. With spot 101 and rows at 95, 100, 100 and 105, the two rows at 100 come
            // first and are averaged, typically a call and a put.
            std::stable_sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) {
                return std::abs(d.quotes[a].strike - f.spot) < std::abs(d.quotes[b].strike - f.spot);
            });
            if (!at.empty()) {
                const std::size_t k = std::min<std::size_t>(2, at.size());
                double s = 0;
                for (std::size_t j = 0; j < k; ++j) s += iv[at[j]];
                f.sigma30 = s / static_cast<double>(k);
            }
        }
    }
    for (std::size_t i : rows) {
        const auto& q = d.quotes[i];
        // A missing or non-finite open interest counts as zero, so one bad row cannot spoil the
        // sums.
        const double oi = q.oi ? *q.oi : 0;
        (q.call ? f.callOi : f.putOi) += std::isfinite(oi) ? oi : 0;
    }
    f.change = kNaN;
    // The change is a price difference, not a percentage, and comes from the spark closes, so it
    // can exist without daily bars.
    if (const auto it = state.spark.find(underlying); it != state.spark.end() && it->second.size() >= 2)
        f.change = it->second[it->second.size() - 1] - it->second[it->second.size() - 2];
    f.high = f.low = kNaN;
    if (bars && !bars->close.empty()) {
        // Limits the range to the last 252 bars, about a trading year: with 300 bars the loop runs
        // from 48 to 299.
        const std::size_t n = bars->close.size(), from = n > 252 ? n - 252 : 0;
        double hi = -std::numeric_limits<double>::infinity(), lo = std::numeric_limits<double>::infinity();
        for (std::size_t i = from; i < n; ++i) {
            // The running value must stay the first argument: std::max and std::min then return it
            // when the bar holds NaN, so such a bar is passed over.
            if (i < bars->high.size()) hi = std::max(hi, bars->high[i]);
            if (i < bars->low.size()) lo = std::min(lo, bars->low[i]);
        }
        f.high = hi;
        f.low = lo;
    }
    return f;
}

// Each row is pushed whether or not its figure exists, so the order and number of rows stay the
// same for any input.
std::vector<QuoteReadout> quoteReadouts(const QuoteFigures& f) {
    std::vector<QuoteReadout> out;
    out.push_back({QStringLiteral("Last"), fmtNum(f.spot, 2), {}});
    if (!finite(f.change))
        out.push_back({QStringLiteral("Change"), kDash, {}});
    else
        out.push_back({QStringLiteral("Change"), (f.change >= 0 ? QStringLiteral("+") : QString()) + fmtNum(f.change, 2),
                       f.change >= 0 ? QStringLiteral("ok") : QStringLiteral("bad")});
    out.push_back({QString::fromUtf8("ATM σ 30d"), fmtPct(f.sigma30, 1), QStringLiteral("acc")});
    out.push_back({QStringLiteral("HV 20d"), fmtPct(f.hv20, 1), {}});
    // The positive test on HV guards the division, as flat closes give an HV of 0. A sigma of 0.24
    // over an HV of 0.20 shows 1.20 in the warning tone.
    if (!finite(f.sigma30) || !finite(f.hv20) || f.hv20 <= 0)
        out.push_back({QString::fromUtf8("σ / HV"), kDash, {}});
    else
        out.push_back({QString::fromUtf8("σ / HV"), fmtNum(f.sigma30 / f.hv20, 2),
                       f.sigma30 > f.hv20 ? QStringLiteral("warn") : QString()});
    // With spot 100 and a sigma of 0.20 this shows ±5.73.
    out.push_back({QStringLiteral("Exp. move 30d"),
                   finite(f.sigma30) ? QString::fromUtf8("±") + fmtNum(f.spot * f.sigma30 * 0.28669108954049793, 2)
                                     : kDash,
                   {}});
    // The finite test covers both the NaN of a symbol without bars and the infinity left when no
    // low was read.
    out.push_back({QStringLiteral("Range (bars)"),
                   finite(f.low) ? fmtNum(f.low, 0) + QString::fromUtf8(" – ") + fmtNum(f.high, 0) : kDash, {}});
    const double total = f.callOi + f.putOi;
    out.push_back({QStringLiteral("Open interest"),
                   total > 0 ? fmtInt(static_cast<std::int64_t>(std::llround(total))) : kDash, {}});
    // Without call open interest there is no ratio to form, so the row shows a dash.
    out.push_back({QStringLiteral("Put / call OI"), f.callOi > 0 ? fmtNum(f.putOi / f.callOi, 2) : kDash, {}});
    out.push_back({QStringLiteral("Expiries"), QString::number(f.expiries), {}});
    out.push_back({QStringLiteral("Contracts"), fmtInt(f.contracts), {}});
    return out;
}

namespace {

class ReadoutRow : public QWidget {
public:
    explicit ReadoutRow(QuoteReadout r) : r_(std::move(r)) { setFixedHeight(bqIntPx(22)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& k = BqTokens::of(this);
        // The text area stops one pixel short of the bottom, where the separator line is drawn.
        const QRectF r(bqPx(10), 0, width() - bqPx(20), height() - 1);
        bqDrawText(p, r, k.text(11.5, {.color = k.muted}), r_.label);
        // An empty or unknown tone falls through to the normal ink colour.
        const QColor c = r_.tone == QStringLiteral("ok")     ? k.ok
                         : r_.tone == QStringLiteral("bad")  ? k.bad
                         : r_.tone == QStringLiteral("warn") ? k.warn
                         : r_.tone == QStringLiteral("acc")  ? k.accent
                                                             : k.ink;
        bqDrawText(p, r, k.mono(11.5, {.color = c, .w = 500}), r_.value, Qt::AlignRight | Qt::AlignVCenter);
        QColor line = k.line;
        // Scales the theme's own alpha, so a line colour that is already translucent becomes
        // fainter still.
        line.setAlphaF(line.alphaF() * 0.6f);
        p.fillRect(QRectF(bqPx(10), height() - 1, width() - bqPx(20), 1), line);
    }

private:
    QuoteReadout r_;
};

}  // namespace

// Without a dataset, or without a quote of the underlying, the pane keeps an empty layout, and
// readouts() and note() are empty too.
QuotePane::QuotePane(AppState& state, DatasetPtr dataset, QString underlying, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (!dataset) return;
    const auto figures = quoteFigures(state, *dataset, underlying);
    if (!figures) return;  // no quote of U: nothing shown
    readouts_ = quoteReadouts(*figures);
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, bqIntPx(4), 0, bqIntPx(6));
    col->setSpacing(0);
    for (const QuoteReadout& r : readouts_) col->addWidget(new ReadoutRow(r));
    if (dataset->synthetic) {
        note_ = QStringLiteral("Synthetic sample: bars and open interest are seeded, not market data.");
        auto* box = new QWidget;
        auto* bl = new QVBoxLayout(box);
        bl->setContentsMargins(bqIntPx(10), bqIntPx(8), bqIntPx(10), 0);
        bl->addWidget(new TextLine(note_, [](const T& t) { return t.text(10.5, {.color = t.k().muted}); }));
        col->addWidget(box);
    }
    // Takes up the spare height, so the rows stay together at the top of a tall pane.
    col->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, which keeps the right-aligned values in view although
    // horizontal scrolling is off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(body);
    body->setAutoFillBackground(false);  // setWidget turns it on
    outer->addWidget(scroll);
}

}  // namespace bq::desktop

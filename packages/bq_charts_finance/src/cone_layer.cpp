/*
 * Paints a price range that widens with the square root of time from the last close, then writes
 * its two end prices. ends() supplies both those figures and the autoscale levels that syncScale
 * hands to the pane. paint does not call syncScale, so after a change of iv, days, enabled or the
 * bars it has to be called for the levels to follow. Text layouts are cached for one theme at a
 * time.
 */
#include <bq_charts_finance/cone_layer.h>

#include <bq_core/number_text.h>

#include <QPainter>
#include <algorithm>
#include <cmath>

const QString& BqConeLayer::label() {
    static const QString text = QStringLiteral("TO EXPIRY");
    return text;
}

BqConeLayer::BqConeLayer(BqChartPane& p, BqBars& b) : pane(&p), bars(&b) {
    stroke_.setWidthF(1.2);
    stroke_.setCapStyle(Qt::RoundCap);
    stroke_.setJoinStyle(Qt::RoundJoin);
    fill_.setStyle(Qt::SolidPattern);
}

std::pair<double, double> BqConeLayer::ends() const {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int64_t n = bars->length();
    if (!std::isfinite(iv) || n == 0) return {nan, nan};
    const double c = bars->close()[n - 1];
    // A close of 100 with iv 0.2 and 30 days gives s = 0.2 × √(30 / 365) ≈ 0.0573, so the ends are
    // about 94.43 and 105.90. The upper end lies further away, because the spread is even in the
    // logarithm of the price.
    const double s = iv * std::sqrt(days / 365.0);
    return {c * std::exp(-s), c * std::exp(s)};
}

void BqConeLayer::syncScale() {
    pane->levels.clear();
    if (!enabled) return;
    const auto [lo, hi] = ends();
    pane->levels.push_back(lo);
    pane->levels.push_back(hi);
}

void BqConeLayer::detach() { cache_.clear(); }

void BqConeLayer::styles(const BqChartTheme& theme) {
    // Themes are told apart by address. Another theme object empties the cache, since its layouts
    // were made with the former styles.
    if (styledFor_ == &theme && labelStyle_) return;
    styledFor_ = &theme;
    cache_.clear();
    labelStyle_.emplace(theme.label(theme.muted, 8.5, 600));
    valueStyle_.emplace(theme.mono(9.5, theme.accent));
}

void BqConeLayer::paint(BqChartController& c, QPainter& p, QSizeF) {
    painted_.clear();
    const std::int64_t n = bars->length();
    if (n == 0) return;
    const BqTimeScale& ts = c.timeScale;
    const QRectF plot = pane->plotRect;
    const BqPriceScale& scale = *pane->priceScale;
    auto yOf = [&](double v) { return plot.top() + scale.yOf(v); };
    const double last = static_cast<double>(n - 1);

    // Bars sit at whole indexes, so the future region starts half a bar after the last one. When
    // that edge is at or past the plot's right side, nothing is drawn and painted_ stays empty.
    double cx = ts.xOf(static_cast<double>(n) - 0.5);
    if (plot.right() <= cx) return;
    const BqChartTheme& theme = *c.theme;
    styles(theme);

    p.save();
    p.setClipRect(plot);
    cx = std::max(cx, plot.left());
    p.fillRect(QRectF(QPointF(cx, plot.top()), QPointF(plot.right(), plot.bottom())),
               QColor::fromRgba(bq_charts::withAlpha(theme.accent, 0.03)));
    const TextLayout& tag = cache_.get(label(), *labelStyle_);
    // At the left of the future region; a region too narrow for the whole
    // word moves it left, to end 4 pixels inside the plot, never cut.
    const double tagLeft = std::max(plot.left() + 4, std::min(cx + 4, plot.right() - tag.width() - 4));
    const QPointF at(std::round(tagLeft), std::round(plot.bottom() - tag.height() - 4));
    tag.paint(p, at);
    painted_.push_back({label(), QRectF(at, tag.size)});

    if (enabled && std::isfinite(iv)) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const double close = bars->close()[n - 1];
        const QPointF apex(ts.xOf(last), yOf(close));
        upper_.clear();
        lower_.clear();
        area_.clear();
        upper_.moveTo(apex);
        lower_.moveTo(apex);
        area_.moveTo(apex);
        constexpr int steps = 24;
        double xs[steps + 1], downs[steps + 1];
        for (int i = 1; i <= steps; ++i) {
            // Each step is an equal share of the days. With 30 days, step 6 is day 7.5, about 5.2
            // bars ahead, and already has half the final spread because √(1/4) = 1/2.
            const double d = days * i / steps;
            const double s = iv * std::sqrt(d / 365.0);
            xs[i] = ts.xOf(last + d * barsPerDay);
            downs[i] = yOf(close * std::exp(-s));
            const double up = yOf(close * std::exp(s));
            upper_.lineTo(xs[i], up);
            area_.lineTo(xs[i], up);
            lower_.lineTo(xs[i], downs[i]);
        }
        // The area ran out along the upper edge, so it has to come back along the lower one from
        // the far end. That is why downs is kept; closing the path joins it to the apex.
        for (int i = steps; i >= 1; --i) area_.lineTo(xs[i], downs[i]);
        area_.closeSubpath();

        fill_.setColor(QColor::fromRgba(bq_charts::withAlpha(theme.accent, 0.12)));
        p.fillPath(area_, fill_);
        stroke_.setColor(QColor::fromRgba(theme.accent));
        p.strokePath(upper_, stroke_);
        p.strokePath(lower_, stroke_);

        const auto [lo, hi] = ends();
        const double xe = ts.xOf(last + days * barsPerDay);
        // The upper end's figure above its end, the lower's below its end: a
        // narrow cone (a few days) never lays one over the other.
        double upperBottom = 0;
        for (double v : {hi, lo}) {
            const QString text = QString::fromStdString(bq_core::fixedText(v, 2));
            const TextLayout& t = cache_.get(text, *valueStyle_);
            // The figure ends 3 pixels left of the cone's end, or of the plot's right side when
            // the expiry lies beyond it.
            const double left = std::min(xe - t.width() - 3, plot.right() - t.width() - 3);
            const bool upper = v == hi;
            const double top = upper ? yOf(v) - t.height() - 2 : std::max(yOf(v) + 2, upperBottom + 1);
            if (upper) upperBottom = top + t.height();
            t.paint(p, QPointF(std::round(left), std::round(top)));
            painted_.push_back({text, QRectF(QPointF(left, top), t.size)});
        }
    }
    p.restore();
}

/*
 * Keeps a list of time-stamped markers tied to bars and paints them as small shapes, stacked or at
 * a price, with optional labels. New markers are appended unsorted; sync() later sorts the list by
 * time and works out each bar index, which the binary search in lowerBound() depends on. Painting
 * and legend lookups therefore sync first. readyForStrips() does the sorting and makes the label
 * styles ahead of time, so that strips painting at once find both ready.
 */
#include <bq_charts/markers.h>

#include <algorithm>
#include <cmath>

void BqMarkers::addAll(const std::vector<BqMarker>& list) {
    markers.insert(markers.end(), list.begin(), list.end());
    // Makes the next sync() sort and place the list again, whatever version it last recorded.
    syncedVersion_ = -1;
    signal.changed();
}

void BqMarkers::clear() {
    markers.clear();
    signal.changed();
}

// Returns at once while both the signal's version and the number of bars are those of the last
// run.
void BqMarkers::sync() {
    if (syncedVersion_ == signal.version() && syncedCount_ == bars->length()) return;
    // NaN times go last by explicit tests, since a plain < on NaN would break the strict weak
    // ordering that std::sort needs.
    std::sort(markers.begin(), markers.end(), [](const BqMarker& a, const BqMarker& b) {
        if (std::isnan(a.time)) return false;
        if (std::isnan(b.time)) return true;
        return a.time < b.time;
    });
    const std::int64_t n = bars->length();
    for (BqMarker& m : markers) {
        if (n == 0) {
            m.bar = -1;
            continue;
        }
        const std::int64_t i = bars->indexOf(m.time);
        // A negative result i turns into bar -i - 2, held within 0..n-1: -5 gives bar 3, while -1
        // gives -1 and so bar 0.
        m.bar = i >= 0 ? i : std::clamp<std::int64_t>(-i - 2, 0, n - 1);
    }
    syncedVersion_ = signal.version();
    syncedCount_ = n;
}

// Needs the list in ascending order of bar, so callers run sync() first.
std::size_t BqMarkers::lowerBound(std::int64_t bar) const {
    return static_cast<std::size_t>(
        std::lower_bound(markers.begin(), markers.end(), bar,
                         [](const BqMarker& m, std::int64_t b) { return m.bar < b; }) -
        markers.begin());
}

// The span points into the markers vector and is valid only until that list changes; it is empty
// when the bar has no marker.
std::span<const BqMarker> BqMarkers::at(std::int64_t bar) {
    sync();
    std::size_t i = lowerBound(bar), j = i;
    while (j < markers.size() && markers[j].bar == bar) ++j;
    return {markers.data() + i, j - i};
}

QRgb BqMarkers::colorFor(const BqMarker& m, const BqChartTheme& t) const {
    if (m.color) return *m.color;
    switch (m.kind) {
    case BqMarkerKind::buy: return t.up;
    case BqMarkerKind::sell: return t.down;
    case BqMarkerKind::signal: return t.accent;
    }
    return t.accent;
}

// The styles belong to one theme, told apart by address; another theme drops them all and ends the
// references handed out before. Each style sits behind a unique_ptr, so its address survives a
// rehash of the map.
const TextStyle& BqMarkers::labelStyle(QRgb color, const BqChartTheme& theme) {
    if (labelTheme_ != &theme) {
        labelStyles_.clear();
        labelTheme_ = &theme;
    }
    // found without a change to the map once readyForStrips made it
    auto it = labelStyles_.find(color);
    if (it == labelStyles_.end())
        it = labelStyles_.emplace(color, std::make_unique<TextStyle>(BqChartTheme::tokenMono(*theme.tokens, 10, color, 500, 1.1)))
                 .first;
    return *it->second;
}

bool BqMarkers::readyForStrips(const BqChartTheme& theme) {
    sync();
    for (const BqMarker& m : markers)
        if (!m.label.isEmpty()) labelStyle(colorFor(m, theme), theme);
    return true;
}

void BqMarkers::paint(BqFrame& f) {
    if (markers.empty() || bars->isEmpty()) return;
    sync();
    const double s = f.time->spacing;
    const double u = bq_charts::clampPinned(0.5 * s, 4, 7);
    const bool dense = s < 1;
    QPainter& p = *f.canvas;
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath& shape = f.shape;  // the frame's: strips paint at once
    std::int64_t prevBar = -2;
    int below = 0, above = 0;
    // Starts at the first marker of the first bar, so the stack counters begin at zero for it.
    for (std::size_t k = lowerBound(f.first); k < markers.size(); ++k) {
        const BqMarker& m = markers[k];
        if (m.bar > f.last) break;
        if (m.bar < 0) continue;
        if (m.place == BqMarkerPlace::atPrice && !m.price) continue;  // cannot be placed
        // Markers of one bar are neighbours in the list, so a change of bar starts new stacks on
        // both sides.
        if (m.bar != prevBar) below = above = 0;
        prevBar = m.bar;
        const double r = m.size * u;
        const double x = f.x(static_cast<double>(m.bar));
        double y;
        switch (m.place) {
        // With spacing 10 and size 1, r is 5: the first marker is centred 11 below the low and the
        // second 24, one step being 2 * r + 3 = 13.
        case BqMarkerPlace::belowBar: y = f.y(bars->low()[m.bar]) + 6 + r + below++ * (2 * r + 3); break;
        case BqMarkerPlace::aboveBar: y = f.y(bars->high()[m.bar]) - 6 - r - above++ * (2 * r + 3); break;
        default: y = f.y(*m.price); break;
        }
        const bool atPrice = m.place == BqMarkerPlace::atPrice;
        shape.clear();
        auto poly = [&](std::initializer_list<QPointF> pts) {
            auto it = pts.begin();
            shape.moveTo(*it);
            for (++it; it != pts.end(); ++it) shape.lineTo(*it);
            shape.closeSubpath();
        };
        switch (m.shape) {
        case BqMarkerShape::arrowUp:
            // At a price the tip of the arrow touches the exact point; beside a bar the shape is
            // set around y instead.
            if (atPrice) poly({{x, y}, {x - r, y + 1.5 * r}, {x + r, y + 1.5 * r}});
            else poly({{x, y - r}, {x + r, y + 0.7 * r}, {x - r, y + 0.7 * r}});
            break;
        case BqMarkerShape::arrowDown:
            if (atPrice) poly({{x, y}, {x + r, y - 1.5 * r}, {x - r, y - 1.5 * r}});
            else poly({{x, y + r}, {x - r, y - 0.7 * r}, {x + r, y - 0.7 * r}});
            break;
        case BqMarkerShape::circle: shape.addEllipse(QPointF(x, y), 0.8 * r, 0.8 * r); break;
        case BqMarkerShape::square: shape.addRect(QRectF(x - 0.75 * r, y - 0.75 * r, 1.5 * r, 1.5 * r)); break;
        case BqMarkerShape::diamond: poly({{x, y - r}, {x + r, y}, {x, y + r}, {x - r, y}}); break;
        case BqMarkerShape::flag: poly({{x, y + r}, {x, y - r}, {x + 1.4 * r, y - 0.5 * r}, {x, y}}); break;
        }
        const QRgb c = colorFor(m, *f.theme);
        p.fillPath(shape, QColor::fromRgba(c));
        if (atPrice) p.strokePath(shape, QPen(QColor::fromRgba(f.theme->background), 1.2));
        if (!m.label.isEmpty() && !dense && s >= 4) {
            // At a price, buys carry their label underneath and the other kinds above, as markers
            // over a bar do.
            const bool under = m.place == BqMarkerPlace::belowBar || (atPrice && m.kind == BqMarkerKind::buy);
            const TextStyle& st = labelStyle(c, *f.theme);
            f.texts->draw(p, m.label, st, x, under ? y + r + 2 : y - r - 2, 0.5, under ? 0 : 1);
        }
    }
}

void BqMarkers::legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) {
    for (const BqMarker& m : at(bar)) {
        const QString label = m.kind == BqMarkerKind::buy    ? QStringLiteral("Buy")
                              : m.kind == BqMarkerKind::sell ? QStringLiteral("Sell")
                                                             : QStringLiteral("Signal");
        bq_charts::legendPut(items, label, m.text.isEmpty() ? m.label : m.text, colorFor(m, *f.theme));
    }
}

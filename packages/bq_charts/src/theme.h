#pragma once
// Chart colours and text styles, derived once per design-token set and shared.
#include <bq_charts/buffers.h>

#include <QFont>
#include <QRgb>
#include <array>
#include <vector>

// The design-token values a chart theme is made from: the colours of one
// scheme and the two font families. One object per colour scheme; a theme is
// cached per object, so a scheme must always hand out the same object.
struct BqChartTokens {
    bool isDark = true;
    QRgb surface, grid, muted, line, ink, ink2, ok, bad, border, accent, sky, rose, warn, shadow;
    std::array<QRgb, 4> series;
    std::vector<QRgb> links;  // at least six link-group colours
    QString textFamily = QStringLiteral("Inter");
    QString monoFamily = QStringLiteral("IBM Plex Mono");

    static const BqChartTokens& dark();
    static const BqChartTokens& light();
};

namespace bq_charts {
inline QRgb withAlpha(QRgb c, double a) {
    const int v = static_cast<int>(bq_charts::roundHalfAway(a * 255));
    return (c & 0x00FFFFFFu) | (static_cast<QRgb>(std::clamp(v, 0, 255)) << 24);
}
// Relative luminance (sRGB) of a colour, 0..1.
double luminance(QRgb c);
}  // namespace bq_charts

class BqChartTheme {
public:
    bool isDark;
    QRgb background, grid, muted, line, ink, ink2, up, down, upWick, downWick, upVolume, downVolume;
    QRgb crosshair, crosshairLabel, crosshairText, gapLine, tooltip, tooltipBorder, accent, sky, rose, warn;
    std::vector<QRgb> series;
    const BqChartTokens* tokens;

    static const BqChartTheme& forTokens(const BqChartTokens& tokens);
    static BqChartTheme fromTokens(const BqChartTokens& tokens);
    static const BqChartTheme& darkSet();

    TextStyle label(QRgb color, double size, int w = 500) const;
    TextStyle mono(double size, std::optional<QRgb> color = std::nullopt, int w = 400) const;
    // The design system's text styles (interface and monospaced fonts).
    static TextStyle tokenText(const BqChartTokens& t, double size, QRgb color, int w, double height);
    static TextStyle tokenMono(const BqChartTokens& t, double size, QRgb color, int w, double height);
};

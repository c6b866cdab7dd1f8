#pragma once
// Chart colours and text styles, derived once per design-token set and shared.
#include <bq_charts/buffers.h>
#include <bq_design_system/tokens.h>

#include <QFont>
#include <QRgb>
#include <array>
#include <vector>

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
    const BqTokens* tokens;

    // The theme of the widget's token set (BqTokens::of).
    static const BqChartTheme& of(const QWidget* context);
    static const BqChartTheme& forTokens(const BqTokens& tokens);
    static BqChartTheme fromTokens(const BqTokens& tokens);
    static const BqChartTheme& darkSet();

    TextStyle label(QRgb color, double size, int w = 500) const;
    TextStyle mono(double size, std::optional<QRgb> color = std::nullopt, int w = 400) const;
    // The design system's text styles (interface and monospaced fonts).
    static TextStyle tokenText(const BqTokens& t, double size, QRgb color, int w, double height);
    static TextStyle tokenMono(const BqTokens& t, double size, QRgb color, int w, double height);
};

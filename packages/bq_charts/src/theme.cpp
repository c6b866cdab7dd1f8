/*
 * Turns a design-token set into the flat colours and text styles that charts paint with. A theme
 * is built on the first request for a token set and then shared by reference, keyed by the set's
 * address. It copies the colours but keeps a pointer to the set, which label() and mono() go back
 * to for fonts, so the set must outlive its theme.
 */
#include <bq_charts/theme.h>

#include <cmath>
#include <map>
#include <memory>

// Undoes the sRGB curve per channel, then weights the results; alpha is ignored. Channel value 10
// (0.0392) still takes the linear branch, 11 (0.0431) the power one.
double bq_charts::luminance(QRgb c) {
    auto ch = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
}

BqChartTheme BqChartTheme::fromTokens(const BqTokens& t) {
    using bq_charts::withAlpha;
    const bool dark = t.isDark;
    BqChartTheme th{};
    th.isDark = dark;
    th.background = t.surface.rgba();
    th.grid = t.grid.rgba();
    th.muted = t.muted.rgba();
    th.line = t.line.rgba();
    th.ink = t.ink.rgba();
    th.ink2 = t.ink2.rgba();
    th.up = t.ok.rgba();
    th.down = t.bad.rgba();
    th.upWick = withAlpha(t.ok.rgba(), dark ? 0.9 : 1.0);
    th.downWick = withAlpha(t.bad.rgba(), dark ? 0.9 : 1.0);
    // Alpha 0.28 becomes 71 of 255, so what lies beneath the volume colour shows through.
    th.upVolume = withAlpha(t.ok.rgba(), dark ? 0.28 : 0.3);
    th.downVolume = withAlpha(t.bad.rgba(), dark ? 0.28 : 0.3);
    th.crosshair = dark ? 0xFF6B7687 : 0xFF7A8594;
    th.crosshairLabel = dark ? 0xFF2A3240 : 0xFF1B222C;
    th.crosshairText = 0xFFF2F4F7;
    th.gapLine = dark ? 0xFF1E2530 : 0xFFDCE1E8;
    th.tooltip = dark ? qRgba(0x0F, 0x13, 0x1A, 240) : qRgba(255, 255, 255, 245);
    th.tooltipBorder = t.border.rgba();
    th.accent = t.accent.rgba();
    th.sky = t.sky.rgba();
    th.rose = t.rose.rgba();
    th.warn = t.warn.rgba();
    for (const QColor& c : t.series) th.series.push_back(c.rgba());
    // Links 5, 4 and 3 follow the token series in that order, so the set needs at least six links.
    th.series.push_back(t.links.at(5).rgba());
    th.series.push_back(t.links.at(4).rgba());
    th.series.push_back(t.links.at(3).rgba());
    th.tokens = &t;
    return th;
}

const BqChartTheme& BqChartTheme::of(const QWidget* context) { return forTokens(BqTokens::of(context)); }

const BqChartTheme& BqChartTheme::forTokens(const BqTokens& tokens) {
    static std::map<const BqTokens*, std::unique_ptr<BqChartTheme>> cache;
    auto& slot = cache[&tokens];
    // Built once per address: later changes to the same token set don't reach its theme. Entries
    // are never erased, so returned references stay valid.
    if (!slot) slot = std::make_unique<BqChartTheme>(fromTokens(tokens));
    return *slot;
}

const BqChartTheme& BqChartTheme::darkSet() { return forTokens(BqTokens::dark()); }

namespace {
TextStyle fromStyle(const BqTextStyle& st) { return TextStyle(st.font(), st.color, st.height); }
}  // namespace

TextStyle BqChartTheme::tokenText(const BqTokens& t, double size, QRgb color, int w, double height) {
    return fromStyle(t.text(size, BqTextOptions{.color = QColor::fromRgba(color), .height = height, .spacing = 0, .w = w}));
}

TextStyle BqChartTheme::tokenMono(const BqTokens& t, double size, QRgb color, int w, double height) {
    return fromStyle(t.mono(size, BqMonoOptions{.color = QColor::fromRgba(color), .height = height, .w = w}));
}

TextStyle BqChartTheme::label(QRgb color, double size, int w) const { return tokenText(*tokens, size, color, w, 1.1); }

TextStyle BqChartTheme::mono(double size, std::optional<QRgb> color, int w) const {
    // Without a colour the text takes the theme's muted one.
    return tokenMono(*tokens, size, color.value_or(muted), w, 1.1);
}

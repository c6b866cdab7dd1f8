#include <bq_charts/theme.h>

#include <cmath>
#include <map>
#include <memory>

// Stand-in token sets: the chart kit's own copy of the scheme colours, used until
// the design system's token sets are wired in through the same fields.
const BqChartTokens& BqChartTokens::dark() {
    static const BqChartTokens t{true,       0xFF0B0E13, 0xFF161B23, 0xFF7D8797, 0xFF232A35, 0xFFE6E9EE,
                                 0xFFB4BBC7, 0xFF2EBD85, 0xFFF0545C, 0xFF2A3240, 0xFF5B8CFF, 0xFF4CB8E8,
                                 0xFFE8678A, 0xFFE8A93C, 0xFF000000,
                                 {0xFF5B8CFF, 0xFFE8A93C, 0xFFB07CFF, 0xFF2EC4B6},
                                 {0xFF5B8CFF, 0xFF2EBD85, 0xFFE8A93C, 0xFFB07CFF, 0xFFE8678A, 0xFF4CB8E8}};
    return t;
}

const BqChartTokens& BqChartTokens::light() {
    static const BqChartTokens t{false,      0xFFFFFFFF, 0xFFEEF1F5, 0xFF6A7383, 0xFFDCE1E8, 0xFF0B0E13,
                                 0xFF3D4654, 0xFF12966A, 0xFFD63A44, 0xFFD5DAE2, 0xFF2F6BEB, 0xFF1F8FC4,
                                 0xFFC94470, 0xFFC0841A, 0xFF0B0E13,
                                 {0xFF2F6BEB, 0xFFC0841A, 0xFF8A54E8, 0xFF16A394},
                                 {0xFF2F6BEB, 0xFF12966A, 0xFFC0841A, 0xFF8A54E8, 0xFFC94470, 0xFF1F8FC4}};
    return t;
}

double bq_charts::luminance(QRgb c) {
    auto ch = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
}

BqChartTheme BqChartTheme::fromTokens(const BqChartTokens& t) {
    using bq_charts::withAlpha;
    const bool dark = t.isDark;
    BqChartTheme th{};
    th.isDark = dark;
    th.background = t.surface;
    th.grid = t.grid;
    th.muted = t.muted;
    th.line = t.line;
    th.ink = t.ink;
    th.ink2 = t.ink2;
    th.up = t.ok;
    th.down = t.bad;
    th.upWick = withAlpha(t.ok, dark ? 0.9 : 1.0);
    th.downWick = withAlpha(t.bad, dark ? 0.9 : 1.0);
    th.upVolume = withAlpha(t.ok, dark ? 0.28 : 0.3);
    th.downVolume = withAlpha(t.bad, dark ? 0.28 : 0.3);
    th.crosshair = dark ? 0xFF6B7687 : 0xFF7A8594;
    th.crosshairLabel = dark ? 0xFF2A3240 : 0xFF1B222C;
    th.crosshairText = 0xFFF2F4F7;
    th.gapLine = dark ? 0xFF1E2530 : 0xFFDCE1E8;
    th.tooltip = dark ? qRgba(0x0F, 0x13, 0x1A, 240) : qRgba(255, 255, 255, 245);
    th.tooltipBorder = t.border;
    th.accent = t.accent;
    th.sky = t.sky;
    th.rose = t.rose;
    th.warn = t.warn;
    th.series.assign(t.series.begin(), t.series.end());
    th.series.push_back(t.links.at(5));
    th.series.push_back(t.links.at(4));
    th.series.push_back(t.links.at(3));
    th.tokens = &t;
    return th;
}

const BqChartTheme& BqChartTheme::forTokens(const BqChartTokens& tokens) {
    static std::map<const BqChartTokens*, std::unique_ptr<BqChartTheme>> cache;
    auto& slot = cache[&tokens];
    if (!slot) slot = std::make_unique<BqChartTheme>(fromTokens(tokens));
    return *slot;
}

const BqChartTheme& BqChartTheme::darkSet() { return forTokens(BqChartTokens::dark()); }

namespace {
QFont fontOf(const QString& family, double size, int w) {
    QFont f(family);
    f.setPointSizeF(size * 0.75);
    f.setWeight(static_cast<QFont::Weight>(w));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}
}  // namespace

TextStyle BqChartTheme::tokenText(const BqChartTokens& t, double size, QRgb color, int w, double height) {
    QFont f = fontOf(t.textFamily, size, w);
    if (size >= 16) f.setLetterSpacing(QFont::AbsoluteSpacing, -0.011 * size);
    return TextStyle(f, QColor::fromRgba(color), height);
}

TextStyle BqChartTheme::tokenMono(const BqChartTokens& t, double size, QRgb color, int w, double height) {
    QFont f = fontOf(t.monoFamily, size, w);
    f.setFamilies({t.monoFamily, t.textFamily});
    return TextStyle(f, QColor::fromRgba(color), height);
}

TextStyle BqChartTheme::label(QRgb color, double size, int w) const { return tokenText(*tokens, size, color, w, 1.1); }

TextStyle BqChartTheme::mono(double size, std::optional<QRgb> color, int w) const {
    return tokenMono(*tokens, size, color.value_or(muted), w, 1.1);
}

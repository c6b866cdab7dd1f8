/*
 * Turns one symbol's open interest and Greeks into a dealer-exposure chart by strike, with a
 * toolbar, headline figures and a footer. Free functions derive the numbers: exposureSet picks the
 * quotes, and strikeData sums them per strike and chooses the lens's series. StrikePlot holds the
 * user's choices; its setters and the app's change signal lead to rebuild, which recomputes and
 * redraws. The zero-gamma flip arrives later: rebuild ends in scheduleFlip, which queues runFlip,
 * whose answer is stored and drawn by another rebuild. flipKey_ ties that answer to its inputs and
 * stops this cycle, so it must be set before the computation starts.
 */
#include <bq_desktop/workspace/strike_plot.h>

#include <bq_core/numbers.h>

#include <bq_shell/desk_theme.h>
#include <bq_desktop/workspace/positioning_bar.h>
#include <bq_desktop/workspace/pressure_map.h>
#include <bq_desktop/workspace/workspace_screen.h>
#include <bq_desktop/workspace/what_is_this.h>

#include <bq_charts_finance/money.h>
#include <bq_charts_finance/plot_view.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

namespace bq::desktop {

using bq_engine::Positioning;

namespace {

using bq_core::kNaN;

// Reads row i of a computed column, where i is an index into the dataset's quotes. A missing
// column, a negative index or a column shorter than the quotes gives NaN, so callers need one
// finiteness test instead of three checks.
double computedAt(const bq::data::Dataset& d, const char* column, std::int64_t i) {
    const auto it = d.computed.find(column);
    if (it == d.computed.end() || i < 0 || static_cast<std::size_t>(i) >= it->second.size()) return kNaN;
    return it->second[static_cast<std::size_t>(i)];
}

// Absent and non-finite open interest both count as 0, so one bad quote cannot turn the sum of its
// strike into NaN.
double oiOf(const bq::data::Quote& q) {
    const double v = q.oi.value_or(0.0);
    return std::isfinite(v) ? v : 0.0;
}

// Tries each numeric cell type in turn, then text that parses as a number, since a recorded column
// may hold either. A bool reads as 1 or 0. The result need not be finite: a stored NaN comes back
// as a value, not as none, so value_or does not replace it.
std::optional<double> numberOf(const std::map<std::string, bq::data::Value>& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    const bq::data::Value& v = it->second;
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (const auto* s = std::get_if<std::string>(&v)) {
        bool ok = false;
        const double x = QString::fromStdString(*s).toDouble(&ok);
        if (ok) return x;
    }
    return std::nullopt;
}

// Gives the empty text both for a missing column and for a cell that holds no text; numbers are
// not converted.
QString textOf(const std::map<std::string, bq::data::Value>& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end()) return {};
    if (const auto* s = std::get_if<std::string>(&it->second)) return QString::fromStdString(*s);
    return {};
}

// +1 for a call and -1 for a put, reversed under customerLong; customerSupplied
// keeps the standard signs.
double dealerSign(bool call, Positioning p) {
    const double s = call ? 1.0 : -1.0;
    return p == Positioning::customerLong ? -s : s;
}

// Must name the same lenses that earlierValues handles: for another lens that function returns
// zeros, which would be drawn as a flat line.
bool lensHasEarlierDays(const QString& lens) {
    return lens == QLatin1String("gex") || lens == QLatin1String("oi") || lens == QLatin1String("netoi");
}

TextLine* caption(const QString& text) {
    return new TextLine(text, [](const T& t) { return t.text(11.5, {.color = t.k().muted, .w = 600}); }, false);
}

}  // namespace

// Reuses money for sign, rounding and magnitude, and drops only the currency sign, so both kinds
// of axis shorten numbers alike.
QString contractsText(double value) {
    QString s = money(value);
    s.remove(QLatin1Char('$'));
    return s;
}

// The results are positions in dataset.quotes, not in a filtered copy, because the computed
// columns are looked up by the same index.
std::vector<std::int64_t> exposureSet(const bq::data::Dataset& dataset, const QString& symbol,
                                      const std::optional<QString>& expiryKey) {
    std::vector<std::int64_t> out;
    const std::string sym = symbol.toStdString();
    const std::optional<std::string> key =
        expiryKey ? std::optional<std::string>(expiryKey->toStdString()) : std::nullopt;
    for (std::size_t i = 0; i < dataset.quotes.size(); ++i) {
        const auto& q = dataset.quotes[i];
        if (q.underlying.view() != sym) continue;
        if (key && bq::data::Dataset::expiryKey(q) != *key) continue;
        // Written as a negated comparison so that a NaN open interest is left out too; a plain "<=
        // 0" test would let it through.
        if (!(q.oi.value_or(0.0) > 0)) continue;
        out.push_back(static_cast<std::int64_t>(i));
    }
    return out;
}

namespace {
// Files the default reader passed over at its last call (on the UI thread).
int& unreadableEarlierFiles() {
    static int n = 0;
    return n;
}
}  // namespace

// Hands out one shared object by non-const reference: assigning to it changes the reader for each
// strike plot in the process. rebuild asks for it again at every build, so a replacement takes
// effect at the next one.
PreviousDaysReader& previousDaysReader() {
    static PreviousDaysReader reader = [](AppState& state, const QString& symbol) {
        int unreadable = 0;
        std::vector<EarlierDay> days = previousDays(state, symbol, QDateTime::currentDateTimeUtc(), &unreadable);
        // The reader's signature returns only the days, so the count of skipped files travels
        // beside it and rebuild picks it up after the call.
        unreadableEarlierFiles() = unreadable;
        return days;
    };
    return reader;
}

// These strings are compared literally in strikeData. A key added here without a branch there
// would show the GEX series under its own label.
const QStringList& strikeLensKeys() {
    static const QStringList keys{QStringLiteral("gex"), QStringLiteral("oi"),  QStringLiteral("netoi"),
                                  QStringLiteral("vex"), QStringLiteral("cex"), QStringLiteral("drift")};
    return keys;
}

QString strikeLensLabel(const QString& key) {
    static const std::map<QString, QString> labels{
        {QStringLiteral("gex"), QStringLiteral("GEX")},     {QStringLiteral("oi"), QStringLiteral("OI")},
        {QStringLiteral("netoi"), QStringLiteral("Net OI")}, {QStringLiteral("vex"), QStringLiteral("Vanna")},
        {QStringLiteral("cex"), QStringLiteral("Charm")},   {QStringLiteral("drift"), QStringLiteral("Gamma drift")}};
    const auto it = labels.find(key);
    // An unknown key is shown as it stands rather than as an empty label.
    return it == labels.end() ? key : it->second;
}

// Adds up one recorded day on today's strikes, so the result lines up with the current bars index
// by index. A strike without recorded rows stays 0. Unlike the bars, a day is one net line: calls
// and puts are summed into the same slot.
std::vector<double> earlierValues(const EarlierDay& day, const std::vector<double>& strikes, const QString& lens,
                                  Positioning positioning, double spot) {
    std::vector<double> out(strikes.size(), 0.0);
    std::map<double, std::size_t> at;
    for (std::size_t i = 0; i < strikes.size(); ++i) at.emplace(strikes[i], i);
    for (const auto& row : day.rows) {
        const auto k = numberOf(row, "strike");
        if (!k) continue;
        const auto it = at.find(*k);
        if (it == at.end()) continue;
        double oi = numberOf(row, "oi").value_or(0.0);
        if (!std::isfinite(oi)) oi = 0;
        // Any other text, or a missing cell, takes the put sign.
        const bool call = textOf(row, "right") == QLatin1String("C");
        if (lens == QLatin1String("oi") || lens == QLatin1String("netoi")) {
            // Both open-interest lenses get the net here: 500 calls and 300 puts at a strike give
            // 200.
            out[it->second] += call ? oi : -oi;
        } else if (lens == QLatin1String("gex")) {
            const double gamma = numberOf(row, "gamma").value_or(kNaN);
            // The recorded spot belongs to the recorded gamma; today's spot stands in only when
            // the row has none.
            const double s = numberOf(row, "spot").value_or(spot);
            // Dollars per 1% move, with 100 shares per contract. A call with open interest 10,
            // gamma 0.02 and spot 100 under standard gives 10 * 100 * 0.02 * 100 * 100 / 100 =
            // 2000; a put gives -2000. A row without a finite gamma adds nothing.
            if (std::isfinite(gamma)) out[it->second] += dealerSign(call, positioning) * oi * 100 * gamma * s * s / 100;
        }
    }
    return out;
}

// Does the whole build in one pass: selects quotes, groups them by strike, asks the engine for
// exposure twice (chosen and opposite positioning), then derives the drift, the lens's series, the
// walls and the earlier days. The per-strike vectors it fills share the index of strikes.
std::optional<StrikeData> strikeData(const bq::data::Dataset& d, const QString& symbol,
                                     const std::optional<QString>& expiryKey, const QString& lens,
                                     Positioning positioning, const bq_engine::GexCalc& gex,
                                     const std::function<std::vector<EarlierDay>()>& earlier) {
    StrikeData out;
    out.set = exposureSet(d, symbol, expiryKey);
    if (out.set.empty()) return std::nullopt;
    // Strikes by exact equality, ascending.
    std::set<double> ks;
    for (auto i : out.set) ks.insert(d.quotes[static_cast<std::size_t>(i)].strike);
    out.strikes.assign(ks.begin(), ks.end());
    std::map<double, std::int64_t> index;
    for (std::size_t i = 0; i < out.strikes.size(); ++i) index.emplace(out.strikes[i], static_cast<std::int64_t>(i));
    // One spot serves the whole set. The early return above guarantees that front() exists.
    const double S = d.quotes[static_cast<std::size_t>(out.set.front())].spot;
    out.spot = S;

    bq_engine::ExposureInput in;
    in.spot = S;
    in.strikeCount = static_cast<std::int64_t>(out.strikes.size());
    in.positioning = positioning;
    std::vector<std::optional<double>> own;
    // Fills parallel arrays: row r of each input vector describes the quote at out.set[r]. Every
    // vector must grow once per pass, with no row skipped, or the Greeks would be paired with the
    // wrong strike; missing Greeks therefore go in as NaN.
    for (auto i : out.set) {
        const auto& q = d.quotes[static_cast<std::size_t>(i)];
        in.gamma.push_back(computedAt(d, "gamma", i));
        in.delta.push_back(computedAt(d, "delta", i));
        in.vanna.push_back(computedAt(d, "vanna", i));
        in.charm.push_back(computedAt(d, "charm", i));
        in.oi.push_back(oiOf(q));
        in.isCall.push_back(q.call);
        // at() cannot miss, because the index was built from the strikes of this same set.
        in.strikeIndex.push_back(index.at(q.strike));
        const double pos = q.dealerPos.value_or(kNaN);
        // An absent position and a NaN one both become none, which keeps "no position known" apart
        // from a real position of 0.
        own.push_back(std::isnan(pos) ? std::nullopt : std::optional<double>(pos));
        if (!std::isnan(pos)) out.ownAvailable = true;
    }
    in.own = own;
    out.exposure = gex.exposure(in);
    bq_engine::ExposureInput opposite = in;
    opposite.positioning = oppositePositioning(positioning);
    // Own positions are dropped for the comparison, so that the opposite total rests on the
    // assumption alone.
    opposite.own = std::nullopt;
    out.oppositeTotal = gex.exposure(opposite).exposure.total;

    // Gamma drift per strike.
    out.drift.assign(out.strikes.size(), 0.0);
    for (std::size_t r = 0; r < out.set.size(); ++r) {
        const auto i = out.set[r];
        const double speed = computedAt(d, "speed", i);
        // One NaN would spoil the sum of its whole strike, so a quote without a usable speed is
        // left out of the drift.
        if (!std::isfinite(speed)) continue;
        const auto& q = d.quotes[static_cast<std::size_t>(i)];
        // Speed is the change of gamma per unit of spot, so the last factor S / 100 scales it to a
        // 1% rise, and the rest is the GEX formula. A call under standard with open interest 10,
        // speed 0.001 and S = 100 gives 10 * 100 * 0.001 * 100 * 100 / 100 * 100 / 100 = 100
        // dollars.
        out.drift[static_cast<std::size_t>(in.strikeIndex[r])] +=
            dealerSign(q.call, positioning) * in.oi[r] * 100 * speed * S * S / 100 * S / 100;
    }

    // The lens's series.
    const auto& calls = out.exposure.calls;
    const auto& puts = out.exposure.puts;
    const std::size_t n = out.strikes.size();
    // Pulls one figure out of the engine's rows: 0 is GEX, 2 vanna, 3 charm and 5 open interest,
    // as strikeReadout labels them. The result has n entries even if the engine returns fewer
    // rows; the rest stay 0.
    auto column = [n](const std::vector<bq_engine::ExposureRow>& rows, std::size_t c, double sign) {
        std::vector<double> v(n, 0.0);
        for (std::size_t i = 0; i < n && i < rows.size(); ++i) v[i] = sign * rows[i][c];
        return v;
    };
    if (lens == QLatin1String("oi")) {
        out.first = column(calls, 5, 1);
        // Open interest is negated for puts to draw them downwards. The exposure columns below are
        // taken with the sign the engine gave them.
        out.second = column(puts, 5, -1);
    } else if (lens == QLatin1String("netoi")) {
        out.first = column(calls, 5, 1);
        const auto p = column(puts, 5, 1);
        for (std::size_t i = 0; i < n; ++i) out.first[i] -= p[i];
        // The net lenses have a single series, so the second is filled with zeros to keep the
        // length of strikes.
        out.second.assign(n, 0.0);
    } else if (lens == QLatin1String("vex")) {
        out.first = column(calls, 2, 1);
        out.second = column(puts, 2, 1);
    } else if (lens == QLatin1String("cex")) {
        out.first = column(calls, 3, 1);
        out.second = column(puts, 3, 1);
    } else if (lens == QLatin1String("drift")) {
        out.first = out.drift;
        out.second.assign(n, 0.0);
    } else {
        // GEX is also the fallback for a key that matches none of the branches above.
        out.first = column(calls, 0, 1);
        out.second = column(puts, 0, 1);
    }

    // Walls from GEX whatever the lens, the first on ties.
    const auto cg = column(calls, 0, 1);
    const auto pg = column(puts, 0, 1);
    std::size_t cw = 0, pw = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (cg[i] > cg[cw]) cw = i;
        if (pg[i] < pg[pw]) pw = i;
    }
    out.callWall = out.strikes[cw];
    out.putWall = out.strikes[pw];

    // Earlier days: a damaged recording draws no lines.
    if (lensHasEarlierDays(lens) && earlier) {
        try {
            std::vector<EarlierDay> days = earlier();
            // The days are texts in the form yyyy-MM-dd, so comparing them as text orders them by
            // date; the descending order puts the newest first.
            std::stable_sort(days.begin(), days.end(),
                             [](const EarlierDay& a, const EarlierDay& b) { return a.day > b.day; });
            for (const auto& day : days)
                out.earlier.push_back({day.day, earlierValues(day, out.strikes, lens, positioning, S)});
        } catch (const std::exception&) {
            // Drops the days already added before the failure, so that the plot shows either the
            // full set of lines or none. The bars do not depend on them and are still returned.
            out.earlier.clear();
            out.earlierFailed = true;
        }
    }

    const double T = out.exposure.exposure.total;
    const double A = out.oppositeTotal;
    // The share by which the total moves between conventions. With T = 300 and A = -300 it is 600
    // / 300 = 2, shown as 200%. Dividing by the magnitude of A keeps the sign of T - A; a zero A
    // leaves the value empty.
    if (A != 0 && std::isfinite(A) && std::isfinite(T)) out.sensitivity = (T - A) / std::abs(A);
    return out;
}

// Joins the inputs that decide the flip. The lens is not among them, so switching lenses keeps the
// computed flip. The load time is included because a reloaded dataset can keep its name while its
// quotes change.
QString flipKey(const bq::data::Dataset& d, const QString& symbol, const std::optional<QString>& expiryKey,
                Positioning positioning) {
    const auto loaded =
        std::chrono::duration_cast<std::chrono::microseconds>(d.loaded.time_since_epoch()).count();
    return QString::fromStdString(d.name) + QLatin1Char('/') + symbol + QLatin1Char('/') +
           expiryKey.value_or(QStringLiteral("(all expiries)")) + QLatin1Char('/') +
           bq_engine::positioningText(positioning) + QLatin1Char('/') + QString::number(loaded);
}

std::vector<double> flipSpots(double spot) {
    std::vector<double> s;
    s.reserve(41);
    // Steps of half a percent of spot: for a spot of 100 this runs 90, 90.5, up to 110, with i =
    // 20 on the spot itself.
    for (int i = 0; i <= 40; ++i) s.push_back((0.9 + i * 0.2 / 40) * spot);
    return s;
}

// Uses the set strikeData already selected, so the flip rests on the same contracts as the bars.
bq_engine::GridSpec flipSpec(const bq::data::Dataset& d, const std::vector<std::int64_t>& set, double spot,
                             Positioning positioning) {
    bq_engine::GridSpec spec;
    for (auto i : set) {
        spec.quotes.push_back(d.quotes[static_cast<std::size_t>(i)]);
        // Pushed for each quote, NaN included, because the vols are matched to the quotes by
        // position.
        spec.ivs.push_back(computedAt(d, "iv", i));
    }
    spec.spots = flipSpots(spot);
    // A single time point, so the grid holds one row of spots per figure; runFlip relies on this
    // when it reads the first row.
    spec.hours = {0.0};
    spec.nowHours = 0;
    spec.volShift = 0;
    spec.mode = bq_engine::positioningCode(positioning);
    return spec;
}

// Walks up the spots and settles on the first change, even if gamma changes sign again higher up.
// Extra entries of the longer vector are ignored, and fewer than two points give none.
std::optional<double> zeroGammaFlip(const std::vector<double>& s, const std::vector<double>& g) {
    auto sign = [](double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    const std::size_t n = std::min(s.size(), g.size());
    for (std::size_t i = 1; i < n; ++i) {
        // Zero counts as a sign of its own. A curve that reaches exactly 0 therefore stops here,
        // and the interpolation lands on that point.
        const bool differ = std::isnan(g[i - 1]) || std::isnan(g[i]) || sign(g[i - 1]) != sign(g[i]);
        if (!differ) continue;
        // Straight line between the two points: spots 95 and 100 with gamma -200 and 300 give 95 +
        // 5 * -200 / -500 = 97. Different signs mean the values differ, so the divisor is not 0.
        const double f = s[i - 1] + (s[i] - s[i - 1]) * g[i - 1] / (g[i - 1] - g[i]);
        // A NaN on either side ends the search with none; later pairs are not tried.
        if (!std::isfinite(f)) return std::nullopt;
        return f;
    }
    return std::nullopt;
}

// Formats numbers that strikeData has already worked out; only the flip comes from outside, since
// it is computed later. The context widget supplies the theme's colours.
std::vector<BqMetric> strikeMetrics(const QWidget* context, const StrikeData& data, std::optional<double> flip,
                                    Positioning positioning) {
    const BqTokens& k = BqTokens::of(context);
    const double total = data.exposure.exposure.total;
    std::vector<BqMetric> m;
    m.push_back({.label = QStringLiteral("Net GEX per 1%"), .value = money(total),
                 .color = total >= 0 ? k.accent : k.bad});
    // The ellipsis stands for any missing flip: one still being computed, one that failed, or a
    // curve with no sign change.
    m.push_back({.label = QStringLiteral("Zero-gamma flip"), .value = flip ? fmtNum(*flip, 2) : QStringLiteral("…"),
                 .color = k.warn});
    m.push_back({.label = QStringLiteral("Call wall"), .value = fmtNum(data.callWall, 2), .color = k.ok});
    m.push_back({.label = QStringLiteral("Put wall"), .value = fmtNum(data.putWall, 2), .color = k.bad});
    m.push_back({.label = QStringLiteral("Spot"), .value = fmtNum(data.spot, 2)});
    // Names what the percentage is measured against: standard is compared with the mirror, the
    // other choices with standard.
    const QString vs = positioning == Positioning::standard ? QStringLiteral("mirror") : QStringLiteral("standard");
    m.push_back({.label = QStringLiteral("Depends on positioning"),
                 .value = data.sensitivity ? fmtNum(*data.sensitivity * 100, 0) + QStringLiteral("% vs ") + vs
                                           : QStringLiteral("–"),
                 .detail = QStringLiteral("Assumption: ") + positioningAssumptionLabel(positioning),
                 .hint = QStringLiteral("Assumption: ") + positioningAssumptionLabel(positioning),
                 .color = k.warn});
    return m;
}

// Serves the pointer's read-out, where i is a strike index; an index outside the strikes gives no
// rows.
std::vector<BqPlotRow> strikeReadout(const QWidget* context, const StrikeData& data, std::int64_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= data.strikes.size()) return {};
    const BqTokens& k = BqTokens::of(context);
    const auto u = static_cast<std::size_t>(i);
    // Stands in when the engine returned fewer rows than there are strikes. It must be declared
    // before c and p, which may refer to it.
    const bq_engine::ExposureRow zero{};
    const auto& c = u < data.exposure.calls.size() ? data.exposure.calls[u] : zero;
    const auto& p = u < data.exposure.puts.size() ? data.exposure.puts[u] : zero;
    auto tone = [&k](double v) { return (v >= 0 ? k.accent : k.bad).rgba(); };
    // llround has no defined result for NaN or infinity, so those are shown as 0.
    auto whole = [](double v) { return fmtInt(static_cast<std::int64_t>(std::llround(std::isfinite(v) ? v : 0))); };
    return {
        {QStringLiteral("Call OI"), whole(c[5]), k.ok.rgba()},
        {QStringLiteral("Put OI"), whole(p[5]), k.bad.rgba()},
        {QStringLiteral("Call GEX"), money(c[0]), tone(c[0])},
        {QStringLiteral("Put GEX"), money(p[0]), tone(p[0])},
        {QStringLiteral("Vanna"), money(c[2] + p[2]), k.ink2.rgba()},
        {QStringLiteral("Charm / day"), money(c[3] + p[3]), k.ink2.rgba()},
        {QStringLiteral("Click"), QStringLiteral("open in the chain"), k.muted.rgba()},
    };
}

// Names the assumption first, since it decides the sign of the bars, then says which calculator
// produced them and whether the open interest is synthetic.
QString strikeFooter(Positioning positioning, bool nativeExposure, bool synthetic) {
    QString s = positioningAssumptionLabel(positioning) +
                QStringLiteral(". Open interest does not say who is long; the mirror changes the sign of every bar. "
                               "Greeks: the engine's, American where the contract is. ");
    s += nativeExposure ? QStringLiteral("Exposure: engine module.")
                        : QStringLiteral("Exposure: the module's published formulas (engine without the gex module).");
    if (synthetic) s += QStringLiteral(" Synthetic open interest.");
    return s;
}

// Explains the sign rules and units used by dealerSign and strikeData in prose, so a change to
// either needs a matching change here.
QString strikeHelpText() {
    return QStringLiteral(
        "Dealer exposure by strike, from open interest and the engine's Greeks (American exercise where the contract "
        "is American).\n\n"
        "GEX: dollars of underlying dealers would trade for a 1% move. Positive (blue): dealers long gamma, their "
        "hedging dampens moves. Negative (red): short gamma, hedging amplifies moves.\n"
        "OI: open interest, calls up and puts down. Net OI: calls minus puts.\n"
        "Vanna: dollars of delta dealers trade per +1 vol point. Charm: dollars of delta per day as time passes.\n"
        "Gamma drift (third order): how GEX at each strike shifts when spot rises 1%, which shows where the walls "
        "move.\n\n"
        "Zero \u03b3: the spot level where total dealer gamma changes sign, found by re-evaluating every contract "
        "across spot. Call and put walls: the strikes with the largest call and put GEX.\n\n"
        "Assumption: open interest does not say who is long. \"Standard\" assumes dealers are long calls and short "
        "puts (customers sell calls and buy puts). \"Mirror\" flips it. Some services assume dealers sold every "
        "option; that is a third convention and it changes the picture. With your own positions (a dealer_pos "
        "column) no assumption is needed. The \"depends on positioning\" figure shows how far the total moves "
        "between conventions.\n\n"
        "Dotted lines: the same lens on the last recorded frame of the previous days, from your own recordings.");
}

// ---- the view

StrikePlot::StrikePlot(AppState& state, DatasetPtr dataset, QString symbol, std::function<void(double)> onStrike,
                       QWidget* parent)
    : QWidget(parent), app_(state), dataset_(std::move(dataset)), symbol_(std::move(symbol)),
      onStrike_(std::move(onStrike)) {
    setObjectName(QStringLiteral("strikePlot"));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(bqIntPx(12), bqIntPx(10), bqIntPx(12), bqIntPx(10));
    root_->setSpacing(bqIntPx(10));
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("strikeToolbar"));
    new BqFlowLayout(toolbar_, bqPx(8), bqPx(6), BqFlowLayout::Align::center);
    root_->addWidget(toolbar_);
    strip_ = new BqMetricStrip({}, 130, false, this);
    root_->addWidget(strip_);
    plot_ = new BqPlotViewWidget(BqPlotView{}, this);
    plot_->setObjectName(QStringLiteral("strikePlotChart"));
    root_->addWidget(plot_, 1);
    footer_ = new ExplanationText(QString(), 4, this);
    root_->addWidget(footer_);
    root_->addStretch(0);  // takes the height while only a note shows
    // Passing this as the context ends the connection with the widget. If the app has no dataset
    // for the symbol, the one already held stays in use.
    connect(&app_, &AppState::changed, this, [this] {
        // A refreshed dataset of the symbol replaces the shown one.
        if (DatasetPtr d = app_.datasetFor(symbol_); d && d != dataset_) dataset_ = d;
        rebuild();
    });
    rebuild();
}

StrikePlot::~StrikePlot() = default;

QString StrikePlot::footer() const { return footer_->text(); }

// The flip does not depend on the lens, so it is kept and no new grid is computed.
void StrikePlot::setLens(const QString& lens) {
    if (lens == lens_) return;
    lens_ = lens;
    rebuild();
}

void StrikePlot::setExpiry(const std::optional<QString>& expiry) {
    // An empty text means all expiries, as in the select box. Storing it as none keeps exposureSet
    // from looking for an expiry with an empty key.
    const std::optional<QString> e = expiry && expiry->isEmpty() ? std::nullopt : expiry;
    expiry_ = e;
    // The old flip belongs to other contracts. Clearing the key as well makes scheduleFlip start
    // anew and makes runFlip drop an answer still under way for the old inputs.
    flip_.reset();
    flipKey_.reset();
    rebuild();
}

// Clears the flip as setExpiry does, because the positioning is an input of the grid.
void StrikePlot::setPositioning(Positioning p) {
    positioning_ = p;
    flip_.reset();
    flipKey_.reset();
    rebuild();
}

void StrikePlot::selectStrike(double strike) {
    if (!onStrike_) return;
    // The callback may replace this pane: call it once the click is done.
    auto cb = onStrike_;
    // The lambda holds its own copy of the callback, so it does not depend on the member if the
    // pane is destroyed while the call runs. With this as the context, a pane destroyed before the
    // timer fires makes no call.
    QTimer::singleShot(0, this, [cb, strike] { cb(strike); });
}

// Replaces the controls only when something they display has changed. Without the key, every
// rebuild, such as the one after a flip answer, would swap out controls the user may be working
// with. The dataset's address is part of the key because the expiry list comes from it.
void StrikePlot::buildToolbar() {
    const QString key = lens_ + QLatin1Char('/') + expiry_.value_or(QString()) + QLatin1Char('/') +
                        bq_engine::positioningText(positioning_) + QLatin1Char('/') +
                        QString::number(data_ && data_->ownAvailable) + QLatin1Char('/') +
                        QString::number(reinterpret_cast<quintptr>(dataset_.get()));
    if (key == toolbarKey_) return;
    toolbarKey_ = key;
    // A choice made in one of these controls comes back here through its setter and rebuild, so
    // the controls can be replaced during their own callback.
    clearDeskLayout(toolbar_->layout());
    QLayout* l = toolbar_->layout();
    l->addWidget(caption(QStringLiteral("Lens")));
    QStringList labels;
    std::vector<QString> keys;
    for (const QString& k : strikeLensKeys()) {
        keys.push_back(k);
        labels << strikeLensLabel(k);
    }
    auto* lens = new Seg<QString>(keys, labels, lens_, [this](QString v) { setLens(v); });
    lens->setObjectName(QStringLiteral("strikeLens"));
    l->addWidget(lens);
    std::vector<BqChoice> expiries{{QString(), QStringLiteral("All expiries")}};
    if (dataset_)
        for (const auto& e : dataset_->expiries(symbol_.toStdString()))
            expiries.push_back({QString::fromStdString(e), QString::fromStdString(e)});
    auto* select = new BqSelect(expiries, expiry_.value_or(QString()), [this](QVariant v) {
        const QString e = v.toString();
        setExpiry(e.isEmpty() ? std::nullopt : std::optional<QString>(e));
    });
    select->setObjectName(QStringLiteral("strikeExpiry"));
    l->addWidget(select);
    l->addWidget(caption(QStringLiteral("Dealers")));
    auto* bar = new PositioningBar(positioning_, [this](Positioning p) { setPositioning(p); },
                                   data_ && data_->ownAvailable);
    l->addWidget(bar);
    l->addWidget(new WhatIsThis(QStringLiteral("Strike Plot"), strikeHelpText()));
}

// Redraws the pane from the current choices and ends either in a single note or in the full plot.
// It is called by the constructor, the setters, the app's change signal and runFlip, so it has to
// tolerate being run again at any time.
void StrikePlot::rebuild() {
    if (note_) {
        root_->removeWidget(note_);
        note_->deleteLater();
        note_ = nullptr;
    }
    // Switches the pane to a note. Resetting data_ also stops a queued flip, which checks it
    // before starting; clearing the toolbar key makes the next plot build its controls afresh.
    auto showOnly = [this](const QString& text, const QString& tone, const QString& what) {
        showing_ = what;
        noteText_ = text;
        data_.reset();
        toolbar_->hide();
        strip_->hide();
        plot_->hide();
        footer_->hide();
        note_ = new Note(text, tone, this);
        root_->insertWidget(0, note_);
        toolbarKey_.clear();
    };
    if (!app_.engine) {
        showOnly(QStringLiteral("No pricing engine: the Strike Plot needs the engine's exposure calculator. ") +
                     app_.engineError.value_or(QString()),
                 QStringLiteral("warn"), QStringLiteral("noEngine"));
        return;
    }
    if (!dataset_) {
        showOnly(QStringLiteral("No open interest for this underlying: the Strike Plot needs it (Alpaca chains carry "
                                "it; for files, add an open_interest column)."),
                 QStringLiteral("warn"), QStringLiteral("note"));
        return;
    }
    std::function<std::vector<EarlierDay>()> earlier;
    // Only wraps the read. strikeData decides by lens whether to call it, so the recordings are
    // not read for vanna, charm or drift.
    if (previousDaysReader()) earlier = [this] { return previousDaysReader()(app_, symbol_); };
    // Reset first, because a lens without earlier days, a replaced reader or one that throws
    // leaves the count untouched, and an old count would be reported again.
    unreadableEarlierFiles() = 0;
    data_ = strikeData(*dataset_, symbol_, expiry_, lens_, positioning_, app_.engine->gex(), earlier);
    // Said once per symbol and count, not at every rebuild.
    static QString told;
    const int unreadable = unreadableEarlierFiles();
    const QString key = symbol_ + QLatin1Char('/') + QString::number(unreadable);
    if (unreadable > 0 && told != key) deskNotice(this, unreadableRecordingsText(unreadable));
    // A build that counts no unreadable files clears the memory, so the same count is announced
    // again if it comes back.
    told = unreadable > 0 ? key : QString();
    if (!data_) {
        showOnly(QStringLiteral("No open interest for this underlying: the Strike Plot needs it (Alpaca chains carry "
                                "it; for files, add an open_interest column)."),
                 QStringLiteral("warn"), QStringLiteral("note"));
        return;
    }
    showing_ = QStringLiteral("plot");
    noteText_.clear();
    toolbar_->show();
    strip_->show();
    plot_->show();
    footer_->show();
    buildToolbar();
    metrics_ = strikeMetrics(this, *data_, flip_, positioning_);
    strip_->setMetrics(metrics_);

    // The read-out works on a copy, so the hovered figures belong to the bars being drawn even
    // after data_ is reset or replaced.
    const StrikeData snapshot = *data_;
    // The plot keeps these callbacks, so they check that the pane still exists before using it.
    QPointer<StrikePlot> self(this);
    auto rows = [self, snapshot](std::int64_t i) -> std::vector<BqPlotRow> {
        if (!self) return {};
        return strikeReadout(self, snapshot, i);
    };
    // A click reports the pointer's x: the strike is the nearest one drawn.
    auto select = [self, strikes = data_->strikes](double x) {
        // The index refers to the captured strikes, the same list the view is built from. A
        // negative index selects nothing.
        const std::int64_t i = bq_charts::plotNearest(strikes, x);
        if (self && i >= 0) self->selectStrike(strikes[static_cast<std::size_t>(i)]);
    };
    BqPlotView view = strikePlot(this, rows, data_->second, flip_, data_->earlier, select, data_->callWall,
                                 data_->putWall, data_->spot, data_->strikes, data_->first, strikeLensLabel(lens_));
    view.height.reset();
    if (lens_ == QLatin1String("oi") || lens_ == QLatin1String("netoi")) {
        // Open interest counts contracts, not dollars.
        view.yFormat = contractsText;
        for (const auto& series : view.series)
            if (series) series->yAxisFormat = contractsText;
    }
    plot_->setView(std::move(view));
    footer_->setText(strikeFooter(positioning_, app_.engine->gex().native(), dataset_->synthetic));
    // Comes last, since it needs the data_ of this build. After a flip answer the key already
    // matches, so this call returns at once and the cycle ends.
    scheduleFlip();
}

// Starts at most one computation per set of inputs. flipQueued_ folds several rebuilds before the
// timer fires into one start.
void StrikePlot::scheduleFlip() {
    if (flipQueued_ || !data_ || !dataset_) return;
    if (flipKey(*dataset_, symbol_, expiry_, positioning_) == flipKey_) return;
    flipQueued_ = true;
    // After the frame is drawn.
    QTimer::singleShot(0, this, [this] {
        flipQueued_ = false;
        if (!data_ || !dataset_ || !app_.engine) return;
        // Worked out again here, because the expiry, the positioning or the dataset may have
        // changed since the timer was set.
        const QString key = flipKey(*dataset_, symbol_, expiry_, positioning_);
        if (flipKey_ == key) return;
        // Stored before the start and left in place on failure, so rebuilds with the same inputs
        // do not begin the computation again.
        flipKey_ = key;
        ++flipRuns_;
        // Both spot lists come from flipSpots with the same spot, so the curve returned by the
        // engine matches the spots passed for the interpolation.
        runFlip(key, flipSpec(*dataset_, data_->set, data_->spot, positioning_), flipSpots(data_->spot));
    });
}

// Takes its arguments by value: the coroutine outlives the caller's temporaries, and references to
// them would dangle after the wait. The widget may also be gone by then, so after the co_await
// only locals and self are used.
QCoro::Task<void> StrikePlot::runFlip(QString key, bq_engine::GridSpec spec, std::vector<double> spots) {
    QPointer<StrikePlot> self(this);
    // Copied into a local so that nothing after the wait has to reach the engine through app_.
    EnginePtr engine = app_.engine;
    std::optional<double> flip;
    bool ok = false;
    try {
        QCoro::Task<bq_engine::Grid> pending = engine->grid(std::move(spec));
        bq_engine::Grid grid = co_await std::move(pending);
        for (const auto& [name, rows] : grid)
            if (name == QLatin1String("gex") && !rows.empty()) {
                // The first row is the only time point flipSpec asks for. Without a "gex" entry
                // the flip stays none, which still counts as a successful answer.
                flip = zeroGammaFlip(spots, rows.front());
                break;
            }
        ok = true;
    } catch (const std::exception&) {
        ok = false;  // the flip stays unknown until the key changes
    }
    if (!self) co_return;
    // Counted before the two exits below, so failed and outdated answers are included.
    ++self->flipAnswers_;
    if (!ok) co_return;
    // A late answer for earlier inputs is dropped.
    if (self->flipKey_ != key) co_return;
    self->flip_ = flip;
    // Draws the new flip in both the headline cells and the plot.
    self->rebuild();
}

// ---- the workspace's makers

void installExposureBodies() {
    WorkspaceBodies& b = workspaceBodies();
    b.strike = [](const WorkspaceContext& c) -> QWidget* {
        // The click is delivered from a timer, so the screen may be gone by then; a guarded
        // pointer is captured instead of the context.
        QPointer<WorkspaceScreen> screen(&c.screen);
        return new StrikePlot(c.app, c.dataset, c.underlying, [screen](double strike) {
            if (screen) screen->pickStrike(strike);
        });
    };
    b.pressure = [](const WorkspaceContext& c) -> QWidget* { return new PressureMap(c.app, c.dataset, c.underlying); };
}

}  // namespace bq::desktop

/*
 * Turns a loaded dataset into plain values for drawing: the ladder's snapshot and column layout,
 * cell texts and tints, and the inputs of the smile and term-structure views. chainSnapshot picks
 * the quotes of one underlying and expiry and refers to them by their index in the dataset, so
 * per-contract lookups such as σ and P(ITM) share that index. chainLayout yields column keys like
 * "g1", which columnLabel and columnTooltip resolve against a list of Greek names. The smile and
 * term builders accept only finite, positive σ and, when too little is left, return a message in
 * their empty field instead of data.
 */
#include <bq_desktop/workspace/chain_ladder_model.h>

#include <bq_data/greeks.h>
#include <bq_design_system/colour.h>
#include <bq_design_system/tokens.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace bq::desktop {

namespace {

}  // namespace

// Works backwards from the expiry to the moment the quote was valued: 21:00 UTC on the expiry date
// minus T years of 365 days. With expiry 2025-01-31 and T = 30/365 the result is 2025-01-01 21:00
// UTC. Only the first ten characters of the expiry are read as the date.
std::chrono::system_clock::time_point chainValuationTime(const bq::data::Dataset& ds, const bq::data::Quote& q) {
    const QDate d = QDate::fromString(QString::fromUtf8(q.expiry.view().data(), static_cast<qsizetype>(q.expiry.view().size())).left(10),
                                      Qt::ISODate);
    // Without a readable date or a usable T the load time stands in. The bound on T also keeps the
    // millisecond product below far inside 64 bits, and llround has no defined result for NaN or
    // infinity.
    if (!d.isValid() || !std::isfinite(q.T) || std::abs(q.T) > 100) return ds.loaded;
    const qint64 at = QDateTime(d, QTime(21, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 ms = at - static_cast<qint64>(std::llround(q.T * 365 * 86400000.0));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// Joins side and strike into one map key, for example "C100" or "P102.5". The shortest round-trip
// form gives different strikes different texts, so storing and looking up must both go through
// this function.
QString strikeKey(bool call, double strike) {
    return (call ? QStringLiteral("C") : QStringLiteral("P")) +
           QString::number(strike, 'g', QLocale::FloatingPointShortest);
}

std::optional<std::int64_t> ChainSnapshot::quoteAt(bool call, double strike) const {
    const auto it = byStrike.find(strikeKey(call, strike));
    if (it == byStrike.end()) return std::nullopt;
    return it->second;
}

// NaN stands for "no σ", whether the column is absent, shorter than the quotes or the index is out
// of range. Callers test with isfinite rather than checking the column themselves.
double ChainSnapshot::ivOf(std::int64_t i) const {
    if (!iv || i < 0 || static_cast<std::size_t>(i) >= iv->size()) return std::numeric_limits<double>::quiet_NaN();
    return (*iv)[static_cast<std::size_t>(i)];
}

QStringList greekSetNames(const QString& set) {
    if (set == QStringLiteral("second"))
        return {QStringLiteral("gamma"), QStringLiteral("vanna"), QStringLiteral("charm"), QStringLiteral("vomma")};
    if (set == QStringLiteral("third"))
        return {QStringLiteral("speed"), QStringLiteral("zomma"), QStringLiteral("color"), QStringLiteral("ultima")};
    // Any set name other than "second" and "third" ends up here, as it does with the "Core" label
    // in greekSetLabel.
    return {QStringLiteral("delta"), QStringLiteral("gamma"), QStringLiteral("theta"), QStringLiteral("vega")};
}

QString greekSetLabel(const QString& set) {
    if (set == QStringLiteral("second")) return QStringLiteral("2nd order");
    if (set == QStringLiteral("third")) return QStringLiteral("3rd order");
    return QStringLiteral("Core");
}

// A name found in neither table is returned unchanged, so a column still gets a heading.
QString chainGreekLabel(const QString& name) {
    // The first-order Greeks by their short column forms; the others by their
    // names of the one table (bq_data/greeks.h).
    static const std::map<QString, QString> short_{
        {QStringLiteral("delta"), QString::fromUtf8("Δ")},     {QStringLiteral("vega"), QString::fromUtf8("ν/pt")},
        {QStringLiteral("theta"), QString::fromUtf8("Θ/day")}, {QStringLiteral("rho"), QString::fromUtf8("ρ")},
        {QStringLiteral("gamma"), QString::fromUtf8("Γ")}};
    if (const auto it = short_.find(name); it != short_.end()) return it->second;
    const bq::data::NamedGreek* g = bq::data::namedGreek(name.toStdString());
    return g ? QString::fromUtf8(g->name) : name;
}

// Builds everything the ladder shows for one expiry in a single pass. The result keeps a pointer
// into ds.computed, so the dataset must outlive the snapshot and its σ column must not be replaced
// meanwhile. No matching quotes gives empty rows and strikes, and the later steps cope with that.
ChainSnapshot chainSnapshot(const bq::data::Dataset& ds, const QString& und, const QString& expiry,
                            const QString& greekSet, const std::vector<Leg>& legs,
                            const std::vector<double>& sparkCloses, const StructurePricer& pricer) {
    ChainSnapshot s;
    const std::string u = und.toStdString();
    const std::string e = expiry.toStdString();
    for (std::size_t i = 0; i < ds.quotes.size(); ++i) {
        const auto& q = ds.quotes[i];
        if (q.underlying.view() == u && bq::data::Dataset::expiryKey(q) == e) s.rows.push_back(static_cast<std::int64_t>(i));
    }
    for (std::int64_t i : s.rows) s.strikes.push_back(ds.quotes[static_cast<std::size_t>(i)].strike);
    std::sort(s.strikes.begin(), s.strikes.end());
    // unique drops only neighbouring equals, hence the sort first. A call and a put at the same
    // strike then share one table row.
    s.strikes.erase(std::unique(s.strikes.begin(), s.strikes.end()), s.strikes.end());
    for (std::int64_t i : s.rows) {
        const auto& q = ds.quotes[static_cast<std::size_t>(i)];
        // If two quotes have the same side and strike, the later one in the dataset takes the key;
        // both stay in rows.
        s.byStrike[strikeKey(q.call, q.strike)] = i;
    }
    if (const auto it = ds.computed.find("iv"); it != ds.computed.end()) s.iv = &it->second;
    if (!s.rows.empty()) {
        // Spot and time to expiry of the whole ladder come from the first matching quote, not from
        // an average.
        s.S = ds.quotes[static_cast<std::size_t>(s.rows.front())].spot;
        s.T = ds.quotes[static_cast<std::size_t>(s.rows.front())].T;
    }
    // Only quotes with a finite, positive σ go to the pricer; the others get no entry in pItm.
    for (std::int64_t i : s.rows) {
        const double v = s.ivOf(i);
        if (std::isfinite(v) && v > 0) s.valid.push_back(i);
    }
    if (!s.valid.empty()) {
        // One entry per valid quote in every column, in the order of s.valid. Results are matched
        // back by position alone, so no column may skip a row.
        PricingBatch b;
        b.reserve(s.valid.size());
        for (std::int64_t i : s.valid) {
            const auto& q = ds.quotes[static_cast<std::size_t>(i)];
            b.S.push_back(q.spot);
            b.K.push_back(q.strike);
            b.T.push_back(q.T);
            b.r.push_back(q.r);
            b.q.push_back(q.q);
            b.sigma.push_back(s.ivOf(i));
            b.flags.push_back(q.call ? 1 : 0);
            b.american.push_back(false);
        }
        try {
            const auto p = pricer.probItm(b);
            // A short answer is thrown into the same handler as an engine failure, before any p[k]
            // past its end could be read.
            if (p.size() < s.valid.size()) throw std::runtime_error("The engine returned fewer values than rows.");
            for (std::size_t k = 0; k < s.valid.size(); ++k) s.pItm[s.valid[k]] = p[k];
        } catch (const std::exception& ex) {
            // A failure costs only the P(ITM) values: the map is emptied, the message is kept for
            // display, and the rest of the snapshot is still built.
            s.pItm.clear();
            s.pItmError = QString::fromUtf8(ex.what());
        }
    }
    // The strike nearest the spot; the higher one of two equally near.
    for (double k : s.strikes)
        if (std::isnan(s.atm) || !(std::abs(s.atm - s.S) < std::abs(k - s.S))) s.atm = k;
    // With no strikes, atm is still NaN, neither key is found, and the straddle and at-the-money σ
    // are left without quotes. The straddle needs both sides.
    const auto c = s.quoteAt(true, s.atm), p = s.quoteAt(false, s.atm);
    if (c && p) s.straddle = ds.quotes[static_cast<std::size_t>(*c)].price + ds.quotes[static_cast<std::size_t>(*p)].price;
    double ivSum = 0;
    int ivN = 0;
    for (const auto& x : {c, p})
        if (x && std::isfinite(s.ivOf(*x))) {
            ivSum += s.ivOf(*x);
            ++ivN;
        }
    // Mean of whichever sides have a finite σ: 0.20 and 0.24 give 0.22, a lone 0.20 gives 0.20,
    // and none gives 0 rather than a division by zero.
    s.atmIv = ivN ? ivSum / ivN : 0;
    QStringList names = greekSetNames(greekSet);
    // Greeks the dataset has not computed are dropped, so greekCols can be shorter than four.
    // "volga" is accepted as another name of vomma, and the name actually present is stored so
    // later lookups find it.
    for (const QString& n : names) {
        if (ds.computed.count(n.toStdString()))
            s.greekCols << n;
        else if (n == QStringLiteral("vomma") && ds.computed.count("volga"))
            s.greekCols << QStringLiteral("volga");
    }
    // Non-finite |Γ| values are left out: one NaN must not spoil all the heat.
    if (const auto it = ds.computed.find("gamma"); it != ds.computed.end())
        for (std::int64_t i : s.rows)
            if (static_cast<std::size_t>(i) < it->second.size()) {
                const double g = std::abs(it->second[static_cast<std::size_t>(i)]);
                if (std::isfinite(g)) s.maxGamma = std::max(s.maxGamma, g);
            }
    if (sparkCloses.size() >= 2) {
        // Fractional change between the last two closes: 100 then 102 gives 0.02.
        const double last = sparkCloses.back(), prev = sparkCloses[sparkCloses.size() - 2];
        s.change = (last - prev) / prev;
    }
    for (const Leg& l : legs) s.legAt[l.index] = l.qty;
    return s;
}

// Chooses columns and widths for W pixels. W = 700 leaves c = 624, so n = 6 and, with four Greeks,
// each side has six columns of 52 px; 2·6·52 + 64 fills the 688 px available and nothing scrolls.
// W = 400 gives four columns held at the 46 px minimum, which need 432 px against 388, so the
// table scrolls. The 64 is the strike column, ChainTable::kStrike.
ChainLayout chainLayout(double W, int greekCount) {
    ChainLayout L;
    const double c = W - 64 - 12;
    L.n = std::clamp(static_cast<int>(std::floor(c / 92)), 4, 10);
    static const QStringList priority{"bid", "ask", "iv", "g0", "mid", "g1", "g2", "g3", "pitm", "extr"};
    QStringList kept;
    // Takes the first n keys by priority. A Greek slot beyond greekCount is skipped without
    // pulling in a later key, so a side can have fewer than n columns; m below counts the real
    // ones.
    for (int i = 0; i < L.n; ++i) {
        const QString& k = priority[i];
        if (k.startsWith('g') && k.mid(1).toInt() >= greekCount) continue;
        kept << k;
    }
    static const QStringList putOrder{"bid", "mid", "ask", "iv", "g0", "g1", "g2", "g3", "pitm", "extr"};
    for (const QString& k : putOrder)
        if (kept.contains(k)) L.putKeys << k;
    // The call side mirrors the put side, except that bid, mid and ask keep their reading order.
    // Puts of bid, mid, ask, iv, g0, g1 give calls of g1, g0, iv, bid, mid, ask.
    for (auto it = L.putKeys.rbegin(); it != L.putKeys.rend(); ++it)
        if (*it != "bid" && *it != "mid" && *it != "ask") L.callKeys << *it;
    for (const char* k : {"bid", "mid", "ask"})
        if (kept.contains(QLatin1String(k))) L.callKeys << QLatin1String(k);
    const int m = static_cast<int>(L.putKeys.size());
    L.e = std::clamp(c / (2.0 * std::max(m, 1)), 46.0, 62.0);
    const double need = 2 * m * L.e + 64;
    L.tableWidth = std::max(need, W - 12);
    L.scrolls = need > W - 12;
    return L;
}

QString columnLabel(const QString& key, const QStringList& g) {
    if (key == "bid") return QStringLiteral("Bid");
    if (key == "mid") return QStringLiteral("Mid");
    if (key == "ask") return QStringLiteral("Ask");
    if (key == "iv") return QStringLiteral("IV");
    if (key == "pitm") return QStringLiteral("P(ITM)");
    if (key == "extr") return QStringLiteral("Extr.");
    // "g2" means the third name in g. An index past the list gives an empty label, which
    // columnTooltip relies on.
    const int k = key.mid(1).toInt();
    return k < g.size() ? chainGreekLabel(g[k]) : QString();
}

QString columnTooltip(const QString& key, const QStringList& g) {
    if (key == "iv")
        return QString::fromUtf8("Implied σ from the engine; shaded by its rank across your recordings where you have them");
    if (key == "pitm") return QStringLiteral("Risk-neutral probability of finishing in the money, from the engine");
    if (key == "extr") return QStringLiteral("Extrinsic value: price minus intrinsic");
    if (!key.startsWith('g')) return {};
    const QString label = columnLabel(key, g);
    if (label.startsWith(QString::fromUtf8("Θ"))) return QString::fromUtf8("Theta per calendar day (∂V/∂t ÷ 365), carry included");
    if (label.endsWith(QStringLiteral("/pt"))) return QString::fromUtf8("Per volatility point (÷ 100)");
    if (key == "g0" && !g.isEmpty() && g[0] == "delta") return QString::fromUtf8("|Δ| heat: deeper blue, larger |Δ|");
    // Every other Greek column names its unit, as this screen shows it, from
    // the shared table of Greek names and units.
    const int k = key.mid(1).toInt();
    // An out-of-range key had an empty label and matched none of the tests above, so this check is
    // what stops g[k] from reading past the list.
    if (k >= g.size()) return {};
    return QString::fromStdString(bq::data::greekUnitTip(g[k].toStdString(), true));
}

// Returns the row whose strike is at or below the spot while the next is above it. For strikes 95,
// 100, 105 a spot of 100 gives row 1; a spot below 95 or from 105 up gives none. Writing p + 1 on
// the left avoids unsigned wrap-around on an empty list.
std::optional<int> spotLineRow(const ChainSnapshot& s) {
    for (std::size_t p = 0; p + 1 < s.strikes.size(); ++p)
        if (s.strikes[p] <= s.S && s.S < s.strikes[p + 1]) return static_cast<int>(p);
    return std::nullopt;
}

// Scroll position in pixels that centres the at-the-money row. H = 530 shows f = 20 rows, so row
// 30 gives (30 − 10 + 0.5) · 19 = 389.5. The 19 must match ChainTable::kRow. Rows near the top
// clamp to 0; there is no upper limit here.
double chainScrollOffset(const ChainSnapshot& s, double H) {
    const auto it = std::find(s.strikes.begin(), s.strikes.end(), s.atm);
    const double i = it == s.strikes.end() ? 0 : static_cast<double>(it - s.strikes.begin());
    const double f = std::max(1.0, (H - 150) / 19);
    return std::max(0.0, (i - f / 2 + 0.5) * 19);
}

std::optional<double> greekUnit(const QString& name, std::optional<double> value) {
    if (!value) return std::nullopt;
    // Time decays per calendar day, volatility sensitivities per point.
    if (const bq::data::NamedGreek* g = bq::data::namedGreek(name.toStdString())) return *value / g->perDayOrPointDivisor;
    return value;
}

// Fewer decimals as the size grows: 1234.6 gives "1235", 12.5 gives "12.50", 0.0004 gives
// "4.0e-04". Zero is routed to the fixed form so it does not appear in exponent notation. Missing
// or non-finite values give an empty text.
QString shortNumber(std::optional<double> x) {
    if (!x || !std::isfinite(*x)) return {};
    const double a = std::abs(*x);
    if (a >= 1000) return QString::number(*x, 'f', 0);
    if (a >= 100) return QString::number(*x, 'f', 1);
    if (a >= 1) return QString::number(*x, 'f', 2);
    if (a >= 0.001 || a == 0) return QString::number(*x, 'f', 3);
    return QString::number(*x, 'e', 1);
}

std::optional<QColor> ivRankColor(const BqTokens& t, const IvHistory& history, const bq::data::Quote& quote, double x) {
    // The recorder's key of a contract: its OSI text, else its label.
    const std::string key = quote.contract ? quote.contract->str() : quote.label();
    const auto it = history.find(key);
    // At least five recorded values are required before a cell is tinted.
    if (it == history.end() || it->second.size() <= 4 || !std::isfinite(x)) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
    // A flat history would divide by zero in the next step.
    if (!(*lo < *hi)) return std::nullopt;
    // The position between the recorded low and high, not a percentile: with 0.15 and 0.35
    // recorded, 0.20 gives f = 0.25, a quarter of the way from the ok tint to the bad one. Values
    // outside the range take the nearer end.
    const double f = std::clamp((x - *lo) / (*hi - *lo), 0.0, 1.0);
    const QColor a = bqWithAlpha(t.ok, 0.12), b = bqWithAlpha(t.bad, 0.22);
    auto mix = [f](float p, float q) { return p + (q - p) * static_cast<float>(f); };
    QColor out;
    out.setRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                mix(a.alphaF(), b.alphaF()));
    return out;
}

namespace {

// Strike and σ pairs of one expiry, split by moneyness. first is the expiry's first quote in the
// dataset, set even if that quote has no σ.
struct Points {
    std::vector<std::pair<double, double>> otm, itm;
    std::optional<std::size_t> first;
};

Points smilePoints(const bq::data::Dataset& ds, const std::string& sym, const std::string& key) {
    Points p;
    const auto it = ds.computed.find("iv");
    for (std::size_t i = 0; i < ds.quotes.size(); ++i) {
        const auto& q = ds.quotes[i];
        if (q.underlying.view() != sym || bq::data::Dataset::expiryKey(q) != key) continue;
        if (!p.first) p.first = i;
        const double v = it != ds.computed.end() && i < it->second.size() ? it->second[i] : NAN;
        if (!(std::isfinite(v) && v > 0)) continue;
        // A strike equal to the spot counts as out of the money for the call and in the money for
        // the put, so that strike's two quotes never share a list.
        const bool otm = q.call ? q.strike >= q.spot : q.strike < q.spot;
        (otm ? p.otm : p.itm).emplace_back(q.strike, v);
    }
    std::stable_sort(p.otm.begin(), p.otm.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::stable_sort(p.itm.begin(), p.itm.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return p;
}

}  // namespace

// Collects the chosen expiry's curve and up to two neighbours on each side. An expiry that is
// absent or not in the list falls back to the first one. The main curve needs three
// out-of-the-money points, else only a message is returned.
SmileInput smileInput(const bq::data::Dataset& ds, const QString& sym, const std::optional<QString>& expiry) {
    SmileInput in;
    if (!ds.computed.count("iv")) {
        in.empty = QString::fromUtf8("No implied σ yet.");
        return in;
    }
    const std::string s = sym.toStdString();
    const auto list = ds.expiries(s);
    if (list.empty()) {
        in.empty = QStringLiteral("Not enough quotes for a smile on this expiry.");
        return in;
    }
    std::size_t chosen = 0;
    if (expiry)
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i] == expiry->toStdString()) chosen = i;
    const Points main = smilePoints(ds, s, list[chosen]);
    if (main.otm.size() < 3) {
        in.empty = QStringLiteral("Not enough quotes for a smile on this expiry.");
        return in;
    }
    auto toCurve = [](const std::vector<std::pair<double, double>>& pts, std::vector<double>& ks, std::vector<double>& vs) {
        for (const auto& [k, v] : pts) {
            ks.push_back(k);
            vs.push_back(v);
        }
    };
    for (std::ptrdiff_t d = -2; d <= 2; ++d) {
        // The index is signed so that stepping below the first expiry gives a negative number to
        // reject instead of wrapping round.
        const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(chosen) + d;
        if (d == 0 || j < 0 || j >= static_cast<std::ptrdiff_t>(list.size())) continue;
        const Points p = smilePoints(ds, s, list[static_cast<std::size_t>(j)]);
        if (p.otm.size() < 3) continue;
        // Labelled by the first out-of-the-money quote of that expiry.
        std::size_t firstOtm = 0;
        // The three points required above guarantee a match, so the initial 0 is never what gets
        // labelled. σ is not tested here, so the label may come from a quote that is not on the
        // curve.
        for (std::size_t i = 0; i < ds.quotes.size(); ++i) {
            const auto& q = ds.quotes[i];
            if (q.underlying.view() == s && bq::data::Dataset::expiryKey(q) == list[static_cast<std::size_t>(j)] &&
                (q.call ? q.strike >= q.spot : q.strike < q.spot)) {
                firstOtm = i;
                break;
            }
        }
        SmileCurve c;
        c.label = QString::fromStdString(bq::data::expiryLabel(ds.quotes[firstOtm], chainValuationTime(ds, ds.quotes[firstOtm])));
        toCurve(p.otm, c.strikes, c.vols);
        in.curves.push_back(std::move(c));
    }
    // first is certainly set here, because out-of-the-money points exist. The main curve joins the
    // list last, after its neighbours, and alone carries the in-the-money points.
    const auto& q0 = ds.quotes[*main.first];
    SmileCurve m;
    m.label = QString::fromStdString(bq::data::expiryLabel(q0, chainValuationTime(ds, q0)));
    m.main = true;
    toCurve(main.otm, m.strikes, m.vols);
    toCurve(main.itm, m.itmStrikes, m.itmVols);
    in.curves.push_back(m);
    in.spot = q0.spot;
    in.caption = sym + QString::fromUtf8(" · ") + m.label +
                 QString::fromUtf8(" · out-of-the-money σ by strike (ITM side dashed, neighbouring expiries faint)");
    return in;
}

// Gives one point per expiry, with days and vols filled in step. Expiries without a usable σ are
// left out.
TermInput termInput(const bq::data::Dataset& ds, const QString& sym) {
    TermInput in;
    const auto it = ds.computed.find("iv");
    if (it == ds.computed.end()) {
        in.empty = QString::fromUtf8("No implied σ yet.");
        return in;
    }
    const std::string s = sym.toStdString();
    for (const std::string& key : ds.expiries(s)) {
        std::vector<std::size_t> qs;
        for (std::size_t i = 0; i < ds.quotes.size(); ++i) {
            const auto& q = ds.quotes[i];
            const double v = i < it->second.size() ? it->second[i] : NAN;
            if (q.underlying.view() == s && bq::data::Dataset::expiryKey(q) == key && std::isfinite(v) && v > 0)
                qs.push_back(i);
        }
        if (qs.empty()) continue;
        // Copied before the sort, which changes what qs.front() refers to while the comparison
        // still needs a fixed spot.
        const double S = ds.quotes[qs.front()].spot;
        std::stable_sort(qs.begin(), qs.end(), [&](std::size_t a, std::size_t b) {
            return std::abs(ds.quotes[a].strike - S) < std::abs(ds.quotes[b].strike - S);
        });
        // Averages the two quotes closest to the spot, or the only one. With spot 100, a call at
        // 100 with σ 0.20, a put at 100 with 0.22 and a call at 105 with 0.19 give 0.21.
        const std::size_t take = std::min<std::size_t>(2, qs.size());
        double sum = 0;
        for (std::size_t k = 0; k < take; ++k) sum += it->second[qs[k]];
        in.days.push_back(ds.quotes[qs.front()].T * 365);
        in.vols.push_back(sum / static_cast<double>(take));
    }
    // Also reached when no expiry had a usable σ. Both lists are cleared so a lone point does not
    // accompany the message.
    if (in.days.size() < 2) {
        in.empty = QStringLiteral("One expiry only: no term structure.");
        in.days.clear();
        in.vols.clear();
        return in;
    }
    in.caption = sym + QString::fromUtf8(" · at-the-money σ by days to expiry (mean of the two nearest strikes)");
    return in;
}

}  // namespace bq::desktop

/*
 * Turns the exponents of a partial derivative into a display name and a symbol, and looks up names
 * and units by engine key. The two jobs use separate static tables: table() is searched by
 * exponents, namedGreeks() by key. greekName tries an exact match in table() first, then lets
 * greekBase pick the closest lower derivative and names what is left over after it. If no base
 * fits, the symbol from greekPartial serves as the name. The tables are built on first use and not
 * changed afterwards, so references and pointers into them stay valid.
 */
#include <bq_data/greeks.h>

#include <algorithm>

namespace bq::data {

namespace {
// Pairs exponents, in the order spot, vol, rate, dividend, time, with a display name.
struct Named {
    GreekExponents e;
    const char* name;
};
// Entries serve as exact names and also as bases for composed ones, so adding one can rename
// higher derivatives. An entry for {1,0,1,0,0} would replace Delta as the base of {1,0,1,1,0}.
const std::vector<Named>& table() {
    static const std::vector<Named> t = {
        {{1, 0, 0, 0, 0}, "Delta"},       {{0, 1, 0, 0, 0}, "Vega"},
        {{0, 0, 1, 0, 0}, "Rho"},         {{0, 0, 0, 1, 0}, "Epsilon"},
        {{0, 0, 0, 0, 1}, "Theta"},       {{2, 0, 0, 0, 0}, "Gamma"},
        {{1, 1, 0, 0, 0}, "Vanna"},       {{1, 0, 0, 0, 1}, "Charm"},
        {{0, 2, 0, 0, 0}, "Vomma"},       {{0, 1, 0, 0, 1}, "Veta"},
        {{0, 1, 1, 0, 0}, "Vera"},        {{3, 0, 0, 0, 0}, "Speed"},
        {{2, 1, 0, 0, 0}, "Zomma"},       {{2, 0, 0, 0, 1}, "Color"},
        {{0, 3, 0, 0, 0}, "Ultima"},      {{1, 2, 0, 0, 0}, "DvannaDvol"},
        {{0, 0, 2, 0, 0}, "Rate convexity"},
        {{0, 0, 0, 2, 0}, "Dividend convexity"},
        {{0, 0, 0, 0, 2}, "Theta decay"},
        {{0, 0, 3, 0, 0}, "Rate third-order sensitivity"},
        {{0, 0, 0, 3, 0}, "Dividend third-order sensitivity"},
        {{0, 0, 0, 0, 3}, "Time third-order sensitivity"},
    };
    return t;
}
// This and the next two arrays are indexed by position in GreekExponents and must keep its order.
const char* const kSensitivity[] = {"spot sensitivity", "vol sensitivity", "rate sensitivity", "dividend sensitivity", "decay"};
const char* const kVariable[] = {"spot", "vol", "rate", "dividend", "time"};
// Time is "t" here, whereas namedGreeks writes its time derivatives with a minus sign and T.
const char* const kSymbol[] = {"S", "\u03C3", "r", "q", "t"};
// A first power is written without a sign, as in ∂V/∂S.
const char* power(int n) { return n == 2 ? "\u00B2" : n == 3 ? "\u00B3" : ""; }
}  // namespace

namespace detail {
// The indices come out ascending; the ranking in greekBase and the word order in greekName rely on
// that.
std::vector<int> greekVars(const GreekExponents& e) {
    std::vector<int> v;
    for (int i = 0; i < 5; ++i) if (e[i] > 0) v.push_back(i);
    return v;
}
int greekOrder(const GreekExponents& e) {
    int s = 0;
    for (int x : e) s += x;
    return s;
}
// Finds the named derivative from which the name of e is built, or nothing when none qualifies.
std::optional<GreekExponents> greekBase(const GreekExponents& e) {
    std::optional<GreekExponents> best;
    std::vector<int> bestRank;
    for (const Named& k : table()) {
        // Strictly lower order guarantees that greekName has at least one exponent left to
        // describe.
        bool ok = greekOrder(k.e) < greekOrder(e);
        for (int i = 0; i < 5 && ok; ++i) {
            if (k.e[i] > e[i]) ok = false;
            // With the line above, a base must hold each of its variables at the full power found
            // in e. Delta is thus no base for {2,0,1,0,0}, but Gamma is.
            if (k.e[i] > 0 && e[i] > k.e[i]) ok = false;
        }
        if (!ok) continue;
        const auto vars = greekVars(k.e);
        // Compared from left to right, smaller wins: first the base's lowest variable, so spot
        // goes before vol, then the order left over, then the list of variables. For {1,1,0,0,1},
        // Vanna ranks {0,1,0,1} and Charm {0,1,0,4}, so Vanna is chosen.
        std::vector<int> rank = {vars.empty() ? -1 : vars[0], greekOrder(e) - greekOrder(k.e)};
        rank.insert(rank.end(), vars.begin(), vars.end());
        bool smaller = !best;
        if (best) {
            const std::size_t n = std::min(rank.size(), bestRank.size());
            for (std::size_t i = 0; i < n; ++i) {
                if (rank[i] != bestRank[i]) { smaller = rank[i] < bestRank[i]; break; }
            }
        }
        if (smaller) {
            best = k.e;
            bestRank = rank;
        }
    }
    return best;
}
}  // namespace detail

// The last two fields belong together: a unit that names ÷ 100 or ÷ 365 needs the same divisor,
// and a repeated engine unit needs 1. A vega of 12.5 per 1.00 of volatility is 0.125 per point.
// Volga, vera, ultima and vanna_vol keep divisor 1 although they involve volatility.
const std::vector<NamedGreek>& namedGreeks() {
    static const char* const kDay = "per calendar day (\u00F7 365)";
    static const std::vector<NamedGreek> t = {
        {"price", "Price", "V", "per unit of the underlying", "per unit of the underlying", 1},
        {"delta", "Delta", "\u2202V/\u2202S", "per 1.00 of the underlying", "per 1.00 of the underlying", 1},
        {"gamma", "Gamma", "\u2202\u00B2V/\u2202S\u00B2", "per 1.00 of the underlying, squared",
         "per 1.00 of the underlying, squared", 1},
        {"vega", "Vega", "\u2202V/\u2202\u03C3", "per 1.00 of volatility", "per volatility point (\u00F7 100)", 100},
        {"theta", "Theta", "\u2212\u2202V/\u2202T", "per year", kDay, 365},
        {"rho", "Rho", "\u2202V/\u2202r", "per 1.00 of rate", "per 1.00 of rate", 1},
        {"phi", "Epsilon", "\u2202V/\u2202q", "per 1.00 of dividend yield", "per 1.00 of dividend yield", 1},
        {"vanna", "Vanna", "\u2202\u00B2V/\u2202S\u2202\u03C3", "per 1.00 of the underlying and of volatility",
         "per 1.00 of the underlying and per volatility point (\u00F7 100)", 100},
        {"charm", "Charm", "\u2212\u2202\u00B2V/\u2202S\u2202T", "per 1.00 of the underlying, per year",
         "per 1.00 of the underlying, per calendar day (\u00F7 365)", 365},
        {"volga", "Vomma", "\u2202\u00B2V/\u2202\u03C3\u00B2", "per 1.00 of volatility, squared",
         "per 1.00 of volatility, squared", 1},
        {"veta", "Veta", "\u2212\u2202\u00B2V/\u2202\u03C3\u2202T", "per 1.00 of volatility, per year",
         "per 1.00 of volatility, per calendar day (\u00F7 365)", 365},
        {"vera", "Vera", "\u2202\u00B2V/\u2202\u03C3\u2202r", "per 1.00 of volatility and of rate",
         "per 1.00 of volatility and of rate", 1},
        {"speed", "Speed", "\u2202\u00B3V/\u2202S\u00B3", "per 1.00 of the underlying, cubed",
         "per 1.00 of the underlying, cubed", 1},
        {"color", "Color", "\u2212\u2202\u00B3V/\u2202S\u00B2\u2202T", "per 1.00 of the underlying squared, per year",
         "per 1.00 of the underlying squared, per calendar day (\u00F7 365)", 365},
        {"zomma", "Zomma", "\u2202\u00B3V/\u2202S\u00B2\u2202\u03C3", "per 1.00 of the underlying squared and of volatility",
         "per 1.00 of the underlying squared and per volatility point (\u00F7 100)", 100},
        {"ultima", "Ultima", "\u2202\u00B3V/\u2202\u03C3\u00B3", "per 1.00 of volatility, cubed",
         "per 1.00 of volatility, cubed", 1},
        {"vanna_vol", "DvannaDvol", "\u2202\u00B3V/\u2202S\u2202\u03C3\u00B2",
         "per 1.00 of the underlying and of volatility squared", "per 1.00 of the underlying and of volatility squared", 1},
        {"rho2", "Rate convexity", "\u2202\u00B2V/\u2202r\u00B2", "per 1.00 of rate, squared", "per 1.00 of rate, squared", 1},
        {"phi2", "Dividend convexity", "\u2202\u00B2V/\u2202q\u00B2", "per 1.00 of dividend yield, squared",
         "per 1.00 of dividend yield, squared", 1},
        {"delta_rho", "Delta rate sensitivity", "\u2202\u00B2V/\u2202S\u2202r", "per 1.00 of the underlying and of rate",
         "per 1.00 of the underlying and of rate", 1},
    };
    return t;
}

const NamedGreek* namedGreek(std::string_view key) {
    // The table holds this Greek under "volga" only, although its display name is Vomma. The
    // comparison is case-sensitive.
    if (key == "vomma") key = "volga";
    for (const NamedGreek& g : namedGreeks())
        if (key == g.key) return &g;
    return nullptr;
}

std::string greekUnitTip(std::string_view key, bool perDayOrPoint) {
    const NamedGreek* g = namedGreek(key);
    if (!g) return {};
    // For "vega" with perDayOrPoint set, this gives "Vega (∂V/∂σ), per volatility point (÷ 100)".
    return std::string(g->name) + " (" + g->symbol + "), " + (perDayOrPoint ? g->perDayOrPointUnit : g->unit);
}

// The total order goes on top and each variable's own power below: {1,2,0,0,0} becomes ∂³V/∂S∂σ².
std::string greekPartial(const GreekExponents& e) {
    std::string s = "\u2202";
    s += power(detail::greekOrder(e));
    s += "V/";
    for (int i = 0; i < 5; ++i) {
        if (e[i] <= 0) continue;
        s += "\u2202";
        s += kSymbol[i];
        s += power(e[i]);
    }
    return s;
}

GreekName greekName(const GreekExponents& e) {
    const std::string partial = greekPartial(e);
    for (const Named& k : table())
        if (k.e == e) return {k.name, partial};
    auto base = detail::greekBase(e);
    // {4,0,0,0,0} ends here, since Delta, Gamma and Speed hold other powers of spot.
    if (!base) return {partial, partial};
    // greekBase returns exponents alone, so the name is looked up again; it is found, because the
    // base came from this table.
    std::string baseName;
    for (const Named& k : table())
        if (k.e == *base) baseName = k.name;
    GreekExponents diff;
    // No entry goes negative, as a base never exceeds e in any variable.
    for (int i = 0; i < 5; ++i) diff[i] = e[i] - (*base)[i];
    const auto d = detail::greekVars(diff);
    std::string name;
    // One variable left at power 1 gives a sensitivity, at a higher power a convexity, and several
    // give a cross-sensitivity. On the base Delta, {1,0,1,0,0} is "Delta rate sensitivity",
    // {1,0,2,0,0} "Delta rate convexity" and {1,0,1,1,0} "Delta rate–dividend cross-sensitivity".
    if (d.size() == 1 && diff[d[0]] == 1) name = baseName + " " + kSensitivity[d[0]];
    else if (d.size() == 1) name = baseName + " " + kVariable[d[0]] + " convexity";
    else name = baseName + " " + kVariable[d[0]] + "\u2013" + kVariable[d[1]] + " cross-sensitivity";
    return {name, partial};
}

}  // namespace bq::data

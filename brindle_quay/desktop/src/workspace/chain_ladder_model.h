#pragma once
// What the chain ladder shows, computed anew at every build: the snapshot of
// one underlying and expiry, the column layout against the pane's width, the
// display units and short texts of Greeks, the implied-volatility rank tint,
// and the inputs of the smile and term-structure charts.
#include <bq_desktop/workspace/structure_pricer.h>
#include <bq_desktop/workspace/workspace_screen.h>

#include <bq_charts_finance/option_charts.h>
#include <bq_data/quote.h>

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct BqTokens;

namespace bq::desktop {

struct ChainSnapshot {
    std::vector<std::int64_t> rows;              // quote indices, dataset order
    std::vector<double> strikes;                 // distinct, ascending
    std::map<QString, std::int64_t> byStrike;    // "C"/"P" + shortest strike text; later quote wins
    const std::vector<double>* iv = nullptr;     // the "iv" column, or none
    double S = std::numeric_limits<double>::quiet_NaN();
    double T = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::int64_t> valid;             // rows with a finite iv above 0
    std::map<std::int64_t, double> pItm;         // empty when the batch failed or nothing is valid
    std::optional<QString> pItmError;            // the batch's failure text
    double atm = std::numeric_limits<double>::quiet_NaN();
    double straddle = std::numeric_limits<double>::quiet_NaN();
    double atmIv = 0;
    QStringList greekCols;
    double maxGamma = 1e-12;                     // over finite |Γ| only
    double change = std::numeric_limits<double>::quiet_NaN();
    std::map<std::int64_t, std::int64_t> legAt;  // later leg on a quote replaces the earlier

    std::optional<std::int64_t> quoteAt(bool call, double strike) const;
    double ivOf(std::int64_t i) const;
};

// The key of a strike in byStrike: "C" or "P" and the shortest decimal text.
QString strikeKey(bool call, double strike);

// The snapshot; one batched P(ITM) through probItm (a failure is caught:
// pItm stays empty and pItmError holds the text).
ChainSnapshot chainSnapshot(const bq::data::Dataset& ds, const QString& und, const QString& expiry,
                            const QString& greekSet, const std::vector<Leg>& legs,
                            const std::vector<double>& sparkCloses, const StructurePricer& pricer);

// The Greek names of a set ("first", "second", "third").
QStringList greekSetNames(const QString& greekSet);
// The set's label: "Core", "2nd order", "3rd order".
QString greekSetLabel(const QString& greekSet);
// "delta" gives "Δ", "vega" "ν/pt" and so on; an unknown name itself.
QString chainGreekLabel(const QString& name);

// Column keys per side against the pane's width.
struct ChainLayout {
    int n = 4;                 // columns the width offers per side
    QStringList putKeys;       // bid, mid, ask, iv, g0..g3, pitm, extr order
    QStringList callKeys;      // mirrored: prices next to the strike
    double e = 46;             // column width
    double tableWidth = 0;     // max(2 m e + 64, W - 12)
    bool scrolls = false;      // 2 m e + 64 > W - 12
};
ChainLayout chainLayout(double W, int greekCount);
// The header label of a column key ("g0" names greekCols[0]).
QString columnLabel(const QString& key, const QStringList& greekCols);
QString columnTooltip(const QString& key, const QStringList& greekCols);

// The row the spot line runs under: the last strike not above the spot,
// unless it is the last row. None when the spot is outside.
std::optional<int> spotLineRow(const ChainSnapshot& s);

// The initial vertical offset that puts the at-the-money row mid-pane.
double chainScrollOffset(const ChainSnapshot& s, double H);

// Per calendar day for theta, charm, color, veta; per vol point for vega,
// vanna, zomma; else the value itself. None for none.
std::optional<double> greekUnit(const QString& name, std::optional<double> value);
// The short number text ("" for none and non-finite values).
QString shortNumber(std::optional<double> x);

// The rank tint of an implied volatility against the recorded ones of the
// quote's contract (label without one); none with 4 values or fewer.
std::optional<QColor> ivRankColor(const BqTokens& t, const IvHistory& history, const bq::data::Quote& quote, double x);

// The valuation time behind a quote's T: its expiry date at 21:00 UTC less
// T; the dataset's load time when the quote has no date. Expiry labels use
// it so that their day counts agree with T (a file priced at another time
// than it was loaded would otherwise show negative days).
std::chrono::system_clock::time_point chainValuationTime(const bq::data::Dataset& ds, const bq::data::Quote& q);

// The smile of sym: the curves (faint neighbours, then the main one) and
// the spot, or the empty-state text.
struct SmileInput {
    std::vector<SmileCurve> curves;
    double spot = 0;
    QString caption;
    QString empty;  // set: show it instead of a chart
};
SmileInput smileInput(const bq::data::Dataset& ds, const QString& sym, const std::optional<QString>& expiry);

struct TermInput {
    std::vector<double> days, vols;
    QString caption;
    QString empty;
};
TermInput termInput(const bq::data::Dataset& ds, const QString& sym);

}  // namespace bq::desktop

#pragma once
// The P/L analysis of the workspace's hypothetical structure: the spot grid,
// the P/L at a horizon, at the front expiry and on the days-left × spot heat
// grid, breakevens, the probability of profit and the summed Greeks. Pure
// functions over the dataset and an injected pricer (structure_pricer.h).
#include <bq_desktop/workspace/structure_pricer.h>
#include <bq_desktop/workspace/workspace_screen.h>

#include <bq_data/quote.h>

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace bq::desktop {

// One labelled P/L series over the spot grid.
struct PlSeries {
    QString label;
    std::vector<double> values;
};

struct StructureAnalysis {
    double S = 0;       // the spot of the first leg's quote: the grid's centre
    double Tmin = 0;    // the front expiry, years
    double H = 0;       // the horizon, years
    double cost = 0;    // net premium per share
    double net = 0;     // 100 × cost: a debit when at least 0
    double iv0 = 0.2;   // the first leg's implied volatility, 0.2 when not finite
    double w = 0;       // half-width of the grid as a fraction of S
    double marker = 0;  // (1 + spot shift) × S
    std::vector<double> spots;       // 121 grid spots
    std::vector<double> fills;       // per leg: the bid for a sell, the ask for a buy (price when absent)
    std::vector<double> now;         // P/L at H
    std::vector<double> expiry;      // P/L at the front expiry
    std::vector<PlSeries> between;   // the dates between (curve view)
    QString nowLabel;                // "Today" or "T+<d>d"
    std::vector<double> breakevens;  // ascending
    double maxP = 0, minP = 0;
    double pProfit = 0;
    std::vector<std::pair<QString, double>> sums;  // delta, gamma, vega, theta in display units
    std::vector<double> strikes;                   // distinct strikes of the legs, in leg order
    std::optional<QString> error;                  // a pricing batch failed: its text
};

struct StructureInputs {
    double spotShift = 0;
    double volShift = 0;
    double daysForward = 0;
    bool datesBetween = true;  // the curve view's two intermediate dates
};

// The whole analysis of legs (not empty) of ds. A failing batch sets error
// (the values already computed are kept; the caller shows the note).
StructureAnalysis analyseStructure(const bq::data::Dataset& ds, const std::vector<Leg>& legs,
                                   const StructureInputs& in, const StructurePricer& pricer);

// The P/L at horizon h (years) at each spot, net the premium. Throws on an
// engine failure.
std::vector<double> plAt(const bq::data::Dataset& ds, const std::vector<Leg>& legs, const std::vector<double>& spots,
                         double h, double volShift, double net, const StructurePricer& pricer);

// The heat map's 9 days-left rows: from max(Tmin × 365 − 0.5, 1) down to 0.
std::vector<double> plDays(double Tmin);
// The heat map: one row per plDays value over every fourth grid spot.
std::vector<std::vector<double>> plGrid(const bq::data::Dataset& ds, const std::vector<Leg>& legs,
                                        const std::vector<double>& spots31, double net, double Tmin,
                                        double volShift, const StructurePricer& pricer);
// Every fourth spot of the grid (31 of 121).
std::vector<double> heatSpots(const std::vector<double>& spots);

// Ascending sign changes of values over spots, by linear interpolation.
std::vector<double> breakevensOf(const std::vector<double>& spots, const std::vector<double>& values);

// The heat map's money text: thousands with 1 decimal and "k" from 1000, else 0 decimals.
QString plMoney(double v);
// "T+" and the days rounded half away from zero, and "d".
QString daysLabel(double days);

}  // namespace bq::desktop

// The named American Greeks that move the exercise boundary: vega, rho,
// phi, vanna, volga and the put's speed by the implicit function of the
// boundary's equation, or by central differences of rows solved again from
// the base boundary where that does not apply; and the implicit vega (and
// volga) the implied-volatility search and polish take their slopes from.
//
//   double out[11];
//   if (!implicitGreeks(call, bd, S, K, T, r, q, sigma, out)) bumpedGreeks(...);
//
// In: a boundary solved by solveChecked for the row's put (bd.sc set).
// implicitGreeks fills out[3], out[5], out[6], out[7], out[9] (and speedOfPut)
// or returns false with out untouched; it gives the derivatives of the
// setting's own solution, to about 1e-7 of each Greek.
#pragma once

#include "pricing/american.h"
#include "pricing/american/basics.h"
#include "pricing/american/premium.h"
#include "pricing/american/row.h"

namespace bq::american {

// Vega, rho, phi, vanna and volga of a row solved on bd by the implicit
// function (vegaOnly: vega alone, the same bits); table is bd's premium
// table where given. False, out untouched, where it does not apply.
bool implicitGreeks(bool call, const Boundary& bd, double S, double K, double T, double r,
                    double q, double sigma, double* out, bool vegaOnly = false, double* speedOfPut = nullptr,
                    const PremiumTable* table = nullptr);

// The implicit vega at bd's volatility, NaN where it does not apply.
double implicitVega(bool call, const Boundary& bd, double S, double K, double T, double r, double q);

// The implicit vega over bd for a row at volatility sig within 1e-7 of bd's,
// NaN elsewhere.
double implicitVegaNear(bool call, const Boundary& bd, double S, double K, double T, double r, double q,
                        double sig);

// The implicit vega over bd and volga where the whole implicit function
// applies (else NaN).
double implicitVegaVolga(bool call, const Boundary& bd, double S, double K, double T, double r, double q,
                         double& volga);

// Vega, rho, phi, vanna and volga by central differences of rows solved
// again from the base row's boundary bd (b the base row).
void bumpedGreeks(bool call, const Reduced& rd, const Boundary& bd, const AmericanResult& b, double S, double K,
                  double T, double r, double q, double sigma, AmericanSetting setting, double* out);

}  // namespace bq::american

// An American row from its put: the reduction of a row to a put (a call by
// put-call symmetry), the checked boundary solve that moves to the next
// finer setting where a setting fails, and the row's price, delta, gamma,
// premium and boundary over the solved boundary at any spot.
//
//   const Reduced rd = reduce(call, S, K, T, r, q, sigma);
//   AmericanResult a = solvedRow(call, S, K, T, r, q, sigma, setting, nullptr, nullptr);
//
// Rows with invalid inputs or two exercise boundaries (q < r <= 0 as a put)
// come back all NaN, and so does a row no setting solves; each sets the
// thread's last error to a sentence naming the row and why. A row's result does not depend
// on the rows the thread priced before.
#pragma once

#include "pricing/american.h"
#include "pricing/american/basics.h"
#include "pricing/american/premium.h"

namespace bq::american {

// The put that a row reduces to: itself, or for a call the symmetric put of
// strike S at spot K with rate and yield swapped.
struct Reduced {
    bool ok = false;       // inputs valid and inside the method
    bool american = false; // early exercise possible: a boundary is solved
    Put put{};
};


Reduced reduce(bool call, double S, double K, double T, double r, double q, double sigma);

bool validRow(double S, double K, double T, double r, double q, double sigma);

AmericanResult nanResult();

// Sets the thread's last error to why reduce() rejected the row (inputs
// not valid, or two exercise boundaries).
void rejectedRow(bool call, double S, double K, double T, double r, double q, double sigma);

// The European price, delta and gamma (the price given where knownPrice is).
void euroGreeks(bool call, double S, double K, double T, double r, double q, double sigma, double& price,
                double& delta, double& gamma, const double* knownPrice = nullptr);

// A row at spot s over the reduced put's boundary bd (solved for spot S; bd
// and t null where the row is not American).
AmericanResult rowAt(bool call, const Reduced& rd, const Boundary* bd, const PremiumTable* t, double S, double s,
                     double K, double T, double r, double q, double sigma);

// The boundary of a reduced put on the setting asked for, checked, moving to
// finer settings up to finest (near: a warm start); false, with the
// thread's last error set, when even that setting fails.
bool solveChecked(Boundary& bd, PremiumTable& t, const Put& put, double S, AmericanSetting setting,
                  const Boundary* near, bool settle = false, int finest = 2);

// One row with an optional warm start (a nearby boundary of the same
// setting); keep, where given, receives the boundary (sc null on failure).
AmericanResult solvedRow(bool call, double S, double K, double T, double r, double q, double sigma,
                         AmericanSetting setting, const Boundary* near, Boundary* keep, bool settle = false,
                         int finest = 2);

}  // namespace bq::american

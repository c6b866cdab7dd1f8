#pragma once
// The studio's own SSVI fit: one (rho, eta, gamma) for the whole surface and
// one at-the-money total variance per expiry, by two rounds of a Nelder–Mead
// search over the shared parameters and a golden-section search of each θ.
// Synchronous, no status: it always returns a surface.
#include "studio_model.h"

#include <functional>
#include <vector>

namespace bq::studio {

// Fits the slices (ascending T). The parameters stay where the surface is free
// of butterfly arbitrage (|rho| < 0.999, 0.01 < gamma < 0.5,
// eta·(1 + |rho|) < 2) and the θ increase with expiry.
Ssvi fitSsvi(const std::vector<Slice>& slices);

// Nelder–Mead minimisation of f from x0 with one initial step per coordinate:
// reflection 1, expansion 2, contraction 0.5, shrink 0.5, at most 400
// iterations, stopping when the worst and best values are within 1e-12
// relative (absolute guard 1e-30). Values that are not numbers rank last.
// Returns the best vertex found.
std::vector<double> nelderMead(const std::function<double(const std::vector<double>&)>& f,
                               const std::vector<double>& x0, const std::vector<double>& step);

// Lifts every θ to at least 1.0001 times its predecessor, in order, so each
// raise carries forward. A value that is not a number is left as it is.
void monotonePass(std::vector<double>& thetas);

// The parameter transforms of the fit: unconstrained coordinates to rho,
// eta (given rho) and gamma.
double rhoOf(double x0);
double etaOf(double x1, double rho);
double gamOf(double x2);

// The weighted squared error of one slice for the parameters and a θ.
double sliceError(const Slice& slice, double rho, double eta, double gamma, double theta);

}  // namespace bq::studio

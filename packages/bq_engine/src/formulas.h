// Closed-form fallbacks for option values and probabilities in the money, used
// when no local engine library is open. Pure arithmetic on doubles.
#pragma once

#include <cstdint>
#include <vector>

namespace bq_engine {

double normCdf(double x);

// A European contract with d1 and d2 computed once; T and sigma floored at 1e-9.
struct Bsm {
    Bsm(double S, double K, double T, double r, double q, double sigma, bool call);
    double S, K, T, r, q, sigma;
    bool call;
    double d1, d2;
    double value() const;
};

// Cox-Ross-Rubinstein tree of 120 steps.
double crrAmerican(bool call, double S, double K, double T, double r, double q, double sigma);

// flag 1 is a call, any other value a put.
std::vector<double> formulaValues(const std::vector<double>& S, const std::vector<double>& K,
                                  const std::vector<double>& T, const std::vector<double>& r,
                                  const std::vector<double>& q, const std::vector<double>& sigma,
                                  const std::vector<int32_t>& flag, const std::vector<bool>& american);
std::vector<double> formulaProbItm(const std::vector<double>& S, const std::vector<double>& K,
                                   const std::vector<double>& T, const std::vector<double>& r,
                                   const std::vector<double>& q, const std::vector<double>& sigma,
                                   const std::vector<int32_t>& flag);

namespace detail {
double erfSeries(double x);
double erfcFraction(double x);
}  // namespace detail

}  // namespace bq_engine

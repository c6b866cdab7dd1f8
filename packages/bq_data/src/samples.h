#pragma once
// Seeded generator and synthetic option data for example request bodies.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace bq::data {

// Minimal-standard generator: multiplier 48271, modulus 2^31 - 1, on reals.
class SampleRng {
public:
    explicit SampleRng(std::int64_t seed) : state_(static_cast<double>(seed)) {}
    // The next uniform draw in [0, 1].
    double next();

private:
    double state_;
};

namespace samples {
std::vector<double> lin(int n, double a, double b);
std::vector<std::int64_t> ints(SampleRng& rng, std::int64_t lo, int n);
double erf(double x);           // Abramowitz and Stegun 7.1.26
double normalCdf(double x);
double bs76(bool call, double F, double K, double T, double sigma);  // undiscounted
double roundTo(double x, int decimals);  // halves away from zero
nlohmann::ordered_json eventChain(double T, double sigma);
nlohmann::ordered_json ivixTerm(double T);
// Ten quote columns of 2160 rows with one planted mispricing.
nlohmann::ordered_json syntheticQuotes(const std::string& right, std::int64_t strike, int snapshot, double bump);
}  // namespace samples

}  // namespace bq::data

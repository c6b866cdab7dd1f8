// Generates src/pricing/mills_table.inc: M_k(m0) = integral_0^inf u^k exp(-m0 u - u^2/2) du, m0 = i/16, i = 0..512, k = 0..12, in long double.
// Build and run: g++ -O2 gen_mills_table.cpp -o gen && ./gen > ../src/pricing/mills_table.inc
#include <cmath>
#include <cstdio>
#include <vector>
// Nodes and weights are found first, then each row is summed over the same panels. Only table text
// goes to standard output; the checks go to stderr, so redirecting the output keeps them out of
// the table.
int main() {
    const int n = 24;
    std::vector<long double> x(n), w(n);
    for (int i = 0; i < n; ++i) {
        // Close first guess at the i-th root of the degree-n Legendre polynomial, which Newton
        // steps then refine; i = 0 starts near 0.9954 and the roots descend from there.
        long double z = cosl(3.14159265358979323846264338327950288L * (i + 0.75L) / (n + 0.5L)), pp = 0;
        for (int it = 0; it < 100; ++it) {
            long double p1 = 1, p2 = 0;
            // Three-term recurrence: afterwards p1 is the degree-n polynomial at z and p2 the one
            // of degree n - 1, which the derivative below needs.
            for (int j = 0; j < n; ++j) { long double p3 = p2; p2 = p1; p1 = ((2 * j + 1) * z * p2 - j * p3) / (j + 1); }
            pp = n * (z * p1 - p2) / (z * z - 1);
            long double z1 = z; z = z1 - p1 / pp;
            if (fabsl(z - z1) < 1e-21L) break;
        }
        x[i] = z; w[i] = 2 / ((1 - z * z) * pp * pp);
    }
    // This is the half-width: centres run from 0.125 to 43.875, and 176 panels of 0.25 reach 44.
    const long double hw = 0.125L;  // panel width 0.25 on [0, 44]
    printf("// M_k(i / 16) for i = 0..512 (rows) and k = 0..12, by Gauss-Legendre panels in extended precision.\n");
    for (int i = 0; i <= 512; ++i) {
        long double m0 = i / 16.0L, M[13] = {0};
        for (int p = 0; p < 176; ++p) {
            long double c = (2 * p + 1) * hw;
            for (int j = 0; j < n; ++j) {
                long double u = c + hw * x[j];
                long double f = w[j] * hw * expl(-m0 * u - 0.5L * u * u), up = 1;
                for (int k = 0; k <= 12; ++k) { M[k] += f * up; up *= u; }
            }
        }
        printf("    {");
        // %a prints hexadecimal floating point, so each rounded double is stored exactly.
        for (int k = 0; k <= 12; ++k) printf("%s%a", k ? ", " : "", (double)M[k]);
        printf("},\n");
        if (i == 0 || i == 16 || i == 72 || i == 512) {
            long double R = 0.5L * erfcl(m0 / sqrtl(2.0L)) * sqrtl(2 * 3.14159265358979323846264338327950288L) * expl(0.5L * m0 * m0);
            fprintf(stderr, "m %Lg M0 %.20Lg vs R %.20Lg, identity %.3Lg\n", m0, M[0], R, m0 * M[0] + M[1] - 1);
        }
    }
}

// ta_patterns_csv: runs every candle pattern of the catalogue over bars read
// from a CSV file (open,high,low,close in ticks, one bar a line, a header
// first) and writes one column per pattern, batch form, to standard output.
// A development aid for comparing the patterns with other programs; built only
// on request (target ta_patterns_csv).
#include "brindlequay.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ta_patterns_csv BARS.csv\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<int64_t> o, h, l, c;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream row(line);
        std::string cell;
        int64_t v[4];
        for (int k = 0; k < 4; ++k) {
            if (!std::getline(row, cell, ',')) {
                std::fprintf(stderr, "short line: %s\n", line.c_str());
                return 1;
            }
            v[k] = std::strtoll(cell.c_str(), nullptr, 10);
        }
        o.push_back(v[0]);
        h.push_back(v[1]);
        l.push_back(v[2]);
        c.push_back(v[3]);
    }
    const int64_t n = static_cast<int64_t>(c.size());
    const void* slots[BQ_TA_SLOTS] = {};
    slots[BQ_TA_IN_OPEN] = o.data();
    slots[BQ_TA_IN_HIGH] = h.data();
    slots[BQ_TA_IN_LOW] = l.data();
    slots[BQ_TA_IN_CLOSE] = c.data();
    std::vector<std::string> names;
    std::vector<std::vector<double>> cols;
    for (int fn = 0; fn < bq_ta_count(); ++fn) {
        bq_ta_info_t info;
        if (bq_ta_info(fn, &info) < 0 || std::string(info.group) != "Pattern Recognition") continue;
        std::vector<double> p(static_cast<size_t>(info.nparams), std::nan(""));
        std::vector<double> out(static_cast<size_t>(n));
        double* outs[1] = {out.data()};
        bq_ta_call_t head{1, n, 100, {0, 0, 0}};
        if (bq_ta_call(fn, &head, slots, p.data(), info.nparams, outs) < 0) {
            std::fprintf(stderr, "%s: %s\n", info.name, bq_last_error());
            return 1;
        }
        names.push_back(info.name);
        cols.push_back(std::move(out));
    }
    for (size_t k = 0; k < names.size(); ++k) std::printf("%s%s", k ? "," : "", names[k].c_str());
    std::printf("\n");
    for (int64_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < cols.size(); ++k) {
            const double v = cols[k][static_cast<size_t>(i)];
            if (k) std::printf(",");
            if (!std::isnan(v)) std::printf("%.0f", v);
        }
        std::printf("\n");
    }
    return 0;
}

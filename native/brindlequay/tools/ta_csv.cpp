// ta_csv: runs one technical-analysis function of the engine over bars read
// from a CSV file and writes its outputs as CSV; a development tool for side-
// by-side comparisons, built only on request (target ta_csv).
//
//   ta_csv --list
//       one line per function: name, input mask, lookback at the defaults,
//       then name=default for each parameter
//   ta_csv FILE NAME [param=value ...] [--time]
//       FILE has a header line and the columns open,high,low,close,volume[,x1]
//       in ticks (whole numbers; scale 100); the output has one column per
//       output, "nan" inside the lookback. With --time it prints instead the
//       lookback, the fastest of five batch runs in seconds and the mean
//       stream update in nanoseconds.
#include "brindlequay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Linear search by exact name. The index it returns is the function number that the other bq_ta_
// calls take; -1 means no match.
int findFunction(const std::string& name) {
    for (int i = 0; i < bq_ta_count(); ++i) {
        bq_ta_info_t info;
        if (bq_ta_info(i, &info) == 0 && name == info.name) return i;
    }
    return -1;
}

int list() {
    for (int i = 0; i < bq_ta_count(); ++i) {
        bq_ta_info_t info;
        bq_ta_info(i, &info);
        std::printf("%s %u %d", info.name, info.inputs, info.lookback);
        for (int k = 0; k < info.nparams; ++k) {
            bq_ta_param_t p;
            bq_ta_param(i, k, &p);
            // Seventeen significant digits let a double be read back unchanged.
            std::printf(" %s=%.17g", p.name, p.def);
        }
        std::printf("\n");
    }
    return 0;
}

// The bars, one vector per input, indexed by the BQ_TA_IN_ constants. Periods and session stand
// apart because their element types differ from the 64-bit ticks; n counts the data rows.
struct Columns {
    std::vector<int64_t> col[BQ_TA_INPUT_COUNT];
    std::vector<double> periods;
    std::vector<int32_t> session;
    size_t n = 0;
};

// Fills the columns from the file and derives the inputs that the file does not carry. False means
// the file could not be opened; a file with only a header succeeds with n = 0.
bool readCsv(const char* path, Columns& c) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    std::getline(in, line);  // header
    // Maps a cell's position in the line to its input, so the file's column order need not follow
    // the numbering of the constants. Cells after the sixth are ignored.
    const int order[] = {BQ_TA_IN_OPEN, BQ_TA_IN_HIGH, BQ_TA_IN_LOW, BQ_TA_IN_CLOSE, BQ_TA_IN_VOLUME, BQ_TA_IN_X1};
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::stringstream ss(line);
        std::string cell;
        int k = 0;
        while (std::getline(ss, cell, ',') && k < 6) c.col[order[k++]].push_back(std::strtoll(cell.c_str(), nullptr, 10));
        ++c.n;
    }
    c.col[BQ_TA_IN_X0] = c.col[BQ_TA_IN_CLOSE];
    // The optional column counts only if every row had it: with 100 rows and 99 sixth cells, the
    // whole column is replaced by the close, which keeps its length equal to n.
    if (c.col[BQ_TA_IN_X1].size() != c.n) c.col[BQ_TA_IN_X1] = c.col[BQ_TA_IN_CLOSE];
    // Bid and ask around the close, periods from the close, one session.
    for (size_t i = 0; i < c.n; ++i) {
        c.col[BQ_TA_IN_BID].push_back(c.col[BQ_TA_IN_CLOSE][i] - 1);
        c.col[BQ_TA_IN_ASK].push_back(c.col[BQ_TA_IN_CLOSE][i] + 1);
        c.col[BQ_TA_IN_BID_SIZE].push_back(1);
        c.col[BQ_TA_IN_ASK_SIZE].push_back(1);
        // For a close of zero or more this gives a whole period from 2 to 30; a close of 10050
        // leaves remainder 16 and so gives 18.
        c.periods.push_back(static_cast<double>(2 + c.col[BQ_TA_IN_CLOSE][i] % 29));
        c.session.push_back(0);
    }
    return true;
}

// Seconds on a monotonic clock, so adjustments of the system time cannot distort a measurement.
// Only the difference of two readings has a meaning.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) return list();
    if (argc < 3) {
        std::fprintf(stderr, "usage: ta_csv --list | ta_csv FILE NAME [param=value ...] [--time]\n");
        return 2;
    }
    Columns c;
    if (!readCsv(argv[1], c)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int fn = findFunction(argv[2]);
    if (fn < 0) {
        std::fprintf(stderr, "no function %s\n", argv[2]);
        return 1;
    }
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    // One value per parameter, in the library's order. Those not named on the command line stay
    // NaN.
    std::vector<double> params(static_cast<size_t>(info.nparams), std::nan(""));
    bool time = false;
    for (int a = 3; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--time") {
            time = true;
            continue;
        }
        const size_t eq = arg.find('=');
        bool found = false;
        // An argument without an equals sign skips this loop and so ends in the error below, as an
        // unknown name does.
        for (int k = 0; k < info.nparams && eq != std::string::npos; ++k) {
            bq_ta_param_t p;
            bq_ta_param(fn, k, &p);
            // The text before the equals sign must be the whole name; a mere prefix of a
            // parameter's name does not match.
            if (arg.compare(0, eq, p.name) == 0 && std::strlen(p.name) == eq) {
                params[static_cast<size_t>(k)] = std::strtod(arg.c_str() + eq + 1, nullptr);
                found = true;
            }
        }
        if (!found) {
            std::fprintf(stderr, "%s has no parameter %s\n", info.name, arg.c_str());
            return 1;
        }
    }
    // Inputs for which there is no data keep a null pointer.
    const void* slots[BQ_TA_SLOTS] = {};
    for (int k = 0; k < BQ_TA_INPUT_COUNT; ++k) {
        if (k == BQ_TA_IN_SESSION) slots[k] = c.session.data();
        else if (k == BQ_TA_IN_PERIODS) slots[k] = c.periods.data();
        else if (!c.col[k].empty()) slots[k] = c.col[k].data();
    }
    // Each output gets its own buffer of n values. ptrs holds addresses into these buffers, so
    // they must not be resized once it is filled.
    std::vector<std::vector<double>> outs(static_cast<size_t>(info.noutputs), std::vector<double>(c.n));
    std::vector<double*> ptrs;
    for (auto& o : outs) ptrs.push_back(o.data());
    const bq_ta_call_t h{1, static_cast<int64_t>(c.n), 100, {0, 0, 0}};
    int32_t lookback = 0;
    // Runs before the batch, so a refusal here ends the program with the library's message before
    // anything is timed or printed.
    if (bq_ta_lookback(fn, params.data(), info.nparams, &lookback) < 0) {
        std::fprintf(stderr, "%s\n", bq_last_error());
        return 1;
    }
    // Larger than any real run time, so the first run replaces it.
    double best = 1e300;
    // The minimum is kept because other work on the machine can only make a run slower. Each run
    // writes to the same buffers.
    for (int rep = 0; rep < (time ? 5 : 1); ++rep) {
        const double t0 = now();
        if (bq_ta_call(fn, &h, slots, params.data(), info.nparams, ptrs.data()) < 0) {
            std::fprintf(stderr, "%s\n", bq_last_error());
            return 1;
        }
        best = std::min(best, now() - t0);
    }
    if (time) {
        void* s = nullptr;
        bq_ta_stream_create(fn, 1, 100, params.data(), info.nparams, &s);
        int64_t cells[BQ_TA_INPUT_COUNT] = {};
        double reals[BQ_TA_INPUT_COUNT] = {};
        int32_t session = 0;
        const void* cellSlots[BQ_TA_SLOTS] = {};
        // The pointers are set once and aim at single cells; the timed loop then only overwrites
        // the values behind them. Unlike in the batch call, inputs without data point at a zero
        // here.
        for (int k = 0; k < BQ_TA_INPUT_COUNT; ++k)
            cellSlots[k] = k == BQ_TA_IN_SESSION ? static_cast<const void*>(&session)
                           : k == BQ_TA_IN_PERIODS || k == BQ_TA_IN_REAL0 || k == BQ_TA_IN_REAL1
                               ? static_cast<const void*>(&reals[k])
                               : static_cast<const void*>(&cells[k]);
        double row[16];
        const double t0 = now();
        for (size_t i = 0; i < c.n; ++i) {
            for (int k = 0; k < BQ_TA_IN_SESSION; ++k)
                if (!c.col[k].empty()) cells[k] = c.col[k][i];
            reals[BQ_TA_IN_PERIODS] = c.periods[i];
            bq_ta_stream_update(s, cellSlots, row);
        }
        // Mean nanoseconds per bar, including the copying of the cells: 0.002 s over 100000 bars
        // gives 20.
        const double perUpdate = (now() - t0) / static_cast<double>(c.n) * 1e9;
        bq_ta_stream_free(s);
        std::printf("%d %.9f %.2f\n", lookback, best, perUpdate);
        return 0;
    }
    for (int k = 0; k < info.noutputs; ++k) {
        bq_ta_output_t o;
        bq_ta_output(fn, k, &o);
        std::printf("%s%s", k ? "," : "", o.name);
    }
    std::printf("\n");
    for (size_t i = 0; i < c.n; ++i) {
        for (size_t k = 0; k < outs.size(); ++k) {
            // NaN is spelled out by hand because printf's own text for it varies between platforms
            // and can carry a sign.
            if (std::isnan(outs[k][i])) std::printf("%snan", k ? "," : "");
            else std::printf("%s%.17g", k ? "," : "", outs[k][i]);
        }
        std::printf("\n");
    }
    return 0;
}

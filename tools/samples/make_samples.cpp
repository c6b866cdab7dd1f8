// Writes the sample quote tables the desktop ships under assets/samples/, and
// their manifest. Deterministic: every number comes from the seeded
// generator and the closed-form prices of bq_data, so the files are the same
// on every build.
//
//   make_samples <output folder>
#include <bq_core/json.h>
#include <bq_core/number_text.h>
#include <bq_data/csv.h>
#include <bq_data/parquet.h>
#include <bq_data/samples.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bq::data::SampleRng;
using bq::data::Value;
using bq_core::Json;

// One quote, from which every output row is built. The OSI symbol code reads the digits of expiry
// by position, so it must stay yyyy-mm-dd.
struct Row {
    std::string underlying, expiry, right;
    double strike, bid, ask, spot;
    std::string ts;
};

struct Underlying {
    const char* symbol;
    double spot;
    double vol;
    double step;
};

// Continuously compounded, and used for both the forward and the discount factor; with no dividend
// yield in either, disc * F equals the spot.
constexpr double kRate = 0.04;
// The valuation instant of every sample: 2026-12-01 20:45 UTC, 15:45 in New York.
constexpr const char* kStamp = "2026-12-01T20:45:00Z";

// Expiry dates after the stamp, as texts and years of 365 days to 21:00 UTC.
struct Expiry {
    std::string date;
    double T;
};

std::vector<Expiry> expiries(int n) {
    // Days from 2026-12-01: weeklies, then monthlies.
    static const int days[] = {3, 10, 17, 24, 31, 45, 59, 80, 108, 136, 199, 290, 381, 500};
    std::vector<Expiry> out;
    for (int i = 0; i < n && i < 14; ++i) {
        const int d = days[i];
        // civil date of 2026-12-01 + d
        int y = 2026, m = 12, day = 1 + d;
        static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Carries the day number forward month by month: d = 31 starts as December 32 and becomes
        // 2027-01-01. The leap-year term matters only to the last table entry, d = 500, which
        // lands on 2028-04-14.
        for (;;) {
            const int len = mdays[m - 1] + ((m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) ? 1 : 0);
            if (day <= len) break;
            day -= len;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
        char b[48];
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, day);
        // The extra 0.25 hour runs from 20:45 to 21:00 UTC; d = 3 gives 72.25 / 8760, about
        // 0.00825 years.
        out.push_back({b, (d * 24.0 + 0.25) / (24.0 * 365.0)});
    }
    return out;
}

// The chain passes the fair price, so the bid and ask of one quote share a tick even when they
// straddle 3.
double tick(double price) { return price < 3 ? 0.01 : 0.05; }

double roundTick(double v, double t) { return std::round(v / t) * t; }

// One chain: `strikes` strikes around the spot for each expiry, a call and a
// put each, priced on a skewed smile with a little noise, on the option ticks.
std::vector<Row> chain(const Underlying& u, int nExp, int strikes, SampleRng& rng) {
    // Each kept strike takes three draws from rng: one for the volatility, then one each for the
    // call's and the put's spread. Reordering the loops or the draws changes the quotes that
    // follow.
    std::vector<Row> rows;
    for (const Expiry& e : expiries(nExp)) {
        const double F = u.spot * std::exp(kRate * e.T);
        const double disc = std::exp(-kRate * e.T);
        for (int i = 0; i < strikes; ++i) {
            // Strikes land on multiples of step even when the spot does not: spot 352.1, step 5
            // and 30 strikes run from 275 (277.1 rounded) to 420 (422.1 rounded).
            const double K = std::round((u.spot + (i - strikes / 2) * u.step) / u.step) * u.step;
            if (K <= 0) continue;
            const double k = std::log(K / F);
            // k = -0.1 scales vol by 1.112 and k = 0.1 by 0.932, so low strikes carry more
            // volatility. The draw sits outside the call/put loop so that both rights are priced
            // on the same sigma.
            const double sigma = u.vol * (1 - 0.9 * k + 2.2 * k * k) * (1 + 0.04 * (rng.next() - 0.5));
            for (bool call : {true, false}) {
                const double fair = disc * bq::data::samples::bs76(call, F, K, e.T, sigma);
                // The mid stays above the no-arbitrage floor (the larger of the
                // exercise value and the discounted bound), so every quote solves.
                const double bound = call ? u.spot - K * disc : K * disc - u.spot;
                // With disc below 1, the discounted bound is the larger for a call and the
                // exercise value for a put. A deep in-the-money put can therefore have a fair
                // price under this floor and need its ask raised below.
                const double intrinsic = std::max({call ? u.spot - K : K - u.spot, bound, 0.0});
                const double t = tick(fair);
                const double half = std::max(t, roundTick(fair * 0.01 * (1 + rng.next()), t));
                double bid = roundTick(fair - half, t);
                double ask = roundTick(fair + half, t);
                // A fair price of 0.004 with a half-spread of 0.01 rounds to a bid of -0.01, which
                // becomes 0; the floor test below then lifts the ask from 0.01 to 0.02.
                bid = std::max(bid, 0.0);
                if (ask <= bid) ask = bid + t;
                // Only the ask moves, solved from (bid + ask) / 2 = intrinsic + t and rounded up
                // to a tick. Bid 99, ask 101, intrinsic 100 and t 0.05 give an ask of 101.10. The
                // 1e-9 keeps floating-point residue from adding one more tick.
                if ((bid + ask) / 2 <= intrinsic + t) ask = std::ceil((2 * (intrinsic + t) - bid) / t - 1e-9) * t;
                rows.push_back({u.symbol, e.date, call ? "C" : "P", K, bid, ask, u.spot, kStamp});
            }
        }
    }
    return rows;
}

std::string num(double v) { return bq_core::doubleText(v); }

std::string csvOf(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::vector<Value> h(header.begin(), header.end());
    std::vector<std::vector<Value>> r;
    for (const auto& row : rows) r.emplace_back(row.begin(), row.end());
    return bq::data::toCsv(h, r);
}

// Adding 16 to the window bits selects a gzip wrapper. No header is set, so zlib writes a zero
// modification time and the bytes do not depend on the clock.
std::string gzipOf(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for the whole stream, so one deflate call with Z_FINISH is enough.
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Returns true when the file already holds these bytes, leaving its timestamp alone. Otherwise it
// writes to a temporary file beside the target and renames that over it, so the old file stays in
// place until then.
bool writeIfChanged(const std::filesystem::path& p, const std::string& bytes) {
    {
        std::ifstream in(p, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == bytes) return true;
        }
    }
    // The reading and writing streams each have their own scope so that both are closed before the
    // rename.
    const auto tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, p, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples <output folder>\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    // Collected with &=, so a failed write does not stop the later samples; the exit code reports
    // it at the end.
    bool ok = true;
    Json files = Json::array();
    auto entry = [&](const std::string& name, const std::string& title, Json options) {
        Json e = Json::object();
        e["name"] = name;
        e["title"] = title;
        if (!options.is_null()) e["job_options"] = std::move(options);
        files.push_back(std::move(e));
    };

    // The demo book: 5 index underlyings x 10 expiries x 100 strikes x call and put.
    {
        // Each sample block seeds its own generator, so editing one leaves the others' numbers
        // alone. These five underlyings share one generator, so their order matters.
        SampleRng rng(20261201);
        // Index options: European exercise, as the import takes these roots.
        const Underlying us[] = {{"SPX", 6050.0, 0.15, 10.0}, {"NDX", 21480.0, 0.19, 40.0},
                                 {"RUT", 2352.5, 0.22, 5.0},  {"XSP", 605.0, 0.15, 1.0},
                                 {"DJX", 447.5, 0.14, 1.0}};
        std::vector<std::vector<std::string>> rows;
        for (const auto& u : us)
            for (const Row& r : chain(u, 10, 100, rng))
                rows.push_back({r.underlying, r.expiry, num(r.strike), r.right, num(r.bid), num(r.ask), num(r.spot),
                                r.ts});
        ok &= writeIfChanged(dir / "canonical_book_10k.csv",
                             csvOf({"underlying", "expiry", "strike", "right", "bid", "ask", "spot", "timestamp"}, rows));
        entry("canonical_book_10k.csv", "Canonical book: 10,000 index options on 5 underlyings (CSV)", Json());
    }

    // A vendor-style end-of-day chain (OSI symbols, no underlying price column).
    {
        SampleRng rng(7);
        const Underlying u{"SPX", 6050.0, 0.15, 25.0};
        std::vector<std::vector<std::string>> rows;
        for (const Row& r : chain(u, 6, 40, rng)) {
            char osi[32];
            // Root padded to six characters, yymmdd, right, then the strike times 1000 in eight
            // digits: the 6050 call of 2026-12-04 ends in 261204C06050000.
            std::snprintf(osi, sizeof osi, "SPXW  %c%c%c%c%c%c%s%08lld", r.expiry[2], r.expiry[3], r.expiry[5],
                          r.expiry[6], r.expiry[8], r.expiry[9], r.right.c_str(),
                          static_cast<long long>(std::llround(r.strike * 1000)));
            rows.push_back({osi, num(r.bid), num(r.ask), "2026-12-01 15:45:00"});
        }
        ok &= writeIfChanged(dir / "vendor_eod_spx.csv", csvOf({"option_symbol", "bid", "ask", "quote_datetime"}, rows));
        // The table has no spot column, so the spot is passed here and has to match u.spot.
        Json opts = Json::object();
        opts["rate"] = 0.043;
        Json prices = Json::object();
        prices["SPX"] = 6050.0;
        opts["underlying_prices"] = prices;
        entry("vendor_eod_spx.csv", "Index chain with OSI symbols, end of day (CSV)", opts);
    }

    // A broker-style JSON chain: {"results": [...]}.
    {
        SampleRng rng(31);
        const Underlying u{"TSLA", 352.1, 0.55, 5.0};
        Json results = Json::array();
        for (const Row& r : chain(u, 5, 30, rng)) {
            Json o = Json::object();
            o["ticker"] = r.underlying;
            o["expiration_date"] = r.expiry;
            o["strike_price"] = r.strike;
            o["option_type"] = r.right == "C" ? "call" : "put";
            o["bid"] = r.bid;
            o["ask"] = r.ask;
            o["underlying_price"] = r.spot;
            o["timestamp"] = r.ts;
            results.push_back(std::move(o));
        }
        Json root = Json::object();
        root["status"] = "OK";
        root["results"] = std::move(results);
        ok &= writeIfChanged(dir / "broker_chain_tsla.json", bq_core::writeJson(root));
        Json opts = Json::object();
        Json yields = Json::object();
        // Zero because the chain's forward is built without a dividend yield.
        yields["TSLA"] = 0.0;
        opts["yields"] = yields;
        entry("broker_chain_tsla.json", "Broker chain snapshot (JSON)", opts);
    }

    // A columnar export (Parquet) and a compressed CSV of the same chain.
    {
        SampleRng rng(99);
        const Underlying u{"MSFT", 431.6, 0.24, 5.0};
        // Generated once for both files: a second call would continue the generator and give
        // different noise.
        const auto chainRows = chain(u, 6, 30, rng);
        std::vector<std::vector<Value>> rows;
        std::vector<std::vector<std::string>> text;
        for (const Row& r : chainRows) {
            rows.push_back({r.underlying, r.expiry, r.strike, r.right, r.bid, r.ask, r.spot, r.ts});
            text.push_back({r.underlying, r.expiry, num(r.strike), r.right, num(r.bid), num(r.ask), num(r.spot), r.ts});
        }
        const std::vector<std::string> header = {"underlying", "expiration", "strike", "call_put",
                                                 "bid",        "ask",        "underlying_price", "quote_time"};
        // One type per column, in the order of header and of the cells in rows.
        const auto pq = bq::data::writeParquet(
            header, {"string", "string", "double", "string", "double", "double", "double", "string"}, rows);
        ok &= writeIfChanged(dir / "columnar_chain_msft.parquet", std::string(pq.begin(), pq.end()));
        entry("columnar_chain_msft.parquet", "Columnar chain export (Parquet)", Json());
        ok &= writeIfChanged(dir / "compressed_chain_msft.csv.gz", gzipOf(csvOf(header, text)));
        entry("compressed_chain_msft.csv.gz", "Compressed chain (gzip CSV)", Json());
    }

    Json manifest = Json::object();
    manifest["files"] = std::move(files);
    ok &= writeIfChanged(dir / "manifest.json", bq_core::writeJsonIndented(manifest, 2) + "\n");
    if (!ok) {
        std::fprintf(stderr, "make_samples: could not write into %s\n", dir.string().c_str());
        return 1;
    }
    return 0;
}

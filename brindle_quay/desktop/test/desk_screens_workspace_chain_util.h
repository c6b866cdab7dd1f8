// Small chains for the ladder and the structure analysis tests.
#pragma once

#include <bq_desktop/app_state.h>

#include <bq_data/quote.h>

#include <memory>
#include <string>
#include <vector>

namespace bq::data {
using DatasetPtr = std::shared_ptr<Dataset>;
}

namespace chain_test {

// One quote: 30 days to expiry, r 0.04, q 0.02, price 5 with bid and ask 0.1 apart.
inline bq::data::Quote quote(const std::string& und, const std::string& expiry, double strike, bool call, double spot,
                             double price = 5) {
    bq::data::Quote x;
    x.underlying = und;
    x.expiry = expiry;
    x.strike = strike;
    x.call = call;
    x.spot = spot;
    x.T = 30.0 / 365;
    x.r = 0.04;
    x.q = 0.02;
    x.price = price;
    x.bid = price - 0.05;
    x.ask = price + 0.05;
    return x;
}

// A dataset of the quotes with an iv of 0.2 each.
inline bq::data::DatasetPtr dataset(const std::vector<bq::data::Quote>& q) {
    auto d = std::make_shared<bq::data::Dataset>("chain.csv", q, "file");
    d->computed["iv"] = std::vector<double>(q.size(), 0.2);
    return d;
}

}  // namespace chain_test

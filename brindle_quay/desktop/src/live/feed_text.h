// What the broker feeds (Alpaca, the IBKR gateway) share: the shortest time
// to expiry they price with, and a member of a broker's answer as text.
#pragma once

#include <bq_core/json.h>
#include <bq_core/json_text.h>

#include <QString>

namespace bq::desktop::feeds {

// One minute in years of 365 days: the least time to expiry a quote is priced with.
inline constexpr double kMinuteYears = 1.902587519025875e-6;

// A text member as it is, anything else as its (capped) JSON text; null is empty.
inline QString textOf(const bq_core::Json& j) {
    if (j.is_null()) return {};
    if (j.is_string()) return QString::fromStdString(j.get<std::string>());
    return QString::fromStdString(bq_core::jsonTextCapped(j));
}

}  // namespace bq::desktop::feeds

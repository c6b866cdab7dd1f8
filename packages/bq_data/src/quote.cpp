/*
 * Builds the short texts and sorted lists that describe a loaded chain. expiryKey groups quotes by
 * their date, or by T when the date is empty, and expiries collects those keys for one underlying.
 * expiryLabel works in local time: it tries the quote's date first and counts from T only when no
 * valid date comes out of it.
 */
#include <bq_data/quote.h>

#include <bq_core/datetime.h>
#include <bq_core/number_text.h>

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <set>

namespace bq::data {

std::string Quote::label() const {
    if (contract) return *contract;
    return underlying + " " + expiry + " " + (call ? "C" : "P") + " " + bq_core::fixedText(strike, 2);
}

Dataset::Dataset(std::string name_, std::vector<Quote> quotes_, std::string source_, DatasetOptions options)
    : name(std::move(name_)),
      source(std::move(source_)),
      delay(std::move(options.delay)),
      synthetic(options.synthetic),
      quotes(std::move(quotes_)),
      loaded(std::chrono::system_clock::now()) {}

std::vector<std::string> Dataset::underlyings() const {
    std::set<std::string> s;
    for (const auto& q : quotes) s.insert(q.underlying);
    return {s.begin(), s.end()};
}

std::string Dataset::expiryKey(const Quote& quote) {
    if (!quote.expiry.empty()) return quote.expiry;
    return "T=" + bq_core::fixedText(quote.T, 4);
}

std::vector<std::string> Dataset::expiries(const std::string& underlying) const {
    std::set<std::string> s;
    for (const auto& q : quotes)
        if (q.underlying == underlying) s.insert(expiryKey(q));
    return {s.begin(), s.end()};
}

std::string expiryLabel(const Quote& quote, std::chrono::system_clock::time_point now) {
    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const QDateTime nowLocal = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime);
    QDate shown;
    long long days = 0;
    if (!quote.expiry.empty()) {
        if (auto parsed = bq_core::parseIsoDateTime(quote.expiry)) {
            if (parsed->offsetSeconds) {
                // With an offset the expiry is an instant, so its local calendar day may differ
                // from the day written in the text.
                auto us = bq_core::parseIsoMicros(quote.expiry);
                if (us) shown = QDateTime::fromMSecsSinceEpoch(bq_core::millisFromMicros(*us), Qt::LocalTime).date();
            } else if (parsed->fields.year >= -9999 && parsed->fields.year <= 9999) {
                shown = QDate(parsed->fields.year, parsed->fields.month, parsed->fields.day);
            }
        }
    }
    if (shown.isValid()) {
        // calendar days, so that a daylight-saving change never loses a day
        days = nowLocal.date().daysTo(shown);
    } else {
        // Whole minutes from now: T = 7/365 gives 10080 minutes, which lands seven days on.
        const double minutes = std::round(quote.T * 365 * 1440);
        // Casting NaN or a huge double to an integer is undefined, so a T that is not finite
        // counts as 0 and the rest is held to 1e9 minutes, about 1900 years.
        const double safe = std::isfinite(minutes) ? std::clamp(minutes, -1e9, 1e9) : 0.0;
        shown = nowLocal.addSecs(static_cast<qint64>(safe) * 60).date();
        const double d = std::round(quote.T * 365);
        days = std::isfinite(d) ? static_cast<long long>(std::clamp(d, -1e12, 1e12)) : 0;
    }
    std::string out(bq_core::monthAbbrev(shown.month()));
    out += ' ';
    out += std::to_string(shown.day());
    out += " \u00B7 ";
    out += std::to_string(days);
    out += 'd';
    return out;
}

}  // namespace bq::data

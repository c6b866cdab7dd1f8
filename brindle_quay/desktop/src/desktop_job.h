#pragma once
// One local pricing run of the desktop and its stored form.
#include <bq_core/json.h>
#include <bq_data/quote.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace bq::desktop {

struct DesktopJob {
    QString id;
    QString dataset;
    QString source;
    std::int64_t rows = 0;
    // Start time as microseconds since the epoch (UTC); shown in local time.
    std::int64_t startedMicros = 0;
    QString status = QStringLiteral("running");  // "running", "done" or "failed"
    std::int64_t millis = 0;
    std::int64_t solved = 0;
    std::optional<QString> certificate;
    std::optional<QString> error;
    // The priced dataset while the program runs; none for jobs read from disk.
    std::shared_ptr<bq::data::Dataset> book;

    // The start as a local QDateTime (milliseconds).
    QDateTime started() const;
    // Local ISO-8601 without zone: milliseconds always, microseconds when not
    // zero (2025-03-04T14:05:09.123 or 2025-03-04T14:05:09.123456).
    QString startedText() const;

    // "id", "dataset", "source", "rows", "started", "status", "millis",
    // "solved", "error" (null when none), in this order.
    bq_core::Json toJson() const;
    // None when a member is missing or of the wrong type.
    static std::optional<DesktopJob> fromJson(const bq_core::Json& job, std::optional<QString> certificate);
};

// Local ISO text of a UTC microsecond time point, as DesktopJob::startedText.
QString localIsoText(std::int64_t micros);
// The microseconds of a local ISO text without zone; none when it does not parse.
std::optional<std::int64_t> parseLocalIso(const QString& text);

}  // namespace bq::desktop

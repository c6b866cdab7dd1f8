/*
 * Converts a pricing run to and from its stored JSON record, and its start time between UTC
 * microseconds and local ISO text. toJson writes the start with localIsoText and fromJson reads it
 * back with parseLocalIso, so a change to the text format must suit both. Reading is all or
 * nothing: fromJson collects the members first and fills a job only when each one is usable. The
 * certificate is not in the record and is handed in by the caller.
 */
#include <bq_desktop/desktop_job.h>

#include <bq_core/datetime.h>

#include <cmath>
#include <cstdio>

namespace bq::desktop {

using bq_core::Json;

QString localIsoText(std::int64_t micros) {
    const auto z = bq_core::localFromUtcMicros(micros);
    const auto& f = z.fields;
    char buf[64];
    const int ms = f.microsecond / 1000;
    const int us = f.microsecond % 1000;
    // 123456 microseconds split into ms 123 and us 456 and print as .123456; 123000 leaves us at 0
    // and prints as .123.
    if (us != 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%03d", f.year, f.month, f.day, f.hour,
                      f.minute, f.second, ms, us);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour,
                      f.minute, f.second, ms);
    return QString::fromLatin1(buf);
}

std::optional<std::int64_t> parseLocalIso(const QString& text) {
    return bq_core::parseIsoMicros(text.toStdString(), bq_core::NoZone::Local);
}

QDateTime DesktopJob::started() const {
    return QDateTime::fromMSecsSinceEpoch(bq_core::millisFromMicros(startedMicros), Qt::LocalTime);
}

QString DesktopJob::startedText() const { return localIsoText(startedMicros); }

Json DesktopJob::toJson() const {
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["dataset"] = dataset.toStdString();
    j["source"] = source.toStdString();
    j["rows"] = rows;
    j["started"] = startedText().toStdString();
    j["status"] = status.toStdString();
    j["millis"] = millis;
    j["solved"] = solved;
    // Written as null rather than left out, because fromJson refuses a record without this member.
    j["error"] = error ? Json(error->toStdString()) : Json(nullptr);
    return j;
}

namespace {

std::optional<QString> text(const Json& o, const char* key) {
    const Json* v = bq_core::findMember(o, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

// A number truncated toward zero; none for another type or a value out of range.
std::optional<std::int64_t> truncated(const Json& o, const char* key) {
    const Json* v = bq_core::findMember(o, key);
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_integer()) {
        // A larger unsigned value would not fit the signed result.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v->get<std::int64_t>();
    }
    const double d = std::trunc(v->get<double>());
    // The bound lies just below 2^63 (about 9.223e18), so the cast cannot overflow. 12.9 gives 12
    // and -2.7 gives -2.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::optional<DesktopJob> DesktopJob::fromJson(const Json& job, std::optional<QString> certificate) {
    if (!job.is_object()) return std::nullopt;
    DesktopJob d;
    const auto id = text(job, "id"), dataset = text(job, "dataset"), source = text(job, "source");
    const auto rows = truncated(job, "rows");
    const auto started = text(job, "started");
    const auto status = text(job, "status");
    const auto millis = truncated(job, "millis"), solved = truncated(job, "solved");
    // Only presence and type are checked here; any status text passes.
    if (!id || !dataset || !source || !rows || !started || !status || !millis || !solved) return std::nullopt;
    const auto micros = parseLocalIso(*started);
    if (!micros) return std::nullopt;
    const Json* err = bq_core::findMember(job, "error");
    if (!err || !(err->is_null() || err->is_string())) return std::nullopt;
    d.id = *id;
    d.dataset = *dataset;
    d.source = *source;
    d.rows = *rows;
    d.startedMicros = *micros;
    d.status = *status;
    d.millis = *millis;
    d.solved = *solved;
    if (err->is_string()) d.error = QString::fromStdString(err->get<std::string>());
    d.certificate = std::move(certificate);
    return d;
}

}  // namespace bq::desktop

/*
 * Gives the engines their display names, writes the SVI and SSVI fit records as JSON with the keys
 * in the order they are added, and tells which limits an SSVI fit has run into.
 */
#include <bq_engine/engine.h>

#include <cmath>

namespace bq_engine {

QString engineKindText(EngineKind kind) {
    return kind == EngineKind::embedded ? QStringLiteral("EngineKind.embedded") : QStringLiteral("EngineKind.hosted");
}

QString BqEngine::label() const {
    const QString v = version();
    if (kind() == EngineKind::embedded) return QStringLiteral("Engine ") + v + QStringLiteral(" on this machine");
    return v.isEmpty() ? QStringLiteral("Hosted engine") : QStringLiteral("Hosted engine ") + v;
}

namespace {
// nlohmann writes NaN as null; the records keep the double itself.
nlohmann::ordered_json num(double v) { return nlohmann::ordered_json(v); }
}  // namespace

nlohmann::ordered_json SviFit::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["a"] = num(a);
    j["b"] = num(b);
    j["rho"] = num(rho);
    j["m"] = num(m);
    j["s"] = num(s);
    j["rmse"] = num(rmse);
    j["min_g"] = num(minG);
    j["status"] = status;
    return j;
}

SsviBinding ssviBinding(const SsviFit& f) {
    // The small tolerance lets a fit that stops a rounding error short of a limit count as on it.
    // With eta 1.6 and rho -0.25 the wings give 1.6 * 1.25 = 2 and bind.
    SsviBinding b;
    b.gamma = f.gamma >= 0.5 - 1e-9;
    b.wings = f.eta * (1 + std::abs(f.rho)) >= 2 - 1e-9;
    b.rho = std::abs(f.rho) >= 0.999 - 1e-9;
    return b;
}

nlohmann::ordered_json SsviFit::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["rho"] = num(rho);
    j["eta"] = num(eta);
    j["gamma"] = num(gamma);
    j["rmse"] = num(rmse);
    // Made as an array from the start, so a fit without theta values writes [] and not null.
    nlohmann::ordered_json t = nlohmann::ordered_json::array();
    for (double v : theta) t.push_back(num(v));
    j["theta"] = t;
    j["status"] = status;
    return j;
}

}  // namespace bq_engine

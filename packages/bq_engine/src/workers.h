// Background workers of the local engine: book pricing with a certificate,
// partials and the exposure grid. Each call starts a fresh worker thread that
// opens its own instance of the engine library; only the input goes in and
// the result comes out. A failure inside a worker is caught
// there and arrives through the awaited task (or, inside a book run, in the
// result's error text); nothing escapes on the worker's thread.
#pragma once

#include <bq_data/quote.h>
#include <bq_engine/engine.h>
#include <bq_engine/gex.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <limits>
#include <optional>
#include <vector>

namespace bq_engine {

class Engine;

struct RunInput {
    QString libraryPath;
    QString label;
    std::optional<QString> certKey;
    std::vector<bq::data::Quote> rows;
};

// Starts a worker that runs the book; fails when the library cannot be bound,
// the key is refused or the certificate cannot begin.
QCoro::Task<BookResult> runEngine(RunInput input);
QCoro::Task<Partials> runPartials(QString libraryPath, std::vector<bq::data::Quote> quotes,
                                  std::vector<double> vols);
QCoro::Task<Grid> runGrid(QString libraryPath, GridSpec spec);
// The surface fits, each on a worker with its own instance of the library.
QCoro::Task<std::pair<std::vector<SviFit>, int64_t>> runFitSvi(QString libraryPath, std::vector<std::vector<double>> k,
                                                               std::vector<std::vector<double>> iv,
                                                               std::vector<double> T);
QCoro::Task<SsviFit> runFitSsvi(QString libraryPath, std::vector<std::vector<double>> k,
                                std::vector<std::vector<double>> iv, std::vector<double> T);

// The worker bodies, on the calling thread (the workers above run them).
BookResult runBook(const RunInput& input);
// The book on an engine already opened and keyed (steps 4 on of the run).
BookResult priceBook(Engine& engine, const QString& label, const std::vector<bq::data::Quote>& rows);
Partials partialsOn(Engine& engine, const std::vector<bq::data::Quote>& quotes, const std::vector<double>& vols);
Grid gridOn(Engine& engine, const GridSpec& spec);

// The quotes a grid counts: a usable volatility and a non-zero position, in
// quote order, with that position.
struct GridSelected {
    size_t quote;
    double position;
};
std::vector<GridSelected> gridSelection(const GridSpec& spec);

// A usable implied volatility: finite and above 0.
inline bool usableVol(double v) { return v > 0.0 && v < std::numeric_limits<double>::infinity(); }

// Derived grid measures: "cex", "speed" and "color" from "gex" and "dex" by
// forward differences (backward at the last step); shared with the hosted grid.
Grid finishGrid(std::vector<std::vector<double>> gex, std::vector<std::vector<double>> dex,
                std::vector<std::vector<double>> vex, const std::vector<double>& spots,
                const std::vector<double>& hours);

// Scenario time and volatility clamps; NaN orders above every number.
double clampScenarioT(double T);
double clampScenarioVol(double v);

}  // namespace bq_engine

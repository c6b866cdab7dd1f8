#pragma once
// The workspace's quote pane: eleven read-outs of the underlying, computed
// from the chain, its implied volatilities, the daily bars and the spark
// closes that the desktop state holds.
#include <bq_desktop/app_state.h>

#include <QString>
#include <QWidget>

#include <vector>

namespace bq::desktop {

struct QuoteReadout {
    QString label;
    QString value;
    QString tone;  // "", "ok", "bad", "warn" or "acc"
};

// The figures behind the read-outs (NaN where a figure has no value).
struct QuoteFigures {
    double spot = 0;
    double hv20 = 0;
    double sigma30 = 0;
    double callOi = 0, putOi = 0;
    double change = 0;
    double high = 0, low = 0;
    int expiries = 0;
    std::int64_t contracts = 0;
};

// The figures of U in D; none when D holds no quote of U.
std::optional<QuoteFigures> quoteFigures(const AppState& state, const bq::data::Dataset& dataset,
                                         const QString& underlying);
// HV20 of daily closes: NaN unless there are more than 20 closes.
double hv20(const std::vector<double>& closes);
// The eleven rows, in order.
std::vector<QuoteReadout> quoteReadouts(const QuoteFigures& figures);

class QuotePane : public QWidget {
    Q_OBJECT
public:
    QuotePane(AppState& state, DatasetPtr dataset, QString underlying, QWidget* parent = nullptr);
    const std::vector<QuoteReadout>& readouts() const { return readouts_; }
    // The note under the rows ("" when there is none).
    QString note() const { return note_; }

private:
    std::vector<QuoteReadout> readouts_;
    QString note_;
};

}  // namespace bq::desktop

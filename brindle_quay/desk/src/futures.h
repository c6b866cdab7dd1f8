#pragma once
// The desk's "Overnight futures" page: the overnight feed's index futures
// and ETFs against their previous close (a strip of headline figures, the
// table of every instrument), the overnight study when there is one, and the
// source line. Refreshed in place.
#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include <bq_core/json.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>
#include <bq_design_system/tokens.h>

#include <bq_desk/desk_panes.h>

class QLabel;
class QVBoxLayout;

namespace bq::gd {

using bq_core::Json;

// "+0.46%", "-1.20%", "0.00%"; "—" for what is no number.
QString futuresChange(const Json& value);
// ok above zero, bad below, none otherwise.
std::optional<QColor> futuresTone(const BqTokens& tokens, const Json& value);
// The whole number of a volume as compact text; "—" when there is none.
QString futuresVolume(const Json& value);
// The symbol, with "  roll " and the roll's text when rolls names the root.
QString futuresContract(const Json& row, const Json& rolls);
// The quote time in New York time (a blank between date and time allowed).
QString futuresQuote(const Json& row);
// The study the feed carries: "study", else "study_latest" (null when
// neither is there).
const Json& futuresStudy(const Json& feed);
// The study's lines: every member that is neither a list nor an object.
std::vector<std::pair<QString, Json>> futuresStudyLines(const Json& study);
// The figure strip of a feed object and its rows.
std::vector<BqMetric> futuresMetrics(const Json& feed, const BqTokens& tokens);

class FuturesPane : public DeskPane {
    Q_OBJECT
public:
    FuturesPane(DeskLive& live, QWidget* parent);
    void refresh() override;

    enum class Shows { loading, note, feed };
    Shows shows() const { return shows_; }
    QString noteText() const;
    BqMetricStrip* strip() const { return strip_; }
    const std::vector<BqMetric>& metrics() const { return metrics_; }
    BqTable<Json>* table() const { return table_; }
    // The study lines shown (empty when the panel is hidden).
    const std::vector<std::pair<QString, Json>>& studyLines() const { return study_; }
    bool studyShown() const;
    QString sourceText() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    Shows shows_ = Shows::loading;
    QWidget* loading_;
    QWidget* note_;
    QWidget* content_;
    BqMetricStrip* strip_;
    std::vector<BqMetric> metrics_;
    BqTable<Json>* table_;
    QWidget* studyPanel_;
    QVBoxLayout* studyCol_;
    QWidget* studyValues_ = nullptr;
    std::vector<std::pair<QString, Json>> study_;
    QLabel* source_;
    Json rolls_ = Json::object();
};

DeskPane* makeFuturesPane(DeskLive& live, QWidget* parent);

}  // namespace bq::gd

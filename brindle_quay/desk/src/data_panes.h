#pragma once
// The desk's "Data" page: the health of the market-data recorders and one
// pane per followed option chain (expiry statistics and the contracts near
// the money). Refreshed in place: the tables keep their sort, and chain panes
// stay in the order of their underlyings.
#include <map>
#include <optional>

#include <QString>

#include <bq_core/json.h>
#include <bq_design_system/table.h>
#include <bq_design_system/tokens.h>

#include <bq_desk/desk_panes.h>

class QVBoxLayout;
class BqPanel;

namespace bq::gd {

using bq_core::Json;

// Cell rules of the recorder table.
QString recorderStateText(const Json& row);
BqTone recorderStateTone(const Json& row);
// "—" without "age_s"; else its whole seconds and " s" (an unreadable
// number counts as 0; one that cannot be rounded shows "—").
QString recorderAgeText(const Json& row);
QString recorderDataText(const Json& row);
BqTone recorderDataTone(const Json& row);
std::optional<double> recorderAgeKey(const Json& row);

// The pane title, badge and table rows of one chain object.
QString chainTitle(const Json& chain);
QString chainBadge(const Json& chain);
// The chain objects in the order of their underlyings' texts (code units).
std::vector<Json> sortedChains(const Json& chains);
// The most chain panes the page shows (the first underlyings in order); a
// note says how many more there are.
inline constexpr std::size_t kDataChainPanes = 60;
// "Showing the first 60 of 75 chains."
QString chainsCapText(std::size_t shown, std::size_t total);

// One chain: its titled pane over the expiry table and, when there are
// near rows, the near table.
class ChainPane : public QWidget {
    Q_OBJECT
public:
    explicit ChainPane(const Json& chain, QWidget* parent = nullptr);
    void setChain(const Json& chain);
    QString title() const { return title_; }
    QString badge() const { return badge_; }
    BqTable<Json>* expiries() const { return expiries_; }
    BqTable<Json>* near() const { return near_; }

private:
    QVBoxLayout* outer_;
    QWidget* body_;
    BqPanel* panel_ = nullptr;
    BqTable<Json>* expiries_;
    BqTable<Json>* near_;
    QString title_, badge_;
    Json shown_;
};

class DataPane : public SectionPane {
    Q_OBJECT
public:
    DataPane(DeskLive& live, QWidget* parent);
    void refresh() override;

    BqTable<Json>* recorders() const { return recorders_; }
    // The chain panes in their shown order.
    std::vector<ChainPane*> chainPanes() const;

    // The note's text when there are more chains than panes, else empty.
    const QString& capText() const { return capText_; }

private:
    QWidget* chains_;
    QVBoxLayout* chainsCol_;
    QWidget* capHolder_;
    QVBoxLayout* capCol_;
    QString capText_;
    BqTable<Json>* recorders_;
    std::map<QString, ChainPane*> panes_;
};

DeskPane* makeDataPane(DeskLive& live, QWidget* parent);

}  // namespace bq::gd

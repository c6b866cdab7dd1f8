#pragma once
// The "gd-positions" pane: the positions both brokers report, the
// strategy's own open book, the open orders and today's order journal, from
// the "positions" and "orders" sections. Built once; refresh() sets the rows
// in place, so each table keeps its sort choice.
#include <vector>

#include <QString>

#include <bq_core/json.h>
#include <bq_design_system/table.h>

#include <bq_desk/desk_panes.h>

namespace bq::gd {

using bq_core::Json;

// The broker badge's text in these tables: the badge's text, a missing
// broker reading "null".
QString positionsBroker(const Json& value);

// The column tables of the four panels (exposed for the tests).
std::vector<BqColumn<Json>> brokerPositionColumns();
std::vector<BqColumn<Json>> bookColumns();
std::vector<BqColumn<Json>> openOrderColumns();
std::vector<BqColumn<Json>> journalColumns();

class PositionsPane : public SectionPane {
    Q_OBJECT
public:
    PositionsPane(DeskLive& live, QWidget* parent = nullptr);
    void refresh() override;

    // The four tables, top to bottom.
    BqTable<Json>* positions() const { return positions_; }
    BqTable<Json>* book() const { return book_; }
    BqTable<Json>* open() const { return open_; }
    BqTable<Json>* journal() const { return journal_; }

private:
    BqTable<Json>* positions_;
    BqTable<Json>* book_;
    BqTable<Json>* open_;
    BqTable<Json>* journal_;
};

DeskPane* makePositionsPane(DeskLive& live, QWidget* parent);

}  // namespace bq::gd

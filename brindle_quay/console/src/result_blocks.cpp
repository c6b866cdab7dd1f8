/*
 * Turns result blocks into widgets, stacked in the order given. renderBlocks picks the widget by
 * block type and makes a DataTable2 for a table, which gets its columns from dataColumns and sits
 * in a scroll box of limited height. DataTable2 copies only the rows within the block's limit, and
 * whether a column is numeric is judged on those rows alone. endWithTable works a step earlier,
 * keeping the table in the result beside the block made from it.
 */
#include <bq_console/result_blocks.h>

#include <cmath>

#include <QScrollArea>
#include <QVBoxLayout>

#include <bq_api/format.h>
#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/ui_scale.h>

#include <bq_console/common.h>

namespace bq::console {

namespace {

const Json* cellOf(const Json& row, const std::string& column) { return bq_core::findMember(row, column); }

// The table's box scrolls inside past 520 px.
class TableScroll : public QScrollArea {
public:
    explicit TableScroll(QWidget* table) : table_(table) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(table);
        // The fixed vertical policy keeps a layout from stretching a short table; the height
        // follows from the width instead.
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
        // QScrollArea::setWidget turns on the table's background fill, so both calls have to come
        // after it to let the surrounding box show through.
        viewport()->setAutoFillBackground(false);
        table->setAutoFillBackground(false);
    }
    bool hasHeightForWidth() const override { return true; }
    // At a scale of 1, a table needing 300 gets 300, and one needing 900 gets 520 and scrolls. The
    // width is raised to at least 1 before the table is asked.
    int heightForWidth(int width) const override { return std::min(table_->heightForWidth(std::max(1, width)), bqIntPx(520)); }
    // The height is worked out for a width of at least 400, so a box not yet laid out does not ask
    // for the height of a very narrow table.
    QSize sizeHint() const override { return {table_->sizeHint().width(), heightForWidth(std::max(400, width()))}; }
    QSize minimumSizeHint() const override { return {bqIntPx(120), bqIntPx(60)}; }

private:
    // Owned by the scroll area since setWidget; kept here only to ask for its sizes.
    QWidget* table_;
};

CText* blockTitle(const QString& text) {
    return new CText(text, [](const BqTokens& t) { return t.text(12, {.w = 600}); });
}

}  // namespace

std::vector<BqColumn<Json>> dataColumns(const TableBlock& block, const std::vector<Json>& shown) {
    std::vector<BqColumn<Json>> out;
    for (const std::string& name : block.columns) {
        // One number among the shown rows is enough, so a column of "n/a" and 3 is numeric, while
        // a column without rows is not.
        bool numeric = false;
        for (const Json& r : shown)
            if (const Json* v = cellOf(r, name); v && v->is_number()) {
                numeric = true;
                break;
            }
        BqColumn<Json> c;
        c.label = QString::fromStdString(name);
        // The name is captured by value because the table calls this long after the loop variable,
        // and perhaps the block, is gone.
        c.text = [name](const Json& r) -> QString {
            const Json* v = cellOf(r, name);
            if (!v || v->is_null()) return QString();
            if (v->is_number()) return bq_api::bqNum(*v, 6);
            return QString::fromStdString(valueText(*v));
        };
        // Numbers by value (NaN as none), none as none, the rest by text:
        // one strict order whatever the column mixes.
        c.sortKey = [name](const Json& r) -> BqSortKey {
            const Json* v = cellOf(r, name);
            if (!v || v->is_null()) return std::nullopt;
            // Sorting uses the full value, not the displayed text: 0.1234561 and 0.1234564 both
            // show as 0.123456 but still sort apart.
            if (v->is_number()) return BqSortKey(v->get<double>());
            return BqSortKey(QString::fromStdString(valueText(*v)));
        };
        c.numeric = numeric;
        c.flex = 1;
        out.push_back(std::move(c));
    }
    return out;
}

DataTable2::DataTable2(const TableBlock& block, QWidget* parent) : QWidget(parent) {
    // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge count
    // and show every row.
    const std::size_t limit = static_cast<std::size_t>(std::max(0, block.limit));
    std::vector<Json> shown(block.rows.begin(), block.rows.begin() + static_cast<std::ptrdiff_t>(std::min(limit, block.rows.size())));
    // Three columns give 330 and are raised to 400; ten columns give 1100.
    const double minWidth = std::max(400.0, 110.0 * static_cast<double>(block.columns.size()));
    // Has to run before the next statement, which moves the shown rows into the table.
    auto columns = dataColumns(block, shown);
    table_ = new BqTable<Json>(std::move(columns), std::move(shown),
                               {.emptyText = QStringLiteral("Nothing here yet."), .minWidth = minWidth, .rowHeight = 24});
    auto* box = new BqBox();
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    boxLayout->addWidget(new TableScroll(table_));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(bqIntPx(6));
    lay->addWidget(box);
    // With a limit of 1000, a row count of 1000 adds no note and 1001 does.
    if (block.rowCount() > limit) {
        cut_ = QStringLiteral("First %1 of %2 rows; the export holds all of them.")
                   .arg(block.limit)
                   .arg(bq_api::bqInt(Json(static_cast<std::int64_t>(block.rowCount()))));
        lay->addWidget(smallMuted(cut_));
    }
}

ChartBlock chartOf(std::vector<BqXYSeries> series, const QString& title, const QString& xLabel, bool percent) {
    ChartBlock c;
    c.series = std::move(series);
    c.title = title;
    c.xLabel = xLabel;
    c.percent = percent;
    c.height = 230;
    return c;
}

Result endWithTable(Result r, TableBlock table, QString name) {
    // The block is made while the table still holds its rows; the next line moves them into the
    // result.
    r.blocks.push_back(shownPart(table));
    r.table = std::move(table);
    r.name = std::move(name);
    return r;
}

std::vector<QWidget*> renderBlocks(const std::vector<Block>& blocks) {
    std::vector<QWidget*> out;
    for (const Block& b : blocks) {
        if (const auto* s = std::get_if<StatsBlock>(&b)) {
            std::vector<BqKpi> kpis;
            // Items without a value are left out, and a block with none left makes no strip.
            for (const auto& [label, value] : s->items)
                if (!value.isEmpty()) kpis.push_back({label, value});
            if (!kpis.empty()) out.push_back(new BqKpiStrip(std::move(kpis)));
        } else if (const auto* c = std::get_if<ChartBlock>(&b)) {
            BqXYChartOptions o;
            o.height = c->height;
            o.xLabel = c->xLabel.value_or(QString());
            o.yPercent = c->percent;
            o.xFormat = c->xFormat;
            out.push_back(column({c->title.isEmpty() ? nullptr : blockTitle(c->title), new BqXYChart(c->series, o)}, 6));
        } else if (const auto* t = std::get_if<TableBlock>(&b)) {
            // Unlike the chart's title, this one is optional, so a title that is set but empty
            // still makes a label.
            QWidget* title = t->title ? blockTitle(QString::fromStdString(*t->title)) : nullptr;
            out.push_back(column({title, new DataTable2(*t)}, 6));
        } else if (const auto* n = std::get_if<NoteBlock>(&b)) {
            out.push_back(new BqNote(n->text, n->tone));
        }
        // The gap follows each block, including the last one and a stats block that drew nothing.
        out.push_back(gap(12));
    }
    return out;
}

}  // namespace bq::console

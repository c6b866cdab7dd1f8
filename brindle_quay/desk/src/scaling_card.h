#pragma once
// The scaling stage views: the full card (Strategy) and the compact tile
// (Live P&L), both read-only over one "scaling" object, with their small
// parts (ladder, condition, progress bar), the text functions they share and
// a hover note of our own that wakes after 250 ms.
#include <array>
#include <functional>
#include <vector>
#include <optional>

#include <QColor>
#include <QString>
#include <QWidget>

#include <bq_core/json.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>

class QTimer;
class QVBoxLayout;

namespace bq::gd {

using bq_core::Json;

// The value when it is an object, else an empty object.
const Json& sm(const Json& value);
// ok above 0, bad below 0, none at 0, for a missing or non-numeric value.
std::optional<QColor> signTone(const BqTokens& tokens, const Json& value);
// "—" when not a finite number; else "-" or ("+" with sign) then "$" and
// the absolute amount with 2 decimals grouped by ",".
QString money(const Json& value, bool sign = false);
// "—" when not a finite number; else value × 100 rounded and "%".
QString share(const Json& value);
// A number rounded half away from zero, the fallback when missing.
int roundedOr(const Json& value, int fallback);
// True only for the JSON value true.
bool isTrue(const Json& object, const char* key);

// Shows `text` in a small note of our own after the pointer rests 250 ms on
// `child`. The text is kept as the property "bqHover" (tests read it).
void hover(QWidget* child, const QString& text);
QString hoverText(const QWidget* child);

// A 10-high bar with round ends: the fraction (limited to 0..1, not finite
// as 0) filled in ok when met, else accent, over the raised track.
class Progress : public QWidget {
    Q_OBJECT
public:
    Progress(double value, bool met, QWidget* parent = nullptr);
    double fraction() const;  // what is filled, 0..1
    bool met() const { return met_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double value_;
    bool met_;
};
// The progress fraction of a condition: its "progress" as a number, 0 when missing.
double progressOf(const Json& condition);

// Equal cells in rows: the columns for a width come from a rule, cells are
// (width − gaps) / columns wide, `gap` apart both ways.
class CellGrid : public QWidget {
    Q_OBJECT
public:
    CellGrid(std::function<int(double width)> columnsFor, double gap, double rowGap, QWidget* parent = nullptr);
    void add(QWidget* cell);
    int columnsAt(int width) const;
    int columns() const { return columnsAt(width()); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    int place(int width, bool apply) const;
    std::function<int(double)> columnsFor_;
    double gap_, rowGap_;
    std::vector<QWidget*> cells_;
};

// The full card. An empty object shows an empty box.
class ScalingStageCard : public BqRestyled {
    Q_OBJECT
public:
    explicit ScalingStageCard(const Json& data, QWidget* parent = nullptr);
    void setData(const Json& data);
    const Json& data() const { return data_; }
    // The conditions grid (none when not shown).
    CellGrid* conditions() const { return conditions_; }

    // What the rules give (tests and other panes read them).
    static QString title(const Json& data);
    static QString statusTip(const Json& data);
    static QString costLine(const Json& data);
    static std::vector<BqMetric> metrics(const BqTokens& tokens, const Json& data);
    // Conditions' columns at an available width: 4 from 1000, 2 from 560, else 1.
    static int conditionColumns(double width);

protected:
    void restyle() override;
    void paintEvent(QPaintEvent*) override;

private:
    void build();
    Json data_;
    QVBoxLayout* col_;
    QWidget* body_ = nullptr;
    CellGrid* conditions_ = nullptr;
};

// The compact tile; a click anywhere calls onOpen (the Live P&L pane goes to
// "gd-strategy"). Shows nothing when the object is empty or has "error".
class ScalingStageTile : public BqRestyled {
    Q_OBJECT
public:
    ScalingStageTile(const Json& data, std::function<void()> onOpen, QWidget* parent = nullptr);
    void setData(const Json& data);
    const Json& data() const { return data_; }
    bool shown() const { return body_ != nullptr; }
    static QString title(const Json& data);
    // The conditions shown as meters, by key ("days", "profit", "fill_rate"),
    // a later one of the same key replacing an earlier one; null for none.
    static std::array<Json, 3> meters(const Json& data);

protected:
    void restyle() override;
    void paintEvent(QPaintEvent*) override;
    // A press anywhere on the tile (its labels pass it on) is the tile's.
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void build();
    Json data_;
    std::function<void()> onOpen_;
    QVBoxLayout* col_;
    QWidget* body_ = nullptr;
};

}  // namespace bq::gd

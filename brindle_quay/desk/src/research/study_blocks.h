#pragma once
// The small parts a study page is built from: the card box, the titled
// section, the result box, the in-sample versus held-back table, the report
// button, the note strip, the label-and-value row, the bulleted line, the
// two text styles, a styled text line and the two-column grid that the
// research page and the study page lay their cards, charts and result boxes
// out with. None keeps state; colours come from the current token set.
#include <functional>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include <bq_core/json.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>

class QLabel;
class QVBoxLayout;
class BqTransition;

namespace bq::gd::research {

using bq_core::Json;

// 16.5, ink, line height 1.55.
BqTextStyle body(const BqTokens& tokens);
// 14 semibold, muted, letter spacing 0.2.
BqTextStyle label(const BqTokens& tokens);

using StyleOf = std::function<BqTextStyle(const BqTokens&)>;

// One wrapping text in a style of the current token set; selectable on request.
class TextLine : public BqRestyled {
    Q_OBJECT
public:
    TextLine(const QString& text, StyleOf style, bool selectable = false, QWidget* parent = nullptr);
    QString text() const;
    QLabel* label() const { return label_; }

protected:
    void restyle() override;

private:
    StyleOf style_;
    QLabel* label_;
};

// A padded card with space below it: surface, a 1-pixel line border, radius 8,
// and in the light scheme a soft shadow 2 pixels down. Children stand top to
// bottom, left-aligned.
class Box : public QWidget {
    Q_OBJECT
public:
    explicit Box(const std::vector<QWidget*>& children, QWidget* parent = nullptr);
    void add(QWidget* child);
    // The painted card (without the space below).
    QRect card() const;
    bool castsShadow() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* col_;
};

// A Box whose first child is the title in 20 bold. A key names the section
// (its object name), so a page can find it and scroll to it.
class Section : public Box {
    Q_OBJECT
public:
    Section(const QString& title, const std::vector<QWidget*>& children, const QString& key = QString(),
            QWidget* parent = nullptr);
    QString title() const { return title_; }

private:
    QString title_;
};

// A box on the hover colour with a 3-pixel rule along its top in the colour;
// the title in 16 bold in the colour (ink where the colour is ink2), the text
// in the body style or "Not stated.".
class ResultBox : public BqRestyled {
    Q_OBJECT
public:
    ResultBox(const QString& title, const QString& text, QColor color, QWidget* parent = nullptr);
    QColor ruleColor() const { return color_; }
    QColor titleColor() const;
    QString title() const;
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void restyle() override;

private:
    QColor color_;
    QLabel* title_;
    QLabel* text_;
};

// The cell text of a result row: "—" for a missing or null key, else the
// value's text (12 as "12", 0.5 as "0.5").
QString rowCell(const Json& row, const char* name);

// "Measure", "In-sample", "Held back" over one row per object: label with its
// note, and the two values; a rounded, bordered box, columns 3 : 2 : 2.
class RowsTable : public BqRestyled {
    Q_OBJECT
public:
    explicit RowsTable(const Json& rows, QWidget* parent = nullptr);
    // Every row's shown texts (label, note, in-sample, held back), heading first.
    std::vector<QStringList> texts() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void restyle() override;

private:
    struct Row {
        QLabel* label;
        QLabel* note;
        QLabel* in;
        QLabel* out;
    };
    std::vector<QLabel*> heads_;
    std::vector<Row> rows_;
    std::vector<QWidget*> rowBoxes_;
    QWidget* head_;
};

// The primary report button: icon at 19 and the label in 16 semibold, white,
// on primary (primaryHover while hovered or focused, over 120 ms). Focusable.
class BigButton : public BqHover {
    Q_OBJECT
public:
    BigButton(const QString& label, const BqIconData& icon, std::function<void()> onTap, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    QString label_;
    const BqIconData* icon_;
    BqTransition* fill_;
};

// A full-width strip on the hover colour, radius 6, a 3-pixel rule at its
// left in warn (or border), the text in 15.5 ink.
class BigNote : public BqRestyled {
    Q_OBJECT
public:
    BigNote(const QString& text, bool warn, QWidget* parent = nullptr);
    bool warn() const { return warn_; }
    QString text() const;
    QColor ruleColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void restyle() override;

private:
    bool warn_;
    QLabel* label_;
};

// A label in a 190-pixel column and a selectable value; an empty value gives
// an empty, hidden 0 × 0 widget.
class KeyValue : public BqRestyled {
    Q_OBJECT
public:
    KeyValue(const QString& label, const QString& value, QWidget* parent = nullptr);
    QString labelText() const;
    QString valueText() const;
    bool empty() const { return value_ == nullptr; }

protected:
    void restyle() override;

private:
    QLabel* label_ = nullptr;
    QLabel* value_ = nullptr;
};
KeyValue* kv(const QString& label, const QString& value);

// A 6-pixel muted dot level with the first line, then the text (body style,
// or 14 ink2 when small), selectable.
class Bullet : public BqRestyled {
    Q_OBJECT
public:
    Bullet(const QString& text, bool small, QWidget* parent = nullptr);
    QString text() const;
    bool small() const { return small_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void restyle() override;

private:
    bool small_;
    QLabel* label_;
};
Bullet* bullet(const QString& text, bool small = false);

// Children in one column, or two from `twoFrom` logical pixels of width, each
// (width − gap × (columns − 1)) / columns wide, wrapping with `gap` between
// them both ways, aligned at their tops (or stretched to the row's height).
class ColumnGrid : public QWidget {
    Q_OBJECT
public:
    ColumnGrid(std::vector<QWidget*> children, double twoFrom, double gap, bool stretch = false,
               QWidget* parent = nullptr);
    static int columnsFor(double width, double twoFrom) { return width >= twoFrom ? 2 : 1; }
    // The columns at the current width.
    int columns() const;
    const std::vector<QWidget*>& items() const { return children_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* event) override;

private:
    int place(int width, bool apply) const;
    std::vector<QWidget*> children_;
    double twoFrom_, gap_;
    bool stretch_;
    // The last four heights asked for, by width (a page's layout asks at its
    // hinted and its real width, with and without its scroll bar, in turns).
    static constexpr int kKept = 4;
    mutable int hfwWidth_[kKept] = {-1, -1, -1, -1}, hfwHeight_[kKept] = {}, hfwNewest_ = 0;
};

}  // namespace bq::gd::research

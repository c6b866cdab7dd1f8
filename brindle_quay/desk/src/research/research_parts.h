#pragma once
// What every part of the research registry shares: the lenient readers of
// the service's JSON (s, m, l), the date label, the verdict, status and area
// labels with their colours, the two chips and the caveat box.
#include <QColor>
#include <QString>
#include <QWidget>

#include <bq_core/json.h>
#include <bq_design_system/tokens.h>

#include <bq_desk/desk_view.h>

class QLabel;
class QPainter;

namespace bq::gd::research {

// The corner radius of the registry's boxes, in logical pixels.
inline constexpr double kRadius = 8;

using bq_core::Json;

// "" for null, else the value's text (a text as it is, anything else its
// JSON form).
QString s(const Json& value);
// The value when it is an object, else an empty object.
using bq::gd::m;
// The value when it is a list, else an empty list.
const Json& l(const Json& value);
// The member of an object, or null (a reference that stays valid: never a
// temporary).
const Json& key(const Json& object, const char* name);

// The day of a date text: "4 Dec 2026". A 10-character text is a day at
// midnight UTC; a text without an offset is local time. A text that does not
// parse is shown as it is, an empty one as "not run yet".
QString date(const Json& value);

// The verdict table: label, colour and explainer sentence ("" for a verdict
// outside the table, whose label is its own text in ink2).
QString verdictLabel(const QString& verdict);
QColor verdictColor(const BqTokens& tokens, const QString& verdict);
QString verdictExplainer(const QString& verdict);
// The status table: label and colour (an unknown status: its text, muted).
QString statusLabel(const QString& status);
QColor statusColor(const BqTokens& tokens, const QString& status);
// The area table: the card's label (an unknown area: its text).
QString areaLabel(const QString& area);

// A pill: the label in semibold 13.5 in the colour, a 1-pixel border of the
// colour at 45 % (55 % dark), filled at 10 % (18 % dark) or transparent.
// The chip's text style, its size for a label (rounded up to whole pixels)
// and its painting into a rectangle, for the Chip widget and the painted
// study cards.
BqTextStyle chipText(const BqTokens& tokens, const QColor& color);
QSizeF chipSize(const BqTokens& tokens, const QString& label);
void paintChip(QPainter& p, const BqTokens& tokens, const QRectF& rect, const QString& label, const QColor& color,
               bool filled);

class Chip : public QWidget {
    Q_OBJECT
public:
    Chip(QString label, QColor color, bool filled, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    const QColor& color() const { return color_; }
    bool filled() const { return filled_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
    QColor color_;
    bool filled_;
};

// A filled chip with the verdict's label and colour.
Chip* verdictChip(const BqTokens& tokens, const QString& verdict, QWidget* parent = nullptr);
// An outlined chip with the status's label and colour.
Chip* statusChip(const BqTokens& tokens, const QString& status, QWidget* parent = nullptr);

// "Caveat: " in bold and the text, on the hover colour with a 3-pixel warn
// rule at the left; an empty text takes no room (the box is hidden).
class Caveat : public BqRestyled {
    Q_OBJECT
public:
    explicit Caveat(const QString& text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QString shownText() const;  // the label's plain text

protected:
    void paintEvent(QPaintEvent*) override;
    void restyle() override;

private:
    QString text_;
    QLabel* label_ = nullptr;
};

}  // namespace bq::gd::research

#pragma once
// The desktop screens' thin theme over the design tokens, the small views
// that turn short words into design-system parts, and three number texts.
//
// What each desktop view wraps (use the kit part directly where a screen
// needs more than the view offers):
//
//   desktop view          kit part it wraps
//   --------------------  ------------------------------------------------
//   T                     BqTokens (the text sizes of the desktop)
//   Seg<V>                BqSegmented (values and labels as two lists)
//   Note                  BqNote (tone from a word)
//   Badge2                BqBadge (tone from a word, dotted when toned)
//   Stat                  none: painted here (boxed label and figure)
//   TextLine              none: painted here with a BqTextStyle
//   selectableText        QLabel, selectable, styled from a BqTextStyle
//   CardBox               none: painted here (bordered card, title bar)
//   Btn                   BqButton (primary, danger or secondary)
//   deskNotice            bqToast (with the desktop's duration)
//   deskPage              QScrollArea (BqPage without its entrance)
//   deskListRowPainter    BqHover::Builder (selected and hovered rows)
//
// Headline figures of a screen use BqMetricStrip or BqKpiStrip directly.
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QBoxLayout;

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace bq::desktop {

// The optional named values of T::text.
struct TextOptions {
    std::optional<QColor> color = std::nullopt;  // default: the tokens' ink
    bool mono = false;
    int w = 400;
};

// The desktop theme: one token set with the desktop's text sizes.
struct T {
    const BqTokens* tokens;

    static const T& dark();
    static const T& light();
    // The dark T when the widget's tokens are dark, else the light one.
    static const T& of(const QWidget* context);

    const BqTokens& k() const { return *tokens; }
    // Monospaced at size × 0.92 or text at size × 0.96, line height 1.35.
    BqTextStyle text(double size, const TextOptions& options = {}) const;
    QColor line2() const { return tokens->border; }
    QColor ink2() const { return tokens->ink2; }
};

// 1234567 gives "1,234,567"; negative values lead with "-".
QString fmtInt(std::int64_t value);
// Fixed decimals for 0 and magnitudes in [0.0001, 1e7), else exponent form
// with digits - 1 decimals (1.2e+7); empty for none and non-finite values.
QString fmtNum(std::optional<double> value, int digits);
// The fraction times 100 with the decimals and "%"; empty for none and
// non-finite values.
QString fmtPct(std::optional<double> fraction, int decimals = 2);

// Tone words: "ok", "warn", "bad" (and "acc" for badges).
BqTone noteTone(const QString& word);
BqTone badgeTone(const QString& word);

// A segmented choice over parallel lists of values and labels.
template <class V>
class Seg : public BqSegmented {
public:
    Seg(const std::vector<V>& values, const QStringList& labels, const V& current, std::function<void(V)> onChanged,
        QWidget* parent = nullptr)
        : BqSegmented(choices(values, labels), QVariant::fromValue(current),
                      [cb = std::move(onChanged)](QVariant v) {
                          if (cb) cb(v.value<V>());
                      },
                      parent) {}

private:
    static std::vector<BqChoice> choices(const std::vector<V>& values, const QStringList& labels) {
        std::vector<BqChoice> out;
        for (std::size_t i = 0; i < values.size(); ++i)
            out.push_back({QVariant::fromValue(values[i]),
                           static_cast<qsizetype>(i) < labels.size() ? labels[static_cast<qsizetype>(i)] : QString()});
        return out;
    }
};

// A note toned by a word.
class Note : public BqNote {
    Q_OBJECT
public:
    Note(const QString& text, const QString& tone, QWidget* parent = nullptr);
    QString text() const { return text_; }

private:
    QString text_;
};

// A badge toned by a word; dotted whenever the word is not empty.
class Badge2 : public BqBadge {
    Q_OBJECT
public:
    Badge2(const QString& text, const QString& tone, QWidget* parent = nullptr);
    QString text() const { return text_; }
    BqTone tone() const { return tone_; }
    bool dotted() const { return dot_; }

private:
    QString text_;
    BqTone tone_;
    bool dot_;
};

// A boxed statistic: the label in capitals over the value in figures.
class Stat : public QWidget {
    Q_OBJECT
public:
    Stat(const QString& label, const QString& value, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QString value() const { return value_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_, value_;
};

// A line of text in a style read from the tokens at each paint; wraps
// (height for width) unless it is a one-line text, which is cut with an
// ellipsis.
class TextLine : public QWidget {
    Q_OBJECT
public:
    using Style = std::function<BqTextStyle(const T&)>;
    TextLine(const QString& text, Style style, bool wrap = true, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where a one-line text sits in its box (default top left), and pixels
    // added to the width it asks for.
    void setOneLine(Qt::Alignment alignment, int widthSlack = 0);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    Style style_;
    bool wrap_;
    Qt::Alignment oneLine_ = Qt::AlignLeft | Qt::AlignTop;
    int slack_ = 0;
};

// A selectable label (figures, ids, certificate text) styled from the tokens.
QLabel* selectableText(const QString& text, const BqTextStyle& style, QWidget* parent = nullptr);

// A bordered card with an optional title bar (and trailing view), an optional
// note line and its child.
class CardBox : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title = QString();  // none when empty
        QString note = QString();   // none when empty
        QWidget* trailing = nullptr;
    };
    CardBox(QWidget* child, Options options, QWidget* parent = nullptr);
    explicit CardBox(QWidget* child, QWidget* parent = nullptr) : CardBox(child, Options{}, parent) {}
    QWidget* child() const { return child_; }
    QString title() const { return options_.title; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* child_;
    Options options_;
};

// A button: primary when the primary flag is set, else danger with the danger
// flag, else secondary. No callback disables it.
class Btn : public BqButton {
    Q_OBJECT
public:
    struct Options {
        bool primary = false;
        bool danger = false;
        const BqIconData* icon = nullptr;
    };
    Btn(const QString& label, std::function<void()> onPressed, Options options, QWidget* parent = nullptr);
    Btn(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr)
        : Btn(label, std::move(onPressed), Options{}, parent) {}
};

// A filter chip: a rounded label that toggles; selected chips are filled
// with the soft accent and carry a check mark.
class FilterChip : public QWidget {
    Q_OBJECT
public:
    FilterChip(const QString& label, bool selected, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    QString label() const { return label_; }
    bool selected() const { return selected_; }
    // Toggles as a click does.
    void toggle();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString label_;
    bool selected_;
    bool hovered_ = false;
    std::function<void(bool)> onChanged_;
};

// The desktop's notice at the bottom of the window, shown for 4 s; in the bad
// tone (a failure) it carries the failure's mark and stays as long as the
// kit's failures do.
void deskNotice(QWidget* context, const QString& message, BqTone tone = BqTone::neutral);
// How long desktop notices stay (4000 ms; tests may shorten it).
int& deskNoticeMs();

// A screen's scrolling page: the items top to bottom, 14 apart, padded
// 16/14/16/32, without an entrance (desktop screens rebuild on every state
// change, and the page would rise again each time).
QWidget* deskPage(const std::vector<QWidget*>& items, QWidget* parent = nullptr);

// A row for work in progress: a spinner and one line of text (cut with an
// ellipsis), level with a Cancel button when onCancel is given. The row and
// the button carry the object names given; `line` is the text, for progress
// to update while the row stands.
struct DeskBusyRow {
    QWidget* row;
    TextLine* line;
};
DeskBusyRow deskBusyRow(const QString& rowName, const QString& text, std::function<void()> onCancel = {},
                        const QString& cancelName = {});

// Deletes every item and widget of a layout (for composed views that rebuild).
void clearDeskLayout(QLayout* layout);

// A row that sheds what it can spare: hides the optional widgets, in the
// order given, while the row's widgets at their size hints need more than
// the host's width, and shows again those that fit. Call it after the row is
// built and on every resize of the host.
void fitDeskRow(QWidget* host, QBoxLayout* row, const std::vector<QWidget*>& optional);

// The background of a row in a pickable list: the soft accent when selected,
// the hover fill while hovered, nothing otherwise.
BqHover::Builder deskListRowPainter(bool selected);

}  // namespace bq::desktop

#pragma once

#include <bq_design_system/icons.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class BqTransition;
class QFontMetricsF;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QHBoxLayout;

// Draws one text in a style, elided to the rect's width.
void bqDrawText(QPainter& painter, const QRectF& rect, const BqTextStyle& style, const QString& text,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// The advance of a text in a style.
double bqTextWidth(const BqTextStyle& style, const QString& text);

// One text bqDrawText drew while a probe was open: the widget painted on (none
// when the painter was on another device), the text and what was shown of
// it, the box it was given and the box it covered, both in the widget's
// coordinates, and the advance of the whole text. `ownBox`: the box is all
// the room its widget's layout gives the text (a cell of a strip), so a cut
// there is a fault even when the box is narrower than the widget.
struct BqDrawnText {
    const QWidget* widget = nullptr;
    QString text;
    QString shown;
    QRectF box;
    QRectF covered;
    double advance = 0;
    bool ownBox = false;
};

// While one is open, every bqDrawText reports to it (a layout check paints
// the window and reads what was drawn where). One at a time, on the user
// interface thread.
class BqTextProbe {
public:
    BqTextProbe();
    ~BqTextProbe();
    BqTextProbe(const BqTextProbe&) = delete;
    BqTextProbe& operator=(const BqTextProbe&) = delete;
    std::vector<BqDrawnText> texts;
    static BqTextProbe* open();
    // Reports a text a painted control drew in one line (shown: what was left
    // of it after cutting) to the open probe, if any.
    static void report(const QPainter& painter, const QFontMetricsF& metrics, const QRectF& box, Qt::Alignment align,
                       const QString& text, const QString& shown, bool ownBox = false);
};

// Paints the eight spokes of the activity spinner at a phase 0..7.
void bqPaintSpokes(QPainter& painter, const QRectF& box, const QColor& color, int phase);

// The activity spinner: eight spokes whose bright head moves clockwise one
// spoke every 100 ms while it is shown. Without a colour it is muted.
class BqSpinner : public QWidget {
    Q_OBJECT
public:
    explicit BqSpinner(double size = 13, QWidget* parent = nullptr);
    void setColor(std::optional<QColor> color);
    void setSpinnerSize(double size);
    int phase() const { return phase_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    double size_;
    std::optional<QColor> color_;
    QTimer* timer_;
    int phase_ = 0;
};

// A button in one of four kinds. Without onPressed it is disabled (drawn at
// opacity 0.45); busy shows the spinner and takes no taps at full opacity.
class BqButton : public BqHover {
    Q_OBJECT
public:
    struct Options {
        const BqIconData* icon = nullptr;
        BqButtonKind kind = BqButtonKind::secondary;
        bool busy = false;
        bool small = false;
        bool expand = false;
    };
    BqButton(const QString& label, std::function<void()> onPressed, Options options, QWidget* parent = nullptr);
    BqButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr)
        : BqButton(label, std::move(onPressed), Options{}, parent) {}

    void setLabel(const QString& label);
    void setOnPressed(std::function<void()> onPressed);
    void setIcon(const BqIconData* icon);
    void setKind(BqButtonKind kind);
    void setBusy(bool busy);
    void setSmall(bool small);
    void setExpand(bool expand);

    QString label() const { return label_; }
    BqButtonKind kind() const { return options_.kind; }
    bool busy() const { return options_.busy; }
    // onPressed is set and the button is not busy.
    bool isActive() const { return onPressed_ && !options_.busy; }

    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    void refresh();

    QString label_;
    std::function<void()> onPressed_;
    Options options_;
    QTimer* spin_;
    int phase_ = 0;
    // Fill, border and the pressed offset move over 90 ms.
    BqTransition* fill_;
    BqTransition* border_;
    BqTransition* offset_;
};

// An icon-only square button; inert without onPressed (its tooltip still shows).
class BqIconButton : public BqHover {
    Q_OBJECT
public:
    BqIconButton(const BqIconData& icon, const QString& tooltip, std::function<void()> onPressed, double size = 24,
                 QWidget* parent = nullptr);
    void setIcon(const BqIconData& icon);
    void setOnPressed(std::function<void()> onPressed);
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    const BqIconData* icon_;
    double size_;
};

// A check box with its label; a tap reports the negated value, and the look
// changes only when the owner calls setValue.
class BqCheck : public BqHover {
    Q_OBJECT
public:
    BqCheck(bool value, std::function<void(bool)> onChanged, const QString& label, QWidget* parent = nullptr);
    void setValue(bool value);
    bool value() const { return value_; }
    void setLabel(const QString& label);
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    bool value_;
    std::function<void(bool)> onChanged_;
    QString label_;
    // The box's fill and border move over 90 ms.
    BqTransition* fill_;
    BqTransition* border_;
};

// One choice of a select, segmented control or tab strip.
struct BqChoice {
    QVariant value;
    QString label;
};

// A row of choices drawn as a segmented track or a tab strip; the selected
// entry is the one whose value equals value(); a tap reports the entry's
// value (also when it is already selected). An entry's fill and border move
// over 120 ms. Tabs wider than their strip scroll sideways (clipped): by the
// wheel or the trackpad, and to bring the selected tab or a tab that takes
// the keyboard focus into view.
class BqChoiceRow : public QWidget {
    Q_OBJECT
public:
    enum class Look { segmented, tabs };
    BqChoiceRow(Look look, std::vector<BqChoice> choices, QVariant value, std::function<void(QVariant)> onChanged,
                QWidget* parent = nullptr);
    void setChoices(std::vector<BqChoice> choices);
    void setValue(const QVariant& value);
    QVariant value() const { return value_; }
    // The entry widgets, in order.
    std::vector<BqHover*> entries() const { return entries_; }
    QSize sizeHint() const override;

    // Sideways scrolling of the tabs: how far the row is scrolled (0 when it
    // fits), the most it can be, and scrolling so that an entry is in view.
    int scrollOffset() const { return scroll_; }
    int maxScrollOffset() const;
    void setScrollOffset(int offset);
    void ensureVisible(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct EntryLook {
        BqTransition* fill;
        BqTransition* edge;  // the segment's border, the tab's bottom edge
    };
    void rebuild();
    void place();
    void showSelected();
    void paintEntry(QPainter& p, const BqHover& e, int index, bool hovered) const;
    // The width of all entries side by side.
    int contentWidth() const;

    Look look_;
    std::vector<BqChoice> choices_;
    QVariant value_;
    std::function<void(QVariant)> onChanged_;
    std::vector<BqHover*> entries_;
    std::vector<EntryLook> looks_;
    std::vector<int> widths_;
    int scroll_ = 0;
};

class BqSegmented : public BqChoiceRow {
    Q_OBJECT
public:
    BqSegmented(std::vector<BqChoice> options, QVariant value, std::function<void(QVariant)> onChanged,
                QWidget* parent = nullptr)
        : BqChoiceRow(Look::segmented, std::move(options), std::move(value), std::move(onChanged), parent) {}
};

class BqTabs : public BqChoiceRow {
    Q_OBJECT
public:
    BqTabs(std::vector<BqChoice> tabs, QVariant value, std::function<void(QVariant)> onChanged,
           QWidget* parent = nullptr)
        : BqChoiceRow(Look::tabs, std::move(tabs), std::move(value), std::move(onChanged), parent) {}
};

// A caption in text 12 weight 500 above a child, 6 apart.
class BqLabelled : public QWidget {
    Q_OBJECT
public:
    BqLabelled(const QString& label, QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }

private:
    QWidget* child_;
};

// A drop-down: the closed control shows the selected option's label; a tap
// opens a pop-up list under it (only with options); choosing an item closes
// it and reports the value.
class BqSelect : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString label = QString();      // caption above, none when empty
        std::optional<double> width = std::nullopt;
        bool mono = false;
    };
    BqSelect(std::vector<BqChoice> options, QVariant value, std::function<void(QVariant)> onChanged,
             Options settings, QWidget* parent = nullptr);
    BqSelect(std::vector<BqChoice> options, QVariant value, std::function<void(QVariant)> onChanged,
             QWidget* parent = nullptr)
        : BqSelect(std::move(options), std::move(value), std::move(onChanged), Options{}, parent) {}

    void setChoices(std::vector<BqChoice> options);
    void setValue(const QVariant& value);
    QVariant value() const { return value_; }
    // The label shown in the closed control ("" when the value is not an option).
    QString shownLabel() const;
    // The closed control (a BqHover) and the open list, if any.
    BqHover* control() const { return control_; }
    QWidget* popup() const { return popup_; }
    // Opens the list (does nothing without options).
    void open();

private:
    std::vector<BqChoice> options_;
    QVariant value_;
    std::function<void(QVariant)> onChanged_;
    Options settings_;
    BqHover* control_;
    QPointer<QWidget> popup_;
};

// A captioned one-line input. The caller owns the text through lineEdit()
// (or setText/text); submitted is emitted on Enter with the text.
class BqField : public BqRestyled {
    Q_OBJECT
public:
    struct Options {
        QString hint = QString();
        QString note = QString();
        bool obscure = false;
        bool mono = false;
        bool autofocus = false;
        bool enabled = true;
        std::optional<int> maxLength = std::nullopt;
        std::function<void(QString)> onSubmitted = nullptr;
    };
    BqField(const QString& label, Options options, QWidget* parent = nullptr);
    explicit BqField(const QString& label, QWidget* parent = nullptr) : BqField(label, Options{}, parent) {}

    QLineEdit* lineEdit() const { return edit_; }
    QString text() const;
    void setText(const QString& text);

signals:
    void submitted(const QString& text);

protected:
    void showEvent(QShowEvent*) override;
    void restyle() override;

private:
    QString label_;
    Options options_;
    QWidget* caption_;
    QLineEdit* edit_;
    bool shownOnce_ = false;
};

// A multi-line input in mono 11.5, between minLines and maxLines lines high
// (it grows with its text and scrolls beyond), optionally captioned.
class BqTextArea : public BqRestyled {
    Q_OBJECT
public:
    BqTextArea(const QString& label, int minLines, int maxLines, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return edit_; }
    QString text() const;
    void setText(const QString& text);

protected:
    void restyle() override;

private:
    void fit();

    int minLines_, maxLines_;
    QPlainTextEdit* edit_;
};

#pragma once

#include <bq_design_system/controls.h>
#include <bq_design_system/tokens.h>

#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <variant>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QVariantAnimation;

// The kit's timings, one place so that tests can shorten them.
struct BqKitTimings {
    int toastMs = 3500;
    int toastBadMs = 7000;
    int copyResetMs = 1400;
};
BqKitTimings& bqKitTimings();

// A toned label: a 17-high box with the tone's soft tint, an optional dot
// and the text in the tone colour.
class BqBadge : public QWidget {
    Q_OBJECT
public:
    BqBadge(const QString& text, BqTone tone = BqTone::neutral, bool dot = false, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setTone(BqTone tone);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    BqTone tone_;
    bool dot_;
};

// A 6 × 6 status dot: faint for neutral, else the tone colour with a glow.
class BqStatusDot : public QWidget {
    Q_OBJECT
public:
    explicit BqStatusDot(BqTone tone = BqTone::neutral, QWidget* parent = nullptr);
    void setTone(BqTone tone);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    BqTone tone_;
};

// A 6 × 6 dot with a halo that grows and fades every 1.8 s.
class BqLiveDot : public QWidget {
    Q_OBJECT
public:
    explicit BqLiveDot(BqTone tone = BqTone::ok, QWidget* parent = nullptr);
    void setTone(BqTone tone);
    // The animation's value 0..1 (settable for a fixed picture).
    void setPhase(double v);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    BqTone tone_;
    double v_ = 0;
    QVariantAnimation* anim_;
};

// The environment chip of the top bar: a dot and the label in upper case.
class BqEnvChip : public QWidget {
    Q_OBJECT
public:
    BqEnvChip(const QString& label, BqTone tone, QWidget* parent = nullptr);
    QString shownText() const { return label_.toUpper(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
    BqTone tone_;
};

// Copies a text to the clipboard; shows "check" and "Copied" for 1.4 s.
class BqCopyButton : public BqIconButton {
    Q_OBJECT
public:
    BqCopyButton(const QString& text, const QString& tooltip = QStringLiteral("Copy"), QWidget* parent = nullptr);
    void setText(const QString& text) { text_ = text; }
    bool copied() const { return copied_; }

private:
    void press();
    void setCopied(bool copied);

    QString text_;
    QString tooltip_;
    bool copied_ = false;
};

// A block of code: selectable, wrapping, scrolling beyond maxHeight, with a
// copy button in its top-right corner.
class BqCode : public BqRestyled {
    Q_OBJECT
public:
    BqCode(const QString& code, double maxHeight = 260, QWidget* parent = nullptr);
    void setCode(const QString& code);
    BqCopyButton* copyButton() const { return copy_; }
    QSize sizeHint() const override;
    // As tall as the editor's lines at this width, at most maxHeight.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void restyle() override;

private:
    double contentHeight(int width) const;

    QString code_;
    double maxHeight_;
    QPlainTextEdit* text_;
    BqCopyButton* copy_;
};

// A key cap with the keys in mono 10.5.
class BqKbd : public QWidget {
    Q_OBJECT
public:
    explicit BqKbd(const QString& keys, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString keys_;
};

// Numbered steps: done (tick), current and upcoming, wrapping onto lines.
class BqSteps : public QWidget {
    Q_OBJECT
public:
    BqSteps(QStringList steps, int current, QWidget* parent = nullptr);
    void setCurrent(int current);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<QRectF> layoutFor(double width) const;
    QStringList steps_;
    int current_;
};

// A label-and-value list. A value is a text, another value (shown by its text
// form), none ("—") or a widget.
using BqValue = std::variant<std::monostate, QString, QVariant, QWidget*>;
class BqKeyValues : public BqRestyled {
    Q_OBJECT
public:
    explicit BqKeyValues(std::vector<std::pair<QString, BqValue>> rows, QWidget* parent = nullptr);
    // The text shown for a value that is not a widget.
    static QString valueText(const BqValue& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void restyle() override;

private:
    std::vector<QWidget*> rows_;
    std::vector<QLabel*> labels_, values_;
};

// A toned note with optional trailing widget.
class BqNote : public BqRestyled {
    Q_OBJECT
public:
    BqNote(const QString& text, BqTone tone = BqTone::neutral, QWidget* trailing = nullptr, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void restyle() override;

private:
    BqTone tone_;
    QLabel* label_;
};

// The empty-state line.
class BqEmpty : public QWidget {
    Q_OBJECT
public:
    explicit BqEmpty(const QString& message, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString message_;
};

// The loading line: a spinner and a label, centred.
class BqLoading : public QWidget {
    Q_OBJECT
public:
    explicit BqLoading(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
    BqSpinner* spinner_;
};

// The entrance: the child fades in while rising 8 pixels, once per showing.
class BqRise : public QWidget {
    Q_OBJECT
public:
    explicit BqRise(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }
    // The eased progress 0..1.
    double progress() const { return t_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void apply();
    QWidget* child_;
    QVariantAnimation* anim_;
    double t_ = 1;
};

// The toolbar caption in upper case.
class BqToolLabel : public QWidget {
    Q_OBJECT
public:
    explicit BqToolLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

// The top bar's thin divider: 1 × 18 in the line colour.
class BqBarDivider : public QWidget {
    Q_OBJECT
public:
    explicit BqBarDivider(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Shows a floating message at the bottom right of the context's window for
// 3.5 s (7 s for tone bad). Toasts shown together stack upwards without
// overlapping. Does nothing without a context.
void bqToast(QWidget* context, const QString& message, BqTone tone = BqTone::neutral);
// The toasts shown in a window, oldest first.
std::vector<QWidget*> bqToasts(QWidget* window);

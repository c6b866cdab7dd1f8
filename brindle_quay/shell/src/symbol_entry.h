#pragma once
// The top bar's symbol box (the symbol the blue-linked panes follow, with its
// price and day change) and the command field that opens the palette.
#include <bq_design_system/widgets.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QLabel;
class QVariantAnimation;
class BqIcon;
class BqKbd;

namespace bq::app {
class AppController;
}

namespace bq::screens {

// Links the open symbol that matches text (trimmed, any case: an exact match
// first, else the first that starts with it) to the blue group and, unless
// the current route follows the linked symbol, goes to "workspace". False
// when no open symbol matches, and for an empty text.
bool openSymbol(app::AppController& ctl, const QString& text);

// What the symbol box keeps of typed text: A-Z a-z 0-9 . - ^ / and the space,
// in upper case.
QString symbolFilter(const QString& typed);

// The day change of a symbol from its closes and its price: (last − previous)
// ÷ previous; none with fewer than two closes, a price that is none or not
// finite, or a previous close that is 0 or not finite.
std::optional<double> dayChange(const std::vector<double>& closes, std::optional<double> price);

class SymbolEntry : public QWidget {
    Q_OBJECT
public:
    explicit SymbolEntry(app::AppController& ctl, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    // The texts shown after the box ("" when not shown).
    QString priceText() const;
    QString changeText() const;
    bool simShown() const;
    bool searchIconShown() const;
    // The action of Enter.
    void submit();
    // Brings the box in line with the controller.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    app::AppController& ctl_;
    QWidget* box_;
    QLineEdit* field_;
    BqIcon* search_;
    QLabel* price_;
    QLabel* change_;
    QLabel* sim_;
    bool focused_ = false;
};

// The field that opens the command palette; its width follows the window's.
class CommandField : public BqHover {
    Q_OBJECT
public:
    explicit CommandField(std::function<void()> onTap, QWidget* parent = nullptr);
    // The width for a window width (logical pixels at scale 1).
    static double widthFor(double windowWidth);
    // Whether the text and key cap show for a window width.
    static bool wideFor(double windowWidth) { return windowWidth >= 1180; }
    double targetWidth() const { return target_; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;

private:
    void follow(bool animate);
    QPointer<QWidget> window_;
    BqKbd* kbd_;
    QVariantAnimation* anim_;
    double target_ = 34;
    double shown_ = 34;
};

}  // namespace bq::screens

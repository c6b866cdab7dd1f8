#pragma once
// The right end of the top bar: the API-key status, the text-size menu and
// the account menu, with the menu list they open.
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>
#include <bq_core/json.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class BqOverlayLayer;
class BqStatusDot;

namespace bq::app {
class AppController;
}

namespace bq::screens {

// The interface-scale levels of the text-size menu (the kit's steps).
const std::vector<double>& uiScaleLevels();
// The kit's step from scale in a direction (+1 up, −1 down).
double uiScaleStep(int direction, double scale);

// Days until a key expires: whole hours from now, cut toward zero, over 24;
// positive infinity when "expires" is absent or does not parse.
double keyDaysLeft(const bq_core::Json& key, std::int64_t nowMicros);

struct KeyStatusLook {
    QString text;
    BqTone tone = BqTone::neutral;
    bool operator==(const KeyStatusLook&) const = default;
};
// The key status for the keys list (none while loading or after a failure).
KeyStatusLook keyStatusLook(const std::optional<bq_core::Json>& keys, std::int64_t nowMicros);

// One entry of a top-bar menu.
struct MenuEntry {
    enum class Kind { header, divider, item };
    Kind kind = Kind::item;
    QString text{};
    QString detail{};                // the header's second line
    QString value{};                 // what choosing it reports
    bool checked = false;            // the check column (text in the accent)
    bool checkColumn = false;        // reserve the 18 px column
    static MenuEntry divider() { return {.kind = Kind::divider}; }
};

// The open menu: entries top to bottom; choosing an item closes the menu and
// runs onChosen with its value.
class TopMenuList : public QWidget {
    Q_OBJECT
public:
    TopMenuList(std::vector<MenuEntry> entries, std::function<void(const QString&)> onChosen, QWidget* parent = nullptr);
    const std::vector<MenuEntry>& entries() const { return entries_; }
    // Chooses the item with that value (as a click would); false when none.
    bool choose(const QString& value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<MenuEntry> entries_;
    std::function<void(const QString&)> onChosen_;
    std::vector<QWidget*> rows_;
};

// Opens a menu 36 px below the top of the anchor; the layer closes when an
// item is chosen, on Escape or on a click outside.
BqOverlayLayer* openTopMenu(QWidget* anchor, std::vector<MenuEntry> entries,
                            std::function<void(const QString&)> onChosen);

// A top-bar control whose size follows its window's width: its size hints
// are asked again whenever the window is resized.
class WidthFollower : public BqHover {
    Q_OBJECT
public:
    using BqHover::BqHover;

protected:
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The width of the window it is in, and the width from which the bar
    // shows its controls whole (the account's e-mail, the key status's text).
    int windowWidth() const { return window()->width(); }
    static constexpr int kWideWindow = 1360;

private:
    QPointer<QWidget> window_;
};

// The API-key status: loaded once through the cache under "keys"; a tap goes
// to "keys".
class KeyStatus : public WidthFollower {
    Q_OBJECT
public:
    explicit KeyStatus(app::AppController& ctl, QWidget* parent = nullptr);
    KeyStatusLook look() const { return look_; }
    bool loaded() const { return loaded_; }
    QSize sizeHint() const override;
    // In a window of 1360 and more it keeps its text; in a narrower one the
    // bar may leave it its dot only, and the text shows in the tooltip,
    // never cut.
    QSize minimumSizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

    void resizeEvent(QResizeEvent* e) override;

private:
    void setLook(KeyStatusLook look);
    void retip();
    bool textShown() const;
    app::AppController& ctl_;
    BqStatusDot* dot_;
    KeyStatusLook look_;
    bool loaded_ = false;
};

// The text-size button and its menu.
class TextSize : public BqHover {
    Q_OBJECT
public:
    explicit TextSize(app::AppController& ctl, QWidget* parent = nullptr);
    // The shown percentage ("115%").
    QString percentText() const;
    std::vector<MenuEntry> menuEntries() const;
    BqOverlayLayer* openMenu();
    // What choosing a value does.
    void choose(const QString& value);
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    app::AppController& ctl_;
};

// The account button and its menu.
class UserMenu : public WidthFollower {
    Q_OBJECT
public:
    UserMenu(app::AppController& ctl, bq_core::Json me, QWidget* parent = nullptr);
    // The badge's two letters ("?" for an e-mail shorter than two).
    static QString badgeText(const QString& email);
    bool emailShown() const;
    std::vector<MenuEntry> menuEntries() const;
    BqOverlayLayer* openMenu();
    void choose(const QString& value);
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    QString email() const;
    app::AppController& ctl_;
    bq_core::Json me_;
};

}  // namespace bq::screens

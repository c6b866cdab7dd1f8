#pragma once
// The signed-in shell: the application frame filled from the controller
// (navigation from the screen table, the page of the current route, the
// top-bar items), the command palette's commands, and the application-wide
// keyboard handler (palette, sidebar, theme, "g" chords, "?", Escape).
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <bq_design_system/palette.h>
#include <bq_design_system/shell.h>

#include <bq_shell/screen_table.h>

class QVBoxLayout;

namespace bq::app {

class AppController;

// The interface-scale levels, and one step up (+1) or down (-1) from scale.
double uiScaleStep(double scale, int direction);

// "⌘" on macOS, else "Ctrl+".
QString modKey();

// The page area: a tab strip over the page when the section has more than
// one tab and the route is one of them.
class SectionFrame : public QWidget {
    Q_OBJECT
public:
    SectionFrame(std::optional<NavSection> section, const QString& route, std::function<void(const QString&)> go,
                 QWidget* page, QWidget* parent = nullptr);
    QWidget* page() const { return page_; }
    // The tab strip, or nullptr.
    QWidget* tabs() const { return tabs_; }

private:
    QWidget* page_;
    QWidget* tabs_ = nullptr;
};

class AppShell;

// The application-wide key handler: an event filter on the application that
// sees key presses before the focused control.
class AppKeys : public QObject {
    Q_OBJECT
public:
    AppKeys(AppShell* shell, AppController& controller);
    ~AppKeys() override;

    // The clock of the "g" chord in milliseconds (replaceable in tests).
    std::function<qint64()> now;
    // Opens the keyboard-shortcuts sheet; "?" is not handled without one.
    std::function<void()> showShortcuts;

    // Acts on a key press; true when handled.
    bool onKey(QKeyEvent* event);
    static bool typing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<AppShell> shell_;
    AppController& controller_;
    std::optional<qint64> pendingG_;
};

class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(AppController& controller, QWidget* parent = nullptr);
    ~AppShell() override;

    // Rebuilds the frame's parameters from the controller.
    void refresh();

    // The palette's commands for the controller's state now.
    std::vector<BqCommand> paletteCommands();
    // Opens the palette over the window.
    void palette();

    BqShell* frame() const { return frame_; }
    AppKeys* keys() const { return keys_; }
    SectionFrame* sectionFrame() const { return section_; }
    // The current page and the key it was built for.
    QWidget* page() const { return section_ ? section_->page() : nullptr; }
    const QString& pageKey() const { return pageKey_; }
    bool paletteOpen() const { return paletteOpen_; }

    // Opens a symbol of the open data: links it to the blue group and
    // shows the workspace (replaceable by the symbol box's own action).
    static std::function<void(AppController&, const QString&)>& openSymbol();

private:
    AppController& controller_;
    BqShell* frame_ = nullptr;
    AppKeys* keys_ = nullptr;
    QPointer<SectionFrame> section_;
    QString pageKey_;
    bool paletteOpen_ = false;
};

}  // namespace bq::app

#pragma once

#include <bq_design_system/icons.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class BqTransition;
class QVariantAnimation;
class BqLockup;

// One row of the sidebar: the route it opens, its text and its icon.
struct BqNavItem {
    QString id;
    QString label;
    BqIconData icon;
};

// A group of sidebar rows; a group without a title has no header.
struct BqNavGroup {
    std::optional<QString> title;
    std::vector<BqNavItem> items;
};

// A row at the foot of the sidebar, above the collapse toggle.
struct BqFootLink {
    BqIconData icon;
    QString label;
    std::optional<QString> hint;  // a shortcut shown as a key cap
    std::function<void()> onTap;
};

// A flexible space for the top bar's actions and the status bar's items:
// it takes the free width and is placed without rules or padding.
class BqFlexSpacer : public QWidget {
    Q_OBJECT
public:
    explicit BqFlexSpacer(QWidget* parent = nullptr);
};

// One item of the status bar: an optional toned dot (pulsing when live), an
// optional caption and the value. It has no tap action; with a tooltip the
// tooltip shows over the whole item.
class BqStatusItem : public BqHover {
    Q_OBJECT
public:
    BqStatusItem(const QString& value, std::optional<QString> label = std::nullopt,
                 std::optional<QString> tooltip = std::nullopt, std::optional<BqTone> tone = std::nullopt,
                 bool mono = false, bool live = false, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const { return value_; }
    std::optional<QString> label() const { return label_; }
    std::optional<BqTone> tone() const { return tone_; }
    bool mono() const { return mono_; }
    bool live() const { return live_; }
    // The dot widget (a BqLiveDot or BqStatusDot), or nullptr without a tone.
    QWidget* dot() const { return dot_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void placeDot();

    QString value_;
    std::optional<QString> label_;
    std::optional<BqTone> tone_;
    bool mono_, live_;
    QWidget* dot_ = nullptr;
};

// A group header of the sidebar: the title in capitals, the number of rows
// and a chevron that turns to the right while the group is closed.
class BqShellGroupHeader : public BqHover {
    Q_OBJECT
public:
    BqShellGroupHeader(const QString& title, int count, bool open, std::function<void()> onTap,
                       QWidget* parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    QString title() const { return title_; }
    // The chevron's turn: 0 open, -0.25 closed (in turns), animated.
    double turn() const;
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    QString title_;
    int count_;
    bool open_;
    BqTransition* turn_;  // 120 ms
};

// A navigation row of the sidebar.
class BqShellNavRow : public BqHover {
    Q_OBJECT
public:
    BqShellNavRow(const BqNavItem& item, bool collapsed, std::function<void()> onTap, QWidget* parent = nullptr);
    const BqNavItem& item() const { return item_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return collapsed_; }
    // The fill being shown (animated towards the fill of the flags).
    QColor fill() const;
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    QColor targetFill() const;

    BqNavItem item_;
    bool collapsed_;
    bool selected_ = false;
    BqTransition* fill_;  // 120 ms
};

// A foot row of the sidebar: a foot link or the collapse toggle.
class BqShellFootRow : public BqHover {
    Q_OBJECT
public:
    BqShellFootRow(const BqIconData& icon, const QString& label, std::optional<QString> hint, bool collapsed,
                   bool mirror, std::function<void()> onTap, QWidget* parent = nullptr);
    QString label() const { return label_; }
    std::optional<QString> hint() const { return hint_; }
    bool mirrored() const { return mirror_; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;
    void resizeEvent(QResizeEvent*) override;

private:
    BqIconData icon_;
    QString label_;
    std::optional<QString> hint_;
    bool collapsed_, mirror_;
    QWidget* kbd_ = nullptr;
};

class BqShell;

// The sidebar: navigation groups in a scrolling list and the foot rows. Its
// content is laid out at the target width (212 expanded, 44 collapsed) and
// clipped to the box's current width, so that the rows do not re-flow while
// the width animates.
class BqShellSidebar : public QWidget {
    Q_OBJECT
public:
    // overlay: the narrow frame's overlay sidebar (a lockup header; rows close
    // it after navigating).
    BqShellSidebar(BqShell* shell, bool overlay, QWidget* parent = nullptr);

    // Builds the rows again from the shell's groups and foot links.
    void rebuild();
    // Applies the shell's current row, closed groups and shown collapse.
    void apply();
    bool collapsed() const { return collapsed_; }
    double targetWidth() const;
    QWidget* content() const { return content_; }
    std::vector<BqShellNavRow*> rows() const { return rows_; }
    std::vector<BqShellGroupHeader*> headers() const { return headers_; }
    std::vector<BqShellFootRow*> footRows() const { return footRows_; }
    // The collapse toggle (the last foot row).
    BqShellFootRow* toggleRow() const { return toggle_; }
    bool hasHeader() const { return overlay_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void placeContent();

    BqShell* shell_;
    bool overlay_;
    bool collapsed_ = false;
    QWidget* content_ = nullptr;
    QWidget* list_ = nullptr;
    std::vector<BqShellNavRow*> rows_;
    std::vector<BqShellGroupHeader*> headers_;
    std::vector<QWidget*> rules_;
    std::vector<std::pair<int, int>> groupRows_;  // [first, end) rows of each group
    std::vector<BqShellFootRow*> footRows_;
    BqShellFootRow* toggle_ = nullptr;
};

// The application frame: a top bar across the whole width, a collapsible
// sidebar of navigation groups, the page and a status bar. It keeps no
// settings: the stored sidebar preference, the closed groups and the current
// route come in as parameters and every change goes out through a callback;
// the caller stores it and passes the new values back (setParams or the
// single setters). The only state of its own is whether the narrow frame's
// overlay sidebar is open.
//
// Mode by the frame's own width in logical pixels (its width divided by the
// interface scale): narrow below 600 (the sidebar is an overlay opened by a
// menu button, no status bar), middle from 600 to below 900 (always
// collapsed), wide from 900 (the preference; crumbs shown).
//
// The frame owns the widgets it is given (leading, child, actions, status
// items); a widget that a later setParams no longer passes is deleted.
class BqShell : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QWidget* leading = nullptr;
        std::vector<QWidget*> statusItems = {};
        QString edition = QString();
        std::vector<BqNavGroup> groups = {};
        QString current = QString();
        std::function<void(const QString&)> onNavigate = nullptr;
        QWidget* child = nullptr;
        QStringList crumbs = {};
        std::vector<QWidget*> actions = {};
        std::vector<BqFootLink> footLinks = {};
        bool collapsed = false;
        std::function<void(bool)> onCollapsed = nullptr;
        QSet<QString> closedGroups = {};
        std::function<void(const QSet<QString>&)> onClosedGroups = nullptr;
    };

    enum class Mode { narrow, middle, wide };

    explicit BqShell(Params params, QWidget* parent = nullptr);
    ~BqShell() override;

    const Params& params() const { return params_; }
    void setParams(Params params);
    void setCurrent(const QString& current);
    void setCollapsed(bool collapsed);
    void setClosedGroups(const QSet<QString>& closed);
    void setCrumbs(const QStringList& crumbs);

    // The mode for a width in logical pixels.
    static Mode modeFor(double logicalWidth);
    Mode mode() const;
    // The collapse the sidebar shows: false in narrow mode, else the
    // preference or a width below 900.
    bool shownCollapsed() const;
    bool crumbsShown() const;
    bool statusBarShown() const;
    bool overlayOpen() const { return overlayOpen_; }

    // Calls onCollapsed with the negation of the stored preference.
    void toggle();
    // Calls onClosedGroups with a copy of the closed groups with title
    // removed when it was in it, added otherwise.
    void toggleGroup(const QString& title);
    // The narrow frame's menu button and barrier.
    void openOverlay();
    void closeOverlay();
    // Calls onNavigate with id; closes the overlay afterwards in narrow mode.
    void navigate(const QString& id);

    QWidget* topBar() const { return topBar_; }
    QWidget* statusBar() const { return statusBar_; }
    BqShellSidebar* sidebar() const { return sidebar_; }
    // The overlay sidebar while the overlay is open, else nullptr.
    BqShellSidebar* overlaySidebar() const { return overlaySidebar_; }
    QWidget* barrier() const { return barrier_; }
    QWidget* menuButton() const { return menu_; }
    QWidget* brandArea() const { return brand_; }
    QWidget* crumbsWidget() const { return crumbs_; }
    // The sidebar box's width as shown now (animating) and its target, in
    // device-independent pixels.
    int sidebarWidth() const;
    int sidebarTarget() const;
    // Ends a running width animation at once.
    void finishAnimation();

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    friend class BqShellSidebar;
    void adopt(const Params& old);
    void refresh(bool animate);
    void buildTopBar();
    void buildStatusBar();
    void place();

    Params params_;
    bool overlayOpen_ = false;
    Mode lastMode_ = Mode::wide;
    bool lastCollapsed_ = false;
    bool built_ = false;
    double sideWidth_ = 0;  // logical, as animated
    double sideTarget_ = 0;
    QVariantAnimation* anim_;

    QWidget* topBar_;
    QHBoxLayout* topRow_;
    QWidget* menu_;
    QWidget* brand_;
    BqLockup* brandFull_;
    BqLockup* brandMark_;
    QWidget* crumbs_;
    QWidget* statusBar_;
    QHBoxLayout* statusRow_;
    BqShellSidebar* sidebar_;
    QWidget* barrier_;
    QPointer<BqShellSidebar> overlaySidebar_;
    std::vector<QWidget*> statusRules_;
};

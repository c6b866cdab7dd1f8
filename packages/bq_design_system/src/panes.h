#pragma once

#include <bq_design_system/icons.h>
#include <bq_design_system/widgets.h>

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QVariantAnimation;

// Link groups: group g is entry g mod 6 (taken non-negative) of the link
// colours and of the names "Blue", "Green", "Amber", "Violet", "Pink", "Teal".
int bqLinkIndex(int group);
QString bqLinkName(int group);
// "Blue link" and so on.
QString bqLinkMenuText(int group);
// "Linked: Blue panes follow the same symbol", or for none "Not linked: this
// pane keeps its own symbol".
QString bqLinkTooltip(std::optional<int> group);

// One tab of a pane.
struct BqPaneTab {
    QString id;
    QString label;
    BqIconData icon;
};

// The pop-up menu of a link chip: one entry per link colour (value 0 to 5)
// and "Not linked" (value −1), each 26 high.
class BqLinkMenu : public QWidget {
    Q_OBJECT
public:
    BqLinkMenu(std::optional<int> link, std::function<void(int)> onChoice, QWidget* parent = nullptr);
    // Chooses entry i (0 to 6; 6 is "Not linked") as a click would.
    void choose(int entry);
    static int entryCount() { return 7; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    int entryAt(QPoint p) const;
    std::optional<int> link_;
    std::function<void(int)> onChoice_;
    int hover_ = -1;
};

// The small square that shows a pane's link group and, as a menu button,
// changes it: onLink receives the chosen group 0 to 5, or none for "Not
// linked"; closing the menu without a choice calls nothing.
class BqLinkChip : public BqHover {
    Q_OBJECT
public:
    BqLinkChip(std::optional<int> link, std::function<void(std::optional<int>)> onLink, QWidget* parent = nullptr);
    std::optional<int> link() const { return link_; }
    void setLink(std::optional<int> link);
    // Opens the menu below the chip; returns it (it deletes itself on close).
    BqLinkMenu* openMenu();
    BqLinkMenu* menu() const { return menu_; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    std::optional<int> link_;
    std::function<void(std::optional<int>)> onLink_;
    QPointer<BqLinkMenu> menu_;
};

// A switch between children told apart by a key: when the key changes the
// new child fades in while rising 6 into place (200 ms, ease-out cubic) and
// the old one fades out while sinking 6 (ease-in), both filling the switch and
// clipped to it, the new one on top; the old child is deleted when it has
// left. When the key stays the same the child is replaced in place.
class BqStateSwitch : public QWidget {
    Q_OBJECT
public:
    BqStateSwitch(QVariant stateKey, QWidget* child, QWidget* parent = nullptr);
    void setChild(const QVariant& stateKey, QWidget* child);
    QWidget* child() const { return child_; }
    QVariant stateKey() const { return key_; }
    bool animating() const;
    // The leaving children still shown.
    std::vector<QWidget*> leaving() const;
    void finishAnimation();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void place();

    QVariant key_;
    QWidget* child_;
    std::vector<QPointer<QWidget>> leaving_;
    QVariantAnimation* anim_;
    double t_ = 1;
};

// The drag handle between two panes: a band 5 wide (side by side) or 5 high
// (stacked) with a 2-pixel accent line while hovered or dragged. Each pointer
// move while dragging reports the movement along the axis since the last
// report (positive right or down); it sets no limits. The release of a drag
// calls onRelease once (where the owner stores what the steps changed).
class BqSplitter : public QWidget {
    Q_OBJECT
public:
    BqSplitter(bool vertical, std::function<void(double)> onDrag, QWidget* parent = nullptr);
    void setOnRelease(std::function<void()> onRelease) { onRelease_ = std::move(onRelease); }
    bool vertical() const { return vertical_; }
    bool hovered() const { return hovered_; }
    bool dragging() const { return dragging_; }
    // The accent line's thickness as shown (animated to 2 or 0).
    double lineThickness() const { return thickness_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void retarget();
    bool vertical_;
    std::function<void(double)> onDrag_;
    std::function<void()> onRelease_;
    bool hovered_ = false, dragging_ = false;
    double last_ = 0;
    double thickness_ = 0;
    QVariantAnimation* anim_;
};

class BqPaneTabButton;

// A framed pane: a header strip with tabs (or a title), an optional link
// chip and trailing tools, over the body. It stores nothing: the tab, link
// group and sizes belong to the caller, which builds it again (or calls the
// setters) with the new values.
class BqPane : public QWidget {
    Q_OBJECT
public:
    struct Params {
        std::vector<BqPaneTab> tabs = {};
        std::optional<QString> current = std::nullopt;
        std::function<void(const QString&)> onTab = nullptr;  // none: the tabs are inert
        std::optional<QString> title = std::nullopt;
        std::optional<int> link = std::nullopt;
        std::function<void(std::optional<int>)> onLink = nullptr;  // set: the header shows a link chip
        std::vector<QWidget*> trailing = {};
        QWidget* body = nullptr;
        bool crossFade = false;
    };

    explicit BqPane(Params params, QWidget* parent = nullptr);

    const Params& params() const { return params_; }
    // The pane colour: the link colour when linked, else the accent.
    QColor paneColor() const;
    // Shows another tab and body; with crossFade and a changed current the
    // body cross-fades.
    void setCurrent(const std::optional<QString>& current, QWidget* body);
    void setLink(std::optional<int> link);

    BqLinkChip* chip() const { return chip_; }
    std::vector<BqPaneTabButton*> tabButtons() const { return tabButtons_; }
    // The header's title text as shown ("" when there is none).
    QString shownTitle() const;
    QWidget* header() const { return header_; }
    QWidget* bodyArea() const;
    BqStateSwitch* stateSwitch() const { return switch_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();

    Params params_;
    QWidget* header_;
    BqLinkChip* chip_ = nullptr;
    QWidget* titleLabel_ = nullptr;
    QScrollArea* tabScroll_ = nullptr;
    std::vector<BqPaneTabButton*> tabButtons_;
    BqStateSwitch* switch_ = nullptr;
    QWidget* border_;
};

// One tab of a pane's header.
class BqPaneTabButton : public BqHover {
    Q_OBJECT
public:
    BqPaneTabButton(BqPane* pane, const BqPaneTab& tab, QWidget* parent = nullptr);
    const BqPaneTab& tab() const { return tab_; }
    bool isSelected() const;
    // Follows a new current tab of the pane (animated).
    void refresh();
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed) override;

private:
    void retarget();
    BqPane* pane_;
    BqPaneTab tab_;
    // The look, animated over 120 ms: how hovered and how selected it shows.
    double hoverT_ = 0, selT_ = 0;
    QVariantAnimation* anim_;
    QPointF from_, to_;
};

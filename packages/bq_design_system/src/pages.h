#pragma once

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <vector>

#include <bq_design_system/tokens.h>

// A wrapping row: items flow left to right and wrap onto runs.
class BqFlowLayout : public QLayout {
public:
    enum class Align { top, center, bottom };
    BqFlowLayout(QWidget* parent, double gap, double runGap, Align align = Align::top, bool spread = false);
    ~BqFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int run(const QRect& rect, bool apply) const;
    std::vector<QLayoutItem*> items_;
    double gap_, runGap_;
    Align align_;
    bool spread_;
};

// The scrolling page of a screen: padding by width (16/14/16/32 from 600
// wide, else 12/12/12/32), content at most 1760 wide at the left, entering
// with BqRise.
class BqPage : public QScrollArea {
    Q_OBJECT
public:
    explicit BqPage(const std::vector<QWidget*>& children, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    QMargins padding() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    // Places the content again when its height changes (a part that grew).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QWidget* inner_;
    QWidget* content_;
};

// A page's title block (eyebrow, title, description) and its actions.
class BqPageHeader : public QWidget {
    Q_OBJECT
public:
    BqPageHeader(const QString& title, const QString& eyebrow = QString(), const QString& description = QString(),
                 const std::vector<QWidget*>& actions = {}, QWidget* parent = nullptr);
    QWidget* titleBlock() const { return block_; }
    QWidget* actionRow() const { return actions_; }

private:
    QWidget* block_;
    QWidget* actions_ = nullptr;
};

// How a BqBox paints: fill and border from the theme's roles, corner radius
// in logical pixels.
struct BqBoxLook {
    QColor BqTokens::*fill = &BqTokens::surface;
    QColor BqTokens::*border = &BqTokens::line;
    double radius = 6;
};

// A plain rounded box with a 1 px border, repainted in the current theme.
class BqBox : public QWidget {
public:
    explicit BqBox(QWidget* parent = nullptr) : BqBox(BqBoxLook{}, parent) {}
    explicit BqBox(BqBoxLook look, QWidget* parent = nullptr) : QWidget(parent), look_(look) {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    BqBoxLook look_;
};

// The titled, bordered box that holds most content.
class BqPanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title = QString();
        QString subtitle = QString();
        std::vector<QWidget*> actions = {};
        double padding = 12;
        bool flush = false;
    };
    BqPanel(QWidget* child, Options options, QWidget* parent = nullptr);
    QWidget* header() const { return header_; }
    QWidget* child() const { return child_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* header_ = nullptr;
    QWidget* child_;
};

// A main column beside a side column, stacked below 1000 wide (main first
// unless sideFirst), 8 apart. A widget's height is its height for the width
// when that is above 0, else its hint's. A child that asks for another
// height is placed again.
class BqSplit : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The side column's width (with sideShare, its largest).
        double sideWidth = 380;
        // Above 0: the side column this share of the width (cut to whole
        // pixels), kept within [sideMin, sideWidth].
        double sideShare = 0;
        double sideMin = 0;
        // The two columns half the width each (the main one the narrower by
        // a pixel at an odd width); sideWidth is not used.
        bool equalWidths = false;
        // The side column at the left, and first when stacked.
        bool sideFirst = false;
    };
    BqSplit(const std::vector<QWidget*>& main, const std::vector<QWidget*>& side, double sideWidth = 380,
            QWidget* parent = nullptr);
    BqSplit(const std::vector<QWidget*>& main, const std::vector<QWidget*>& side, Options options,
            QWidget* parent = nullptr);
    // Other columns: their widgets become children and are placed; the
    // widgets they replace are left to the caller.
    void setParts(const std::vector<QWidget*>& main, const std::vector<QWidget*>& side);
    // How the columns were last placed (stacked before the first placing).
    bool stacked() const { return !sideBySide_; }
    bool sideBySide() const { return sideBySide_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // 1000 wide, as high as the width (at least 400) asks.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    int place(int width, bool apply) const;
    int sideWidthFor(int width) const;
    std::vector<QWidget*> main_, side_;
    Options options_;
    mutable bool sideBySide_ = false;  // set only when the columns are placed
};

// A wrapping grid whose column count follows the width (1 to 6 columns of at
// least minCellWidth).
class BqGrid : public QWidget {
    Q_OBJECT
public:
    BqGrid(const std::vector<QWidget*>& children, double minCellWidth = 420, QWidget* parent = nullptr);
    static int columnsFor(double width, double minCellWidth);
    static double cellWidth(double width, int columns);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    int place(int width, bool apply) const;
    std::vector<QWidget*> children_;
    double minCellWidth_;
};

// A wrapping row of tools under a rule, at least 34 high.
class BqToolbar : public QWidget {
    Q_OBJECT
public:
    explicit BqToolbar(const std::vector<QWidget*>& children, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

#pragma once
// The chain ladder: calls left and puts right of the strike column for the
// workspace's underlying and expiry, with its title bar, expiry strip and
// legend; and the bottom pane's smile and term-structure views. The ladder
// recomputes its snapshot on every rebuild of the workspace and on every
// notification of the state; the pointer only repaints.
#include <bq_desktop/workspace/chain_ladder_model.h>

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <set>

class QPainter;

namespace bq::desktop {

class ChainTable;

// What one cell of the table shows.
struct ChainCell {
    QString text;
    std::optional<QColor> background;  // none: the row's own
    QColor color;
    bool bold = false;
    bool framed = false;
    bool clickable = false;
    QString tooltip;
    QString cellKey;              // the flash key ("b12", "a12", "iv12", "delta12"), or empty
    std::optional<double> value;  // the value behind the flash key
    std::optional<std::int64_t> quote;
    int legQty = 0;               // +1 for an ask, -1 for a bid click
};

class ChainLadder : public QWidget {
    Q_OBJECT
public:
    ChainLadder(WorkspaceScreen& screen, AppState& app, DatasetPtr ds, QString und, QWidget* parent = nullptr);

    // Recomputes the snapshot and the flashes and repaints.
    void rebuild();

    const ChainSnapshot& snapshot() const { return snap_; }
    const ChainLayout& columns() const { return layout_; }
    ChainTable* table() const { return table_; }
    // The cell of strike row p on one side, as the last rebuild shows it.
    ChainCell cell(int p, bool call, const QString& key) const;
    // Whether the cell flashes at this build.
    bool flashes(const QString& cellKey) const { return flashing_.count(cellKey) > 0; }
    // The title bar's texts, in order (tests).
    QStringList titleTexts() const;
    QString legsBadge() const;
    QStringList expiryChips() const;
    // Clicks a chip of the strip.
    void pickExpiry(const QString& key);
    // Adds the leg of a bid (−1) or an ask (+1) cell and rebuilds the workspace.
    void addLeg(std::int64_t quote, int qty);
    QString legend() const;

    WorkspaceScreen& screen() const { return *screen_; }
    AppState& app() const { return *app_; }
    const bq::data::Dataset& dataset() const { return *ds_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class ChainTable;
    void buildFlashes(int from, int to);
    void scrollToMoney();
    double height0() const;
    // The ladder's strips above and below the table.
    void paintTitle(QPainter& p, const QWidget& w) const;
    QWidget* expiryStrip();
    void paintLegend(QPainter& p, const QWidget& w) const;

    QPointer<WorkspaceScreen> screen_;
    QPointer<AppState> app_;
    DatasetPtr ds_;
    QString und_;
    ChainSnapshot snap_;
    ChainLayout layout_;
    QWidget* title_ = nullptr;
    QWidget* strip_ = nullptr;
    QWidget* legend_ = nullptr;
    ChainTable* table_ = nullptr;
    std::map<QString, double> previous_;  // the last values before this build
    std::set<QString> flashing_;
    std::map<QString, QColor> fadeFrom_;  // cells animating back from a flash
    std::set<int> builtRows_;
    QElapsedTimer fadeClock_;
    QTimer fadeTimer_;
    bool scrollPending_ = false;
    int stripOffset_ = 0;
};

// The painted table: band, header and the visible 19 px rows.
class ChainTable : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ChainTable(ChainLadder& ladder);
    static constexpr int kBand = 18, kHeader = 22, kRow = 19, kStrike = 64;
    // The cell under a viewport point: (row, call side, key), or none.
    struct Hit {
        int row = -1;
        bool call = true;
        QString key;  // empty for the strike cell
    };
    std::optional<Hit> hitAt(QPoint viewportPos) const;
    // The viewport rectangle of a cell (the strike cell for an empty key).
    QRect cellRect(int row, bool call, const QString& key) const;
    void updateRanges();
    double fade() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int columnX(bool call, int col) const;
    ChainLadder& l_;
};

// The smile of the bottom pane's symbol.
class ChainSmileView : public QWidget {
    Q_OBJECT
public:
    ChainSmileView(WorkspaceScreen& screen, AppState& app, DatasetPtr ds, QString sym, QWidget* parent = nullptr);
    void rebuild();
    const SmileInput& input() const { return in_; }

private:
    QPointer<WorkspaceScreen> screen_;
    DatasetPtr ds_;
    QString sym_;
    SmileInput in_;
    QWidget* body_ = nullptr;
    QString shownKey_;
};

// The at-the-money term structure of the bottom pane's symbol.
class ChainTermView : public QWidget {
    Q_OBJECT
public:
    ChainTermView(AppState& app, DatasetPtr ds, QString sym, QWidget* parent = nullptr);
    const TermInput& input() const { return in_; }

private:
    TermInput in_;
};

}  // namespace bq::desktop

namespace bq::desktop {
// Sets the chain, analysis, smile, term and quick-structure makers of
// workspaceBodies() (once, from registerWorkspaceScreens).
void installChainBodies();
}  // namespace bq::desktop

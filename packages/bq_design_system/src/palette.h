#pragma once

#include <bq_design_system/icons.h>

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QScrollArea;
class BqEmpty;
class BqOverlayLayer;

// One entry of the command palette.
struct BqCommand {
    QString label;                // shown and searched
    std::optional<QString> hint;  // a key hint or short code, shown in a key cap; searched
    BqIconData icon;
    QString group;                // a category word, may be empty; searched
    std::function<void()> action;
};

// The commands that match a search, as indexes into commands in their
// order: the search is trimmed and lower-cased; empty matches everything;
// otherwise every word must occur in the lower-cased "label group hint".
std::vector<int> bqPaletteHits(const std::vector<BqCommand>& commands, const QString& search);

class BqPaletteList;

// The open palette: a search field over the list of hits. Arrow keys move the
// selection (clamped to the hits), Enter runs the selected hit, a click runs
// a row, Escape closes without running. Running closes first (closer), then
// calls the command's action.
class BqPalette : public QWidget {
    Q_OBJECT
public:
    explicit BqPalette(std::vector<BqCommand> commands, QWidget* parent = nullptr);

    // Called to close the palette (before an action runs, and on Escape).
    void setCloser(std::function<void()> closer) { closer_ = std::move(closer); }

    const std::vector<BqCommand>& commands() const { return commands_; }
    // The current hits (indexes into commands()).
    const std::vector<int>& hits() const { return hits_; }
    // The selected position among the hits.
    int selected() const { return selected_; }
    QLineEdit* searchField() const { return search_; }
    // The list of hits and the empty state (one of them is shown).
    QWidget* list() const;
    BqEmpty* emptyState() const { return empty_; }
    // The row rectangle of hit position i in the list's coordinates.
    QRect rowRect(int i) const;

    // Closes the palette, then runs the command at index (into commands()).
    void run(int commandIndex);
    // Runs the selected hit; nothing without hits.
    void runSelected();
    void moveSelection(int delta);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void searchChanged();
    void clamp();
    void restyle();

    std::vector<BqCommand> commands_;
    std::vector<int> hits_;
    int selected_ = 0;
    std::function<void()> closer_;
    QLineEdit* search_;
    QScrollArea* scroll_;
    BqPaletteList* list_;
    BqEmpty* empty_;
    bool ran_ = false;
};

// Opens the palette as a modal layer over the context's window; closed runs
// once when it closes (by Escape, the barrier, a command or the window going
// away). Returns the layer.
BqOverlayLayer* showBqPalette(QWidget* context, std::vector<BqCommand> commands, std::function<void()> closed);

// The same as an awaitable that completes when the palette closes.
QCoro::Task<void> showBqPalette(QWidget* context, std::vector<BqCommand> commands);

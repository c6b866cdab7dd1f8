#pragma once
// The section panes of the internal desk; each section's record names its
// pane (desk_sections.h). A pane is built once per page over the live state
// and refreshed in place on every notification (rows and figures replaced),
// so table sorting and "Show all" choices survive a notification.
#include <functional>

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace bq::gd {

class DeskLive;

class DeskPane : public QWidget {
    Q_OBJECT
public:
    explicit DeskPane(DeskLive& live, QWidget* parent = nullptr) : QWidget(parent), live_(live) {}
    // Called after the live state notified (coalesced); sets child state in
    // place, never rebuilds what the user may have changed.
    virtual void refresh() {}
    DeskLive& live() const { return live_; }

protected:
    DeskLive& live_;
};

// A pane that shows the loading line until its section holds something,
// then its content; the two stand in a column, a stretch below when asked.
class SectionPane : public DeskPane {
    Q_OBJECT
public:
    // Whether the loading line shows.
    bool loading() const;

protected:
    SectionPane(DeskLive& live, QWidget* parent, bool stretch);
    QWidget* content() const { return content_; }
    // The content's column: no margins, the spacing given.
    QVBoxLayout* contentColumn(int spacing);
    // The loading line while empty, else the content; returns empty.
    bool showLoading(bool empty);

private:
    QWidget* loading_;
    QWidget* content_;
};

// Makes the pane of a section over the live state.
using DeskPaneMaker = std::function<DeskPane*(DeskLive& live, QWidget* parent)>;

// The maker of the pane of a section route ("gd-pnl", ...): its record's. A
// route without a pane gets the slot pane: the loading line until the
// route's sections have arrived, then a note that the view is not built.
DeskPaneMaker deskPaneFor(const QString& route);

// The slot pane (also the default of deskPaneFor).
DeskPane* makeSlotPane(DeskLive& live, const QString& route, QWidget* parent);

}  // namespace bq::gd

#pragma once
// The page of the internal desk's eight live sections: one frame (header
// with Refresh, the stream bar, the load errors of the route's sections)
// around the section's pane, over the controller's DeskLive.
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <bq_design_system/tokens.h>

#include <bq_desk/desk_live.h>

class QVBoxLayout;
class BqToolbar;
class BqStatusItem;

namespace bq::app {
class AppController;
class ScreenRegistry;
}  // namespace bq::app

namespace bq::gd {

class DeskPane;

// A section route as its record gives it: its title, the sections it needs
// (in order) and the route whose pane it shows.
struct DeskSectionInfo {
    QString route;
    QString title;
    std::vector<QString> keys;
    QString paneRoute;
};
// The row of a route; a route not in the table gets the title "Live P&L",
// no sections and the P&L pane.
const DeskSectionInfo& deskSectionOf(const QString& route);
// The name a section's load error is shown under ("P&L" for "pnl").
QString deskSectionName(const QString& key);
// The section routes, in registration order.
std::vector<QString> deskSectionRoutes();

// The stream's word and tone.
QString streamWord(StreamState state);
BqTone streamTone(StreamState state);

// The row of stream items ("Stream", "Events", "Last event", "Market" once
// "summary" has loaded) and the two feed badges.
class StreamBar : public QWidget {
    Q_OBJECT
public:
    explicit StreamBar(DeskLive& live, QWidget* parent = nullptr);
    // Follows the live state: values set in place, the row remade only when
    // the stream's state or the market item changes.
    void refresh();
    // The items shown, in order (for the tests).
    std::vector<BqStatusItem*> items() const;

private:
    DeskLive& live_;
    QVBoxLayout* col_;
    BqToolbar* bar_ = nullptr;
    BqStatusItem* events_ = nullptr;
    BqStatusItem* last_ = nullptr;
    QString shape_;
};

class GullwakeDeskScreen : public QWidget {
    Q_OBJECT
public:
    GullwakeDeskScreen(bq::app::AppController& controller, QString route, QWidget* parent = nullptr);
    ~GullwakeDeskScreen() override;

    const QString& route() const { return route_; }
    // A kept page given another route: its frame follows, missing sections load.
    void setRoute(const QString& route);
    DeskLive* live() const { return live_; }

    // What it shows (for the tests).
    bool available() const { return page_ != nullptr; }
    StreamBar* streamBar() const { return bar_; }
    DeskPane* pane() const { return pane_; }
    QStringList errorTexts() const { return shownErrors_; }
    QString title() const;
    QString description() const;

    // The description line of the page header.
    static QString descriptionFor(const std::string& paperAccount);

private:
    void controllerChanged();
    void load();
    void schedule();
    void rebuild();
    void build();

    bq::app::AppController& controller_;
    QString route_;
    QPointer<DeskLive> live_;
    QVBoxLayout* col_;
    QWidget* note_ = nullptr;
    QWidget* page_ = nullptr;
    StreamBar* bar_ = nullptr;
    QWidget* errors_ = nullptr;
    DeskPane* pane_ = nullptr;
    QStringList shownErrors_;
    bool pending_ = false;
};

// Gives the eight section records of the registry their page.
QWidget* makeDeskSectionPage(bq::app::AppController& controller, const QString& route, QWidget* parent);

}  // namespace bq::gd

#pragma once
// The screen table: every page a route id can show, and the navigation
// derived from it (sidebar groups, section tabs, the palette's targets), all
// read from the screen registry and the module catalogue. Read afresh on
// every build, so it follows the controller and the catalogue.
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include <bq_design_system/icons.h>
#include <bq_design_system/shell.h>

class QWidget;

namespace bq::app {

class AppController;

struct ScreenDef {
    QString id;
    QString title;
    const BqIconData* icon = nullptr;
    // Makes the page for the controller.
    std::function<QWidget*(AppController&, QWidget* parent)> builder;
    // No screen has this route: the page names it in one sentence.
    bool unknown = false;
};

struct NavTab {
    QString title;
    QString route;
};

struct NavSection {
    QString id;
    QString title;
    const BqIconData* icon = nullptr;
    std::vector<NavTab> tabs;
    QStringList modules;

    bool owns(const QString& route) const;
    std::optional<QString> tabTitle(const QString& route) const;
};

struct NavGroupDef {
    std::optional<QString> title;
    std::vector<NavSection> sections;
};

struct NavTarget {
    QString group;
    QString label;
    QString route;
};

// The registered screens in registration order (a module page while the
// catalogue lists its module), then the catalogue's modules without a page.
std::vector<ScreenDef> screens();
// The row for route. With a controller, the internal desk's rows resolve for
// an internal firm only: for anyone else they fall back to the desktop data
// row offline, or the overview. A route that no row has gives the page that
// names it.
ScreenDef screenFor(const QString& route, const AppController* controller = nullptr);
std::optional<NavSection> sectionFor(const QString& route, const AppController& controller);
std::vector<NavGroupDef> navSections(const AppController& controller);
std::vector<BqNavGroup> navGroups(const AppController& controller);
std::vector<NavTarget> navTargets(const AppController& controller);

}  // namespace bq::app

#pragma once
// The screen registry: one record per screen, declared beside the screen's
// own code and registered by it. The screen table, the navigation, the
// desktop route switch, the data guard, the symbol-following routes and the
// label lookup of the desktop screens are all read from these records.
//
// Registration is explicit: each area has one registration function that
// calls the registration function of every screen of the area (a static
// initialiser in a screen's file would be dropped by the linker, since the
// areas are static libraries). The program's entry point names the areas
// (setAreas) before the registry is first read; the registry calls them on
// first use, so it is complete wherever it is read.
#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include <bq_design_system/icons.h>

#include <bq_app/screen_ids.h>

class QWidget;

namespace bq::desktop {
class AppState;
}

namespace bq::gd {
class DeskLive;
class DeskPane;
}  // namespace bq::gd

namespace bq::app {

class AppController;

// Where a screen belongs: a console page (a module page among them), a
// screen of the desktop route switch (built inside DeskScreen over the
// desktop state), or a section of the internal desk (resolved for an
// internal firm only).
enum class ScreenArea { console, desktop, desk };

// The navigation group a screen is listed in; none: reachable by route only.
// The desktop data group closes the account section online and is a section
// of its own offline.
enum class NavGroupKind { none, internalDesk, account, deskData, trading, admin };

// A screen's place in the navigation.
struct ScreenNav {
    NavGroupKind group = NavGroupKind::none;
    // The id of the section this screen is a tab of; none: it heads a
    // section with its own id.
    std::optional<QString> section = std::nullopt;
    // The tab's title when it differs from the screen's title.
    QString tab = QString();
    // The title of the section this screen heads, when it differs from the
    // screen's title.
    QString sectionTitle = QString();
    // Place in the group: sections follow their first tab, tabs this order.
    int order = 0;
    // The section this screen heads owns the catalogue's module routes.
    bool ownsModules = false;
    // Listed only while this holds (none: always).
    std::function<bool(const AppController&)> when = {};
};

// Makes a console page for the controller.
using PageBuilder = std::function<QWidget*(AppController&, QWidget* parent)>;
// Makes a desktop screen over the desktop state (the state is in scope).
using DeskScreenFactory = std::function<QWidget*(bq::desktop::AppState& state, const QString& route, QWidget* parent)>;
// Makes the pane of an internal desk section over the desk's live state (the
// desk's section page frames it).
using DeskPaneFactory = std::function<bq::gd::DeskPane*(bq::gd::DeskLive& live, QWidget* parent)>;

struct ScreenRecord {
    QString id;
    // The title of the page (breadcrumbs, palette, single-screen sections).
    QString title;
    // The screen's own label (the desktop screens' navigation by label and
    // the header of a screen not built yet); empty: none.
    QString label = QString();
    const BqIconData* icon = &BqIcons::home;
    ScreenArea area = ScreenArea::console;
    ScreenNav nav = {};
    // Shown only once the selected dataset has priced columns (desktop).
    bool needsPricedData = false;
    // Keeps its route when the symbol box links another symbol.
    bool followsSymbol = false;
    // Console module pages: the slug of the catalogue module the page shows.
    // The page is reachable while the catalogue lists the module, under the
    // catalogue's title for it.
    QString module = QString();
    // Desk sections: the service's sections the page reads, in order (their
    // load errors show in this order; Refresh reloads them all).
    std::vector<QString> sections = {};
    // Console and desk areas: the page; none shows a page with the title.
    PageBuilder page = {};
    // Desktop area: the screen; none shows the screen's header only.
    DeskScreenFactory desktop = {};
    // Desk sections: the section's pane; none shows the slot pane (loading,
    // then a note that the view is not built).
    DeskPaneFactory deskPane = {};

    // The label, else the title.
    QString shownLabel() const { return label.isEmpty() ? title : label; }
};

class ScreenRegistry {
public:
    ScreenRegistry() = default;
    // The registry of the program, every area registered.
    static const ScreenRegistry& instance();

    // Adds a record; throws std::logic_error for an id or label already
    // registered, or a builder of the wrong area.
    void add(ScreenRecord record);

    // The records in registration order.
    const std::vector<ScreenRecord>& records() const { return records_; }
    const ScreenRecord* find(const QString& id) const;
    // The desktop screen with this label, or none.
    const ScreenRecord* byLabel(const QString& label) const;
    // The module page of the catalogue module with this slug, or none.
    const ScreenRecord* byModule(const QString& slug) const;

    // The page builder of a catalogue module that no module page shows,
    // given the module's route (none: such a module shows its title).
    using ModulePage = std::function<QWidget*(AppController&, const QString& route, QWidget* parent)>;
    void setModulePage(ModulePage page) { modulePage_ = std::move(page); }
    const ModulePage& modulePage() const { return modulePage_; }

    // The one page builder of every desktop screen: the desktop's route
    // switch for the route (none: each desktop screen shows its title).
    using DesktopPage = std::function<QWidget*(AppController&, const ScreenRecord& record, QWidget* parent)>;
    void setDesktopPage(DesktopPage page) { desktopPage_ = std::move(page); }
    const DesktopPage& desktopPage() const { return desktopPage_; }

    // An area's registration function.
    using Area = void (*)(ScreenRegistry& registry);
    // The areas of the program in the order of the screen table; set by the
    // entry point before the registry is first read (later calls change
    // nothing once it is).
    static void setAreas(std::vector<Area> areas);

private:
    std::vector<ScreenRecord> records_;
    ModulePage modulePage_;
    DesktopPage desktopPage_;
};

// True when the program's screen of route keeps its route when the symbol
// box links another symbol.
bool followsSymbol(const QString& route);

// The page shown for a route that no screen has: one sentence naming it.
QString unknownRouteText(const QString& route);
QWidget* unknownRoutePage(const QString& route, QWidget* parent = nullptr);

}  // namespace bq::app

/*
 * Holds the table that maps routes to titles, icons and page builders, and derives the navigation
 * from it. screens() builds the table afresh on each call, and row() swaps in a builder that
 * setScreenBuilder has plugged in for that route. screenFor() looks a route up and always gives
 * some screen. navSections() arranges the routes by the controller's present state, and
 * sectionFor(), navGroups() and navTargets() are views of its result. The plugged builders are the
 * only state here that changes.
 */
#include "brindle_quay/screens/screen_table.h"

#include <map>

#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>


#include <brindle_quay/desktop/desk_screen.h>

#include "brindle_quay/app/app_controller.h"
#include "brindle_quay/app/module_list.h"

namespace bq::app {

namespace {

using Builder = std::function<QWidget*(AppController&, QWidget*)>;

// A static inside the function exists from the first call on, so a builder can be plugged in even
// while other static objects are still being set up.
std::map<QString, Builder>& plugged() {
    static std::map<QString, Builder> builders;
    return builders;
}

// The page of a route whose screen is not in this build: its title.
Builder titledPage(const QString& title) {
    return [title](AppController&, QWidget* parent) -> QWidget* {
        return new BqPage({new BqPageHeader(title)}, parent);
    };
}

// A desktop route: the desktop's route switch over the controller's desktop
// state (the route's title with a stand-in desk in tests).
Builder deskPage(const QString& route, const QString& title) {
    return [route, title](AppController& c, QWidget* parent) -> QWidget* {
        bq::desktop::AppState* state = c.appState();
        // Without a desktop state there is nothing for DeskScreen to show, so the route gets the
        // plain titled page. This is decided when the page is built, not when the table is.
        if (!state) return titledPage(title)(c, parent);
        // The page keeps both callbacks and may call them after the controller has gone. The
        // QPointer is null by then, and they do nothing.
        QPointer<AppController> controller(&c);
        auto go = [controller](const QString& r, const QMap<QString, QString>& q) {
            if (!controller) return;
            Query query;
            for (auto it = q.cbegin(); it != q.cend(); ++it) query.insert(it.key(), it.value());
            controller->go(r, query);
        };
        auto notify = [controller] {
            if (controller) controller->notifyDesk();
        };
        return new bq::desktop::DeskScreen(route, state, go, notify, parent);
    };
}

// A plugged builder wins over the default passed in. The row stores the address of icon, not a
// copy, so callers must pass an icon object that outlives the row, never a temporary.
ScreenDef row(const QString& id, const QString& title, const BqIconData& icon, Builder builder) {
    auto it = plugged().find(id);
    if (it != plugged().end()) builder = it->second;
    return {id, title, &icon, std::move(builder)};
}

// The desk's internal sections. screens() makes a row from each entry, but the navigation does not
// read this list: a new section also needs a tab in navSections() and an icon in
// deskSectionIcon(). The "gd-" prefix matters, since screenFor() hides rows by it.
const std::vector<std::pair<QString, QString>>& deskSections() {
    static const std::vector<std::pair<QString, QString>> list = {
        {QStringLiteral("gd-pnl"), QStringLiteral("Live P&L")},
        {QStringLiteral("gd-positions"), QStringLiteral("Positions and orders")},
        {QStringLiteral("gd-fills"), QStringLiteral("Fills")},
        {QStringLiteral("gd-strategy"), QStringLiteral("Strategy")},
        {QStringLiteral("gd-data"), QStringLiteral("Data")},
        {QStringLiteral("gd-futures"), QStringLiteral("Overnight futures")},
        {QStringLiteral("gd-analytics"), QStringLiteral("IBKR vs Brindle Quay")},
        {QStringLiteral("gd-alerts"), QStringLiteral("Alerts")},
    };
    return list;
}

// An id without an entry gets the live icon, so a forgotten entry shows up as a wrong picture and
// not as a failure.
const BqIconData& deskSectionIcon(const QString& id) {
    static const std::map<QString, const BqIconData*> icons = {
        {QStringLiteral("gd-pnl"), &BqIcons::live},       {QStringLiteral("gd-positions"), &BqIcons::workspace},
        {QStringLiteral("gd-fills"), &BqIcons::check},    {QStringLiteral("gd-strategy"), &BqIcons::sigma},
        {QStringLiteral("gd-data"), &BqIcons::data},      {QStringLiteral("gd-futures"), &BqIcons::pressure},
        {QStringLiteral("gd-analytics"), &BqIcons::lattice}, {QStringLiteral("gd-alerts"), &BqIcons::shield},
    };
    auto it = icons.find(id);
    return it == icons.end() ? BqIcons::live : *it->second;
}

// False for a null controller, and also as long as me() holds nothing, whatever internal() says.
bool firmInternal(const AppController* c) { return c && c->me() && c->internal(); }

// A section with one tab, both named after the table's row. The lookup passes no controller, so
// "gd-" rows are found too. An id that is not in the table would silently give the overview, so
// pass only ids that screens() lists.
NavSection single(const QString& id) {
    const ScreenDef s = screenFor(id);
    return {s.id, s.title, s.icon, {{s.title, s.id}}, {}};
}

// Used in both layouts: as the tabs of the offline data section, and appended to the account tabs
// otherwise. The About tab depends on the desk running on this machine.
std::vector<NavTab> deskDataTabs(const AppController& c) {
    std::vector<NavTab> tabs = {{QStringLiteral("Desk data"), QStringLiteral("desk-data")},
                                {QStringLiteral("Recordings"), QStringLiteral("desk-history")},
                                {QStringLiteral("Desk jobs"), QStringLiteral("desk-jobs")}};
    if (c.desk().onThisMachine()) tabs.push_back({QStringLiteral("About"), QStringLiteral("desk-about")});
    return tabs;
}

// The same sections serve the offline and the online navigation. "strike-plot" is both the id of
// the Analysis section and the route of its first tab, so choosing the section opens that tab.
std::vector<NavSection> tradingDesk() {
    return {single(QStringLiteral("workspace")),
            single(QStringLiteral("desk-greeks")),
            {QStringLiteral("strike-plot"),
             QStringLiteral("Analysis"),
             &BqIcons::strike,
             {{QStringLiteral("Strike Plot"), QStringLiteral("strike-plot")},
              {QStringLiteral("Pressure map"), QStringLiteral("pressure")},
              {QStringLiteral("Surface"), QStringLiteral("desk-surface")},
              {QStringLiteral("Bar indicators"), QStringLiteral("desk-indicators")}},
             {}},
            single(QStringLiteral("desk-pricer")),
            single(QStringLiteral("charts"))};
}

}  // namespace

// A route belongs here as the section's own id, as a module or as a tab. "desk-surface", for
// example, is found through the tabs of the "strike-plot" section.
bool NavSection::owns(const QString& route) const {
    if (route == id || modules.contains(route)) return true;
    for (const NavTab& t : tabs)
        if (t.route == route) return true;
    return false;
}

// Looks at tabs only, so a module route gives none even though owns() accepts it.
std::optional<QString> NavSection::tabTitle(const QString& route) const {
    for (const NavTab& t : tabs)
        if (t.route == route) return t.title;
    return std::nullopt;
}

// A later call for the same route replaces the earlier builder. It takes effect in tables built
// afterwards; a ScreenDef already handed out keeps its own copy. A route that is not in the table
// is never looked up, so plugging it in has no effect.
void setScreenBuilder(const QString& route, Builder builder) { plugged()[route] = std::move(builder); }

std::vector<ScreenDef> screens() {
    // Rows made with desk open the desktop's screen by default. Rows made with page show only
    // their title until a builder is plugged in for them.
    auto desk = [](const char* id, const char* title, const BqIconData& icon) {
        const QString r = QString::fromLatin1(id);
        const QString t = QString::fromUtf8(title);
        return row(r, t, icon, deskPage(r, t));
    };
    auto page = [](const char* id, const char* title, const BqIconData& icon) {
        const QString t = QString::fromUtf8(title);
        return row(QString::fromLatin1(id), t, icon, titledPage(t));
    };
    // The overview must stay first, because screenFor() falls back to the front row.
    std::vector<ScreenDef> out = {
        page("", "Overview", BqIcons::home),
        page("data", "Data connections", BqIcons::data),
        page("jobs", "Jobs", BqIcons::jobs),
        desk("desk-data", "Data", BqIcons::data),
        desk("workspace", "Workspace", BqIcons::workspace),
        desk("strike-plot", "Strike Plot", BqIcons::strike),
        desk("pressure", "Pressure map", BqIcons::pressure),
        desk("desk-greeks", "Chain", BqIcons::ladder),
        desk("desk-pricer", "Pricer", BqIcons::pricer),
        desk("desk-surface", "Surface", BqIcons::surface),
        page("charts", "Charts", BqIcons::indicators),
        desk("desk-indicators", "Bar indicators", BqIcons::indicators),
        desk("desk-history", "Recordings", BqIcons::history),
        desk("desk-jobs", "Desk jobs", BqIcons::jobs),
        desk("desk-about", "About", BqIcons::doc),
    };
    for (const CatalogueModule& m : catalogue()) out.push_back(row(m.route(), m.title, BqIcons::byName(m.icon), titledPage(m.title)));
    for (const ScreenDef& s : std::vector<ScreenDef>{
             page("usage", "Usage and billing", BqIcons::usage), page("team", "Team and security", BqIcons::team),
             page("keys", "API keys", BqIcons::key), page("audit", "Audit log", BqIcons::shield),
             page("modules", "Modules", BqIcons::lattice)})
        out.push_back(s);
    for (const auto& [id, title] : deskSections()) out.push_back(row(id, title, deskSectionIcon(id), titledPage(title)));
    out.push_back(page("gd-research", "Research", BqIcons::lattice));
    return out;
}

// Finds the row of a route. With a controller, a "gd-" row counts as missing unless firmInternal()
// holds, so "gd-pnl" then leads to the fallback like an unknown route. Without a controller
// nothing is hidden.
ScreenDef screenFor(const QString& route, const AppController* controller) {
    std::vector<ScreenDef> all = screens();
    for (const ScreenDef& s : all) {
        if (s.id != route) continue;
        if (s.id.startsWith(QStringLiteral("gd-")) && controller && !firmInternal(controller)) continue;
        return s;
    }
    // The offline navigation has no overview, so the fallback there is the desk data screen, which
    // its first section owns.
    if (controller && controller->offline()) {
        for (const ScreenDef& s : all)
            if (s.id == QStringLiteral("desk-data")) return s;
    }
    return all.front();
}

// The order of groups, sections and tabs here is the order shown, and it also decides which
// section sectionFor() finds first. Offline there is one untitled group: the data section followed
// by the trading desk.
std::vector<NavGroupDef> navSections(const AppController& c) {
    if (c.offline()) {
        NavGroupDef group{std::nullopt, {{QStringLiteral("desk-data"), QStringLiteral("Data and jobs"), &BqIcons::data, deskDataTabs(c), {}}}};
        for (NavSection& s : tradingDesk()) group.sections.push_back(std::move(s));
        return {group};
    }
    std::vector<NavGroupDef> groups;
    // This group comes first and exists only for internal users, under the same test that
    // screenFor() applies to these routes.
    if (firmInternal(&c)) {
        groups.push_back({QStringLiteral("Gullwake Desk"),
                          {{QStringLiteral("gd-pnl"), QStringLiteral("Live P&L"), &BqIcons::live,
                            {{QStringLiteral("P&L"), QStringLiteral("gd-pnl")},
                             {QStringLiteral("Positions and orders"), QStringLiteral("gd-positions")},
                             {QStringLiteral("Fills"), QStringLiteral("gd-fills")}},
                            {}},
                           {QStringLiteral("gd-strategy"), QStringLiteral("Strategy"), &BqIcons::sigma,
                            {{QStringLiteral("Strategy"), QStringLiteral("gd-strategy")},
                             {QStringLiteral("IBKR vs Brindle Quay"), QStringLiteral("gd-analytics")}},
                            {}},
                           {QStringLiteral("gd-data"), QStringLiteral("Market data"), &BqIcons::data,
                            {{QStringLiteral("Data"), QStringLiteral("gd-data")},
                             {QStringLiteral("Overnight futures"), QStringLiteral("gd-futures")}},
                            {}},
                           single(QStringLiteral("gd-alerts")),
                           single(QStringLiteral("gd-research"))}});
    }
    std::vector<NavTab> account = {{QStringLiteral("Overview"), QString()},
                                   {QStringLiteral("Data connections"), QStringLiteral("data")},
                                   {QStringLiteral("Jobs"), QStringLiteral("jobs")}};
    // Online, the desk's data tabs join the account section, so "desk-data" is a tab there and not
    // a section of its own as it is offline.
    for (NavTab& t : deskDataTabs(c)) account.push_back(std::move(t));
    // The catalogue's routes go into the section's modules, not its tabs. The Modules section thus
    // owns each module's page without showing a tab for it.
    QStringList moduleRoutes;
    for (const CatalogueModule& m : catalogue()) moduleRoutes << m.route();
    groups.push_back({std::nullopt,
                      {{QString(), QStringLiteral("Account and data"), &BqIcons::home, account, {}},
                       {QStringLiteral("modules"), QStringLiteral("Modules"), &BqIcons::lattice,
                        {{QStringLiteral("Modules"), QStringLiteral("modules")}}, moduleRoutes}}});
    groups.push_back({QStringLiteral("Trading desk"), tradingDesk()});
    NavGroupDef admin{QStringLiteral("Administration"),
                      {single(QStringLiteral("usage")), single(QStringLiteral("team")), single(QStringLiteral("keys"))}};
    if (c.admin()) admin.sections.push_back(single(QStringLiteral("audit")));
    groups.push_back(std::move(admin));
    return groups;
}

// Gives a copy, since the navigation it searches is a temporary. None means that the route has no
// place in the present layout, such as "usage" while offline.
std::optional<NavSection> sectionFor(const QString& route, const AppController& c) {
    for (const NavGroupDef& g : navSections(c))
        for (const NavSection& s : g.sections)
            if (s.owns(route)) return s;
    return std::nullopt;
}

std::vector<BqNavGroup> navGroups(const AppController& c) {
    std::vector<BqNavGroup> out;
    for (const NavGroupDef& g : navSections(c)) {
        BqNavGroup group{g.title, {}};
        // The icon is copied out of the table's pointer here. Tabs and modules are left out, as
        // this view lists sections only.
        for (const NavSection& s : g.sections) group.items.push_back({s.id, s.title, *s.icon});
        out.push_back(std::move(group));
    }
    return out;
}

std::vector<NavTarget> navTargets(const AppController& c) {
    std::vector<NavTarget> out;
    for (const NavGroupDef& g : navSections(c)) {
        const QString group = g.title.value_or(QString());
        for (const NavSection& s : g.sections) {
            for (const NavTab& t : s.tabs) {
                // The section's title goes in front only where it adds something: "Analysis:
                // Pressure map", but plain "Strategy" for the tab of that name in the Strategy
                // section. A section with a single tab uses its own title.
                const bool joined = s.tabs.size() >= 2 && t.title != s.title;
                out.push_back({group, joined ? s.title + QStringLiteral(": ") + t.title : s.title, t.route});
            }
            // A module is listed under its section's title instead of the group's, which is absent
            // for that group. The lookup cannot fall back, because these routes come from the same
            // catalogue that screens() reads.
            for (const QString& m : s.modules) out.push_back({s.title, screenFor(m).title, m});
        }
    }
    return out;
}

}  // namespace bq::app

#include <bq_shell/screen_table.h>

#include <algorithm>
#include <map>

#include <bq_design_system/pages.h>

#include <bq_app/app_controller.h>
#include <bq_app/module_list.h>
#include <bq_app/screen_registry.h>

namespace bq::app {

namespace {

using Builder = std::function<QWidget*(AppController&, QWidget*)>;

// The page of a route whose screen is not in this build: its title.
Builder titledPage(const QString& title) {
    return [title](AppController&, QWidget* parent) -> QWidget* {
        return new BqPage({new BqPageHeader(title)}, parent);
    };
}

// A desktop route: the desktop's route switch over the controller's desktop
// state (the route's title without the desktop in this build).
Builder deskPage(const ScreenRecord& r) {
    const ScreenRegistry::DesktopPage& page = ScreenRegistry::instance().desktopPage();
    if (!page) return titledPage(r.title);
    return [page, r](AppController& c, QWidget* parent) -> QWidget* { return page(c, r, parent); };
}

ScreenDef rowOf(const ScreenRecord& r) {
    Builder builder = r.area == ScreenArea::desktop ? deskPage(r) : r.page ? r.page : titledPage(r.title);
    return {r.id, r.title, r.icon, std::move(builder), false};
}

// The row of a module of the catalogue: its module page under the
// catalogue's title, else the one page of modules without a page of their own.
ScreenDef moduleRow(const CatalogueModule& m) {
    if (const ScreenRecord* r = m.record()) {
        ScreenDef row = rowOf(*r);
        row.title = m.title;
        return row;
    }
    const ScreenRegistry::ModulePage& page = ScreenRegistry::instance().modulePage();
    const QString route = m.route();
    if (!page) return {route, m.title, &m.icon(), titledPage(m.title), false};
    return {route, m.title, &m.icon(),
            [page, route](AppController& c, QWidget* parent) -> QWidget* { return page(c, route, parent); }, false};
}

ScreenDef unknownRow(const QString& route) {
    return {route, route, &BqIcons::search,
            [route](AppController&, QWidget* parent) -> QWidget* { return unknownRoutePage(route, parent); }, true};
}

bool firmInternal(const AppController* c) { return c && c->me() && c->internal(); }

// The sections of one group, from the records placed in it: sections in the
// order of their first tab, tabs in their own order. A section takes its id
// and icon from the screen that heads it.
std::vector<NavSection> sectionsOf(NavGroupKind group, const AppController& c) {
    std::vector<const ScreenRecord*> placed;
    for (const ScreenRecord& r : ScreenRegistry::instance().records())
        if (r.nav.group == group && (!r.nav.when || r.nav.when(c))) placed.push_back(&r);
    std::stable_sort(placed.begin(), placed.end(),
                     [](const ScreenRecord* a, const ScreenRecord* b) { return a->nav.order < b->nav.order; });
    std::vector<NavSection> out;
    auto sectionOf = [&](const QString& id) -> NavSection& {
        for (NavSection& s : out)
            if (s.id == id) return s;
        const ScreenRecord* head = ScreenRegistry::instance().find(id);
        NavSection s{id, id, &BqIcons::home, {}, {}};
        if (head) {
            s.title = head->nav.sectionTitle.isEmpty() ? head->title : head->nav.sectionTitle;
            s.icon = head->icon;
            if (head->nav.ownsModules)
                for (const CatalogueModule& m : catalogue()) s.modules << m.route();
        }
        out.push_back(std::move(s));
        return out.back();
    };
    for (const ScreenRecord* r : placed) {
        NavSection& s = sectionOf(r->nav.section.value_or(r->id));
        s.tabs.push_back({r->nav.tab.isEmpty() ? r->title : r->nav.tab, r->id});
    }
    return out;
}

}  // namespace

bool NavSection::owns(const QString& route) const {
    if (route == id || modules.contains(route)) return true;
    for (const NavTab& t : tabs)
        if (t.route == route) return true;
    return false;
}

std::optional<QString> NavSection::tabTitle(const QString& route) const {
    for (const NavTab& t : tabs)
        if (t.route == route) return t.title;
    return std::nullopt;
}

std::vector<ScreenDef> screens() {
    std::vector<ScreenDef> out;
    const std::vector<CatalogueModule> modules = catalogue();
    auto listed = [&](const QString& slug) -> const CatalogueModule* {
        for (const CatalogueModule& m : modules)
            if (m.slug == slug) return &m;
        return nullptr;
    };
    // The records in registration order, a module page while the catalogue
    // lists its module; then the catalogue's modules without a page.
    for (const ScreenRecord& r : ScreenRegistry::instance().records()) {
        if (r.module.isEmpty()) {
            out.push_back(rowOf(r));
        } else if (const CatalogueModule* m = listed(r.module)) {
            out.push_back(moduleRow(*m));
        }
    }
    for (const CatalogueModule& m : modules)
        if (!m.record()) out.push_back(moduleRow(m));
    return out;
}

ScreenDef screenFor(const QString& route, const AppController* controller) {
    const ScreenRecord* r = ScreenRegistry::instance().find(route);
    if (r && r->module.isEmpty()) {
        if (r->area != ScreenArea::desk || !controller || firmInternal(controller)) return rowOf(*r);
        // The internal desk for anyone else: the start page of the mode.
        const ScreenRecord* start = ScreenRegistry::instance().find(controller->offline() ? ids::deskData : ids::overview);
        return start ? rowOf(*start) : unknownRow(route);
    }
    // A module page is reachable while the catalogue lists its module.
    if (const std::optional<CatalogueModule> m = catalogueModuleAt(route)) return moduleRow(*m);
    return unknownRow(route);
}

std::vector<NavGroupDef> navSections(const AppController& c) {
    if (c.offline()) {
        // One untitled group: the desktop data section, then the trading desk.
        NavGroupDef group{std::nullopt, sectionsOf(NavGroupKind::deskData, c)};
        for (NavSection& s : sectionsOf(NavGroupKind::trading, c)) group.sections.push_back(std::move(s));
        return {group};
    }
    std::vector<NavGroupDef> groups;
    if (firmInternal(&c)) groups.push_back({QStringLiteral("Gullwake Desk"), sectionsOf(NavGroupKind::internalDesk, c)});
    // Online the desktop data tabs close the account section.
    std::vector<NavSection> account = sectionsOf(NavGroupKind::account, c);
    for (NavSection& s : account) {
        if (s.id != ids::overview) continue;
        for (const NavSection& d : sectionsOf(NavGroupKind::deskData, c))
            for (const NavTab& t : d.tabs) s.tabs.push_back(t);
    }
    // Untitled when it leads the sidebar; below the desk's group it gets a
    // heading of its own, or it reads as part of the desk.
    std::optional<QString> accountTitle;
    if (!groups.empty()) accountTitle = QStringLiteral("Console");
    groups.push_back({accountTitle, std::move(account)});
    groups.push_back({QStringLiteral("Trading desk"), sectionsOf(NavGroupKind::trading, c)});
    groups.push_back({QStringLiteral("Administration"), sectionsOf(NavGroupKind::admin, c)});
    return groups;
}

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
                const bool joined = s.tabs.size() >= 2 && t.title != s.title;
                out.push_back({group, joined ? s.title + QStringLiteral(": ") + t.title : s.title, t.route});
            }
            for (const QString& m : s.modules) out.push_back({s.title, screenFor(m).title, m});
        }
    }
    return out;
}

}  // namespace bq::app

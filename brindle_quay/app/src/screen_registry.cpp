/*
 * Holds one record per screen and answers lookups by id, label and module slug. The program's
 * registry is built on the first call of instance(), which runs the area functions left by
 * setAreas, in order, on an empty registry and then keeps the result as const. add() checks a
 * record against those before it, so a clash surfaces as std::logic_error during that first build.
 */
#include <bq_app/screen_registry.h>

#include <stdexcept>

#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>

namespace bq::app {

namespace {

// A function-local static is made at first use, so setAreas does not depend on the order in which
// files initialise their globals.
std::vector<ScreenRegistry::Area>& programAreas() {
    static std::vector<ScreenRegistry::Area> areas;
    return areas;
}

ScreenRegistry complete() {
    ScreenRegistry r;
    for (ScreenRegistry::Area area : programAreas()) area(r);
    return r;
}

}  // namespace

void ScreenRegistry::setAreas(std::vector<Area> areas) { programAreas() = std::move(areas); }

const ScreenRegistry& ScreenRegistry::instance() {
    // Initialised once, even under concurrent first calls. If an area throws, the static stays
    // unset and the next call builds again from an empty registry.
    static const ScreenRegistry registry = complete();
    return registry;
}

void ScreenRegistry::add(ScreenRecord record) {
    const std::string id = record.id.toStdString();
    if (find(record.id)) throw std::logic_error("The screen \"" + id + "\" is registered twice.");
    // An empty label means none, so several screens may go without one.
    if (!record.label.isEmpty() && byLabel(record.label))
        throw std::logic_error("The label \"" + record.label.toStdString() + "\" of the screen \"" + id +
                               "\" is taken.");
    if (record.desktop && record.area != ScreenArea::desktop)
        throw std::logic_error("The screen \"" + id + "\" has a desktop screen but is not a desktop screen.");
    if (record.page && record.area == ScreenArea::desktop)
        throw std::logic_error("The desktop screen \"" + id + "\" has a console page.");
    if (!record.module.isEmpty() && record.area != ScreenArea::console)
        throw std::logic_error("The screen \"" + id + "\" shows a module but is not a console page.");
    if (!record.module.isEmpty() && byModule(record.module))
        throw std::logic_error("The module \"" + record.module.toStdString() + "\" of the screen \"" + id +
                               "\" has a page already.");
    if ((record.deskPane || !record.sections.empty()) && record.area != ScreenArea::desk)
        throw std::logic_error("The screen \"" + id + "\" has a desk section's pane but is not a desk section.");
    // The member's default covers a record that leaves the icon out; this covers one that sets it
    // to null.
    if (!record.icon) record.icon = &BqIcons::home;
    records_.push_back(std::move(record));
}

// The pointer goes into records_, so a later add() can leave it dangling when the vector grows.
const ScreenRecord* ScreenRegistry::find(const QString& id) const {
    for (const ScreenRecord& r : records_)
        if (r.id == id) return &r;
    return nullptr;
}

const ScreenRecord* ScreenRegistry::byLabel(const QString& label) const {
    for (const ScreenRecord& r : records_)
        if (r.area == ScreenArea::desktop && !r.label.isEmpty() && r.label == label) return &r;
    return nullptr;
}

const ScreenRecord* ScreenRegistry::byModule(const QString& slug) const {
    // Without this, an empty slug would match the first record that shows no module.
    if (slug.isEmpty()) return nullptr;
    for (const ScreenRecord& r : records_)
        if (r.module == slug) return &r;
    return nullptr;
}

bool followsSymbol(const QString& route) {
    const ScreenRecord* r = ScreenRegistry::instance().find(route);
    return r && r->followsSymbol;
}

QString unknownRouteText(const QString& route) {
    return QStringLiteral("No screen has the route \u201C%1\u201D.").arg(route);
}

QWidget* unknownRoutePage(const QString& route, QWidget* parent) {
    auto* page = new BqPage({new BqNote(unknownRouteText(route), BqTone::neutral)}, parent);
    page->setObjectName(QStringLiteral("unknownRoute"));
    return page;
}

}  // namespace bq::app

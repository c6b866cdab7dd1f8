/*
 * Builds the admin page that lists audit events in a sortable table, and registers it with the
 * navigation. The build method starts a load through the controller and hands the pending result
 * to loaded, together with a view function that makes the table from the events. As the view can
 * run after build has returned, it holds the page through a QPointer.
 */
#include <bq_console/audit.h>

#include <QTimer>

#include <bq_api/console_api.h>
#include <bq_api/format.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/table.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

using bq_api::AuditEvent;

AuditScreen::AuditScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {}

std::vector<QWidget*> AuditScreen::build() {
    auto& c = controller();
    auto* header = new BqPageHeader(QStringLiteral("Audit log"), QString(),
                                    QStringLiteral("The last 100 changes to users, keys and connections, and every module run: "
                                                   "the route and the outcome, never the data."));
    // This return comes before the load below, so a user who is not an admin causes no audit
    // request.
    if (!c.admin()) return {header, new BqNote(QStringLiteral("The audit log is for firm admins."), BqTone::warn)};
    bq::app::AppController* ctl = &c;
    QPointer<AuditScreen> self(this);
    // The loader holds the controller by bare pointer, so the controller must be alive whenever
    // the loader runs.
    std::function<QCoro::Task<std::vector<AuditEvent>>()> loader = [ctl]() { return ctl->api().audit(); };
    auto view = [self](const std::vector<AuditEvent>& events) -> QWidget* {
        auto when = [](const AuditEvent& e) {
            const auto at = e.at();
            return at ? bq_api::bqWhen(Json(at->toStdString())) : QString();
        };
        // The "at" texts sort as they are (ISO-8601 UTC texts sort by time);
        // an event without one has no key and sorts last both ways.
        std::vector<BqColumn<AuditEvent>> cols = {
            {.label = QStringLiteral("When"),
             .text = when,
             .sortKey = [](const AuditEvent& e) { return e.at() ? BqSortKey(*e.at()) : BqSortKey(); },
             .mono = true,
             .flex = 3},
            {.label = QStringLiteral("Action"), .text = [](const AuditEvent& e) { return e.action(); }, .flex = 3},
            {.label = QStringLiteral("By"), .text = [](const AuditEvent& e) { return e.by(); }, .flex = 4},
            {.label = QStringLiteral("Detail"), .text = [](const AuditEvent& e) { return e.detailText(); }, .mono = true, .flex = 7},
        };
        BqTable<AuditEvent>::Options o;
        o.emptyText = QStringLiteral("No events yet.");
        o.minWidth = 760;
        // Column 0 is "When", so the table opens with the newest event on top.
        o.sortColumn = 0;
        o.descending = true;
        auto* table = new BqTable<AuditEvent>(cols, events, o);
        table->setObjectName(QStringLiteral("auditTable"));
        // A zero timer fires once control is back in the event loop, by which time this function
        // has returned the table to its caller. The page may be gone by then, hence the test of
        // self.
        QTimer::singleShot(0, self, [self] { if (self) requestRefit(self); });
        return table;
    };
    auto* box = loaded<std::vector<AuditEvent>>(c.load<std::vector<AuditEvent>>(QStringLiteral("audit"), loader), view,
                                               QStringLiteral("Loading the audit log"));
    return {header, new BqPanel(box, {.padding = 0, .flush = true})};
}

void registerAuditScreen(bq::app::ScreenRegistry& r) {
    using G = bq::app::NavGroupKind;
    // The nav condition governs the menu entry alone. The page factory makes the screen without
    // asking, which is why build tests for an admin again.
    r.add({.id = bq::app::ids::audit,
           .title = QStringLiteral("Audit log"),
           .icon = &BqIcons::shield,
           .area = bq::app::ScreenArea::console,
           .nav = {.group = G::admin, .order = 4, .when = [](const bq::app::AppController& c) { return c.admin(); }},
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new AuditScreen(c, parent); }});
}

}  // namespace bq::console

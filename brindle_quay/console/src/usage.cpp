/*
 * Shows a firm's metered usage, its current plan and the plans on offer, all read from one Usage
 * answer. UsageScreen::build() starts the load through the controller and gives loaded() a
 * callback; when the answer is in, content() turns it into the headline figures, the chart of
 * quotes per day, the table by key and the two plan panels. The free helpers turn loosely typed
 * JSON into counts and text, so a count of an unexpected type reads as 0. This code keeps no copy
 * of the answer in the page.
 */
#include <bq_console/usage.h>

#include <QTimer>

#include <QDesktopServices>
#include <QUrl>

#include <bq_core/json_member.h>
#include <bq_api/console_api.h>
#include <bq_api/format.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/table.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

namespace {

// Decides both which plans are listed and in what order: a plan whose id is missing here gets no
// row. content() leaves out the divider for "api", the last entry, so a new last entry needs that
// test changed too.
const char* const kPlanOrder[] = {"pilot_standard", "pilot_extended", "team", "enterprise", "api"};
const char* const kSales = "sales@brindlequay.com";
// The last resort for the billing mail, used when neither the answer nor the configuration names a
// support address.
const char* const kSupport = "support@brindlequay.com";

// Reads a count from an integer, a fraction or a numeric string. Fractions are cut toward zero, so
// 12.9 and " 12.9 " both give 12; null, booleans, lists, objects and text that is no number give
// 0.
std::int64_t intOf(const Json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number()) return static_cast<std::int64_t>(v.get<double>());
    if (v.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? static_cast<std::int64_t>(d) : 0;
    }
    return 0;
}

std::int64_t countOf(const Json& o, const char* name) { return intOf(bq_core::member(o, name)); }

// Strings are returned directly because dump() would put them in quotes. Values that are neither
// text nor number appear as JSON, so true reads "true" and a list keeps its brackets.
QString plainText(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_number()) return bq_api::bqInt(v);
    return QString::fromStdString(v.dump());
}

}  // namespace

// Shortens an ISO day by position: in "2024-03-07" the characters at 5 and 8 give 3 and 7, hence
// "Mar 7". Whatever follows the tenth character is ignored, so a full timestamp works as well.
QString usageDayLabel(const QString& day) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (day.size() < 10) return day;
    bool okM = false, okD = false;
    const int m = day.mid(5, 2).toInt(&okM);
    const int d = day.mid(8, 2).toInt(&okD);
    // The month must be 1 to 12 because it indexes the table below. Text that does not parse is
    // returned unchanged, so the chart still has a label for that day.
    if (!okM || !okD || m < 1 || m > 12) return day;
    return QString::fromLatin1(months[m - 1]) + QLatin1Char(' ') + QString::number(d);
}

// Adds up the days for the first three figures, which are there even without a single day, as
// zeros. The fourth appears only when the answer carries a cost cap.
std::vector<BqKpi> usageKpis(const bq_api::Usage& u) {
    std::int64_t requests = 0, quotes = 0, ms = 0;
    // Compute time is summed in whole milliseconds and divided once at the end, so no rounding
    // builds up over the days: 1234500 ms shows as "1234.5 s".
    for (const auto& d : u.days()) {
        requests += d.requests();
        quotes += d.quotes();
        ms += d.computeMs();
    }
    std::vector<BqKpi> out = {
        {QStringLiteral("Requests"), bq_api::bqInt(Json(requests))},
        {QStringLiteral("Quotes computed"), bq_api::bqInt(Json(quotes))},
        {QStringLiteral("Compute time"), QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral(" s")},
    };
    if (const auto cap = u.costCap()) {
        // A cap of 0 (no allowance) shows a full meter rather than a division by zero.
        const double month = u.monthCost().value_or(0);
        // One fraction feeds both the percentage text and the meter. A cost of 12 against a cap of
        // 50 gives 0.24, and 60 against 50 gives 1.2, which is passed on without being limited to
        // 1.
        const double f = *cap > 0 ? month / *cap : 1.0;
        out.push_back({QStringLiteral("Sandbox allowance this month"), bq_api::bqPct(Json(f), 1), std::nullopt, f});
    }
    return out;
}

UsageScreen::UsageScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {}

// Returns the header and a box that shows the loading text until the answer is there, so the page
// has its title from the start.
std::vector<QWidget*> UsageScreen::build() {
    auto& c = controller();
    bq::app::AppController* ctl = &c;
    QPointer<UsageScreen> self(this);
    std::function<QCoro::Task<bq_api::Usage>()> loader = [ctl]() { return ctl->api().usage(); };
    auto* box = loaded<bq_api::Usage>(c.load<bq_api::Usage>(QStringLiteral("usage"), loader),
                                      [self](const bq_api::Usage& u) -> QWidget* {
                                          // The callback can run after the page has been closed.
                                          // It must return a widget in any case, so it then hands
                                          // back an empty one.
                                          if (!self) return new QWidget;
                                          QWidget* w = self->content(u);
                                          // Put off to the next turn of the event loop, because
                                          // the content can take its place in the page only after
                                          // this callback has returned it.
                                          QTimer::singleShot(0, self, [self] { if (self) requestRefit(self); });
                                          return w;
                                      },
                                      QStringLiteral("Loading usage"));
    return {new BqPageHeader(QStringLiteral("Usage and billing"), QString(),
                             QStringLiteral("Metered usage for every key of your firm over the last 31 days. We meter requests, "
                                            "quotes and compute time; we never keep your inputs or results beyond the 7-day "
                                            "results window.")),
            box};
}

// Builds everything below the header from one answer. Values needed by the buttons later are
// copied into their closures, as u is only a reference for the length of this call.
QWidget* UsageScreen::content(const bq_api::Usage& u) {
    auto& c = controller();
    const QString pilot = QString::fromStdString(c.config().pilotPage);
    auto* kpis = new BqKpiStrip(usageKpis(u));
    kpis->setObjectName(QStringLiteral("usageKpis"));

    // Quotes per day.
    QWidget* chart = nullptr;
    const auto days = u.days();
    // Only the chart gives way to a message when there are no days; the figures, the table and the
    // plan panels are built all the same.
    if (days.empty()) {
        chart = new BqEmpty(QStringLiteral("No metered usage in the last 31 days."));
    } else {
        std::vector<double> values;
        QStringList labels;
        for (const auto& d : days) {
            // Values and labels are added in the same pass, one each per day, so the point and the
            // label at an index belong to the same day.
            values.push_back(static_cast<double>(d.quotes()));
            labels << usageDayLabel(d.day());
        }
        chart = new BqLineChart({BqSeries{QStringLiteral("Quotes"), values}}, labels,
                                BqLineChart::Options{.height = 220, .format = bqCompact, .area = false, .dots = true});
        chart->setObjectName(QStringLiteral("quotesChart"));
    }
    // The three numeric columns sort by the count itself and not by the formatted text, which
    // would put "10" before "9". Compute shows seconds with two decimals but sorts by
    // milliseconds, so 1234 and 1231, both shown as 1.23, still have an order.
    std::vector<BqColumn<Json>> cols = {
        {.label = QStringLiteral("Key"),
         .cell = [](QPainter& p, const BqCellContext& cx, const Json& k) {
             const BqTokens& t = *cx.tokens;
             // The trailing space is part of the measured text, so it becomes the gap between the
             // name and the id.
             const QString name = memberText(k, "name") + QLatin1Char(' ');
             bqDrawText(p, cx.rect, t.tableText(), name, Qt::AlignLeft | Qt::AlignVCenter);
             const int w = bqTextWidth(t.tableText(), name);
             // Only the left edge moves: after a name 80 wide the id gets the rest of the cell
             // from 80 on, and both stay on the same vertical centre.
             bqDrawText(p, cx.rect.adjusted(w, 0, 0, 0), t.mono(10.5).withColor(t.muted), memberText(k, "key_id"),
                        Qt::AlignLeft | Qt::AlignVCenter);
         },
         .sortKey = [](const Json&) { return BqSortKey(); },
         .flex = 4},
        {.label = QStringLiteral("Status"), .text = [](const Json& k) { return memberText(k, "status"); }, .flex = 2},
        {.label = QStringLiteral("Requests"),
         .text = [](const Json& k) { return bq_api::bqInt(Json(countOf(k, "requests"))); },
         .sortKey = [](const Json& k) { return BqSortKey(static_cast<double>(countOf(k, "requests"))); },
         .numeric = true,
         .flex = 2},
        {.label = QStringLiteral("Quotes"),
         .text = [](const Json& k) { return bq_api::bqInt(Json(countOf(k, "quotes"))); },
         .sortKey = [](const Json& k) { return BqSortKey(static_cast<double>(countOf(k, "quotes"))); },
         .numeric = true,
         .flex = 2},
        {.label = QStringLiteral("Compute (s)"),
         .text = [](const Json& k) { return QString::number(static_cast<double>(countOf(k, "compute_ms")) / 1000.0, 'f', 2); },
         .sortKey = [](const Json& k) { return BqSortKey(static_cast<double>(countOf(k, "compute_ms"))); },
         .numeric = true,
         .flex = 2},
    };
    auto* table = new BqTable<Json>(cols, u.keys(), {});
    table->setObjectName(QStringLiteral("usageByKey"));
    std::vector<QWidget*> main = {new BqPanel(chart, {.title = QStringLiteral("Quotes per day")}),
                                  new BqPanel(table, {.title = QStringLiteral("By key"), .flush = true})};

    // Plan.
    const bq_api::Plan plan = u.plan();
    std::vector<std::pair<QString, BqValue>> rows = {{QStringLiteral("Current plan"), plan.name()},
                                                     {QStringLiteral("Summary"), plan.summary()},
                                                     {QStringLiteral("Price"), plan.price()}};
    if (const auto credit = plan.credit()) rows.push_back({QStringLiteral("Credit"), *credit});
    const Json lv = u.limitValues();
    // Lists whatever limits the answer holds, without a fixed set of names, so a new limit appears
    // by itself. Underscores in a key become spaces: "a_b" is shown as "a b".
    if (lv.is_object())
        for (auto it = lv.begin(); it != lv.end(); ++it)
            rows.push_back({QString::fromStdString(it.key()).replace(QLatin1Char('_'), QLatin1Char(' ')), plainText(it.value())});
    // Kept in a local because findMember() returns a pointer to the member inside it; called on a
    // temporary, expires would point to a destroyed value.
    const Json limits = u.limits();
    if (const Json* expires = bq_core::findMember(limits, "expires"))
        rows.push_back({QStringLiteral("Key valid to"), plainText(*expires)});
    // The first address that is not empty wins: the answer's, then the configured one, then the
    // constant.
    QString support = u.support();
    if (support.isEmpty()) support = QString::fromStdString(c.config().supportEmail);
    if (support.isEmpty()) support = QString::fromLatin1(kSupport);
    auto* kv = new BqKeyValues(rows);
    kv->setObjectName(QStringLiteral("planValues"));
    auto* planPanel = new BqPanel(
        column({u.billing().isEmpty() ? nullptr : smallMuted(u.billing(), true), kv,
                row({new BqButton(QStringLiteral("Write about billing"),
                                  [support] {
                                      // The subject is already percent-encoded, with %20 for each
                                      // space, because it is part of a URL.
                                      consolePlatform().link(QStringLiteral("mailto:") + support +
                                                             QStringLiteral("?subject=Brindle%20Quay%20billing"));
                                  },
                                  BqButton::Options{.icon = &BqIcons::mail, .kind = BqButtonKind::ghost, .small = true})})},
               10),
        {.title = QStringLiteral("Plan")});

    // Plans on offer, in the fixed order.
    const auto plans = u.plans();
    const QString current = memberText(u.json, "plan_id");
    std::vector<QWidget*> planRows;
    // The outer loop runs over the fixed ids and the inner one looks for the match, so the rows
    // follow kPlanOrder whatever the order of the answer. An id the answer lacks simply adds no
    // row.
    for (const char* id : kPlanOrder) {
        for (const auto& [pid, p] : plans) {
            if (pid != QLatin1String(id)) continue;
            // The firm's current plan is marked by the accent tone; when "plan_id" matches none of
            // the listed plans, all rows stay neutral.
            auto* sr = new StatusRow(pid == current ? BqTone::accent : BqTone::neutral, p.name(), p.summary(), p.price(),
                                     {.divider = QLatin1String(id) != QLatin1String("api")});
            sr->setObjectName(QStringLiteral("plan:") + pid);
            planRows.push_back(sr);
        }
    }
    planRows.push_back(gap(8));
    planRows.push_back(row({new BqButton(QStringLiteral("Start a pilot"), [pilot] { consolePlatform().link(pilot); },
                                         BqButton::Options{.kind = BqButtonKind::secondary, .small = true}),
                            new BqButton(QStringLiteral("Talk to us about a licence"),
                                         [] {
                                             consolePlatform().link(QStringLiteral("mailto:") + QString::fromLatin1(kSales) +
                                                                    QStringLiteral("?subject=Brindle%20Quay%20licence"));
                                         },
                                         BqButton::Options{.kind = BqButtonKind::ghost, .small = true})}));
    auto* plansPanel = new BqPanel(column(planRows), {.title = QStringLiteral("Plans"),
                                                       .subtitle = QStringLiteral("Pilots are credited in full toward the first-year licence.")});
    // The outer column has a spacing of 0, so the gap of 16 is the distance set between the
    // figures and the panels.
    return column({kpis, gap(16), new BqSplit(main, {planPanel, plansPanel}, 420)}, 0);
}

// The page function captures nothing and makes a new UsageScreen on each call, with the controller
// and parent it is given.
void registerUsageScreen(bq::app::ScreenRegistry& r) {
    using G = bq::app::NavGroupKind;
    r.add({.id = bq::app::ids::usage,
           .title = QStringLiteral("Usage and billing"),
           .icon = &BqIcons::usage,
           .area = bq::app::ScreenArea::console,
           .nav = {.group = G::admin, .order = 1},
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new UsageScreen(c, parent); }});
}

}  // namespace bq::console

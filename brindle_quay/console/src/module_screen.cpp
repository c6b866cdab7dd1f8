/*
 * Builds the console's module grid, the page behind each module and the fallback page that lists a
 * module's routes. A card tap passes the module's route to the controller; the handler given to
 * setModulePage matches a route to its catalogue entry, and moduleScreen then picks the registered
 * page, a title-only page or the routes page. Grid height and card placement both come from
 * moduleGridShape, so the space asked for and the space filled agree.
 */
#include <bq_console/module_screen.h>

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QUrl>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <bq_app/app_controller.h>
#include <bq_app/module_list.h>
#include <bq_app/screen_registry.h>
#include <bq_console/common.h>

namespace bq::console {

namespace {

// A module whose page is not built yet: its title.
QWidget* titledModulePage(const bq_api::BqModule& m, QWidget* parent) {
    return new BqPage({new BqPageHeader(m.title, QStringLiteral("Module"), m.blurb)}, parent);
}

// Strips every trailing slash first, so a configured base with none, one or several still gets
// exactly one before "api".
QString referenceAddress(const bq::app::AppController& c) {
    QString base = QString::fromStdString(c.config().docsSite);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/api");
}

// Shows host and path only, dropping scheme, port and query. Text in which QUrl finds neither
// comes back unchanged, so the label is not blank.
QString shortAddress(const QString& url) {
    const QUrl u(url);
    QString s = u.host() + u.path();
    return s.isEmpty() ? url : s;
}

// One catalogue module as a fixed-height card, drawn entirely in paintContent. The painted title
// may be elided, so the tooltip and accessible name carry it in full.
class ModuleCard : public BqHover {
public:
    ModuleCard(const bq_api::BqModule& m, std::function<void()> onTap)
        : BqHover(Options{.onTap = std::move(onTap), .tooltip = m.title, .focusable = true}),
          module_(m),
          glyph_(bq::app::moduleIcon(m.slug)),
          fill_(new BqTransition(this, BqTransition::kChoiceMs)),
          edge_(new BqTransition(this, BqTransition::kChoiceMs)),
          icon_(new BqTransition(this, BqTransition::kChoiceMs)) {
        setFixedHeight(bqIntPx(76));
        setAccessibleName(m.title);
    }

protected:
    void paintContent(QPainter& p, const QRect& rect, bool hovered, bool) override {
        const BqTokens& t = BqTokens::read(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-wide outline on pixel centres and keeps all of it inside
        // the rectangle.
        const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(edge_->follow(hovered ? t.border : t.line), 1));
        p.setBrush(fill_->follow(hovered ? t.hover : t.surface));
        p.drawRoundedRect(r, bqPx(6), bqPx(6));
        const double pad = bqPx(14);
        const double icon = bqPx(16);
        bqPaintIcon(p, glyph_, QRectF(r.left() + pad, r.top() + pad, icon, icon),
                    icon_->follow(hovered ? t.accent : t.muted));
        const double x = r.left() + pad + icon + bqPx(10);
        const double chev = bqPx(14);
        // The text gets what is left between icon and chevron. With bqPx at 1:1, a 300-wide card
        // has x = 40.5 and w = 299.5 - 14 - 14 - 8 - 40.5 = 223.
        const double w = r.right() - pad - chev - bqPx(8) - x;
        const QFont titleFont = t.text(13, {.w = 600}).font();
        p.setFont(titleFont);
        p.setPen(t.ink);
        const QFontMetricsF tm(titleFont);
        p.drawText(QRectF(x, r.top() + pad - bqPx(2), w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   tm.elidedText(module_.title, Qt::ElideRight, w));
        const QFont blurbFont = t.text(11.5).font();
        p.setFont(blurbFont);
        p.setPen(t.muted);
        const QFontMetricsF bm(blurbFont);
        // Two lines at most, the second cut with an ellipsis.
        const QStringList words = module_.blurb.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString first, rest;
        int i = 0;
        for (; i < words.size(); ++i) {
            const QString next = first.isEmpty() ? words[i] : first + QLatin1Char(' ') + words[i];
            // Greedy wrap: a word that would overflow ends the first line, unless that line is
            // still empty. The exception keeps a single overlong word on line one, where it is
            // elided, instead of leaving the line blank. If "a b" fits and "a b c" does not, i
            // stops at 2 and "c" starts the second line.
            if (bm.horizontalAdvance(next) > w && !first.isEmpty()) break;
            first = next;
        }
        rest = QStringList(words.mid(i)).join(QLatin1Char(' '));
        const double y = r.top() + pad - bqPx(2) + tm.height() + bqPx(3);
        p.drawText(QRectF(x, y, w, bm.height()), Qt::AlignLeft | Qt::AlignVCenter, bm.elidedText(first, Qt::ElideRight, w));
        if (!rest.isEmpty())
            p.drawText(QRectF(x, y + bm.height(), w, bm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       bm.elidedText(rest, Qt::ElideRight, w));
        bqPaintIcon(p, BqIcons::chev, QRectF(r.right() - pad - chev, r.center().y() - chev / 2, chev, chev),
                    hovered ? t.ink : t.faint);
    }

private:
    bq_api::BqModule module_;
    // A reference, so the icon data must outlive the card.
    const BqIconData& glyph_;
    BqTransition* fill_;
    BqTransition* edge_;
    BqTransition* icon_;
};

}  // namespace

// ---- module pages ------------------------------------------------------------

bq::app::PageBuilder workbenchPage(std::function<WorkbenchPage()> page) {
    // The builder owns the factory and calls it on each run, so two screens never share one page
    // description.
    return [page = std::move(page)](bq::app::AppController& c, QWidget* parent) -> QWidget* {
        return new WorkbenchScreen(c, page(), parent);
    };
}

// Looks up by route, where moduleScreen looks up by slug. A record without a module slug, such as
// the "modules" grid itself, answers "routes", as does an unknown route.
QString modulePageKind(const QString& route) {
    const bq::app::ScreenRecord* r = bq::app::ScreenRegistry::instance().find(route);
    if (!r || r->module.isEmpty()) return QStringLiteral("routes");
    return r->page ? QStringLiteral("page") : QStringLiteral("titled");
}

QWidget* moduleScreen(bq::app::AppController& c, const bq_api::BqModule& module, QWidget* parent) {
    // A record with an empty page still wins over the RoutesPage and gives the title alone; only a
    // slug with no record falls through.
    if (const bq::app::ScreenRecord* r = bq::app::ScreenRegistry::instance().byModule(module.slug))
        return r->page ? r->page(c, parent) : titledModulePage(module, parent);
    return new RoutesPage(c, module, parent);
}

// ---- routes page -----------------------------------------------------------------

RoutesPage::RoutesPage(bq::app::AppController& c, bq_api::BqModule module, QWidget* parent)
    : ConsolePage(c, parent), module_(std::move(module)) {
    // build() reads module_, so this has to follow the initialiser list. A virtual call from the
    // base constructor would not reach this class's build().
    rebuildNow();
}

QString RoutesPage::description() const {
    return module_.status.value_or(QStringLiteral("Available")) +
           QStringLiteral(" on the hosted engine. The app has no form for it yet; call it with your API key.");
}

std::vector<QWidget*> RoutesPage::build() {
    QWidget* list = nullptr;
    if (module_.routes.empty()) {
        list = new BqEmpty(QStringLiteral("No routes listed."));
    } else {
        std::vector<QWidget*> lines;
        for (const QString& route : module_.routes) {
            auto* line = monoText(route, 12);
            line->setFixedHeight(bqIntPx(30));
            lines.push_back(line);
        }
        list = column(lines, 0);
    }
    const QString ref = referenceAddress(controller());
    // The label is shortened but the click opens the full address. ref is captured by value
    // because the button outlives this call.
    auto* button = new BqButton(QStringLiteral("Reference: ") + shortAddress(ref), [ref] { consolePlatform().link(ref); },
                                {.icon = &BqIcons::ext, .kind = BqButtonKind::ghost});
    return {new BqPageHeader(module_.title, QStringLiteral("Module"), description()),
            new BqPanel(list, {.title = QStringLiteral("Routes")}), gap(8), row({button})};
}

// ---- modules grid ----------------------------------------------------------------

ModuleGridShape moduleGridShape(int width) {
    // One column per full 300 units of width, at least one. Gaps are not counted in that division,
    // so cells can come out under 300; flooring keeps the row within the width. At 1:1 scale, 920
    // gives 3 columns of floor((920 - 16) / 3) = 301.
    const int gapPx = bqIntPx(8);
    const int columns = std::max(1, static_cast<int>(std::floor(width / bqPx(300))));
    const int cell = static_cast<int>(std::floor(static_cast<double>(width - gapPx * (columns - 1)) / columns));
    return {columns, cell};
}

ModulesGrid::ModulesGrid(bq::app::AppController& c, QWidget* parent) : QWidget(parent) {
    // Guards a tap that arrives after the controller is gone: the pointer is then null and the tap
    // does nothing.
    QPointer<bq::app::AppController> controller(&c);
    for (const bq_api::BqModule& m : bq_api::bqModules()) {
        const QString route = bq::app::moduleRoute(m.slug);
        auto* card = new ModuleCard(m, [controller, route] {
            if (controller) controller->go(route);
        });
        card->setParent(this);
        cards_.push_back(card);
    }
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

int ModulesGrid::heightForWidth(int width) const {
    const ModuleGridShape s = moduleGridShape(width);
    // Rounds up to whole rows: 10 cards in 3 columns give (10 + 2) / 3 = 4 rows, or 4 * 76 + 3 * 8
    // = 328 at 1:1 scale. An empty catalogue gives 0, not a negative gap.
    const int rows = (static_cast<int>(cards_.size()) + s.columns - 1) / s.columns;
    return rows <= 0 ? 0 : rows * bqIntPx(76) + (rows - 1) * bqIntPx(8);
}

QSize ModulesGrid::sizeHint() const { return {bqIntPx(920), heightForWidth(std::max(width(), bqIntPx(300)))}; }

void ModulesGrid::resizeEvent(QResizeEvent*) {
    shape_ = moduleGridShape(width());
    // Gap and height must match those in heightForWidth and the card's own fixed height, or cards
    // overlap or get cut off. Cards fill row by row in catalogue order: index 4 of 3 columns lands
    // in column 1, row 1.
    const int g = bqIntPx(8), h = bqIntPx(76);
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const int col = static_cast<int>(i) % shape_.columns, r = static_cast<int>(i) / shape_.columns;
        cards_[i]->setGeometry(col * (shape_.cellWidth + g), r * (h + g), shape_.cellWidth, h);
    }
}

ModulesScreen::ModulesScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) { rebuildNow(); }

std::vector<QWidget*> ModulesScreen::build() {
    const QString text = QString::number(bq_api::bqModules().size()) +
                         QStringLiteral(" hosted modules on your licence. Open one to run it on your data.");
    return {new BqPageHeader(QStringLiteral("Modules"), QStringLiteral("Modules"), text), new ModulesGrid(controller())};
}

// ---- registration ----------------------------------------------------------------

void registerModuleScreens(bq::app::ScreenRegistry& r) {
    using G = bq::app::NavGroupKind;
    r.add({.id = bq::app::ids::modules,
           .title = QStringLiteral("Modules"),
           .icon = &BqIcons::lattice,
           .area = bq::app::ScreenArea::console,
           .nav = {.group = G::account, .order = 50, .ownsModules = true},
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new ModulesScreen(c, parent); }});
    r.setModulePage([](bq::app::AppController& c, const QString& route, QWidget* parent) -> QWidget* {
        // Compares against moduleRoute, the same function the cards use, so a card's route always
        // finds its entry; a route matching no entry gets the unknown-route page.
        for (const bq_api::BqModule& m : bq_api::bqModules())
            if (bq::app::moduleRoute(m.slug) == route) return moduleScreen(c, m, parent);
        return bq::app::unknownRoutePage(route, parent);
    });
}

}  // namespace bq::console

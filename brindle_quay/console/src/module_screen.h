#pragma once
// The module pages: ModuleScreen picks the page of a catalogue module by its
// route id from one table; ModulesScreen is the grid of every module
// ("modules"); RoutesPage lists the routes of a module the app has no form
// for and points to the API reference.
//
// The route table (moduleRouteTable in module_screen.cpp) lists every known
// module route. A row's builder makes that module's page: a console page of
// its own, or a WorkbenchScreen over the module's WorkbenchPage (see
// workbenchRow). A listed row without a builder keeps its titled page until
// its page lands; a route the table does not list gets the RoutesPage.
#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

#include <bq_api/catalogue.h>

#include <bq_console/page_base.h>
#include <bq_console/workbench.h>

namespace bq::app {
class ScreenRegistry;
}

namespace bq::console {

using ModulePageBuilder = std::function<QWidget*(bq::app::AppController&, const bq_api::BqModule&, QWidget* parent)>;

struct ModuleRoute {
    QString route;
    ModulePageBuilder page;  // none: the module's titled page, until its page lands
};

// The table, in its order: the first row of a route wins.
const std::vector<ModuleRoute>& moduleRouteTable();
// A row builder over a workbench page made afresh on every build.
ModulePageBuilder workbenchRow(std::function<WorkbenchPage()> page);

// The page of a module.
QWidget* moduleScreen(bq::app::AppController& c, const bq_api::BqModule& module, QWidget* parent = nullptr);
// Which kind of page moduleScreen shows for a route: "page", "titled" or "routes".
QString modulePageKind(const QString& route);

class RoutesPage : public ConsolePage {
    Q_OBJECT
public:
    RoutesPage(bq::app::AppController& c, bq_api::BqModule module, QWidget* parent = nullptr);
    const bq_api::BqModule& module() const { return module_; }
    QString description() const;

protected:
    std::vector<QWidget*> build() override;

private:
    bq_api::BqModule module_;
};

// The grid's columns and cell width for an available width.
struct ModuleGridShape {
    int columns;
    int cellWidth;
};
ModuleGridShape moduleGridShape(int width);

class ModulesGrid : public QWidget {
    Q_OBJECT
public:
    ModulesGrid(bq::app::AppController& c, QWidget* parent = nullptr);
    int columns() const { return shape_.columns; }
    int cellWidth() const { return shape_.cellWidth; }
    const std::vector<QWidget*>& cards() const { return cards_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    std::vector<QWidget*> cards_;
    ModuleGridShape shape_{1, 0};
};

class ModulesScreen : public ConsolePage {
    Q_OBJECT
public:
    explicit ModulesScreen(bq::app::AppController& c, QWidget* parent = nullptr);

protected:
    std::vector<QWidget*> build() override;
};

// Registers "modules" and the one builder of every catalogue row.
void registerModuleScreens(bq::app::ScreenRegistry& r);

}  // namespace bq::console

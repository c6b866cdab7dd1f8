#pragma once
// The module pages: each module page of the catalogue is a screen record
// registered from its own file (its route id, title, icon, module slug and
// page); ModulesScreen is the grid of every module ("modules"); RoutesPage
// lists the routes of a module the program has no page for and points to
// the API reference.
#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

#include <bq_api/catalogue.h>

#include <bq_app/screen_registry.h>

#include <bq_console/page_base.h>
#include <bq_console/workbench.h>

namespace bq::console {

// A module page over a workbench page made afresh on every build.
bq::app::PageBuilder workbenchPage(std::function<WorkbenchPage()> page);

// The page of a module: its module page, else the RoutesPage.
QWidget* moduleScreen(bq::app::AppController& c, const bq_api::BqModule& module, QWidget* parent = nullptr);
// Which kind of page a route shows: "page" (a module page), "titled" (a
// module page not built yet: its title) or "routes" (no module page).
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

// Registers "modules" and the RoutesPage of every catalogue module without a
// module page.
void registerModuleScreens(bq::app::ScreenRegistry& r);

}  // namespace bq::console

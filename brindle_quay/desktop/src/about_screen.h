#pragma once
// The desktop About screen: who the product is, which engine it computes
// with, where it keeps its data, its privacy statement and notices.
#include <QPointer>
#include <optional>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq::desktop {

class AppState;

// What the screen shows of the desktop state.
struct AboutFacts {
    QString version;     // the engine's version text
    QString cpuPath;     // the local engine's CPU code path; empty for the hosted engine
    QString dataFolder;  // the data folder with its trailing separator
};

// The build's support contact and owner's notice.
QString aboutSupportContact();
QString aboutOwnerNotice();

// "Engine <version> · CPU path <path>".
QString aboutEngineLine(const AboutFacts& facts);

class AboutScreen : public QWidget {
    Q_OBJECT
public:
    // Reads the desktop state of the nearest scope (or the given one) and
    // rebuilds when it notifies.
    explicit AboutScreen(AppState* state = nullptr, QWidget* parent = nullptr);
    // Shows fixed facts (no state).
    explicit AboutScreen(const AboutFacts& facts, QWidget* parent = nullptr);

    void refresh();
    AboutFacts facts() const;

protected:
    void showEvent(QShowEvent*) override;

private:
    void build(const AboutFacts& facts);

    QPointer<AppState> state_;
    std::optional<AboutFacts> fixed_;
    QVBoxLayout* root_;
};

// Registers the screen's record (the desktop area calls it).
void registerAboutScreen(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop

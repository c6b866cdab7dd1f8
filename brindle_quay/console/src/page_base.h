#pragma once
// The frame of a console page: a BqPage rebuilt from the page's build()
// whenever the controller notifies (coalesced to one rebuild per turn of the
// event loop). Widgets that carry state across builds (a job detail, a tab)
// are kept: build() may hand back the same widget again.
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

namespace bq::app {
class AppController;
}

class BqPage;

namespace bq::console {

class ConsolePage : public QWidget {
    Q_OBJECT
public:
    ConsolePage(bq::app::AppController& c, QWidget* parent);
    bq::app::AppController& controller() const { return c_; }
    // Builds now (tests, benchmarks) instead of on the next turn.
    void rebuildNow();
    void scheduleRebuild();
    BqPage* page() const { return page_; }
    // Rebuilds done so far.
    int builds() const { return builds_; }
    // Lays the page out again after a part changed its content in place (a
    // pending value arrived, a detail re-read its job): the page's fixed
    // content height and the side-by-side splits follow.
    void scheduleRefit();

protected:
    virtual std::vector<QWidget*> build() = 0;
    // Widgets build() may return again; they survive the old page.
    void keep(QWidget* w);

private:
    bq::app::AppController& c_;
    BqPage* page_ = nullptr;
    std::vector<QPointer<QWidget>> kept_;
    bool scheduled_ = false;
    bool refitScheduled_ = false;
    QString lastFocusName_;
    int builds_ = 0;
};

// scheduleRefit of the console page that holds w, if any.
void requestRefit(QWidget* w);

}  // namespace bq::console

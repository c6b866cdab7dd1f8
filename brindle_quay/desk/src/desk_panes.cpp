/*
 * Supplies the panes that fill a desk section: a lookup from route to pane maker, a fallback pane,
 * and a shared base that switches between a loading line and content. The lookup hands out the
 * registered maker or a closure over the fallback. The pane it makes is then driven by refresh()
 * calls, which read what the live state holds.
 */
#include <bq_desk/desk_panes.h>

#include <QVBoxLayout>

#include <bq_design_system/display.h>

#include <bq_app/screen_registry.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_screen.h>
#include <bq_desk/desk_view.h>

namespace bq::gd {

namespace {

// Loading until every section of the route has an answer, then a plain note.
class SlotPane : public DeskPane {
public:
    SlotPane(DeskLive& live, const QString& route, QWidget* parent) : DeskPane(live, parent), route_(route) {
        setObjectName(QStringLiteral("deskSlotPane"));
        col_ = new QVBoxLayout(this);
        col_->setContentsMargins(0, 0, 0, 0);
        refresh();
    }

    void refresh() override {
        // A route with no section keys is ready at once, since the loop finds nothing missing.
        bool ready = true;
        const DeskSectionInfo& section = deskSectionOf(route_);
        for (const QString& key : section.keys)
            if (!live_.sections().contains(key)) ready = false;
        // shown_ marks the first call: ready_ starts false, so without it a pane still waiting
        // would match here and never get its loading line.
        if (shown_ && ready == ready_) return;
        shown_ = true;
        ready_ = ready;
        delete body_;
        if (ready) {
            body_ = pane(section.title,
                         new BqEmpty(QStringLiteral("This section's view is not part of this build yet.")));
        } else {
            body_ = new Loading();
        }
        col_->addWidget(body_);
    }

private:
    QString route_;
    QVBoxLayout* col_;
    QWidget* body_ = nullptr;
    bool shown_ = false;
    bool ready_ = false;
};

}  // namespace

DeskPane* makeSlotPane(DeskLive& live, const QString& route, QWidget* parent) {
    return new SlotPane(live, route, parent);
}

SectionPane::SectionPane(DeskLive& live, QWidget* parent, bool stretch) : DeskPane(live, parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    loading_ = new Loading(this);
    content_ = new QWidget(this);
    col->addWidget(loading_);
    col->addWidget(content_);
    if (stretch) col->addStretch(1);
}

// Tests the explicit hide flag, so the answer holds even before the pane itself is on screen.
bool SectionPane::loading() const { return !loading_->isHidden(); }

QVBoxLayout* SectionPane::contentColumn(int spacing) {
    auto* page = new QVBoxLayout(content_);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(spacing);
    return page;
}

bool SectionPane::showLoading(bool empty) {
    loading_->setVisible(empty);
    content_->setVisible(!empty);
    return empty;
}

DeskPaneMaker deskPaneFor(const QString& route) {
    const bq::app::ScreenRecord* record = bq::app::ScreenRegistry::instance().find(route);
    if (record && record->area == bq::app::ScreenArea::desk && record->deskPane) return record->deskPane;
    // Copied because the maker may be called after the caller's string is gone.
    const QString r = route;
    return [r](DeskLive& live, QWidget* parent) { return makeSlotPane(live, r, parent); };
}

}  // namespace bq::gd

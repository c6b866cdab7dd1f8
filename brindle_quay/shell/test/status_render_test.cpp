// Pictures of the top bar's right-hand items and the status bar's items in
// both schemes, written to the test output folder for review.
#include <bq_app_testing/auth_support.h>
#include "status_desk.h"

#include <bq_shell/status_items.h>
#include <bq_shell/symbol_entry.h>
#include <bq_shell/top_menus.h>

#include <bq_design_system/fonts.h>
#include <bq_design_system/shell.h>
#include <bq_design_system/theme.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace bq::test;

namespace {
// A bar background in the theme's chrome colour. The tokens are looked up at paint time, so a grab
// shows whichever scheme has been applied by then.
class Strip : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), BqTokens::of(this).chrome);
    }
};
}  // namespace

TEST(StatusRender, BarsInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    auto d = std::make_unique<StatusDesk>();
    // Taken before the move below leaves d empty; the test goes on changing the desk through this
    // pointer after handing it over.
    StatusDesk* desk = d.get();
    StandIns stands;
    ASSERT_TRUE(stands.open(std::move(d)));
    stands.hosted.answer("GET", QStringLiteral("health"), 200, {{"api", {{"ok", true}, {"version", "2.4.1"}, {"latency_ms", 41}}}});
    stands.hosted.answer("GET", QStringLiteral("keys"), 200, {{"keys", {{{"status", "active"}}}}});
    ASSERT_TRUE(stands.signIn("ann@example.test", "admin"));
    desk->engine = true;
    desk->add("canonical_book_10k.csv", {{"SPX", 5021.37}, {"SPY", 502.1}}, true, 10000);
    // 18400 microseconds is 18.4 ms. selected is dereferenced here, so the add above has to come
    // first.
    desk->selected->elapsed = std::chrono::microseconds(18400);
    desk->closes["SPX"] = {4990.0, 5021.37};
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        auto* page = new QWidget;
        auto* col = new QVBoxLayout(page);
        auto* top = new Strip;
        auto* topRow = new QHBoxLayout(top);
        topRow->addWidget(new bq::screens::SymbolEntry(*stands.ctl));
        topRow->addWidget(new bq::screens::CommandField([] {}));
        topRow->addStretch(1);
        topRow->addWidget(new bq::screens::KeyStatus(*stands.ctl));
        topRow->addWidget(new bq::screens::TextSize(*stands.ctl));
        topRow->addWidget(new bq::screens::UserMenu(*stands.ctl, *stands.ctl->me()));
        col->addWidget(top);
        auto* status = new Strip;
        auto* statusRow = new QHBoxLayout(status);
        for (QWidget* w : bq::screens::statusItems(*stands.ctl)) {
            // A flexible spacer serves only as a marker here: it is deleted before any layout
            // takes it, and a stretch in the row does its work.
            if (qobject_cast<BqFlexSpacer*>(w)) {
                delete w;
                statusRow->addStretch(1);
            } else {
                statusRow->addWidget(w);
                statusRow->addSpacing(12);
            }
        }
        col->addWidget(status);
        col->addStretch(1);
        Host host(page, {1500, 140});
        // The picture must not be taken before the health and key answers have arrived.
        // findChildren searches every level below page, so it reaches the items inside the strips.
        ASSERT_TRUE(waitFor([&] {
            for (auto* h : page->findChildren<bq::screens::HealthItems*>())
                if (!h->answered()) return false;
            for (auto* k : page->findChildren<bq::screens::KeyStatus*>())
                if (!k->loaded()) return false;
            return true;
        }));
        // Lets queued layout and repaint events run, so that the grab shows the answered state.
        QCoreApplication::processEvents();
        const QString path = QStringLiteral(BQ_TEST_OUT_DIR) + (dark ? "/bars_dark.png" : "/bars_light.png");
        ASSERT_TRUE(host.window.grab().save(path));
    }
    // The loop ends on the light scheme and the theme is not tied to one widget, so dark is set
    // again for whatever runs next in this process.
    bqApplyTheme(BqTokens::dark());
}

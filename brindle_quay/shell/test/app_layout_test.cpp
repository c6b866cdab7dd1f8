// The layout of every registered screen as a user sees it, in both schemes at
// 1024 x 768 and 1440 x 900: no one-line text cut by its own widget, no two
// visible texts over each other, no page that scrolls more than a screen
// past its content. The desktop screens are shown over the demo book
// offline; the console and the internal desk signed in to the seeded firm of
// the stand-ins (an internal firm, with the desk's sections). The walk reads
// the screen registry, so a new screen is checked without a new test.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/widgets.h>
#include <bq_testing/stand_desk.h>
#include <bq_testing/stand_firm.h>
#include <bq_testing/stand_pricer.h>
#include <bq_testing/stand_vol_modules.h>

#include <bq_app/screen_registry.h>
#include <bq_app_testing/app_test_support.h>
#include <bq_console/common.h>
#include <bq_desktop/app_state.h>
#include <bq_desktop/app_state_desk.h>
#include <bq_desktop/workspace/chain_ladder.h>
#include <bq_shell/signed_in_shell.h>

#include "offline_demo.h"

using namespace bq::app;
using namespace bq::app::test;
using bq::testing::waitFor;

namespace {


// A text on the screen: the widget that shows it, the text, and the part of
// the window it covers (clipped by every widget above it).
struct SeenText {
    const QWidget* widget;
    QString text;
    QRectF rect;
};

bool hidden(const QWidget* w, const QWidget* window) {
    if (!w->isVisible()) return true;
    for (const QWidget* a = w; a && a != window; a = a->parentWidget())
        if (qobject_cast<const BqOverlayLayer*>(a)) return true;  // dialogs and toasts lie above the page
    return false;
}

// A rectangle of a widget in window coordinates, inside every ancestor.
QRectF seen(const QWidget* w, const QRectF& r, const QWidget* window) {
    QRectF out = r.translated(QPointF(w->mapTo(window, QPoint(0, 0))));
    for (const QWidget* a = w; a && a != window; a = a->parentWidget())
        out = out.intersected(QRectF(QPointF(a->mapTo(window, QPoint(0, 0))), QSizeF(a->size())));
    return out;
}

bool related(const QWidget* a, const QWidget* b) {
    return a == b || a->isAncestorOf(b) || b->isAncestorOf(a);
}

QString where(const QWidget* w) {
    QStringList chain;
    for (const QWidget* a = w; a && chain.size() < 4; a = a->parentWidget())
        chain << (a->objectName().isEmpty() ? QString::fromLatin1(a->metaObject()->className()) : a->objectName());
    return chain.join(QStringLiteral(" < "));
}

// What is wrong on one screen, one sentence each.
QStringList faultsOf(QWidget* window) {
    QStringList faults;
    std::vector<SeenText> texts;

    // Nothing reaches past the window's right edge, but what scrolls.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (hidden(w, window) || w->size().isEmpty()) continue;
        bool scrolls = false;
        for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
            scrolls |= qobject_cast<const QAbstractScrollArea*>(a) != nullptr;
        if (scrolls) continue;
        const int past = w->mapTo(window, QPoint(w->width(), 0)).x() - window->width();
        if (past > 1) faults << QStringLiteral("%1 reaches %2 px past the window's right edge").arg(where(w)).arg(past);
        // A painted control is not squeezed below the least it says it
        // needs (its size hint when it names no minimum).
        if (qobject_cast<const BqHover*>(w) && w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
            const QSize least = w->minimumSizeHint().isValid() ? w->minimumSizeHint() : w->sizeHint();
            if (least.isValid() && w->width() < least.width() - 1)
                faults << QStringLiteral("%1 is squeezed to %2 px of the %3 it needs").arg(where(w)).arg(w->width()).arg(least.width());
        }
    }

    // Labels: a one-line text wider than the label is cut; a wrapped one
    // taller than it is cut at the bottom.
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (hidden(l, window) || l->text().trimmed().isEmpty()) continue;
        const bool rich = l->textFormat() == Qt::RichText ||
                          (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
        QRect box = l->contentsRect();
        const int m = l->margin();
        box.adjust(m, m, -m, -m);
        if (box.width() <= 0 || box.height() <= 0) continue;
        QRectF covered;
        if (rich) {
            QTextDocument doc;
            doc.setDefaultFont(l->font());
            doc.setHtml(l->text());
            if (l->wordWrap()) doc.setTextWidth(box.width());
            const QSizeF need = doc.size();
            covered = QStyle::alignedRect(l->layoutDirection(), l->alignment(), need.toSize(), box);
        } else {
            const QFontMetrics fm(l->font());
            const int flags = static_cast<int>(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0);
            const QRect need = fm.boundingRect(l->wordWrap() ? box : QRect(box.topLeft(), QSize(100000, box.height())),
                                               flags, l->text());
            if (!l->wordWrap() && need.width() > box.width() + 1)
                faults << QStringLiteral("the label \u201C%1\u201D needs %2 px but has %3 (%4)")
                              .arg(l->text())
                              .arg(need.width())
                              .arg(box.width())
                              .arg(where(l));
            if (l->wordWrap() && need.height() > box.height() + 1)
                faults << QStringLiteral("the wrapped label \u201C%1\u201D needs %2 px of height but has %3 (%4)")
                              .arg(l->text().left(60))
                              .arg(need.height())
                              .arg(box.height())
                              .arg(where(l));
            covered = QStyle::alignedRect(l->layoutDirection(), l->alignment(), need.size(), box).intersected(box);
        }
        const QRectF r = seen(l, covered, window);
        if (!r.isEmpty()) texts.push_back({l, l->text(), r});
    }

    // The kit's painted texts: paint the window with a probe open.
    {
        BqTextProbe probe;
        window->repaint();
        for (const BqDrawnText& d : probe.texts) {
            if (!d.widget || hidden(d.widget, window) || d.shown.trimmed().isEmpty()) continue;
            // A text given the whole width of its widget, or all the room
            // its widget lays out for it (a strip's cell), and cut there.
            const bool whole = d.box.left() <= 0.5 && d.box.right() >= d.widget->width() - 0.5;
            if (d.shown != d.text && (whole || d.ownBox))
                faults << QStringLiteral("the text \u201C%1\u201D is cut to \u201C%2\u201D: it needs %3 px, it has %4 (%5)")
                              .arg(d.text)
                              .arg(d.shown)
                              .arg(std::ceil(d.advance))
                              .arg(std::floor(d.box.width()))
                              .arg(where(d.widget));
            const QRectF r = seen(d.widget, d.covered, window);
            if (!r.isEmpty()) texts.push_back({d.widget, d.shown, r});
        }
    }

    // No two texts of unrelated widgets over each other.
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const SeenText& a = texts[i];
            const SeenText& b = texts[j];
            if (related(a.widget, b.widget)) continue;
            const QRectF both = a.rect.intersected(b.rect);
            if (both.width() > 2 && both.height() > 2)
                faults << QStringLiteral("\u201C%1\u201D (%2) lies over \u201C%3\u201D (%4)")
                              .arg(a.text.left(40), where(a.widget), b.text.left(40), where(b.widget));
        }

    // No page scrolls more than a screen past its content.
    for (BqPage* page : window->findChildren<BqPage*>()) {
        if (hidden(page, window) || !page->widget()) continue;
        int bottom = 0;
        for (QWidget* w : page->content()->findChildren<QWidget*>())
            if (w->isVisible()) bottom = std::max(bottom, w->mapTo(page->widget(), QPoint(0, w->height())).y());
        const int scroll = page->widget()->height();
        if (scroll > std::max(page->viewport()->height(), bottom + 96))
            faults << QStringLiteral("a page scrolls %1 px for %2 px of content in a %3 px view (%4)")
                          .arg(scroll)
                          .arg(bottom)
                          .arg(page->viewport()->height())
                          .arg(where(page->content()));
    }
    return faults;
}

// A shell in a window of a size.
struct Window {
    Window(AppController& c, QSize size) {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(size);
        shell = new AppShell(c, &window);
        shell->resize(size);
        window.show();
    }
    QWidget window;
    AppShell* shell = nullptr;
};

bool busy(QWidget* window) {
    for (BqLoading* l : window->findChildren<BqLoading*>())
        if (l->isVisible()) return true;
    return false;
}

// Loads from the stand-ins or the engine finish (a screen still loading
// after the bound is looked at as it is); content that arrived lays its page
// out again on the following turns (a refit, then the splits); transitions
// end where they go.
void settle(QWidget* window) {
    QApplication::processEvents();
    waitFor([&] { return !busy(window); }, 3000);
    for (int turn = 0; turn < 4; ++turn) QApplication::processEvents();
    BqTransition::settleAll(window);
    QApplication::processEvents();
}

QString named(const QString& screen, bool dark, QSize size, const QString& fault) {
    return QStringLiteral("%1, %2, %3x%4: %5")
        .arg(screen, dark ? QStringLiteral("dark") : QStringLiteral("light"))
        .arg(size.width())
        .arg(size.height())
        .arg(fault);
}

// Opens every screen of the areas in both schemes at both sizes and gathers
// each screen's faults.
QStringList walk(AppController& c, const std::function<bool(const ScreenRecord&)>& pick) {
    QStringList faults;
    int screens = 0;
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        for (const QSize size : {QSize(1024, 768), QSize(1440, 900)}) {
            Window w(c, size);
            for (const ScreenRecord& r : ScreenRegistry::instance().records()) {
                if (!pick(r)) continue;
                c.go(r.id);
                settle(&w.window);
                ++screens;
                for (const QString& f : faultsOf(&w.window)) faults << named(r.id, dark, size, f);
            }
        }
    }
    bqApplyTheme(BqTokens::dark());
    EXPECT_GT(screens, 0);
    return faults;
}

class ScreenLayout : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

}  // namespace

TEST_F(ScreenLayout, DesktopScreensOverTheDemoBook) {
    const std::unique_ptr<AppController> demo = offlineDemo();
    AppController& c = *demo;
    bq::desktop::AppState* state = appStateOf(c);
    ASSERT_TRUE(state && state->selected && !state->selected->computed.empty());
    const QStringList faults = walk(c, [](const ScreenRecord& r) { return r.area == ScreenArea::desktop; });
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The workspace with two legs in Analysis, on a laptop screen and the
// smallest one: the chain's title texts, the legs' badge, the Greek-set
// control and the centre pane's tabs stay apart.
TEST_F(ScreenLayout, WorkspaceWithTwoLegsInAnalysis) {
    const std::unique_ptr<AppController> demo = offlineDemo();
    QStringList faults;
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        for (const QSize size : {QSize(1024, 768), QSize(1280, 760)}) {
            Window w(*demo, size);
            demo->go(QStringLiteral("workspace"));
            settle(&w.window);
            auto* ladder = w.window.findChild<bq::desktop::ChainLadder*>();
            ASSERT_NE(ladder, nullptr);
            // A bought call and a sold put near the money, once.
            if (ladder->screen().state().legs.empty()) {
                const int mid = static_cast<int>(ladder->snapshot().strikes.size() / 2);
                const auto call = ladder->cell(mid, true, QStringLiteral("ask")).quote;
                const auto put = ladder->cell(mid, false, QStringLiteral("bid")).quote;
                ASSERT_TRUE(call && put);
                ladder->addLeg(*call, 1);
                ladder->addLeg(*put, -1);
            }
            settle(&w.window);
            ladder = w.window.findChild<bq::desktop::ChainLadder*>();
            ASSERT_NE(ladder, nullptr);
            EXPECT_EQ(ladder->legsBadge(), QStringLiteral("2 legs in Analysis"));
            for (const QString& f : faultsOf(&w.window)) faults << named(QStringLiteral("workspace"), dark, size, f);
        }
    }
    bqApplyTheme(BqTokens::dark());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ScreenLayout, ConsoleAndDeskScreensOfTheSeededFirm) {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    bq::testing::HttpServer idServer;
    bq::testing::HttpServer apiServer;
    ASSERT_TRUE(idServer.listen() && apiServer.listen());
    bq::testing::IdentityStandIn identity(idServer);
    bq::testing::HostedStandIn hosted(apiServer);
    bq::testing::StandFirm firm(apiServer, {.readsToFinish = 1});
    firm.me["firm"]["internal"] = true;
    hosted.answer("GET", QStringLiteral("hosted/v1/modules"), 200, firm.liveModules);
    bq::testing::PricerStandIn pricer(apiServer, hosted);
    bq::testing::answerVolModules(hosted);
    bq::testing::DeskStandIn desk(apiServer, hosted);
    bq::console::setCertificateRootOverride(firm.root.publicHex);

    AppController c(memoryOptions(standInConfig(identity, hosted)));
    const std::string email = firm.me["user"]["email"].get<std::string>();
    identity.addUser(email, {.password = "Secret-pass-1", .groups = {"mfa-exempt"}});
    beginSignIn(c, email, "Secret-pass-1");
    ASSERT_TRUE(waitFor([&] { return c.phase() == Phase::ready; }));
    const QStringList faults = walk(c, [](const ScreenRecord& r) { return r.area != ScreenArea::desktop; });
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}


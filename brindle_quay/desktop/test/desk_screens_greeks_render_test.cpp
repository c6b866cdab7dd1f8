// The Greeks screen's chain table in its box: it fills the box at 1440 wide
// and scrolls sideways at 1024, in both schemes, with the in-the-money tint
// of the tokens.
#include "desk_state_util.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/greeks_screen.h>

#include <bq_design_system/tokens.h>
#include <bq_testing/render_check.h>

#include <QScrollArea>
#include <QScrollBar>

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace bq::desktop;
using bq::data::Dataset;
using bq::data::Quote;

namespace {

// Builds 60 rows: a call, then a put, for each strike from 430 to 459. The spot of 447.5 falls
// between two strikes, so none sits exactly at the money: calls up to 447 and puts from 448 are in
// the money.
DatasetPtr chain() {
    std::vector<Quote> q;
    for (int i = 0; i < 30; ++i)
        for (bool call : {true, false}) {
            Quote x;
            x.underlying = "DJX";
            x.expiry = "2026-12-04";
            x.strike = 430 + i;
            x.call = call;
            x.price = 12.345;
            x.spot = 447.5;
            x.T = 0.0082;
            q.push_back(x);
        }
    auto ds = std::make_shared<Dataset>("demo.csv", q, "file");
    // Each computed column needs one value per quote, in quote order, hence the size taken from q.
    for (const char* k : {"iv", "model_price", "delta", "gamma", "vega", "theta"})
        ds->computed[k] = std::vector<double>(q.size(), -12.34567);
    return ds;
}

// Source-over blending of a translucent colour on an opaque base, per channel. With alpha 0.25, a
// top of 1.0 over a base of 0.2 gives 0.25 + 0.15 = 0.4.
QColor over(const QColor& top, const QColor& base) {
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + base.redF() * (1 - a), top.greenF() * a + base.greenF() * (1 - a),
                            top.blueF() * a + base.blueF() * (1 - a));
}

}  // namespace

TEST(DeskGreeksRender, TableFillsItsBoxOrScrollsSideways) {
    for (bool dark : {true, false})
        for (int w : {1440, 1024}) {
            // A fresh state for each width and scheme, declared before the screen that points to
            // it so that it outlives the screen.
            AppState state;
            auto ds = chain();
            state.addDataset(ds);
            state.select(ds);
            DesktopGreeksScreen s(&state);
            BqTokens::setScope(&s, dark ? &BqTokens::dark() : &BqTokens::light());
            s.refresh();
            // No event loop runs here, so pending deleteLater() calls are carried out by hand
            // before the screen is drawn and searched.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const QImage img = bq::testing::renderWidget(s, QSize(w, 800));
            img.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_greeks_%1_%2.png").arg(w).arg(dark ? "dark" : "light"));
            auto* box = s.findChild<QScrollArea*>(QStringLiteral("greeksTableBox"));
            ASSERT_TRUE(box);
            GreeksTable* t = s.table();
            const int natural = t->sizeHint().width();
            const int viewport = box->viewport()->width();
            SCOPED_TRACE(testing::Message() << w << (dark ? " dark" : " light") << " natural " << natural
                                            << " viewport " << viewport);
            // Every column is there and the painted columns end at the table's edge.
            int sum = 0;
            for (int c : t->shownColumnWidths()) sum += c;
            EXPECT_EQ(sum, std::max(natural, t->width()));
            EXPECT_GE(t->width(), viewport);
            // The branch follows the measured widths, not w, because the natural width depends on
            // the font.
            if (natural > viewport) {
                EXPECT_TRUE(box->horizontalScrollBar()->isVisible());
                // The scroll range is the part that does not fit: a 1200 pixel table in a 1000
                // pixel viewport scrolls by 200.
                EXPECT_EQ(box->horizontalScrollBar()->maximum(), t->width() - viewport);
            } else {
                EXPECT_FALSE(box->horizontalScrollBar()->isVisible());
                EXPECT_EQ(t->width(), viewport);
            }
            // The in-the-money calls (strikes below 447.5) carry the tokens' tint.
            const QImage ti = bq::testing::renderWidget(*t, t->size());
            const BqTokens& k = dark ? BqTokens::dark() : BqTokens::light();
            // The header takes the first row height, so this pixel lies in the leftmost call cell
            // of strike 430, near its corner.
            const QColor want = over(k.itm(), k.surface), got = ti.pixelColor(3, t->rowHeight() + 3);
            // The summed difference may reach 3, one rounding step per channel.
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                          std::abs(got.blue() - want.blue()),
                      3);
            // Below the header, row 29 is i = 28, hence 430 + 28.
            EXPECT_NE(got, ti.pixelColor(3, t->rowHeight() * 29 + 3));  // strike 458: out of the money
        }
}

// The desktop pricer: input checks, the single run with and without the
// implied volatility, the batch's columns, groups and engine calls, and a
// screen gone before its run ends.
#include "desk_screens_fake_engine.h"
#include "desk_state_util.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/pricer_screen.h>

#include <bq_design_system/tokens.h>
#include <bq_testing/render_check.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace bq::desktop;
using desk_test::FakeEngine;
using desk_test::run;

namespace {

// A fresh state and fake engine for each case, so call counts from one case never reach the next.
// The rig keeps its own pointer to the engine that the state uses: a case scripts its answers
// through it before a run and reads its counters afterwards. Declare it before the screen, which
// holds a pointer to the state and so must be destroyed first.
struct Rig {
    AppState state;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    Rig() { state.engine = engine; }
};

QString cellText(const Cell& c) {
    if (std::holds_alternative<std::string>(c)) return QString::fromStdString(std::get<std::string>(c));
    if (std::holds_alternative<double>(c)) return QString::number(std::get<double>(c));
    return QStringLiteral("<none>");
}

}  // namespace

// Each row overwrites one input and leaves the others at the screen's defaults, so the outcome
// hangs on that input alone. The T row shows that surrounding blanks and exponent notation are
// accepted.
TEST(DeskPricer, SingleRunTexts) {
    struct Case {
        const char* key;
        const char* text;
        bool solve;
        const char* error;  // none: success
    } cases[] = {
        {"K", "", false, "FormatException: K must be a number"},
        {"S", "abc", false, "FormatException: S must be a number"},
        {"sigma", "x", true, nullptr},  // sigma is not read while solving
        {"price", "", true, "FormatException: price must be a number"},
        {"T", " 1e-1 ", false, nullptr},
    };
    for (const Case& c : cases) {
        Rig rig;
        DesktopPricerScreen s(&rig.state);
        s.setSolveVol(c.solve);
        s.setInput(QString::fromLatin1(c.key), QString::fromLatin1(c.text));
        run(s.price());
        if (c.error) {
            EXPECT_EQ(s.error().value_or(QString()), QString::fromUtf8(c.error)) << c.key;
            // Bad input has to stop the run before the engine is asked for anything.
            EXPECT_EQ(rig.engine->greeksCalls, 0);
        } else {
            // The streamed text is evaluated only when the check fails, which is when there is an
            // error to dereference.
            EXPECT_FALSE(s.error()) << s.error()->toStdString();
            // Solving costs one implied volatility call on top of the single greeks call; a plain
            // run makes only the latter.
            EXPECT_EQ(rig.engine->ivCalls, c.solve ? 1 : 0);
            EXPECT_EQ(rig.engine->greeksCalls, 1);
        }
    }
}

// Four runs on one screen, so each step depends on what the earlier ones left behind.
TEST(DeskPricer, NoImpliedVolKeepsTheEarlierResult) {
    Rig rig;
    DesktopPricerScreen s(&rig.state);
    EXPECT_EQ(s.resultNote(), QStringLiteral("Enter the contract and press Calculate."));
    run(s.price());
    ASSERT_TRUE(s.result());
    // Only the two ends of the note are compared, because the microsecond figure can differ from
    // run to run.
    EXPECT_TRUE(s.resultNote().startsWith(QString::fromUtf8("Call · European · σ 22.000% · "))) << s.resultNote().toStdString();
    EXPECT_TRUE(s.resultNote().endsWith(QString::fromUtf8(" µs")));
    s.setSolveVol(true);
    // NaN is the engine's answer for a price that no volatility reproduces; the screen has to turn
    // it into an error text.
    rig.engine->ivAnswer = NAN;
    run(s.price());
    EXPECT_EQ(s.error().value_or(QString()),
              QStringLiteral("FormatException: No implied volatility for that price (below intrinsic value or above "
                             "the upper bound)."));
    // Error and result stand side by side: the failed solve leaves the first run's result and its
    // 0.22 in place.
    EXPECT_TRUE(s.result());
    EXPECT_DOUBLE_EQ(*s.volUsed(), 0.22);
    rig.engine->ivAnswer = 0.3;
    run(s.price());
    EXPECT_FALSE(s.error());
    EXPECT_DOUBLE_EQ(*s.volUsed(), 0.3);
    rig.engine->fail = "Engine error -7";
    run(s.price());
    EXPECT_EQ(s.error().value_or(QString()), QStringLiteral("Engine error -7"));  // the engine's own text
}

TEST(DeskPricer, DefaultBatchMakesTwoEngineCalls) {
    Rig rig;
    DesktopPricerScreen s(&rig.state);
    run(s.priceBatch());
    ASSERT_FALSE(s.error()) << s.error()->toStdString();
    // The six default rows split by exercise style into three European and three American, one
    // engine call per style, European first.
    EXPECT_EQ(rig.engine->greeksCalls, 2);
    EXPECT_EQ(rig.engine->americanFlags, (std::vector<bool>{false, true}));
    EXPECT_EQ(rig.engine->greeksSizes, (std::vector<std::size_t>{3, 3}));
    const std::vector<QString> want{"S", "K", "T", "r", "q", "sigma", "type", "style",
                                    "price", "delta", "vega", "early_premium"};
    EXPECT_EQ(s.batchHeaders(), want);
    ASSERT_EQ(s.batchRows().size(), 6u);
    EXPECT_EQ(cellText(s.batchRows()[0][9]), QStringLiteral("0.5"));    // call delta
    EXPECT_EQ(cellText(s.batchRows()[3][9]), QStringLiteral("-0.5"));   // put delta
    // The column exists because the batch has American rows; a European row leaves its cell empty.
    EXPECT_EQ(cellText(s.batchRows()[0][11]), QStringLiteral("<none>")); // European: no such name
    EXPECT_EQ(cellText(s.batchRows()[5][11]), QStringLiteral("0.1"));
}

// Header names match in any case, and comma, semicolon or tab may separate cells. In the third row
// " p " is read as a put, while "x" falls back to a call and the empty style to European. Its
// European group is priced first although that row comes second, yet the output keeps the input
// order: put, then call.
TEST(DeskPricer, BatchTexts) {
    struct Case {
        const char* text;
        const char* error;     // none: success
        int calls;
        std::vector<bool> american;
        std::vector<int> callFlags;  // delta sign per row: 1 call, 0 put
    } cases[] = {
        {"s,k,t,R,Q,SIGMA\n100,100,1,0,0,0.2\n", nullptr, 1, {false}, {1}},
        {"S,K,T,r,q,vol\n100,100,1,0,0,0.2\n", "FormatException: missing column sigma", 0, {}, {}},
        {"S,K,T,r,q,sigma,type,style\n100,100,1,0,0,0.2, p ,Am\n100,90,1,0,0,0.2,x,\n", nullptr, 2,
         {false, true}, {0, 1}},
        {"S;K;T;r;q;sigma;type\n100;100;1;0;0;0.2;Put\n", nullptr, 1, {false}, {0}},
        {"S\tK\tT\tr\tq\tsigma\n100\t100\t1\t0\t0\t0.2\n", nullptr, 1, {false}, {1}},
        {"S,K,T,r,q,sigma\n100,abc,1,0,0,0.2\n", "FormatException: Invalid double\nabc", 0, {}, {}},
        {"S,K,T,r,q,sigma\n100,100,1\n", "FormatException: row 1 has no r cell (it has 3 of 6 columns).", 0, {}, {}},
        {"S,K,T,r,q,sigma,type\n100,100,1,0,0,0.2\n",
         "FormatException: row 1 has no type cell (it has 6 of 7 columns).", 0, {}, {}},
        {"S,K,T,r,q,sigma\n", nullptr, 0, {}, {}},
    };
    for (const Case& c : cases) {
        Rig rig;
        DesktopPricerScreen s(&rig.state);
        s.setBatchText(QString::fromUtf8(c.text));
        run(s.priceBatch());
        if (c.error) {
            EXPECT_EQ(s.error().value_or(QString()), QString::fromUtf8(c.error)) << c.text;
            // One bad row rejects the whole batch, so no partial rows appear.
            EXPECT_TRUE(s.batchRows().empty());
        } else {
            EXPECT_FALSE(s.error()) << c.text << s.error()->toStdString();
            ASSERT_EQ(s.batchRows().size(), c.callFlags.size()) << c.text;
            for (std::size_t i = 0; i < c.callFlags.size(); ++i) {
                const auto& row = s.batchRows()[i];
                // The position of delta shifts with the input columns: index 7 after six of them,
                // 9 after eight.
                std::size_t d = 0;
                while (s.batchHeaders()[d] != QLatin1String("delta")) ++d;
                EXPECT_EQ(cellText(row[d]), c.callFlags[i] ? QStringLiteral("0.5") : QStringLiteral("-0.5")) << c.text;
            }
        }
        EXPECT_EQ(rig.engine->greeksCalls, c.calls) << c.text;
        EXPECT_EQ(rig.engine->americanFlags, c.american) << c.text;
    }
}

TEST(DeskPricer, CellsBeyondTheHeaderAreDropped) {
    Rig rig;
    DesktopPricerScreen s(&rig.state);
    s.setBatchText(QStringLiteral("S,K,T,r,q,sigma\n100,100,1,0,0,0.2,extra, more\n"));
    run(s.priceBatch());
    ASSERT_EQ(s.batchRows().size(), 1u);
    EXPECT_EQ(s.batchRows()[0].size(), 6u + 3u);  // six cells, then price, delta and vega
}

TEST(DeskPricer, ScreenGoneBeforeTheAnswer) {
    Rig rig;
    // The gate must be in place before the batch starts, so that the engine's answer is still
    // outstanding when the screen is deleted.
    rig.engine->gate = std::make_shared<desk_test::Gate>();
    auto* s = new DesktopPricerScreen(&rig.state);
    auto task = s->priceBatch();
    delete s;
    rig.engine->gate->open();
    run(std::move(task));  // finishes without touching the screen
    EXPECT_EQ(rig.engine->greeksCalls, 2);  // both groups priced from the run's own copies
}

TEST(DeskPricer, RendersBothModesInBothSchemes) {
    for (bool dark : {true, false}) {
        Rig rig;
        rig.state.dark = dark;
        DesktopPricerScreen s(&rig.state);
        BqTokens::setScope(&s, dark ? &BqTokens::dark() : &BqTokens::light());
        s.rebuild();
        // Deferred deletions wait for an event loop that is not running here, so they are flushed
        // by hand before the widget is drawn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        run(s.price());
        QImage a = bq::testing::renderWidget(s, QSize(1100, 700));
        s.setBatchMode(true);
        run(s.priceBatch());
        QImage b = bq::testing::renderWidget(s, QSize(1100, 700));
        const QString tag = dark ? QStringLiteral("dark") : QStringLiteral("light");
        a.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_pricer_single_") + tag + QStringLiteral(".png"));
        b.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_pricer_batch_") + tag + QStringLiteral(".png"));
        EXPECT_FALSE(a.isNull());
        // The saved images are not compared with a reference; the check is only that the two modes
        // draw differently.
        EXPECT_NE(a, b);
    }
}

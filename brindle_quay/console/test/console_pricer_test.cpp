// The pricer's single contract against the hosted stand-in: the bodies sent
// (as bytes), the kind codes, the σ solve with its certificate and summed
// compute time, the input rules, the failures, and the page's tabs and route.
#include "console_pricer_support.h"

#include <QLineEdit>

#include <bq_app/module_list.h>
#include <bq_design_system/controls.h>

#include <bq_console/module_screen.h>
#include <bq_console/result_blocks.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

// Puts text into the field found by its key, such as "S" or "mp". The text is read as UTF-8, the
// key as Latin-1.
void type(pricer::One* one, const char* key, const char* text) { one->input(QString::fromLatin1(key))->setText(QString::fromUtf8(text)); }

QString digestShown(QWidget* root) {
    for (IdCell* c : visibleOf<IdCell>(root)) return c->fullText();
    return QStringLiteral("<none>");
}

}  // namespace

// "phi" and "volga" are shown under other names than their keys, and "lambda" comes back as it was
// given.
TEST(ConsolePricerModel, GreekOrderLabelsAndKinds) {
    const auto& order = pricer::greekOrder();
    // Fatal on purpose: front() and back() below are undefined on an empty list.
    ASSERT_EQ(order.size(), 20u);
    EXPECT_EQ(order.front(), "price");
    EXPECT_EQ(order.back(), "delta_rho");
    for (const std::string& name : order) EXPECT_TRUE(pricer::greekLabels().count(name)) << name;
    EXPECT_EQ(pricer::greekLabel("phi"), "Epsilon");
    EXPECT_EQ(pricer::greekLabel("volga"), "Vomma");
    EXPECT_EQ(pricer::greekLabel("lambda"), "lambda");
    struct Case {
        bool call, american;
        int kind;
    };
    // The code flips with the exercise: a European call is 0 and a put 1, while an American call
    // is 1 and a put 0. A kind therefore means nothing without the american flag beside it.
    for (const Case c : {Case{true, false, 0}, Case{false, false, 1}, Case{true, true, 1}, Case{false, true, 0}})
        EXPECT_EQ(pricer::kindCode(c.call, c.american), c.kind) << c.call << c.american;
}

TEST(ConsolePricerModel, NumbersOfTypedText) {
    // No value means the text must be refused.
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Blanks around a number are dropped and exponents are read, so " 100 " and "1e2" both give
    // 100. Words for NaN and infinity are refused although common parsers take them, and "1e999"
    // is refused because it is beyond the range of a double. A decimal comma and hexadecimal are
    // no numbers here either.
    for (const Case c : {Case{" 100 ", 100.0}, Case{"1e2", 100.0}, Case{"0.25", 0.25}, Case{"-0.5", -0.5}, Case{"abc", std::nullopt},
                         Case{"", std::nullopt}, Case{"nan", std::nullopt}, Case{"NaN", std::nullopt},
                         Case{"Infinity", std::nullopt}, Case{"1e999", std::nullopt}, Case{"1,5", std::nullopt},
                         Case{"0x10", std::nullopt}}) {
        if (c.value) {
            EXPECT_EQ(pricer::numberOf("S", c.text), *c.value) << c.text;
        } else {
            // Caught by hand because the sentence matters as well as the throw: it must start with
            // the key passed in, here "mp". The failure is recorded right after the call, a line
            // reached only when nothing was thrown.
            try {
                pricer::numberOf("mp", c.text);
                ADD_FAILURE() << c.text << " was accepted";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "mp must be a number") << c.text;
            }
        }
    }
}

TEST(ConsolePricerModel, SolvedAnswerTakesTheSigmaCertificateAndSumsComputeTime) {
    const Json greeks = {{"greeks", {{"price", {4.1}}}}, {"compute_ms", 0.5}, {"certificate", {{"result_digest", "greeks"}}}};
    // Both answers carry a certificate and a time: the one marked "iv" must replace the one marked
    // "greeks", and 0.5 + 1.25 gives 1.75.
    Json a = pricer::solvedAnswer(greeks, {{"sigma", {0.2}}, {"compute_ms", 1.25}, {"certificate", {{"result_digest", "iv"}}}});
    EXPECT_EQ(a["certificate"]["result_digest"], "iv");
    EXPECT_DOUBLE_EQ(a["compute_ms"].get<double>(), 1.75);
    // No certificate on the σ answer: none at all; missing times count 0.
    a = pricer::solvedAnswer(greeks, {{"sigma", {0.2}}, {"certificate", "text"}});
    // The greeks answer still has its own certificate here. It must be removed and not kept as a
    // fallback, since the σ answer's "text" is not an object. The time is 0.5 + 0.
    EXPECT_FALSE(a.contains("certificate"));
    EXPECT_DOUBLE_EQ(a["compute_ms"].get<double>(), 0.5);
    a = pricer::solvedAnswer(Json{{"greeks", Json::object()}}, Json::object());
    // With neither time given the sum is still written, as 0, so readers of the answer find the
    // key.
    EXPECT_DOUBLE_EQ(a["compute_ms"].get<double>(), 0.0);
    // σ: the first element when it is a finite number.
    EXPECT_EQ(pricer::solvedSigma({{"sigma", {0.31, 0.4}}}), 0.31);
    // A whole number in the JSON counts as well and is returned as a double.
    EXPECT_EQ(pricer::solvedSigma({{"sigma", {2}}}), 2.0);
    // Refused in turn: a null element, a number outside an array, an empty array, a number written
    // as text, and an object without the key.
    for (const Json& none : {Json{{"sigma", {nullptr}}}, Json{{"sigma", 0.3}}, Json{{"sigma", Json::array()}}, Json{{"sigma", {"0.3"}}},
                             Json::object()})
        EXPECT_FALSE(pricer::solvedSigma(none)) << none.dump();
}

TEST(ConsolePricer, InitialInputsSendTheExactBody) {
    PricerBed b;
    ASSERT_TRUE(b.one());
    EXPECT_EQ(b.page->tab(), QStringLiteral("one"));
    EXPECT_EQ(b.one()->subtitle(), QStringLiteral("Calculated on the Brindle Quay hosted engine."));
    // Before the first calculation the tab holds an empty-state block.
    EXPECT_TRUE(b.one()->findChild<BqEmpty*>());
    // "Market price" only while solving.
    EXPECT_FALSE(b.one()->input(QStringLiteral("mp"))->isVisibleTo(b.one()));
    ASSERT_TRUE(b.calc());
    const auto sent = b.greeksRequests();
    // Fatal, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1);
    // Compared as bytes, not as parsed JSON, so a change in key order, spacing or number format
    // fails here too.
    EXPECT_EQ(sent[0].body, pricerFixture("greeks_initial.json"));
    EXPECT_TRUE(b.pricer.requestsTo(QStringLiteral("v1/iv/european/spot")).isEmpty());
    ASSERT_TRUE(b.one()->answer());
    // Without solving, the σ shown is the one in the input field, 0.22, which the subtitle writes
    // as 22.000%.
    EXPECT_EQ(b.one()->sigma(), 0.22);
    EXPECT_FALSE(b.one()->error());
    // The stand-in's value of the at-the-money call, at 6 decimals.
    const Json expected = bq::testing::PricerStandIn::greeks(decodeJson(pricerFixture("greeks_initial.json")));
    EXPECT_EQ(pricer::theoreticalValue(*b.one()->answer()), bq_api::bqNum(expected["greeks"]["price"][0], 6).toStdString());
    EXPECT_EQ(b.one()->subtitle(), QStringLiteral("Call \u00B7 European \u00B7 \u03C3 22.000% \u00B7 0.050 ms compute \u00B7 engine 2.4.1"));
    // The table: greekOrder without "price", labels, 8 decimals; no certificate asked, none shown.
    auto* table = b.one()->resultPanel()->findChild<DataTable2*>();
    ASSERT_TRUE(table);
    const auto& rows = table->table()->rows();
    // The order holds 19 names besides "price", yet nine rows are expected, so the table is not
    // simply the whole list. The rows keep the list's order, with the shown labels in place of the
    // keys.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0]["Greek"], "Delta");
    EXPECT_EQ(rows[0]["Value"], bq_api::bqNum(expected["greeks"]["delta"][0], 8).toStdString());
    EXPECT_EQ(rows[5]["Greek"], "Epsilon");
    EXPECT_EQ(rows[8]["Greek"], "Vomma");
    EXPECT_TRUE(visibleOf<IdCell>(b.one()->resultPanel()).empty());
}

TEST(ConsolePricer, KindCodesOfTypeAndExercise) {
    PricerBed b;
    struct Case {
        bool call, american;
        int kind;
    };
    // The European call is the choice the page opens with, so the test above already sends it.
    for (const Case c : {Case{false, false, 1}, Case{false, true, 0}, Case{true, true, 1}}) {
        // One page serves all cases. Forgetting the earlier requests makes the counts below those
        // of this round alone.
        b.f.apiServer.clearRequests();
        b.one()->setCall(c.call);
        b.one()->setAmerican(c.american);
        // A choice never calculates.
        EXPECT_TRUE(b.greeksRequests().isEmpty());
        ASSERT_TRUE(b.calc());
        const auto sent = b.greeksRequests();
        ASSERT_EQ(sent.size(), 1);
        const Json body = decodeJson(sent[0].body);
        // The kind travels as an array of one element, the exercise as a plain boolean.
        EXPECT_EQ(body["kind"], Json::array({c.kind})) << c.call << c.american;
        EXPECT_EQ(body["american"], c.american);
    }
}

TEST(ConsolePricer, AmericanSolvePostsTheSigmaRouteThenTheGreeksWithoutCertificate) {
    PricerBed b;
    const std::string digest = "5f1d0c7a44e2b9036a6c1e8f0b7d2a49c3e5f6a7b8c9d0e1f2a3b4c5d6e7f809";
    b.f.hosted.answer("POST", QStringLiteral("hosted/v1/iv/american"), 200,
                      Json{{"sigma", {0.2345}}, {"compute_ms", 1.5}, {"certificate", {{"result_digest", digest}}}});
    pricer::One* one = b.one();
    one->setAmerican(true);
    one->setSolve(true);
    one->setCertificate(true);
    EXPECT_TRUE(one->input(QStringLiteral("mp"))->isVisibleTo(one));
    // The typed σ is not read while solving.
    type(one, "sigma", "not a number");
    ASSERT_TRUE(b.calc());
    // The streamed message reads error() only when the check fails, which is when it holds a
    // value.
    ASSERT_FALSE(one->error()) << one->error()->toStdString();
    const auto iv = b.pricer.requestsTo(QStringLiteral("v1/iv/american"));
    ASSERT_EQ(iv.size(), 1);
    EXPECT_EQ(iv[0].body, pricerFixture("iv_american.json"));
    const auto g = b.greeksRequests();
    ASSERT_EQ(g.size(), 1);
    EXPECT_EQ(g[0].body, pricerFixture("greeks_after_american_solve.json"));
    // The σ must be known before the greeks body can be written, so the order of sending is part
    // of the contract.
    EXPECT_LT(iv[0].sequence, g[0].sequence);
    EXPECT_EQ(one->sigma(), 0.2345);
    // The σ answer's certificate; the two compute times summed.
    EXPECT_EQ(digestShown(one->resultPanel()), QString::fromStdString(digest));
    EXPECT_FALSE(visibleOf<BqBadge>(one->resultPanel()).empty());
    EXPECT_DOUBLE_EQ((*one->answer())["compute_ms"].get<double>(), 1.5 + 0.0502);
    EXPECT_EQ(one->subtitle(), QStringLiteral("Call \u00B7 American \u00B7 \u03C3 23.450% \u00B7 1.550 ms compute \u00B7 engine 2.4.1"));

    // A σ answer without compute time counts 0; without a certificate none is shown.
    b.f.hosted.answer("POST", QStringLiteral("hosted/v1/iv/american"), 200, Json{{"sigma", {0.25}}});
    // The same page calculates again with the certificate still asked for, so the digest shown
    // before must also disappear.
    ASSERT_TRUE(b.calc());
    EXPECT_DOUBLE_EQ((*one->answer())["compute_ms"].get<double>(), 0.0502);
    EXPECT_TRUE(visibleOf<IdCell>(one->resultPanel()).empty());
}

TEST(ConsolePricer, EuropeanSolveUsesTheSpotRoute) {
    PricerBed b;
    pricer::One* one = b.one();
    one->setSolve(true);
    one->setCall(false);
    type(one, "mp", "3.75");
    ASSERT_TRUE(b.calc());
    const auto iv = b.pricer.requestsTo(QStringLiteral("v1/iv/european/spot"));
    ASSERT_EQ(iv.size(), 1);
    const Json body = decodeJson(iv[0].body);
    EXPECT_EQ(body["price"], Json::array({3.75}));
    // The two routes name a put differently: the σ route takes is_call 0, the greeks route kind 1.
    EXPECT_EQ(body["is_call"], Json::array({0}));
    EXPECT_EQ(body["certificate"], false);
    const Json greeks = decodeJson(b.greeksRequests().at(0).body);
    EXPECT_EQ(greeks["kind"], Json::array({1}));
    // While solving, the greeks body has no certificate key at all, whereas the σ body always
    // states it, here as false.
    EXPECT_FALSE(greeks.contains("certificate"));
    // The stand-in's σ prices back to the market price.
    const Json priced = bq::testing::PricerStandIn::greeks(greeks);
    // Pricing the very body that was sent shows that the solved σ went into it, and not the σ of
    // the input field.
    EXPECT_NEAR(priced["greeks"]["price"][0].get<double>(), 3.75, 1e-9);
}

TEST(ConsolePricer, InputsAreCheckedBeforeAnyRequest) {
    struct Case {
        const char* key;
        const char* text;
        bool solve;
        const char* error;  // none: accepted
    };
    PricerBed b;
    for (const Case c : {Case{"S", " 100 ", false, nullptr}, Case{"S", "1e2", false, nullptr}, Case{"S", "abc", false, "S must be a number"},
                         Case{"sigma", "nan", false, "sigma must be a number"}, Case{"T", "", false, "T must be a number"},
                         Case{"q", "Infinity", false, "q must be a number"}, Case{"mp", "abc", true, "mp must be a number"},
                         Case{"K", "1e999", true, "K must be a number"}}) {
        // A fresh tab: the initial texts again.
        b.page->chooseTab(QStringLiteral("batch"));
        b.page->chooseTab(QStringLiteral("one"));
        // Fetched again in each round, because leaving the tab does away with the panel and an
        // older pointer would dangle.
        pricer::One* one = b.one();
        one->setSolve(c.solve);
        type(one, c.key, c.text);
        // Cleared after the tab change and the typing, so that what is counted comes from the
        // calculation alone.
        b.f.apiServer.clearRequests();
        ASSERT_TRUE(b.calc());
        if (c.error) {
            EXPECT_EQ(one->error(), QString::fromLatin1(c.error)) << c.key << " " << c.text;
            EXPECT_TRUE(showsNote(one, QString::fromLatin1(c.error)));
            // Counts requests to every route. In the solving cases this shows that the σ request
            // does not leave before the other inputs are checked: K "1e999" stops it as well.
            EXPECT_EQ(b.f.apiServer.requestCount(), 0) << "a request left for " << c.text;
            EXPECT_FALSE(one->answer());
        } else {
            EXPECT_FALSE(one->error()) << c.text;
            ASSERT_EQ(b.greeksRequests().size(), 1);
            // Both " 100 " and "1e2" arrive as the number 100, so the parsed value is sent and not
            // the typed text.
            EXPECT_EQ(decodeJson(b.greeksRequests().at(0).body)["S"], Json::array({100.0})) << c.text;
        }
    }
}

TEST(ConsolePricer, FailuresKeepThePreviousAnswer) {
    PricerBed b;
    pricer::One* one = b.one();
    ASSERT_TRUE(b.calc());
    const Json first = *one->answer();
    // No σ for the price.
    b.f.hosted.answer("POST", QStringLiteral("hosted/v1/iv/european/spot"), 200, Json{{"sigma", {nullptr}}});
    one->setSolve(true);
    ASSERT_TRUE(b.calc());
    // A null σ comes with status 200, so this failure is found in the answer's content and not in
    // its status.
    EXPECT_EQ(one->error(), QString::fromUtf8(pricer::kNoSigma));
    EXPECT_EQ(one->error(), QStringLiteral("No \u03C3 for that price (it may be below intrinsic value or above the upper bound)."));
    EXPECT_EQ(*one->answer(), first);
    EXPECT_EQ(one->sigma(), 0.22);
    // Still the one request of the first calculation: without a σ no greeks are asked for.
    EXPECT_EQ(b.greeksRequests().size(), 1);
    EXPECT_TRUE(one->resultPanel()->findChild<DataTable2*>());
    // A failed request: its sentence, without a leading "Exception: ".
    one->setSolve(false);
    b.f.hosted.answer("POST", QStringLiteral("hosted/v1/greeks/named"), 500, Json{{"error", "Exception: The engine is restarting."}});
    ASSERT_TRUE(b.calc());
    EXPECT_EQ(one->error(), QStringLiteral("The engine is restarting."));
    EXPECT_EQ(*one->answer(), first);
    // The next calculation clears the error.
    b.f.hosted.answer("POST", QStringLiteral("hosted/v1/greeks/named"), 200, Json{{"compute_ms", 2}});
    // Started without waiting, unlike b.calc(), because the error must be gone as soon as the
    // calculation begins, while it is still busy.
    one->calc();
    EXPECT_FALSE(one->error());
    EXPECT_TRUE(one->busy());
    ASSERT_TRUE(waitFor([&] { return !one->busy(); }));
    // An answer without "greeks": the value empty and an empty table.
    EXPECT_EQ(pricer::theoreticalValue(*one->answer()), "");
    auto* table = one->resultPanel()->findChild<DataTable2*>();
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->table()->rows().empty());
}

TEST(ConsolePricer, ChoicesAfterACalculationChangeOnlyTheSubtitle) {
    PricerBed b;
    pricer::One* one = b.one();
    ASSERT_TRUE(b.calc());
    const Json answer = *one->answer();
    // The subtitle reads the present choices, while the answer stays that of the earlier call
    // until the next calculation.
    one->setCall(false);
    EXPECT_TRUE(one->subtitle().startsWith(QStringLiteral("Put \u00B7 European \u00B7 ")));
    one->setAmerican(true);
    EXPECT_TRUE(one->subtitle().startsWith(QStringLiteral("Put \u00B7 American \u00B7 ")));
    EXPECT_EQ(*one->answer(), answer);
    EXPECT_EQ(b.greeksRequests().size(), 1);
    // Side by side from 1000 wide.
    EXPECT_TRUE(one->sideBySide());
    // The two panels share the width equally.
    EXPECT_EQ(one->inputPanel()->width(), one->resultPanel()->width());
}

TEST(ConsolePricer, ACalculationEndingAfterThePageIsGoneChangesNothing) {
    PricerBed b;
    // Holds the greeks answer back for 150 ms, so that the first calculation is still open when
    // the page is deleted.
    b.pricer.delayGreeksMs = 150;
    // A QPointer turns null when its object is destroyed, which lets the test see that the panel
    // went with its page.
    QPointer<pricer::One> one = b.one();
    one->calc();
    ASSERT_TRUE(one->busy());
    // b.page dangles from here on, so b.one() and b.calc() must not be used. The second page is
    // driven directly for that reason.
    delete b.page;
    EXPECT_FALSE(one);
    // A later page's calculation, sent after the first, answers after it.
    auto* again = new ConsolePricerScreen(*b.f.ctl);
    Shown shown(again);
    again->one()->calc();
    ASSERT_TRUE(waitFor([&] { return !again->one()->busy(); }));
    // Two requests show that the first one had really left before its page was deleted.
    EXPECT_EQ(b.greeksRequests().size(), 2);
    EXPECT_TRUE(again->one()->answer());
}

TEST(ConsolePricer, TabsStartAfreshAndTheRouteOpensThePage) {
    PricerBed b;
    type(b.one(), "S", "55");
    b.page->chooseTab(QStringLiteral("batch"));
    EXPECT_EQ(b.page->tab(), QStringLiteral("batch"));
    ASSERT_TRUE(b.batch());
    // Only the chosen tab's panel exists; the other accessor gives null.
    EXPECT_FALSE(b.one());
    b.page->chooseTab(QStringLiteral("one"));
    ASSERT_TRUE(b.one());
    // The "55" typed above is gone and the initial text is back.
    EXPECT_EQ(b.one()->input(QStringLiteral("S"))->text(), QStringLiteral("100"));
    // A rebuild of the page keeps the tab's state.
    type(b.one(), "K", "95");
    // Unlike a change of tab, a rebuild must keep what was typed.
    b.page->rebuildNow();
    EXPECT_EQ(b.one()->input(QStringLiteral("K"))->text(), QStringLiteral("95"));

    EXPECT_EQ(modulePageKind(QStringLiteral("pricer")), QStringLiteral("page"));
    for (const bq_api::BqModule& m : bq_api::bqBuiltinModules())
        if (bq::app::moduleRoute(m.slug) == QLatin1String("pricer")) {
            // The screen is made without a parent here, so the test owns it.
            std::unique_ptr<QWidget> page(moduleScreen(*b.f.ctl, m));
            EXPECT_TRUE(dynamic_cast<ConsolePricerScreen*>(page.get()));
        }
}

TEST(ConsolePricer, BelowAThousandWideThePanelsStack) {
    PricerBed b({}, {900, 900});
    pricer::One* one = b.one();
    ASSERT_TRUE(b.calc());
    // The result has just changed the content, and the geometry is read only after the pending
    // layout events have run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(one->sideBySide());
    EXPECT_EQ(one->inputPanel()->width(), one->resultPanel()->width());
    // Stacked means that the result panel starts no higher than the input panel's lower edge.
    EXPECT_GE(one->resultPanel()->y(), one->inputPanel()->y() + one->inputPanel()->height());
    // The page's height follows: the result panel lies inside the tab.
    EXPECT_GE(one->height(), one->resultPanel()->y() + one->resultPanel()->height());
}

// Before and after a calculation, at the widths of the window, every input
// field lies whole inside the input panel (the second row kept its bottom
// edge), and the panel is as tall as its content asks.
TEST(ConsolePricer, TheInputFieldsStayWholeInTheirPanel) {
    for (const int width : {1024, 1280, 1440}) {
        // Names the window width in any failure below.
        SCOPED_TRACE(width);
        PricerBed b({}, {width, 900});
        // Returns a verdict instead of asserting, so the same check serves before and after the
        // calculation.
        auto whole = [&] {
            // One layout pass can post another, so a few rounds are run before anything is
            // measured.
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
            QWidget* panel = b.one()->inputPanel();
            // The height needed depends on the width, as rows may wrap, so it is asked for at the
            // panel's present width.
            if (!panel || panel->height() < panel->heightForWidth(panel->width())) return false;
            for (BqField* f : panel->findChildren<BqField*>()) {
                // Hidden fields take no room, so their geometry says nothing.
                if (!f->isVisible()) continue;
                const QRect r(f->mapTo(panel, QPoint(0, 0)), f->size());
                // Two separate faults are caught: a field reaching past the panel's edge, and one
                // squeezed below the height it asks for while still inside.
                if (!panel->rect().contains(r) || f->height() < f->sizeHint().height()) return false;
            }
            return true;
        };
        EXPECT_TRUE(whole());
        ASSERT_TRUE(b.calc());
        // The result has now replaced the empty state, which lays the page out again.
        EXPECT_TRUE(whole());
    }
}

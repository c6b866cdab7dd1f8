// The indicator and strategy pickers on the indicators and replay benches,
// against the module list of the hosted stand-in: one request for both
// benches, the choice read from the request, choosing rewrites the request,
// a broken request stays as it is.
#include "console_support.h"

#include <bq_design_system/controls.h>
#include <bq_testing/run_task.h>

#include <bq_console/module_pickers.h>
#include <bq_console/module_scan.h>
#include <bq_console/workbench.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

const QString kModules = QStringLiteral("hosted/v1/modules");

// Holds the irregular entries the pickers must cope with: a number among the indicator names, a
// null parameter value and a strategy with neither description nor parameters.
Json moduleAnswer() {
    return decodeJson(R"({"indicators": ["sma", "bbands", 7, "rsi"],
        "replay_builtins": {"straddle": {"description": "Long ATM straddle.", "params": {}},
                            "iron_condor": {"description": "Short wings.", "params": {"width": 5, "dte": null}},
                            "bare": {}}})");
}

// Brings the firm to a state in which the module list has an answer but has not been loaded, with
// the request count at zero. The steps depend on their order: the start's failed load must end
// first, or it could be counted or shared by the pickers.
struct Bed {
    Firm f;
    Bed() {
        // The start's own load (not answered: 404) is over first.
        EXPECT_TRUE(waitFor([this] { return f.hosted.requestsTo(kModules).size() == 1; }));
        // Waits for the outcome of the start's load. Its failure is expected here and only has to
        // be over, so the exception is dropped.
        try {
            bq::testing::run(moduleList(*f.ctl));
        } catch (const std::exception&) {
        }
        // The pickers load the list afresh.
        f.hosted.answer("GET", kModules, 200, moduleAnswer());
        // Drops the failed outcome, so that the next picker sends a new request and gets the
        // answer set just above.
        f.ctl->invalidate(QStringLiteral("modules-live"));
        f.apiServer.clearRequests();
    }
};

template <class P>
P* pickerOf(WorkbenchScreen* page) {
    // Null when the page has no bench or when the bench's extra input is a picker of another kind.
    return page->bench() ? qobject_cast<P*>(page->bench()->extraInput()) : nullptr;
}

}  // namespace

TEST(ConsoleModulePickers, TwoBenchesShareOneModuleRequest) {
    Bed b;
    auto* ind = new WorkbenchScreen(*b.f.ctl, indicators());
    Shown a(ind);
    auto* rep = new WorkbenchScreen(*b.f.ctl, replay());
    Shown c(rep);
    auto* ip = pickerOf<IndicatorPicker>(ind);
    auto* sp = pickerOf<StrategyPicker>(rep);
    ASSERT_TRUE(ip && sp);
    // Both pickers are waited for together, so the count below covers the loads of both.
    ASSERT_TRUE(waitFor([&] { return ip->loaded() && sp->loaded(); }));
    EXPECT_EQ(b.f.hosted.requestsTo(kModules).size(), 1);
    EXPECT_EQ(ip->names(), (std::vector<QString>{QStringLiteral("sma"), QStringLiteral("bbands"), QStringLiteral("7"),
                                                 QStringLiteral("rsi")}));
    // The example request's choices are marked.
    EXPECT_EQ(ip->current(), QStringLiteral("bbands"));
    EXPECT_EQ(ip->select()->shownLabel(), QStringLiteral("bbands"));
    EXPECT_EQ(sp->current(), QStringLiteral("iron_condor"));
    // The line joins the description and the parameters with their values; the null "dte" is shown
    // as "(none)".
    EXPECT_EQ(sp->line(), QStringLiteral("Short wings. Parameters: width 5, dte (none)"));
    // The keys are read in stored order, which must be that of the answer and not alphabetical:
    // "straddle" comes before "iron_condor".
    std::vector<std::string> order;
    for (auto it = sp->builtins().begin(); it != sp->builtins().end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"straddle", "iron_condor", "bare"}));

    // A third bench, after a tab switch: still no second request.
    ind->chooseTab(QStringLiteral("chain"));
    ind->chooseTab(QStringLiteral("compute"));
    auto* again = pickerOf<IndicatorPicker>(ind);
    // The tab switch built a new picker, so from here on the old pointer is only compared and not
    // read through.
    ASSERT_TRUE(again && again != ip);
    ASSERT_TRUE(waitFor([&] { return again->loaded(); }));
    EXPECT_EQ(b.f.hosted.requestsTo(kModules).size(), 1);
}

TEST(ConsoleModulePickers, ChoosingRewritesTheRequest) {
    Bed b;
    auto* ind = new WorkbenchScreen(*b.f.ctl, indicators());
    Shown a(ind);
    auto* ip = pickerOf<IndicatorPicker>(ind);
    ASSERT_TRUE(ip);
    ASSERT_TRUE(waitFor([&] { return ip->loaded(); }));
    BqTextArea* editor = ind->bench()->editor();
    // Starts from a request with a parameter of the old indicator and an unrelated key. Choosing
    // must empty "params", since w belongs to "bbands", and must leave "scale" alone.
    editor->setText(QStringLiteral("{\"indicator\": \"bbands\", \"params\": {\"w\": 20}, \"scale\": 100}"));
    ip->choose(QStringLiteral("rsi"));
    EXPECT_EQ(editor->text(), QStringLiteral("{\n \"indicator\": \"rsi\",\n \"params\": {},\n \"scale\": 100\n}"));
    EXPECT_EQ(ip->current(), QStringLiteral("rsi"));
    EXPECT_EQ(ip->select()->shownLabel(), QStringLiteral("rsi"));
    EXPECT_FALSE(editor->editor()->textCursor().hasSelection());

    // A request that is not an object: the toast, nothing changes.
    for (const QString& broken : {QStringLiteral("{\"indicator\": "), QStringLiteral("[1, 2]")}) {
        // The first text is cut off and the second is valid JSON but a list; neither has a place
        // for the chosen name.
        editor->setText(broken);
        // Emptied in each pass, so that the toast found below comes from this choice.
        b.f.rec.toasts.clear();
        ip->choose(QStringLiteral("sma"));
        EXPECT_EQ(editor->text(), broken);
        ASSERT_TRUE(b.f.rec.lastToast());
        EXPECT_EQ(b.f.rec.lastToast()->text, QStringLiteral("Fix the JSON first."));
        EXPECT_EQ(b.f.rec.lastToast()->tone, BqTone::bad);
        // The picker keeps its last good choice while the text cannot be read.
        EXPECT_EQ(ip->current(), QStringLiteral("rsi"));
    }

    auto* rep = new WorkbenchScreen(*b.f.ctl, replay());
    Shown c(rep);
    auto* sp = pickerOf<StrategyPicker>(rep);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(waitFor([&] { return sp->loaded(); }));
    BqTextArea* request = rep->bench()->editor();
    // The strategy's name sits one level deeper than the indicator's, and its parameters are reset
    // with it: width 9 goes, while "fill" stays.
    request->setText(QStringLiteral("{\"strategy\": {\"name\": \"iron_condor\", \"params\": {\"width\": 9}}, \"fill\": {\"kind\": \"mid\"}}"));
    sp->choose(QStringLiteral("straddle"));
    EXPECT_EQ(decodeJson(request->text().toStdString()),
              decodeJson(R"({"strategy": {"name": "straddle", "params": {}}, "fill": {"kind": "mid"}})"));
    // An empty "params" shows the description alone; an empty description object no line.
    EXPECT_EQ(sp->line(), QStringLiteral("Long ATM straddle."));
    EXPECT_TRUE(showsText(sp, QStringLiteral("Long ATM straddle.")));
    sp->choose(QStringLiteral("bare"));
    EXPECT_EQ(sp->line(), QString());
    request->setText(QStringLiteral("nope"));
    b.f.rec.toasts.clear();
    sp->choose(QStringLiteral("straddle"));
    EXPECT_EQ(request->text(), QStringLiteral("nope"));
    ASSERT_TRUE(b.f.rec.lastToast());
    EXPECT_EQ(b.f.rec.lastToast()->text, QStringLiteral("Fix the JSON first."));
    EXPECT_EQ(sp->current(), QStringLiteral("bare"));
}

TEST(ConsoleModulePickers, CurrentChoiceFromTheRequest) {
    struct Case {
        const char* request;
        std::optional<QString> indicator, strategy;
    };
    // A number as indicator is read as the text "5". A strategy counts only as an object with a
    // name, so an object without one and a bare string both give no choice.
    const std::vector<Case> cases = {
        {R"({"inputs": {}})", std::nullopt, std::nullopt},
        {R"({"indicator": 5, "strategy": {"params": {}}})", QStringLiteral("5"), std::nullopt},
        {R"({"strategy": "straddle"})", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
    };
    Bed b;
    for (const Case& c : cases) {
        // The pickers keep a pointer to the editor. Declared first, it is destroyed last and
        // outlives them.
        BqTextArea editor(QStringLiteral("Request"), 3, 3);
        editor.setText(QString::fromUtf8(c.request));
        IndicatorPicker ip(*b.f.ctl, &editor);
        StrategyPicker sp(*b.f.ctl, &editor);
        ASSERT_TRUE(waitFor([&] { return ip.loaded() && sp.loaded(); }));
        EXPECT_EQ(ip.current(), c.indicator) << c.request;
        EXPECT_EQ(sp.current(), c.strategy) << c.request;
        // Even the indicator "5" has no label, because the module list has no such entry to mark.
        EXPECT_EQ(ip.select()->shownLabel(), QString()) << c.request;
    }
}

TEST(ConsoleModulePickers, FailedLoadGivesEmptyChoices) {
    Firm f;
    f.hosted.answer("GET", kModules, 500, Json{{"error", "down"}});
    // Without this the pickers could be given the outcome of the start's own load instead of the
    // 500 set above.
    f.ctl->invalidate(QStringLiteral("modules-live"));
    BqTextArea editor(QStringLiteral("Request"), 3, 3);
    editor.setText(QStringLiteral("{\"indicator\": \"sma\", \"strategy\": {\"name\": \"x\"}}"));
    IndicatorPicker ip(*f.ctl, &editor);
    StrategyPicker sp(*f.ctl, &editor);
    // A failed load also counts as loaded; otherwise this wait would run out.
    ASSERT_TRUE(waitFor([&] { return ip.loaded() && sp.loaded(); }));
    EXPECT_TRUE(ip.names().empty());
    EXPECT_TRUE(sp.builtins().empty());
    // The request names "sma", but with no choices there is nothing to mark. The failure stays
    // quiet, without a toast.
    EXPECT_EQ(ip.select()->shownLabel(), QString());
    EXPECT_EQ(sp.line(), QString());
    EXPECT_TRUE(f.rec.toasts.empty());
}

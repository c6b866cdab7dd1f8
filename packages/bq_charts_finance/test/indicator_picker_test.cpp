// The indicator picker over the engine library's catalogue and over a small
// catalogue of its own: selection, groups, search, checks and the awaitable.
#include "study_test_util.h"

#include <bq_charts_finance/indicator_picker.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/overlay.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

using namespace bq_charts_finance;

namespace {

// Builds one catalogue entry for MemoryBackend. Inputs and parameters vary by test case, while the
// output is a single "real". The flags default to 1; WMA passes 0, and its description in the rows
// test then has no sentence about live updates.
TaFunctionInfo fn(int index, const char* name, const char* group, const char* label, std::vector<QString> inputs,
                  std::vector<TaParamInfo> params = {}, int flags = 1) {
    TaFunctionInfo f;
    f.index = index;
    f.name = QString::fromLatin1(name);
    f.group = QString::fromLatin1(group);
    f.label = QString::fromLatin1(label);
    f.inputs = std::move(inputs);
    f.params = std::move(params);
    f.outputs = {{QStringLiteral("real")}};
    f.flags = flags;
    return f;
}

// A catalogue in memory; "WMA"'s look-back fails.
class MemoryBackend final : public TaBackend {
public:
    MemoryBackend() {
        const QString c = QStringLiteral("close");
        // The three numbers are default, minimum and maximum, so this parameter starts at 14 and
        // has the limits 2 and 100000. Confirming with 14 untouched leaves it out of the chosen
        // parameters.
        const TaParamInfo period{QStringLiteral("timeperiod"), QStringLiteral("int"), 14, 2, 100000};
        // The order matters, because search results are expected in it: AVGX stands after SMA, WMA
        // and BIG, so a search for "aVer" lists it last although its label sorts first. ADD and
        // SQRT stand for the mathematical groups that get no row, SPREADQ for inputs that need
        // quotes, BIG for limits too large to print, and ODD for a group the picker has no row
        // for.
        fns_ = {
            fn(0, "RSI", "Momentum Indicators", "Relative Strength Index", {c}, {period}),
            fn(1, "SMA", "Overlap Studies", "Simple Moving Average", {c}, {period}),
            fn(2, "WMA", "Overlap Studies", "Weighted Moving Average", {c}, {period}, 0),
            fn(3, "ADD", "Math Operators", "Vector Arithmetic Add", {QStringLiteral("x0"), QStringLiteral("x1")}),
            fn(4, "SQRT", "Math Transform", "Vector Square Root", {QStringLiteral("x0")}),
            fn(5, "SPREADQ", "Quant Features", "Quoted spread", {QStringLiteral("bid"), QStringLiteral("ask")}),
            fn(6, "CDLDOJI", "Pattern Recognition", "Doji", {QStringLiteral("open"), c}),
            fn(7, "BIG", "Quant Features", "Average of a huge window", {c},
               {{QStringLiteral("window_size"), QStringLiteral("int"), 20, -1e12, 1e9},
                {QStringLiteral("k"), QStringLiteral("real"), 0.5, 0, 1},
                {QStringLiteral("matype"), QStringLiteral("matype"), 0, 0, 8}}),
            fn(8, "AVGX", "Overlap Studies", "Another average", {c}),
            fn(9, "ODD", "Unknown Group", "Only by search", {c}),
        };
    }
    const std::vector<TaFunctionInfo>& functions() override { return fns_; }
    // Scans for the exact name and answers a pointer into fns_. The vector is filled in the
    // constructor and not changed afterwards, so the pointer holds as long as the backend does. An
    // unknown name such as "GONE" gives a null pointer.
    const TaFunctionInfo* find(const QString& name) override {
        for (const auto& f : fns_)
            if (f.name == name) return &f;
        return nullptr;
    }
    QString label() const override { return QStringLiteral("Engine 1.2 on this machine"); }
    // This backend has metadata only, so both computing and streaming throw. The picker tests must
    // pass without any study being calculated.
    std::vector<std::vector<double>> computeSync(const QString&, const TaInputs&, const TaParams&) override {
        throw TaException(-2, QStringLiteral("not here"));
    }
    // The parameters are ignored: 13 comes back for any name but WMA. The exception for WMA lets a
    // test check that a failed look-back costs the description one sentence and not the whole
    // selection.
    int lookback(const QString& name, const TaParams&) override {
        if (name == QStringLiteral("WMA")) throw TaException(-3, QStringLiteral("no look-back"));
        return 13;
    }
    std::unique_ptr<TaStream> stream(const QString&, int, const TaParams&) override {
        throw TaException(-2, QStringLiteral("not here"));
    }

private:
    std::vector<TaFunctionInfo> fns_;
};

// Two fields are needed because an empty choice is ambiguous: called tells a callback that
// answered nothing from one that has not run yet, as after a refused confirm.
struct Result {
    bool called = false;
    std::optional<StudyChoice> choice;
};

// The result is shared with the picker's callback, so it stays valid when this struct is moved out
// of open(). The picker is declared last and therefore destroyed first.
struct Opened {
    std::shared_ptr<Result> result = std::make_shared<Result>();
    std::unique_ptr<IndicatorPicker> picker;
};

// Creates the picker without an overlay or a window, with a callback that records the answer. With
// no initial choice it opens to add an indicator, with one it opens to edit it; quotes tells it
// whether bid and ask data exist.
Opened open(std::shared_ptr<TaBackend> b, std::optional<StudyChoice> initial = std::nullopt, bool quotes = false) {
    Opened o;
    // The callback captures this copy of the shared pointer, not a reference to the local o, which
    // is gone or moved from once the function returns.
    auto r = o.result;
    o.picker = std::make_unique<IndicatorPicker>(std::move(b), std::move(initial), quotes,
                                                 [r](std::optional<StudyChoice> c) {
                                                     r->called = true;
                                                     r->choice = std::move(c);
                                                 });
    o.picker->resize(980, 640);
    return o;
}

// Turns the listed pointers into names so that a failed comparison prints readable text. The order
// is kept, since the tests check it too.
QStringList names(const std::vector<const TaFunctionInfo*>& l) {
    QStringList out;
    for (const auto* f : l) out << f->name;
    return out;
}

}  // namespace

TEST(IndicatorPicker, OpensOnRsiWithThePopularList) {
    auto b = study_test::engine();
    auto o = open(b);
    IndicatorPicker& p = *o.picker;
    ASSERT_NE(p.selected(), nullptr);
    EXPECT_EQ(p.selected()->name, QStringLiteral("RSI"));
    EXPECT_EQ(p.paramField(QStringLiteral("timeperiod"))->text(), QStringLiteral("14"));
    EXPECT_EQ(p.chosenPlace(), StudyPlace::pane);
    EXPECT_EQ(p.highlightedGroup(), QStringLiteral("Popular"));
    EXPECT_EQ(p.title(), QStringLiteral("Add an indicator"));
    EXPECT_EQ(p.confirmButton()->label(), QStringLiteral("Add to chart"));
    EXPECT_EQ(p.countLine(), QString::number(b->functions().size()) + QStringLiteral(" functions \u00b7 ") + b->label());
    // The expected list is built from what the linked engine really offers: names it lacks are
    // skipped and the order of the table is kept. The test thus holds for an engine without, say,
    // SUPERTREND.
    QStringList popular;
    for (const char* n : {"SMA", "EMA", "BBANDS", "VWAP", "RSI", "MACD", "ATR", "STOCH", "ADX", "OBV", "KC",
                          "SUPERTREND", "ICHIMOKU", "SAR", "CCI", "MFI"})
        if (b->find(QString::fromLatin1(n))) popular << QString::fromLatin1(n);
    EXPECT_EQ(names(p.listed()), popular);
    // The count beside Popular is the size of the fixed table, 16 names, whether or not the engine
    // has all of them.
    EXPECT_EQ(p.groupRows().front(), (std::pair<QString, int>{QStringLiteral("Popular"), 16}));
    // Only the beginning is compared, so further text may follow these sentences without breaking
    // the test.
    EXPECT_TRUE(p.description().startsWith(QStringLiteral("Inputs: close. First value after 14 bars (default "
                                                            "parameters). Updates bar by bar on live data.")))
        << p.description().toStdString();
    // Confirming at the defaults gives an empty parameter map.
    p.confirm();
    // The callback has to run inside confirm(): no event loop turns between that call and this
    // check.
    ASSERT_TRUE(o.result->called);
    ASSERT_TRUE(o.result->choice);
    EXPECT_EQ(*o.result->choice, StudyChoice(QStringLiteral("RSI"), {}, StudyPlace::pane));
}

TEST(IndicatorPicker, GroupsSearchAndRows) {
    auto o = open(std::make_shared<MemoryBackend>());
    IndicatorPicker& p = *o.picker;
    // Popular keeps its count of 16 though only two of its names exist here.
    EXPECT_EQ(names(p.listed()), (QStringList{"SMA", "RSI"}));
    // The rows follow the picker's own order, not the catalogue's: Overlap Studies comes before
    // Momentum Indicators although RSI is the first entry. Overlap Studies counts SMA, WMA and
    // AVGX, Quant Features counts SPREADQ and BIG. The two mathematical groups and "Unknown Group"
    // have no row.
    const std::vector<std::pair<QString, int>> groups = {{"Popular", 16},
                                                        {"Overlap Studies", 3},
                                                        {"Momentum Indicators", 1},
                                                        {"Quant Features", 2},
                                                        {"Pattern Recognition", 1}};
    EXPECT_EQ(p.groupRows(), groups);
    // A search matches name or label in any case, in catalogue order, never
    // the mathematical groups; a group unknown to the table is found by search.
    p.searchField()->setText(QStringLiteral("aVer"));
    // None of the four names contains the text, so these hits come from the labels, for example
    // "Simple Moving Average" and "Another average".
    EXPECT_EQ(names(p.listed()), (QStringList{"SMA", "WMA", "BIG", "AVGX"}));
    EXPECT_EQ(p.highlightedGroup(), QString());
    p.searchField()->setText(QStringLiteral("o"));
    // The label "Vector Square Root" does contain an "o", so SQRT is missing here because of its
    // group and not because the text fails to match.
    EXPECT_FALSE(names(p.listed()).contains(QStringLiteral("SQRT")));
    EXPECT_TRUE(names(p.listed()).contains(QStringLiteral("ODD")));
    p.searchField()->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(p.listed().empty());
    // Blanks only: the current group's list, and no row highlighted.
    p.searchField()->setText(QStringLiteral("   "));
    EXPECT_EQ(names(p.listed()), (QStringList{"SMA", "RSI"}));
    EXPECT_EQ(p.highlightedGroup(), QString());
    // A click on a group clears the search and lists the group by label.
    p.groupRow(QStringLiteral("Overlap Studies"))->activate();
    EXPECT_EQ(p.searchField()->text(), QString());
    EXPECT_EQ(p.currentGroup(), QStringLiteral("Overlap Studies"));
    EXPECT_EQ(p.highlightedGroup(), QStringLiteral("Overlap Studies"));
    // The group view sorts, unlike the search: the catalogue has these as SMA, WMA, AVGX, but
    // "Another average" comes before "Simple Moving Average".
    EXPECT_EQ(names(p.listed()), (QStringList{"AVGX", "SMA", "WMA"}));
    // A click on a row selects it with its defaults; a failing look-back
    // leaves out its sentence only.
    p.functionRow(QStringLiteral("WMA"))->activate();
    EXPECT_EQ(p.selected()->name, QStringLiteral("WMA"));
    // The group decides the place offered first: an overlap study starts on the price pane, while
    // RSI in the first test starts in its own pane.
    EXPECT_EQ(p.chosenPlace(), StudyPlace::overlay);
    // Two sentences are absent for two reasons: the look-back threw, and WMA is the entry with
    // flags 0, so nothing is said about live updates.
    EXPECT_EQ(p.description(), QStringLiteral("Inputs: close."));
    // A pattern offers markers only; the others the two panes.
    p.groupRow(QStringLiteral("Pattern Recognition"))->activate();
    p.functionRow(QStringLiteral("CDLDOJI"))->activate();
    ASSERT_EQ(p.placeOptions().size(), 1u);
    EXPECT_EQ(p.placeOptions()[0].second, QStringLiteral("Markers on the bars"));
    EXPECT_EQ(p.chosenPlace(), StudyPlace::markers);
    // The row is activated a second time while already selected, before moving on. The choice of
    // SMA afterwards must bring back both places, so the markers option may not stick.
    p.functionRow(QStringLiteral("CDLDOJI"))->activate();
    p.groupRow(QStringLiteral("Popular"))->activate();
    p.functionRow(QStringLiteral("SMA"))->activate();
    ASSERT_EQ(p.placeOptions().size(), 2u);
    EXPECT_EQ(p.placeOptions()[0].second, QStringLiteral("On the price pane"));
    EXPECT_EQ(p.placeOptions()[1].second, QStringLiteral("In its own pane"));
    // The entries of the choice run parallel to placeOptions(), so index 1 is "In its own pane".
    p.placeChoice()->entries()[1]->activate();
    EXPECT_EQ(p.chosenPlace(), StudyPlace::pane);
    // Blanks around a number are ignored on confirm. 30 differs from the default of 14, so it
    // appears in the chosen parameters below.
    p.paramField(QStringLiteral("timeperiod"))->setText(QStringLiteral(" 30 "));
    p.confirm();
    ASSERT_TRUE(o.result->choice);
    EXPECT_EQ(*o.result->choice, StudyChoice(QStringLiteral("SMA"), {{QStringLiteral("timeperiod"), 30}}, StudyPlace::pane));
}

TEST(IndicatorPicker, ParametersAreCheckedOnConfirm) {
    // The initial choice sets only k. The other fields must fall back to the catalogue's defaults,
    // so window_size shows 20 while k shows 0.25 instead of 0.5.
    auto o = open(std::make_shared<MemoryBackend>(), StudyChoice(QStringLiteral("BIG"), {{QStringLiteral("k"), 0.25}}));
    IndicatorPicker& p = *o.picker;
    EXPECT_EQ(p.title(), QStringLiteral("Edit indicator"));
    EXPECT_EQ(p.confirmButton()->label(), QStringLiteral("Apply"));
    EXPECT_EQ(p.currentGroup(), QStringLiteral("Quant Features"));
    EXPECT_EQ(p.paramField(QStringLiteral("window_size"))->text(), QStringLiteral("20"));
    EXPECT_EQ(p.paramField(QStringLiteral("k"))->text(), QStringLiteral("0.25"));
    // The underscore becomes a blank and the first letter a capital; in the same way "k" becomes
    // "K" in the error text further down.
    EXPECT_EQ(IndicatorPicker::paramLabel(QStringLiteral("window_size")), QStringLiteral("Window size"));
    // Limits as large as -1e12 and 1e9 are printed as "any". This concerns the text alone: the
    // limits still apply, as -2e12 shows below.
    EXPECT_EQ(IndicatorPicker::noteFor(p.selected()->params[0]), QStringLiteral("default 20 \u00b7 any to any"));
    EXPECT_EQ(IndicatorPicker::noteFor(p.selected()->params[1]), QStringLiteral("default 0.5 \u00b7 0 to 1"));
    // A parameter of type matype gets the list of its values in place of the default and range,
    // though it has both: 0, and 0 to 8.
    EXPECT_EQ(IndicatorPicker::noteFor(p.selected()->params[2]),
              QStringLiteral("0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3"));
    const QString wholeError = QStringLiteral("Window size: a whole number from any to any");
    // The four texts fail in different ways: a fraction, no number, an empty field, and a whole
    // number below the minimum of -1e12. They share one message, and the callback must not run for
    // any of them.
    for (const char* text : {"20.5", "twenty", "", "-2e12"}) {
        p.paramField(QStringLiteral("window_size"))->setText(QString::fromLatin1(text));
        p.confirm();
        EXPECT_FALSE(o.result->called) << text;
        EXPECT_EQ(p.errorText(), wholeError) << text;
        EXPECT_EQ(p.paramField(QStringLiteral("window_size"))->text(), QString::fromLatin1(text));  // kept
    }
    // Exponent notation counts as a whole number when its value is one: "1e3" is read as 1000. The
    // error that follows names K, which shows that this field passed.
    p.paramField(QStringLiteral("window_size"))->setText(QStringLiteral("1e3"));
    p.paramField(QStringLiteral("k"))->setText(QStringLiteral("1.5"));
    p.confirm();
    EXPECT_EQ(p.errorText(), QStringLiteral("K: a number from 0 to 1"));
    // The limits are inclusive, so 1 is accepted with a maximum of 1, where 1.5 was refused.
    p.paramField(QStringLiteral("k"))->setText(QStringLiteral("1"));
    p.confirm();
    ASSERT_TRUE(o.result->choice);
    // Only values that differ from their defaults are handed over: 1000 against 20 and 1 against
    // 0.5. The matype field still holds its default 0 and is left out.
    EXPECT_EQ(*o.result->choice, StudyChoice(QStringLiteral("BIG"),
                                             {{QStringLiteral("window_size"), 1000}, {QStringLiteral("k"), 1}},
                                             StudyPlace::pane));
}

TEST(IndicatorPicker, QuotedFunctionsNeedQuotes) {
    auto o = open(std::make_shared<MemoryBackend>(), StudyChoice(QStringLiteral("SPREADQ")));
    IndicatorPicker& p = *o.picker;
    // The row cannot be tapped, yet an initial choice can still select the function. That is why
    // the button and confirm() need their own check.
    EXPECT_FALSE(p.functionRow(QStringLiteral("SPREADQ"))->hasTap());
    // BIG is in the same group but reads only the close, so the block applies to the function and
    // not to the group.
    EXPECT_TRUE(p.functionRow(QStringLiteral("BIG"))->hasTap());
    EXPECT_FALSE(p.confirmButton()->isActive());
    EXPECT_TRUE(p.description().endsWith(QStringLiteral("Needs data this chart does not have (a second series or quotes).")));
    // Called directly, past the inactive button: confirm() itself must refuse and leave the
    // callback alone.
    p.confirm();
    EXPECT_FALSE(o.result->called);
    auto q = open(std::make_shared<MemoryBackend>(), StudyChoice(QStringLiteral("SPREADQ")), true);
    EXPECT_TRUE(q.picker->confirmButton()->isActive());
    EXPECT_TRUE(q.picker->functionRow(QStringLiteral("SPREADQ"))->hasTap());
    // An initial choice the catalogue lacks selects nothing.
    auto none = open(std::make_shared<MemoryBackend>(), StudyChoice(QStringLiteral("GONE")));
    // find() gives a null pointer for this name, so there is no selection, and the group falls
    // back to Popular instead of being empty.
    EXPECT_EQ(none.picker->selected(), nullptr);
    EXPECT_EQ(none.picker->currentGroup(), QStringLiteral("Popular"));
}

// The awaitable on the window's overlay stack: Escape answers nothing, a
// confirmation answers the choice; nothing blocks in between.
TEST(IndicatorPicker, AwaitableOnTheOverlayStack) {
    QWidget window;
    window.resize(1200, 800);
    window.show();
    auto b = std::make_shared<MemoryBackend>();
    // The layer is expected right after the start, with no event loop turn between, so the picker
    // must be pushed before the task first suspends.
    auto first = bq::testing::start(showIndicatorPicker(&window, b, std::nullopt));
    ASSERT_EQ(BqOverlayStack::of(&window)->layers().size(), 1u);
    BqOverlayLayer* layer = BqOverlayStack::of(&window)->top();
    // inset 32 from a 1200 × 800 window, at most 980 × 640
    EXPECT_EQ(layer->content()->geometry(), QRect(110, 80, 980, 640));  // centred
    window.resize(700, 500);
    // An inset of 32 on both sides leaves 700 - 64 = 636 by 500 - 64 = 436, both under the
    // maximum, so the inset now sets the size. The check waits because the new geometry may need
    // the event loop.
    EXPECT_TRUE(bq::testing::waitFor([&] { return layer->content()->geometry() == QRect(32, 32, 636, 436); }, 2000));
    EXPECT_FALSE(first.done());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes straight to the layer, so the test does not depend on which widget has the
    // focus. The empty answer below means the picker was dismissed.
    QApplication::sendEvent(layer, &esc);
    EXPECT_FALSE(first.finish(5000).has_value());

    // Both the period of 5 and the separate pane differ from what SMA starts with. Getting an
    // equal choice back without an edit shows that period and place are carried in and out again.
    const StudyChoice initial(QStringLiteral("SMA"), {{QStringLiteral("timeperiod"), 5}}, StudyPlace::pane);
    auto second = bq::testing::start(showIndicatorPicker(&window, b, initial));
    ASSERT_TRUE(bq::testing::waitFor([&] { return BqOverlayStack::of(&window)->layers().size() == 1; }, 2000));
    auto* picker = BqOverlayStack::of(&window)->top()->findChild<IndicatorPicker*>();
    ASSERT_NE(picker, nullptr);
    picker->confirmButton()->activate();
    const auto chosen = second.finish(5000);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, initial);
    // The answer may arrive before the layer has left the stack, so its removal is waited for and
    // not checked at once.
    EXPECT_TRUE(bq::testing::waitFor([&] { return BqOverlayStack::of(&window)->layers().empty(); }, 2000));
    // Without a context or a backend nothing is shown and nothing chosen.
    EXPECT_FALSE(bq::testing::run(showIndicatorPicker(nullptr, b, std::nullopt), 2000).has_value());
    // A missing backend must end the task with an empty answer and leave no layer behind, which
    // the next line checks. A task that stayed suspended would run into the limit of 2000 ms.
    EXPECT_FALSE(bq::testing::run(showIndicatorPicker(&window, nullptr, std::nullopt), 2000).has_value());
    EXPECT_TRUE(BqOverlayStack::of(&window)->layers().empty());
}

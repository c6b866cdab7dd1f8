// The research registry's readers, date label, label tables, chips and caveat.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimeZone>

#include <bq_desk/research/research_parts.h>

using namespace bq::gd::research;
using bq_core::Json;

namespace {

// Pins the process's zone for one test and puts the old one back.
class ZonePin {
public:
    // Both members read TZ before the body overwrites it. qgetenv gives an empty array for an
    // unset variable as well as for an empty one, so had_ is what keeps the two cases apart.
    explicit ZonePin(const char* zone) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // The C library caches the zone; tzset makes it read TZ again, so local times in the test
        // follow the pinned zone.
        tzset();
    }
    ~ZonePin() {
        // A variable that was unset is removed, not set to empty: an empty TZ would leave the
        // process in UTC, not in its system zone.
        if (had_) qputenv("TZ", old_);
        else qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

}  // namespace

TEST(ResearchParts, Readers) {
    EXPECT_EQ(s(Json()), QString());
    EXPECT_EQ(s(Json("a b")), QStringLiteral("a b"));
    EXPECT_EQ(s(Json(12)), QStringLiteral("12"));
    EXPECT_EQ(s(Json(true)), QStringLiteral("true"));
    EXPECT_TRUE(m(Json::array({1})).is_object() && m(Json::array({1})).empty());
    EXPECT_EQ(m(Json{{"k", 2}})["k"], 2);
    EXPECT_TRUE(l(Json{{"k", 2}}).is_array() && l(Json{{"k", 2}}).empty());
    EXPECT_TRUE(l(Json()).empty());
    EXPECT_EQ(l(Json::array({1, 2})).size(), 2u);
}

TEST(ResearchParts, DateLabels) {
    // Lives to the end of the test, so the zone holds for the whole loop below. The case without
    // an offset depends on it: New York is five hours behind UTC in December.
    const ZonePin pin("America/New_York");
    struct Case {
        Json value;
        const char* label;
    };
    // An offset is taken to UTC before the day is read: 10:00+09:00 on 9 January is 01:00 UTC,
    // still the 9th, while 22:00-05:00 is 03:00 UTC on the next day. Text that is no date is
    // expected back unchanged.
    const Case cases[] = {
        {"2026-12-04", "4 Dec 2026"},            // a day: midnight UTC
        {"2026-12-04T23:30:00Z", "4 Dec 2026"},  // UTC as given
        {"2026-12-04T22:00:00", "5 Dec 2026"},   // local (New York): 03:00 UTC the next day
        {"2026-12-04T22:00:00-05:00", "5 Dec 2026"},
        {"2026-01-09T10:00:00+09:00", "9 Jan 2026"},
        {"", "not run yet"},
        {Json(), "not run yet"},
        {"soon", "soon"},
        {"2026-13-04", "2026-13-04"},  // ten characters that are no day
    };
    for (const Case& c : cases) EXPECT_EQ(date(c.value), QString::fromUtf8(c.label)) << c.value.dump();
}

TEST(ResearchParts, VerdictStatusAndAreaTables) {
    for (const BqTokens* t : {&BqTokens::dark(), &BqTokens::light()}) {
        struct Verdict {
            const char* verdict;
            const char* label;
            QColor color;
            const char* explainer;
        };
        // The "idea" colour is a fixed pair, one per scheme, not a token. A key outside the table
        // is expected back as its own label, in ink2 and with an empty explainer; "no_edge" shares
        // ink2, so the colour alone does not mark an unknown key.
        const Verdict verdicts[] = {
            {"edge", "Edge", t->ok, "We measured an edge and it held on data kept aside."},
            {"promising", "Promising", t->accent, "A good sign, but it needs more data before we trust it."},
            {"no_edge", "No edge", t->ink2, "We tested it and the edge is not there."},
            {"idea", "Idea", t->isDark ? QColor("#B79BFF") : QColor("#6A3FD0"), "Not tested yet: something worth exploring."},
            {"maybe_later", "maybe_later", t->ink2, ""},
            {"", "", t->ink2, ""},
        };
        for (const Verdict& v : verdicts) {
            const QString key = QString::fromUtf8(v.verdict);
            EXPECT_EQ(verdictLabel(key), QString::fromUtf8(v.label)) << v.verdict;
            EXPECT_EQ(verdictColor(*t, key), v.color) << v.verdict;
            EXPECT_EQ(verdictExplainer(key), QString::fromUtf8(v.explainer)) << v.verdict;
        }
        struct Status {
            const char* status;
            const char* label;
            QColor color;
        };
        // The key "idea" reads "Not started" here but "Idea" among the verdicts, so the two tables
        // must stay apart. An unknown status keeps its key as label and is muted, like "done".
        const Status statuses[] = {
            {"running", "Running", t->accent}, {"rerun_due", "Re-run due", t->warn}, {"done", "Done", t->muted},
            {"idea", "Not started", t->muted}, {"paused", "paused", t->muted},
        };
        for (const Status& st : statuses) {
            EXPECT_EQ(statusLabel(QString::fromUtf8(st.status)), QString::fromUtf8(st.label));
            EXPECT_EQ(statusColor(*t, QString::fromUtf8(st.status)), st.color) << st.status;
        }
    }
    const std::pair<const char*, const char*> areas[] = {
        {"trading", "Trading idea"},        {"execution", "Getting fills"},     {"forecasting", "Forecasting"},
        {"validation", "Checking our numbers"}, {"compute", "Compute benchmark"}, {"macro", "macro"},
    };
    for (const auto& [area, label] : areas) EXPECT_EQ(areaLabel(QString::fromUtf8(area)), QString::fromUtf8(label));
}

TEST(ResearchParts, ChipsAndCaveat) {
    const BqTokens& t = BqTokens::light();
    // Chips live in a row: a widget of its own is hidden until shown.
    QWidget row;
    // The chips are declared after the row and so are destroyed first; a deleted child leaves its
    // parent, and the row does not delete it again.
    std::unique_ptr<Chip> verdict(verdictChip(t, QStringLiteral("promising"), &row));
    EXPECT_EQ(verdict->label(), QStringLiteral("Promising"));
    EXPECT_EQ(verdict->color(), t.accent);
    EXPECT_TRUE(verdict->filled());
    std::unique_ptr<Chip> status(statusChip(t, QStringLiteral("rerun_due"), &row));
    EXPECT_EQ(status->label(), QStringLiteral("Re-run due"));
    EXPECT_EQ(status->color(), t.warn);
    EXPECT_FALSE(status->filled());
    EXPECT_GT(status->sizeHint().width(), status->sizeHint().height());
    // The row is never shown, so isVisible would be false for each chip; isHidden tells whether
    // the chip itself was hidden.
    EXPECT_FALSE(status->isHidden());
    // A study without a verdict or a status key: no blank chip.
    std::unique_ptr<Chip> none(verdictChip(t, QString(), &row));
    EXPECT_TRUE(none->isHidden());
    std::unique_ptr<Chip> noStatus(statusChip(t, QString(), &row));
    EXPECT_TRUE(noStatus->isHidden());

    // Braces are needed: with round brackets this line would declare a function instead of a
    // widget.
    Caveat empty{QString()};
    EXPECT_EQ(empty.maximumSize(), QSize(0, 0));
    EXPECT_TRUE(empty.isHidden());
    Caveat some{QStringLiteral("Two weeks of data.")};
    EXPECT_EQ(some.shownText(), QStringLiteral("Caveat: Two weeks of data."));
    EXPECT_GT(some.sizeHint().height(), 0);
}

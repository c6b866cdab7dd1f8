/*
 * Builds the page for one study from its JSON, and holds the text helpers and the report link
 * check that the page uses. The view is filled in its constructor, in one of three states: an
 * error note, a loading line, or the full page. For the full page, build() runs one add method per
 * part, and each appends its widgets to the same column, so the order of the calls is the order on
 * the page. Along the way the methods record the sections, tables, charts and history texts they
 * made, and the lookup methods read those records or the widget tree.
 */
#include <bq_desk/research/study_view.h>

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <bq_core/json_member.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <bq_desk/research/research_chart.h>
#include <bq_desk/research/research_parts.h>
#include <bq_desk/research/study_blocks.h>
#include <bq_platform/platform.h>

namespace bq::gd::research {

namespace {

const QString kDot = QStringLiteral("  \u00B7  ");

using bq_core::objectsOf;

// A list of texts: every element as its text.
QStringList texts(const Json& value) {
    // Each element passes through s(), so a list that mixes numbers and strings still gives a
    // plain list of texts, in the order of the JSON.
    QStringList out;
    for (const Json& e : l(value)) out << s(e);
    return out;
}

// Returns a style function rather than a finished style: TextLine keeps the function and can ask
// it again with the current token set, so the muted colour is not fixed when the page is built.
StyleOf muted14() {
    return [](const BqTokens& t) { return t.text(14, {.color = t.muted, .height = 1.45}); };
}

// Lays the items out in a flow layout, centred against each other. The items come without a parent
// and belong to the returned widget once they are in its layout. The header chips use the default
// gap of 8, the report buttons pass 12.
QWidget* wrapRow(const std::vector<QWidget*>& items, double gap = 8) {
    auto* w = new QWidget;
    auto* flow = new BqFlowLayout(w, gap, 8, BqFlowLayout::Align::center);
    for (QWidget* i : items) flow->addWidget(i);
    return w;
}

// The verdict box: the verdict's colour at 12 % (7 % light) behind, its border at 35 %.
class VerdictBox : public QWidget {
public:
    VerdictBox(const QString& verdict, const QString& line, QWidget* parent = nullptr)
        : QWidget(parent), verdict_(verdict) {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(bqIntPx(18), bqIntPx(14), bqIntPx(18), bqIntPx(14));
        col->setSpacing(bqIntPx(6));
        // The style function below outlives this constructor, so it captures a copy of the verdict
        // and not the reference parameter. A verdict whose colour is ink2 gets its title in ink
        // instead, the same rule as the title of a ResultBox.
        const QString v = verdict;
        col->addWidget(new TextLine(QStringLiteral("Verdict: ") + verdictLabel(verdict), [v](const BqTokens& t) {
            const QColor c = verdictColor(t, v);
            return t.text(17, {.color = c == t.ink2 ? t.ink : c, .height = 1.35, .w = 700});
        }));
        col->addWidget(new TextLine(line, [](const BqTokens& t) { return t.text(17, {.height = 1.45}); }, true));
        col->addWidget(new TextLine(verdictExplainer(verdict), muted14()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The tokens and the verdict's colour are looked up at every paint, so no colour is stored
        // in the box; only the verdict text is kept.
        const BqTokens& t = BqTokens::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = verdictColor(t, verdict_);
        QColor edge = fill;
        fill.setAlphaF(t.isDark ? 0.12 : 0.07);
        edge.setAlphaF(0.35);
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        const double r = bqPx(8);
        // The 1-pixel pen is centred on the outline, so the outline is moved in by half a pixel.
        // In a box 200 wide it runs from 0.5 to 199.5 and the stroke covers 0 to 200; without the
        // inset, half of the border would be cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    }

private:
    QString verdict_;
};

// A column of widgets with no margins.
QWidget* column(const std::vector<QWidget*>& items, double spacing) {
    // The layout is installed on the new widget, so each added item becomes its child and is
    // deleted with it. An empty list gives an empty widget, not null, and callers can add the
    // result without a check.
    auto* w = new QWidget;
    auto* c = new QVBoxLayout(w);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(bqIntPx(spacing));
    for (QWidget* i : items) c->addWidget(i);
    return w;
}

}  // namespace

// ---- texts ------------------------------------------------------------------

QString studyMetaLine(const Json& study) {
    // The verdict decides which date is shown: an "idea" has not been run, so it gets "Added" with
    // the created date, and any other verdict gets "Last run". The date part is there in both
    // cases; owner and agent are left out when empty. With an owner and no agent the line has two
    // parts and one dot between them.
    const Json& dates = m(key(study, "dates"));
    QStringList items;
    if (s(key(study, "verdict")) == u"idea")
        items << QStringLiteral("Added ") + date(key(dates, "created"));
    else
        items << QStringLiteral("Last run ") + date(key(dates, "last_run"));
    const QString owner = s(key(study, "owner"));
    if (!owner.isEmpty()) items << QStringLiteral("Owner: ") + owner;
    const QString agent = s(key(study, "agent"));
    if (!agent.isEmpty()) items << QStringLiteral("Run by: ") + agent;
    return items.join(kDot);
}

// The range depends on "from": without it, "to" is ignored. A "from" without a "to" reads as open,
// "<from> to today". The held-back date is independent of both, so the full text is "<from> to
// <to>, held back from <date>", and with no dates at all it is empty, which makes its KeyValue row
// vanish.
QString studyDatesText(const Json& data) {
    QStringList parts;
    const QString from = s(key(data, "from"));
    if (!from.isEmpty()) {
        const QString to = s(key(data, "to"));
        parts << date(key(data, "from")) + QStringLiteral(" to ") +
                     (to.isEmpty() ? QStringLiteral("today") : date(key(data, "to")));
    }
    if (!s(key(data, "held_back_from")).isEmpty())
        parts << QStringLiteral("held back from ") + date(key(data, "held_back_from"));
    return parts.join(QStringLiteral(", "));
}

// Nothing is shown without a repo, even if a PR or a commit is given, since neither means much
// alone. The PR is tested for null and not for empty text because it may be a number; 12 gives "PR
// #12".
QString studyCodeText(const Json& code) {
    const QString repo = s(key(code, "repo"));
    if (repo.isEmpty()) return {};
    QStringList parts{repo};
    if (!key(code, "pr").is_null()) parts << QStringLiteral("PR #") + s(key(code, "pr"));
    const QString commit = s(key(code, "commit"));
    if (!commit.isEmpty()) parts << QStringLiteral("commit ") + commit;
    return parts.join(kDot);
}

// Keeps "not stated" apart from a value: null gives no text at all, while 0 gives "0 minutes".
// addRerun turns the missing case into an empty string, which hides the row.
std::optional<QString> studyMinutesText(const Json& rerun) {
    const Json& minutes = key(rerun, "minutes");
    if (minutes.is_null()) return std::nullopt;
    return s(minutes) + QStringLiteral(" minutes");
}

bool reportLinkAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || scheme == u"http";
}

// Returns a reference to one function object shared by the whole process, so a caller can assign
// another opener in its place; the assignment then holds for every later openReportLink call until
// it is changed again.
std::function<void(const QUrl&)>& reportOpener() {
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) {
        bq::app::openLink(url.toString(QUrl::FullyEncoded));
    };
    return opener;
}

// Outer spaces are trimmed first because strict parsing does not correct a malformed URL. False
// means the link was refused and the opener was not called. True means the link passed the check,
// even when the opener has been set to an empty function and nothing opens.
bool openReportLink(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!reportLinkAllowed(url)) return false;
    if (reportOpener()) reportOpener()(url);
    return true;
}

// ---- the view ---------------------------------------------------------------

StudyView::StudyView(QString chartsKey, QString tablesKey, std::optional<Json> study, std::optional<QString> error,
                     std::function<void()> onBack, ResearchTableStates* states, QWidget* parent)
    : QWidget(parent),
      chartsKey_(std::move(chartsKey)),
      tablesKey_(std::move(tablesKey)),
      onBack_(std::move(onBack)),
      states_(states ? states : &ownStates_) {
    // onBack_ and states_ are already set by the initialiser list, which backControl() and
    // addTables() rely on. With a null `states` the view keeps its table states in its own member;
    // with a caller's store they live outside the view.
    setObjectName(QStringLiteral("studyView"));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    col_->setSpacing(0);
    col_->addWidget(backControl());
    // The study wins over an error: when both are given, the error is not shown. With neither, the
    // view counts as loading. Both of these short states return here with the top back control
    // only.
    if (!study) {
        if (error) {
            error_ = *error;
            col_->addWidget(new BqNote(*error, BqTone::bad));
        } else {
            loading_ = true;
            col_->addWidget(new BqLoading(QStringLiteral("Loading the study")));
        }
        return;
    }
    // col_ has to exist before this call, since every add method appends to it. The second back
    // control is added afterwards so that it ends up below the last section of a long page.
    build(*study);
    col_->addWidget(backControl());
}

QWidget* StudyView::backControl() {
    // The callback is copied so that the tap handler holds its own and needs no pointer to the
    // view. Each call makes a new control and records it in backs_, so a built page has two
    // entries there.
    auto onBack = onBack_;
    auto* back = new BqHover(
        [](QPainter& p, const BqHover& self, bool, bool) {
            const BqTokens& t = BqTokens::of(&self);
            const double icon = bqPx(18);
            const double y = (self.height() - icon) / 2;
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            // The right-pointing chevron turned about its centre.
            p.translate(icon / 2, y + icon / 2);
            // The origin now lies at the icon's centre, so the half turn leaves the icon in place,
            // and it is drawn from minus half its size. The restore() below must come before the
            // text, or the label would be drawn turned around too.
            p.rotate(180);
            bqPaintIcon(p, BqIcons::chev, QRectF(-icon / 2, -icon / 2, icon, icon), t.accent, 2.0);
            p.restore();
            bqDrawText(p, QRectF(icon + bqPx(6), 0, self.width() - icon - bqPx(6), self.height()),
                       t.text(16, {.color = t.accent, .height = 1.3, .w = 600}), QStringLiteral("All studies"));
        },
        BqHover::Options{.onTap = [onBack] {
                             if (onBack) onBack();
                         },
                         .tooltip = QString(),
                         .focusable = true});
    // The width is measured from the same size and weight the painter uses: 24 for the icon (18)
    // and its gap (6), then the text, then 4 spare pixels, rounded up so the label is not clipped.
    // A change to the label, its style or the icon size has to be made in both places.
    const BqTextStyle st = BqTokens::read(this).text(16, {.height = 1.3, .w = 600});
    back->setFixedSize(static_cast<int>(std::ceil(bqPx(24) + bqTextWidth(st, QStringLiteral("All studies")) + 4)),
                       bqIntPx(36));
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, bqIntPx(2), 0, bqIntPx(10));
    row->addWidget(back);
    // The stretch takes the rest of the row, which keeps the fixed-size control at the left and
    // its tap area no wider than the control.
    row->addStretch(1);
    backs_.push_back(back);
    return holder;
}

QStringList StudyView::sectionTitles() const {
    // Titles come in page order, because addSection records each section as it appends it. The
    // header box is a plain Box and is not among them.
    QStringList out;
    for (Section* s : sections_) out << s->title();
    return out;
}

Section* StudyView::section(const QString& title) const {
    // Gives the first section with exactly this title. Null is a normal result, since sections
    // without content are not created.
    for (Section* s : sections_)
        if (s->title() == title) return s;
    return nullptr;
}

std::vector<std::pair<QString, QString>> StudyView::keyValues() const {
    std::vector<std::pair<QString, QString>> out;
    // Searches the whole widget tree below the view, so rows nested in a section's column are
    // found too. Rows with an empty value are skipped, as they are hidden on the page.
    for (KeyValue* k : findChildren<KeyValue*>())
        if (!k->empty()) out.emplace_back(k->labelText(), k->valueText());
    return out;
}

Section* StudyView::addSection(const QString& title, const std::vector<QWidget*>& children, const QString& k) {
    // Every titled section should go through here: it puts the section in the layout and in
    // sections_ together, which keeps sectionTitles() and section() in step with the page. The key
    // becomes the section's object name.
    auto* sec = new Section(title, children, k);
    sections_.push_back(sec);
    col_->addWidget(sec);
    return sec;
}

void StudyView::addHeader(const Json& study, const BqTokens& tokens) {
    const QString verdict = s(key(study, "verdict"));
    const QString status = s(key(study, "status"));
    std::vector<QWidget*> items;
    items.push_back(wrapRow({verdictChip(tokens, verdict), statusChip(tokens, status),
                             new TextLine(areaLabel(s(key(study, "area"))), muted14())}));
    titleText_ = s(key(study, "title"));
    items.push_back(new TextLine(titleText_, [](const BqTokens& t) { return t.text(28, {.height = 1.2, .w = 700}); },
                                 true));
    items.push_back(new TextLine(QStringLiteral("The question"), [](const BqTokens& t) { return label(t); }));
    items.push_back(new TextLine(s(key(study, "question")),
                                 [](const BqTokens& t) { return t.text(18, {.height = 1.45}); }, true));
    items.push_back(new VerdictBox(verdict, s(key(study, "verdict_line"))));
    meta_ = studyMetaLine(study);
    items.push_back(new TextLine(meta_, muted14()));
    const QString due = s(key(m(key(study, "dates")), "rerun_due"));
    if (!due.isEmpty()) {
        // The note appears whenever a due text exists, but it gets the warning rule only when the
        // status is exactly "rerun_due". The type is tested before the value is read as a string,
        // so a null or numeric status simply gives the plain note.
        const Json& rawStatus = key(study, "status");
        rerunNote_ = new BigNote(QStringLiteral("Re-run: ") + due,
                                 rawStatus.is_string() && rawStatus.get<std::string>() == "rerun_due");
        items.push_back(rerunNote_);
    }
    auto* header = new Box(items);
    header->setObjectName(QStringLiteral("studyHeader"));
    col_->addWidget(header);
}

void StudyView::addHeadline(const Json& study) {
    // Each headline entry becomes one tight group of label, value, plain explanation and caveat, 4
    // apart, so that the four read as a unit. With no entries the section is left out.
    const std::vector<Json> headline = objectsOf(key(study, "headline"));
    if (!headline.empty()) {
        std::vector<QWidget*> items;
        for (const Json& h : headline) {
            items.push_back(column(
                {new TextLine(s(key(h, "label")),
                              [](const BqTokens& t) { return t.text(15, {.color = t.muted, .w = 500}); }),
                 new TextLine(s(key(h, "value")),
                              [](const BqTokens& t) {
                                  return t.text(26, {.height = 1.2, .spacing = -0.286, .w = 700});
                              },
                              true),
                 new TextLine(s(key(h, "plain")), [](const BqTokens& t) { return t.text(16.5, {.height = 1.55}); },
                              true),
                 new Caveat(s(key(h, "caveat")))},
                4));
        }
        addSection(QStringLiteral("The numbers that matter"), items);
    }
}

void StudyView::addData(const Json& study) {
    const Json& data = m(key(study, "data"));
    const Json& series = key(data, "series");
    // Each row is added without checking its value, because an empty value gives a hidden
    // KeyValue. A "series" that is not an array counts as empty here. The section itself is added
    // for every study.
    std::vector<QWidget*> items{
        kv(QStringLiteral("Markets and series"), series.is_array() ? texts(series).join(QStringLiteral(", ")) : QString()),
        kv(QStringLiteral("Dates"), studyDatesText(data)),
        kv(QStringLiteral("Sessions"), s(key(data, "sessions"))),
        kv(QStringLiteral("Where it comes from"), s(key(data, "source")))};
    const QString limits = s(key(data, "limits"));
    if (!limits.isEmpty()) items.push_back(new BigNote(QStringLiteral("Data limits: ") + limits, true));
    addSection(QStringLiteral("On what data"), items);
}

void StudyView::addResults(const Json& study, const BqTokens& t) {
    const Json& results = m(key(study, "results"));
    if (!results.empty()) {
        // The boxes stand side by side from 860 logical pixels, in-sample first: at 900 each is
        // (900 − 16) / 2 = 442 wide, and at 859 they stack at full width. The last argument
        // stretches both to the row's height, so a short text does not leave one box shorter than
        // the other.
        results_ = new ColumnGrid(
            {new ResultBox(QStringLiteral("On the data we built it on (in-sample)"), s(key(results, "in_sample")),
                           t.ink2),
             new ResultBox(QStringLiteral("On data we held back (out-of-sample)"), s(key(results, "out_of_sample")),
                           t.accent)},
            860, 16, true);
        std::vector<QWidget*> items{results_};
        const Json& rows = l(key(results, "rows"));
        // The measures table is optional; the two result boxes are shown even without it, and a
        // box with no text says so itself.
        if (!rows.empty()) items.push_back(new RowsTable(rows));
        addSection(QStringLiteral("What we found"), items);
    }
}

void StudyView::addCharts(const Json& study) {
    const std::vector<Json> charts = objectsOf(key(study, "charts"));
    if (!charts.empty()) {
        std::vector<QWidget*> items;
        for (const Json& c : charts) items.push_back(new ResearchChart(c, 340));
        // Two charts share a row from 1000 logical pixels, each (1000 − 24) / 2 = 488 wide at that
        // point. The section below gets chartsKey_ as its object name, so a page can scroll to it.
        charts_ = new ColumnGrid(items, 1000, 24);
        addSection(QStringLiteral("Charts"),
                   {charts_, new TextLine(QStringLiteral("Hover or tap a chart to read the values. Drag to pan; Cmd or "
                                                         "Ctrl and scroll to zoom; double-click to reset."),
                                          muted14())},
                   chartsKey_);
    }
}

void StudyView::addTables(const Json& study) {
    const std::vector<Json> tables = objectsOf(key(study, "tables"));
    if (!tables.empty()) {
        std::vector<QWidget*> items;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            // The key under which a table's state is kept, and also its object name. The index
            // keeps two tables with the same title apart, as in "t0-Returns" and "t1-Returns"; the
            // title keeps a different table at the same position from picking up this one's state.
            // Renaming or reordering tables therefore gives them new keys.
            const QString k = QStringLiteral("t") + QString::number(i) + u'-' + s(key(tables[i], "title"));
            auto* table = new ResearchTable(tables[i], states_->of(k));
            table->setObjectName(k);
            tables_.push_back(table);
            items.push_back(table);
        }
        items.push_back(
            new TextLine(QStringLiteral("Click a column heading to sort. Wide tables scroll sideways."), muted14()));
        // The tables and the hint go in as one column, so their spacing of 22 is set here and not
        // by the section.
        Section* sec = addSection(QStringLiteral("Tables"), {column(items, 22)}, tablesKey_);
        (void)sec;
    }
}

void StudyView::addRerun(const Json& study) {
    const Json& rerun = m(key(study, "rerun"));
    const Json& code = m(key(study, "code"));
    std::vector<QWidget*> items;
    const QString command = s(key(rerun, "command"));
    // The section is shown for every study, so a missing command is stated in words instead of
    // leaving a gap.
    if (!command.isEmpty())
        items.push_back(new BqCode(command, 320));
    else
        items.push_back(new TextLine(QStringLiteral("No re-run command recorded yet."),
                                     [](const BqTokens& t) { return body(t); }));
    auto* rows = column({kv(QStringLiteral("Run from"), s(key(rerun, "cwd"))),
                         kv(QStringLiteral("Takes about"), studyMinutesText(rerun).value_or(QString())),
                         kv(QStringLiteral("Notes"), s(key(rerun, "notes"))),
                         kv(QStringLiteral("Code"), studyCodeText(code)),
                         kv(QStringLiteral("Files"), texts(key(code, "paths")).join(QStringLiteral(", ")))},
                        0);
    // column() has just set all margins to zero, so the space between the command and the rows
    // must be set after it returns.
    rows->layout()->setContentsMargins(0, bqIntPx(6), 0, 0);
    items.push_back(rows);
    addSection(QStringLiteral("Run it again"), items);
}

void StudyView::addReport(const Json& study) {
    const Json& report = m(key(study, "report"));
    if (!report.empty()) {
        // Link and path are independent: the link gives the open button and the hint about its
        // lifetime, the path gives the copy button and the visible row. Either can be there
        // without the other.
        const QString link = s(key(report, "link"));
        const QString path = s(key(report, "local_path"));
        std::vector<QWidget*> buttons;
        if (!link.isEmpty()) {
            // The handler runs long after this method has returned, so it captures the link by
            // value. The link is checked at the tap, inside openReportLink, not when the button is
            // made.
            report_ = new BigButton(QStringLiteral("Open the HTML report"), BqIcons::ext,
                                    [link] { openReportLink(link); });
            buttons.push_back(report_);
        }
        if (!path.isEmpty()) buttons.push_back(new BqCopyButton(path, QStringLiteral("Copy the file path")));
        std::vector<QWidget*> items;
        if (!buttons.empty()) items.push_back(wrapRow(buttons, 12));
        items.push_back(kv(QStringLiteral("On this Mac"), path));
        if (!link.isEmpty())
            items.push_back(new TextLine(QStringLiteral("The link opens a private copy and works for 15 minutes; "
                                                        "Refresh makes a new one."),
                                         muted14()));
        addSection(QStringLiteral("The full report"), items);
    }
}

void StudyView::addHistory(const Json& study, const BqTokens& tokens) {
    const std::vector<Json> runs = objectsOf(key(study, "history"));
    if (!runs.empty()) {
        std::vector<QWidget*> rows;
        // Walks the list backwards, so the last run in the JSON comes first on the page. The dates
        // are not compared: the newest run is on top only as long as the data lists the runs
        // oldest first.
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
            const Json& run = *it;
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, bqIntPx(8), 0, bqIntPx(8));
            h->setSpacing(0);
            const QString day = date(key(run, "run_at"));
            auto* when = new TextLine(day, [](const BqTokens& t) { return t.text(15, {.w = 600}); });
            when->setFixedWidth(bqIntPx(130));
            h->addWidget(when, 0, Qt::AlignTop);
            const QString v = s(key(run, "verdict"));
            auto* chipBox = new QWidget;
            // The chip sits in a holder of fixed width, as the date does, so the text column
            // starts at the same place in every row while the chip keeps its own size.
            chipBox->setFixedWidth(bqIntPx(110));
            auto* cb = new QVBoxLayout(chipBox);
            cb->setContentsMargins(0, 0, 0, 0);
            cb->addWidget(verdictChip(tokens, v), 0, Qt::AlignTop | Qt::AlignLeft);
            h->addWidget(chipBox, 0, Qt::AlignTop);
            // Collects the texts of this row in the order shown: day, verdict label, one "label:
            // value" per headline, then the note if there is one. Any line added to the row should
            // be added here too, so that history_ still matches the page.
            QStringList entry{day, verdictLabel(v)};
            std::vector<QWidget*> lines;
            for (const Json& hl : objectsOf(key(run, "headline"))) {
                const QString text = s(key(hl, "label")) + QStringLiteral(": ") + s(key(hl, "value"));
                entry << text;
                lines.push_back(new TextLine(
                    text, [](const BqTokens& t) { return t.text(15, {.color = t.ink2, .height = 1.45}); }, true));
            }
            const QString note = s(key(run, "note"));
            if (!note.isEmpty()) {
                entry << note;
                lines.push_back(new TextLine(note, muted14(), true));
            }
            h->addWidget(column(lines, 2), 1, Qt::AlignTop);
            history_.push_back(entry);
            rows.push_back(row);
        }
        addSection(QStringLiteral("How the numbers moved, run by run"), {column(rows, 0)});
    }
}

void StudyView::build(const Json& study) {
    // Meant to run once, from the constructor: nothing is cleared first, so a second call would
    // append a second set of sections. The header and the sections on method, data and re-run are
    // added for every study; the others depend on their data.
    const BqTokens& tokens = BqTokens::read(this);

    // 2. The header box.
    addHeader(study, tokens);

    // 3. The numbers that matter.
    addHeadline(study);

    // 4. What we tested.
    addSection(QStringLiteral("What we tested"),
               {new TextLine(s(key(study, "method")), [](const BqTokens& t) { return body(t); }, true)});

    // 5. On what data.
    addData(study);

    // 6. What we found.
    addResults(study, tokens);

    // 7. Charts.
    addCharts(study);

    // 8. Tables.
    addTables(study);

    // 9 to 11. The lists.
    const std::pair<const char*, const char*> lists[] = {
        {"caveats", "Caveats: read before trusting the numbers"},
        {"would_change", "What would change the verdict"},
        {"next", "What's next"}};
    // The three lists differ only in JSON key and title, so another one needs just a new pair
    // above. An empty list adds no section.
    for (const auto& [k, title] : lists) {
        const QStringList items = texts(key(study, k));
        if (items.isEmpty()) continue;
        std::vector<QWidget*> bullets;
        for (const QString& b : items) bullets.push_back(bullet(b));
        addSection(QString::fromUtf8(title), {column(bullets, 0)});
    }

    // 12. Run it again.
    addRerun(study);

    // 13. The full report.
    addReport(study);

    // 14. History, newest first.
    addHistory(study, tokens);

    // 15. Sources.
    {
        const QStringList sources = texts(key(study, "sources"));
        if (!sources.isEmpty()) {
            std::vector<QWidget*> items;
            // Sources use the small bullet style, 14 in ink2, which sets them below the body text
            // of the lists above.
            for (const QString& src : sources) items.push_back(bullet(src, true));
            addSection(QStringLiteral("Where these facts come from"), {column(items, 0)});
        }
    }
}

}  // namespace bq::gd::research

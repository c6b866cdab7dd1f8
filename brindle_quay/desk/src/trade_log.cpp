/*
 * Builds the trade log pane: one line per trade with a stage badge, its text and an optional
 * amount, then a block for test orders. The widget keeps the rows, the tests and two switches as
 * its state, and build() makes the whole body anew from them. New data, a flipped switch or a
 * restyle all lead to build(), so nothing is patched in place. The small functions for counts and
 * labels derive their answers from that state, which keeps the buttons in step with what is shown.
 */
#include <bq_desk/input_cells.h>
#include <bq_desk/trade_log.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/ui_scale.h>

#include <bq_desk/desk_view.h>

namespace bq::gd {

using inputs::at;

namespace {

// Plain text is set explicitly because QLabel otherwise guesses the format, and markup in a row's
// text would be rendered instead of shown. The label has no parent until a layout takes it.
QLabel* label(const QString& t, const BqTextStyle& s, bool wrap = true) {
    auto* l = new QLabel(t);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    bqSetLabelStyle(l, s);
    return l;
}

// The fixed width and right alignment make the amounts of different rows line up as a column. A
// value without a tone is drawn in the normal ink colour.
QLabel* amount(const BqTokens& tk, const Json& value) {
    const std::optional<QColor> tone = toneOf(tk, value);
    auto* l = label(usd(value, true), tk.mono(13, {.color = tone ? *tone : tk.ink}), false);
    l->setObjectName(QStringLiteral("tradeLogAmount"));
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    l->setFixedWidth(bqIntPx(96));
    return l;
}

// A line-coloured rule under (or above) its content.
class Ruled : public QWidget {
public:
    Ruled(bool above, std::optional<QColor> fill = std::nullopt) : above_(above), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const BqTokens& tk = BqTokens::of(this);
        QPainter p(this);
        if (fill_) p.fillRect(rect(), *fill_);
        // At least 1 pixel, so the rule does not vanish when a small scale rounds its height to 0.
        const int h = std::max(1, bqIntPx(1));
        // Painted after the fill, which would otherwise cover it. For a rule below, a height of 40
        // and h of 1 put it at y 39.
        p.fillRect(QRect(0, above_ ? 0 : height() - h, width(), h), tk.line);
    }

private:
    bool above_;
    std::optional<QColor> fill_;
};

}  // namespace

// Maps a row's stage to the badge's words and tone. A stage that is not a string becomes empty
// and, like an unknown one, ends at "signal only".
StageBadge stageBadge(const Json& row) {
    const QString stage = at(row, "stage").is_string() ? text(row, "stage") : QString();
    if (stage == QLatin1String("filled")) {
        const Json& open = at(row, "open");
        // Only a JSON true gives "open"; a missing or non-boolean value counts as "traded".
        return {open.is_boolean() && open.get<bool>() ? QStringLiteral("open") : QStringLiteral("traded"), BqTone::ok};
    }
    if (stage == QLatin1String("sent")) return {QStringLiteral("not filled"), BqTone::warn};
    if (stage == QLatin1String("refused")) return {QStringLiteral("refused"), BqTone::bad};
    if (stage == QLatin1String("reduce_only")) return {QStringLiteral("reduce-only"), BqTone::accent};
    if (stage == QLatin1String("skipped")) return {QStringLiteral("not sent"), BqTone::neutral};
    return {QStringLiteral("signal only"), BqTone::neutral};
}

// build() needs col_ and the moved-in members, so it comes last.
TradeLog::TradeLog(std::vector<Json> rows, Json tests, QString broker, int limit, QWidget* parent)
    : BqRestyled(parent), rows_(std::move(rows)), tests_(std::move(tests)), broker_(std::move(broker)), limit_(limit) {
    setObjectName(QStringLiteral("tradeLog"));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    build();
}

// Equal data returns early and keeps the present widgets. The two switches are not reset, so an
// expanded list stays expanded when new rows arrive.
void TradeLog::setData(std::vector<Json> rows, Json tests) {
    if (rows == rows_ && tests == tests_ && body_) return;
    rows_ = std::move(rows);
    tests_ = std::move(tests);
    build();
}

void TradeLog::setShowAll(bool on) {
    if (on == showAll_) return;
    showAll_ = on;
    build();
}

void TradeLog::setShowTests(bool on) {
    if (on == showTests_) return;
    showTests_ = on;
    build();
}

// A negative limit counts as 0. With 8 rows and a limit of 5 this gives 5, or 8 once all are
// shown; with 3 rows it gives 3.
int TradeLog::shownRows() const {
    const int n = static_cast<int>(rows_.size());
    return showAll_ ? n : std::min(n, std::max(0, limit_));
}

// The summary decides alone whether the block appears; test lines without a summary are not shown.
bool TradeLog::testBlock() const { return tests_.is_object() && !at(tests_, "summary").is_null(); }

// Empty means that no button is needed, because the limit already covers all rows. With 8 rows and
// a limit of 5 it reads "Show all 8", then "Show fewer" after the switch.
QString TradeLog::moreLabel() const {
    if (limit_ >= static_cast<int>(rows_.size())) return {};
    return showAll_ ? QStringLiteral("Show fewer") : QStringLiteral("Show all %1").arg(rows_.size());
}

QString TradeLog::testsLabel() const {
    if (!testBlock()) return {};
    const Json& lines = at(tests_, "lines");
    // The count goes into the label even while the lines are hidden; anything but an array counts
    // as 0.
    const int n = lines.is_array() ? static_cast<int>(lines.size()) : 0;
    return (showTests_ ? QStringLiteral("Hide the %1 test fills") : QStringLiteral("Show the %1 test fills")).arg(n);
}

void TradeLog::restyle() { build(); }

// Replaces the whole body from the current state. Callers must change the members first, since the
// new widgets and labels are worked out from them here.
void TradeLog::build() {
    // A click on a button inside the old body can lead here, so that body must not be deleted at
    // once: its button is still running the callback. It is hidden and detached now and deleted
    // later from the event loop.
    if (body_) {
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    const BqTokens& tk = BqTokens::read(this);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    const int pad = bqIntPx(12);
    col->setContentsMargins(pad, bqIntPx(4), pad, pad);
    col->setSpacing(0);
    if (rows_.empty()) {
        auto* none = label(QStringLiteral("No K9 trades on ") + broker_ +
                               QStringLiteral(" yet today. Each trade K9 makes, or tries to make, gets one line here."),
                           tk.text(13, {.color = tk.muted}));
        none->setObjectName(QStringLiteral("tradeLogEmpty"));
        col->addWidget(none);
    }
    const int shown = shownRows();
    // rows_ is drawn in the order given; nothing here sorts it, so the "newest first" of the
    // heading relies on the caller.
    for (int i = 0; i < shown; ++i) {
        const Json& r = rows_[std::size_t(i)];
        auto* line = new Ruled(false);
        line->setObjectName(QStringLiteral("tradeLogRow"));
        auto* hr = new QHBoxLayout(line);
        const int v = bqIntPx(8);
        hr->setContentsMargins(0, v, 0, v);
        hr->setSpacing(bqIntPx(10));
        const StageBadge b = stageBadge(r);
        // The badge sits in a slot of fixed width, so the texts of all rows start at the same
        // place however long the badge's word is.
        auto* slot = new QWidget;
        slot->setFixedWidth(bqIntPx(112));
        auto* sr = new QHBoxLayout(slot);
        sr->setContentsMargins(0, 0, 0, 0);
        sr->addWidget(new BqBadge(b.text, b.tone, true), 0, Qt::AlignLeft | Qt::AlignTop);
        sr->addStretch(1);
        hr->addWidget(slot, 0, Qt::AlignTop);
        // Filled trades get the stronger ink; every other stage is drawn in ink2.
        const bool filled = at(r, "stage").is_string() && text(r, "stage") == QLatin1String("filled");
        hr->addWidget(label(text(r, "text"), tk.text(13, {.color = filled ? tk.ink : tk.ink2, .height = 1.45})), 1,
                      Qt::AlignTop);
        // Without a "pnl" no amount is added, and the text, which has the stretch, takes its room.
        if (!at(r, "pnl").is_null()) hr->addWidget(amount(tk, at(r, "pnl")), 0, Qt::AlignTop);
        col->addWidget(line);
    }
    if (!moreLabel().isEmpty()) {
        // The callback reads showAll_ when clicked, and the rebuild it starts makes a new button
        // with the other label.
        auto* more = new BqButton(moreLabel(), [this] { setShowAll(!showAll_); },
                                  {.kind = BqButtonKind::ghost, .small = true});
        more->setObjectName(QStringLiteral("tradeLogMore"));
        col->addSpacing(bqIntPx(6));
        col->addWidget(more, 0, Qt::AlignLeft);
    }
    if (testBlock()) {
        // The rule above and the hover fill set test orders apart from the strategy's own trades.
        auto* block = new Ruled(true, tk.hover);
        block->setObjectName(QStringLiteral("tradeLogTests"));
        auto* bc = new QVBoxLayout(block);
        const int p = bqIntPx(10);
        bc->setContentsMargins(p, p, p, p);
        bc->setSpacing(bqIntPx(6));
        bc->addWidget(label(QStringLiteral("Test orders (not the strategy)"), tk.text(12, {.height = 1.2, .w = 600})));
        auto* sumRow = new QWidget;
        auto* sr = new QHBoxLayout(sumRow);
        sr->setContentsMargins(0, 0, 0, 0);
        sr->addWidget(label(text(tests_, "summary"), tk.text(13, {.color = tk.ink2, .height = 1.45})), 1);
        if (!at(tests_, "pnl").is_null()) sr->addWidget(amount(tk, at(tests_, "pnl")), 0, Qt::AlignTop);
        bc->addWidget(sumRow);
        auto* toggle = new BqButton(testsLabel(), [this] { setShowTests(!showTests_); },
                                    {.kind = BqButtonKind::ghost, .small = true});
        toggle->setObjectName(QStringLiteral("tradeLogTestsToggle"));
        bc->addWidget(toggle, 0, Qt::AlignLeft);
        // The lines get widgets only while the switch is on. The array is tested again because
        // testBlock() looks only at the summary.
        if (showTests_) {
            const Json& lines = at(tests_, "lines");
            if (lines.is_array())
                for (const Json& l : lines) {
                    auto* t = label(textOf(l), tk.mono(12, {.color = tk.ink2, .height = 1.45}));
                    t->setObjectName(QStringLiteral("tradeLogTestLine"));
                    bc->addWidget(t);
                }
        }
        col->addSpacing(bqIntPx(10));
        col->addWidget(block);
    }
    body_ = pane(QStringLiteral("Trade log (newest first)"), content);
    col_->addWidget(body_);
}

}  // namespace bq::gd

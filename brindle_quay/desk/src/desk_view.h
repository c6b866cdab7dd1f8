#pragma once
// The small views and text functions every desk pane shares: number, money,
// percent and time texts, the tone of a signed figure, the titled pane, the
// loading line, the explanation paragraph, the daily-loss-limit tile and the
// record it shows, the broker badge, and the header's Refresh button and the
// note of a page its user may not see. They hold no state.
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include <bq_core/json.h>
#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>

class QLabel;
class QLayout;
class BqButton;
class BqMeter;

namespace bq::gd {

// The text of a figure that is not there.
inline const QString kDash = QStringLiteral("\u2014");

using bq_core::Json;

class DeskLive;

// A number as a double; a text parsed as a decimal number (blanks around
// allowed); anything else none.
std::optional<double> d(const Json& value);
// The value when it is an object, else an empty object.
const Json& m(const Json& value);
// "—" when d() gives none; else "$" and the absolute value with 2 decimals
// grouped by ","; "-" before a negative value, "+" before a positive one
// with sign. -1234.5 gives "-$1,234.50".
QString usd(const Json& value, bool sign = false);
// "$" and bqCompact of the value, "-$" and that of its magnitude when
// negative: 1234 gives "$1.2k", -56.5 gives "-$56.50"; "—" when not finite.
QString usdShort(double value);
// "—" when d() gives none, else the value with that many decimals.
QString n(const Json& value, int decimals = 2);
// "—" when d() gives none, else value × 100 with the decimals and "%".
QString pct(const Json& value, int decimals);
// "—" for null; the value's text when it is not an ISO-8601 date-time; else
// the New York wall clock at that instant (daylight saving applied),
// "hh:mm:ss ET". A text without a zone is read as UTC.
QString t(const Json& value);
// ok above zero, bad below, none otherwise (the default text colour).
std::optional<QColor> toneOf(const BqTokens& tokens, const Json& value);
// The text of a JSON value: a text as it is, "" for null, else its JSON form.
QString textOf(const Json& value);
// The text of an object's member: "" when it is missing or null.
QString text(const Json& object, const char* key);
// An object's member; 0 when it is missing or null.
Json orZero(const Json& object, const char* key);
// The text of an object's member: "0" when it is missing or null.
QString textOrZero(const Json& object, const char* key);

struct PaneOptions {
    std::vector<QWidget*> actions = {};
    // A badge after the actions: warn when it starts with "Delayed", else accent.
    std::optional<QString> badge = std::nullopt;
};
// A flush titled panel over content.
BqPanel* pane(const QString& title, QWidget* content, PaneOptions options = {});
// The badge tone pane() gives a badge text.
BqTone paneBadgeTone(const QString& badge);

// The daily-loss-limit record to show: the stream's IBKR record or the
// section's, whichever is newer by its time text.
Json limitOf(const DeskLive& live, const Json& sectionRecord);

// "Loading the desk".
class Loading : public BqLoading {
    Q_OBJECT
public:
    explicit Loading(QWidget* parent = nullptr);
};

// For a pane that builds its body once its sections hold something: while
// empty, the loading line at the end of col (made when missing) and the
// body, if built, hidden; else the loading line gone. Returns empty.
bool holdLoading(bool empty, QLayout* col, QWidget*& loading, QWidget* body);

// One explanatory paragraph in the second ink colour.
class About : public BqRestyled {
    Q_OBJECT
public:
    explicit About(const QString& text, QWidget* parent = nullptr);
    QString text() const;

protected:
    void restyle() override;

private:
    QLabel* label_;
};

// A new About with the text in the place of about in col, when the text
// differs from the one shown.
void replaceAbout(QLayout* col, About*& about, const QString& text);

// The daily loss limit: mode badge, headline with its explanation, detail
// and, unless reduce-only, a meter of the used share with dollars used of
// the cap. An empty record shows nothing. setLimit refreshes it in place.
class LimitTile : public BqRestyled {
    Q_OBJECT
public:
    explicit LimitTile(const Json& limit, QWidget* parent = nullptr);
    void setLimit(const Json& limit);
    const Json& limit() const { return limit_; }

    // What it shows (for the tests and the panes).
    bool reduceOnly() const;
    QString badgeText() const;
    BqTone badgeTone() const;
    QString headline() const;
    QString headlineTip() const;
    QString detail() const;
    bool showsMeter() const;
    QString usedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void restyle() override;

private:
    void apply();

    Json limit_;
    QWidget* body_;
    QLabel* title_;
    BqBadge* badge_;
    QLabel* headline_;
    QLabel* detail_;
    QWidget* meterRow_;
    BqMeter* meter_;
    QLabel* used_;
};

// The small ghost "Refresh" button of a desk page's header.
BqButton* refreshButton(std::function<void()> onTap);

// What a desk page shows whoever may not see it: while not allowed, the warn
// note "This screen is not available." at the top of a box with the page's
// margins at the end of col (made when missing); else the note gone. Returns
// whether the note shows.
bool holdUnavailable(bool allowed, QLayout* col, QWidget*& note);

// The broker badge: "IBKR" in warn for "ibkr", "Alpaca" in accent for
// "alpaca", any other value's text in accent (none for null). No dot.
QString brokerText(const Json& value);
BqTone brokerTone(const Json& value);
BqBadge* broker(const Json& value, QWidget* parent = nullptr);

}  // namespace bq::gd

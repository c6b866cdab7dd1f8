#pragma once
// The trade log: one line per trade attempt in the order given (newest
// first), cut to a limit until the user asks for all, with an optional block
// of broker test fills. The two choices ("Show all", "Show the test fills")
// live as long as the widget and survive setData with new rows.
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include <bq_core/json.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>

class QVBoxLayout;

namespace bq::gd {

using bq_core::Json;

// The badge of a row's "stage" (and "open" for filled stages).
struct StageBadge {
    QString text;
    BqTone tone;
};
StageBadge stageBadge(const Json& row);

class TradeLog : public BqRestyled {
    Q_OBJECT
public:
    // tests: the test-orders block, or null for none.
    TradeLog(std::vector<Json> rows, Json tests, QString broker, int limit, QWidget* parent = nullptr);
    void setData(std::vector<Json> rows, Json tests);

    bool showAll() const { return showAll_; }
    bool showTests() const { return showTests_; }
    void setShowAll(bool on);
    void setShowTests(bool on);
    // How many row lines are shown; whether the test block is shown.
    int shownRows() const;
    bool testBlock() const;
    // The labels of the two buttons (empty when not shown).
    QString moreLabel() const;
    QString testsLabel() const;

protected:
    void restyle() override;

private:
    void build();
    std::vector<Json> rows_;
    Json tests_;
    QString broker_;
    int limit_;
    bool showAll_ = false;
    bool showTests_ = false;
    QVBoxLayout* col_;
    QWidget* body_ = nullptr;
};

}  // namespace bq::gd

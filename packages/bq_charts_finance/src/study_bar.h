#pragma once
// The row above a chart that lists its studies as chips: a button to add one,
// a click on a chip to edit it, a close button on each to remove it. It keeps
// no state: the owner sets it again whenever its list changes.
#include <bq_charts_finance/study.h>
#include <bq_design_system/tokens.h>

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class BqBadge;
class BqButton;
class BqHover;
class BqIconButton;

// One study's chip: the label and its exactness (or "Error") badge, a click
// to edit, and a close button.
class BqStudyChip : public QWidget {
    Q_OBJECT
public:
    BqStudyChip(BqStudy& study, std::function<void(BqStudy&)> edit, std::function<void(BqStudy&)> remove,
                QWidget* parent = nullptr);
    BqHover* area() const { return area_; }
    BqIconButton* closeButton() const { return close_; }
    bool failed() const { return failed_; }
    const QString& badgeText() const { return badgeText_; }
    BqTone badgeTone() const { return badgeTone_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    BqHover* area_;
    BqIconButton* close_;
    bool failed_;
    QString badgeText_;
    BqTone badgeTone_;
};

class BqStudyBar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> add = nullptr;  // none: the add button is disabled
        std::function<void(BqStudy&)> edit = nullptr;
        std::function<void(BqStudy&)> remove = nullptr;
    };
    BqStudyBar(std::vector<BqStudy*> studies, Actions actions, std::optional<QString> hint = std::nullopt,
               QWidget* parent = nullptr);
    // Shows the given list, actions and hint (the owner calls it after every
    // change of its studies).
    void set(std::vector<BqStudy*> studies, Actions actions, std::optional<QString> hint = std::nullopt);

    BqButton* addButton() const { return add_; }
    const std::vector<BqStudyChip*>& chips() const { return chips_; }
    // The hint shown last, or none.
    std::optional<QString> hint() const { return hint_; }

private:
    BqButton* add_ = nullptr;
    std::vector<BqStudyChip*> chips_;
    std::vector<BqStudy*> studies_;
    Actions actions_;
    std::optional<QString> hint_;
};

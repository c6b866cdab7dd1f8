#pragma once
// The dealer-positioning chooser of the exposure views, the labels of the
// three assumptions, and the small muted explanation text under a view (at
// most a few lines, the last cut with an ellipsis).
#include <bq_engine/gex.h>

#include <QString>
#include <QWidget>

#include <functional>

namespace bq::desktop {

// "Standard", "Mirror", "Your positions".
QString positioningChoiceLabel(bq_engine::Positioning p);
// "Standard: dealers long calls, short puts", ...
QString positioningAssumptionLabel(bq_engine::Positioning p);
// customerLong for standard, standard for the others: the assumption the
// "depends on positioning" figure compares with.
bq_engine::Positioning oppositePositioning(bq_engine::Positioning p);

// A segmented control over standard and customerLong, and customerSupplied
// when own positions are available. Keeps no state: choosing a segment calls
// onChange, and the owner rebuilds with the new value.
class PositioningBar : public QWidget {
    Q_OBJECT
public:
    PositioningBar(bq_engine::Positioning value, std::function<void(bq_engine::Positioning)> onChange,
                   bool ownAvailable, QWidget* parent = nullptr);
    // The positionings offered, in order.
    const std::vector<bq_engine::Positioning>& offered() const { return offered_; }
    // Chooses a segment as a click would.
    void choose(bq_engine::Positioning p);

private:
    std::vector<bq_engine::Positioning> offered_;
    std::function<void(bq_engine::Positioning)> onChange_;
};

// Small muted text wrapped over the width, at most maxLines lines; the last
// shown line is cut with an ellipsis when the text is longer.
class ExplanationText : public QWidget {
    Q_OBJECT
public:
    explicit ExplanationText(QString text, int maxLines = 4, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    // The lines shown at a width (logical pixels at the current scale).
    QStringList shownLines(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    int maxLines_;
};

}  // namespace bq::desktop

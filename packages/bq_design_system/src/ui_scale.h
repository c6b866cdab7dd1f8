#pragma once

#include <QObject>

#include <cmath>

class QKeyEvent;

// The kit-wide interface scale: one factor that every Bq component multiplies
// its sizes and text by. It is read here and only here; the component that
// lets the user change it sets it through bqSetUiScale.

// The current interface scale (1.0 at start).
double bqUiScale();

// Sets the interface scale; a value that is not finite or not above 0 is
// ignored. Notifies BqUiScaleNotifier::changed when the value changes.
void bqSetUiScale(double scale);

// A logical size of the kit at the current interface scale.
inline double bqPx(double logical) { return logical * bqUiScale(); }
// The same in whole pixels (rounded half away from zero), for Qt's integer
// geometry: margins, spacings, fixed sizes.
inline int bqIntPx(double logical) { return static_cast<int>(std::lround(bqPx(logical))); }

// Tells listeners that the interface scale changed.
class BqUiScaleNotifier : public QObject {
    Q_OBJECT
public:
    static BqUiScaleNotifier* instance();

signals:
    void changed(double scale);

private:
    BqUiScaleNotifier() = default;
};

#include <QWidget>

#include <array>
#include <functional>

// The interface scales the user can step through (indexes 0 to 6).
const std::array<double, 7>& bqUiScaleSteps();

// The scale one step up (direction +1) or down (−1) from scale: the base is
// the step within 0.001 of scale, else the first step above it; the result's
// index is limited to the steps.
double bqUiScaleStep(int direction, double scale);

// Shows its child at an interface scale and handles the scale keys of the
// whole application while it exists: Ctrl (or Meta) with "=" or "+" (also
// the keypad plus) asks for the next step up, with "-" (also the keypad
// minus) for the next step down, with "0" (also the keypad 0) for 1.0; with
// Alt held nothing happens. It keeps no scale of its own: onChanged receives
// the requested scale (also when it equals the current one) and the owner
// passes the scale it stores back through setScale.
//
// The scale is the kit-wide factor (bqSetUiScale): every Bq component
// multiplies its sizes and text by it, so the child is laid out in the
// logical room of its size divided by the scale and drawn at full
// resolution. A scale within 0.001 of 1 counts as 1.
class BqUiScale : public QWidget {
    Q_OBJECT
public:
    BqUiScale(double scale, QWidget* child, std::function<void(double)> onChanged, QWidget* parent = nullptr);
    ~BqUiScale() override;

    double scale() const { return scale_; }
    // Applies a scale: sets the kit-wide factor, restyles and lays out the
    // window again.
    void setScale(double scale);
    QWidget* child() const { return child_; }
    // The room the child has in logical pixels: the size divided by the scale.
    QSizeF logicalSize() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The requested scale for a key event, or 0 when the event is not a scale key.
    double requestFor(const QKeyEvent* event) const;

    double scale_;
    QWidget* child_;
    std::function<void(double)> onChanged_;
};

// Changes the kit-wide factor for a window whose widgets were built at the
// current one: the margins, spacings and spacer sizes of its layouts and the
// minimum and maximum sizes of its widgets are read as logical values, apply
// (which sets the factor) runs, and they are given again at the new factor.
// Layouts whose owner rebuilt them meanwhile are left alone, and so are the
// widgets marked with the property "bqScalesItself" (they follow the scale
// themselves) and their direct children.
void bqRescaleBaked(QWidget* top, double factor, const std::function<void()>& apply);

// The factor that a scale gives: 1 within 0.001 of 1, else the scale.
double bqEffectiveUiScale(double scale);

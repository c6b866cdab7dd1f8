#pragma once

#include <QObject>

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

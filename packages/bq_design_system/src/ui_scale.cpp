#include <bq_design_system/ui_scale.h>

#include <cmath>

namespace {
double g_scale = 1.0;
}

double bqUiScale() { return g_scale; }

void bqSetUiScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0 || scale == g_scale) return;
    g_scale = scale;
    emit BqUiScaleNotifier::instance()->changed(scale);
}

BqUiScaleNotifier* BqUiScaleNotifier::instance() {
    static auto* notifier = new BqUiScaleNotifier;
    return notifier;
}

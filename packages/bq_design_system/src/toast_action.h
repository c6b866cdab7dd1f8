#pragma once
// A toast with one action beside its message (display.h has the plain one).
#include <QString>

#include <functional>

#include <bq_design_system/tokens.h>

class QWidget;

struct BqToastAction {
    QString label;
    std::function<void()> onTap;
};

// Like bqToast, with a button for the action at its right: such a toast takes
// clicks and stays as long as a bad one.
void bqToast(QWidget* context, const QString& message, BqTone tone, BqToastAction action);

#pragma once
// The keyboard-shortcuts sheet: a dialog on the window's overlay stack.
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <utility>
#include <vector>

class QWidget;
class BqOverlayLayer;

namespace bq::screens {

// "⌘" on macOS and iOS, else "Ctrl+".
QString modKey();

// The sheet's rows: keys and description, in order. Offline the "g" chords
// (console screens) are left out: the shell does not take them there.
std::vector<std::pair<QString, QString>> shortcutRows(bool offline = false);

// Tells an awaiting caller that a sheet went away.
class SheetWaiter : public QObject {
    Q_OBJECT
signals:
    void done();
};

// Opens the sheet over the context's window; returns its layer.
BqOverlayLayer* openShortcuts(QWidget* context, bool offline = false);
// Opens the sheet; completes when it closes (also when the window goes away).
QCoro::Task<> showShortcuts(QWidget* context, bool offline = false);

}  // namespace bq::screens

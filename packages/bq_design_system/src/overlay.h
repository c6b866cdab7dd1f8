#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class BqTransition;

// One layer of the window's overlay stack: it covers the whole window, paints
// the barrier colour (when it has one) and holds one content widget, centred
// unless the caller places it. Escape and a press on the barrier outside the
// content dismiss it (when dismissible).
class BqOverlayLayer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool barrier = true;      // paint BqTokens::barrier behind the content
        bool dismissible = true;  // Escape and a click outside close it
        bool centred = true;      // keep the content centred in the window
        bool enter = false;       // a dialog's entrance: fades in over 100 ms, decelerating
    };

    QWidget* content() const { return content_; }
    // The entrance (with Options::enter): its value runs from 0 to 1 while the
    // layer fades in; 1 at once without one or when the window is hidden.
    BqTransition* entrance() const { return entrance_; }
    // How far the layer has come in: 1 when it is fully shown.
    double shownFraction() const;
    // Closes the layer (dismissed is not emitted) and deletes it later.
    void close();
    // Closes it as a dismissal: emits dismissed first.
    void dismiss();
    // Covers the window again and re-centres the content.
    void fit();

signals:
    void dismissed();
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class BqOverlayStack;
    BqOverlayLayer(QWidget* window, QWidget* content, Options options);

    void startEntrance();

    QWidget* content_;
    Options options_;
    BqTransition* entrance_ = nullptr;
    bool closing_ = false;
};

// The overlay stack of a top-level window: the palette, dialogs, the shortcut
// sheet and the narrow sidebar are layers on it, the newest on top.
class BqOverlayStack : public QObject {
    Q_OBJECT
public:
    // The stack of the window of any widget (created on first use).
    static BqOverlayStack* of(QWidget* widget);

    // Shows content on a new top layer; the layer takes ownership.
    BqOverlayLayer* push(QWidget* content, BqOverlayLayer::Options options);
    // A dialog: centred on the barrier, dismissible, with the entrance.
    BqOverlayLayer* push(QWidget* content) { return push(content, BqOverlayLayer::Options{.enter = true}); }
    // The open layers, bottom first.
    std::vector<BqOverlayLayer*> layers() const;
    BqOverlayLayer* top() const;

private:
    explicit BqOverlayStack(QWidget* window);
    QWidget* window_;
    std::vector<QPointer<BqOverlayLayer>> layers_;
};

// The modal yes/no question: title, message, a ghost "Cancel" and a danger
// button labelled confirmLabel. done gets true only for the confirm button;
// "Cancel", Escape, a click outside and the window going away give false.
// Returns the layer.
BqOverlayLayer* bqConfirm(QWidget* context, const QString& title, const QString& message,
                          const QString& confirmLabel, std::function<void(bool)> done);

// The same as an awaitable.
QCoro::Task<bool> bqConfirm(QWidget* context, QString title, QString message, QString confirmLabel);

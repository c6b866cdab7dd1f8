/*
 * Lists the keyboard shortcuts in a sheet on the overlay stack of a given widget. shortcutRows()
 * supplies the text, openShortcuts() lays it out, pushes it as a layer and fades it in, and
 * showShortcuts() wraps that in a task that ends when the layer is destroyed. The rows are display
 * text only: no key is bound here, so a changed shortcut has to be changed in this list as well.
 */
#include <bq_shell/shortcuts_sheet.h>

#include <bq_design_system/pages.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QCoroSignal>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace bq::screens {

namespace {

// The sheet's box: surface fill, line border, corner radius 6.
class SheetBox : public BqBox {
public:
    explicit SheetBox(QWidget* parent = nullptr)
        : BqBox(BqBoxLook{.fill = &BqTokens::surface, .border = &BqTokens::line, .radius = 6}, parent) {}
};

}  // namespace

// The plus sign is part of the result where it is needed, so callers append the key directly: "⌘K"
// or "Ctrl+K".
QString modKey() {
#if defined(Q_OS_MACOS) || defined(Q_OS_IOS)
    return QStringLiteral("⌘");
#else
    return QStringLiteral("Ctrl+");
#endif
}

std::vector<std::pair<QString, QString>> shortcutRows(bool offline) {
    const QString m = modKey();
    std::vector<std::pair<QString, QString>> rows = {
        {m + QStringLiteral("K"), QStringLiteral("Command palette: every screen, symbol and action")},
        {m + QStringLiteral("B"), QStringLiteral("Collapse or expand the sidebar")},
        {m + QStringLiteral("D"), QStringLiteral("Dark or light")},
        {m + QStringLiteral("=  ") + m + QStringLiteral("−  ") + m + QStringLiteral("0"),
         QStringLiteral("Text size larger, smaller, back to 100% (pinch to magnify)")},
        {QStringLiteral("g o"), QStringLiteral("Overview")},
        {QStringLiteral("g j"), QStringLiteral("Jobs")},
        {QStringLiteral("g d"), QStringLiteral("Data connections")},
        {QStringLiteral("g k"), QStringLiteral("API keys")},
        {QStringLiteral("g g"), QStringLiteral("Greeks Engine")},
        {QStringLiteral("g u"), QStringLiteral("Usage and billing")},
        {QStringLiteral("g t"), QStringLiteral("Team and security")},
        {QStringLiteral("[  ]"), QStringLiteral("Workspace: previous or next expiry")},
        {QStringLiteral("1  2  3"), QStringLiteral("Workspace: Core, 2nd-order or 3rd-order Greeks")},
        {QStringLiteral("c  s  p"), QStringLiteral("Workspace: Chain, Strike Plot, Pressure map")},
        {QStringLiteral("a  l  w"), QStringLiteral("Workspace: Analysis, chart pane, watchlist")},
        {QStringLiteral("?"), QStringLiteral("This list")},
        {QStringLiteral("esc"), QStringLiteral("Close a menu or dialog")},
    };
    // The prefix includes the space, which marks the two-key "g" sequences. Offline these seven
    // rows go and ten of the seventeen remain.
    if (offline) std::erase_if(rows, [](const auto& row) { return row.first.startsWith(QStringLiteral("g ")); });
    return rows;
}

// Returns null without a context; otherwise the result is the pushed layer, which callers should
// hold in a QPointer because it can delete itself.
BqOverlayLayer* openShortcuts(QWidget* context, bool offline) {
    if (!context) return nullptr;
    const BqTokens& t = BqTokens::read(context);
    auto* box = new SheetBox;
    box->setObjectName(QStringLiteral("shortcutsSheet"));
    box->setMaximumWidth(bqIntPx(460));
    // The minimum follows the window with 32 units to spare, held between 240 and 460. At scale 1
    // a window 400 wide gives 368, one 200 wide gives 240, and one 1000 wide gives 460, which
    // equals the maximum and fixes the width.
    box->setMinimumWidth(std::min(bqIntPx(460), std::max(bqIntPx(240), context->window()->width() - bqIntPx(32))));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(bqIntPx(20), bqIntPx(20), bqIntPx(20), bqIntPx(20));
    col->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Keyboard shortcuts"), box);
    const BqTextStyle h2 = t.h2();
    title->setFont(h2.font());
    QPalette tp = title->palette();
    // A heading style without a colour of its own falls back to the ink token.
    tp.setColor(QPalette::WindowText, h2.color.isValid() ? h2.color : t.ink);
    title->setPalette(tp);
    titleRow->addWidget(title, 1);
    // Made without a handler, because the layer it has to close does not exist until the box is
    // pushed.
    auto* close = new BqIconButton(BqIcons::close, QStringLiteral("Close"), nullptr, 26, box);
    close->setObjectName(QStringLiteral("close"));
    titleRow->addWidget(close, 0, Qt::AlignVCenter);
    col->addLayout(titleRow);
    col->addSpacing(bqIntPx(12));

    const BqTextStyle body = t.text(13, {.color = t.ink2, .height = 1.45, .w = 400});
    const auto rows = shortcutRows(offline);
    // The key column is as wide as its widest cell and a gap, so that no key
    // runs into its description.
    std::vector<BqKbd*> kbds;
    // Starts at the minimum of 96. At scale 1 a widest key of 90 gives 106 with its gap, while one
    // of 70 would give 86 and leaves 96. The keys are all made and measured before the first row
    // is laid out, so that the rows share one width.
    int keyWidth = bqIntPx(96);
    for (const auto& row : rows) {
        kbds.push_back(new BqKbd(row.first));
        keyWidth = std::max(keyWidth, kbds.back()->sizeHint().width() + bqIntPx(16));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString& description = rows[i].second;
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, bqIntPx(5), 0, bqIntPx(5));
        row->setSpacing(0);
        auto* keyCell = new QWidget(box);
        keyCell->setFixedWidth(keyWidth);
        auto* keyLayout = new QHBoxLayout(keyCell);
        keyLayout->setContentsMargins(0, 0, 0, 0);
        // The key had no parent while it was measured; from here its cell owns it.
        kbds[i]->setParent(keyCell);
        keyLayout->addWidget(kbds[i], 0, Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(keyCell);
        auto* text = new QLabel(description, box);
        text->setWordWrap(true);
        text->setFont(body.font());
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, t.ink2);
        text->setPalette(p);
        row->addWidget(text, 1);
        col->addLayout(row);
    }

    BqOverlayLayer* layer = BqOverlayStack::of(context)->push(box);
    // Pressing the button once the layer is gone does nothing.
    QPointer<BqOverlayLayer> guard(layer);
    close->setOnPressed([guard] {
        if (guard) guard->close();
    });
    // The entrance: 100 ms, decelerating.
    auto* fade = new QGraphicsOpacityEffect(box);
    box->setGraphicsEffect(fade);
    // As a child of the box, the animation goes with it if the sheet is closed during the fade.
    auto* anim = new QVariantAnimation(box);
    anim->setDuration(100);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    QObject::connect(anim, &QVariantAnimation::valueChanged, box, [fade](const QVariant& v) { fade->setOpacity(v.toDouble()); });
    // Clearing the effect deletes it, so the finished sheet is drawn directly again. The raw
    // pointer in the handler above stays usable until then, because the last value arrives before
    // finished.
    QObject::connect(anim, &QVariantAnimation::finished, box, [box] { box->setGraphicsEffect(nullptr); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    return layer;
}

// Ends however the sheet goes away, by its button or with its window, and at once if no sheet
// could be opened. The context may no longer exist when the caller resumes.
QCoro::Task<> showShortcuts(QWidget* context, bool offline) {
    QPointer<BqOverlayLayer> layer(openShortcuts(context, offline));
    if (!layer) co_return;
    // The layer deletes itself once closed, and goes with its window; the
    // waiter outlives it in this frame.
    auto waiter = std::make_unique<SheetWaiter>();
    // Connected before the wait begins, with no suspension in between, so the layer's end cannot
    // be missed.
    QObject::connect(layer.data(), &QObject::destroyed, waiter.get(), &SheetWaiter::done);
    co_await qCoro(waiter.get(), &SheetWaiter::done);
}

}  // namespace bq::screens

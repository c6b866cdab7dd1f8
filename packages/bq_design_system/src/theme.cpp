/*
 * Turns a token set into an application-wide look and installs it. A token set builds a theme
 * holding a palette, a font and a style sheet, with the sizes in the sheet fixed at the interface
 * scale of that moment. One process-wide holder remembers the current set, pushes its theme into
 * the Qt application and then signals the change. The same install runs again when the scale
 * changes, because the old sheet would keep its old sizes. A proxy style over Fusion covers what
 * the sheet does not, such as tip delays and focus frames.
 */
#include <bq_design_system/theme.h>

#include <bq_design_system/fonts.h>
#include <bq_design_system/ui_scale.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>

#include <cmath>

namespace {

// HexRgb drops the alpha channel, so it serves opaque colours only. Others are written with alpha
// as a whole number from 0 to 255: an alpha of 0.35 becomes 89.
QString css(const QColor& c) {
    if (c.alpha() == 255) return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The colour is taken by value, so the token it came from keeps its own alpha.
QColor alpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

// A font size for the style sheet: points with decimals, since pixel sizes
// there are whole.
QString pt(double logicalPx) { return QString::number(logicalPx * 0.75 * bqUiScale(), 'f', 3) + QStringLiteral("pt"); }

// Every role is set in all three groups, or a missed one would keep Qt's default colour. Disabled
// differs only in its three text roles, which turn faint.
QPalette makePalette(const BqTokens& t, const QColor& tipBox, const QColor& tipText) {
    QPalette p;
    // The highlight is a translucent accent, so selected text can stay in the ordinary ink colour.
    const QColor selection = alpha(t.accent, 0.35);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, t.bg);
        p.setColor(group, QPalette::WindowText, off ? t.faint : t.ink);
        p.setColor(group, QPalette::Base, t.input);
        p.setColor(group, QPalette::AlternateBase, t.hover);
        p.setColor(group, QPalette::Text, off ? t.faint : t.ink);
        p.setColor(group, QPalette::PlaceholderText, t.faint);
        p.setColor(group, QPalette::Button, t.surface);
        p.setColor(group, QPalette::ButtonText, off ? t.faint : t.ink2);
        p.setColor(group, QPalette::BrightText, t.onPrimary);
        p.setColor(group, QPalette::Highlight, selection);
        p.setColor(group, QPalette::HighlightedText, t.ink);
        p.setColor(group, QPalette::Link, t.accent);
        p.setColor(group, QPalette::LinkVisited, t.accent);
        p.setColor(group, QPalette::ToolTipBase, tipBox);
        p.setColor(group, QPalette::ToolTipText, tipText);
        p.setColor(group, QPalette::Light, t.raised);
        p.setColor(group, QPalette::Midlight, t.hover);
        p.setColor(group, QPalette::Mid, t.border);
        p.setColor(group, QPalette::Dark, t.line);
        p.setColor(group, QPalette::Shadow, t.shadow);
    }
    return p;
}

// Each arg call fills the lowest-numbered markers still left in the string, so the calls must stay
// in marker order. Colours and sizes are baked in as text, and any change to them needs a new
// sheet.
QString makeStyleSheet(const BqTokens& t, const QColor& tipBox, const QColor& tipText) {
    const QString family = QLatin1String(bq::kTextFamily);
    QString s;
    s += QStringLiteral(
             "QToolTip { background-color: %1; color: %2; border: 0px; border-radius: %3px; padding: %4px %5px;"
             " font-family: \"%6\"; font-size: %7; }\n")
             .arg(css(tipBox), css(tipText))
             .arg(bqIntPx(3))
             .arg(bqIntPx(4))
             .arg(bqIntPx(7))
             .arg(family, pt(11.5));
    // The radius is half the bar's thickness (3 of 6), which gives the handle round ends.
    // Zero-sized add-line and sub-line remove the arrow buttons.
    s += QStringLiteral(
             "QScrollBar:vertical { width: %1px; background: transparent; margin: 0px; border: 0px; }\n"
             "QScrollBar:horizontal { height: %1px; background: transparent; margin: 0px; border: 0px; }\n"
             "QScrollBar::handle { background: %2; border-radius: %3px; }\n"
             "QScrollBar::handle:vertical { min-height: %4px; }\n"
             "QScrollBar::handle:horizontal { min-width: %4px; }\n"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: 0px; }\n"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
             .arg(bqIntPx(6))
             .arg(css(t.border))
             .arg(bqIntPx(3))
             .arg(bqIntPx(24));
    // The padding gives up one pixel to the unscaled 1px border, so border and padding together
    // come to bqIntPx(7) and bqIntPx(9).
    s += QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {"
             " background-color: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
             " padding: %5px %6px; selection-background-color: %7; selection-color: %2;"
             " font-family: \"%8\"; font-size: %9; }\n")
             .arg(css(t.input), css(t.ink), css(t.border))
             .arg(bqIntPx(3))
             .arg(bqIntPx(7) - 1)
             .arg(bqIntPx(9) - 1)
             .arg(css(alpha(t.accent, 0.35)), family, pt(12.5));
    // The borders keep their 1px width, so gaining focus does not shift the text. The bqError rule
    // is as specific as the focus rule and comes later, so a focused field in error still shows
    // the error colour. Changing that property on a polished widget needs a repolish to show.
    s += QStringLiteral(
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus,"
             " QComboBox:focus { border: 1px solid %1; }\n"
             "QLineEdit[bqError=\"true\"] { border: 1px solid %2; }\n"
             "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: %3; }\n")
             .arg(css(t.accent), css(t.bad), css(t.faint));
    s += QStringLiteral(
             "QMenu { background-color: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: %5px 0px;"
             " font-family: \"%6\"; font-size: %7; }\n"
             "QMenu::item { padding: %8px %9px; background: transparent; }\n")
             .arg(css(t.surface), css(t.ink), css(t.border))
             .arg(bqIntPx(4))
             .arg(bqIntPx(4))
             .arg(family, pt(12.5))
             .arg(bqIntPx(5))
             .arg(bqIntPx(12));
    // Dialogs take the surface colour here, where the palette's Window role would give them bg.
    s += QStringLiteral(
             "QMenu::item:selected { background-color: %1; }\n"
             "QMenu::item:disabled { color: %2; }\n"
             "QMenu::separator { height: 1px; background: %3; margin: %4px 0px; }\n"
             "QDialog, QMessageBox { background-color: %5; color: %6; }\n")
             .arg(css(t.hover), css(t.faint), css(t.line))
             .arg(bqIntPx(4))
             .arg(css(t.surface), css(t.ink));
    return s;
}

}  // namespace

// The theme keeps a pointer to this token set, which must outlive it.
BqTheme BqTokens::theme() const {
    BqTheme th;
    th.tokens = this;
    th.scheme = BqColorScheme{
        .isDark = isDark,
        .primary = primary,
        .onPrimary = QColor(Qt::white),
        .surface = surface,
        .onSurface = ink,
        .outline = border,
        .outlineVariant = line,
        .error = bad,
    };
    // The tip box is dark in both schemes, so one light text colour serves both. The pair goes to
    // the palette and the sheet alike to keep them in step.
    th.tooltipBox = isDark ? QColor(0x22, 0x29, 0x35) : QColor(0x1B, 0x22, 0x2C);
    th.tooltipText = QColor(0xF2, 0xF4, 0xF7);
    th.palette = makePalette(*this, th.tooltipBox, th.tooltipText);
    th.font = text(13).font();
    th.styleSheet = makeStyleSheet(*this, th.tooltipBox, th.tooltipText);
    return th;
}

// --- BqStyle -------------------------------------------------------------------

BqStyle::BqStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

namespace {

// A label left at Qt's automatic format becomes plain text when it is first
// polished: a message of a broker or of the service is shown as the
// characters it holds, never as markup (or a picture it names). Labels that
// draw markup of ours ask for rich text explicitly.
class PlainLabels : public QObject {
public:
    using QObject::QObject;
    // Installed on the application, so it sees the events of every object. It returns false so
    // that the label still gets its own Polish event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish)
            if (auto* label = qobject_cast<QLabel*>(watched); label && label->textFormat() == Qt::AutoText)
                label->setTextFormat(Qt::PlainText);
        return false;
    }
};

}  // namespace

int BqStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const {
    switch (hint) {
        case SH_ToolTip_WakeUpDelay: return 400;
        case SH_ToolTip_FallAsleepDelay: return 2000;
        default: return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

// These repeat the scroll bar sizes of the style sheet; change both together.
int BqStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent: return bqIntPx(6);
        case PM_ScrollBarSliderMin: return bqIntPx(24);
        default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void BqStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    // The class is matched by its meta-object name, subclasses included, so renaming it means
    // changing this string. An unset bqOwnFocus reads as false, and a null widget keeps the normal
    // frame.
    if (element == PE_FrameFocusRect && widget &&
        (widget->inherits("BqHover") || widget->property("bqOwnFocus").toBool())) {
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// --- BqThemeHolder ---------------------------------------------------------------

BqThemeHolder* BqThemeHolder::instance() {
    // Created on first use and never deleted, so it stays valid during application shutdown.
    static auto* holder = new BqThemeHolder;
    return holder;
}

BqThemeHolder::BqThemeHolder() : tokens_(&BqTokens::dark()) {
    // A scale change before the first install is ignored, as that install will read the new scale
    // anyway.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        if (installed_) install();
    });
}

// Only isDark is read from the argument, and the pointer goes to a shared set, so passing a
// temporary is fine.
void BqThemeHolder::set(const BqTokens& tokens) {
    // There are two sets; a copy of one stands for its scheme.
    tokens_ = tokens.isDark ? &BqTokens::dark() : &BqTokens::light();
    install();
}

void BqThemeHolder::install() {
    installed_ = true;
    const BqTheme th = tokens_->theme();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The style and the filter go in once; repeating this on each install would stack up
        // filters.
        static bool styled = false;
        if (!styled) {
            QApplication::setStyle(new BqStyle);
            app->installEventFilter(new PlainLabels(app));
            styled = true;
        }
        QToolTip::setPalette(th.palette);
        QApplication::setFont(th.font);
        QApplication::setPalette(th.palette);
        app->setStyleSheet(th.styleSheet);
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setPalette(th.palette);
    }
    // Sent last, so listeners already find the new tokens and palette in force. It is sent even
    // without an application object.
    emit changed();
}

// Applying the scheme already in use still reinstalls it and signals again.
void bqApplyTheme(const BqTokens& tokens) { BqThemeHolder::instance()->set(tokens); }

#pragma once

#include <bq_design_system/tokens.h>

#include <QFont>
#include <QObject>
#include <QPalette>
#include <QProxyStyle>
#include <QString>

// The colour roles of a theme, derived from its token set.
struct BqColorScheme {
    bool isDark = true;
    QColor primary;
    QColor onPrimary;
    QColor surface;
    QColor onSurface;
    QColor outline;
    QColor outlineVariant;
    QColor error;
};

// The application theme of one token set for Qt Widgets: what
// bqApplyTheme installs.
struct BqTheme {
    const BqTokens* tokens = nullptr;  // the set it was built from
    BqColorScheme scheme;
    QPalette palette;
    QFont font;          // the text face for all toolkit text
    QString styleSheet;  // tooltips, scrollbars, inputs, menus, dialogs
    QColor tooltipBox;   // #222935 dark, #1B222C light
    QColor tooltipText;  // #F2F4F7 in both
};

// The kit's Qt style: Fusion with tooltips after 400 ms, 6-pixel scrollbars
// and no focus rectangles on widgets that draw their own focus (BqHover, or
// any widget with the property "bqOwnFocus" set to true).
class BqStyle : public QProxyStyle {
    Q_OBJECT
public:
    BqStyle();

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

// The application-wide theme: which token set is applied. Dark until
// bqApplyTheme says otherwise.
class BqThemeHolder : public QObject {
    Q_OBJECT
public:
    static BqThemeHolder* instance();

    const BqTokens& tokens() const { return *tokens_; }

signals:
    // The applied set changed (after the palette and style sheet are set).
    void changed();

private:
    BqThemeHolder();
    void set(const BqTokens& tokens);
    void install();
    friend void bqApplyTheme(const BqTokens& tokens);

    const BqTokens* tokens_;
    bool installed_ = false;
};

// Applies a token set as the application theme: the holder's set, the
// application palette (every widget gets a palette change and repaints), the
// kit's style, the style sheet and the application font. Also re-applied by
// itself when the interface scale changes. Needs a QApplication for the style
// parts; with only a QGuiApplication it sets the holder and the palette.
void bqApplyTheme(const BqTokens& tokens);

// A developer tool: the whole interface kit in one window, in both schemes
// side by side, to look at and try by hand.
#include "charts_page.h"
#include "data_parts.h"

#include <bq_design_system/brand.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// One scheme's column: every part of the kit, wired so that it can be tried.
QWidget* schemeColumn(const BqTokens& tokens) {
    auto* scope = new QWidget;
    BqTokens::setScope(scope, &tokens);
    // Without this the column would show its parent's background, as a plain QWidget doesn't paint
    // its own.
    scope->setAutoFillBackground(true);
    auto* col = new QVBoxLayout(scope);
    col->setContentsMargins(0, 0, 0, 0);

    std::vector<QWidget*> icons;
    for (const BqIconData* icon : BqIcons::all()) {
        auto* i = new BqIcon(*icon, 18);
        i->setColor(tokens.ink);
        // The length is passed along with the pointer, so the name needs no terminating zero.
        i->setToolTip(QString::fromUtf8(icon->name.data(), static_cast<qsizetype>(icon->name.size())));
        // Qt shows a tool tip only for a widget that receives the mouse. With this attribute on,
        // hovering would reach the row behind the icon and the name would never appear.
        i->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        icons.push_back(i);
    }
    auto* iconRow = new QWidget;
    auto* iconFlow = new BqFlowLayout(iconRow, 10, 10);
    for (auto* i : icons) iconFlow->addWidget(i);

    auto* buttons = new QWidget;
    auto* bflow = new BqFlowLayout(buttons, 8, 8, BqFlowLayout::Align::center);
    // section(u'.', 1) keeps what follows the first dot, so text of the form Type.primary gives
    // the label "primary".
    for (BqButtonKind kind : {BqButtonKind::primary, BqButtonKind::secondary, BqButtonKind::ghost, BqButtonKind::danger})
        bflow->addWidget(new BqButton(toString(kind).section(u'.', 1), [scope] { bqToast(scope, QStringLiteral("Pressed")); },
                                      {.kind = kind}));
    // Given a null callback and no option; the Busy and Small buttons below pass an empty function
    // instead.
    bflow->addWidget(new BqButton(QStringLiteral("Disabled"), nullptr));
    bflow->addWidget(new BqButton(QStringLiteral("Busy"), [] {}, {.busy = true}));
    bflow->addWidget(new BqButton(QStringLiteral("Small"), [] {}, {.icon = &BqIcons::plus, .small = true}));
    bflow->addWidget(new BqIconButton(BqIcons::refresh, QStringLiteral("Refresh"), [] {}, 24));
    // The answer arrives in a callback, so the toast's text and tone are chosen there. Nothing is
    // really deleted.
    bflow->addWidget(new BqButton(QStringLiteral("Confirm…"), [scope] {
        bqConfirm(scope, QStringLiteral("Delete this job?"), QStringLiteral("Its results are removed as well."),
                  QStringLiteral("Delete"), [scope](bool yes) {
                      bqToast(scope, yes ? QStringLiteral("Deleted") : QStringLiteral("Kept"),
                              yes ? BqTone::bad : BqTone::neutral);
                  });
    }));

    auto* choices = new QWidget;
    auto* cflow = new BqFlowLayout(choices, 12, 8, BqFlowLayout::Align::bottom);
    // The callback has to reach the widget it is being passed to, whose address isn't known until
    // the constructor returns. It captures a shared holder that is null at first and filled by the
    // assignment, and a press then writes the new value back into the widget. The holder keeps a
    // raw pointer, so it neither owns the widget nor keeps it alive. The segmented control, the
    // select and the tabs below follow the same pattern.
    auto check = std::make_shared<BqCheck*>(nullptr);
    *check = new BqCheck(true, [check](bool v) { (*check)->setValue(v); }, QStringLiteral("Include expired"));
    cflow->addWidget(*check);
    auto seg = std::make_shared<BqSegmented*>(nullptr);
    *seg = new BqSegmented({{1, QStringLiteral("Calls")}, {2, QStringLiteral("Puts")}, {3, QStringLiteral("Both")}}, 1,
                           [seg](QVariant v) { (*seg)->setValue(v); });
    cflow->addWidget(*seg);
    auto sel = std::make_shared<BqSelect*>(nullptr);
    *sel = new BqSelect({{1, QStringLiteral("Last 30 days")}, {2, QStringLiteral("Last year")}, {3, QStringLiteral("All")}},
                        1, [sel](QVariant v) { (*sel)->setValue(v); }, {.label = QStringLiteral("Range")});
    cflow->addWidget(*sel);

    auto tabs = std::make_shared<BqTabs*>(nullptr);
    // More tabs than the strip holds: it scrolls sideways (wheel, trackpad, Tab key).
    std::vector<BqChoice> tabList;
    const QStringList tabNames = {QStringLiteral("Overview"), QStringLiteral("Greeks"), QStringLiteral("Log"),
                                  QStringLiteral("Surface"), QStringLiteral("Term structure"), QStringLiteral("Skew"),
                                  QStringLiteral("Positions"), QStringLiteral("Orders"), QStringLiteral("Fills"),
                                  QStringLiteral("Scenarios"), QStringLiteral("Notes")};
    // Tab values count from 1 while the names count from 0: Overview is 1 and Notes, at index 10,
    // is 11. The initial value 1 passed below therefore opens on Overview.
    for (int i = 0; i < tabNames.size(); ++i) tabList.push_back({i + 1, tabNames[i]});
    *tabs = new BqTabs(tabList, 1, [tabs](QVariant v) { (*tabs)->setValue(v); });

    auto* badges = new QWidget;
    auto* dflow = new BqFlowLayout(badges, 8, 8, BqFlowLayout::Align::center);
    // One badge and two kinds of dot per tone, added together so that the three can be compared
    // side by side.
    for (BqTone tone : {BqTone::neutral, BqTone::accent, BqTone::ok, BqTone::warn, BqTone::bad}) {
        dflow->addWidget(new BqBadge(toString(tone).section(u'.', 1), tone, true));
        dflow->addWidget(new BqStatusDot(tone));
        dflow->addWidget(new BqLiveDot(tone));
    }
    dflow->addWidget(new BqEnvChip(QStringLiteral("Paper"), BqTone::warn));
    dflow->addWidget(new BqKbd(QStringLiteral("Ctrl K")));
    dflow->addWidget(new BqToolLabel(QStringLiteral("Expiry")));
    dflow->addWidget(new BqBarDivider);
    dflow->addWidget(new BqLockup(QStringLiteral("desk")));

    auto* form = new QWidget;
    auto* fcol = new QVBoxLayout(form);
    fcol->setContentsMargins(0, 0, 0, 0);
    // The hint and note are sample text; nothing here reads or stores what is typed.
    fcol->addWidget(new BqField(QStringLiteral("API key"), {.hint = QStringLiteral("paste here"), .note = QStringLiteral("kept in the keychain"), .obscure = true}));
    fcol->addWidget(new BqTextArea(QStringLiteral("Notes"), 3, 6));

    auto* steps = new BqSteps({QStringLiteral("Account"), QStringLiteral("Keys"), QStringLiteral("Finish")}, 1);
    // Covers three kinds of value: text, a number held in a QVariant, and std::monostate for a row
    // that has none.
    auto* kv = new BqKeyValues({{QStringLiteral("Expiry"), QStringLiteral("2026-12-18")},
                                {QStringLiteral("Strike"), QVariant(4125.5)},
                                {QStringLiteral("Rate"), std::monostate{}}});
    auto* code = new BqCode(QStringLiteral("bq run --module greeks\n# prices the whole book"), 120);

    // The order of this list is the order handed to the page. A part's callbacks capture scope and
    // not the part itself, so toasts and the dialog are opened on the column and pick up its
    // scheme.
    std::vector<QWidget*> parts = {
        new BqPageHeader(QStringLiteral("Interface kit"), tokens.isDark ? QStringLiteral("Dark") : QStringLiteral("Light"),
                         QStringLiteral("Every part, to look at and try"),
                         {new BqButton(QStringLiteral("Toast (bad)"), [scope] { bqToast(scope, QStringLiteral("Something failed"), BqTone::bad); },
                                       {.kind = BqButtonKind::primary})}),
        new BqToolbar({new BqToolLabel(QStringLiteral("Tools")), new BqButton(QStringLiteral("Filter"), [] {}, {.small = true})}),
        new BqPanel(iconRow, {.title = QStringLiteral("Icons")}),
        new BqPanel(buttons, {.title = QStringLiteral("Buttons")}),
        new BqPanel(choices, {.title = QStringLiteral("Choices"), .subtitle = QStringLiteral("owned by the caller")}),
        new BqPanel(*tabs, {.title = QStringLiteral("Tabs"), .flush = true}),
        new BqPanel(badges, {.title = QStringLiteral("Display")}),
        new BqGrid({new BqPanel(form, {.title = QStringLiteral("Form")}),
                    new BqPanel(steps, {.title = QStringLiteral("Steps")}),
                    new BqPanel(kv, {.title = QStringLiteral("Values"), .flush = true}),
                    new BqPanel(code, {.title = QStringLiteral("Code")})},
                   300),
        new BqNote(QStringLiteral("Prices use the last close."), BqTone::warn),
        new BqEmpty(QStringLiteral("No jobs yet")),
        new BqLoading(QStringLiteral("Loading")),
    };
    // The data parts are built anew for each column, because a widget can have only one parent and
    // some take colours from the tokens.
    for (QWidget* w : galleryDataParts(tokens)) parts.push_back(w);
    // The rule below names the scroll area and the content widget inside its viewport. In Qt a
    // widget's own style sheet wins over the application's where the two conflict, which is how
    // the light column escapes the dark one.
    auto* page = new BqPage(parts);
    // The application's style sheet is the dark one; this column paints its own page.
    page->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }").arg(tokens.bg.name()));
    col->addWidget(page);
    return scope;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before fonts, theme and widgets: Qt needs the application object before a widget
    // can be made.
    QApplication app(argc, argv);
    const QString fontError = bq::loadFonts();
    // A font failure is only reported and the gallery still opens. The message goes through "%s",
    // so a percent sign in it isn't read as a format.
    if (!fontError.isEmpty()) qWarning("%s", qPrintable(fontError));
    bqApplyTheme(BqTokens::dark());
    // Declared after app, so it is destroyed first, along with the widgets it owns, while the
    // application object still exists.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Brindle Quay interface kit"));
    auto* kit = new QWidget;
    auto* row = new QHBoxLayout(kit);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(schemeColumn(BqTokens::dark()));
    row->addWidget(schemeColumn(BqTokens::light()));
    // kit has no parent until this call, which puts it in the window's page stack; from then on
    // the window owns it.
    galleryPages(window, kit, QApplication::arguments());
    window.resize(1500, 900);
    window.show();
    // "--shot file.png" writes a picture of the window and quits.
    const QStringList args = QApplication::arguments();
    // Position 0 is the program's own name and -1 means the flag is missing, hence at > 0. A
    // "--shot" with no file after it is ignored and the gallery runs as usual.
    if (const int at = static_cast<int>(args.indexOf(QStringLiteral("--shot"))); at > 0 && at + 1 < args.size()) {
        // After the entrance animation has played.
        const QString path = args[at + 1];
        // With window as the timer's context, the callback is dropped if the window has gone. exit
        // passes its code on to exec below, so the process ends with 0 when the picture was saved
        // and 1 when save failed, for instance on an unwritable path or an unknown image suffix.
        QTimer::singleShot(600, &window, [&window, path] { QApplication::exit(window.grab().save(path) ? 0 : 1); });
    }
    return QApplication::exec();
}

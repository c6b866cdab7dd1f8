/*
 * Builds the About page as a set of cards from a small record of facts. The screen either follows
 * an AppState or shows facts fixed at construction; in both cases refresh() asks facts() for the
 * record and build() throws the old page away and lays out a new one. With a state, each changed
 * signal leads to such a rebuild, so the engine line follows the engine as it starts or is
 * replaced. The registration at the end ties the screen to its navigation entry.
 */
#include <bq_desktop/about_screen.h>
#include <bq_app/screen_registry.h>
#include <bq_app/app_controller.h>

#include <bq_desktop/app_state.h>
#include <bq_desktop/data_folder.h>
#include <bq_shell/desk_theme.h>

#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/local_engine.h>

#include <bq_design_system/brand.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

#ifndef BQ_SUPPORT_CONTACT
// A build can define its own text ahead of this. It has to be a plain string literal, because
// QStringLiteral takes it at compile time.
#define BQ_SUPPORT_CONTACT "support@brindlequay.example"
#endif
#ifndef BQ_OWNER_NOTICE
#define BQ_OWNER_NOTICE "Brindle Quay Desktop, powered by Gullwake. All rights reserved by its owner."
#endif

namespace bq::desktop {

namespace {

TextLine* line(const QString& text, double size, bool mono, std::function<QColor(const T&)> colour) {
    // The style is handed over as a function of the theme, with the colour itself a function too,
    // so no colour is fixed when the line is made.
    return new TextLine(text, [size, mono, colour](const T& t) { return t.text(size, {.color = colour(t), .mono = mono}); });
}
QColor muted(const T& t) { return t.k().muted; }
QColor ink2(const T& t) { return t.ink2(); }
QColor ink(const T& t) { return t.k().ink; }

// Stacks the lines in a titled card of fixed width. gaps[i] is the space between line i and line i
// + 1, so three lines take two gaps.
CardBox* card(const QString& title, const std::vector<QWidget*>& lines, const std::vector<int>& gaps) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // No space goes above the first line, and a gap list that is too short leaves the
        // remaining lines without extra space.
        if (i > 0 && i - 1 < gaps.size()) col->addSpacing(bqIntPx(gaps[i - 1]));
        col->addWidget(lines[i]);
    }
    auto* c = new CardBox(body, {.title = title});
    c->setFixedWidth(bqIntPx(460));
    return c;
}
}  // namespace

QString aboutSupportContact() { return QStringLiteral(BQ_SUPPORT_CONTACT); }
QString aboutOwnerNotice() { return QStringLiteral(BQ_OWNER_NOTICE); }

QString aboutEngineLine(const AboutFacts& facts) {
    return QStringLiteral("Engine ") + facts.version + QString::fromUtf8(" · CPU path ") + facts.cpuPath;
}

void AboutScreen::build(const AboutFacts& facts) {
    // The page is rebuilt from nothing at each refresh; without this step the new page would be
    // added below the old one. The constructors must have set root_ by then.
    clearDeskLayout(root_);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setSpacing(bqIntPx(14));
    head->addWidget(new BqMark(44), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(bqIntPx(2));
    titles->addWidget(new TextLine(QStringLiteral("Brindle Quay Desktop"),
                                   [](const T& t) { return t.text(17, {.w = 600}); }, false));
    titles->addWidget(line(QStringLiteral("Brindle Quay, powered by Gullwake"), 12.5, false, muted));
    head->addLayout(titles);
    head->addStretch(1);
    col->addLayout(head);
    col->addSpacing(bqIntPx(20));

    auto* cards = new QWidget;
    auto* flow = new BqFlowLayout(cards, bqPx(16), bqPx(16));
    flow->addWidget(card(QStringLiteral("This machine"),
                         {line(aboutEngineLine(facts), 12.5, true, muted),
                          line(QStringLiteral("Data folder: ") + facts.dataFolder, 12, true, muted)},
                         {6}));
    // One line only, so the list of gaps is empty.
    flow->addWidget(card(
        QStringLiteral("Privacy"),
        {line(QString::fromUtf8(
                  "Brindle Quay Desktop runs entirely on this machine. It has no telemetry, no analytics, no crash "
                  "reporting and no update checks. It connects only to the services you configure yourself (your "
                  "broker's API, your S3 bucket), with keys kept in this system's keychain. Your data, results and "
                  "certificates stay in the files and folders you choose."),
              13, false, ink2)},
        {}));
    flow->addWidget(card(
        QStringLiteral("Support and notices"),
        {line(QStringLiteral("Support: ") + aboutSupportContact(), 13, false, ink),
         line(QStringLiteral("Brindle Quay never supplies or redistributes market data: the modules compute on data "
                             "you are licensed to use. The samples are synthetic."),
              12.5, false, muted),
         line(aboutOwnerNotice() +
                  QStringLiteral(" The fonts Inter and IBM Plex Mono are used under the SIL Open Font License 1.1."),
              12, false, muted)},
        {6, 6}));
    col->addWidget(cards);
    col->addStretch(1);
    root_->addWidget(deskPage({content}));
}

namespace {
// The CPU code path of the local engine: its own answer, or that of one
// library instance of the UI thread for a local engine of another kind.
QString localCpuPath(bq_engine::BqEngine& engine) {
    // The default LocalEngine derives directly from BqEngine, so it fails this cast and takes the
    // route below.
    if (auto* ffi = dynamic_cast<bq_engine::FfiEngine*>(&engine)) return ffi->cpuPath();
    // Kept for the life of the process, since refresh runs at each state change and opening the
    // library every time would be wasteful. A failure is stored as an empty text and is therefore
    // not tried again.
    static std::optional<QString> path;
    if (!path) {
        try {
            // The instance is a temporary: it is opened for this one question and released at the
            // end of the statement.
            path = bq_engine::Engine::open(bq_engine::Engine::libraryPath())->cpuPath();
        } catch (const std::exception&) {
            path = QString();
        }
    }
    return *path;
}
}  // namespace

AboutScreen::AboutScreen(AppState* state, QWidget* parent) : QWidget(parent), state_(state) {
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    // The layout is in place before the signal is connected, as refresh needs it. Without a state
    // there is no connection, and the page shows just the data folder.
    if (state_) connect(state_, &AppState::changed, this, &AboutScreen::refresh);
    refresh();
}

// Nothing is connected here, so the page changes only if refresh() is called, and then shows the
// same facts again.
AboutScreen::AboutScreen(const AboutFacts& facts, QWidget* parent) : QWidget(parent), fixed_(facts) {
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    refresh();
}

AboutFacts AboutScreen::facts() const {
    // Fixed facts win over everything else, and no engine or folder is consulted.
    if (fixed_) return *fixed_;
    AboutFacts f;
    // state_ is a QPointer and turns null when the state is destroyed, so a late refresh leaves
    // the engine's facts empty instead of reading a dead object.
    if (state_) {
        f.version = state_->version();
        // Asked for the embedded kind only; for a hosted engine the CPU path stays empty.
        if (state_->engine && state_->engine->kind() == bq_engine::EngineKind::embedded) f.cpuPath = localCpuPath(*state_->engine);
    }
    // An empty relative name gives the data folder itself.
    f.dataFolder = deskPath(QString());
    return f;
}

void AboutScreen::refresh() { build(facts()); }

void AboutScreen::showEvent(QShowEvent* e) { QWidget::showEvent(e); }

// The record holds functions, not a widget: a screen is made when the desktop function is called,
// with the given widget as its Qt parent and owner.
void registerAboutScreen(bq::app::ScreenRegistry& registry) {
    registry.add({.id = bq::app::ids::deskAbout,
                  .title = QStringLiteral("About"),
                  .icon = &BqIcons::doc,
                  .area = bq::app::ScreenArea::desktop,
                  // Listed only while the engine is the one on this machine.
                  .nav = {.group = bq::app::NavGroupKind::deskData,
                          .section = QString(bq::app::ids::deskData),
                          .order = 13,
                          .when = [](const bq::app::AppController& c) { return c.desk().onThisMachine(); }},
                  .desktop = [](AppState& s, const QString&, QWidget* p) -> QWidget* { return new AboutScreen(&s, p); }});
}

}  // namespace bq::desktop

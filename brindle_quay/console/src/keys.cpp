/*
 * Lists the API keys, lets those who may do so create or revoke them, and shows a quick start for
 * the endpoint. build() loads the list under the cache key "keys" and content() draws it; create()
 * and revoke() start coroutines that invalidate that key after a success. What has to outlive a
 * rebuild sits in the page: the typed name, the busy flag and the answer to the last creation. The
 * table reports taps by row alone, so an event filter records where the press was to tell whether
 * it hit the Revoke column.
 */
#include <bq_console/keys.h>

#include <QTimer>

#include <QMouseEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <bq_api/console_api.h>
#include <bq_api/format.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/table.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

using bq_api::ApiKey;

namespace {

const char* const kContact = "keys@brindlequay.com";

// The console's own key. It is marked in the Name column, and revocable() refuses it for admins
// too.
bool consoleKey(const ApiKey& k) { return k.purpose() == QStringLiteral("console"); }

// Where the last press on a widget was (the column a table tap hit).
class PressAt : public QObject {
public:
    // A child of the watched widget, so it goes together with it. The filter sees a press before
    // the widget handles it, so x is up to date when the tap callback runs.
    explicit PressAt(QWidget* w) : QObject(w) { w->installEventFilter(this); }
    double x = -1;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) x = static_cast<QMouseEvent*>(e)->position().x();
        // False lets the event travel on; true would swallow the press and the table would never
        // report a tap.
        return false;
    }
};

// A box in the ok tone around its content.
class OkBox : public QWidget {
public:
    explicit OkBox(QWidget* content) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(bqIntPx(12), bqIntPx(10), bqIntPx(12), bqIntPx(10));
        l->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const BqTokens& t = BqTokens::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(t.ok, 1));
        p.setBrush(t.okSoft());
        // Moved in by half a pixel on each side, so that the one-pixel outline lies within the
        // widget and is not cut at its edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(6), bqPx(6));
    }
};

}  // namespace

// The endpoint is put directly before "/v1/...", so it must not end in a slash. The key appears as
// the shell variable $BQ_KEY, never as a value. The JSON bodies stand in single quotes, which
// keeps their double quotes intact in the shell.
QString keysQuickStart(const QString& e) {
    return QStringLiteral("curl -s ") + e + QStringLiteral("/v1/greeks/named \\\n"
                                                           "  -H \"x-api-key: $BQ_KEY\" -H \"content-type: application/json\" \\\n"
                                                           "  -d '{\"S\":[100],\"K\":[105],\"T\":[0.25],\n"
                                                           "       \"r\":[0.04],\"q\":[0.01],\"sigma\":[0.22],\"kind\":[0]}'\n"
                                                           "\n"
                                                           "# batch: create a job, PUT the file, poll\n"
                                                           "curl -s ") +
           e + QStringLiteral("/v1/jobs -H \"x-api-key: $BQ_KEY\" \\\n"
                              "  -d '{\"filename\":\"quotes.csv\",\"output\":\"parquet\"}'");
}

// Drawing the Revoke button and acting on a tap both ask this one function, so a row without the
// button cannot be revoked by tapping the empty cell.
bool revocable(const ApiKey& key, bool admin) { return admin && key.active() && !consoleKey(key); }

KeysScreen::KeysScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {}

void KeysScreen::create() {
    // Both the button and the Enter key of the field end up here. The flag is set before the
    // request starts, so a second press during the wait creates no second key.
    if (busy_) return;
    busy_ = true;
    // The typed text is saved before the rebuild below, which makes a new field and fills it from
    // nameText_. A name of blanks only is trimmed to nothing and becomes "Programmatic".
    if (name_) nameText_ = name_->text();
    QString name = nameText_.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Programmatic");
    launch(runCreate(QPointer<KeysScreen>(this), &controller(), name.toStdString()));
    scheduleRebuild();
}

// Static, with its own copy of the name and a guarded pointer to the page, so the request can
// finish even if the page has been closed. Members are touched only after the check that follows
// the wait.
QCoro::Task<> KeysScreen::runCreate(QPointer<KeysScreen> self, bq::app::AppController* c, std::string name) {
    std::optional<Json> answer;
    QString failure;
    try {
        answer = co_await c->api().createKey(std::move(name));
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self) co_return;  // the secret goes with the page
    self->busy_ = false;
    if (answer) {
        // Kept because the secret comes with this answer; the list shows no more of a key than its
        // id and last four characters. content() draws the box with the new key from it.
        self->created_ = std::move(answer);
        c->invalidate(QStringLiteral("keys"));
    } else {
        pageToast(self, failure, BqTone::bad);
    }
    // Needed after a failure as well, to take the button out of its busy state. nameText_ is left
    // alone, so the typed name is there for another try.
    self->scheduleRebuild();
}

// The key is passed by value: the reference points into a loaded list, which may be replaced while
// the dialog is open.
void KeysScreen::revoke(const ApiKey& key) { launch(runRevoke(QPointer<KeysScreen>(this), &controller(), key)); }

QCoro::Task<> KeysScreen::runRevoke(QPointer<KeysScreen> self, bq::app::AppController* c, ApiKey key) {
    bool confirmed = false;
    // A dialog that fails with an exception counts as a "no", so nothing is revoked without a
    // clear answer. The page is checked after the wait too: if it was closed in the meantime, the
    // request is not sent.
    try {
        confirmed = co_await consolePlatform().confirm(self, QStringLiteral("Revoke this key?"),
                                                       QStringLiteral("Programs using ") + key.name() +
                                                           QStringLiteral(" stop working within a minute."),
                                                       QStringLiteral("Revoke"));
    } catch (...) {
        confirmed = false;
    }
    if (!confirmed || !self) co_return;
    try {
        co_await c->api().revokeKey(key.id());
    } catch (...) {
        pageToast(self, failureText(std::current_exception()), BqTone::bad);
        co_return;
    }
    // Reached only when the server accepted the request; the error branch returns before it, so
    // the list is not invalidated for a key that was not revoked.
    c->invalidate(QStringLiteral("keys"));
    pageToast(self, QStringLiteral("Key revoked."));
}

std::vector<QWidget*> KeysScreen::build() {
    auto& c = controller();
    bq::app::AppController* ctl = &c;
    QPointer<KeysScreen> self(this);
    std::function<QCoro::Task<bq_api::KeysPage>()> loader = [ctl]() { return ctl->api().keys(); };
    auto* box = loaded<bq_api::KeysPage>(c.load<bq_api::KeysPage>(QStringLiteral("keys"), loader),
                                         [self](const bq_api::KeysPage& page) -> QWidget* {
                                             if (!self) return new QWidget;
                                             QWidget* w = self->content(page);
                                             // Delayed to the next turn of the event loop, when
                                             // the returned widget has been handed over and its
                                             // height can count. With the page as context object,
                                             // the call is dropped if the page is deleted first.
                                             QTimer::singleShot(0, self, [self] { if (self) requestRefit(self); });
                                             return w;
                                         },
                                         QStringLiteral("Loading keys"));
    return {new BqPageHeader(QStringLiteral("API keys"), QString(),
                             QStringLiteral("For programmatic use from your own code. Send the key as the x-api-key header. "
                                            "Jobs started with any of these keys appear in Jobs.")),
            box};
}

// Builds the view afresh for each loaded list. Anything that must last longer than these widgets
// has to be read from and written back to members of the page.
QWidget* KeysScreen::content(const bq_api::KeysPage& page) {
    auto& c = controller();
    const bool admin = c.admin();
    QPointer<KeysScreen> self(this);
    // The sort keys given below are the same empty value for each row, so these columns offer
    // nothing to order the keys by. The Revoke column has to stay the last one, because onTap
    // recognises it by the start of the last span.
    std::vector<BqColumn<ApiKey>> cols = {
        {.label = QStringLiteral("Name"),
         .cell = [](QPainter& p, const BqCellContext& cx, const ApiKey& k) {
             const BqTokens& t = *cx.tokens;
             bqDrawText(p, cx.rect, t.tableText(), k.name(), Qt::AlignLeft | Qt::AlignVCenter);
             if (consoleKey(k))
                 bqDrawText(p, cx.rect.adjusted(bqTextWidth(t.tableText(), k.name()), 0, 0, 0), t.tableText().withColor(t.muted),
                            QStringLiteral(" \u00b7 console"), Qt::AlignLeft | Qt::AlignVCenter);
         },
         .sortKey = [](const ApiKey&) { return BqSortKey(); },
         .flex = 4},
        {.label = QStringLiteral("Key"),
         .id = [](const ApiKey& k) {
             // The cell shows the id, four dots and the last four characters, for instance "k12
             // ····9abc", while the full text behind it is just the id.
             return std::optional(BqIdText{.full = k.id(),
                                           .shown = k.id() + QStringLiteral(" \u00b7\u00b7\u00b7\u00b7") +
                                                    k.last4().value_or(QString())});
         },
         .sortKey = [](const ApiKey&) { return BqSortKey(); },
         .flex = 4},
        {.label = QStringLiteral("Tier"), .text = [](const ApiKey& k) { return k.tier().value_or(QString()); }, .flex = 2},
        {.label = QStringLiteral("Status"),
         .cell = [](QPainter& p, const BqCellContext& cx, const ApiKey& k) {
             const BqTokens& t = *cx.tokens;
             const BqTone tone = k.active() ? BqTone::ok : BqTone::neutral;
             const QColor ink = tone == BqTone::ok ? t.ok : t.ink2;
             const BqTextStyle st = t.mono(10.5).withColor(ink);
             // The pill is as wide as its text plus 12 units, which leaves 6 on either side of the
             // centred status.
             const double w = bqTextWidth(st, k.status()) + bqPx(12);
             const QRectF pill(cx.rect.left(), cx.rect.center().y() - bqPx(9), w, bqPx(18));
             p.setRenderHint(QPainter::Antialiasing);
             p.setPen(Qt::NoPen);
             p.setBrush(tone == BqTone::ok ? t.okSoft() : t.hover);
             p.drawRoundedRect(pill, bqPx(4), bqPx(4));
             bqDrawText(p, pill.toAlignedRect(), st, k.status(), Qt::AlignCenter);
         },
         .sortKey = [](const ApiKey&) { return BqSortKey(); },
         .flex = 2},
        {.label = QStringLiteral("Expires"),
         .text = [](const ApiKey& k) {
             // The day, as the console dates things elsewhere (a stamp with
             // its time was cut in the column); a text that is no date as it is.
             const QString expires = k.expires().value_or(QString());
             const QString day = bq_api::bqDay(Json(expires.toStdString()));
             return day.isEmpty() ? expires : day;
         },
         .flex = 3},
        {.label = QString(),
         .cell = [admin](QPainter& p, const BqCellContext& cx, const ApiKey& k) {
             // The cell stays empty for a key that cannot be revoked, in line with the same test
             // in onTap.
             if (!revocable(k, admin)) return;
             const BqTokens& t = *cx.tokens;
             const BqTextStyle st = t.tableText().withColor(t.bad);
             const QRectF b(cx.rect.left() + bqPx(4), cx.rect.center().y() - bqPx(10), cx.rect.width() - bqPx(8), bqPx(20));
             p.setRenderHint(QPainter::Antialiasing);
             p.setPen(QPen(t.bad, 1));
             p.setBrush(cx.hovered ? t.hover : Qt::transparent);
             p.drawRoundedRect(b, bqPx(4), bqPx(4));
             bqDrawText(p, b.toAlignedRect(), st, QStringLiteral("Revoke"), Qt::AlignCenter);
         },
         .sortKey = [](const ApiKey&) { return BqSortKey(); },
         .width = 90},
    };
    BqTable<ApiKey>::Options o;
    o.minWidth = 720;
    // Made with empty options at first: the tap callback needs the table and its press recorder,
    // which do not exist before this point. setOptions() supplies the real options afterwards.
    auto* table = new BqTable<ApiKey>(cols, page.keys, {});
    table->setObjectName(QStringLiteral("keysTable"));
    auto* press = new PressAt(table);
    QPointer<BqTable<ApiKey>> guard(table);
    o.onTap = [self, guard, press, admin](const ApiKey& k) {
        if (!self || !guard || !revocable(k, admin)) return;
        const auto spans = guard->columnSpans(guard->layoutWidth());
        // The press is measured in the visible widget, the spans in the full table width, so the
        // scroll offset is added. With the last column starting at 630 and the table scrolled by
        // 200, a press at 450 becomes 650 and revokes, while one at 400 becomes 600 and does
        // nothing.
        const double x = press->x + guard->scrollX();
        if (!spans.empty() && x >= spans.back().first) self->revoke(k);
    };
    table->setOptions(o);

    // Who creates keys depends on the firm's tier and the user's role: until
    // the account is read, the page says neither.
    const QString tier = c.me() ? bq_api::Me(*c.me()).firm().tier() : QString();
    // Stays null while the account is unknown, and the part below the table is then left out
    // together with its gap.
    QWidget* under = nullptr;
    if (!c.me()) {
    } else if (tier == QLatin1String("sandbox") && admin) {
        auto* button = new BqButton(QStringLiteral("Create key"), [self] { if (self) self->create(); },
                                    BqButton::Options{.kind = BqButtonKind::primary, .busy = busy_});
        button->setObjectName(QStringLiteral("createKey"));
        BqField::Options fo;
        fo.hint = QStringLiteral("Key name, e.g. research-notebook");
        // Enter runs create(), which ignores it while a creation is under way.
        fo.onSubmitted = [self](QString) { if (self) self->create(); };
        auto* field = new BqField(QStringLiteral("New key"), fo);
        field->setObjectName(QStringLiteral("keyName"));
        // The field is new after each rebuild, so the saved text is put back here, before the
        // signal is connected. From then on each edit goes to nameText_, and a rebuild in the
        // middle of typing loses nothing.
        field->setText(nameText_);
        QObject::connect(field->lineEdit(), &QLineEdit::textChanged, this, [self](const QString& t) { if (self) self->nameText_ = t; });
        // create() reads the name through this pointer, so it must always refer to the field now
        // on the page.
        name_ = field;
        under = row({field, button}, 8, false);
    } else if (tier == QLatin1String("sandbox")) {
        under = smallMuted(QStringLiteral("Only firm admins create keys."));
    } else {
        under = smallMuted(QStringLiteral("Keys of pilot and production firms are issued by Brindle Quay together with your "
                                          "data attestation. Write to ") +
                               QString::fromLatin1(kContact) + QStringLiteral(" for another key."),
                           true);
    }
    std::vector<QWidget*> keysParts = {table};
    if (under) {
        keysParts.push_back(gap(12));
        keysParts.push_back(under);
    }
    // Drawn again on each rebuild for as long as the page holds the answer, so reloading the list
    // after the creation does not take the key off the screen.
    if (created_) {
        auto* code = new BqCode(memberText(*created_, "value"), 60);
        code->setObjectName(QStringLiteral("newKeyValue"));
        auto* okBox = new OkBox(column({heading(QStringLiteral("Copy this key now. It is shown once.")), gap(6), code, gap(6),
                                        smallMuted(QStringLiteral("Valid to ") + memberText(*created_, "expires"))}));
        okBox->setObjectName(QStringLiteral("newKeyBox"));
        keysParts.push_back(gap(12));
        keysParts.push_back(okBox);
    }
    // The endpoint sent with the key list comes first; the configured one fills in when that is
    // empty. The copy cell and the quick start use the same value.
    QString endpoint = QString::fromStdString(page.endpoint);
    if (endpoint.isEmpty()) endpoint = QString::fromStdString(c.config().keysEndpoint);
    const QString docs = QString::fromStdString(c.config().docsSite) + QStringLiteral("/docs");
    auto* quick = new BqPanel(
        column({row({smallMuted(QStringLiteral("Endpoint ")), new IdCell(endpoint, endpoint, false, QStringLiteral("Copy"))}), gap(10),
                new BqCode(keysQuickStart(endpoint), 320), gap(10),
                smallMuted(QStringLiteral("Full reference: ") + docs + QLatin1Char('.'), true)}),
        {.title = QStringLiteral("Quick start")});
    return new BqSplit({new BqPanel(column(keysParts), {.title = QStringLiteral("Keys")})}, {quick}, 440);
}

void registerKeysScreen(bq::app::ScreenRegistry& r) {
    using G = bq::app::NavGroupKind;
    r.add({.id = bq::app::ids::keys,
           .title = QStringLiteral("API keys"),
           .icon = &BqIcons::key,
           .area = bq::app::ScreenArea::console,
           .nav = {.group = G::admin, .order = 3},
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new KeysScreen(c, parent); }});
}

}  // namespace bq::console

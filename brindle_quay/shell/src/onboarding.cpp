/*
 * Draws the form that creates a firm and sends it to the console API. dataCategories() turns the
 * controller's "me" answer into options; the constructor reads that answer once, so the rows stay
 * as built. After that, taps change only two values, the chosen category key and the accepted
 * flag, and refresh() carries them to the widgets. submit() copies both, with the firm name, into
 * a coroutine handed to the inherited run(), which creates the firm first and then reloads "me".
 */
#include <bq_shell/onboarding.h>

#include <bq_app/app_controller.h>

#include <bq_api/cognito.h>
#include <bq_api/console_api.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace bq::screens {

using bq_core::Json;

namespace {

// Serves two purposes in dataCategories(): the fallback list of entries, and the table that gives
// a known key its label.
const std::vector<std::pair<QString, QString>>& defaultCategories() {
    static const std::vector<std::pair<QString, QString>> m = {
        {QStringLiteral("synthetic"), QStringLiteral("Synthetic")},
        {QStringLiteral("delayed"), QStringLiteral("Delayed (15 minutes or more)")},
        {QStringLiteral("eod"), QStringLiteral("End of day / historical")},
        {QStringLiteral("realtime-opra-approved"), QStringLiteral("Real-time, OPRA approved")},
    };
    return m;
}

// A value's text: a text as it is, null as "null", anything else printed.
QString textForm(const Json& v) {
    // dump() would put a string in quotes and escape it, so strings are taken out directly.
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

QLabel* label(const QString& text, const BqTextStyle& style, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setFont(style.font());
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, style.color);
    l->setPalette(p);
    // Clicks pass through the text to the row beneath it, which holds the tap handler.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

}  // namespace

// For example, attestations of {"eod": "Daily files"} without a sandbox list give one category:
// key "eod", label "End of day / historical", description "Daily files", closed.
std::vector<DataCategory> dataCategories(const Json& me) {
    std::vector<std::pair<QString, QString>> entries;
    if (auto it = me.find("attestations"); me.is_object() && it != me.end() && it->is_object() && !it->empty()) {
        for (auto e = it->begin(); e != it->end(); ++e) entries.emplace_back(QString::fromStdString(e.key()), textForm(e.value()));
    } else {
        entries = defaultCategories();
    }
    QStringList allowed;
    if (auto it = me.find("sandbox_attestations"); me.is_object() && it != me.end() && it->is_array())
        for (const Json& k : *it) allowed << textForm(k);
    // An empty list counts the same as a missing one; it does not mean that nothing is allowed.
    if (allowed.isEmpty()) allowed = {QStringLiteral("synthetic"), QStringLiteral("delayed")};
    std::vector<DataCategory> out;
    for (const auto& [key, description] : entries) {
        // A key outside the built-in table keeps the key itself as its label. In the fallback case
        // label and description are the same text.
        QString lbl = key;
        for (const auto& [k, l] : defaultCategories())
            if (k == key) lbl = l;
        out.push_back({key, lbl, description, allowed.contains(key)});
    }
    return out;
}

OnboardingScreen::OnboardingScreen(app::AppController& ctl, QWidget* parent)
    : QWidget(parent), Busy(this), ctl_(ctl) {
    const BqTokens& t = BqTokens::read(this);
    // Without a "me" answer an empty object stands in, which leads to the built-in categories and
    // an empty email below.
    const Json me = ctl_.me().value_or(Json::object());
    firmName_ = new BqField(QStringLiteral("Firm name"));

    auto* options = new QWidget;
    auto* optionCol = new QVBoxLayout(options);
    optionCol->setContentsMargins(0, 0, 0, 0);
    optionCol->setSpacing(0);
    for (const DataCategory& cat : dataCategories(me)) {
        // The painter and the tap handler hold copies of the category, because the vector this
        // loop walks is gone when they run.
        auto* row = new BqHover(
            [this, cat](QPainter& p, const BqHover& self, bool hovered, bool) {
                const BqTokens& t = BqTokens::of(&self);
                // Selection is worked out at paint time from the one chosen key, so no row stores
                // a state that could disagree with another's.
                const bool chosen = attestation_ == cat.key;
                p.setRenderHint(QPainter::Antialiasing);
                p.setOpacity(cat.open ? 1.0 : 0.5);
                // The bottom 6 units stay unpainted and form the gap between rows, since the
                // column's own spacing is 0. At scale 1 a row 60 high gets a box from 0.5 to 53.5;
                // the half pixels keep the 1-pixel border sharp.
                const QRectF box = QRectF(self.rect()).adjusted(0.5, 0.5, -0.5, -bqPx(6) - 0.5);
                p.setPen(QPen(chosen ? t.accent : t.border, 1));
                p.setBrush(chosen ? t.accentSoft() : hovered ? t.hover : Qt::transparent);
                p.drawRoundedRect(box, bqPx(3), bqPx(3));
                const double icon = bqPx(14);
                bqPaintIcon(p, chosen ? BqIcons::check : BqIcons::dot,
                            QRectF(box.left() + bqPx(10), box.top() + bqPx(10) + bqPx(2), icon, icon),
                            chosen ? t.accent : t.faint, 1.8);
            },
            BqHover::Options{.focusable = true}, options);
        // A closed category gets no tap handler, so tapping it cannot put its key into
        // attestation_.
        if (cat.open)
            row->setOnTap([this, key = cat.key] {
                attestation_ = key;
                refresh();
            });
        row->setObjectName(cat.key);
        row->setAccessibleName(cat.label);
        auto* content = new QVBoxLayout(row);
        // The left margin is the icon's inset, its width and a gap, 34 units in all; the bottom
        // margin adds the 6 units that the painter leaves free.
        content->setContentsMargins(bqIntPx(10 + 14 + 10), bqIntPx(10), bqIntPx(10), bqIntPx(10 + 6));
        content->setSpacing(0);
        auto* title = label(cat.label, t.text(13, {.w = 500}), row);
        auto* description = label(cat.description + (cat.open ? QString() : QStringLiteral(" Pilot and licence accounts only.")),
                                  t.text(12, {.color = t.muted}), row);
        description->setObjectName(QStringLiteral("description"));
        for (QLabel* l : {title, description}) {
            // The painter's opacity does not reach child widgets, so the labels are faded
            // separately. Each needs its own effect, as Qt lets an effect belong to one widget at
            // a time.
            if (!cat.open) {
                auto* fade = new QGraphicsOpacityEffect(l);
                fade->setOpacity(0.5);
                l->setGraphicsEffect(fade);
            }
            content->addWidget(l);
        }
        optionCol->addWidget(row);
        rows_.emplace_back(cat, row);
    }

    // The flag can change in two ways: a tap on the row flips it, while the check box hands over
    // its new value. Both end in refresh(), which writes the flag back to the box.
    attestRow_ = new BqHover(BqHover::Options{.onTap = [this] {
                                                  attested_ = !attested_;
                                                  refresh();
                                              },
                                              .focusable = true});
    attestRow_->setObjectName(QStringLiteral("attest"));
    auto* attestLayout = new QHBoxLayout(attestRow_);
    attestLayout->setContentsMargins(0, 0, 0, 0);
    check_ = new BqCheck(false, [this](bool v) {
        attested_ = v;
        refresh();
    }, QString(), attestRow_);
    attestLayout->addWidget(check_, 0, Qt::AlignTop);
    attestLayout->addSpacing(bqIntPx(8));
    attestLayout->addWidget(
        label(QStringLiteral("On behalf of the firm, I attest that every input we send matches the category above, "
                             "that we hold the rights to use it, and that we will not send real-time OPRA-derived "
                             "quotes without OPRA's written approval. Brindle Quay keeps this attestation with its "
                             "date and my email."),
              t.text(12.5, {.color = t.ink2}), attestRow_),
        1);

    // The returned task is dropped here; a QCoro task starts at once and runs on without a holder.
    button_ = new BqButton(QStringLiteral("Create firm"), [this] { submit(); },
                           BqButton::Options{.kind = BqButtonKind::primary, .expand = true});

    card_ = new auth::AuthCard(
        QStringLiteral("Set up your firm"),
        QStringLiteral("You are creating your firm's sandbox account and will be its admin. You can invite analysts next."),
        {firmName_, auth::authGap(16), label(QStringLiteral("Data attestation"), t.text(13, {.w = 600})),
         auth::authGap(4),
         label(QStringLiteral("Brindle Quay computes on data you are licensed to use; we never resell market data. "
                              "Tell us which data you will send. The sandbox accepts synthetic or delayed data only."),
               t.text(12, {.color = t.muted})),
         auth::authGap(10), options, auth::authGap(8), attestRow_, auth::authGap(16), errorLine(), button_},
        {}, 560);

    auto* under = new QWidget;
    auto* underRow = new QHBoxLayout(under);
    underRow->setContentsMargins(0, bqIntPx(14), 0, 0);
    // The contains() test must come first, because operator[] on a const object requires the key
    // to exist. The reference is valid in either case: it extends the life of the temporary that
    // the conditional yields.
    const Json& user = me.contains("user") && me["user"].is_object() ? me["user"] : Json::object();
    const QString email = user.contains("email") && user["email"].is_string()
                              ? QString::fromStdString(user["email"].get<std::string>())
                              : QString();
    underRow->addWidget(label(QStringLiteral("Signed in as ") + email, t.text(12.5, {.color = t.muted})));
    underRow->addStretch(1);
    // The handler captures the controller rather than this screen, so signing out does not go
    // through the widget.
    auto& c = ctl_;
    underRow->addWidget(new auth::AuthLink(QStringLiteral("Sign out"), [&c] { c.signOut(); }));
    card_->addBelow(under);

    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(card_);
    // This must stay behind the creation of check_ and button_, which refresh() dereferences and
    // which have no initial value.
    refresh();
}

// Returns null when no row has the key, so callers must check the result.
BqHover* OnboardingScreen::optionRow(const QString& key) const {
    for (const auto& [cat, row] : rows_)
        if (cat.key == key) return row;
    return nullptr;
}

void OnboardingScreen::refresh() {
    refreshBusy();
    button_->setBusy(busy());
    check_->setValue(attested_);
    // Every row is repainted, because a new choice also changes the look of the row chosen before.
    for (const auto& [cat, row] : rows_) row->update();
}

// The request may outlast the screen. The inputs are therefore copied before it starts, and the
// widget is reached only through a QPointer, which becomes null on deletion. The controller is
// held by reference and must outlive the request.
QCoro::Task<> OnboardingScreen::submit() {
    const QString name = firmName_->text().trimmed();
    const bool attested = attested_;
    const std::string attestation = attestation_.toStdString();
    auto& ctl = ctl_;
    QPointer<QWidget> self(this);
    return run([&ctl, self, name, attested, attestation]() -> QCoro::Task<> {
        // Both checks throw inside the coroutine, so a refused form takes the same way through
        // run() as a failed request. The name is already trimmed: " A " counts as one character
        // and is refused.
        if (name.size() < 2) throw bq_api::AuthException("Enter your firm name.");
        if (!attested) throw bq_api::AuthException("Accept the data attestation to continue.");
        const std::string firm = name.toStdString();
        co_await ctl.api().onboard(attestation, firm);
        // The toast comes before the reload, since a phase change makes RootView replace this
        // screen, which the toast needs as its context.
        if (self && self->isVisible())
            bqToast(self, QStringLiteral("Your firm is ready. The sandbox key is active."), BqTone::neutral);
        co_await ctl.loadMe();
    });
}

}  // namespace bq::screens

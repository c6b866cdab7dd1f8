/*
 * Draws the API key, text size and account buttons and runs the popup menu that the last two
 * share. A button builds its entries when tapped and gives them to openTopMenu, which puts a
 * TopMenuList on an overlay layer. A chosen row closes that layer and hands its value string back
 * to the button's own choose, which acts on the controller. The value strings are therefore the
 * contract between menuEntries and choose, and the two must change together. KeyStatus has no
 * menu: it loads the keys once when built and condenses them into a text and a tone.
 */
#include <bq_shell/top_menus.h>

#include <bq_app/app_controller.h>
#include <bq_auth/auth_card.h>
#include <bq_app/screen_ids.h>
#include <bq_shell/shortcuts_sheet.h>

#include <bq_api/console_api.h>
#include <bq_api/format.h>
#include <bq_api/models.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/ui_scale.h>

#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bq::screens {

using bq_core::Json;

namespace {

// Gives none for a missing or null member and for an o that is no object, so callers can chain
// lookups without checks. A value that is no string comes back as its JSON text: 3 gives "3", true
// gives "true".
std::optional<std::string> textMember(const Json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Returns a reference into o or to a shared empty object, never a copy. The caller must keep o
// alive while it uses the result, so a temporary must not be passed.
const Json& objectMember(const Json& o, const char* key) {
    static const Json empty = Json::object();
    if (!o.is_object()) return empty;
    auto it = o.find(key);
    return it != o.end() && it->is_object() ? *it : empty;
}

// Scaled to microseconds because keyDaysLeft subtracts it from a time in that unit; the precision
// stays at milliseconds.
std::int64_t nowMicros() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

// The face of a popup menu button: hover fill, radius 3.
void paintButtonFace(QPainter& p, const QWidget& w, const QRect& rect, bool hovered) {
    if (!hovered) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(BqTokens::of(&w).hover);
    p.drawRoundedRect(QRectF(rect), bqPx(3), bqPx(3));
}

}  // namespace

// --- scale levels ---------------------------------------------------------

const std::vector<double>& uiScaleLevels() {
    static const std::vector<double> levels(bqUiScaleSteps().begin(), bqUiScaleSteps().end());
    return levels;
}

double uiScaleStep(int direction, double scale) { return bqUiScaleStep(direction, scale); }

// --- controls that follow the window's width ----------------------------------

void WidthFollower::showEvent(QShowEvent* e) {
    BqHover::showEvent(e);
    // The watch is on the top-level window, because the size hints depend on its width and this
    // control's own size need not change when the window does. A changed parent window takes the
    // filter along.
    if (window() != window_) {
        if (window_) window_->removeEventFilter(this);
        window_ = window();
        window_->installEventFilter(this);
    }
    updateGeometry();
}

bool WidthFollower::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        // Both calls are needed: the hint may have crossed the wide limit, and the painted content
        // can change even when the layout leaves the size as it was.
        updateGeometry();
        update();
    }
    return BqHover::eventFilter(watched, event);
}

// --- key status -------------------------------------------------------------

double keyDaysLeft(const Json& key, std::int64_t now) {
    // A key without an expiry, or with one that cannot be read as a date, counts as endless, so it
    // does not fall under the 14-day limit in keyStatusLook.
    const auto expires = textMember(key, "expires");
    if (!expires) return std::numeric_limits<double>::infinity();
    const auto when = bq_api::bqDate(Json(*expires));
    if (!when) return std::numeric_limits<double>::infinity();
    // Whole hours first, then days with a fraction: 36 h 50 min left is 36 h, which is 1.5 days. A
    // key that ran out 30 minutes ago gives 0, one that ran out 2 days ago gives -2.
    const std::int64_t hours = (when->micros - now) / 3'600'000'000LL;  // cut toward zero
    return static_cast<double>(hours) / 24.0;
}

// The cases go from least known to best: no answer is neutral, an answer without an active key is
// bad, an active key with under 14 days left is a warning, and otherwise the active keys are
// counted. One expiring key is enough for the warning, however many others last longer.
KeyStatusLook keyStatusLook(const std::optional<Json>& keys, std::int64_t now) {
    if (!keys || !keys->is_array()) return {QStringLiteral("API keys"), BqTone::neutral};
    // The pointers lead into the caller's array, which must not change during the call.
    std::vector<const Json*> active;
    for (const Json& k : *keys)
        if (textMember(k, "status") == std::optional<std::string>("active")) active.push_back(&k);
    if (active.empty()) return {QStringLiteral("No active key"), BqTone::bad};
    std::vector<std::pair<double, const Json*>> expiring;
    for (const Json* k : active)
        if (const double d = keyDaysLeft(*k, now); d < 14) expiring.emplace_back(d, k);
    // The nearest expiry comes first: with 9 and 3 days left, the text names the key with 3. The
    // stable sort keeps the list's order for keys with equal time left.
    std::stable_sort(expiring.begin(), expiring.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!expiring.empty()) {
        // An entry here has fewer than 14 days, which keyDaysLeft gives only for a key with a
        // readable expiry, so the member is present.
        const auto expires = textMember(*expiring.front().second, "expires");
        return {QStringLiteral("Key expires ") + bq_api::bqDay(expires ? Json(*expires) : Json()), BqTone::warn};
    }
    const auto n = active.size();
    return {QString::number(n) + QStringLiteral(" active key") + (n == 1 ? QString() : QStringLiteral("s")),
            BqTone::ok};
}

KeyStatus::KeyStatus(app::AppController& ctl, QWidget* parent)
    : WidthFollower(Options{.tooltip = QStringLiteral("API keys"), .focusable = true}, parent), ctl_(ctl) {
    // The lambda below captures through this local reference and so refers to the controller
    // itself, not to a variable of the constructor. It stays valid as long as the controller does.
    auto& c = ctl_;
    setOnTap([&c] { c.go(app::ids::keys); });
    setAccessibleName(QStringLiteral("API keys"));
    dot_ = new BqStatusDot(BqTone::neutral, this);
    dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLook({QStringLiteral("API keys"), BqTone::neutral});
    QPointer<KeyStatus> self(this);
    // The coroutine lambda captures nothing and takes its inputs as parameters, because parameters
    // are kept in the coroutine's frame while captures would go with the temporary lambda at the
    // first suspension. The widget comes as a QPointer since it may be deleted during the load;
    // the controller is a plain reference and must outlive the load.
    [](app::AppController& c, QPointer<KeyStatus> self) -> QCoro::Task<> {
        std::optional<Json> keys;
        // loader is a local of the coroutine, so what it captures lives until the awaited load has
        // finished.
        std::function<QCoro::Task<bq_api::KeysPage>()> loader = [&c]() -> QCoro::Task<bq_api::KeysPage> {
            co_return co_await c.api().keys();
        };
        const QString key = QStringLiteral("keys");
        try {
            bq_api::KeysPage page = co_await c.load<bq_api::KeysPage>(key, loader);
            Json list = Json::array();
            for (const bq_api::ApiKey& k : page.keys) list.push_back(k.json);
            keys = std::move(list);
        } catch (...) {
            // No value here means "unknown" and gives the neutral look. An empty list would
            // instead be read as "No active key" in the bad tone, which a failed request does not
            // prove.
            keys.reset();
        }
        // The button may have gone while the load was suspended, so no member may be touched
        // before this check. loaded_ is then set after a failure too: it tells that the attempt is
        // over, not that it succeeded.
        if (!self) co_return;
        self->loaded_ = true;
        self->setLook(keyStatusLook(keys, nowMicros()));
    }(c, self);
}

void KeyStatus::setLook(KeyStatusLook look) {
    // look_ must be set before retip, which measures the new text through textShown and sizeHint.
    // dot_ must exist by then, so the constructor creates it first.
    look_ = std::move(look);
    dot_->setTone(look_.tone);
    retip();
    updateGeometry();
    update();
}

QSize KeyStatus::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).text(11.5);
    // The 19 px are left margin, gap between dot and text, and right margin, the same offsets as
    // in paintContent. With a dot of 7 and a text of 80.2 at scale 1 this gives 107 after rounding
    // up, and 1 more so that the text is not cut by a fraction.
    return {static_cast<int>(std::ceil(bqPx(6 + 7 + 6) + dot_->sizeHint().width() + bqTextWidth(s, look_.text))) + 1,
            bqIntPx(26)};
}

void KeyStatus::resizeEvent(QResizeEvent* e) {
    WidthFollower::resizeEvent(e);
    // Whether the text fits depends on the new width, and the tooltip depends on that.
    retip();
}

// The tooltip names the control; it carries the status too while the bar
// leaves room for the dot only.
void KeyStatus::retip() {
    setTooltip(textShown() ? QStringLiteral("API keys") : QStringLiteral("API keys: ") + look_.text);
}

// The text is drawn only whole: when the bar gives the control its width.
bool KeyStatus::textShown() const { return width() >= sizeHint().width(); }

QSize KeyStatus::minimumSizeHint() const {
    // In a wide window the text may not be squeezed out, so the minimum equals the full size.
    // Below that the layout may shrink the control down to the dot and its two margins.
    if (windowWidth() >= kWideWindow) return sizeHint();
    return {static_cast<int>(std::ceil(bqPx(6 + 6) + dot_->sizeHint().width())) + 1, bqIntPx(26)};
}

void KeyStatus::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    paintButtonFace(p, *this, rect, hovered);
    const QSize d = dot_->sizeHint();
    dot_->setGeometry(bqIntPx(6), (rect.height() - d.height()) / 2, d.width(), d.height());
    // The warning colour wins over hover, so an expiring key stays marked under the pointer. The
    // other tones show in the dot alone.
    const QColor c = look_.tone == BqTone::warn ? t.warn : hovered ? t.ink : t.muted;
    const double x = bqPx(6) + d.width() + bqPx(7);
    if (textShown()) bqDrawText(p, QRectF(x, 0, rect.width() - x, rect.height()), t.text(11.5, {.color = c}), look_.text);
}

// --- menu list ------------------------------------------------------------

TopMenuList::TopMenuList(std::vector<MenuEntry> entries, std::function<void(const QString&)> onChosen,
                         QWidget* parent)
    : QWidget(parent), entries_(std::move(entries)), onChosen_(std::move(onChosen)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(bqIntPx(4), bqIntPx(4), bqIntPx(4), bqIntPx(4));
    col->setSpacing(0);
    bool anyCheck = false;
    // One entry with a check column indents all item rows by the same 18 px, checked or not, so
    // that their texts line up.
    for (const MenuEntry& e : entries_) anyCheck = anyCheck || e.checkColumn;
    for (const MenuEntry& e : entries_) {
        QWidget* row = nullptr;
        if (e.kind == MenuEntry::Kind::divider) {
            row = new QWidget(this);
            row->setFixedHeight(bqIntPx(16));
            // paintEvent finds the divider rows by this name. Items get their value as object
            // name, so no item may use "divider" as its value.
            row->setObjectName(QStringLiteral("divider"));
        } else if (e.kind == MenuEntry::Kind::header) {
            // The painter holds its own copy of the entry. Its two lines fill 7 to 25 and 25 to 42
            // of the row's 48 px at scale 1.
            auto* h = new BqHover(
                [e](QPainter& p, const BqHover& self, bool, bool) {
                    const BqTokens& t = BqTokens::of(&self);
                    const double pad = bqPx(10);
                    const double w = self.width() - 2 * pad;
                    bqDrawText(p, QRectF(pad, bqPx(7), w, bqPx(18)), t.text(13, {.w = 500}), e.text);
                    bqDrawText(p, QRectF(pad, bqPx(25), w, bqPx(17)), t.text(12, {.color = t.muted}), e.detail);
                },
                BqHover::Options{}, this);
            h->setFixedHeight(bqIntPx(48));
            row = h;
        } else {
            const QString value = e.value;
            auto* item = new BqHover(
                [e, anyCheck](QPainter& p, const BqHover& self, bool hovered, bool) {
                    const BqTokens& t = BqTokens::of(&self);
                    if (hovered) {
                        p.setRenderHint(QPainter::Antialiasing);
                        p.setPen(Qt::NoPen);
                        p.setBrush(t.hover);
                        p.drawRoundedRect(QRectF(self.rect()), bqPx(3), bqPx(3));
                    }
                    double x = bqPx(10);
                    if (anyCheck) {
                        if (e.checked) {
                            const double s = bqPx(13);
                            bqPaintIcon(p, BqIcons::check, QRectF(x, (self.height() - s) / 2, s, s), t.accent, 1.8);
                        }
                        x += bqPx(18);
                    }
                    bqDrawText(p, QRectF(x, 0, self.width() - x - bqPx(10), self.height()),
                               t.text(13, {.color = e.checked ? t.accent : t.ink}), e.text);
                },
                BqHover::Options{.onTap = [this, value] { choose(value); }, .focusable = true}, this);
            item->setFixedHeight(bqIntPx(32));
            item->setAccessibleName(e.text);
            item->setObjectName(value);
            row = item;
        }
        rows_.push_back(row);
        col->addWidget(row);
    }
}

// Also the way to pick a row without a click. Headers and dividers cannot be chosen, and an
// unknown value returns false with the menu left open.
bool TopMenuList::choose(const QString& value) {
    for (const MenuEntry& e : entries_)
        if (e.kind == MenuEntry::Kind::item && e.value == value) {
            // Close first: the action may open a dialog of its own.
            auto chosen = onChosen_;
            // Closes the nearest overlay layer above the list; a list that sits in no layer just
            // runs the callback. The callback was copied beforehand, so the call does not go
            // through the member once the layer is closed.
            for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                if (auto* layer = qobject_cast<BqOverlayLayer*>(w)) {
                    layer->close();
                    break;
                }
            if (chosen) chosen(value);
            return true;
        }
    return false;
}

QSize TopMenuList::sizeHint() const {
    const BqTokens& t = BqTokens::read(this);
    double w = bqPx(180);
    for (const MenuEntry& e : entries_) {
        // 48 covers the list's margins (4 + 4), the row's padding (10 + 10) and the check column
        // (18), with 2 to spare. The detail line has no check column and needs 28. The menu is at
        // least 180 wide, also with no entries.
        const double tw = bqTextWidth(t.text(13), e.text) + bqPx(48);
        const double dw = bqTextWidth(t.text(12), e.detail) + bqPx(28);
        w = std::max({w, tw, dw});
    }
    return {static_cast<int>(std::ceil(w)), layout()->sizeHint().height()};
}

void TopMenuList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BqTokens& t = BqTokens::of(this);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
    p.setPen(QPen(t.line, 1));
    for (QWidget* r : rows_)
        if (r->objectName() == QLatin1String("divider")) {
            // The divider rows are plain widgets, so their line is drawn here by the list. The
            // half pixel puts the 1 px pen on one pixel row instead of across two.
            const double y = r->geometry().center().y() + 0.5;
            p.drawLine(QPointF(r->geometry().left(), y), QPointF(r->geometry().right(), y));
        }
}

BqOverlayLayer* openTopMenu(QWidget* anchor, std::vector<MenuEntry> entries,
                            std::function<void(const QString&)> onChosen) {
    if (!anchor) return nullptr;
    auto* list = new TopMenuList(std::move(entries), std::move(onChosen));
    BqOverlayLayer* layer = BqOverlayStack::of(anchor)->push(
        list, BqOverlayLayer::Options{.barrier = false, .dismissible = true, .centred = false});
    const QSize s = list->sizeHint();
    const QPoint at = anchor->mapTo(anchor->window(), QPoint(0, 0));
    const int winW = anchor->window()->width();
    int x = at.x();
    // A menu that would pass the window's right edge is aligned with the anchor's right edge
    // instead. Window 1200, anchor at 1100 with width 80, menu 220 wide: 1320 is over 1196, so x
    // becomes 960. It does not go left of 4.
    if (x + s.width() > winW - bqIntPx(4)) x = std::max(bqIntPx(4), at.x() + anchor->width() - s.width());
    list->setGeometry(x, at.y() + bqIntPx(36), s.width(), s.height());
    list->show();
    return layer;
}

// --- text size ------------------------------------------------------------

TextSize::TextSize(app::AppController& ctl, QWidget* parent) : BqHover(Options{}, parent), ctl_(ctl) {
    setOnTap([this] { openMenu(); });
    setAccessibleName(QStringLiteral("Text size"));
    // Its width is its text's: a crowded bar elides the path beside it, never
    // the percentage.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The scale can change from elsewhere, so tooltip and width are renewed whenever the
    // controller reports a change.
    auto refresh = [this] {
        setTooltip(QStringLiteral("Text size (") + percentText() + QStringLiteral(")"));
        updateGeometry();
        update();
    };
    connect(&ctl_, &app::AppController::changed, this, refresh);
    refresh();
}

// Rounded, not cut: 1.15 * 100 is slightly under 115 in binary and would otherwise show as 114%.
QString TextSize::percentText() const { return QString::number(std::lround(ctl_.uiScale() * 100)) + QStringLiteral("%"); }

std::vector<MenuEntry> TextSize::menuEntries() const {
    const double current = ctl_.uiScale();
    std::vector<MenuEntry> out;
    // The two step rows carry a bare number and the level rows below carry "=" before it. A step
    // often leads to a listed level, and the prefix keeps the two rows' values and object names
    // apart.
    out.push_back({.text = QStringLiteral("A+  Larger text"), .value = QString::number(uiScaleStep(1, current)),
                   .checkColumn = true});
    out.push_back({.text = QStringLiteral("A−  Smaller text"), .value = QString::number(uiScaleStep(-1, current)),
                   .checkColumn = true});
    out.push_back(MenuEntry::divider());
    for (double level : uiScaleLevels()) {
        const QString text = level == 1.0 ? QStringLiteral("100% (default)")
                                          : QString::number(std::lround(level * 100)) + QStringLiteral("%");
        out.push_back({.text = text,
                       .value = QStringLiteral("=") + QString::number(level),
                       .checked = std::fabs(level - current) < 0.001,
                       .checkColumn = true});
    }
    return out;
}

void TextSize::choose(const QString& value) {
    // Both kinds of value end as an absolute scale: "=1.25" and "1.25" do the same. A text that is
    // no number is ignored.
    const QString number = value.startsWith(QLatin1Char('=')) ? value.mid(1) : value;
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (ok) ctl_.setUiScale(v);
}

BqOverlayLayer* TextSize::openMenu() {
    // The menu lives in the overlay and may outlast this button, so the callback checks that the
    // button still exists. The entries are a snapshot taken at opening.
    QPointer<TextSize> self(this);
    return openTopMenu(this, menuEntries(), [self](const QString& v) {
        if (self) self->choose(v);
    });
}

QSize TextSize::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).mono(11.5);
    // 32 is margin 6, icon 15, gap 5 and margin 6. paintContent uses the same offsets, so a change
    // here needs one there. The height follows the taller of icon and text line.
    return {static_cast<int>(std::ceil(bqPx(6 + 15 + 5 + 6) + bqTextWidth(s, percentText()))),
            static_cast<int>(std::ceil(std::max(bqPx(15), s.lineBox()) + bqPx(8)))};
}

void TextSize::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    paintButtonFace(p, *this, rect, hovered);
    const double icon = bqPx(15);
    bqPaintIcon(p, BqIcons::search, QRectF(bqPx(6), (rect.height() - icon) / 2, icon, icon), t.muted, 1.8);
    const double x = bqPx(6) + icon + bqPx(5);
    bqDrawText(p, QRectF(x, 0, rect.width() - x, rect.height()), t.mono(11.5, {.color = t.muted}), percentText());
}

// --- account menu ---------------------------------------------------------

UserMenu::UserMenu(app::AppController& ctl, Json me, QWidget* parent)
    : WidthFollower(Options{.tooltip = QStringLiteral("Account")}, parent), ctl_(ctl), me_(std::move(me)) {
    setOnTap([this] { openMenu(); });
    setAccessibleName(QStringLiteral("Account"));
}

QString UserMenu::email() const {
    return QString::fromStdString(textMember(objectMember(me_, "user"), "email").value_or(std::string()));
}

QString UserMenu::badgeText(const QString& email) {
    // A text under two characters, such as the empty one from a missing address, gives "?"; "quay"
    // gives "QU".
    return email.size() < 2 ? QStringLiteral("?") : email.left(2).toUpper();
}

bool UserMenu::emailShown() const { return windowWidth() >= kWideWindow; }

std::vector<MenuEntry> UserMenu::menuEntries() const {
    const Json& firm = objectMember(me_, "firm");
    // Any role other than "admin", a missing one included, is labelled Analyst. This affects the
    // label only; the entries are the same for both.
    const bool isAdmin = textMember(me_, "role") == std::optional<std::string>("admin");
    const QString detail = (isAdmin ? QStringLiteral("Admin") : QStringLiteral("Analyst")) + QStringLiteral(" · ") +
                           QString::fromStdString(textMember(firm, "name").value_or(std::string()));
    return {
        {.kind = MenuEntry::Kind::header, .text = email(), .detail = detail},
        MenuEntry::divider(),
        {.text = QStringLiteral("Team and security"), .value = app::ids::team},
        {.text = QStringLiteral("API keys"), .value = app::ids::keys},
        {.text = QStringLiteral("Usage and billing"), .value = app::ids::usage},
        {.text = ctl_.dark() ? QStringLiteral("Light mode") : QStringLiteral("Dark mode"), .value = QStringLiteral("theme")},
        {.text = QStringLiteral("Keyboard shortcuts"), .value = QStringLiteral("keysList")},
        {.text = QStringLiteral("Support"), .value = QStringLiteral("support")},
        MenuEntry::divider(),
        {.text = QStringLiteral("Sign out"), .value = QStringLiteral("out")},
    };
}

void UserMenu::choose(const QString& v) {
    // The page entries use their route id as value, so it goes to the controller unchanged. A
    // value that matches none of the cases does nothing.
    if (v == app::ids::team || v == app::ids::keys || v == app::ids::usage) ctl_.go(v);
    else if (v == QLatin1String("theme")) ctl_.setDark(!ctl_.dark());
    else if (v == QLatin1String("keysList")) showShortcuts(this);
    else if (v == QLatin1String("support"))
        auth::openAddress(QStringLiteral("mailto:") + auth::authAddresses().supportEmail + QStringLiteral("?subject=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Brindle Quay"))));
    else if (v == QLatin1String("out")) ctl_.signOut();
}

BqOverlayLayer* UserMenu::openMenu() {
    QPointer<UserMenu> self(this);
    // The entries are built anew at each opening, so the theme row names the mode it would switch
    // to now.
    return openTopMenu(this, menuEntries(), [self](const QString& v) {
        if (self) self->choose(v);
    });
}

QSize UserMenu::sizeHint() const {
    const BqTokens& t = BqTokens::read(this);
    // Badge margin 4, badge 22, gap 8, chevron 12 and end margin 6 make 52 at scale 1; a shown
    // address adds its width and a gap of 8.
    double w = bqPx(4 + 22 + 8 + 12 + 6);
    if (emailShown()) w += bqTextWidth(t.text(12), email()) + bqPx(8);
    return {static_cast<int>(std::ceil(w)), bqIntPx(28)};
}

void UserMenu::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    paintButtonFace(p, *this, rect, hovered);
    // Set again because paintButtonFace returns without setting it when the button is not hovered.
    p.setRenderHint(QPainter::Antialiasing);
    const double b = bqPx(22);
    const QRectF badge(bqPx(4), (rect.height() - b) / 2, b, b);
    QColor fill = t.accent;
    fill.setAlphaF(0.16);
    QColor edge = t.accent;
    edge.setAlphaF(0.45);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
    bqDrawText(p, badge, t.text(10, {.color = t.accent, .height = 1.0, .w = 600}), badgeText(email()),
               Qt::AlignCenter);
    // For a QRectF, right() is x plus width, here 4 + 22 = 26, so the next part starts at 34.
    // Without the address the chevron fills 34 to 46, which with the end margin matches the 52 of
    // sizeHint.
    double x = badge.right() + bqPx(8);
    if (emailShown()) {
        const BqTextStyle s = t.text(12, {.color = t.ink2});
        const double w = bqTextWidth(s, email());
        // The extra 1 keeps rounding from cutting the last letter; it is not added to x, so the
        // chevron stays where sizeHint expects it.
        bqDrawText(p, QRectF(x, 0, w + 1, rect.height()), s, email());
        x += w + bqPx(8);
    }
    const double icon = bqPx(12);
    bqPaintIcon(p, BqIcons::chevd, QRectF(x, (rect.height() - icon) / 2, icon, icon), t.muted, 1.8);
}

}  // namespace bq::screens

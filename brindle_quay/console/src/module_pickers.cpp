/*
 * Offers the hosted module list as two drop-downs, one for indicators and one for built-in
 * strategies, that write the picked name into a JSON request in a text editor. Each picker starts
 * its loadTask on construction, which awaits the list, reads the current name from the editor and
 * calls refresh. A later pick goes through choose and writeChoice to withIndicator or
 * withStrategy, and then refresh again. current_ follows the request: a pick that could not be
 * written leaves it alone, and refresh puts the select back.
 */
#include <bq_console/module_pickers.h>

#include <QVBoxLayout>

#include <bq_api/console_api.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/app_controller.h>
#include <bq_app/app_scope.h>
#include <bq_console/common.h>

namespace bq::console {

namespace {

// The editor's JSON object, or none.
std::optional<Json> editorObject(const QString& text) {
    // The string view points into utf8, so the bytes need a named local that lives through the
    // decoding. Valid JSON that is not an object, such as a list, counts as none too.
    const QByteArray utf8 = text.toUtf8();
    std::string error;
    Json v = bq_core::tryDecodeJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), &error);
    if (!error.empty() || !v.is_object()) return std::nullopt;
    return v;
}

QString indented(const Json& v) { return q(bq_core::writeJsonIndented(v, 1)); }

// A Bench carries its own controller and is tried first; other widgets look it up through
// AppScope. A std::logic_error from that lookup becomes null, which the extra builders pass on as
// "no picker".
bq::app::AppController* controllerOf(QWidget* context) {
    if (auto* bench = qobject_cast<Bench*>(context)) return &bench->controller();
    try {
        return &bq::app::AppScope::read<bq::app::AppController>(context);
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

QVBoxLayout* plainColumn(QWidget* w) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(bqIntPx(4));
    return l;
}

// The module list, none when it cannot be read (the select stays empty).
QCoro::Task<Json> moduleListOrNone(bq::app::AppController* c) {
    Json list;
    try {
        list = co_await moduleList(*c);
    } catch (...) {
        list = Json();
    }
    co_return list;
}

// Writes the picked name into the editor's request through `write`; a request
// that is no JSON object says to fix it first and stays as it is.
bool writeChoice(QWidget* picker, BqTextArea* editor, const QString& name,
                 std::optional<QString> (*write)(const QString& editorText, const QString& name)) {
    // The rewritten text is complete before the editor is touched, so a failed write changes
    // nothing. The returned flag tells choose whether to move current_.
    const std::optional<QString> text = write(editor->text(), name);
    if (!text) {
        pageToast(QPointer<QWidget>(picker), QStringLiteral("Fix the JSON first."), BqTone::bad);
        return false;
    }
    editor->setText(*text);
    return true;
}

}  // namespace

QCoro::Task<Json> moduleList(bq::app::AppController& c) {
    // The loader is a coroutine lambda, whose capture lives in the closure and not in the
    // coroutine's own frame. The named local keeps a closure alive until the co_await below ends.
    // Both pickers load under the same key.
    bq::app::AppController* controller = &c;
    std::function<QCoro::Task<Json>()> loader = [controller]() -> QCoro::Task<Json> {
        return controller->api().hosted(QStringLiteral("v1/modules"));
    };
    co_return co_await c.load<Json>(QStringLiteral("modules-live"), loader);
}

// Parameters of the previous indicator do not carry over: {"indicator": "a", "params": {"n": 5},
// "x": 1} with "b" picked becomes {"indicator": "b", "params": {}, "x": 1}. Other members stay,
// and picking the same name again also empties "params".
std::optional<QString> withIndicator(const QString& editorText, const QString& name) {
    std::optional<Json> o = editorObject(editorText);
    if (!o) return std::nullopt;
    (*o)["indicator"] = name.toStdString();
    (*o)["params"] = Json::object();
    return indented(*o);
}

std::optional<QString> withStrategy(const QString& editorText, const QString& name) {
    std::optional<Json> o = editorObject(editorText);
    if (!o) return std::nullopt;
    // The whole "strategy" member is replaced, so whatever else it held is dropped along with the
    // old parameters; the rest of the request stays.
    Json strategy = Json::object();
    strategy["name"] = name.toStdString();
    strategy["params"] = Json::object();
    (*o)["strategy"] = std::move(strategy);
    return indented(*o);
}

// A description "Buys dips." with parameters {"n": 5, "stop": null} gives "Buys dips. Parameters:
// n 5, stop (none)". An empty entry gives an empty line.
QString strategyLine(const Json& builtin) {
    const Json& d = obj(builtin);
    if (d.empty()) return QString();
    QString out = q(valueText(member(d, "description")));
    const Json& params = obj(member(d, "params"));
    if (!params.empty()) {
        QStringList parts;
        for (auto it = params.begin(); it != params.end(); ++it)
            parts << q(it.key()) + QLatin1Char(' ') +
                         (it.value().is_null() ? QStringLiteral("(none)") : q(bq_core::writeJson(it.value())));
        out += QStringLiteral(" Parameters: ") + parts.join(QStringLiteral(", "));
    }
    return out;
}

// ---- indicator picker ------------------------------------------------------------

IndicatorPicker::IndicatorPicker(bq::app::AppController& c, BqTextArea* editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
    // The callback captures this, which holds because the layout makes the select a child of the
    // picker. The load is launched last, since refresh needs the select to exist.
    select_ = new BqSelect({}, QVariant(), [this](QVariant v) { choose(v.toString()); },
                           {.label = QStringLiteral("Indicator"), .width = 240});
    plainColumn(this)->addWidget(select_);
    launch(loadTask(QPointer<IndicatorPicker>(this), &c));
}

QCoro::Task<> IndicatorPicker::loadTask(QPointer<IndicatorPicker> self, bq::app::AppController* c) {
    const Json list = co_await moduleListOrNone(c);
    // The picker may have been destroyed during the wait, so self is tested before any member is
    // touched.
    if (!self) co_return;
    self->names_.clear();
    for (const Json& v : arr(member(obj(list), "indicators"))) self->names_.push_back(q(valueText(v)));
    // The editor is read after the wait, so text typed while the list was loading counts. Text
    // that is no JSON object leaves current_ as it was; an object without "indicator" clears it.
    if (self->editor_)
        if (std::optional<Json> o = editorObject(self->editor_->text())) {
            const Json* name = bq_core::findMember(*o, "indicator");
            self->current_ = name ? std::optional<QString>(q(valueText(*name))) : std::nullopt;
        }
    self->loaded_ = true;
    self->refresh();
}

void IndicatorPicker::refresh() {
    std::vector<BqChoice> choices;
    for (const QString& n : names_) choices.push_back({n, n});
    // The new choices go in before the value. current_ may come from the editor's text and need
    // not be among them.
    select_->setChoices(std::move(choices));
    select_->setValue(current_ ? QVariant(*current_) : QVariant());
}

void IndicatorPicker::choose(const QString& name) {
    if (!editor_) return;
    // After a refused write current_ still holds the earlier name, and refresh then takes the
    // select back to it, so it does not show a name the request lacks.
    if (writeChoice(this, editor_, name, withIndicator)) current_ = name;
    refresh();
}

// ---- strategy picker -------------------------------------------------------------

StrategyPicker::StrategyPicker(bq::app::AppController& c, BqTextArea* editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
    select_ = new BqSelect({}, QVariant(), [this](QVariant v) { choose(v.toString()); },
                           {.label = QStringLiteral("Built-in strategy"), .width = 240});
    // The line starts hidden and must exist before the load is launched, because refresh sets its
    // text.
    line_ = smallMuted(QString(), true);
    line_->hide();
    QVBoxLayout* l = plainColumn(this);
    l->addWidget(select_);
    l->addWidget(line_);
    launch(loadTask(QPointer<StrategyPicker>(this), &c));
}

QCoro::Task<> StrategyPicker::loadTask(QPointer<StrategyPicker> self, bq::app::AppController* c) {
    const Json list = co_await moduleListOrNone(c);
    if (!self) co_return;
    // The built-ins are kept as whole entries, not just names, because the line below the select
    // is made from the chosen one's description and parameters.
    self->builtins_ = obj(member(obj(list), "replay_builtins"));
    if (self->editor_)
        if (std::optional<Json> o = editorObject(self->editor_->text())) {
            const Json* strategy = bq_core::findMember(*o, "strategy");
            // A "strategy" that is missing or not an object leaves current_ unchanged; an object
            // without "name" clears it.
            if (strategy && strategy->is_object()) {
                const Json* name = bq_core::findMember(*strategy, "name");
                self->current_ = name ? std::optional<QString>(q(valueText(*name))) : std::nullopt;
            }
        }
    self->loaded_ = true;
    self->refresh();
}

QString StrategyPicker::line() const {
    if (!current_) return QString();
    return strategyLine(member(builtins_, current_->toStdString().c_str()));
}

void StrategyPicker::refresh() {
    std::vector<BqChoice> choices;
    for (auto it = builtins_.begin(); it != builtins_.end(); ++it) choices.push_back({q(it.key()), q(it.key())});
    select_->setChoices(std::move(choices));
    select_->setValue(current_ ? QVariant(*current_) : QVariant());
    // A name that is not among the built-ins, or whose entry is empty, stays selected but gets no
    // line.
    const bool shown = current_ && !obj(member(builtins_, current_->toStdString().c_str())).empty();
    line_->setText(shown ? line() : QString());
    line_->setVisible(shown);
    // Showing, hiding or rewording the line can change the picker's height, so the surrounding
    // layout is asked to fit again.
    updateGeometry();
    requestRefit(this);
}

void StrategyPicker::choose(const QString& name) {
    if (!editor_) return;
    if (writeChoice(this, editor_, name, withStrategy)) current_ = name;
    refresh();
}

// ---- extra builders ---------------------------------------------------------------

QWidget* indicatorPickerExtra(QWidget* context, BqTextArea* editor) {
    // The result is null when no controller is found for the context, so the caller has to allow
    // for a missing picker.
    bq::app::AppController* c = controllerOf(context);
    return c ? new IndicatorPicker(*c, editor) : nullptr;
}

QWidget* strategyPickerExtra(QWidget* context, BqTextArea* editor) {
    bq::app::AppController* c = controllerOf(context);
    return c ? new StrategyPicker(*c, editor) : nullptr;
}

}  // namespace bq::console

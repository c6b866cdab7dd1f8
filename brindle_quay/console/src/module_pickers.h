#pragma once
// Pickers over the lists the hosted service publishes in its module list
// ("v1/modules", cached as "modules-live" and shared with the controller's
// own load at start): the indicator names and the built-in replay
// strategies. Each stands above a bench's request editor as the tab's extra
// input, reads the current choice out of the request and writes a new
// choice back into it.
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_core/json.h>

#include <bq_console/workbench.h>

class BqSelect;
class BqTextArea;

namespace bq::console {

class CText;

// The module list through the controller's cache (one request per cache
// lifetime, whoever asks first).
QCoro::Task<Json> moduleList(bq::app::AppController& c);

// The editor text with `member` set to value and "params" emptied (an
// indicator), or "strategy" set to {"name", "params": {}} (a strategy);
// indented by one space. None when the text is not a JSON object.
std::optional<QString> withIndicator(const QString& editorText, const QString& name);
std::optional<QString> withStrategy(const QString& editorText, const QString& name);

// The muted line under the strategy select for one built-in's description
// object: its "description", then " Parameters: " and "name default", ...
QString strategyLine(const Json& builtin);

class IndicatorPicker : public QWidget {
    Q_OBJECT
public:
    IndicatorPicker(bq::app::AppController& c, BqTextArea* editor, QWidget* parent = nullptr);
    const std::vector<QString>& names() const { return names_; }
    const std::optional<QString>& current() const { return current_; }
    bool loaded() const { return loaded_; }
    BqSelect* select() const { return select_; }
    // Writes the name into the request (or says to fix the JSON first).
    void choose(const QString& name);

private:
    static QCoro::Task<> loadTask(QPointer<IndicatorPicker> self, bq::app::AppController* c);
    void refresh();

    QPointer<BqTextArea> editor_;
    BqSelect* select_;
    std::vector<QString> names_;
    std::optional<QString> current_;
    bool loaded_ = false;
};

class StrategyPicker : public QWidget {
    Q_OBJECT
public:
    StrategyPicker(bq::app::AppController& c, BqTextArea* editor, QWidget* parent = nullptr);
    // Name to description object, in the service's order.
    const Json& builtins() const { return builtins_; }
    const std::optional<QString>& current() const { return current_; }
    bool loaded() const { return loaded_; }
    BqSelect* select() const { return select_; }
    // The muted line shown under the select ("" when none is shown).
    QString line() const;
    void choose(const QString& name);

private:
    static QCoro::Task<> loadTask(QPointer<StrategyPicker> self, bq::app::AppController* c);
    void refresh();

    QPointer<BqTextArea> editor_;
    BqSelect* select_;
    CText* line_;
    Json builtins_ = Json::object();
    std::optional<QString> current_;
    bool loaded_ = false;
};

// The extra builders of the indicator and replay benches.
QWidget* indicatorPickerExtra(QWidget* context, BqTextArea* editor);
QWidget* strategyPickerExtra(QWidget* context, BqTextArea* editor);

}  // namespace bq::console

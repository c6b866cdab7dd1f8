#pragma once
// The indicator picker: a modal dialog on the window's overlay stack in which
// the user finds one function of the engine's catalogue by group or search,
// sets its parameters and where it is drawn, and confirms.
#include <bq_charts_finance/study.h>
#include <bq_engine/ta_backend.h>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class BqButton;
class BqField;
class BqHover;
class BqOverlayLayer;
class BqSegmented;
class QScrollArea;
class QVBoxLayout;

class IndicatorPicker : public QWidget {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<StudyChoice>)>;
    // done runs once, with the choice or with nothing (closed, cancelled).
    IndicatorPicker(std::shared_ptr<TaBackend> backend, std::optional<StudyChoice> initial, bool hasQuotes,
                    Done done, QWidget* parent = nullptr);

    // The state, for the owner and tests.
    const QString& currentGroup() const { return group_; }
    const TaFunctionInfo* selected() const { return selected_; }
    StudyPlace chosenPlace() const { return place_; }
    const std::optional<QString>& errorText() const { return error_; }
    // The group rows shown (name, count) and the entries of the function column.
    std::vector<std::pair<QString, int>> groupRows() const;
    const std::vector<const TaFunctionInfo*>& listed() const { return listed_; }
    // Which group row is highlighted ("" when none).
    QString highlightedGroup() const;
    // The widgets of the dialog.
    BqField* searchField() const { return search_; }
    BqField* paramField(const QString& name) const;
    BqButton* confirmButton() const { return confirm_; }
    BqHover* groupRow(const QString& group) const;
    BqHover* functionRow(const QString& name) const;
    BqSegmented* placeChoice() const { return placeChoice_; }
    // The place options offered (value, label), the description sentences and
    // the title line.
    std::vector<std::pair<StudyPlace, QString>> placeOptions() const;
    QString description() const;
    QString title() const;
    QString countLine() const;
    // Reads and checks the fields; on success closes with the choice.
    void confirm();
    void cancel();

    // Labels of parameters and inputs, and the text of a bound.
    static QString paramLabel(const QString& name);
    static QString inputLabel(const QString& name);
    static QString boundText(double v);
    // The note beside a parameter's label.
    static QString noteFor(const TaParamInfo& p);

private:
    void select(const TaFunctionInfo& info, const TaParams& values, std::optional<StudyPlace> place);
    std::vector<const TaFunctionInfo*> usable() const;
    std::vector<const TaFunctionInfo*> list() const;
    bool isChartable(const TaFunctionInfo& f) const;
    void rebuildColumns();
    void rebuildDetail();
    void finish(std::optional<StudyChoice> choice);

    std::shared_ptr<TaBackend> backend_;
    bool editing_;
    bool hasQuotes_;
    Done done_;
    QString group_ = QStringLiteral("Popular");
    const TaFunctionInfo* selected_ = nullptr;
    StudyPlace place_ = StudyPlace::overlay;
    std::optional<QString> error_;
    std::vector<const TaFunctionInfo*> listed_;

    BqField* search_ = nullptr;
    QWidget* left_ = nullptr;
    QVBoxLayout* groupCol_ = nullptr;
    QVBoxLayout* fnCol_ = nullptr;
    QScrollArea* fnScroll_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailCol_ = nullptr;
    BqButton* confirm_ = nullptr;
    BqSegmented* placeChoice_ = nullptr;
    std::map<QString, BqField*> fields_;  // by parameter name
    std::vector<std::pair<QString, BqHover*>> groupRows_;
    std::vector<std::pair<QString, BqHover*>> fnRows_;
    QString description_;
};

namespace bq_charts_finance {

// Opens the picker over the window of context (barrier, Escape and a click
// outside close it with nothing) and calls done once. Returns the layer;
// without a context or a backend it answers nothing at once and returns null.
BqOverlayLayer* openIndicatorPicker(QWidget* context, std::shared_ptr<TaBackend> backend,
                                    std::optional<StudyChoice> initial, bool hasQuotes,
                                    IndicatorPicker::Done done);

// The same as an awaitable: the chosen StudyChoice, or nothing when the
// dialog is closed, cancelled or dismissed. No nested event loop.
QCoro::Task<std::optional<StudyChoice>> showIndicatorPicker(QWidget* context, std::shared_ptr<TaBackend> backend,
                                                            std::optional<StudyChoice> initial,
                                                            bool hasQuotes = false);

}  // namespace bq_charts_finance

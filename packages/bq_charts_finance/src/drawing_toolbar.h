#pragma once
// The tool row of one drawing layer and the dialog that asks a note's text.
#include <bq_charts_finance/drawing_layer.h>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class BqButton;
class BqCheck;
class BqHover;

// Tools, the magnet, six colours, "Delete" and "Clear all", in one wrapping
// row. It keeps no state of its own: every notification of the layer sets
// its parts from the layer's state.
class BqDrawingToolbar : public QWidget {
    Q_OBJECT
public:
    explicit BqDrawingToolbar(BqDrawingLayer& layer, QWidget* parent = nullptr);
    BqDrawingLayer* layer() const { return layer_; }

    // The parts, in order (for tests): the six tool buttons, the magnet, the
    // six swatches, "Delete" and "Clear all".
    const std::vector<BqHover*>& toolButtons() const { return tools_; }
    BqCheck* magnetCheck() const { return magnet_; }
    const std::vector<BqHover*>& swatches() const { return swatches_; }
    BqButton* deleteButton() const { return delete_; }
    BqButton* clearButton() const { return clear_; }

private:
    void refresh();

    QPointer<BqDrawingLayer> layer_;
    std::vector<BqHover*> tools_;
    BqCheck* magnet_;
    std::vector<BqHover*> swatches_;
    BqButton* delete_;
    BqButton* clear_;
};

// Opens the dialog "Note on the chart" on the overlay stack of the context's
// window and completes with the text as typed ("Add" or Enter), or with none
// ("Cancel", Escape, a click outside, the window going away). Nothing waits
// in a nested event loop.
QCoro::Task<std::optional<QString>> askNoteText(QWidget* context);

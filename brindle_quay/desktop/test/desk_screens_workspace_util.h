// Shared pieces of the workspace tests: small priced chains of a few
// underlyings and a shown workspace over them.
#pragma once

#include "desk_state_util.h"

#include <bq_desktop/app_state.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/workspace/workspace_screen.h>

#include <QApplication>
#include <QKeyEvent>

#include <memory>

namespace ws_test {

using namespace bq::desktop;

// A chain of the symbols (spots 100, 200, ...) at expiries of the given
// years to expiry ("2027-01-15", "2027-02-15", ...), strikes at 90 %, 100 %
// and 110 % of the spot, calls and puts; every quote has an iv of 0.2 and
// an open interest of 10 (calls) and 20 (puts).
inline DatasetPtr chain(const std::vector<std::string>& symbols, const std::vector<double>& years = {0.1, 0.3, 0.6},
                        bool synthetic = false, const std::string& name = "chain.csv") {
    std::vector<bq::data::Quote> q;
    for (std::size_t s = 0; s < symbols.size(); ++s) {
        const double spot = 100.0 * static_cast<double>(s + 1);
        for (std::size_t e = 0; e < years.size(); ++e)
            for (double m : {0.9, 1.0, 1.1})
                for (bool call : {true, false}) {
                    bq::data::Quote x;
                    x.underlying = symbols[s];
                    x.expiry = "2027-0" + std::to_string(e + 1) + "-15";
                    x.strike = spot * m;
                    x.call = call;
                    x.spot = spot;
                    x.T = years[e];
                    x.r = 0.04;
                    x.price = 5;
                    x.oi = call ? 10.0 : 20.0;
                    q.push_back(x);
                }
    }
    auto d = std::make_shared<bq::data::Dataset>(name, q, "file",
                                                 bq::data::DatasetOptions{.delay = {}, .synthetic = synthetic});
    d->computed["iv"] = std::vector<double>(q.size(), 0.2);
    return d;
}

// A state over one dataset, selected.
inline std::unique_ptr<AppState> stateWith(DatasetPtr d) {
    auto s = std::make_unique<AppState>();
    s->datasets = {d};
    s->selected = d;
    return s;
}

// A shown workspace of a mode.
struct Shown {
    std::unique_ptr<WorkspaceScreen> screen;
    explicit Shown(AppState& state, const QString& mode = QStringLiteral("chain"), QSize size = {1400, 900}) {
        screen = std::make_unique<WorkspaceScreen>(mode, &state, QStringLiteral("workspace"));
        screen->resize(size);
        screen->setAttribute(Qt::WA_DontShowOnScreen);
        screen->show();
        QApplication::processEvents();
    }
    WorkspaceScreen* operator->() const { return screen.get(); }
};

// Runs the queued showing of new children and deletes the replaced ones.
inline void settle() {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// A key press producing a character.
inline bool press(WorkspaceScreen& s, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  bool repeat = false) {
    const int key = text.isEmpty() ? 0 : text.toUpper().at(0).unicode();
    QKeyEvent e(QEvent::KeyPress, key, mods, text, repeat);
    return s.onKey(&e);
}

}  // namespace ws_test

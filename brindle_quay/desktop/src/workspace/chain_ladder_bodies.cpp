// The workspace's chain, analysis, smile, term and quick-structure bodies.
#include <bq_desktop/workspace/chain_ladder.h>
#include <bq_desktop/workspace/structure_legs.h>
#include <bq_desktop/workspace/structure_pane.h>

namespace bq::desktop {

void installChainBodies() {
    WorkspaceBodies& b = workspaceBodies();
    b.chain = [](const WorkspaceContext& c) -> QWidget* {
        return new ChainLadder(c.screen, c.app, c.dataset, c.underlying);
    };
    b.analysis = [](const WorkspaceContext& c) -> QWidget* {
        return new StructurePane(c.screen, c.app, c.dataset, c.underlying);
    };
    b.smile = [](WorkspaceScreen& s, AppState& app, DatasetPtr d, const QString& sym) -> QWidget* {
        return new ChainSmileView(s, app, std::move(d), sym);
    };
    b.term = [](WorkspaceScreen&, AppState& app, DatasetPtr d, const QString& sym) -> QWidget* {
        return new ChainTermView(app, std::move(d), sym);
    };
    // An expiry without the calls (or puts) a structure needs leaves the legs as they are.
    b.quickStructure = [](const WorkspaceContext& c, const QString& kind) {
        const auto legs = quickStructureLegs(*c.dataset, c.underlying, c.screen.state().expiry.value_or(QString()), kind);
        return legs ? *legs : c.screen.state().legs;
    };
}

}  // namespace bq::desktop

/*
 * Connects the surface screen to the studio widget by storing a function in studioFactory() that
 * builds a Market and a Studio from a StudioInput. Until installStudioEmbed() has run, the screen
 * shows a line of text in the studio's place.
 */
#include <bq_desktop/studio_embed.h>

#include <bq_studio/studio_view.h>
#include <bq_desktop/surface_screen.h>

namespace bq::desktop {

void installStudioEmbed() {
    studioFactory() = [](const StudioInput& in, QWidget* parent) -> QWidget* {
        studio::Market m;
        m.name = in.name;
        m.symbol = in.symbol;
        m.synthetic = in.synthetic;
        for (const SurfaceSlice& s : in.slices) m.slices.emplace_back(s.T, s.k, s.iv, s.label);
        // The surface the parameters card shows: the engine's fit.
        if (in.ssvi && in.ssvi->theta.size() == in.slices.size()) {
            // Passed on only when there is one theta per slice, so that ts[i] and thetas[i]
            // describe the same expiry.
            studio::Ssvi f{.rho = in.ssvi->rho, .eta = in.ssvi->eta, .gamma = in.ssvi->gamma, .ts = {}, .thetas = in.ssvi->theta};
            for (const SurfaceSlice& s : in.slices) f.ts.push_back(s.T);
            m.fitted = std::move(f);
        }
        return new studio::Studio(std::move(m), studio::Embed::analytics, in.dark, true, {}, in.key, parent);
    };
}

}  // namespace bq::desktop

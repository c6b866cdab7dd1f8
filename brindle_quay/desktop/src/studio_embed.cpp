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
        return new studio::Studio(std::move(m), studio::Embed::analytics, in.dark, true, {}, in.key, parent);
    };
}

}  // namespace bq::desktop

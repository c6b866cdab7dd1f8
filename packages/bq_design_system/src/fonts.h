#pragma once

#include <QString>

namespace bq {

// The family of the text face: Inter with tabular figures as its default
// digits (contextual alternates are applied by the shaper by default). Its own
// name keeps an installed Inter from ever being picked instead.
inline constexpr const char* kTextFamily = "Inter BQ";
// The family of the figure face, IBM Plex Mono (monospaced, no contextual
// alternates).
inline constexpr const char* kMonoFamily = "IBM Plex Mono";
// The package-qualified names under which other code may ask for the faces;
// they resolve to the two families above.
inline constexpr const char* kTextFamilyQualified = "packages/bq_design_system/Inter";
inline constexpr const char* kMonoFamilyQualified = "packages/bq_design_system/IBM Plex Mono";

// Registers the kit's fonts (text face and figure face, weights 400, 500 and
// 600) with QFontDatabase. Needs a QGuiApplication. Does the work once; later
// calls return the first result. Returns an empty text on success, else one
// sentence that says what failed.
QString loadFonts();

}  // namespace bq

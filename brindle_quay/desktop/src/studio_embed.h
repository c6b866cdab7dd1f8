#pragma once
// Puts the volatility studio into the desktop surface screen's studio box.
namespace bq::desktop {

void installStudioEmbed();

}  // namespace bq::desktop

#pragma once
// Connects the screens that read recordings or broker bars (Option History,
// Bar indicators) to the recorder, the Alpaca client and the secure store.
namespace bq::desktop {

void installLiveHooks();

}  // namespace bq::desktop

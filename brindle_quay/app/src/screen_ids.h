#pragma once
// The route ids of the program's screens, one constant per screen. Code that
// navigates names a screen by its constant; the screen's record (registered
// beside the screen's code) is the one place that gives the id its title,
// icon and place in the navigation.
#include <QLatin1String>

namespace bq::app::ids {

// Console: account and work.
inline constexpr QLatin1String overview{""};
inline constexpr QLatin1String data{"data"};
inline constexpr QLatin1String jobs{"jobs"};
inline constexpr QLatin1String charts{"charts"};
inline constexpr QLatin1String usage{"usage"};
inline constexpr QLatin1String team{"team"};
inline constexpr QLatin1String keys{"keys"};
inline constexpr QLatin1String audit{"audit"};
inline constexpr QLatin1String modules{"modules"};

// Desktop: the screens of the desktop route switch.
inline constexpr QLatin1String deskData{"desk-data"};
inline constexpr QLatin1String workspace{"workspace"};
inline constexpr QLatin1String strikePlot{"strike-plot"};
inline constexpr QLatin1String pressure{"pressure"};
inline constexpr QLatin1String deskGreeks{"desk-greeks"};
inline constexpr QLatin1String deskPricer{"desk-pricer"};
inline constexpr QLatin1String deskSurface{"desk-surface"};
inline constexpr QLatin1String deskIndicators{"desk-indicators"};
inline constexpr QLatin1String deskHistory{"desk-history"};
inline constexpr QLatin1String deskJobs{"desk-jobs"};
inline constexpr QLatin1String deskAbout{"desk-about"};

// The internal desk (shown to an internal firm only).
inline constexpr QLatin1String gdPnl{"gd-pnl"};
inline constexpr QLatin1String gdPositions{"gd-positions"};
inline constexpr QLatin1String gdFills{"gd-fills"};
inline constexpr QLatin1String gdStrategy{"gd-strategy"};
inline constexpr QLatin1String gdData{"gd-data"};
inline constexpr QLatin1String gdFutures{"gd-futures"};
inline constexpr QLatin1String gdAnalytics{"gd-analytics"};
inline constexpr QLatin1String gdAlerts{"gd-alerts"};
inline constexpr QLatin1String gdResearch{"gd-research"};

// Console: the module pages, one per module of the service's catalogue that
// the program has a page for (the record names the module's slug). A module
// the program has no page for has the route "module/<slug>".
inline constexpr QLatin1String ivModule{"iv"};
inline constexpr QLatin1String greeksModule{"greeks"};
inline constexpr QLatin1String pricerModule{"pricer"};
inline constexpr QLatin1String americanModule{"american"};
inline constexpr QLatin1String surfaceModule{"surface"};
inline constexpr QLatin1String certificatesModule{"certificates"};
inline constexpr QLatin1String surrogatesModule{"surrogates"};
inline constexpr QLatin1String calibrationModule{"calibration"};
inline constexpr QLatin1String exposureModule{"exposure"};
inline constexpr QLatin1String qviModule{"qvi"};
inline constexpr QLatin1String eventsModule{"events"};
inline constexpr QLatin1String exerciseModule{"exercise"};
inline constexpr QLatin1String historyModule{"history"};
inline constexpr QLatin1String indicatorsModule{"indicators"};
inline constexpr QLatin1String scannerModule{"scanner"};
inline constexpr QLatin1String replayModule{"replay"};

// The query key that names a job ("jobs?job=<id>", "surface?job=<id>").
inline constexpr QLatin1String jobKey{"job"};

}  // namespace bq::app::ids

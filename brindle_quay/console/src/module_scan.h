#pragma once
// The "indicators", "scanner" and "replay" module pages: price and chain
// indicators, the rich/cheap scanner's flagged quotes and smile, and the
// strategy replay's P/L attribution.
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include <bq_console/workbench.h>

namespace bq::console {

WorkbenchPage indicators();
WorkbenchPage scanner();
WorkbenchPage replay();

// The renderers' pure parts (the answer, and the request where read).
// indicatorResult throws when several instruments' outputs lack a first one.
Result indicatorResult(const Json& answer, const Json& request);
Result chainIndicatorsResult(const Json& answer);
Result scannerResult(const Json& answer);
Result replayResult(const Json& answer);

// The bucket chart's x labels: the name of bucket n when x lies within 0.01
// of the index n, else none.
std::optional<QString> bucketLabel(const std::vector<QString>& buckets, double x);

}  // namespace bq::console

#pragma once
// The "calibration" module page: Heston, SABR and rough Bergomi fits on the
// hosted engine. The rough Bergomi renderer asks the service for the model's
// volatilities at the fitted parameters, one slice at a time, and draws them
// over the market's.
#include <string>
#include <vector>

#include <QCoroTask>

#include <bq_console/workbench.h>

namespace bq::console {

WorkbenchPage calibration();

// The parameter table of a fit: "params" (else "result"), flat or one list
// per maturity, named from `names` and "p<i>" beyond them.
TableBlock fitTable(const Json& answer, const std::vector<std::string>& names);

Result hestonResult(const Json& answer);
Result sabrResult(const Json& answer);

QCoro::Task<Result> hestonRender(Json answer, Json request, WorkbenchContext context);
QCoro::Task<Result> sabrRender(Json answer, Json request, WorkbenchContext context);
// Sends one "v1/surrogate/iv" call per slice of the request, each awaited
// before the next; stops sending once the bench is gone.
QCoro::Task<Result> rbergomiRender(Json answer, Json request, WorkbenchContext context);

}  // namespace bq::console

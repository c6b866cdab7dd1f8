#pragma once
// The workbench pages of the hosted volatility modules: the implied
// volatility solver ("iv"), the event move calculator ("events"), the
// early-exercise monitor ("exercise"), the implied variance index ("qvi")
// and dealer exposure ("exposure"). The renderers are pure functions of the
// answer and the request as sent.
#include <string>
#include <vector>

#include <QString>

#include <bq_core/json.h>

#include <bq_console/result_blocks.h>
#include <bq_console/workbench.h>

namespace bq::console {

// "Implied Volatility Solver" (tabs "spot", "fwd"; open to sandbox users).
WorkbenchPage ivSolver();
// "Event Move Calculator" (tabs "implied", "atm").
WorkbenchPage events();
// "Early-Exercise Monitor" (tabs "decision", "value", "iv").
WorkbenchPage exercise();
// "Implied Variance Index" (tabs "strip", "cm").
WorkbenchPage qvi();
// "Dealer Exposure" (tabs "gex", "mp").
WorkbenchPage exposure();

// A fraction as a percentage with two decimals; "" when it is no finite number.
QString _pct(const Json& value);
// The table of an exercise answer: the request's inputs S, K, sigma, price,
// T and is_call over the length of the first answer key's list, then the
// answer's keys (a key already there keeps its place and takes the answer's
// value).
TableBlock _r3(const Json& answer, const Json& request, const std::vector<std::string>& keys);

// The renderers, by tab.
Result ivSpotResult(const Json& answer, const Json& request);
Result ivForwardResult(const Json& answer, const Json& request);
Result eventImpliedResult(const Json& answer, const Json& request);
Result eventAtmResult(const Json& answer, const Json& request);
Result exerciseDecisionResult(const Json& answer, const Json& request);
Result exerciseValueResult(const Json& answer, const Json& request);
Result exerciseIvResult(const Json& answer, const Json& request);
Result qviStripResult(const Json& answer, const Json& request);
Result qviConstantMaturityResult(const Json& answer, const Json& request);
Result gexExposureResult(const Json& answer, const Json& request);
Result maxPainResult(const Json& answer, const Json& request);

}  // namespace bq::console

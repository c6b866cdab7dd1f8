#pragma once
// The workbench pages of the hosted pricing modules: American pricing
// ("american": values against intrinsic, σ from American prices) and the
// surrogate pricers ("surrogates": trained American and Asian prices, Heston
// and rough Bergomi vols with their parameter Jacobian).
//
// The renderers are pure functions of the answer and the request as sent. A
// request whose lists cannot be lined up (a spot or call flag missing for a
// strike, a time or Jacobian row missing for a vol) fails the rendering with
// a std::runtime_error of one sentence naming the member and the position.
#include <string>
#include <vector>

#include <QString>

#include <bq_core/json.h>

#include <bq_console/result_blocks.h>
#include <bq_console/workbench.h>

namespace bq::console {

// "American Option Pricer": tabs "price" and "iv"; open to sandbox users.
WorkbenchPage american();
// "Surrogate Pricers": tabs "price" and "iv".
WorkbenchPage surrogates();

// The "price" tab of the American page: figures, value against intrinsic
// (when the request has a list of strikes), the table of inputs, prices and
// Greeks.
Result americanValueResult(const Json& answer, const Json& request);

// The rendering of an implied-volatility answer ("sigma", else "iv", else
// "result"): figures of quotes and solved quotes, σ by strike when the
// request's "K" is a list, and the table of the input columns, σ and Greeks.
Result _sigmaTable(const Json& answer, const Json& request, const std::vector<std::string>& inputs, const QString& name);

// The surrogate page's "price" and "iv" tabs.
Result surrogatePriceResult(const Json& answer, const Json& request);
Result surrogateIvResult(const Json& answer, const Json& request);

}  // namespace bq::console

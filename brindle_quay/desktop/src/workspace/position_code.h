#pragma once
// The position code: a one-line text form of a hypothetical structure for
// copying. "BQP1:" and the unpadded URL-safe Base64 of a compact JSON object
// {"v":1,"u":underlying,"l":[{"c","k","e","r","q"}, ...]}.
#include <bq_desktop/workspace/workspace_screen.h>

#include <bq_data/quote.h>

#include <QString>

#include <vector>

namespace bq::desktop {

// The code of legs (not empty) over the quotes of ds. Throws (the JSON
// writer's JsonNonFiniteError) when a strike is not finite, std::out_of_range
// for a leg outside the dataset.
QString positionCode(const bq::data::Dataset& ds, const std::vector<Leg>& legs);

// The JSON text inside a code, or an empty text when it is not one.
QString positionCodeJson(const QString& code);

// The copy action of the analysis pane: the code to the clipboard and a
// toast; a structure without a JSON form copies nothing and says so.
void copyPositionCode(QWidget* context, const bq::data::Dataset& ds, const std::vector<Leg>& legs);

}  // namespace bq::desktop

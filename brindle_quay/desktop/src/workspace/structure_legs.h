#pragma once
// The legs of the workspace's hypothetical structure: the steps of the legs
// table and the quick structures that fill the list around the spot. Nothing
// here prepares an order.
#include <bq_desktop/workspace/workspace_screen.h>

#include <bq_data/quote.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace bq::desktop {

// The quotes of und at the expiry key whose call flag is `call`, by strike
// ascending (dataset order among equal strikes).
std::vector<std::int64_t> expiryStrikes(const bq::data::Dataset& ds, const QString& und, const QString& expiry,
                                        bool call);
// The entry whose strike is nearest the target; the later entry wins ties and
// entries whose distance is not a number. None for an empty list.
std::optional<std::int64_t> nearestStrike(const bq::data::Dataset& ds, const std::vector<std::int64_t>& list,
                                          double target);

// +1 call at S, -1 call at 1.03 S.
std::optional<std::vector<Leg>> verticalLegs(const bq::data::Dataset& ds, const QString& und, const QString& expiry);
// +1 put at 0.94 S, -1 put at 0.97 S, -1 call at 1.03 S, +1 call at 1.06 S.
std::optional<std::vector<Leg>> condorLegs(const bq::data::Dataset& ds, const QString& und, const QString& expiry);
// +1 call at 0.97 S, -2 calls at S, +1 call at 1.03 S.
std::optional<std::vector<Leg>> flyLegs(const bq::data::Dataset& ds, const QString& und, const QString& expiry);
// "vertical", "fly", anything else the condor. None when the expiry lacks the
// calls (or, for the condor, the puts) the structure needs: the caller keeps
// the legs it has.
std::optional<std::vector<Leg>> quickStructureLegs(const bq::data::Dataset& ds, const QString& und,
                                                   const QString& expiry, const QString& kind);

// Steps the quantity of legs[pos] by delta; the leg goes when it reaches 0.
void stepLeg(std::vector<Leg>& legs, std::size_t pos, int delta);

}  // namespace bq::desktop

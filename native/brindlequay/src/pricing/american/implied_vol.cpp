// The American implied volatility (americanImpliedVol): the volatility at
// which the setting's American price equals a given price.
//
// In: a row's spot, strike, expiry, rate and yield (finite, S, K, T
// positive) and a price strictly between its exercise value and its upper
// bound (S max(1, e^(-q T)) for a call, K max(1, e^(-r T)) for a put); else
// NaN. A row that is never exercised early takes the European implied
// volatility. Out: the volatility, its price on the setting asked for
// within about 1e-13 of the target, and the vega there where asked; NaN
// where no volatility the settings solve gives the price, with the thread's
// last error saying why. Where a volatility comes back the last error is as
// it was before the row (a failed trial of the search leaves no sentence).
//
// The search (ImpliedVolSearch) runs on the fast setting from the
// quadratic approximation's answer (secant steps on the log of the time
// value, kept inside the bracket found so far, each trial from the last
// one's boundary), then polishes on the setting asked for with the
// implicit vega and volga of its own solves.
#include "pricing/american.h"

#include "brindlequay.h"
#include "core.h"
#include "pricing/american/basics.h"
#include "pricing/american/greeks.h"
#include "pricing/american/quadratic.h"
#include "pricing/american/row.h"
#include "pricing/american/rules.h"
#include "pricing/bsm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace bq::american {

namespace {

// The first trial, where the quadratic approximation applies: at most
// kQuadraticEvals approximations; not where the spot is more than
// kQuadraticReach standard deviations of ln S over the expiry from the
// approximation's critical price (ImpliedVolSearch::quadraticStart).
constexpr int kQuadraticEvals = 20;
constexpr double kQuadraticReach = 3.0;
// The search's last secant step, once it is at most kLastStep of the
// volatility, is taken without a trial after it: the secant's error after
// such a step is of the order of its product with the step before, and
// the polish's first step, with the volatility's second derivative as
// well as its first (below), takes up to kCurvedStep without a solve
// after it. A trial there would only confirm the step, to less than the
// settings differ by (at 9e-8, with the polish's first step at most 1e-7
// without a solve after it: 4.23 solves a row over the reference table
// where these take 3.60, most of the difference warm fast trials). Not
// longer: the implicit vega is the slope of the setting's fixed point,
// and a cold solve's price, within the setting's tolerance of it, can
// rise a little faster or slower (1.4e-5 of the vega on a put near its
// exercise region), so the polish's step without a solve is off by that
// share of it (at 1e-4, 1 round trip in 20 over the table was beyond
// 1.35e-14 of the price on the fast setting; at 3e-5, as before, 8e-15).
constexpr double kLastStep = 3e-5;
// A trial starts from the last trial's boundary only where its
// volatility is within kWarmReach of the last one's: from farther off
// the warm start's Newton steps failed and Anderson mixing or a cold
// solve after them took up to 47 maps (the first secant step, often
// 40 % of the volatility), where a cold solve takes 5 to 8.
constexpr double kWarmReach = 0.3;
// A step up with nothing above it in the bracket goes at most to
// kMostGrowth times the volatility: a step from a trial far below the
// answer (the European volatility of the price less the premium, or a
// secant step from a price flat in the volatility) landed at ten times
// it, where neither the fast nor the accurate setting solves the
// boundary, and each such trial took 60 to 90 maps.
constexpr double kMostGrowth = 3.0;
// A bracket within kPinned of a failed trial's volatility (below).
constexpr double kPinned = 0.05;
// The polish's first step with the volga: at most kCurvedStep of the
// volatility without a solve after it, where the curvature moves the step
// by at most kBendShare of it.
constexpr double kCurvedStep = 1e-4, kBendShare = 1e-2;

enum class End { none, settled, unsettled };

// NaN, with the thread's last error saying why: inputs not valid.
double noVolatility(bool call, double price, double S, double K, double T, double r, double q) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "An American implied volatility could not be found: the inputs of the %s (price %.6g, spot %.6g, "
                  "strike %.6g, expiry %.6g years, rate %.6g, yield %.6g) are not all finite with a positive spot, "
                  "strike and expiry; the volatility is NaN.",
                  call ? "call" : "put", price, S, K, T, r, q);
    setLastError(text);
    return kNaN;
}

// NaN, with the reason: no volatility prices the option at or outside its
// bounds.
double outsideBounds(double price, double intrinsic, double upper) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "An American implied volatility could not be found: the price %.6g is not strictly between the "
                  "exercise value %.6g and the upper bound %.6g; the volatility is NaN.",
                  price, intrinsic, upper);
    setLastError(text);
    return kNaN;
}

// One implied-volatility search of an American row (a row that can be
// exercised early, its price inside the bounds). Its phases are methods
// over the search's own state: the quadratic approximation's first trial,
// the search on the fast setting (each trial and the step after it), the
// slope at its answer, the polish on the setting asked for and the vega.
class ImpliedVolSearch {
public:
    ImpliedVolSearch(bool call, double price, double S, double K, double T, double r, double q,
                     AmericanSetting setting, const Reduced& rd)
        : call_(call), price_(price), S_(S), K_(K), T_(T), r_(r), q_(q), setting_(setting), rd_(rd),
          intrinsic_(call ? std::max(S - K, 0.0) : std::max(K - S, 0.0)), sput_(call ? K : S),
          tol_(1e-13 * price), timeValue_(price - intrinsic_) {}

    // The volatility (and the vega where asked), NaN where there is none.
    double run(double* vega);

private:
    double quadraticGap(double sg);
    void quadraticStart();
    End search(int finest);
    const Boundary* trialStart(Boundary& line, bool haveOlder) const;
    std::optional<End> failedTrial(int finest);
    std::optional<End> nextTrial(const AmericanResult& a, double& next);
    End settle(double next);
    void searchSlope();
    bool polish();
    double finalVega();
    double notFound() const;

    const bool call_;
    const double price_, S_, K_, T_, r_, q_;
    const AmericanSetting setting_;
    const Reduced& rd_;
    const double intrinsic_, sput_, tol_, timeValue_;
    // The search's trials' boundaries (the last in bds[1 - cur]) and the
    // one before, with their volatilities.
    Boundary bds_[2], older_;
    double lastSig_ = kNaN, olderSig_ = kNaN;
    int cur_ = 0;
    double sig0_ = kNaN;
    // No European volatility gives the price (a put worth more than the
    // European one can be at any volatility).
    bool noEuropean_ = false;
    // Each critical price of the approximation from the last one's.
    double crit_ = kNaN;
    bool quadStart_ = false;
    // The search's state: the bracket, the trial volatility, the last two
    // trials' volatilities, gaps to the price and log time values, the
    // slope of the price in the volatility.
    double lo_ = 0.0, hi_ = kNaN, sig_ = kNaN;
    double prevSig_ = kNaN, prevG_ = kNaN, prevL_ = kNaN, g_ = kNaN, slope_ = kNaN;
    // The trial before the last one with a value over the exercise value.
    double olderTrialSig_ = kNaN, olderL_ = kNaN;
    bool warm_ = false, failed_ = false, prevFlat_ = false;
    // The lowest trial volatility whose price came out over the target.
    double above_ = kNaN;
    // The polish: the slope came from an implicit vega or a central
    // difference (central), the search's answer and last secant slope.
    bool central_ = false;
    double searchSig_ = kNaN, searchSecant_ = kNaN;
    // The last polish solve's boundary; the implicit vega and volga over
    // it, once computed for it, and whether the polish ended on a step that
    // took the volga.
    Boundary last_;
    double lastVega_ = kNaN, lastVolga_ = kNaN;
    bool curvedEnd_ = false;
};

// The approximation's price less the target: rising with the volatility.
double ImpliedVolSearch::quadraticGap(double sg) {
    Put pp = rd_.put;
    pp.sigma = sg;
    double B = kNaN;
    const double v = bsmPrice(call_, S_, K_, T_, r_, q_, sg) + quadraticPremium(pp, sput_, &B, crit_) - price_;
    if (std::isfinite(B)) crit_ = B;
    return v;
}

// The first trial, where the quadratic approximation applies: the
// volatility at which it gives the price (the European volatility of the
// whole price leaves out the premium, and in the low-volatility pocket,
// where the premium is most of the price, the first trial landed 40 %
// above the answer and the first step as far below). By Illinois steps
// within a bracket found by halving or doubling from the European
// volatility, at most kQuadraticEvals approximations, to 1e-3 of the
// volatility. Not where the spot is more than kQuadraticReach standard
// deviations of ln S over the expiry from the approximation's critical
// price (its premium decays far more slowly than the true one there: a
// put worth 5.5e-13 came out at 0.089 against 0.198), nor above the
// European volatility (where there is one: a price above every European
// value takes the approximation's answer in place of 0.3).
void ImpliedVolSearch::quadraticStart() {
    double a = sig0_, fa = quadraticGap(a), b = kNaN, fb = kNaN;
    int evals = 1;
    while (std::isfinite(fa) && evals < kQuadraticEvals) {
        b = fa > 0.0 ? 0.5 * a : 2.0 * a;
        fb = quadraticGap(b);
        ++evals;
        if (!std::isfinite(fb) || (fa > 0.0) != (fb > 0.0)) break;
        a = b;
        fa = fb;
    }
    if (!(std::isfinite(fa) && std::isfinite(fb) && (fa > 0.0) != (fb > 0.0))) return;
    int side = 0;
    double c = a;
    while (evals < kQuadraticEvals) {
        c = (a * fb - b * fa) / (fb - fa);
        const double fc = quadraticGap(c);
        ++evals;
        if (!std::isfinite(fc)) break;
        if ((fc > 0.0) == (fb > 0.0)) {
            b = c;
            fb = fc;
            if (side == -1) fa *= 0.5;
            side = -1;
        } else {
            a = c;
            fa = fc;
            if (side == 1) fb *= 0.5;
            side = 1;
        }
        if (std::fabs(b - a) <= 1e-3 * c) break;
    }
    Put pc = rd_.put;
    pc.sigma = c;
    double B = kNaN;
    quadraticPremium(pc, sput_, &B, crit_);
    const bool near = std::isfinite(B) && std::log(sput_ / B) <= kQuadraticReach * c * std::sqrt(T_);
    if (near && std::isfinite(c) && c > 0.0 && (c < sig0_ || noEuropean_)) {
        sig0_ = std::clamp(c, 1e-3, 5.0);
        quadStart_ = true;
    }
}

End ImpliedVolSearch::settle(double next) {
    if (next > lo_ && (!std::isfinite(hi_) || next < hi_)) sig_ = next;
    return End::settled;
}

// A trial starts from the last trial's boundary or, where the two
// trials before it were solved in the same form on the same nodes
// and the step is no longer than the one before, from the line
// through their node values (off by the product of the two steps
// instead of the step), built in line.
const Boundary* ImpliedVolSearch::trialStart(Boundary& line, bool haveOlder) const {
    const double sig = sig_, lastSig = lastSig_, olderSig = olderSig_;
    const Boundary* from = warm_ && std::fabs(sig - lastSig) <= kWarmReach * sig ? &bds_[1 - cur_] : nullptr;
    if (from && haveOlder && older_.sc == from->sc && older_.map == from->map &&
        older_.valueMatching == from->valueMatching && lastSig != olderSig &&
        std::fabs(sig - lastSig) <= std::fabs(lastSig - olderSig)) {
        const double t = (sig - lastSig) / (lastSig - olderSig);
        line = *from;
        for (int i = 0; i < from->sc->n; ++i) {
            const double La = std::sqrt(std::max(from->H[static_cast<size_t>(i)], 0.0));
            const double Lb = std::sqrt(std::max(older_.H[static_cast<size_t>(i)], 0.0));
            const double Lt = La + t * (La - Lb);
            line.H[static_cast<size_t>(i)] = Lt > 0.0 ? Lt * Lt : 0.0;
        }
        from = &line;
    }
    return from;
}

// A trial that no setting allowed solved: the bracket moves below it (or
// above a trial under the price); the search's end where there is one,
// else the next trial is in sig.
std::optional<End> ImpliedVolSearch::failedTrial(int finest) {
    failed_ = true;
    warm_ = false;
    prevG_ = prevL_ = olderL_ = kNaN;
    if (sig_ < above_) {
        // Below a volatility that priced over the target (a
        // step far down, towards volatilities where the boundary
        // solve fails too): the answer lies between.
        lo_ = std::max(lo_, sig_);
        hi_ = above_;
        sig_ = 0.5 * (lo_ + hi_);
        return std::nullopt;
    }
    // A trial volatility far above the answer (a total variance beyond
    // what the boundary solve covers): search below it.
    if (!(sig_ > lo_)) return End::none;
    hi_ = sig_;
    // A bracket within kPinned of a failed trial's volatility, a
    // trial below it solved and under the price: the answer lies at
    // the edge of what the settings allowed solve, and the halving
    // would go on along that edge (up to 38 trials of 100 maps
    // each, every one failing or under the price, before the
    // search gave up). It gives up now and runs again with the
    // finest setting allowed.
    if (finest < 2 && lo_ > 0.0 && hi_ - lo_ <= kPinned * hi_) return End::unsettled;
    sig_ = lo_ > 0.0 ? 0.5 * (lo_ + hi_) : 0.5 * hi_;
    return std::nullopt;
}

// The step after a solved trial a into next; the search's end where the
// step left is within reach of the polish (next then taken without a
// trial).
std::optional<End> ImpliedVolSearch::nextTrial(const AmericanResult& a, double& next) {
    const double sig = sig_, g = g_;
    // The secant steps work on G = ln(v / v*), v the trial's value over
    // the exercise value and v* the target's, where both trials have
    // some (else on the price): where the option is deep in or out of
    // the money v falls like e^(-c / sigma^2) at low volatility, and
    // secant steps on the price itself crept towards the answer (up to
    // 28 trials a row), while G is nearly linear.
    const double v = a.price - intrinsic_;
    const double G = v > 0.0 ? std::log(v / timeValue_) : kNaN;
    next = kNaN;
    if (std::isfinite(prevL_) && std::isfinite(G) && G != prevL_) {
        const double slopeG = (G - prevL_) / (sig - prevSig_);
        slope_ = slopeG * v;
        next = sig - G / slopeG;
        // Through the trial before as well (inverse quadratic
        // interpolation of sigma in G), where that lands close to the
        // secant's step (within half of it): off by about the product
        // of the last three steps instead of the last two.
        if (std::isfinite(olderL_) && olderL_ != prevL_ && olderL_ != G) {
            const double x0 = olderTrialSig_, x1 = prevSig_, x2 = sig, y0 = olderL_, y1 = prevL_, y2 = G;
            const double iq = x0 * y1 * y2 / ((y0 - y1) * (y0 - y2)) + x1 * y0 * y2 / ((y1 - y0) * (y1 - y2)) +
                              x2 * y0 * y1 / ((y2 - y0) * (y2 - y1));
            if (std::isfinite(iq) && std::fabs(iq - next) <= 0.5 * std::fabs(next - sig)) next = iq;
        }
        // Close enough: the step is taken without a trial after it, and
        // the polish's first step from there is short enough to be
        // taken without a solve after it (below).
        if (slopeG > 0.0 && std::fabs(G) <= kLastStep * sig * slopeG) return settle(next);
    } else if (!(v > 0.0)) {
        // Exercised at this volatility: the price is flat below it and
        // gives no slope; the bracket is halved.
        next = kNaN;
    } else if (std::isfinite(prevG_) && g != prevG_) {
        slope_ = (g - prevG_) / (sig - prevSig_);
        next = sig - g / slope_;
        if (slope_ > 0.0 && std::fabs(g) <= kLastStep * sig * slope_) return settle(next);
        // From a trial that came out exercised the price was flat: the
        // line through it lands just above that trial, in the exercised
        // region again (up to 16 trials a row, each a little above the
        // last). The step goes at least to the bracket's middle.
        if (prevFlat_ && std::isfinite(hi_)) next = std::max(next, 0.5 * (lo_ + hi_));
    } else {
        next = bsmImpliedVol(call_, price_ - a.premium, S_, K_, T_, r_, q_);
        if (!std::isfinite(next)) next = sig - g / std::max(bsmVega(S_, K_, T_, r_, q_, sig), 1e-12 * price_);
        // From the first trial at the approximation's answer: a Newton
        // step with the approximation's slope there (a central
        // difference of two approximations): the step that takes the
        // European volatility of the price less the trial's premium
        // overshot where the premium is most of the price (the
        // 29-year call: from 0.684 to 1.13, where no setting solves
        // the boundary).
        if (quadStart_ && sig == sig0_) {
            const double h = 1e-3 * sig, sq = (quadraticGap(sig + h) - quadraticGap(sig - h)) / (2.0 * h);
            if (std::isfinite(sq) && sq > 0.0) next = sig - g / sq;
        }
    }
    if (!(next > lo_) || (std::isfinite(hi_) && !(next < hi_)))
        next = std::isfinite(hi_) ? (lo_ > 0.0 ? 0.5 * (lo_ + hi_) : 0.5 * hi_) : 2.0 * std::max(sig, lo_);
    if (!std::isfinite(hi_) && next > kMostGrowth * std::max(sig, lo_)) next = kMostGrowth * std::max(sig, lo_);
    if (!(next < 50.0)) return End::none;
    if (std::isfinite(hi_) && lo_ > 0.0 && hi_ - lo_ < 1e-15 * hi_) return End::unsettled;
    olderTrialSig_ = prevSig_;
    olderL_ = prevL_;
    prevSig_ = sig;
    prevG_ = g;
    prevL_ = G;
    prevFlat_ = !(v > 0.0);
    return std::nullopt;
}

// The search on the fast setting, finer settings allowed up to finest: at
// most 40 trials.
End ImpliedVolSearch::search(int finest) {
    cur_ = 0;
    lo_ = 0.0;
    hi_ = kNaN;
    sig_ = sig0_;
    prevSig_ = prevG_ = prevL_ = g_ = slope_ = kNaN;
    olderTrialSig_ = olderL_ = kNaN;
    warm_ = failed_ = prevFlat_ = false;
    above_ = kNaN;
    bool haveOlder = false;
    for (int it = 0; it < 40; ++it) {
        Boundary line;
        const Boundary* from = trialStart(line, haveOlder);
        // After a trial the fast setting could not solve (its boundary is
        // on a finer one), the next starts on that finer setting: the fast
        // one, tried cold, fails again at the nearby volatility.
        const int fromSetting = from ? settingIndex(from->sc) : 0;
        const AmericanSetting trialSetting =
            fromSetting > 0 && fromSetting <= finest ? static_cast<AmericanSetting>(fromSetting)
                                                      : AmericanSetting::fast;
        const AmericanResult a = solvedRow(call_, S_, K_, T_, r_, q_, sig_, trialSetting, from, &bds_[cur_], true,
                                           finest);
        if (!std::isfinite(a.price)) {
            haveOlder = false;
            if (const std::optional<End> end = failedTrial(finest)) return *end;
            continue;
        }
        if (warm_) {
            older_ = bds_[1 - cur_];
            olderSig_ = lastSig_;
        }
        haveOlder = warm_;
        lastSig_ = sig_;
        warm_ = true;
        cur_ = 1 - cur_;
        g_ = a.price - price_;
        if (g_ < 0.0) lo_ = sig_;
        if (g_ > 0.0) {
            hi_ = sig_;
            above_ = std::isfinite(above_) ? std::min(above_, sig_) : sig_;
        }
        // The search stops at 1e-11 of the price, or (nextTrial) once the
        // step left is within reach of the polish's first step.
        if (std::fabs(g_) <= 1e-11 * price_) return End::settled;
        double next = kNaN;
        if (const std::optional<End> end = nextTrial(a, next)) return *end;
        const bool done = std::fabs(next - sig_) <= 1e-15 * sig_;
        sig_ = next;
        if (done) return End::settled;
    }
    return End::unsettled;
}

// The polish's first slope where the implicit vega of its first solve
// does not apply: the slope at the search's answer from the fast setting:
// the implicit vega over the last trial's boundary (no solve), else a
// central difference of the fast setting from that boundary, with a bump
// (1e-4 of the volatility) far above the noise of its solves; else the
// European vega.
void ImpliedVolSearch::searchSlope() {
    const double searchSig = searchSig_;
    if (warm_) {
        const Boundary* near = &bds_[1 - cur_];
        double sl = implicitVegaNear(call_, *near, S_, K_, T_, r_, q_, searchSig);
        if (!std::isfinite(sl) || !(sl > 0.0)) {
            const double h = 1e-4 * searchSig;
            const double up =
                solvedRow(call_, S_, K_, T_, r_, q_, searchSig + h, AmericanSetting::fast, near, nullptr, true).price;
            const double down =
                solvedRow(call_, S_, K_, T_, r_, q_, searchSig - h, AmericanSetting::fast, near, nullptr, true).price;
            sl = (up - down) / (2.0 * h);
        }
        if (std::isfinite(sl) && sl > 0.0) {
            slope_ = sl;
            central_ = true;
        }
    }
    if (!std::isfinite(slope_) || !(slope_ > 0.0)) slope_ = bsmVega(S_, K_, T_, r_, q_, searchSig);
}

// Polish on the setting asked for, from solves of its own: secant steps that
// start with the slope above (the settings differ by far less than the
// steps of the search, so one or two steps do). A first step of at most
// 1e-7 of the volatility is taken without a solve after it: the slope's
// error leaves at most 2e-10 of that step (4e-12 of the volatility over
// the reference table). With the implicit volga as well (a step to the
// root of the price's second-order expansion, where the curvature moves
// the step by at most kBendShare of it), a first step of up to
// kCurvedStep: off by about its cube, and by the vega's own error times
// the step. Not where the curvature moves the step by more (a row at
// the edge of its exercise region, the price flat below it: the
// expansion over that edge took a put worth 1.2e-8 over its exercise
// value to a volatility that priced 3e-8 over the target). The solves are cold,
// as a price's own is (a warm one settles elsewhere within the setting's
// tolerance, and the volatility would not come back to the last digits);
// the vega bumps start from the last one's boundary, close to theirs.
// False where a solve fails or a step leaves the positive volatilities.
bool ImpliedVolSearch::polish() {
    double pSig = kNaN, pG = kNaN;
    // The solve closest to the price so far, and whether the polish ended
    // on a solve or a step it may take without one.
    Boundary best;
    double bestSig = kNaN, bestG = std::numeric_limits<double>::infinity();
    bool ended = false;
    double& sig = sig_;
    double& slope = slope_;
    for (int k = 0; k < 4; ++k) {
        const AmericanResult a = solvedRow(call_, S_, K_, T_, r_, q_, sig, setting_, nullptr, &last_);
        lastVega_ = lastVolga_ = kNaN;
        if (!std::isfinite(a.price)) return false;
        const double gg = a.price - price_;
        if (std::fabs(gg) < bestG) {
            bestG = std::fabs(gg);
            bestSig = sig;
            best = last_;
        }
        ended = true;
        if (std::fabs(gg) <= tol_) break;
        // Exercised here, within the search's tolerance of the price: the price
        // is the exercise value at and below this volatility, and no step
        // brings it closer (each would be a cold solve that gives the same).
        if (!(a.price > intrinsic_) && std::fabs(gg) <= 1e-11 * price_) break;
        ended = false;
        if (k == 0) {
            lastVega_ = implicitVegaVolga(call_, last_, S_, K_, T_, r_, q_, lastVolga_);
            if (std::isfinite(lastVega_) && lastVega_ > 0.0) {
                slope = lastVega_;
                central_ = true;
            } else {
                searchSlope();
            }
        }
        if (std::isfinite(pG) && gg != pG) {
            const double sl = (gg - pG) / (sig - pSig);
            if (sl > 0.0) slope = sl;
        }
        double next = sig - gg / slope;
        // A first step beyond 1e-4 of the volatility from that vega (far more
        // than the settings differ by): the row is at the edge of its
        // exercise region, where the price is flat on one side (the implicit
        // vega over the first solve's boundary was 2e-4 where the price
        // rises at 0.4 just above it); the step takes the search's slope.
        if (k == 0 && lastVega_ == slope && !(std::fabs(next - sig) <= 1e-4 * sig)) {
            central_ = false;
            slope = searchSecant_;
            searchSlope();
            next = sig - gg / slope;
        }
        // The step's share moved by the curvature, volga g / vega^2, in ratios
        // (a put worth 6.5e-175 has a vega of 2.5e-170, whose square is 0).
        const double bendShare = (lastVolga_ / slope) * (gg / slope);
        const bool curved = k == 0 && lastVega_ == slope && std::fabs(bendShare) <= kBendShare;
        if (curved) next = sig - 2.0 * (gg / slope) / (1.0 + std::sqrt(1.0 - 2.0 * bendShare));
        if (!(next > 0.0)) return false;
        pSig = sig;
        pG = gg;
        const bool small = std::fabs(next - sig) <= 1e-12 * sig;
        const bool trusted = k == 0 && central_ && std::fabs(next - sig) <= (curved ? kCurvedStep : 1e-7) * sig;
        curvedEnd_ = trusted && curved;
        sig = next;
        ended = small || trusted;
        if (ended) break;
    }
    // Four solves without reaching the price (a row at the edge of its
    // exercise region, the price flat on one side, where the secant steps
    // bounce between the sides): the solve closest to it, not the step after
    // the last one, which no solve priced (its price was 2.3e-5 off the
    // target where the best solve's is 1.5e-9).
    if (!ended) {
        sig = bestSig;
        last_ = best;
        lastVega_ = kNaN;
        curvedEnd_ = false;
    }
    return true;
}

// NaN, with the reason: the search or the polish ended without a volatility
// (a solve failed, or the steps left the volatilities the settings solve).
double ImpliedVolSearch::notFound() const {
    char text[400];
    std::snprintf(text, sizeof text,
                  "An American implied volatility could not be found: no volatility whose boundary the settings "
                  "solve prices the %s (spot %.6g, strike %.6g, expiry %.6g years, rate %.6g, yield %.6g) at "
                  "%.6g; the volatility is NaN.",
                  call_ ? "call" : "put", S_, K_, T_, r_, q_, price_);
    setLastError(text);
    return kNaN;
}

// The implicit vega over the last polish solve's boundary (computed
// in the polish where it took its step from it; moved by the volga
// over a step that took it), else a central difference of two
// solves from it.
double ImpliedVolSearch::finalVega() {
    const double sig = sig_;
    double vega = curvedEnd_ ? lastVega_ + lastVolga_ * (sig - last_.p.sigma)
                  : std::isfinite(lastVega_) && std::fabs(last_.p.sigma - sig) <= 1e-7 * sig
                      ? lastVega_
                      : implicitVegaNear(call_, last_, S_, K_, T_, r_, q_, sig);
    if (!std::isfinite(vega)) {
        const double h = 1e-4 * sig;
        const Boundary* near = &last_;
        vega = (solvedRow(call_, S_, K_, T_, r_, q_, sig + h, setting_, near, nullptr).price -
                solvedRow(call_, S_, K_, T_, r_, q_, sig - h, setting_, near, nullptr).price) /
               (2.0 * h);
    }
    return vega;
}

// The price rises with volatility. Search on the fast price, each solve
// starting from the boundary of the previous volatility (where it is
// near): first the volatility of the quadratic approximation, a Newton
// step with its slope from there (else the European volatility of the
// price less the premium, which moves slowly with volatility), then
// secant steps kept inside the bracket found so far.
// The trial solves take the fast setting and, where it fails, the
// accurate one, not the finest: the trials that fail on both lie far
// above the answer (a total variance beyond what the boundary solve
// covers), and their solves on the finest setting, which fail too, were
// two thirds of the implied volatility's time. A search that met such a
// trial and did not settle is run again with the finest setting allowed,
// as before.
// A trial that fails sets the thread's last error; a row whose volatility
// comes back after all leaves the sentence as it was before the search.
double ImpliedVolSearch::run(double* vega) {
    const std::string before = bq_last_error();
    sig0_ = bsmImpliedVol(call_, price_, S_, K_, T_, r_, q_);
    noEuropean_ = !std::isfinite(sig0_);
    if (noEuropean_) sig0_ = 0.3;
    sig0_ = std::clamp(sig0_, 1e-3, 5.0);
    quadraticStart();
    End end = search(1);
    if (end != End::settled && failed_) end = search(2);
    if (end == End::none) return notFound();
    // The polish's first slope: the implicit vega over the boundary of its
    // first solve (the setting asked for, at the search's answer), which is
    // also the vega returned where the polish ends within 1e-7 of that
    // volatility, or, moved by the implicit volga, on the step that took it
    // (nearly every row), so it costs nothing more there. Where
    // it does not apply, the slope at the search's answer (searchSlope).
    central_ = false;
    searchSig_ = sig_;
    searchSecant_ = slope_;
    if (!polish()) return notFound();
    setLastError(before);
    if (vega) *vega = finalVega();
    return sig_;
}

}  // namespace

}  // namespace bq::american

namespace bq {

double americanImpliedVol(bool call, double price, double S, double K, double T, double r, double q,
                          AmericanSetting setting, double* vega) {
    using namespace american;
    if (vega) *vega = kNaN;
    if (!validRow(S, K, T, r, q, 1.0) || !std::isfinite(price)) return noVolatility(call, price, S, K, T, r, q);
    const double intrinsic = call ? std::max(S - K, 0.0) : std::max(K - S, 0.0);
    // The most the option can be worth: the spot (a put: the strike) paid
    // at the best time, at once or, where the yield (the rate) is negative,
    // at expiry.
    const double upper = call ? S * std::max(1.0, std::exp(-q * T)) : K * std::max(1.0, std::exp(-r * T));
    if (!(price > intrinsic) || !(price < upper)) return outsideBounds(price, intrinsic, upper);
    const Reduced rd = reduce(call, S, K, T, r, q, 1.0);
    if (!rd.ok) {
        rejectedRow(call, S, K, T, r, q, 1.0);
        return kNaN;
    }
    if (!rd.american) return bsmImpliedVol(call, price, S, K, T, r, q, vega);
    ImpliedVolSearch search(call, price, S, K, T, r, q, setting, rd);
    return search.run(vega);
}

}  // namespace bq

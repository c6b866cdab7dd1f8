// Math transforms of a real series and math operators over prices: the
// catalogue lists them for completeness, the picker hides them.
#include "ta/common.h"
#include "ta/spec_of.h"

#include <limits>

namespace bq::ta {

namespace {

// Each struct below is one catalogue function, fed a bar at a time through step, which writes one
// value per output. The transforms take a double and keep no state, so their bars are independent;
// a NaN input gives NaN before the formula is evaluated. The operators take integer prices and a
// scale: adding, subtracting, summing and picking extremes stay in whole integers and meet the
// scale only in the final division. The windowed ones carry state from bar to bar, so bars must
// arrive in order, and they answer NaN until their window is full. The list at the end hands every
// struct to the catalogue through specOf.
constexpr const char* kTransform = "Math Transform";
constexpr const char* kOperators = "Math Operators";

// Uses asin x = atan(x / sqrt(1 - x^2)); for x = 0.6 that is atan(0.6 / 0.8) = atan(0.75).
DD ddAsin(DD x) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is turned
    // away together with values outside [-1, 1].
    if (!(x.hi >= -1.0 && x.hi <= 1.0)) return DD(kNaN);
    // At the two ends 1 - x^2 is 0 and the quotient below would divide by it, so the limits of
    // plus and minus half pi are answered directly.
    if (x.hi == 1.0 || x.hi == -1.0) return x.hi > 0 ? kHalfPi : -kHalfPi;
    return ddAtan(x / ddSqrt(DD(1.0) - x * x));
}

// One real input, one output, no parameters: f maps a double-double to one.
#define BQ_TA_TRANSFORM(CLASS, NAME, LABEL, EXACTNESS, EXPR)                       \
    struct CLASS {                                                               \
        BQ_TA_DESCRIBE(NAME, kTransform, LABEL, kReal0, EXACTNESS)               \
        BQ_TA_NO_PARAMS                                                          \
        BQ_TA_OUTPUTS("real")                                                    \
        static int lookback(const double*) { return 0; }                         \
        CLASS(const double*, int64_t) {}                                         \
        template <class In, class Out> void step(const In& in, const Out& out) { \
            const double v = in.real(BQ_TA_IN_REAL0);                            \
            const DD x(v);                                                       \
            out.set(0, std::isnan(v) ? kNaN : (EXPR));                           \
        }                                                                        \
    };

// An angle's transform: inputs beyond kSinCosLimit answer the range error.
#define BQ_TA_ANGLE_TRANSFORM(CLASS, NAME, LABEL, EXPR)                                     \
    struct CLASS {                                                                        \
        BQ_TA_DESCRIBE(NAME, kTransform, LABEL, kReal0, BQ_TA_DOUBLE_DOUBLE)              \
        BQ_TA_NO_PARAMS                                                                   \
        BQ_TA_OUTPUTS("real")                                                             \
        static int lookback(const double*) { return 0; }                                  \
        CLASS(const double*, int64_t) {}                                                  \
        static const char* checkInputs(const void* const* slots, int64_t n) {             \
            const auto* v = static_cast<const double*>(slots[BQ_TA_IN_REAL0]);            \
            for (int64_t i = 0; i < n; ++i)                                               \
                if (std::fabs(v[i]) > kSinCosLimit && std::isfinite(v[i])) return kSinCosLimitText; \
            return nullptr;                                                               \
        }                                                                                 \
        template <class In, class Out> void step(const In& in, const Out& out) {          \
            const double v = in.real(BQ_TA_IN_REAL0);                                     \
            const DD x(v);                                                                \
            out.set(0, std::isnan(v) ? kNaN : (EXPR));                                    \
        }                                                                                 \
    };

// ddSinCos yields sine and cosine together; these wrappers keep one and round it to a double once,
// at the end. The angle transforms' checkInputs turns away finite angles beyond kSinCosLimit
// before any step runs.
inline double sinOf(DD x) { DD s, c; ddSinCos(x, s, c); return s.value(); }
inline double cosOf(DD x) { DD s, c; ddSinCos(x, s, c); return c.value(); }
// Divides the double-double sine by the double-double cosine, so neither is rounded to a double
// before the quotient is.
inline double tanOf(DD x) {
    DD s, c;
    ddSinCos(x, s, c);
    // A cosine whose leading part is exactly zero has no finite quotient, so the answer is NaN
    // rather than a division by zero.
    return c.hi == 0.0 ? kNaN : ddDiv(s, c);
}
// Takes e^-x as 1 / e^x, so one exponential serves both terms; at x = ln 2 the result is (2 - 0.5)
// * 0.5 = 0.75.
inline double sinhOf(DD x) { const DD e = ddExp(x); return ((e - DD(1.0) / e) * 0.5).value(); }
// The same single exponential with the terms added; at x = ln 2 it gives (2 + 0.5) * 0.5 = 1.25.
inline double coshOf(DD x) { const DD e = ddExp(x); return ((e + DD(1.0) / e) * 0.5).value(); }
// Multiplying the top and bottom of (e^x - e^-x) / (e^x + e^-x) by e^x leaves (e^2x - 1) / (e^2x +
// 1), which needs one exponential.
inline double tanhOf(DD x) {
    // Past 40 the distance from 1 is about 2 e^-80, near 4e-35 and far below half a unit in the
    // last place of 1.0, so 1.0 is already the nearest double. The cut also keeps e^2x from
    // overflowing, which would leave infinity over infinity.
    if (x.hi > 40.0) return 1.0;
    if (x.hi < -40.0) return -1.0;
    const DD e = ddExp(x * 2.0);
    return ddDiv(e - 1.0, e + 1.0);
}

// In these expressions v is the raw double and x the same value as a double-double. ACOS subtracts
// in double-double and rounds last: x = 1 gives 0 and x = -1 gives pi. LOG10 passes v <= 0
// straight to ddLog's own answer without dividing by kLn10.
BQ_TA_TRANSFORM(Acos, "ACOS", "Vector Trigonometric ACos", BQ_TA_DOUBLE_DOUBLE,
                (x.hi < -1.0 || x.hi > 1.0) ? kNaN : (kHalfPi - ddAsin(x)).value())
BQ_TA_TRANSFORM(Asin, "ASIN", "Vector Trigonometric ASin", BQ_TA_DOUBLE_DOUBLE, ddAsin(x).value())
BQ_TA_TRANSFORM(Atan, "ATAN", "Vector Trigonometric ATan", BQ_TA_DOUBLE_DOUBLE, ddAtan(x).value())
BQ_TA_TRANSFORM(Ceil, "CEIL", "Vector Ceil", BQ_TA_INTEGER, std::ceil(v))
BQ_TA_ANGLE_TRANSFORM(Cos, "COS", "Vector Trigonometric Cos", cosOf(x))
BQ_TA_TRANSFORM(Cosh, "COSH", "Vector Trigonometric Cosh", BQ_TA_DOUBLE_DOUBLE, coshOf(x))
BQ_TA_TRANSFORM(Exp, "EXP", "Vector Arithmetic Exp", BQ_TA_DOUBLE_DOUBLE, ddExp(x).value())
BQ_TA_TRANSFORM(Floor, "FLOOR", "Vector Floor", BQ_TA_INTEGER, std::floor(v))
BQ_TA_TRANSFORM(Ln, "LN", "Vector Log Natural", BQ_TA_DOUBLE_DOUBLE, ddLog(x).value())
BQ_TA_TRANSFORM(Log10, "LOG10", "Vector Log10", BQ_TA_DOUBLE_DOUBLE, v <= 0.0 ? ddLog(x).value() : ddDiv(ddLog(x), kLn10))
BQ_TA_ANGLE_TRANSFORM(Sin, "SIN", "Vector Trigonometric Sin", sinOf(x))
BQ_TA_TRANSFORM(Sinh, "SINH", "Vector Trigonometric Sinh", BQ_TA_DOUBLE_DOUBLE, sinhOf(x))
BQ_TA_TRANSFORM(Sqrt, "SQRT", "Vector Square Root", BQ_TA_DOUBLE_DOUBLE, v < 0.0 ? kNaN : ddSqrt(x).value())
BQ_TA_ANGLE_TRANSFORM(Tan, "TAN", "Vector Trigonometric Tan", tanOf(x))
BQ_TA_TRANSFORM(Tanh, "TANH", "Vector Trigonometric Tanh", BQ_TA_DOUBLE_DOUBLE, tanhOf(x))
#undef BQ_TA_TRANSFORM
#undef BQ_TA_ANGLE_TRANSFORM

// Two prices, bar by bar.
#define BQ_TA_OPERATOR(CLASS, NAME, LABEL, EXACTNESS, EXPR)                            \
    struct CLASS {                                                                   \
        BQ_TA_DESCRIBE(NAME, kOperators, LABEL, kX0 | kX1, EXACTNESS)                 \
        BQ_TA_NO_PARAMS                                                              \
        BQ_TA_OUTPUTS("real")                                                        \
        static int lookback(const double*) { return 0; }                             \
        CLASS(const double*, int64_t scale) : scale_(scale) {}                       \
        template <class In, class Out> void step(const In& in, const Out& out) {     \
            const i128 a = in.at(BQ_TA_IN_X0), b = in.at(BQ_TA_IN_X1);               \
            out.set(0, (EXPR));                                                      \
        }                                                                            \
    private:                                                                         \
        i128 scale_;                                                                 \
    };

BQ_TA_OPERATOR(Add, "ADD", "Vector Arithmetic Add", BQ_TA_ROUNDED, ratio(a + b, scale_))
BQ_TA_OPERATOR(Sub, "SUB", "Vector Arithmetic Subtraction", BQ_TA_ROUNDED, ratio(a - b, scale_))
BQ_TA_OPERATOR(Mult, "MULT", "Vector Arithmetic Mult", BQ_TA_DOUBLE_DOUBLE,
               ddDiv(ddOf(static_cast<int64_t>(a)) * ddOf(static_cast<int64_t>(b)), ddOf(scale_ * scale_)))
BQ_TA_OPERATOR(Div, "DIV", "Vector Arithmetic Div", BQ_TA_ROUNDED,
               b == 0 ? kNaN : (b > 0 ? ratio(a, b) : ratio(-a, -b)))
#undef BQ_TA_OPERATOR

// The bar of the window's extreme by the classic rule among equal values: the
// first full window and every window whose extreme has just left take the
// oldest of their extremes; otherwise a new bar equal to the extreme takes
// its place.
template <bool Max> class ExtremeBar {
public:
    // n_ decides when the held bar has left and w_ supplies its replacement, so both must have the
    // same length.
    explicit ExtremeBar(int n = 1) : n_(n), w_(n) {}
    // Answers the bar number of the extreme after the push of bar t.
    int64_t push(int64_t x, int64_t t) {
        // Pushed before anything is read, so that age() and value() below already take bar t into
        // account.
        w_.push(x);
        // The window at t covers bars t - n + 1 to t, so a held bar at or below t - n is gone:
        // with n = 3 and t = 5 the window is bars 3 to 5, and bar 2 has left. Up to bar n - 1 the
        // answer is taken afresh from w_ on every push.
        if (t <= n_ - 1 || at_ <= t - n_) {
            // age() counts bars back from t, so the subtraction turns it into a bar number in the
            // series.
            at_ = t - w_.age();
            // Kept beside at_ so that later pushes can compare a new price with the extreme
            // actually being held, which may be a different bar from the one w_ would name.
            value_ = w_.value();
        } else if (Max ? x >= value_ : x <= value_) {
            // An equal price counts as well as a better one. For a maximum with n = 3 and prices 5
            // 7 6 7, bar 3 takes over from bar 1 although bar 1 is still in the window.
            at_ = t;
            value_ = x;
        }
        // If neither branch ran, the held bar is still in the window and unbeaten, so the previous
        // answer stands.
        return at_;
    }
private:
    int64_t n_;
    Extreme<Max, int64_t, true> w_;
    // The starting at_ lies below any real bar number, so it reads as already out of the window
    // and the first push sets both fields from w_, whatever t it comes with.
    int64_t at_ = std::numeric_limits<int64_t>::min() / 2, value_ = 0;
};

// Highest or lowest price of the window, or how many bars from the first bar
// it lies (its index in the series).
template <bool Max, bool Index> struct WindowPick;
// Each specialisation feeds only the window its branch uses: at_ for the index, w_ for the price.
// The index branch increments t_ while passing the old value, so the test that follows sees the
// number of bars so far: with a period of 30, bar 29 makes t_ 30 and is the first to answer.
// Earlier bars are still pushed, since later answers depend on them.
#define BQ_TA_PICK(MAX, INDEX, NAME, LABEL)                                                        \
    template <> struct WindowPick<MAX, INDEX> {                                                   \
        BQ_TA_DESCRIBE(NAME, kOperators, LABEL, kX0, INDEX ? BQ_TA_INTEGER : BQ_TA_ROUNDED)       \
        BQ_TA_HELP(INDEX ? "The bar number from the first bar. Among equal extremes the classic rule: the " \
                           "first full window, and a window whose extreme has just left it, take the "    \
                           "oldest; otherwise a new bar equal to the extreme takes its place."            \
                         : "")                                                                           \
        BQ_TA_PARAMS(periodParam("timeperiod", 30))                                               \
        BQ_TA_OUTPUTS(INDEX ? "integer" : "real")                                                 \
        static int lookback(const double* p) { return intParam(p, 0) - 1; }                      \
        WindowPick(const double* p, int64_t scale)                                                \
            : n_(intParam(p, 0)), w_(intParam(p, 0)), at_(intParam(p, 0)), scale_(scale) {}       \
        template <class In, class Out> void step(const In& in, const Out& out) {                  \
            const int64_t x = in.at(BQ_TA_IN_X0);                                                 \
            if (INDEX) {                                                                          \
                const int64_t at = at_.push(x, t_++);                                             \
                return out.set(0, t_ < n_ ? kNaN : static_cast<double>(at));                      \
            }                                                                                     \
            w_.push(x);                                                                           \
            out.set(0, w_.full() ? ratio(w_.value(), scale_) : kNaN);                             \
        }                                                                                         \
    private:                                                                                      \
        int64_t n_;                                                                               \
        Extreme<MAX> w_;                                                                          \
        ExtremeBar<MAX> at_;                                                                      \
        i128 scale_;                                                                              \
        int64_t t_ = 0;                                                                           \
    };
// The primary template is only declared, so these four specialisations, one for each pair of
// flags, are what make WindowPick usable.
BQ_TA_PICK(true, false, "MAX", "Highest value over a specified period")
BQ_TA_PICK(true, true, "MAXINDEX", "Index of highest value over a specified period")
BQ_TA_PICK(false, false, "MIN", "Lowest value over a specified period")
BQ_TA_PICK(false, true, "MININDEX", "Index of lowest value over a specified period")
#undef BQ_TA_PICK

template <bool Index> struct MinMax {
    // One template serves both catalogue entries, with Index choosing the texts and the exactness.
    // The low is output 0 and the high output 1, an order that kOutputs and step must share.
    BQ_TA_DESCRIBE(Index ? "MINMAXINDEX" : "MINMAX", kOperators,
                   Index ? "Indexes of lowest and highest values over a specified period"
                         : "Lowest and highest values over a specified period",
                   kX0, Index ? BQ_TA_INTEGER : BQ_TA_ROUNDED)
    BQ_TA_HELP(Index ? "Bar numbers from the first bar; equal extremes as MAXINDEX and MININDEX." : "")
    BQ_TA_PARAMS(periodParam("timeperiod", 30))
    static constexpr std::array<const char*, 2> kOutputs =
        Index ? std::array<const char*, 2>{{"minidx", "maxidx"}} : std::array<const char*, 2>{{"min", "max"}};
    // The first full window ends at bar n - 1, so a period of 30 leaves 29 bars without a value.
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    // All four windows get the same length, because lo_.full() alone decides when any of them may
    // be read.
    MinMax(const double* p, int64_t scale)
        : lo_(intParam(p, 0)), hi_(intParam(p, 0)), loAt_(intParam(p, 0)), hiAt_(intParam(p, 0)), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_X0);
        // The price windows are pushed in index mode too, since the fullness test below relies on
        // lo_.
        lo_.push(x);
        hi_.push(x);
        // Both take t_ before it is incremented, so it is the zero-based number of this bar. They
        // run ahead of the NaN return so that the warm-up bars enter their windows.
        const int64_t lowAt = loAt_.push(x, t_), highAt = hiAt_.push(x, t_);
        ++t_;
        if (!lo_.full()) return setNaN(out, 2);
        if (Index) {
            // With a period of 3 and prices 4 2 2 2, bar 2 answers 1 and 0. At bar 3 the new 2
            // equals the held low and takes its place, while the high at bar 0 has left and the
            // oldest 2 replaces it, giving 3 and 1.
            out.set(0, static_cast<double>(lowAt));
            out.set(1, static_cast<double>(highAt));
        } else {
            // Extremes are compared as whole integers and divided by the scale only here; 12345 at
            // a scale of 100 comes out as 123.45.
            out.set(0, ratio(lo_.value(), scale_));
            out.set(1, ratio(hi_.value(), scale_));
        }
    }
private:
    Extreme<false> lo_;
    Extreme<true> hi_;
    // Separate from lo_ and hi_ because the bar reported among equal extremes depends on which one
    // was held before, not on the window's contents alone.
    ExtremeBar<false> loAt_;
    ExtremeBar<true> hiAt_;
    i128 scale_;
    // Counts from the first bar fed to this object, so indexes match the series only when stepping
    // starts at its first bar.
    int64_t t_ = 0;
};

// The window's sum is kept in 128-bit integers, so adding new prices and dropping old ones builds
// up no rounding error; the one rounding is in the final ratio.
struct Sum {
    BQ_TA_DESCRIBE("SUM", kOperators, "Summation", kX0, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 30, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Sum(const double* p, int64_t scale) : w_(intParam(p, 0)), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        // push answers whether the window is full, and as the condition it completes before sum()
        // is read, so the sum includes this bar.
        out.set(0, w_.push(in.at(BQ_TA_IN_X0)) ? ratio(w_.sum(), scale_) : kNaN);
    }
private:
    WindowSum<i128> w_;
    i128 scale_;
};

}  // namespace

// The structs sit in an unnamed namespace, so this list is their way out of the file: a new
// function has to be added here as well as defined, and each template flag combination needs its
// own entry.
BQ_TA_FUNCTION_LIST(mathFunctions, specOf<Acos>(), specOf<Asin>(), specOf<Atan>(), specOf<Ceil>(), specOf<Cos>(),
                    specOf<Cosh>(), specOf<Exp>(), specOf<Floor>(), specOf<Ln>(), specOf<Log10>(), specOf<Sin>(),
                    specOf<Sinh>(), specOf<Sqrt>(), specOf<Tan>(), specOf<Tanh>(), specOf<Add>(), specOf<Sub>(),
                    specOf<Mult>(), specOf<Div>(), specOf<WindowPick<true, false>>(),
                    specOf<WindowPick<true, true>>(), specOf<WindowPick<false, false>>(),
                    specOf<WindowPick<false, true>>(), specOf<MinMax<false>>(), specOf<MinMax<true>>(), specOf<Sum>())

}  // namespace bq::ta

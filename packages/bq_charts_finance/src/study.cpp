/*
 * Turns a technical-analysis function into something drawn on a bar chart. A table keyed by
 * function name gives the place, the look of the outputs and the scale limits; what it leaves open
 * is derived from the function's group and output names. BqStudy::add settles the place, then
 * attaches, computes and starts following, so the drawing objects exist before values arrive. They
 * are built on outputs_, one value list per output, which the study owns together with its series,
 * lines and scale. The chart is handed references to these, so remove must take them off before
 * the study dies.
 */
#include <bq_charts_finance/study.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace bq_charts_finance {

namespace {

using D = StudyDraw;

// Spec for a function drawn on the host pane. With no styles given, studyStyles works them out
// from the output names.
StudySpec overlay(std::vector<StudyOutStyle> styles = {}) {
    StudySpec s;
    s.place = StudyPlace::overlay;
    s.styles = std::move(styles);
    return s;
}

// Leaves the place unset, so defaultPlace goes on to the function's group. The limits, levels and
// zero line take effect only when attach makes a pane for the study.
StudySpec ranged(std::optional<double> min, std::optional<double> max, std::vector<double> levels,
                 bool zeroLine = false, std::vector<StudyOutStyle> styles = {}) {
    StudySpec s;
    s.styles = std::move(styles);
    s.min = min;
    s.max = max;
    s.levels = std::move(levels);
    s.zeroLine = zeroLine;
    return s;
}

// Built once, on first use, and unchanged afterwards, so pointers to its entries stay valid. A
// name listed twice would keep its first spec, because emplace does not overwrite.
const std::unordered_map<QString, StudySpec>& table() {
    static const std::unordered_map<QString, StudySpec> t = [] {
        std::unordered_map<QString, StudySpec> m;
        auto put = [&m](std::initializer_list<const char*> names, const StudySpec& spec) {
            for (const char* n : names) m.emplace(QString::fromLatin1(n), spec);
        };
        const auto none = std::nullopt;
        // The two band outputs, 0 and 2, become a single BqBand in attach; output 1 is a line of
        // its own in the next colour slot.
        put({"BBANDS", "KC", "DONCHIAN", "ACCBANDS"}, overlay({{D::band, 0}, {D::line, 1}, {D::band, 0}}));
        put({"SAR", "SAREXT"}, overlay({{D::dots, -1}}));
        // The two bandFill outputs form one band without visible names of their own in the line
        // loop; it takes the slot of the first of them, 3.
        put({"ICHIMOKU"},
            overlay({{D::line, 0}, {D::line, 1}, {D::bandFill, 3}, {D::bandFill, 2}, {D::line, 4}}));
        // With its second output hidden, one visible output is left, and attach names that one
        // with the study label.
        put({"SUPERTREND"}, overlay({{D::line, -1}, {D::hidden, -1}}));
        put({"ZIGZAG"}, overlay({{D::line, -1}, {D::hidden, -1}, {D::hidden, -1}}));
        put({"CKSP", "MAMA", "VWAP", "TWAP", "MEDPRICE", "TYPPRICE", "WCLPRICE", "AVGPRICE", "LINEARREG", "TSF",
             "MEDIAN"},
            overlay());
        put({"HA"}, overlay({{D::hidden, -1}, {D::hidden, -1}, {D::hidden, -1}, {D::line, -1}}));
        // A place given here wins over the function's group in defaultPlace.
        StudySpec ownPane;
        ownPane.place = StudyPlace::pane;
        put({"AVGDEV"}, ownPane);
        put({"RSI", "ULTOSC", "AROON"}, ranged(0, 100, {30, 70}));
        put({"STOCH", "STOCHF", "STOCHRSI", "MFI"}, ranged(0, 100, {20, 80}));
        put({"ADX", "ADXR"}, ranged(0, 100, {25}));
        put({"DX", "PLUS_DI", "MINUS_DI", "IVRANK"}, ranged(0, 100, {}));
        put({"AROONOSC"}, ranged(-100, 100, {}, true));
        put({"CHOP"}, ranged(0, 100, {38.2, 61.8}));
        put({"STC"}, ranged(0, 100, {25, 75}));
        put({"CRSI"}, ranged(0, 100, {10, 90}));
        put({"WILLR"}, ranged(-100, 0, {-80, -20}));
        put({"CMO"}, ranged(-100, 100, {-50, 50}, true));
        put({"CCI"}, ranged(none, none, {-100, 100}, true));
        put({"MACD", "MACDEXT", "MACDFIX"}, ranged(none, none, {}, true, {{D::line, 0}, {D::line, 1}, {D::hist, -1}}));
        put({"PPO", "APO", "MOM", "ROC", "ROCP", "TRIX", "TSI", "DPO", "SQZMOM"}, ranged(none, none, {}, true));
        put({"AO", "AC", "BOP"}, ranged(none, none, {}, true, {{D::hist, -1}}));
        put({"PERCENTB"}, ranged(none, none, {0, 1}));
        return m;
    }();
    return t;
}

}  // namespace

// The result points into the static table: callers do not own it and may keep it.
const StudySpec* studySpec(const QString& name) {
    const auto& t = table();
    const auto it = t.find(name);
    return it == t.end() ? nullptr : &it->second;
}

std::vector<StudyOutStyle> studyStyles(const TaFunctionInfo& info) {
    const StudySpec* s = studySpec(info.name);
    // A spec with an empty style list, such as RSI's, settles only place or scale, so its outputs
    // are styled by name like those of a function the table lacks.
    if (s && !s->styles.empty()) return s->styles;
    std::vector<StudyOutStyle> out;
    for (const TaOutputInfo& o : info.outputs)
        out.push_back({o.name.contains(QStringLiteral("hist")) ? D::hist : D::line, -1});
    return out;
}

QString outputDisplayName(const QString& output, const QString& studyLabel) {
    static const std::unordered_map<QString, QString> names = {
        {QStringLiteral("upperband"), QStringLiteral("Upper")},
        {QStringLiteral("middleband"), QStringLiteral("Middle")},
        {QStringLiteral("lowerband"), QStringLiteral("Lower")},
        {QStringLiteral("macd"), QStringLiteral("MACD")},
        {QStringLiteral("macdsignal"), QStringLiteral("Signal")},
        {QStringLiteral("macdhist"), QStringLiteral("Hist")},
        {QStringLiteral("slowk"), QStringLiteral("%K")},
        {QStringLiteral("fastk"), QStringLiteral("%K")},
        {QStringLiteral("slowd"), QStringLiteral("%D")},
        {QStringLiteral("fastd"), QStringLiteral("%D")},
        {QStringLiteral("tenkansen"), QStringLiteral("Tenkan")},
        {QStringLiteral("kijunsen"), QStringLiteral("Kijun")},
        {QStringLiteral("senkouspana"), QStringLiteral("Span A")},
        {QStringLiteral("senkouspanb"), QStringLiteral("Span B")},
        {QStringLiteral("chikouspan"), QStringLiteral("Chikou")},
        {QStringLiteral("aroonup"), QStringLiteral("Up")},
        {QStringLiteral("aroondown"), QStringLiteral("Down")},
        {QStringLiteral("plusvi"), QStringLiteral("+VI")},
        {QStringLiteral("minusvi"), QStringLiteral("\u2212VI")},
        {QStringLiteral("bullpower"), QStringLiteral("Bull")},
        {QStringLiteral("bearpower"), QStringLiteral("Bear")},
        {QStringLiteral("mama"), QStringLiteral("MAMA")},
        {QStringLiteral("fama"), QStringLiteral("FAMA")},
        {QStringLiteral("highstop"), QStringLiteral("High stop")},
        {QStringLiteral("lowstop"), QStringLiteral("Low stop")},
        {QStringLiteral("smisignal"), QStringLiteral("Signal")},
        {QStringLiteral("kvosignal"), QStringLiteral("Signal")},
    };
    if (output.isEmpty() || output == QStringLiteral("real")) return studyLabel;
    const auto it = names.find(output);
    if (it != names.end()) return it->second;
    // A name not in the list only gets a capital first letter: "trend" becomes "Trend".
    return output.left(1).toUpper() + output.mid(1);
}

// NaN and the infinities are handled first: an infinity equals its own rounding and would
// otherwise pass for a whole number.
QString numberText(double v) {
    if (std::isnan(v)) return QStringLiteral("NaN");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (v == std::round(v)) return QString::number(v, 'f', 0);
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // such as "0.1" or "38.2", and that fits well within 64 characters.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf));
}

// Values follow the catalogue's parameter order, not that of params. With one parameter defaulting
// to 14, an empty params gives "RSI 14" and a given 9 gives "RSI 9".
QString studyLabel(const TaFunctionInfo& info, const TaParams& params) {
    QString s = info.name;
    for (const TaParamInfo& p : info.params) {
        if (p.type == QStringLiteral("matype")) continue;
        const auto it = params.find(p.name);
        s += u' ' + numberText(it != params.end() ? it->second : p.defaultValue);
    }
    return s;
}

StudyPlace defaultPlace(const TaFunctionInfo& info) {
    // A spec alone is not enough: RSI has one without a place and so falls through to the group
    // tests.
    if (const StudySpec* s = studySpec(info.name); s && s->place) return *s->place;
    if (info.group == QStringLiteral("Pattern Recognition")) return StudyPlace::markers;
    if (info.group == QStringLiteral("Overlap Studies")) return StudyPlace::overlay;
    return StudyPlace::pane;
}

// A single input that bars cannot supply rules the function out. Bid and ask inputs count against
// it only when there are no quotes.
bool chartable(const TaFunctionInfo& info, bool hasQuotes) {
    for (const char* n : {"x1", "real0", "real1", "periods"})
        if (info.reads(QString::fromLatin1(n))) return false;
    if (!hasQuotes)
        for (const char* n : {"bid", "ask", "bid_size", "ask_size"})
            if (info.reads(QString::fromLatin1(n))) return false;
    return true;
}

}  // namespace bq_charts_finance

using namespace bq_charts_finance;

std::unique_ptr<BqStudy> BqStudy::add(std::shared_ptr<TaBackend> backend, BqChartController& controller,
                                      BqBars& bars, const QString& name, const TaParams& params, BqChartPane& host,
                                      BqStudyOptions options) {
    const TaFunctionInfo* info = backend->find(name);
    if (!info) throw TaException(-2, QStringLiteral("This engine has no ") + name);
    // A place asked for by the caller wins over the function's default.
    const StudyPlace place = options.place.value_or(defaultPlace(*info));
    // The constructor is private, out of reach of make_unique, hence the plain new. From here on
    // the unique_ptr cleans up through remove if a later step throws.
    std::unique_ptr<BqStudy> s(new BqStudy(std::move(backend), controller, bars, *info, params, place,
                                           options.quotes));
    // The order matters: attach makes the series and markers, recompute fills in the existing
    // bars, and only then does the study follow new ones. Until attach has run, rebuildMarkers has
    // nothing to fill and returns at once.
    s->attach(host);
    s->recompute();
    s->startFollowing();
    return s;
}

BqStudy::BqStudy(std::shared_ptr<TaBackend> backend, BqChartController& controller, BqBars& bars,
                 const TaFunctionInfo& info, const TaParams& params, StudyPlace place,
                 std::optional<StudyQuotes> quotes)
    : BarFollower(bars, info, quotes ? &*quotes : nullptr, std::max<std::size_t>(info.outputs.size(), 1),
                  QStringLiteral("The study failed.")),
      backend_(std::move(backend)), controller_(&controller), info_(info), params_(params), place_(place),
      quotes_(quotes) {
    // Each list has its own heap allocation, so its address stays the same while the vector grows;
    // attach hands these objects to the series.
    for (std::size_t k = 0; k < info_.outputs.size(); ++k) outputs_.push_back(std::make_unique<BqValues>());
}

BqStudy::~BqStudy() { remove(); }

// Chooses or makes the pane, then creates one drawing object per visible output, with two band
// outputs sharing one. Runs once, from add, before any computation.
void BqStudy::attach(BqChartPane& host) {
    const StudySpec* spec = studySpec(info_.name);
    const std::vector<StudyOutStyle> styles = studyStyles(info_);
    const QString label = studyLabel(info_, params_);
    // Markers need only the bars and the host pane, so neither styles nor palette slots are worked
    // out and seriesList_ stays empty.
    if (place_ == StudyPlace::markers) {
        markers_ = std::make_unique<BqMarkers>(*bars_, info_.label);
        host.add(*markers_);
        pane_ = &host;
        return;
    }
    if (place_ == StudyPlace::pane) {
        scale_ = std::make_unique<BqPriceScale>();
        scale_->top = 0.1;
        scale_->bottom = 0.1;
        if (spec) {
            scale_->min = spec->min;
            scale_->max = spec->max;
        }
        // The object's address in the id keeps the panes of two live studies of the same function
        // apart.
        const QString id = QStringLiteral("study:") + info_.name + u':' +
                           QString::number(reinterpret_cast<quintptr>(this), 16);
        pane_ = &controller_->addPane(*scale_, label, {.id = id, .weight = 1.0});
        if (spec) {
            for (double level : spec->levels) {
                // The pane is given a reference, so each line is kept in lines_ for as long as the
                // study lives.
                lines_.push_back(std::make_unique<BqPriceLine>());
                lines_.back()->value = level;
                lines_.back()->dashed = true;
                pane_->addLine(*lines_.back());
            }
            if (spec->zeroLine) {
                lines_.push_back(std::make_unique<BqPriceLine>());
                pane_->addLine(*lines_.back());
            }
        }
    } else {
        pane_ = &host;
    }

    // Counts the coloured series already on all panes, before this study adds its own, so its
    // colours start after them. With two such series base is 2, and slots 0 and 1 become palette
    // slots 3 and 4.
    std::int64_t base = 0;
    for (const auto& p : controller_->panes)
        for (const BqChartSeries* s : p->series)
            if (s->colorIndex >= 0) ++base;
    // The table and the engine may disagree on the number of outputs; only those with both a style
    // and a value list are drawn.
    const std::size_t m = std::min(outputs_.size(), styles.size());
    const auto display = [&](std::size_t i) { return outputDisplayName(info_.outputs[i].name, label); };

    std::vector<std::size_t> bands;
    std::size_t visibleCount = 0;
    // A first pass, because both the band pairing and the naming below need to know about all
    // outputs before any series is made.
    for (std::size_t i = 0; i < m; ++i) {
        const StudyDraw d = styles[i].draw;
        if (d == D::band || d == D::bandFill) bands.push_back(i);
        if (d != D::hidden && d != D::bandFill) ++visibleCount;
    }
    // Takes ownership of a series and registers it. The object itself does not move, so the pane
    // and seriesList_ can hold its address while owned_ keeps it alive. Slot and decimals are set
    // before the pane sees it.
    auto keep = [&](std::unique_ptr<BqChartSeries> s, std::int64_t slot, bool paneDecimals) {
        s->paletteSlot = slot;
        if (paneDecimals) s->decimals = 2;
        BqChartSeries& ref = *s;
        owned_.push_back(std::move(s));
        pane_->addSeries(ref);
        seriesList_.push_back(&ref);
        return &ref;
    };
    const bool paneDecimals = place_ == StudyPlace::pane;
    // The first and last band outputs are the edges of one band: for BBANDS these are outputs 0
    // and 2. It is added ahead of the lines, which follow in output order.
    if (bands.size() >= 2) {
        const std::size_t a = bands.front(), b = bands.back();
        BqBandOptions o{.upperLabel = display(a), .lowerLabel = display(b), .quotes = false};
        if (styles[a].draw == D::bandFill) {
            o.upperColor = 0u;
            o.lowerColor = 0u;
        }
        // A slot of -1 counts as 0 here, so the band then takes the first colour after those in
        // use.
        keep(std::make_unique<BqBand>(*outputs_[a], *outputs_[b], label, o),
             std::max(styles[a].slot, 0) + base + 1, paneDecimals);
    }
    for (std::size_t i = 0; i < m; ++i) {
        const StudyOutStyle st = styles[i];
        // An output without a slot goes by its index. With base 2, output 1 gets 4 when its slot
        // is -1, while a fixed slot of 4 gives 7 whatever the index.
        const std::int64_t slot = st.slot < 0 ? base + static_cast<std::int64_t>(i) + 1 : st.slot + base + 1;
        // A study with one visible output shows its full label, parameters included, instead of
        // the output's name.
        const QString name = visibleCount == 1 ? label : display(i);
        switch (st.draw) {
            case D::line: keep(std::make_unique<BqLine>(*outputs_[i], name, 1.4), slot, paneDecimals); break;
            case D::dots: keep(std::make_unique<BqLine>(*outputs_[i], name, 1.5, true), slot, paneDecimals); break;
            case D::hist: {
                // Coloured by sign; it takes no colour of the palette.
                BqChartSeries* h = keep(std::make_unique<BqHistogram>(*outputs_[i], name), -1, paneDecimals);
                // Set after keep has added it to the pane. The -1 also leaves the histogram out of
                // the count of coloured series when a later study works out its base.
                h->colorIndex = -1;
                break;
            }
            case D::band:
                // A band output without a partner has no second edge, so it is drawn as a line.
                // With a partner it is already part of the band above.
                if (bands.size() < 2) keep(std::make_unique<BqLine>(*outputs_[i], name, 1.2), slot, paneDecimals);
                break;
            case D::bandFill:
            case D::hidden: break;
        }
    }
}

// Following stops first, so that no new bar reaches a study being taken apart. A null pane_ marks
// it as already removed, which makes a second call, such as the destructor's, harmless.
void BqStudy::remove() {
    stopFollowing();
    if (!pane_) return;
    if (place_ == StudyPlace::pane) {
        controller_->removePane(*pane_);
    } else {
        // The host pane is shared with the price and perhaps other studies, so only this study's
        // own items come off it.
        for (BqChartSeries* s : seriesList_) pane_->remove(*s);
        if (markers_) pane_->remove(*markers_);
    }
    pane_ = nullptr;
}

void BqStudy::setVisible(bool visible) {
    visible_ = visible;
    for (BqChartSeries* s : seriesList_) s->visible = visible;
}

// Makes the markers anew from the first output, clearing the old ones so that repeated calls do
// not pile up duplicates.
void BqStudy::rebuildMarkers() {
    if (!markers_ || outputs_.empty()) return;
    markers_->clear();
    const BqValues& v = *outputs_.front();
    std::vector<BqMarker> list;
    // The values and the bars can differ in length; only indices present in both are read.
    const std::int64_t n = std::min(v.length(), bars_->length());
    const QString bullish = info_.label + QStringLiteral(" (bullish)");
    const QString bearish = info_.label + QStringLiteral(" (bearish)");
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = v.at(i);
        // Zero and non-finite values mean no signal. A value of 100 gives a buy arrow below its
        // bar, -100 a sell arrow above it; only the sign counts, not the size.
        if (!std::isfinite(x) || x == 0) continue;
        const bool up = x > 0;
        list.push_back(BqMarker{.time = bars_->time(i),
                                .price = std::nullopt,
                                .kind = up ? BqMarkerKind::buy : BqMarkerKind::sell,
                                .shape = up ? BqMarkerShape::arrowUp : BqMarkerShape::arrowDown,
                                .place = up ? BqMarkerPlace::belowBar : BqMarkerPlace::aboveBar,
                                .label = QString(),
                                .text = up ? bullish : bearish,
                                .color = std::nullopt,
                                .size = 0.7});
    }
    markers_->addAll(list);
}


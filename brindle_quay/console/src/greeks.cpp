/*
 * Shows the option chain of a finished job: the job picker delivers a result set, body() narrows
 * it to one underlying and expiry, and a coroutine supplies the columns of the chosen set before
 * the page is rebuilt around them. The named sets use members the rows already have; the "full"
 * set asks the service and writes its derivatives into those same rows, where the chain and the
 * export read them. Changing the job, underlying, expiry or set drops the columns, and generation
 * counters keep late answers from showing up under a newer choice.
 */
#include <bq_console/greeks.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>

#include <bq_api/console_api.h>
#include <bq_api/csv_text.h>
#include <bq_api/format.h>
#include <bq_core/json_member.h>
#include <bq_data/greeks.h>
#include <bq_data/parquet.h>
#include <bq_engine/partials.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/app_controller.h>
#include <bq_console/common.h>
#include <bq_console/export_bytes.h>
#include <bq_console/module_pages.h>
#include <bq_app/screen_ids.h>
#include <bq_app/screen_registry.h>

namespace bq::console {

namespace {

// The keys match those in greekSets(). "full" has no entry here because its columns are built from
// the service's answer in applyPartials.
const std::vector<std::pair<QString, std::vector<const char*>>>& namedSets() {
    static const std::vector<std::pair<QString, std::vector<const char*>>> sets = {
        {QStringLiteral("core"), {"price", "iv", "model_price", "delta", "gamma", "vega", "theta"}},
        {QStringLiteral("first"), {"delta", "vega", "theta", "rho", "phi"}},
        {QStringLiteral("second"), {"gamma", "vanna", "charm", "volga", "veta", "vera", "rho2", "phi2", "delta_rho"}},
        {QStringLiteral("third"), {"speed", "color", "zomma", "ultima", "vanna_vol"}},
    };
    return sets;
}

// Cell sizes at the interface scale.
double cellW() { return bqPx(104); }
double strikeW() { return bqPx(84); }
double rowH() { return bqPx(24); }
// The band lies above the header line, so the first strike starts at bandH() + rowH(). Size hint,
// tooltip test and painting share these four measures and must change together.
double bandH() { return bqPx(22); }

}  // namespace

// The order is that of the "Columns" control. The keys also end up in the export's file name, and
// columnsFor tests for "full" by its text.
const std::vector<std::pair<QString, QString>>& greekSets() {
    static const std::vector<std::pair<QString, QString>> sets = {
        {QStringLiteral("core"), QStringLiteral("Core")},
        {QStringLiteral("first"), QStringLiteral("First order")},
        {QStringLiteral("second"), QStringLiteral("Second order")},
        {QStringLiteral("third"), QStringLiteral("Third order")},
        {QStringLiteral("full"), QStringLiteral("Full set (55)")},
    };
    return sets;
}

// The three market and model members are named here before the lookup is tried. A name the lookup
// doesn't know, and "vomma" even if it does, is shown as its own key.
QString greekLabel(const QString& name) {
    if (name == QLatin1String("iv")) return QStringLiteral("IV");
    if (name == QLatin1String("price")) return QStringLiteral("Market price");
    if (name == QLatin1String("model_price")) return QStringLiteral("Model price");
    const bq::data::NamedGreek* g = bq::data::namedGreek(name.toStdString());
    return g && name != QLatin1String("vomma") ? QString::fromUtf8(g->name) : name;
}

// The first row decides for the whole table: a member it lacks gets no column, even if later rows
// have it. The order follows the set, not the row, and an unknown set or an empty row list gives
// no columns.
std::vector<GreekCol> namedColumns(const QString& set, const std::vector<Json*>& rows) {
    std::vector<GreekCol> out;
    if (rows.empty()) return out;
    for (const auto& [key, names] : namedSets()) {
        if (key != set) continue;
        for (const char* n : names)
            if (rows.front()->is_object() && rows.front()->contains(n)) out.push_back({QString::fromLatin1(n), greekLabel(QString::fromLatin1(n)), std::nullopt, 0});
    }
    return out;
}

// Keeps the rows' order and returns pointers to the same rows, so what applyPartials writes
// through them is seen by the chain and the export. Rows whose iv is NaN, infinite, zero or
// negative are left out and get no derivatives.
std::vector<Json*> solvedRows(const std::vector<Json*>& rows) {
    std::vector<Json*> out;
    for (Json* r : rows) {
        const double iv = num0(*r, "iv");
        if (std::isfinite(iv) && iv > 0) out.push_back(r);
    }
    return out;
}

// The body holds parallel lists: entry j of S, K, T, r, q, sigma and kind belongs to solved[j].
// Each loop adds one entry per row whatever the member holds, so the lists stay equally long and
// the answer can be matched by position.
Json fullSetRequest(const std::vector<Json*>& solved) {
    Json body = Json::object();
    const std::pair<const char*, const char*> copies[] = {{"S", "S"}, {"K", "K"}, {"T", "T"}, {"r", "r"}, {"q", "q"}, {"sigma", "iv"}};
    for (const auto& [field, column] : copies) {
        Json list = Json::array();
        for (const Json* r : solved) list.push_back(bq_core::member(*r, column));
        body[field] = std::move(list);
    }
    Json kind = Json::array();
    // The service takes the side as a number: 0 for a call, 1 for a put.
    for (const Json* r : solved) kind.push_back(isCall(*r) ? 0 : 1);
    body["kind"] = std::move(kind);
    // Five variables and order 3 have to agree with applyPartials, which reads up to five
    // exponents per monomial.
    body["nvars"] = 5;
    body["order"] = 3;
    return body;
}

// Works in two passes: the first finds and checks the derivative list for each solved row, the
// second writes the values. `index` carries the position found in the first pass over to the
// second.
GreekColumns applyPartials(const std::vector<Json*>& solved, const Json& answer, bool sample) {
    const Json& monomials = bq_core::getArray(answer, "monomials");
    const Json& derivatives = bq_core::getArray(answer, "derivatives");
    // Every read is checked before a row is changed: a short answer fails
    // whole, with a sentence, and leaves the rows as they were.
    std::vector<std::size_t> index(solved.size());
    for (std::size_t j = 0; j < solved.size(); ++j) {
        // A live answer lists contracts in request order, so row j uses entry j. The sample answer
        // is looked up by the row's own "_i" instead: with "_i" 7, the first row of a filtered
        // expiry reads entry 7, not entry 0.
        std::size_t at = j;
        if (sample) {
            const double i = num0(*solved[j], "_i");
            // Written as !(i >= 0) so that NaN is refused along with negative numbers; the floor
            // test refuses fractions such as 2.5. Both must happen before the cast to an unsigned
            // index.
            if (!(i >= 0) || i != std::floor(i))
                throw std::out_of_range("A sample row has no contract index \"_i\".");
            at = static_cast<std::size_t>(i);
        }
        if (at >= derivatives.size())
            throw std::out_of_range("The engine answered for " + std::to_string(derivatives.size()) + " contracts; contract " +
                                    std::to_string(at + 1) + " has no derivatives.");
        const Json& values = derivatives[at];
        // A list longer than the monomials passes, since the extra values are not read. The
        // contract number in the message counts from one.
        if (!values.is_array() || values.size() < monomials.size())
            throw std::out_of_range("The engine answered " + std::to_string(values.is_array() ? values.size() : 0) +
                                    " derivatives for contract " + std::to_string(at + 1) + " instead of " +
                                    std::to_string(monomials.size()) + ".");
        index[j] = at;
    }
    GreekColumns out;
    // The service's monomials, in its own variable order.
    std::vector<std::array<int, 5>> exponents(monomials.size());
    for (std::size_t m = 0; m < monomials.size(); ++m) {
        const Json& raw = monomials[m];
        // The arrays start at zero, so a monomial with fewer than five entries, or one that is no
        // array, leaves the remaining exponents at 0.
        if (raw.is_array())
            for (std::size_t k = 0; k < 5 && k < raw.size(); ++k)
                exponents[m][k] = raw[k].is_number() ? raw[k].get<int>() : 0;
    }
    // Two orders come out of this list: the shown columns keep the order returned here, while the
    // row members are written in monomial order below.
    const std::vector<bq_engine::PartialColumn> columns = bq_engine::partialColumns(exponents, bq_engine::kServiceOrder);
    for (const bq_engine::PartialColumn& c : columns)
        out.columns.push_back({q(c.key), q(c.name), q(c.symbol), c.order});
    // Row members in the service's monomial order.
    std::vector<const bq_engine::PartialColumn*> byMonomial;
    // These pointers refer into `columns`, which must stay alive and unchanged until the rows are
    // written.
    for (const bq_engine::PartialColumn& c : columns) byMonomial.push_back(&c);
    std::sort(byMonomial.begin(), byMonomial.end(), [](auto* a, auto* b) { return a->monomial < b->monomial; });
    for (std::size_t j = 0; j < solved.size(); ++j) {
        Json& row = *solved[j];
        // Must come before get_ref, which throws on a value that is not an object; replacing the
        // row afterwards would also leave `members` dangling.
        if (!row.is_object()) row = Json::object();
        const Json& values = derivatives[index[j]];
        auto& members = row.get_ref<Json::object_t&>();
        // A row without any "d_" member yet takes the new members at its end
        // directly (the object's own insert searches every member first).
        const bool fresh = std::none_of(members.begin(), members.end(), [](const auto& kv) { return kv.first.rfind("d_", 0) == 0; });
        // Appending to the underlying container skips the duplicate check, which is sound only
        // while the row has no derivative members yet. A row computed before, for instance after
        // switching from "full" to "core" and back, goes through row[key] and has its values
        // overwritten instead of doubled.
        auto& list = static_cast<Json::object_t::Container&>(members);
        if (fresh) list.reserve(list.size() + columns.size());
        for (const bq_engine::PartialColumn* c : byMonomial) {
            const Json& v = values[c->monomial];
            // The sign turns the service's derivative into the column's convention: with sign -1,
            // an answer of 0.5 is stored as -0.5. A value that is no number becomes NaN, which
            // chainCellText shows as an empty cell.
            const double d = v.is_number() ? c->sign * v.get<double>() : std::numeric_limits<double>::quiet_NaN();
            if (fresh)
                list.emplace_back(c->key, d);
            else
                row[c->key] = d;
        }
    }
    // The count is that of the solved rows, not of the shown ones. The note names the European
    // model because columnsFor sends the rows to that endpoint whatever their style.
    out.note = QStringLiteral("Full set computed with the European model at each contract's \u03c3 (") +
               QString::number(solved.size()) + QStringLiteral(" contracts).");
    return out;
}

// The parameters are taken by value so that they live in the coroutine across the wait. `rows` are
// bare pointers into the result set, and `results` is held beside them for that reason.
QCoro::Task<GreekColumns> columnsFor(bq::app::AppController* c, std::vector<Json*> rows, ResultsPtr results, QString set) {
    if (set != QLatin1String("full")) co_return GreekColumns{namedColumns(set, rows), std::nullopt};
    const std::vector<Json*> solved = solvedRows(rows);
    // With no solved contract there is nothing to ask, so the answer is an empty column list and
    // no request goes out.
    if (solved.empty()) co_return GreekColumns{};
    const bool sample = results && results->sample;
    Json answer;
    if (sample) {
        answer = co_await c->api().sample(QStringLiteral("full"));
    } else {
        std::optional<Json> body = fullSetRequest(solved);
        answer = co_await c->api().hosted(QStringLiteral("v1/greeks/european"), body);
    }
    // Reached after the wait, when the rows are changed in place. If the answer fails its checks,
    // the exception travels on to awaitColumns, which turns it into the error text.
    co_return applyPartials(solved, answer, sample);
}

// Missing rows, nulls and values that are not finite give an empty text, so the chain shows a
// blank instead of "nan". The two prices get 4 digits, other numbers 5, and iv is shown as a
// percentage with 2; an iv held as text stays blank.
QString chainCellText(const Json* row, const QString& key) {
    if (!row) return QString();
    const Json& v = bq_core::member(*row, key.toStdString());
    if (v.is_null()) return QString();
    if (key == QLatin1String("iv")) return v.is_number() && std::isfinite(v.get<double>()) ? bq_api::bqPct(v, 2) : QString();
    const int digits = key == QLatin1String("price") || key == QLatin1String("model_price") ? 4 : 5;
    if (v.is_number()) return std::isfinite(v.get<double>()) ? bq_api::bqNum(v, digits) : QString();
    if (v.is_string()) {
        // Numbers stored as text are formatted like real ones, so "0.125" and 0.125 look the same.
        // Other texts are shown as they are.
        bool ok = false;
        const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return std::isfinite(d) ? bq_api::bqNum(Json(d), digits) : QString();
        return QString::fromStdString(v.get<std::string>());
    }
    return QString::fromStdString(v.dump());
}

// The identifying columns come first in a fixed order, as far as the first row has them, then the
// shown columns. Names are added once: the "core" set also holds price and iv, which keep their
// earlier place.
std::vector<std::string> greeksExportColumns(const Json& firstRow, const std::vector<GreekCol>& columns) {
    std::vector<std::string> out;
    auto add = [&](const std::string& n) {
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    for (const char* n : {"id", "underlying", "expiry", "K", "S", "T", "r", "q", "is_call", "style", "price", "iv"})
        if (firstRow.is_object() && firstRow.contains(n)) add(n);
    for (const GreekCol& c : columns) add(c.key.toStdString());
    return out;
}

// Replaces each run of other characters by one dash: "AB / C" becomes "AB-C". Dashes already in
// the text are kept and end a run, so "A/-B" becomes "A--B".
QString greeksExportName(const QString& underlying, const QString& expiry, const QString& set) {
    const QString raw = QStringLiteral("brindle-quay-greeks-") + underlying + QLatin1Char('-') + expiry + QLatin1Char('-') + set;
    QString out;
    bool inRun = false;
    for (const QChar ch : raw) {
        // isLetterOrNumber also accepts letters outside ASCII, so the limit of 128 is what turns
        // an accented letter into a dash.
        const bool keep = (ch.isLetterOrNumber() && ch.unicode() < 128) || ch == QLatin1Char('_') || ch == QLatin1Char('.') ||
                          ch == QLatin1Char('=') || ch == QLatin1Char('-');
        if (keep) {
            out += ch;
            inRun = false;
        } else if (!inRun) {
            out += QLatin1Char('-');
            inRun = true;
        }
    }
    return out;
}

QByteArray greeksExportBytes(const std::vector<std::string>& columns, const std::vector<Json*>& rows, bool parquet) {
    return exportTableBytes(columns, std::vector<const Json*>(rows.begin(), rows.end()), parquet,
                            "Brindle Quay, powered by Gullwake");
}

// ---- the chain ------------------------------------------------------------------

GreeksChain::GreeksChain(std::vector<const Json*> rows, std::vector<GreekCol> columns, QString side, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), cols_(std::move(columns)), side_(std::move(side)) {
    std::map<QString, const Json*> keyed;  // side letter and strike text: a later row replaces an earlier one
    std::set<double> ks;
    for (const Json* r : rows_) {
        // A row without a usable strike is left out. NaN must not reach the set either, since it
        // has no place in the set's ordering.
        const double K = num0(*r, "K");
        if (std::isnan(K)) continue;
        ks.insert(K);
        // 17 significant digits keep two different doubles apart in the key, so the lookup below
        // finds exactly the strike that was stored. A call at 100 is filed under "C100", the put
        // under "P100".
        keyed[(isCall(*r) ? QStringLiteral("C") : QStringLiteral("P")) + QString::number(K, 'g', 17)] = r;
    }
    // From here on strikes_, byStrike_ and strikeTexts_ share one index, in ascending order of
    // strike.
    strikes_.assign(ks.begin(), ks.end());
    for (double K : strikes_) {
        const QString k = QString::number(K, 'g', 17);
        // A strike quoted on one side alone keeps a null pointer for the other, which
        // chainCellText turns into blank cells.
        auto c = keyed.find(QStringLiteral("C") + k), p = keyed.find(QStringLiteral("P") + k);
        byStrike_.push_back({c == keyed.end() ? nullptr : c->second, p == keyed.end() ? nullptr : p->second});
    }
    // The spot price is read from the first row and used for the whole chain. NaN stands for no
    // rows and switches the shading off.
    spot_ = rows_.empty() ? std::numeric_limits<double>::quiet_NaN() : num0(*rows_.front(), "S");
    for (std::size_t i = 0; i < strikes_.size(); ++i) {
        strikeTexts_.push_back(bq_api::bqNum(Json(strikes_[i]), 2));
        for (const GreekCol& c : cols_) {
            // The texts lie in one flat list, row after row: with 7 columns, strike 2 and column 3
            // are at 2 * 7 + 3 = 17. A hidden side still adds empty texts, so this index holds for
            // both lists.
            callTexts_.push_back(showsCalls() ? chainCellText(byStrike_[i].first, c.key) : QString());
            putTexts_.push_back(showsPuts() ? chainCellText(byStrike_[i].second, c.key) : QString());
        }
    }
    setMouseTracking(true);
}

// Compares doubles exactly, so the strike has to be the very value from the rows. Null means an
// unknown strike or no contract on that side.
const Json* GreeksChain::rowAt(bool call, double strike) const {
    for (std::size_t i = 0; i < strikes_.size(); ++i)
        if (strikes_[i] == strike) return call ? byStrike_[i].first : byStrike_[i].second;
    return nullptr;
}

// With both sides, 7 columns and 10 strikes at a scale of 1 this gives 2 * 7 * 104 + 84 = 1540 by
// 22 + 24 * 11 = 286. The extra row is the header line.
QSize GreeksChain::sizeHint() const {
    const int sides = (showsCalls() ? 1 : 0) + (showsPuts() ? 1 : 0);
    const double w = sides * static_cast<double>(cols_.size()) * cellW() + strikeW();
    const double h = bandH() + rowH() * (1 + static_cast<double>(strikes_.size()));
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

bool GreeksChain::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const QPointF pos = he->pos();
        // Tooltips belong to the header line alone, where they show a column's symbol. Columns of
        // the named sets have no symbol and so show none.
        if (pos.y() >= bandH() && pos.y() < bandH() + rowH()) {
            const double callW = showsCalls() ? static_cast<double>(cols_.size()) * cellW() : 0;
            double x = pos.x();
            std::optional<std::size_t> col;
            if (x < callW) {
                col = static_cast<std::size_t>(x / cellW());
            } else if (x >= callW + strikeW() && showsPuts()) {
                // Put columns are counted from the right edge of the strike column. With 7 columns
                // on both sides at a scale of 1, x = 830 lies 18 past 728 + 84, which is put
                // column 0.
                col = static_cast<std::size_t>((x - callW - strikeW()) / cellW());
            }
            // The bound is needed because the widget can be wider than its columns, which would
            // give an index past the last one.
            if (col && *col < cols_.size() && cols_[*col].symbol) {
                QToolTip::showText(he->globalPos(), *cols_[*col].symbol, this);
                return true;
            }
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

void GreeksChain::paintEvent(QPaintEvent* event) {
    const BqTokens& t = BqTokens::of(this);
    QPainter p(this);
    const QRectF exposed = event->rect();
    const double cw = cellW(), sw = strikeW(), rh = rowH(), bh = bandH();
    const std::size_t nc = cols_.size();
    const double n = static_cast<double>(nc);
    const double callW = showsCalls() ? n * cw : 0, putX = callW + sw;
    const double width = callW + sw + (showsPuts() ? n * cw : 0);
    const double pad = bqPx(8);
    // The band: CALLS over the call columns, PUTS over the put columns.
    const BqTextStyle eyebrow = t.eyebrow();
    if (showsCalls()) bqDrawText(p, QRectF(0, 0, callW, bh), eyebrow, QStringLiteral("CALLS"), Qt::AlignCenter);
    if (showsPuts()) bqDrawText(p, QRectF(putX, 0, n * cw, bh), eyebrow, QStringLiteral("PUTS"), Qt::AlignCenter);
    // The header line on the hover colour.
    p.fillRect(QRectF(0, bh, width, rh), t.hover);
    const BqTextStyle head = t.text(10.5, {.color = t.muted, .w = 600});
    auto headers = [&](double x0) {
        for (std::size_t i = 0; i < nc; ++i)
            bqDrawText(p, QRectF(x0 + static_cast<double>(i) * cw + pad, bh, cw - 2 * pad, rh), head, cols_[i].label.toUpper(),
                       Qt::AlignRight | Qt::AlignVCenter);
    };
    if (showsCalls()) headers(0);
    bqDrawText(p, QRectF(callW, bh, sw, rh), head, QStringLiteral("Strike"), Qt::AlignCenter);
    if (showsPuts()) headers(putX);
    p.fillRect(QRectF(0, bh + rh - 1, width, 1), t.line);
    // The band and header are drawn even for a chain without strikes; the cells below need at
    // least one.
    if (strikes_.empty()) return;
    // Only the lines and cells the paint exposes.
    const double top = bh + rh;
    // `first` and `last` form a half-open range. At a scale of 1 the strikes begin at 46, so an
    // exposed area from 100 to 196 gives 2.25, cut to 2, and 6.29, raised to 7: strikes 2 to 6 are
    // painted. The clamp comes before the cast because a negative double has no valid unsigned
    // value.
    const std::size_t first = static_cast<std::size_t>(std::clamp((exposed.top() - top) / rh, 0.0, static_cast<double>(strikes_.size())));
    const std::size_t last = static_cast<std::size_t>(std::clamp(std::ceil((exposed.bottom() + 1 - top) / rh), 0.0, static_cast<double>(strikes_.size())));
    // The same calculation across, with x0 as the left edge of one side's columns.
    auto colRange = [&](double x0) {
        const double a = std::clamp((exposed.left() - x0) / cw, 0.0, n);
        const double b = std::clamp(std::ceil((exposed.right() + 1 - x0) / cw), 0.0, n);
        return std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
    };
    // A hidden side gets an empty range, so its cell loop does not run.
    const auto callCols = showsCalls() ? colRange(0) : std::pair<std::size_t, std::size_t>(0, 0);
    const auto putCols = showsPuts() ? colRange(putX) : std::pair<std::size_t, std::size_t>(0, 0);
    const QColor itm = t.itm();
    // Fills first (runs of one colour), then the texts in one font each.
    for (std::size_t i = first; i < last; ++i) {
        const double y = top + rh * static_cast<double>(i);
        const double K = strikes_[i];
        // A call is in the money below the spot price and a put above it. With the spot at 100,
        // strike 95 shades the call side, 105 the put side, and 100 neither.
        if (showsCalls() && !std::isnan(spot_) && K < spot_) p.fillRect(QRectF(0, y, callW, rh), itm);
        if (showsPuts() && !std::isnan(spot_) && K > spot_) p.fillRect(QRectF(putX, y, n * cw, rh), itm);
        p.fillRect(QRectF(callW, y, sw, rh), t.hover);
        // Drawn after the other fills of the row, which would otherwise cover the line.
        p.fillRect(QRectF(0, y + rh - 1, width, 1), t.line);
    }
    const BqTextStyle cell = t.mono(11.5);
    const QFont cellFont = cell.font();
    const QFontMetricsF fm(cellFont);
    // drawStaticText uses the painter's font, which must be the one the glyphs were prepared with,
    // or they would be laid out again.
    p.setFont(cellFont);
    p.setPen(cell.color);
    const double inner = cw - 2 * pad;
    // The glyph lists are empty before the first paint, and a theme or scale change can alter the
    // font. Checking the call list is enough, because both text lists have the same length.
    if (glyphFont_ != cellFont || callGlyphs_.size() != callTexts_.size()) {
        // Laid out once per font: a paint only places the glyphs.
        glyphFont_ = cellFont;
        auto make = [&](const std::vector<QString>& texts, std::vector<QStaticText>& out) {
            out.clear();
            out.reserve(texts.size());
            for (const QString& s : texts) {
                // `inner` is the cell width without padding on either side; a wider text is cut
                // with an ellipsis instead of running into the next column.
                QStaticText st(fm.horizontalAdvance(s) <= inner ? s : fm.elidedText(s, Qt::ElideRight, inner));
                // Without this, a cell text that looks like markup would be laid out as rich text.
                st.setTextFormat(Qt::PlainText);
                st.prepare(QTransform(), cellFont);
                out.push_back(std::move(st));
            }
        };
        make(callTexts_, callGlyphs_);
        make(putTexts_, putGlyphs_);
    }
    // drawStaticText takes the top left corner, not the baseline, so this offset centres the
    // line's full height in the row.
    const double ascentY = (rh - fm.height()) / 2;
    auto draw = [&](double right, double y, const QStaticText& st) {
        // Numbers are aligned right by subtracting their laid-out width from the column's inner
        // right edge. Empty cells have no width and are skipped.
        const double w = st.size().width();
        if (w <= 0) return;
        p.drawStaticText(QPointF(right - w, y + ascentY), st);
    };
    for (std::size_t i = first; i < last; ++i) {
        const double y = top + rh * static_cast<double>(i);
        for (std::size_t c = callCols.first; c < callCols.second; ++c)
            draw(static_cast<double>(c + 1) * cw - pad, y, callGlyphs_[i * nc + c]);
        for (std::size_t c = putCols.first; c < putCols.second; ++c)
            draw(putX + static_cast<double>(c + 1) * cw - pad, y, putGlyphs_[i * nc + c]);
    }
    const BqTextStyle strike = t.mono(11.5, {.w = 600});
    p.setFont(strike.font());
    p.setPen(strike.color);
    for (std::size_t i = first; i < last; ++i)
        p.drawText(QRectF(callW, top + rh * static_cast<double>(i), sw, rh), Qt::AlignCenter, strikeTexts_[i]);
}

// ---- the page ----------------------------------------------------------------------

ConsoleGreeksScreen::ConsoleGreeksScreen(bq::app::AppController& c, QWidget* parent) : ConsolePage(c, parent) {
    const auto it = c.query().find(bq::app::ids::jobKey);
    std::optional<QString> initial;
    if (it != c.query().end()) initial = it.value();
    QPointer<ConsoleGreeksScreen> self(this);
    // The picker hands over a request that is still running. The old results and columns go at
    // once, so the page shows the loading state instead of the former job.
    picker_ = new JobPicker(c, [self](QCoro::Task<ResultsPtr> pending) {
        if (!self) return;
        self->load_ = Load::loading;
        self->results_.reset();
        self->dropColumns();
        // Raised before the launch: if a second job is picked while the first is loading, the
        // first answer arrives with an older number and is ignored.
        const int g = ++self->resultsGeneration_;
        launch(awaitResults(self, g, std::move(pending)));
        self->scheduleRebuild();
    }, initial);
    rebuildNow();
}

QCoro::Task<> ConsoleGreeksScreen::awaitResults(QPointer<ConsoleGreeksScreen> self, int generation, QCoro::Task<ResultsPtr> pending) {
    ResultsPtr r;
    QString failure;
    try {
        r = co_await std::move(pending);
    } catch (...) {
        // The failure is stored as text so that the check of `self` and the generation below
        // covers both outcomes.
        failure = withoutExceptionPrefix(failureText(std::current_exception()));
    }
    // The page may have been destroyed during the wait, so `self` is tested before its members are
    // read.
    if (!self || generation != self->resultsGeneration_) co_return;
    if (r) {
        self->results_ = r;
        self->load_ = Load::ready;
    } else {
        // An empty result without an exception also counts as a failure and gets its own sentence.
        self->loadError_ = failure.isEmpty() ? QStringLiteral("No results.") : failure;
        self->load_ = Load::failed;
    }
    self->dropColumns();
    self->scheduleRebuild();
}

QCoro::Task<> ConsoleGreeksScreen::awaitColumns(QPointer<ConsoleGreeksScreen> self, int generation, bq::app::AppController* c,
                                                std::vector<Json*> rows, ResultsPtr results, QString set) {
    std::optional<GreekColumns> value;
    QString failure;
    try {
        // Exceptions from the request and from applyPartials both end up in the catch below and
        // replace the chain with an error note.
        value = co_await columnsFor(c, std::move(rows), results, set);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // A superseded computation has written its values into its rows; only
    // the latest is shown.
    if (!self || generation != self->columnsGeneration_ || !self->columns_) co_return;
    self->columns_->pending = false;
    if (value)
        self->columns_->value = std::move(*value);
    else
        self->columns_->error = failure;
    self->scheduleRebuild();
}

// Resetting makes the next body() start a computation; raising the generation makes one that is
// still running fail its check in awaitColumns.
void ConsoleGreeksScreen::dropColumns() {
    columns_.reset();
    ++columnsGeneration_;
}

// Choosing the current set again changes nothing and avoids a second request for the full set.
void ConsoleGreeksScreen::chooseSet(const QString& set) {
    if (set == set_) return;
    set_ = set;
    dropColumns();
    scheduleRebuild();
}

// The columns are kept here, since both sides were computed together; the rebuilt chain merely
// hides one of them.
void ConsoleGreeksScreen::chooseSide(const QString& side) {
    side_ = side;
    scheduleRebuild();
}

void ConsoleGreeksScreen::chooseUnderlying(const QString& u) {
    underlying_ = u;
    // The old expiry may not exist for the new underlying. Clearing it lets body() choose the
    // first one.
    expiry_.reset();
    dropColumns();
    scheduleRebuild();
}

void ConsoleGreeksScreen::chooseExpiry(const QString& e) {
    expiry_ = e;
    dropColumns();
    scheduleRebuild();
}

// Exports what body() last put on the page. While columns are pending or failed, shownRows_ is
// empty and nothing happens. The side filter does not apply: with "Calls" chosen, the puts are
// still exported.
void ConsoleGreeksScreen::exportTable(bool parquet) {
    if (shownRows_.empty()) return;
    const std::vector<std::string> cols = greeksExportColumns(*shownRows_.front(), shownCols_);
    const QString name = greeksExportName(underlying_.value_or(QString()), expiry_.value_or(QString()), set_) +
                         (parquet ? QStringLiteral(".parquet") : QStringLiteral(".csv"));
    QByteArray bytes;
    // Building the bytes can throw; then a message is shown and no save is started.
    try {
        bytes = greeksExportBytes(cols, shownRows_, parquet);
    } catch (...) {
        pageToast(QPointer<QWidget>(this), withoutExceptionPrefix(failureText(std::current_exception())), BqTone::bad);
        return;
    }
    const QString done = QStringLiteral("Exported ") + QString::number(shownRows_.size()) + QStringLiteral(" rows.");
    launch(saveExport(QPointer<QWidget>(this), name, bytes, done));
}

std::vector<QWidget*> ConsoleGreeksScreen::build() {
    bq::app::AppController* ctl = &controller();
    auto* upload = new BqButton(QStringLiteral("Upload data"), [ctl] { ctl->go(bq::app::ids::data); },
                                BqButton::Options{.kind = BqButtonKind::ghost});
    std::vector<QWidget*> out{new BqPageHeader(QStringLiteral("Greeks Engine"), QStringLiteral("Module"),
                                               QStringLiteral("\u03c3 inversion and every partial derivative to third order for each "
                                                              "contract in your file. European and American exercise, documented "
                                                              "accuracy, the same numbers on every machine."),
                                               {upload})};
    // The picker is made once in the constructor and used again in each rebuild, so it has to be
    // kept before the page's other widgets are replaced.
    keep(picker_);
    out.push_back(new BqPanel(picker_, {}));
    picker_->show();  // kept widgets come back hidden
    // The former chain goes with the old page content. body() sets the pointer again if it builds
    // a new one.
    chain_ = nullptr;
    if (load_ == Load::none) return out;
    out.push_back(gap(8));
    if (load_ == Load::loading) {
        out.push_back(new BqLoading(QStringLiteral("Loading results")));
    } else if (load_ == Load::failed) {
        out.push_back(new BqNote(loadError_, BqTone::bad));
    } else {
        for (QWidget* w : {body()})
            if (w) out.push_back(w);
    }
    return out;
}

QWidget* ConsoleGreeksScreen::body() {
    // Cleared first, so that the early return and the pending and error branches leave nothing for
    // exportTable to write.
    shownRows_.clear();
    shownCols_.clear();
    const ResultTable& rows = results_->table;
    const ChainGroups groups = groupChain(rows);
    if (groups.empty()) return new BqEmpty(QStringLiteral("The results file has no rows."));
    std::vector<BqChoice> underlyings;
    for (const auto& g : groups) underlyings.push_back({g.first, g.first});
    // Keeps the chosen underlying if the results have it. Otherwise the first group is taken and
    // stored, so the control, the export name and the computation agree.
    auto gi = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return underlying_ && g.first == *underlying_; });
    if (gi == groups.end()) {
        gi = groups.begin();
        underlying_ = gi->first;
    }
    std::vector<QString> expiries;
    for (const auto& e : gi->second) expiries.push_back(e.first);
    // Sorted as text. The first entry becomes the choice if there is none yet or the former one is
    // not among them.
    std::sort(expiries.begin(), expiries.end());
    if (!expiry_ || std::find(expiries.begin(), expiries.end(), *expiry_) == expiries.end()) expiry_ = expiries.front();
    std::vector<Json*> shown;
    for (const auto& e : gi->second)
        if (e.first == *expiry_)
            for (const std::size_t r : e.second) shown.push_back(results_->row(r));

    // The computation, once per result set, underlying, expiry and set.
    if (!columns_) {
        // The record and its generation must be in place before the launch. A named set is
        // answered without waiting, so the coroutine can fill columns_ before launch returns, and
        // `pending` may already be false when it is read below.
        columns_.emplace();
        columns_->results = results_;
        columns_->underlying = *underlying_;
        columns_->expiry = *expiry_;
        columns_->set = set_;
        ++computations_;
        const int g = ++columnsGeneration_;
        launch(awaitColumns(QPointer<ConsoleGreeksScreen>(this), g, &controller(), shown, results_, set_));
    }

    // Counts over the whole result table, not just the shown expiry, with the same test as
    // solvedRows.
    std::int64_t solved = 0;
    const std::size_t ivColumn = rows.column("iv");
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        const double iv = rows.number(ivColumn, r);
        if (std::isfinite(iv) && iv > 0) ++solved;
    }
    auto* kpis = new BqKpiStrip({{QStringLiteral("Contracts"), bq_api::bqInt(Json(static_cast<std::int64_t>(rows.rowCount())))},
                                 {QStringLiteral("IV solved"), bq_api::bqInt(Json(solved))},
                                 {QStringLiteral("Underlyings"), QString::number(groups.size())},
                                 {QStringLiteral("Expiries (") + *underlying_ + QLatin1Char(')'), QString::number(expiries.size())}});

    QPointer<ConsoleGreeksScreen> self(this);
    std::vector<BqChoice> expiryChoices;
    for (const QString& e : expiries) expiryChoices.push_back({e, e});
    std::vector<BqChoice> sets;
    for (const auto& [k, l] : greekSets()) sets.push_back({k, l});
    auto* controls = new QWidget();
    auto* flow = new BqFlowLayout(controls, bqPx(14), bqPx(12), BqFlowLayout::Align::bottom);
    flow->setContentsMargins(0, 0, 0, 0);
    auto* uSel = new BqSelect(underlyings, *underlying_, [self](QVariant v) { if (self) self->chooseUnderlying(v.toString()); },
                              BqSelect::Options{.label = QStringLiteral("Underlying")});
    uSel->setObjectName(QStringLiteral("underlying"));
    auto* eSel = new BqSelect(expiryChoices, *expiry_, [self](QVariant v) { if (self) self->chooseExpiry(v.toString()); },
                              BqSelect::Options{.label = QStringLiteral("Expiry"), .mono = true});
    eSel->setObjectName(QStringLiteral("expiry"));
    flow->addWidget(uSel);
    flow->addWidget(eSel);
    flow->addWidget(new BqLabelled(QStringLiteral("Columns"),
                                   new BqSegmented(sets, set_, [self](QVariant v) { if (self) self->chooseSet(v.toString()); })));
    flow->addWidget(new BqLabelled(QStringLiteral("Show"),
                                   new BqSegmented({{QStringLiteral("both"), QStringLiteral("Both")},
                                                    {QStringLiteral("calls"), QStringLiteral("Calls")},
                                                    {QStringLiteral("puts"), QStringLiteral("Puts")}},
                                                   side_, [self](QVariant v) { if (self) self->chooseSide(v.toString()); })));
    flow->addWidget(new BqButton(QStringLiteral("Export CSV"), [self] { if (self) self->exportTable(false); },
                                 BqButton::Options{.icon = &BqIcons::dl, .kind = BqButtonKind::ghost, .small = true}));
    flow->addWidget(new BqButton(QStringLiteral("Export Parquet"), [self] { if (self) self->exportTable(true); },
                                 BqButton::Options{.icon = &BqIcons::dl, .kind = BqButtonKind::ghost, .small = true}));

    std::vector<QWidget*> items{kpis, gap(8), new BqPanel(controls, {}), gap(14)};
    if (columns_->pending) {
        items.push_back(new BqLoading(QStringLiteral("Computing")));
    } else if (columns_->error) {
        items.push_back(new BqNote(*columns_->error, BqTone::bad));
    } else {
        // Set in this branch alone, which is what ties the export to a chain that is really on
        // screen.
        shownRows_ = shown;
        shownCols_ = columns_->value.columns;
        std::vector<const Json*> view(shown.begin(), shown.end());
        // The chain formats its texts in its constructor, so it has to be made after the
        // computation has written its members into the rows.
        auto* chain = new GreeksChain(view, shownCols_, side_);
        chain_ = chain;
        auto* scroll = new QScrollArea();
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(chain);
        // Keeps the chain at the size of its own hint, so that a wide set scrolls sideways instead
        // of being squeezed into the page.
        scroll->setWidgetResizable(false);
        scroll->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        // Room for the horizontal scroll bar, so it does not cover the last strike. At a scale of
        // 1, 24 strikes need 22 + 24 * 25 = 622 and are held to 620, from where the chain scrolls.
        const int extra = scroll->horizontalScrollBar()->sizeHint().height();
        scroll->setFixedHeight(std::min(bqIntPx(620), chain->sizeHint().height() + extra));
        // The caption's price, time and style come from the first shown row and stand for the
        // whole expiry. The note at its end is there for the full set alone.
        const Json& first = *shown.front();
        const Json& style = bq_core::member(first, "style");
        const QString caption = QStringLiteral("Underlying ") + bq_api::bqNum(bq_core::member(first, "S"), 2) +
                                QStringLiteral(" \u00b7 T ") + bq_api::bqNum(bq_core::member(first, "T"), 4) +
                                QStringLiteral(" years \u00b7 ") + (style.is_string() ? q(style.get<std::string>()) : QString()) +
                                QStringLiteral(" \u00b7 shaded = in the money. Units: per 1.00 of the underlying, per 1.00 (100 points) "
                                               "of volatility, per 1.00 of rate and dividend yield, per year of time; Theta is the "
                                               "calendar-time decay. ") +
                                columns_->value.note.value_or(QString());
        items.push_back(new BqPanel(column({scroll, gap(10), smallMuted(caption, true)}), {}));
    }
    return column(items);
}

// The page function makes a new screen per call and leaves its ownership to the given parent.
void registerConsoleGreeksScreen(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::greeksModule,
           .title = QStringLiteral("Greeks Engine"),
           .icon = &BqIcons::greeks,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("greeks"),
           .page = [](bq::app::AppController& c, QWidget* parent) -> QWidget* { return new ConsoleGreeksScreen(c, parent); }});
}

}  // namespace bq::console

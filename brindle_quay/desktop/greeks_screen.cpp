/*
 * Prepares the figures of an option chain's greeks and paints them as a table. chainRows picks the
 * quotes of one underlying and expiry, and greekCellText turns a row and a column key into text,
 * taken from the quote, from the dataset's computed columns or from the partials that
 * fullFromPartials has arranged. Rows are passed around as indices into Dataset::quotes, so they
 * hold only as long as that list is unchanged. GreeksTable knows nothing of datasets: it is given
 * a finished model of texts, measures its columns once per model and paints the rows that meet the
 * exposed area.
 */
#include <brindle_quay/desktop/greeks_screen.h>

#include <brindle_quay/desktop/desk_theme.h>
#include <brindle_quay/desktop/table_export.h>

#include <bq_data/greeks.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/ui_scale.h>

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace bq::desktop {

// ---- Sets and labels

const std::vector<GreekSet>& greekSets() {
    // The keys are the names under which values are looked up in the dataset's computed columns,
    // so a changed spelling here leaves cells without a value. The last set lists none, as the
    // keys of the full partials are built at run time by fullFromPartials.
    static const std::vector<GreekSet> sets{
        {"core", "Core", {"price", "iv", "model_price", "delta", "gamma", "vega", "theta"}},
        {"first", "First order", {"delta", "vega", "theta", "rho", "phi"}},
        {"second",
         "Second order",
         {"gamma", "vanna", "charm", "volga", "veta", "vera", "rho2", "phi2", "delta_rho"}},
        {"third", "Third order", {"speed", "color", "zomma", "ultima", "vanna_vol"}},
        {"full", "All 55 partials", {}},
    };
    return sets;
}

const std::map<QString, QString>& greekLabels() {
    static const std::map<QString, QString> labels{
        {"iv", "IV"},           {"price", "Market"},        {"model_price", "Model"},
        {"delta", "Delta"},     {"vega", "Vega"},           {"theta", "Theta"},
        {"rho", "Rho"},         {"phi", "Epsilon"},         {"gamma", "Gamma"},
        {"vanna", "Vanna"},     {"charm", "Charm"},         {"volga", "Vomma"},
        {"veta", "Veta"},       {"vera", "Vera"},           {"rho2", "Rate convexity"},
        {"phi2", "Dividend convexity"}, {"delta_rho", "Delta rate sens."}, {"speed", "Speed"},
        {"color", "Color"},     {"zomma", "Zomma"},         {"ultima", "Ultima"},
        {"vanna_vol", "DvannaDvol"},
    };
    return labels;
}

QString greekLabel(const QString& key) {
    // A key without an entry is shown as it stands, so a new column still gets a heading.
    auto it = greekLabels().find(key);
    return it == greekLabels().end() ? key : it->second;
}

// Turns one list of values per kept row into one map per column. values[k] belongs to dataset row
// keptRows[k], and its entries follow the order of the monomials.
FullPartials fullFromPartials(const std::vector<std::array<int, 5>>& monomials,
                              const std::vector<std::vector<double>>& values, const std::vector<int>& keptRows) {
    struct Column {
        QString key, label;
        int order;
        std::size_t index;
    };
    std::vector<Column> cols;
    // Entry 0 is left out. The index m is stored with each column because the sort below moves the
    // columns while the values keep the monomials' order.
    for (std::size_t m = 1; m < monomials.size(); ++m) {
        const auto& e = monomials[m];  // s, v, t, r, q
        // Time moves from third place to last for naming. For example {1, 0, 1, 0, 0} becomes {1,
        // 0, 0, 0, 1}, which gives the key d_10001 and order 2.
        const bq::data::GreekExponents display{e[0], e[1], e[3], e[4], e[2]};
        QString key = QStringLiteral("d_");
        for (int d : display) key += QString::number(d);
        const int order = e[0] + e[1] + e[2] + e[3] + e[4];
        cols.push_back({key, QString::fromStdString(bq::data::greekName(display).name), order, m});
    }
    // The sort must be stable: columns of equal order keep the sequence in which the monomials
    // were given.
    std::stable_sort(cols.begin(), cols.end(), [](const Column& a, const Column& b) { return a.order < b.order; });
    FullPartials out;
    for (const Column& c : cols) {
        out.columns.emplace_back(c.key, c.label);
        // An odd power of t flips the sign, an even one does not, as happens to a derivative when
        // its variable is replaced by its negative: exponent 1 or 3 gives -v, exponent 2 gives v.
        const bool negate = monomials[c.index][2] % 2 != 0;
        auto& byRow = out.values[c.key];
        for (std::size_t k = 0; k < keptRows.size() && k < values.size(); ++k) {
            // A row with too few values gets no entry in this column, and greekCellText then
            // formats it as having no value.
            if (c.index >= values[k].size()) continue;
            const double v = values[k][c.index];
            byRow[keptRows[k]] = negate ? -v : v;
        }
    }
    return out;
}

ChainRows chainRows(const bq::data::Dataset& ds, const QString& underlying, const QString& expiry) {
    ChainRows out;
    const std::string u = underlying.toStdString(), e = expiry.toStdString();
    for (std::size_t i = 0; i < ds.quotes.size(); ++i) {
        const bq::data::Quote& q = ds.quotes[i];
        if (q.underlying != u || bq::data::Dataset::expiryKey(q) != e) continue;
        out.rows.push_back(static_cast<int>(i));
        // If two quotes share side and strike, the later one wins in the lookup, while rows keeps
        // both.
        out.lookup[{q.call, q.strike}] = static_cast<int>(i);
        out.strikes.push_back(q.strike);
    }
    std::sort(out.strikes.begin(), out.strikes.end());
    // Unique removes only neighbours that are equal, so it relies on the sort above. A call and a
    // put at 100 leave one strike of 100.
    out.strikes.erase(std::unique(out.strikes.begin(), out.strikes.end()), out.strikes.end());
    // The first matching quote gives spot and time for the whole chain. With no match both keep
    // their initial values.
    if (!out.rows.empty()) {
        const bq::data::Quote& first = ds.quotes[static_cast<std::size_t>(out.rows.front())];
        out.spot = first.spot;
        out.T = first.T;
    }
    return out;
}

namespace {
std::optional<double> computedAt(const bq::data::Dataset& ds, const std::string& key, int row) {
    auto it = ds.computed.find(key);
    // A dataset that has not been priced lacks the column altogether, and a column may be shorter
    // than the quotes; both give no value.
    if (it == ds.computed.end() || row < 0 || static_cast<std::size_t>(row) >= it->second.size()) return std::nullopt;
    return it->second[static_cast<std::size_t>(row)];
}
}  // namespace

QString greekCellText(const bq::data::Dataset& ds, const QString& key, std::optional<int> row,
                      const FullPartials* full) {
    // A missing row, such as a strike quoted on one side only, gives an empty text, which the
    // table neither measures nor draws.
    if (!row || *row < 0 || static_cast<std::size_t>(*row) >= ds.quotes.size()) return {};
    if (key == QLatin1String("price")) return fmtNum(ds.quotes[static_cast<std::size_t>(*row)].price, 4);
    if (key == QLatin1String("iv")) return fmtPct(computedAt(ds, "iv", *row));
    std::optional<double> v;
    // When full partials are given, they are the only source for the remaining keys: a key missing
    // there does not fall back on the computed columns.
    if (full) {
        auto col = full->values.find(key);
        if (col != full->values.end())
            if (auto at = col->second.find(*row); at != col->second.end()) v = at->second;
    } else {
        v = computedAt(ds, key.toStdString(), *row);
    }
    return fmtNum(v, key == QLatin1String("model_price") ? 4 : 5);
}

namespace {
BqTextStyle cellStyle(const T& t) { return t.text(12, {.mono = true}); }
BqTextStyle headStyle(const T& t) { return t.text(10.5, {.w = 600}); }
}  // namespace

GreeksTable::GreeksTable(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GreeksTable::setModel(GreeksTableModel model) {
    model_ = std::move(model);
    // The cached widths must go first, because adjustSize asks sizeHint, which would otherwise
    // answer with the widths of the previous model.
    widths_.clear();
    updateGeometry();
    adjustSize();
    update();
}

int GreeksTable::rowHeight() const { return static_cast<int>(std::lround(bqPx(24))); }

std::vector<int> GreeksTable::columnWidths() const {
    // Measuring each cell is costly, so the result is kept until setModel clears it. An empty
    // cache with headers present means that it is not measured yet.
    if (!widths_.empty() || model_.headers.empty()) return widths_;
    const T& t = T::of(this);
    const BqTextStyle cs = cellStyle(t), hs = headStyle(t);
    std::vector<double> w(model_.headers.size(), bqPx(64));
    for (std::size_t c = 0; c < model_.headers.size(); ++c)
        w[c] = std::max(w[c], bqTextWidth(hs, model_.headers[c].text));
    for (const auto& row : model_.rows)
        for (std::size_t c = 0; c < row.size() && c < w.size(); ++c)
            if (!row[c].text.isEmpty())
                w[c] = std::max(w[c], bqTextWidth(row[c].strike ? cs.withWeight(600) : cs, row[c].text));
    widths_.resize(w.size());
    // The 20 added here are the margins of 10 on each side used in paintEvent. A short column thus
    // ends at 64 + 20 = 84 before scaling.
    for (std::size_t c = 0; c < w.size(); ++c) widths_[c] = static_cast<int>(std::ceil(w[c] + bqPx(20)));
    return widths_;
}

QSize GreeksTable::sizeHint() const {
    int w = 0;
    for (int c : columnWidths()) w += c;
    // The extra row is the header.
    return {w, rowHeight() * static_cast<int>(model_.rows.size() + 1)};
}

void GreeksTable::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const T& t = T::of(this);
    const BqTokens& k = t.k();
    const std::vector<int> widths = columnWidths();
    const int rh = rowHeight();
    const BqTextStyle cs = cellStyle(t), hs = headStyle(t);
    const QRect clip = event->rect();
    // Header row.
    p.fillRect(QRect(0, 0, width(), rh), k.hover);
    int x = 0;
    for (std::size_t c = 0; c < model_.headers.size(); ++c) {
        const auto& h = model_.headers[c];
        QColor col = h.side < 0 ? k.ok : h.side > 0 ? k.bad : k.ink2;
        if (h.side != 0) col.setAlphaF(0.85f);
        const Qt::Alignment align = h.side == 0 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter;
        bqDrawText(p, QRectF(x + bqPx(10), 0, widths[c] - bqPx(20), rh), hs.withColor(col), h.text, align);
        x += widths[c];
    }
    p.fillRect(QRect(0, rh - 1, width(), 1), k.line);
    // Rows that meet the exposed area.
    const int first = std::max(0, clip.top() / rh - 1);
    // Row r is painted at (r + 1) * rh, below the header, and last is exclusive. With rh 24 and an
    // exposed area from 240 to 287, first is 9 and last is 12: rows 9 and 10 fill the area and row
    // 11 is a spare one.
    const int last = std::min(static_cast<int>(model_.rows.size()), clip.bottom() / rh + 1);
    for (int r = first; r < last; ++r) {
        const int y = (r + 1) * rh;
        const auto& row = model_.rows[static_cast<std::size_t>(r)];
        x = 0;
        // Cells beyond the number of headers have no width and are not painted.
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            const GreeksTableCell& cell = row[c];
            const QRect box(x, y, widths[c], rh);
            // The shading goes down before the text, which it would otherwise cover.
            if (cell.shaded) p.fillRect(box, k.itm());
            if (!cell.text.isEmpty()) {
                BqTextStyle s = cs;
                if (cell.strike) s = s.withWeight(600).withColor(cell.atSpot ? k.accent : k.ink);
                bqDrawText(p, QRectF(box).adjusted(bqPx(10), 0, -bqPx(10), 0), s, cell.text,
                           Qt::AlignRight | Qt::AlignVCenter);
            }
            x += widths[c];
        }
        p.fillRect(QRect(0, y + rh - 1, width(), 1), k.line);
    }
}


}  // namespace bq::desktop

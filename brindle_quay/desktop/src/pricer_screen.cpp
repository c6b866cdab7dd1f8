/*
 * Shows a screen that prices one option or a pasted CSV batch through an asynchronous engine. The
 * members hold the whole state, and rebuild() throws the widgets away and makes them again from
 * it, so each edit is written to a member as it happens. price() and priceBatch() clear the error,
 * copy their input, await the engine, and store either a result or an error. After an await they
 * check that the screen still exists before touching it; runEnded comes last, once the new state
 * is on display.
 */
#include <bq_desktop/pricer_screen.h>
#include <bq_app/screen_registry.h>

#include <bq_desktop/app_state.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/greeks_screen.h>

#include <bq_data/csv.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/table.h>
#include <bq_design_system/ui_scale.h>

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <stdexcept>

namespace bq::desktop {

namespace {

// A failure of the screen's own checks; its text leads with the kind name.
std::runtime_error formatFailure(const QString& message) {
    return std::runtime_error((QStringLiteral("FormatException: ") + message).toStdString());
}

// what() may be empty; the fallback text keeps the error note from showing blank.
QString failureText(const std::exception& e) {
    QString s = QString::fromUtf8(e.what());
    return s.isEmpty() ? QStringLiteral("unknown failure") : s;
}

// A cell text as a number: trimmed, the whole text a floating-point number.
std::optional<double> parseNumber(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (ok) return v;
    // Spelled-out values are accepted in any letter case. NaN and infinity therefore pass as
    // numbers and are not stopped by the "must be a number" check.
    const QString l = t.toLower();
    if (l == QLatin1String("nan")) return NAN;
    if (l == QLatin1String("infinity") || l == QLatin1String("+infinity")) return INFINITY;
    if (l == QLatin1String("-infinity")) return -INFINITY;
    return std::nullopt;
}

}  // namespace

QString defaultPricerBatch() {
    return QStringLiteral(
        "S,K,T,r,q,sigma,type,style\n"
        "100,90,0.25,0.04,0.01,0.24,C,european\n"
        "100,100,0.25,0.04,0.01,0.22,C,european\n"
        "100,110,0.25,0.04,0.01,0.21,C,european\n"
        "100,90,0.25,0.04,0.01,0.24,P,american\n"
        "100,100,0.25,0.04,0.01,0.22,P,american\n"
        "100,110,0.25,0.04,0.01,0.21,P,american\n");
}

DesktopPricerScreen::DesktopPricerScreen(AppState* state, QWidget* parent)
    : QWidget(parent), state_(state), batchText_(defaultPricerBatch()) {
    // price() reads these with at(), so each key it asks for needs an entry here, including the
    // one of "sigma" and "price" that is not on display.
    inputs_ = {{"S", "100"}, {"K", "100"}, {"T", "0.25"}, {"r", "0.04"},
               {"q", "0.01"}, {"sigma", "0.22"}, {"price", "4.80"}};
    // The layout has to exist before the first rebuild(), which clears it and then adds the page
    // to it.
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    // Any change of the application state redraws the screen, which also refreshes the line
    // telling where the values are computed. The connection ends with this widget.
    if (state_) connect(state_, &AppState::changed, this, &DesktopPricerScreen::rebuild);
    rebuild();
}

QString DesktopPricerScreen::input(const QString& key) const {
    auto it = inputs_.find(key);
    return it == inputs_.end() ? QString() : it->second;
}
// Stores the text without a rebuild, so a field already on display shows it only after the next
// one.
void DesktopPricerScreen::setInput(const QString& key, const QString& text) { inputs_[key] = text; }
void DesktopPricerScreen::setCall(bool v) {
    call_ = v;
    rebuild();
}
void DesktopPricerScreen::setAmerican(bool v) {
    american_ = v;
    rebuild();
}
// The rebuild swaps the last input field between volatility and market price; the text of the
// hidden one stays in inputs_ and returns when switching back.
void DesktopPricerScreen::setSolveVol(bool v) {
    solveVol_ = v;
    rebuild();
}
void DesktopPricerScreen::setBatchMode(bool v) {
    batch_ = v;
    rebuild();
}

QString DesktopPricerScreen::resultNote() const {
    // result_ is filled only by a successful run, so this hint also stays when the first run
    // fails.
    if (!result_) return QStringLiteral("Enter the contract and press Calculate.");
    return QString(call_ ? "Call" : "Put") + QString::fromUtf8(" · ") + (american_ ? "American" : "European") +
           QString::fromUtf8(" · σ ") + fmtPct(volUsed_, 3) + QString::fromUtf8(" · ") +
           QString::number(elapsedUs_) + QString::fromUtf8(" µs");
}

// Runs one option: checks the inputs, solves for the volatility first when asked, then fetches the
// Greeks with that or the typed volatility. Failures derived from std::exception become the error
// note instead of leaving the coroutine.
QCoro::Task<void> DesktopPricerScreen::price() {
    QPointer<DesktopPricerScreen> self(this);
    // Holding a share of the engine keeps it alive across the awaits, even if the application
    // state switches to another one meanwhile.
    std::shared_ptr<bq_engine::BqEngine> engine = state_ ? state_->engine : nullptr;
    error_.reset();
    rebuild();
    QElapsedTimer watch;
    watch.start();
    // Copies, because the user can go on typing and switching while the engine works; the run
    // finishes with the values it started with.
    const bool call = call_, american = american_, solve = solveVol_;
    const std::map<QString, QString> inputs = inputs_;
    std::optional<QString> failure;
    std::vector<std::pair<QString, double>> result;
    double sigma = NAN;
    try {
        // Throws on the first bad field, so with several mistakes the note names just one, in the
        // order the values are read below.
        auto v = [&](const char* key) {
            auto n = parseNumber(inputs.at(QString::fromLatin1(key)));
            if (!n) throw formatFailure(QString::fromLatin1(key) + QStringLiteral(" must be a number"));
            return *n;
        };
        const double S = v("S"), K = v("K"), T = v("T"), r = v("r"), q = v("q");
        // Read only when it is used, so a bad text in the hidden volatility field cannot fail an
        // implied volatility run. The price is treated the same way.
        if (!solve) sigma = v("sigma");
        // Comes after the inputs are parsed, so a mistyped number is reported first even when
        // there is no engine.
        if (!engine) throw std::runtime_error("No engine is in use.");
        const std::int32_t flag = call ? 1 : 0;
        if (solve) {
            const double p = v("price");
            // Named lists: g++ 12 mishandles braced temporaries inside co_await.
            std::vector<double> vp{p}, vS{S}, vK{K}, vT{T}, vr{r}, vq{q};
            std::vector<std::int32_t> vf{flag};
            std::vector<double> iv = co_await engine->impliedVol(std::move(vp), std::move(vS), std::move(vK),
                                                                 std::move(vT), std::move(vr), std::move(vq),
                                                                 std::move(vf), american);
            // The engine works on columns; a single option is a column of one, and an empty answer
            // is treated like one without a solution.
            sigma = iv.empty() ? NAN : iv[0];
            if (!std::isfinite(sigma))
                throw formatFailure(QStringLiteral(
                    "No implied volatility for that price (below intrinsic value or above the upper bound)."));
        }
        // sigma is now either the typed or the solved volatility, so both modes share this call
        // and show the same list of Greeks.
        std::vector<double> gS{S}, gK{K}, gT{T}, gr{r}, gq{q}, gs{sigma};
        std::vector<std::int32_t> gf{flag};
        bq_engine::Columns g = co_await engine->greeks(std::move(gS), std::move(gK), std::move(gT), std::move(gr),
                                                       std::move(gq), std::move(gs), std::move(gf), american);
        for (const auto& [name, values] : g) result.emplace_back(name, values.empty() ? NAN : values[0]);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    // The widget can be destroyed during an await. From here on members are used again, so this
    // check must stay ahead of them.
    if (!self) co_return;  // the screen is gone
    // On failure the earlier result, its time and its volatility are left in place, and the error
    // note appears above the cards.
    if (failure) {
        error_ = failure;
    } else {
        // Nanoseconds to whole microseconds, rounded down: 1,234,567 ns is shown as 1234.
        elapsedUs_ = watch.nsecsElapsed() / 1000;
        result_ = std::move(result);
        volUsed_ = sigma;
    }
    rebuild();
    emit runEnded();
}

// Prices all rows of the CSV text or none: a single bad cell fails the run and the previous table
// stays. Rows are split by exercise style, priced in up to two engine calls and put back in their
// original order.
QCoro::Task<void> DesktopPricerScreen::priceBatch() {
    QPointer<DesktopPricerScreen> self(this);
    std::shared_ptr<bq_engine::BqEngine> engine = state_ ? state_->engine : nullptr;
    error_.reset();
    rebuild();
    // Taken before any await, so edits made to the text during the run do not reach it.
    const std::string text = batchText_.toStdString();
    std::optional<QString> failure;
    std::vector<QString> headers;
    std::vector<std::vector<Cell>> out;
    long long elapsed = 0;
    try {
        bq::data::CsvTable csv = bq::data::parseCsv(text);
        const std::vector<std::vector<std::string>> rows = csv.rows.toVectors();
        for (const std::string& h : csv.header) headers.push_back(QString::fromStdString(h));
        // Header names match in any letter case, and the first match wins. It reads headers by
        // reference, so the result names may be appended only after the last lookup.
        auto col = [&](const QString& name) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < headers.size(); ++i)
                if (headers[i].toLower() == name.toLower()) return i;
            return std::nullopt;
        };
        std::vector<std::size_t> req;
        // The order is the argument order of greeks(): req, then cols[0] to cols[5], follow it by
        // position.
        static const std::array<const char*, 6> kRequired{"S", "K", "T", "r", "q", "sigma"};
        for (const char* n : kRequired) {
            auto c = col(QString::fromLatin1(n));
            if (!c) throw formatFailure(QStringLiteral("missing column ") + QString::fromLatin1(n));
            req.push_back(*c);
        }
        // Both columns are optional. Without "type" every row is a call, without "style" every row
        // is European.
        const auto typeCol = col(QStringLiteral("type")), styleCol = col(QStringLiteral("style"));
        // A row too short for a column fails the run with the row's number.
        auto cell = [&](std::size_t row, std::size_t c) -> QString {
            if (c >= rows[row].size())
                throw formatFailure(QStringLiteral("row %1 has no %2 cell (it has %3 of %4 columns).")
                                        .arg(row + 1)
                                        .arg(headers[c])
                                        .arg(rows[row].size())
                                        .arg(headers.size()));
            return QString::fromStdString(rows[row][c]);
        };
        QElapsedTimer watch;
        watch.start();
        // One engine call takes one exercise style for all its rows, hence two lists of row
        // numbers: 0 for European, 1 for American. In the default batch they are 0, 1, 2 and 3, 4,
        // 5.
        std::array<std::vector<std::size_t>, 2> groups;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Only the first letter decides: "A" and "american" are American, while a blank or any
            // other text is European.
            const bool am = styleCol && cell(i, *styleCol).trimmed().toLower().startsWith(QLatin1Char('a'));
            groups[am ? 1 : 0].push_back(i);
        }
        // Union of the result names of both calls in the order they first appear; it sets the
        // order of the added columns.
        std::vector<QString> names;
        std::vector<std::map<QString, double>> values(rows.size());
        for (int g = 0; g < 2; ++g) {
            // A style without rows makes no call. With no rows at all the engine is not needed and
            // the run ends with an empty table.
            if (groups[static_cast<std::size_t>(g)].empty()) continue;
            std::array<std::vector<double>, 6> cols;
            std::vector<std::int32_t> flags;
            for (std::size_t i : groups[static_cast<std::size_t>(g)]) {
                for (int c = 0; c < 6; ++c) {
                    const QString t = cell(i, req[static_cast<std::size_t>(c)]);
                    auto n = parseNumber(t);
                    if (!n) throw formatFailure(QStringLiteral("Invalid double\n") + t);
                    cols[static_cast<std::size_t>(c)].push_back(*n);
                }
                // Only a text starting with "P" or "p" gives 0 for a put; everything else, a blank
                // included, gives 1 for a call.
                flags.push_back(typeCol && cell(i, *typeCol).trimmed().toUpper().startsWith(QLatin1Char('P')) ? 0 : 1);
            }
            if (!engine) throw std::runtime_error("No engine is in use.");
            bq_engine::Columns ans = co_await engine->greeks(cols[0], cols[1], cols[2], cols[3], cols[4], cols[5],
                                                             flags, g == 1);
            for (const auto& [name, vals] : ans) {
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
                // Entry j of an answer belongs to row groups[g][j]: in the default batch the first
                // American value, j = 0, goes to row 3. The second bound covers an answer shorter
                // than the group, whose remaining rows get blank cells.
                for (std::size_t j = 0; j < groups[static_cast<std::size_t>(g)].size() && j < vals.size(); ++j)
                    values[groups[static_cast<std::size_t>(g)][j]][name] = vals[j];
            }
        }
        // Taken before the display rows are built, so it covers reading the cells and the engine
        // calls but not the CSV parsing.
        elapsed = watch.nsecsElapsed() / 1000;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::vector<Cell> row;
            // Cells beyond the header's width are cut off; otherwise they would push the result
            // values under the wrong headings.
            for (std::size_t c = 0; c < headers.size() && c < rows[i].size(); ++c) row.emplace_back(rows[i][c]);
            // A short row keeps its place in the columns (it was checked above when a column needed it).
            while (row.size() < headers.size()) row.emplace_back(std::monostate{});
            // Each row gets one cell per name, blank where its call gave no such value, so all
            // rows keep the same width.
            for (const QString& n : names) {
                auto it = values[i].find(n);
                if (it == values[i].end()) row.emplace_back(std::monostate{});
                else row.emplace_back(it->second);
            }
            out.push_back(std::move(row));
        }
        // Must follow the row loop, which uses headers.size() as the width of the CSV part alone.
        headers.insert(headers.end(), names.begin(), names.end());
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    // As in price(), the screen may have gone while the engine worked.
    if (!self) co_return;
    if (failure) {
        error_ = failure;
    } else {
        elapsedUs_ = elapsed;
        batchHeaders_ = std::move(headers);
        batchRows_ = std::move(out);
    }
    rebuild();
    emit runEnded();
}

QCoro::Task<void> DesktopPricerScreen::exportBatch() {
    // Exports the table of the last successful run, not the text in the editor, which may have
    // been changed since.
    co_await exportTable(this, QStringLiteral("brindle-quay-pricer-batch"), batchHeaders_, batchRows_);
}

namespace {

// Doubles are the computed values and get the number format; CSV cells were stored as text and
// appear exactly as pasted. The absent check has to come before valueText(), so that blanks give
// an empty string.
QString cellText(const Cell& c) {
    if (std::holds_alternative<double>(c)) return fmtNum(std::get<double>(c), 6);
    if (std::holds_alternative<std::string>(c)) return QString::fromStdString(std::get<std::string>(c));
    if (bq::data::isAbsent(c)) return {};
    return QString::fromStdString(bq::data::valueText(c));
}

// The layout hands the items to the new widget as children, so they are deleted with it. The
// trailing stretch keeps them to the left at their own width.
QWidget* row(std::vector<QWidget*> items, int spacing, bool stretch = true) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(bqIntPx(spacing));
    for (QWidget* i : items) l->addWidget(i, 0, Qt::AlignVCenter);
    if (stretch) l->addStretch(1);
    return w;
}

}  // namespace

// The single option's inputs, its call or put, exercise and what to solve for,
// and "Calculate".
QWidget* DesktopPricerScreen::contractCard() {
    QPointer<DesktopPricerScreen> self(this);
    auto* form = new QWidget;
    auto* fl = new QVBoxLayout(form);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(bqIntPx(10));
    auto* fields = new QWidget;
    auto* flow = new BqFlowLayout(fields, bqPx(12), bqPx(10));
    auto field = [&](const QString& key, const QString& label) {
        auto* f = new BqField(label, BqField::Options{.mono = true});
        f->setObjectName(QStringLiteral("field_") + key);
        // Refills the field from the stored text, which is how typed values survive a rebuild.
        f->setText(inputs_[key]);
        f->setFixedWidth(bqIntPx(150));
        // textEdited fires for typing but not for setText(), so filling the field does not write
        // back. The key is captured by value because the lambda outlives this call.
        connect(f->lineEdit(), &QLineEdit::textEdited, this, [self, key](const QString& t) {
            if (self) self->inputs_[key] = t;
        });
        flow->addWidget(f);
    };
    field("S", "Underlying (S)");
    field("K", "Strike (K)");
    field("T", "Years to expiry");
    field("r", "Rate (continuous)");
    field("q", "Dividend yield");
    // One of the two is shown, matching what price() will read in the current mode.
    if (solveVol_) field("price", "Market price");
    else field("sigma", "Volatility");
    fl->addWidget(fields);
    // Values and labels pair up by position, so the first label, "Call", passes true. The setter
    // then rebuilds the page, this control included.
    auto* cp = new Seg<bool>({true, false}, {"Call", "Put"}, call_, [self](bool v) {
        if (self) self->setCall(v);
    });
    auto* ex = new Seg<bool>({false, true}, {"European", "American"}, american_, [self](bool v) {
        if (self) self->setAmerican(v);
    });
    auto* sv = new Seg<bool>({false, true}, {"Price and Greeks", "Implied volatility"}, solveVol_, [self](bool v) {
        if (self) self->setSolveVol(v);
    });
    auto* segs = new QWidget;
    auto* sf = new BqFlowLayout(segs, bqPx(8), bqPx(8));
    sf->addWidget(cp);
    sf->addWidget(ex);
    sf->addWidget(sv);
    fl->addWidget(segs);
    auto* calc = new Btn(QStringLiteral("Calculate"), [self] {
        // The returned task is dropped on purpose of fire and forget: a QCoro task starts at once
        // and runs on without its handle. The outcome arrives through rebuild() and runEnded.
        if (self) self->price();
    }, {.primary = true});
    calc->setObjectName(QStringLiteral("calculate"));
    fl->addWidget(calc, 0, Qt::AlignLeft);
    auto* contract = new CardBox(form, {.title = QStringLiteral("Contract")});
    contract->setFixedWidth(bqIntPx(520));
    return contract;
}

// The last result: the value and volatility, then a line per Greek.
QWidget* DesktopPricerScreen::resultCard() {
    auto* body = new QWidget;
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(bqIntPx(4));
    // Until a run has succeeded the body stays empty and the card shows only the hint from
    // resultNote().
    if (result_) {
        // Stays empty if the engine returned no "price" entry.
        std::optional<double> value;
        for (const auto& [n, v] : *result_)
            if (n == QLatin1String("price")) value = v;
        bl->addWidget(row({new Stat(QStringLiteral("Theoretical value"), fmtNum(value, 6)),
                           new Stat(QStringLiteral("Volatility"), fmtPct(volUsed_, 4))},
                          8));
        for (const auto& [n, v] : *result_) {
            // Already shown as the theoretical value above, so it gets no line of its own.
            if (n == QLatin1String("price")) continue;
            auto* line = new QWidget;
            auto* ll = new QHBoxLayout(line);
            ll->setContentsMargins(0, bqIntPx(2), 0, bqIntPx(2));
            ll->addWidget(new TextLine(greekLabel(n), [](const T& t) { return t.text(12.5); }, false), 1);
            ll->addWidget(new TextLine(fmtNum(v, 8), [](const T& t) { return t.text(12.5, {.mono = true}); },
                                       false));
            bl->addWidget(line);
        }
    }
    auto* result = new CardBox(body, {.title = QStringLiteral("Result"), .note = resultNote()});
    result->setObjectName(QStringLiteral("result"));
    result->setFixedWidth(bqIntPx(420));
    return result;
}

// The batch's text, its run, export and count, and the priced table.
QWidget* DesktopPricerScreen::batchCard() {
    QPointer<DesktopPricerScreen> self(this);
    auto* body = new QWidget;
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(bqIntPx(10));
    auto* area = new BqTextArea(QString(), 9, 9);
    area->setObjectName(QStringLiteral("batchText"));
    // Set before the connection below: textChanged, unlike textEdited, also fires for changes made
    // by code.
    area->setText(batchText_);
    connect(area->editor(), &QPlainTextEdit::textChanged, this, [self, area] {
        if (self) self->batchText_ = area->text();
    });
    bl->addWidget(area);
    std::vector<QWidget*> controls;
    auto* go = new Btn(QStringLiteral("Price batch"), [self] {
        if (self) self->priceBatch();
    }, {.primary = true});
    go->setObjectName(QStringLiteral("priceBatch"));
    controls.push_back(go);
    // Export, count and table appear only when the last successful batch had rows, so an empty
    // table cannot be exported from here.
    if (!batchRows_.empty()) {
        auto* ex = new Btn(QString::fromUtf8("Export…"), [self] {
            if (self) self->exportBatch();
        }, {.icon = &BqIcons::dl});
        ex->setObjectName(QStringLiteral("export"));
        controls.push_back(ex);
        auto* count = new TextLine(QString::number(batchRows_.size()) + QStringLiteral(" options in ") +
                                       QString::number(elapsedUs_) + QString::fromUtf8(" µs"),
                                   [](const T& t) { return t.text(12.5, {.color = t.k().muted}); }, false);
        count->setObjectName(QStringLiteral("count"));
        controls.push_back(count);
    }
    bl->addWidget(row(controls, 10));
    if (!batchRows_.empty()) {
        std::vector<BqColumn<std::vector<Cell>>> cols;
        double minWidth = 0;
        for (std::size_t c = 0; c < batchHeaders_.size(); ++c) {
            cols.push_back({.label = greekLabel(batchHeaders_[c]),
                            .text = [c](const std::vector<Cell>& r) {
                                // The lambda keeps the column index by value, as it is called long
                                // after the loop; the bound gives an empty text for a row shorter
                                // than the headers.
                                return c < r.size() ? cellText(r[c]) : QString();
                            },
                            .numeric = true,
                            .mono = true,
                            .width = 96});
            // 96 for the column plus 12 beside it, so ten columns ask for a table at least 1080
            // wide.
            minWidth += 96 + 12;
        }
        auto* table = new BqTable<std::vector<Cell>>(cols, batchRows_,
                                                     {.minWidth = minWidth, .rowHeight = 24});
        table->setObjectName(QStringLiteral("batchTable"));
        // Room for all rows plus two more row heights and 16 extra: six rows give 24 * 8 + 16 =
        // 208 before scaling.
        table->setMinimumHeight(bqIntPx(24 * (static_cast<double>(batchRows_.size()) + 2) + 16));
        bl->addWidget(table);
    }
    return new CardBox(
        body, {.title = QStringLiteral("Batch"),
               .note = QStringLiteral("Paste a CSV with columns S, K, T, r, q, sigma, type (C or P) and style "
                                      "(european or american).")});
}

// Anything held only in a widget, such as the cursor position, is lost here. Whatever should last
// has to be in a member before this runs.
void DesktopPricerScreen::rebuild() {
    clearDeskLayout(root_);
    QPointer<DesktopPricerScreen> self(this);
    std::vector<QWidget*> items;

    auto* title = new TextLine(QStringLiteral("Theoretical Option Pricer"),
                               [](const T& t) { return t.text(17, {.w = 600}); }, false);
    auto* mode = new Seg<bool>({false, true}, {"Single option", "Batch"}, batch_, [self](bool v) {
        if (self) self->setBatchMode(v);
    });
    mode->setObjectName(QStringLiteral("mode"));
    auto* header = new QWidget;
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(title, 1);
    hl->addWidget(mode);
    items.push_back(header);
    const bool local = state_ && state_->onThisMachine();
    items.push_back(new TextLine(
        QStringLiteral("Theoretical value and Greeks with European or American exercise, or the implied volatility "
                       "for a market price. ") +
            (local ? QStringLiteral("Computed on this machine.") : QStringLiteral("Computed on the hosted engine.")),
        [](const T& t) { return t.text(13, {.color = t.k().muted}); }));
    // error_ is cleared at the start of each run, so the note disappears while the engine works
    // and returns only if the new run fails too.
    if (error_) {
        auto* n = new Note(*error_, QStringLiteral("bad"));
        n->setObjectName(QStringLiteral("error"));
        items.push_back(n);
    }

    // Only the cards of the current mode are built; the other mode's inputs and results wait in
    // the members.
    if (!batch_) {
        // Contract card.
        QWidget* contract = contractCard();

        // Result card.
        QWidget* result = resultCard();
        auto* cards = new QWidget;
        auto* cf = new BqFlowLayout(cards, bqPx(16), bqPx(16));
        cf->addWidget(contract);
        cf->addWidget(result);
        items.push_back(cards);
    } else {
        items.push_back(batchCard());
    }
    root_->addWidget(deskPage(items));
}

// Adds the description of the screen to the registry. The widget itself is made by the desktop
// function when that is called, with the application state passed by address, so the state must
// outlive the screen.
void registerPricerScreen(bq::app::ScreenRegistry& registry) {
    registry.add({.id = bq::app::ids::deskPricer,
                  .title = QStringLiteral("Pricer"),
                  .label = QStringLiteral("Option Pricer"),
                  .icon = &BqIcons::pricer,
                  .area = bq::app::ScreenArea::desktop,
                  .nav = {.group = bq::app::NavGroupKind::trading, .order = 40},
                  .needsPricedData = true,
                  .followsSymbol = true,
                  .desktop = [](AppState& s, const QString&, QWidget* p) -> QWidget* {
                      return new DesktopPricerScreen(&s, p);
                  }});
}

}  // namespace bq::desktop

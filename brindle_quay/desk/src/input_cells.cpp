/*
 * Reads members of JSON values, paints badges, figures and wrapped text into table cells, and
 * builds the column descriptions that go with them. The readers go through at, which yields null
 * for a missing member, so a caller need not test for one first. Measuring and painting wrapped
 * text share layLines, so a row's height and its painted lines come from the same wrapping.
 * Nothing is kept between calls.
 */
#include <bq_desk/input_cells.h>

#include <cmath>

#include <QTextLayout>

#include <bq_core/json_member.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/ui_scale.h>

#include <bq_desk/desk_view.h>

namespace bq::gd::inputs {

const Json& at(const Json& object, const char* key) { return bq_core::member(object, key); }

bool missing(const Json& object, const char* key) { return at(object, key).is_null(); }

QString text(const Json& value) { return value.is_null() ? QStringLiteral("null") : textOf(value); }

bool isText(const Json& value, const char* word) {
    return value.is_string() && value.get_ref<const std::string&>() == word;
}

std::vector<Json> rowsOf(const Json& object, const char* key) { return objectsOf(at(object, key)); }

std::optional<long long> whole(double value) {
    // 2^63 is exactly representable; anything at or beyond it has no integer.
    if (!std::isfinite(value) || std::fabs(value) >= 9223372036854775808.0) return std::nullopt;
    // The bound above has to be tested first, because casting a double outside the integer's range
    // is undefined. 2.5 gives 3 and -2.5 gives -3.
    return static_cast<long long>(std::round(value));
}

void paintBadge(QPainter& p, const BqCellContext& cx, const QString& label, BqTone tone, bool dot) {
    if (label.isEmpty()) return;
    const BqTokens& t = *cx.tokens;
    const QColor c = t.tone(tone);
    const BqTextStyle st = t.text(10.5, {.color = c, .height = 1.0, .w = 500});
    const double pad = bqPx(5);
    const double dotW = dot ? bqPx(11) : 0;
    // Padding on both sides and the dot's share are added to the text: at a scale of 1, a label 40
    // wide takes 50, or 61 with a dot. The cell's width caps the result, so the box stays inside
    // its column.
    const double w = std::min(cx.rect.width(), bqTextWidth(st, label) + 2 * pad + dotW);
    const double h = bqPx(17);
    const QRectF box(cx.rect.left(), cx.rect.center().y() - h / 2, w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor edge = c;
    edge.setAlphaF(0.3f);
    p.setPen(QPen(tone == BqTone::neutral ? t.border : edge, 1));
    p.setBrush(t.toneSoft(tone));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(2), bqPx(2));
    if (dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(box.left() + pad, box.center().y() - bqPx(3), bqPx(6), bqPx(6)));
    }
    bqDrawText(p, box.adjusted(pad + dotW, 0, -pad / 2, 0), st, label, Qt::AlignLeft | Qt::AlignVCenter);
    p.restore();
}

void paintFigure(QPainter& p, const BqCellContext& cx, const QString& label, std::optional<QColor> colour) {
    const BqTokens& t = *cx.tokens;
    bqDrawText(p, cx.rect, t.mono(12, {.color = colour.value_or(t.ink)}), label, Qt::AlignRight | Qt::AlignVCenter);
}

namespace {

struct Laid {
    std::vector<QString> lines;
};

// Wraps label to width. Lines before the last allowed one are kept as the layout breaks them; on
// reaching the last, everything from its start onwards goes into one elided string. With maxLines
// 3 and a text that wraps to 5 lines, the first two stay and the rest becomes the third. An empty
// text, or a width or maxLines of zero or less, gives no lines.
Laid layLines(const BqTextStyle& style, const QString& label, double width, int maxLines) {
    Laid out;
    if (label.isEmpty() || maxLines <= 0 || width <= 0) return out;
    const QFont font = style.font();
    QTextLayout layout(label, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int lastStart = 0;
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (static_cast<int>(out.lines.size()) == maxLines - 1) {
            lastStart = line.textStart();
            more = true;
            break;
        }
        out.lines.push_back(label.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (more) {
        const QFontMetricsF fm(font);
        // The remainder may span several wrapped lines, so runs of whitespace become single blanks
        // before it goes on one line; elidedText leaves it whole when it fits.
        QString rest = label.mid(lastStart).simplified();
        out.lines.push_back(fm.elidedText(rest, Qt::ElideRight, width));
    }
    return out;
}

}  // namespace

// Agrees with paintLines only for the same style, width and maxLines, since each call wraps the
// text afresh.
double linesHeight(const BqTextStyle& style, const QString& label, double width, int maxLines) {
    return style.lineBox() * static_cast<double>(layLines(style, label, width, maxLines).lines.size());
}

double paintLines(QPainter& p, const QRectF& box, const BqTextStyle& style, const QString& label, int maxLines) {
    const Laid laid = layLines(style, label, box.width(), maxLines);
    double y = box.top();
    for (const QString& line : laid.lines) {
        bqDrawText(p, QRectF(box.left(), y, box.width(), style.lineBox()), style, line, Qt::AlignLeft | Qt::AlignVCenter);
        y += style.lineBox();
    }
    return y - box.top();
}

BqColumn<Json> textColumn(const QString& label, std::function<QString(const Json&)> cell, int flex, bool mono) {
    return {.label = label, .text = std::move(cell), .mono = mono, .flex = flex};
}

BqColumn<Json> numberColumn(const QString& label, std::function<QString(const Json&)> cell, int flex) {
    return {.label = label, .text = std::move(cell), .numeric = true, .mono = true, .flex = flex};
}

BqColumn<Json> tableColumn(const char* label, std::function<QString(const Json&)> cell, int flex, bool numeric,
                           bool mono, std::function<BqSortKey(const Json&)> sortKey) {
    return {.label = QString::fromUtf8(label),
            .text = std::move(cell),
            .sortKey = std::move(sortKey),
            .numeric = numeric,
            .mono = mono,
            .flex = flex};
}

}  // namespace bq::gd::inputs

/*
 * Turns compact shape strings into painter paths and draws them as icons on a 24-unit grid. Simple
 * shapes are built directly, while path data is cut into tokens and interpreted command by
 * command, with arcs converted to cubic curves. Parsed shapes are cached by icon name, so painting
 * parses an icon only the first time it is needed. The built-in icons are static tables with a
 * name lookup beside them, and the widget at the end paints one of them at a scaled size in its
 * own or an inherited colour.
 */
#include <bq_design_system/icons.h>

#include <bq_design_system/ui_scale.h>

#include <QHash>
#include <QPainter>
#include <QPaintEvent>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

// --- Path data ----------------------------------------------------------

class PathReader {
public:
    explicit PathReader(const QString& data) {
        // A token is one command letter or one number. Spaces and commas match neither and are
        // skipped. A sign or a second decimal point starts a new number, so "7.5-4.5" gives 7.5
        // and -4.5, and "1.2.4" gives 1.2 and .4.
        static const QRegularExpression token(
            QStringLiteral(R"([MmLlHhVvCcSsQqTtAaZz]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"));
        auto it = token.globalMatch(data);
        while (it.hasNext()) tokens_.push_back(it.next().captured(0));
    }

    bool atEnd() const { return pos_ >= tokens_.size(); }
    // Reads the current token without a check, so atEnd() must be false first; the same holds for
    // takeCommand().
    bool nextIsCommand() const {
        const QString& t = tokens_[pos_];
        return t.size() == 1 && t[0].isLetter();
    }
    QChar takeCommand() { return tokens_[pos_++][0]; }

    double number() {
        if (atEnd()) throw std::out_of_range("path data: a command ran out of numbers");
        const QString& t = tokens_[pos_];
        bool ok = false;
        const double v = t.toDouble(&ok);
        // A command letter met where a number is due fails the conversion and ends here. The
        // position has not moved yet.
        if (!ok || !std::isfinite(v))
            throw std::invalid_argument("path data: not a number: " + t.toStdString());
        ++pos_;
        return v;
    }

    // An arc flag: "011" reads 0 and leaves "11" as the next token.
    bool flag() {
        if (atEnd()) throw std::out_of_range("path data: an arc ran out of flags");
        QString& t = tokens_[pos_];
        if (t.size() > 1 && (t[0] == u'0' || t[0] == u'1') && !t.contains(u'.')) {
            const bool f = t[0] == u'1';
            // The shortened token stays current because pos_ is not advanced. With "011" two calls
            // return false and true, and the "1" that is left is read by number() as the next
            // coordinate.
            t.remove(0, 1);
            return f;
        }
        ++pos_;
        return t == QLatin1String("1");
    }

private:
    std::vector<QString> tokens_;
    size_t pos_ = 0;
};

// Endpoint-to-centre conversion of an elliptical arc, appended as cubic
// pieces of at most a quarter turn.
void appendArc(QPainterPath& path, QPointF p1, double rx, double ry, double phiDeg, bool large, bool sweep,
               QPointF p2) {
    // The radii are divisors below, so a zero radius becomes a straight line. Equal end points do
    // not determine a centre and take the same way out.
    if (rx == 0 || ry == 0 || p1 == p2) {
        path.lineTo(p2);
        return;
    }
    rx = std::abs(rx);
    ry = std::abs(ry);
    const double phi = phiDeg * std::numbers::pi / 180.0;
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (p1.x() - p2.x()) / 2, dy = (p1.y() - p2.y()) / 2;
    // Half the chord, turned into the ellipse's own axes. The centre is found in this frame and
    // turned back afterwards.
    const double x1p = cp * dx + sp * dy;
    const double y1p = -sp * dx + cp * dy;
    const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    // Above 1 the radii are too short to span the chord, so both grow by the same factor until the
    // ellipse just reaches. For a chord of 10 and radii of 4, lambda is 25 / 16 = 1.5625, the
    // factor 1.25 and the new radii 5.
    if (lambda > 1) {
        const double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    double q = den == 0 ? 0 : (rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p) / den;
    // After the radii have been enlarged q should be zero, but rounding can leave it slightly
    // negative, and its root would then be NaN.
    if (q < 0) q = 0;
    double c = std::sqrt(q);
    // Two ellipses pass through both points, and the flags pick the centre by this sign. From
    // (5,5) to (6,4) with radius 1, large off and sweep on, c stays +1 and the centre becomes
    // (6,5).
    if (large == sweep) c = -c;
    const double cxp = c * rx * y1p / ry;
    const double cyp = -c * ry * x1p / rx;
    const double cx = cp * cxp - sp * cyp + (p1.x() + p2.x()) / 2;
    const double cy = sp * cxp + cp * cyp + (p1.y() + p2.y()) / 2;
    const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    const double theta1 = std::atan2(uy, ux);
    double dtheta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    // atan2 returns the angle between the two radii within half a turn either way; a full turn is
    // added or taken off to match the sweep direction. With sweep on, -90° becomes 270°.
    if (!sweep && dtheta > 0) dtheta -= 2 * std::numbers::pi;
    if (sweep && dtheta < 0) dtheta += 2 * std::numbers::pi;

    // A cubic follows an ellipse closely only over a short angle, hence the limit of a quarter
    // turn: 200° gives 3 pieces. The lower bound of 1 keeps the division below defined when the
    // angle is 0.
    const int n = std::clamp(static_cast<int>(std::ceil(std::abs(dtheta) / (std::numbers::pi / 2))), 1, 8);
    const double step = dtheta / n;
    // Handle length for a cubic that imitates an arc, about 0.552 for a quarter turn. It
    // multiplies d(t), the derivative of the ellipse point e(t), so the handles lie on the
    // tangents; for a negative step k is negative too and the handles turn round with it.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto e = [&](double t) {
        return QPointF(cx + rx * std::cos(t) * cp - ry * std::sin(t) * sp,
                       cy + rx * std::cos(t) * sp + ry * std::sin(t) * cp);
    };
    auto d = [&](double t) {
        return QPointF(-rx * std::sin(t) * cp - ry * std::cos(t) * sp, -rx * std::sin(t) * sp + ry * std::cos(t) * cp);
    };
    double t1 = theta1;
    for (int i = 0; i < n; ++i) {
        const double t2 = t1 + step;
        // The last piece ends exactly on the given end point.
        const QPointF end = i == n - 1 ? p2 : e(t2);
        path.cubicTo(e(t1) + k * d(t1), e(t2) - k * d(t2), end);
        t1 = t2;
    }
}

// Converts the first count comma-separated fields, with blanks around them allowed. Fields beyond
// count are ignored; too few, or one that is not a number, throws.
std::vector<double> shapeNumbers(QStringView text, int count) {
    std::vector<double> out;
    const auto parts = text.split(u',');
    if (parts.size() < count) throw std::out_of_range("shape: too few numbers");
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const double v = parts[i].trimmed().toDouble(&ok);
        if (!ok) throw std::invalid_argument("shape: not a number: " + parts[i].toString().toStdString());
        out.push_back(v);
    }
    return out;
}

}  // namespace

// Keeps the pen position in cur and the active command in cmd, so that numbers without a letter
// repeat the last command. Numbers before the first letter count as an absolute move. Malformed
// data throws instead of returning a partial path, and empty text gives an empty path.
QPainterPath bqParseIconPath(const QString& data) {
    PathReader in(data);
    QPainterPath path;
    QPointF cur(0, 0), start(0, 0);
    QChar cmd = u'M';
    QChar prev;           // the previous command, upper case
    QPointF lastControl;  // valid for S after C/S and for T after Q/T
    bool open = false;    // a subpath has been started
    auto ensureStart = [&] {
        if (!open) {
            path.moveTo(cur);
            open = true;
        }
    };
    while (!in.atEnd()) {
        if (in.nextIsCommand()) {
            cmd = in.takeCommand();
        } else if (cmd.toUpper() == u'Z') {
            // A close takes no numbers. Repeating it here would consume no token, and the loop
            // would never end.
            throw std::invalid_argument("path data: numbers after a close");
        }
        const bool rel = cmd.isLower();
        const QChar up = cmd.toUpper();
        const QPointF base = rel ? cur : QPointF(0, 0);
        // x and y are read in separate statements to fix their order. base is set once per
        // command, so all points of a relative curve count from the point where the curve begins:
        // after M4 18, "c4 0 5-12 8-12" has the controls (8,18) and (9,6) and ends at (12,6).
        auto point = [&] {
            const double x = in.number();
            const double y = in.number();
            return QPointF(x, y) + base;
        };
        QChar done = up;
        switch (up.unicode()) {
        case 'M': {
            cur = point();
            path.moveTo(cur);
            open = true;
            start = cur;
            // Further pairs after a move are lines, so "M1 1 5 5" draws from (1,1) to (5,5).
            cmd = rel ? u'l' : u'L';
            break;
        }
        case 'L':
            cur = point();
            ensureStart();
            path.lineTo(cur);
            break;
        case 'H': {
            const double x = in.number() + base.x();
            cur = QPointF(x, cur.y());
            ensureStart();
            path.lineTo(cur);
            break;
        }
        case 'V': {
            const double y = in.number() + (rel ? cur.y() : 0);
            cur = QPointF(cur.x(), y);
            ensureStart();
            path.lineTo(cur);
            break;
        }
        case 'C': {
            const QPointF c1 = point(), c2 = point(), end = point();
            ensureStart();
            path.cubicTo(c1, c2, end);
            lastControl = c2;
            cur = end;
            break;
        }
        case 'S': {
            // The first control mirrors the previous cubic's second one about the pen, which keeps
            // the join smooth: with the pen at (12,6) and the last control (9,6) it is (15,6).
            // After any other command lastControl is not a cubic control, so the pen position is
            // used.
            const QPointF c1 = (prev == u'C' || prev == u'S') ? 2 * cur - lastControl : cur;
            const QPointF c2 = point(), end = point();
            ensureStart();
            path.cubicTo(c1, c2, end);
            lastControl = c2;
            cur = end;
            break;
        }
        case 'Q': {
            const QPointF c = point(), end = point();
            ensureStart();
            path.quadTo(c, end);
            lastControl = c;
            cur = end;
            break;
        }
        case 'T': {
            const QPointF c = (prev == u'Q' || prev == u'T') ? 2 * cur - lastControl : cur;
            const QPointF end = point();
            ensureStart();
            path.quadTo(c, end);
            // The derived control is stored, so a run of T commands keeps mirroring from one to
            // the next.
            lastControl = c;
            cur = end;
            break;
        }
        case 'A': {
            // Radii and rotation are taken as they are, even in the relative form; only the end
            // point is offset by base. The two flags go through flag() because they may be written
            // without separators.
            const double rx = in.number(), ry = in.number(), rot = in.number();
            const bool large = in.flag();
            const bool sweep = in.flag();
            const QPointF end = point();
            ensureStart();
            appendArc(path, cur, rx, ry, rot, large, sweep, end);
            cur = end;
            break;
        }
        case 'Z':
            path.closeSubpath();
            // The pen returns to where the closed subpath began, so a relative move after the
            // close counts from there.
            cur = start;
            open = false;
            break;
        default:
            throw std::invalid_argument("path data: unknown command");
        }
        prev = done;
    }
    return path;
}

// Strips an optional fill prefix, then chooses by the kind letter: "f:c:12,12,4" sets filled,
// leaves "c:12,12,4" and adds a circle of radius 4 around (12,12). A kind other than c, e or r is
// read as path data. Errors from the number and path readers pass through to the caller.
BqParsedShape bqParseIconShape(const QString& shape) {
    BqParsedShape out;
    QStringView rest(shape);
    if (rest.startsWith(QLatin1String("f:"))) {
        out.filled = true;
        rest = rest.mid(2);
    }
    // The kind letter and its separator take two characters, and both are skipped to reach the
    // body.
    if (rest.size() < 2) throw std::invalid_argument("shape: too short");
    const QChar kind = rest[0];
    const QStringView body = rest.mid(2);
    if (kind == u'c') {
        const auto v = shapeNumbers(body, 3);
        out.path.addEllipse(QPointF(v[0], v[1]), v[2], v[2]);
    } else if (kind == u'e') {
        const auto v = shapeNumbers(body, 4);
        out.path.addEllipse(QPointF(v[0], v[1]), v[2], v[3]);
    } else if (kind == u'r') {
        const auto v = shapeNumbers(body, 5);
        out.path.addRoundedRect(QRectF(v[0], v[1], v[2], v[3]), v[4], v[4]);
    } else {
        out.path = bqParseIconPath(body.toString());
    }
    return out;
}

namespace {
int g_parses = 0;
}

// The name alone is the key, so two icons with the same name would share the shapes of whichever
// was asked for first. If parsing throws, nothing is stored or counted. Use the returned reference
// before asking for another icon, because an insertion may move the entries of the hash.
const std::vector<BqParsedShape>& bqIconShapes(const BqIconData& icon) {
    static QHash<QString, std::vector<BqParsedShape>> cache;
    const QString key = QString::fromUtf8(icon.name.data(), static_cast<qsizetype>(icon.name.size()));
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    std::vector<BqParsedShape> shapes;
    shapes.reserve(icon.shapes.size());
    for (std::string_view s : icon.shapes)
        shapes.push_back(bqParseIconShape(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))));
    ++g_parses;
    return *cache.insert(key, std::move(shapes));
}

int bqIconCacheParses() { return g_parses; }

// The scale comes from the width of the box alone, so the box should be square. The pen is scaled
// along with the path, which makes stroke a width in grid units: 1.5 in a 16-pixel box is drawn 1
// pixel wide.
void bqPaintIcon(QPainter& painter, const BqIconData& icon, const QRectF& box, const QColor& color, double stroke) {
    const auto& shapes = bqIconShapes(icon);
    // The transform, render hint, pen and brush all change below; the matching restore gives the
    // caller its painter back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(box.topLeft());
    const double s = box.width() / 24.0;
    painter.scale(s, s);
    // Round caps matter beyond looks: some icons contain strokes only 0.01 long, such as "M12
    // 17h.01", which show up as dots because of the caps.
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const auto& shape : shapes) {
        if (shape.filled) {
            // Without a pen the filled shape keeps its exact outline instead of growing by half
            // the stroke width.
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
        } else {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawPath(shape.path);
    }
    painter.restore();
}

namespace BqIcons {
namespace {
// Each table lists an icon's shapes in painting order. c holds centre and radius, e centre and two
// radii, r the left, top, width, height and corner radius, and p path data.
constexpr std::string_view k_calib[] = {"c:12,12,8", "c:12,12,3", "p:M12 2v4M12 18v4M2 12h4M18 12h4"};
constexpr std::string_view k_cert[] = {"c:12,9,5", "p:M9 13.5L7.5 21l4.5-2.5 4.5 2.5-1.5-7.5"};
constexpr std::string_view k_check[] = {"p:M5 12.5l4.5 4.5L19 7.5"};
constexpr std::string_view k_chev[] = {"p:M9 6l6 6-6 6"};
constexpr std::string_view k_chevd[] = {"p:M6 9l6 6 6-6"};
constexpr std::string_view k_close[] = {"p:M6 6l12 12M18 6L6 18"};
constexpr std::string_view k_copy[] = {"r:9,9,11,11,2", "p:M5 15V5a1 1 0 0 1 1-1h10"};
constexpr std::string_view k_data[] = {"e:12,5,8,3", "p:M4 5v6c0 1.7 3.6 3 8 3s8-1.3 8-3V5M4 11v6c0 1.7 3.6 3 8 3s8-1.3 8-3v-6"};
constexpr std::string_view k_dl[] = {"p:M12 3v12M7 10l5 5 5-5M4 21h16"};
constexpr std::string_view k_doc[] = {"p:M14 3H7a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1V7z", "p:M14 3v4h4M9 13h6M9 17h6"};
// The f: prefix makes this a solid disc, so the stroke width has no effect on it.
constexpr std::string_view k_dot[] = {"f:c:12,12,4"};
constexpr std::string_view k_event[] = {"r:3,5,18,16,2", "p:M3 10h18M8 3v4M16 3v4M12 13l1.2 2.4 2.6.4-1.9 1.8.5 2.6L12 19l-2.4 1.2.5-2.6-1.9-1.8 2.6-.4z"};
constexpr std::string_view k_exercise[] = {"p:M5 19L19 5M19 5h-7M19 5v7", "p:M4 12a8 8 0 0 0 8 8"};
constexpr std::string_view k_exposure[] = {"p:M12 3v18M5 8h4v8H5zM15 5h4v14h-4z"};
constexpr std::string_view k_ext[] = {"p:M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"};
constexpr std::string_view k_greeks[] = {"p:M4 19h16M6 16V9M10 16V5M14 16v-6M18 16v-9"};
constexpr std::string_view k_help[] = {"c:12,12,9", "p:M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14M12 17h.01"};
constexpr std::string_view k_history[] = {"p:M3 12a9 9 0 1 0 3-6.7L3 8", "p:M3 3v5h5M12 7v5l3 2"};
constexpr std::string_view k_home[] = {"p:M3 11l9-7 9 7v9a1 1 0 0 1-1 1h-5v-6H9v6H4a1 1 0 0 1-1-1z"};
constexpr std::string_view k_indicators[] = {"p:M3 17l5-5 4 4 8-8", "p:M3 21h18"};
constexpr std::string_view k_jobs[] = {"r:3,4,18,16,2", "p:M7 9h10M7 13h6"};
constexpr std::string_view k_kbd[] = {"r:2,6,20,12,2", "p:M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10"};
constexpr std::string_view k_key[] = {"c:8,15,4", "p:M11 12l9-9M17 6l3 3"};
constexpr std::string_view k_ladder[] = {"p:M4 5h16M4 10h16M4 15h16M4 20h16M12 5v15"};
constexpr std::string_view k_lattice[] = {"c:5,12,1.6", "c:12,7,1.6", "c:12,17,1.6", "c:19,4,1.6", "c:19,12,1.6", "c:19,20,1.6", "p:M6.4 11l4.2-3M6.4 13l4.2 3M13.4 6.2l4.2-1.5M13.4 7.8l4.2 3.4M13.4 16.2l4.2-3.4M13.4 17.8l4.2 1.5"};
constexpr std::string_view k_live[] = {"c:12,12,2", "p:M7.8 7.8a6 6 0 0 0 0 8.4M16.2 16.2a6 6 0 0 0 0-8.4M5 5a10 10 0 0 0 0 14M19 19a10 10 0 0 0 0-14"};
constexpr std::string_view k_mail[] = {"r:3,5,18,14,2", "p:M3 7l9 6 9-6"};
// The second arc is relative and ends at 11.2 + 9.8 and 3 + 9.8, which is the starting point
// (21,12.8), so the close adds no visible edge.
constexpr std::string_view k_moon[] = {"p:M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z"};
constexpr std::string_view k_out[] = {"p:M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4M10 17l5-5-5-5M15 12H3"};
constexpr std::string_view k_play[] = {"p:M7 5l12 7-12 7z"};
constexpr std::string_view k_plus[] = {"p:M12 5v14M5 12h14"};
constexpr std::string_view k_pressure[] = {"r:3,4,18,16,2", "p:M3 10h18M3 15h18M9 4v16M15 4v16"};
constexpr std::string_view k_pricer[] = {"p:M12 3v18M17 7H9.5a3 3 0 0 0 0 6h5a3 3 0 0 1 0 6H6"};
constexpr std::string_view k_qvi[] = {"p:M3 12h4l3-7 4 14 3-7h4"};
constexpr std::string_view k_refresh[] = {"p:M20 11a8 8 0 1 0-2.3 5.7", "p:M20 5v6h-6"};
constexpr std::string_view k_replay[] = {"p:M3 12a9 9 0 1 0 9-9", "p:M3 4v5h5", "p:M10 9l5 3-5 3z"};
constexpr std::string_view k_scanner[] = {"c:11,11,7", "p:M21 21l-5-5M8 11h6M11 8v6"};
constexpr std::string_view k_search[] = {"c:11,11,7", "p:M20 20l-4-4"};
constexpr std::string_view k_shield[] = {"p:M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z", "p:M9 12l2 2 4-4"};
constexpr std::string_view k_side[] = {"r:3,4,18,16,2", "p:M9 4v16M15 10l-2 2 2 2"};
constexpr std::string_view k_sigma[] = {"p:M18 5H7l6 7-6 7h11"};
constexpr std::string_view k_strike[] = {"p:M4 20h16M7 20v-6M11 20V8M15 20v-9M19 20v-4", "p:M3 12h18"};
constexpr std::string_view k_sun[] = {"c:12,12,4", "p:M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"};
constexpr std::string_view k_surface[] = {"p:M3 17l5-6 4 3 5-8 4 5", "p:M3 21h18"};
constexpr std::string_view k_surrogate[] = {"p:M4 18c4 0 5-12 8-12s4 12 8 12", "c:12,6,1.5"};
constexpr std::string_view k_team[] = {"c:9,8,3.5", "p:M2.5 20a6.5 6.5 0 0 1 13 0M16 4.5a3.5 3.5 0 0 1 0 7M18 14a6 6 0 0 1 4 6"};
constexpr std::string_view k_upload[] = {"p:M12 16V4M7 9l5-5 5 5M4 20h16"};
constexpr std::string_view k_usage[] = {"p:M4 20V10M10 20V4M16 20v-7M22 20H2"};
constexpr std::string_view k_workspace[] = {"r:3,4,18,16,2", "p:M3 9h18M9 9v11"};
}  // namespace
// A new icon needs a name of its own here, an entry in kAll to be listed by all(), and one in the
// table of byName() if it is to be found by name.
const BqIconData calib{"calib", k_calib};
const BqIconData cert{"cert", k_cert};
const BqIconData check{"check", k_check};
const BqIconData chev{"chev", k_chev};
const BqIconData chevd{"chevd", k_chevd};
const BqIconData close{"close", k_close};
const BqIconData copy{"copy", k_copy};
const BqIconData data{"data", k_data};
const BqIconData dl{"dl", k_dl};
const BqIconData doc{"doc", k_doc};
const BqIconData dot{"dot", k_dot};
const BqIconData event{"event", k_event};
const BqIconData exercise{"exercise", k_exercise};
const BqIconData exposure{"exposure", k_exposure};
const BqIconData ext{"ext", k_ext};
const BqIconData greeks{"greeks", k_greeks};
const BqIconData help{"help", k_help};
const BqIconData history{"history", k_history};
const BqIconData home{"home", k_home};
const BqIconData indicators{"indicators", k_indicators};
const BqIconData jobs{"jobs", k_jobs};
const BqIconData kbd{"kbd", k_kbd};
const BqIconData key{"key", k_key};
const BqIconData ladder{"ladder", k_ladder};
const BqIconData lattice{"lattice", k_lattice};
const BqIconData live{"live", k_live};
const BqIconData mail{"mail", k_mail};
const BqIconData moon{"moon", k_moon};
const BqIconData out{"out", k_out};
const BqIconData play{"play", k_play};
const BqIconData plus{"plus", k_plus};
const BqIconData pressure{"pressure", k_pressure};
const BqIconData pricer{"pricer", k_pricer};
const BqIconData qvi{"qvi", k_qvi};
const BqIconData refresh{"refresh", k_refresh};
const BqIconData replay{"replay", k_replay};
const BqIconData scanner{"scanner", k_scanner};
const BqIconData search{"search", k_search};
const BqIconData shield{"shield", k_shield};
const BqIconData side{"side", k_side};
const BqIconData sigma{"sigma", k_sigma};
const BqIconData strike{"strike", k_strike};
const BqIconData sun{"sun", k_sun};
const BqIconData surface{"surface", k_surface};
const BqIconData surrogate{"surrogate", k_surrogate};
const BqIconData team{"team", k_team};
const BqIconData upload{"upload", k_upload};
const BqIconData usage{"usage", k_usage};
const BqIconData workspace{"workspace", k_workspace};
namespace {
const BqIconData* const kAll[] = {&calib, &cert, &check, &chev, &chevd, &close, &copy, &data, &dl, &doc, &dot, &event, &exercise, &exposure, &ext, &greeks, &help, &history, &home, &indicators, &jobs, &kbd, &key, &ladder, &lattice, &live, &mail, &moon, &out, &play, &plus, &pressure, &pricer, &qvi, &refresh, &replay, &scanner, &search, &shield, &side, &sigma, &strike, &sun, &surface, &surrogate, &team, &upload, &usage, &workspace};
}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const BqIconData* const> all() { return kAll; }

// Covers a chosen subset of the icons, matched case-sensitively. Any other name gives doc,
// including an empty one or that of an icon left out of the table, such as "moon".
const BqIconData& byName(const QString& name) {
    static const QHash<QString, const BqIconData*> table = [] {
        QHash<QString, const BqIconData*> t;
        for (const BqIconData* icon :
             {&home, &data, &greeks, &pricer, &surface, &history, &jobs, &usage, &team, &surrogate, &calib,
              &exposure, &qvi, &event, &exercise, &indicators, &scanner, &replay, &key, &shield, &cert, &sigma,
              &lattice})
            t.insert(QString::fromUtf8(icon->name.data(), static_cast<qsizetype>(icon->name.size())), icon);
        return t;
    }();
    return *table.value(name, &doc);
}
}  // namespace BqIcons

// --- BqIcon -----------------------------------------------------------------

BqIcon::BqIcon(const BqIconData& icon, double size, QWidget* parent) : QWidget(parent), icon_(&icon), size_(size) {
    // Clicks and hovering pass through to the widget underneath, so an icon placed on a button
    // does not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The size hint goes through bqPx, so a scale change has to reach the layout as well as the
    // picture. With this as context the connection ends when the widget is destroyed.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        updateGeometry();
        update();
    });
}

// Only the address is kept and compared, so the icon must outlive its use by this widget.
void BqIcon::setIcon(const BqIconData& icon) {
    if (&icon == icon_) return;
    icon_ = &icon;
    update();
}

// The size is stored before scaling; bqPx is applied wherever it is used. The hint depends on it,
// so the layout is told too, which a new stroke or colour does not need.
void BqIcon::setIconSize(double size) {
    if (size == size_) return;
    size_ = size;
    updateGeometry();
    update();
}

void BqIcon::setStroke(double stroke) {
    if (stroke == stroke_) return;
    stroke_ = stroke;
    update();
}

// Passing no colour goes back to the inherited one found by effectiveColor().
void BqIcon::setColor(std::optional<QColor> color) {
    if (color == color_) return;
    color_ = color;
    update();
}

// An explicit colour wins. Otherwise the walk up the parents only asks whether a WindowText colour
// has been set; the colour itself is read from this widget's palette, which follows its current
// state, such as disabled.
QColor BqIcon::effectiveColor() const {
    if (color_) return *color_;
    for (const QWidget* w = this; w; w = w->parentWidget()) {
        if (w->palette().isBrushSet(QPalette::Active, QPalette::WindowText))
            return palette().color(QPalette::WindowText);
    }
    // Fixed grey for the case that no widget up the chain reports such a colour as set.
    return QColor(0x8A, 0x94, 0xA3);
}

// Widget sizes are whole pixels, so the scaled edge is rounded to the nearest one.
QSize BqIcon::sizeHint() const {
    const int edge = static_cast<int>(std::lround(bqPx(size_)));
    return {edge, edge};
}

void BqIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double edge = bqPx(size_);
    // The unrounded edge is used here and centred, so the icon keeps its exact scale: an edge of
    // 17.6 in an 18-pixel widget starts at 0.2. Extra room in a larger widget is shared equally on
    // both sides.
    const QRectF box((width() - edge) / 2, (height() - edge) / 2, edge, edge);
    bqPaintIcon(p, *icon_, box, effectiveColor(), stroke_);
}

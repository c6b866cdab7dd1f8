/*
 * Turns a structure's legs into a compact text code, unwraps such a code back to its JSON text,
 * and offers the copy action with a toast for success or failure. Encoding looks each leg up in
 * the dataset and writes the contract's own terms instead of the quote index, so the code does not
 * depend on the order of the loaded quotes. Failures travel as exceptions up to the copy action,
 * which turns them into messages.
 */
#include <bq_desktop/workspace/position_code.h>

#include <bq_core/json.h>
#include <bq_design_system/display.h>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>

namespace bq::desktop {

QString positionCode(const bq::data::Dataset& ds, const std::vector<Leg>& legs) {
    if (legs.empty()) throw std::invalid_argument("A position code needs at least one leg.");
    auto quote = [&](const Leg& l) -> const bq::data::Quote& {
        if (l.index < 0 || static_cast<std::size_t>(l.index) >= ds.quotes.size())
            throw std::out_of_range("A leg refers to a quote outside the dataset.");
        return ds.quotes[static_cast<std::size_t>(l.index)];
    };
    bq_core::Json o = bq_core::Json::object();
    o["v"] = 1;
    // The underlying is written once, from the first leg; the leg entries carry none.
    o["u"] = std::string(quote(legs.front()).underlying.view());
    bq_core::Json list = bq_core::Json::array();
    for (const Leg& l : legs) {
        const auto& q = quote(l);
        bq_core::Json leg = bq_core::Json::object();
        leg["c"] = q.label();
        leg["k"] = q.strike;
        leg["e"] = std::string(q.expiry.view());
        leg["r"] = q.call ? "C" : "P";
        // The quantity keeps its sign, so a short leg stays negative.
        leg["q"] = l.qty;
        list.push_back(std::move(leg));
    }
    o["l"] = std::move(list);
    const std::string text = bq_core::writeJson(o);
    const QByteArray b64 = QByteArray::fromStdString(text).toBase64(QByteArray::Base64UrlEncoding |
                                                                    QByteArray::OmitTrailingEquals);
    return QStringLiteral("BQP1:") + QString::fromLatin1(b64);
}

QString positionCodeJson(const QString& code) {
    if (!code.startsWith(QStringLiteral("BQP1:"))) return {};
    // The first 5 characters are the prefix. Without the abort flag Qt would skip illegal
    // characters and decode the rest, so a damaged code could pass as a shorter one. The decoded
    // bytes are not parsed here.
    const auto r = QByteArray::fromBase64Encoding(code.mid(5).toLatin1(), QByteArray::Base64UrlEncoding |
                                                                            QByteArray::AbortOnBase64DecodingErrors);
    return r ? QString::fromUtf8(*r) : QString();
}

void copyPositionCode(QWidget* context, const bq::data::Dataset& ds, const std::vector<Leg>& legs) {
    QString code;
    try {
        code = positionCode(ds, legs);
    } catch (const std::out_of_range&) {
        bqToast(context, QStringLiteral("This structure has no position code: a leg's quote is no longer loaded."),
                BqTone::bad);
        return;
    } catch (const std::exception&) {
        bqToast(context, QStringLiteral("This structure has no position code: a strike is not a number."),
                BqTone::bad);
        return;
    }
    // Reached only once encoding has succeeded, so a failure leaves the clipboard as it was.
    QGuiApplication::clipboard()->setText(code);
    bqToast(context, QStringLiteral("Position code copied."));
}

}  // namespace bq::desktop

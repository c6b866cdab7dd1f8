#include <bq_charts_finance/money.h>

#include <bq_core/number_text.h>

#include <cmath>

QString money(double v) {
    if (!std::isfinite(v)) return QStringLiteral("\u2014");
    const double a = std::fabs(v);
    std::string digits;
    if (a >= 1e9) digits = bq_core::fixedText(a / 1e9, 2) + "B";
    else if (a >= 1e6) digits = bq_core::fixedText(a / 1e6, 1) + "M";
    else if (a >= 1e3) digits = bq_core::fixedText(a / 1e3, 0) + "K";
    else digits = bq_core::fixedText(a, 0);
    // The sign follows the rounded figure, as in every money text: a loss
    // that rounds to zero reads "$0".
    const bool zero = digits.find_first_not_of("0.KMB") == std::string::npos;
    return (v < 0 && !zero ? QStringLiteral("\u2212$") : QStringLiteral("$")) + QString::fromStdString(digits);
}

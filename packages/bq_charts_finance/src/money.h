#pragma once
// The dollar text of an exposure: "$1.25B", "−$3.4M", "$12K", "$250".
#include <QString>

// Magnitudes from 1e9 in billions with 2 decimals and "B", from 1e6 in
// millions with 1 decimal and "M", from 1e3 in thousands with 0 decimals and
// "K", else whole dollars; "$" before values of 0 or more, "−$" (U+2212)
// before negative ones. A value that is not finite gives "—".
QString money(double value);

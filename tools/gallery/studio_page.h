#pragma once
// The gallery's volatility-studio page: the studio over a synthetic market,
// once in each palette.
class QWidget;

QWidget* studioPage();

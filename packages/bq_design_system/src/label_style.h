#pragma once
// A plain QLabel drawn in a text style of the tokens: its font and its text
// colour (window text and text roles). Call it again when the scheme changes.
#include <bq_design_system/tokens.h>

class QLabel;

void bqSetLabelStyle(QLabel* label, const BqTextStyle& style);

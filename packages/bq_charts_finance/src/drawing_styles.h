#pragma once
// The text styles a drawing layer paints with, made once per chart theme and
// colour (the text cache keys layouts by style, so styles must persist).
#include <bq_charts/theme.h>
#include <bq_charts_finance/drawing_layer.h>

#include <memory>
#include <unordered_map>

struct BqDrawingLayer::Styles {
    explicit Styles(const BqChartTheme& t);
    const BqChartTheme* theme;
    std::unique_ptr<TextStyle> tag;  // price tags: mono 10.5, weight 500, white
    std::unordered_map<QRgb, std::unique_ptr<TextStyle>> notes, fibs;
    const TextStyle& note(QRgb color);
    const TextStyle& fib(QRgb color);
};

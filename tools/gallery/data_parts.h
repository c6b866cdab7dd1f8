#pragma once
// The gallery's data parts: the table, the small charts and the strips.
#include <vector>

class QWidget;
struct BqTokens;

std::vector<QWidget*> galleryDataParts(const BqTokens& tokens);

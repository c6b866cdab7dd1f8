#include <bq_charts_finance/drawing_store.h>

QCoro::Task<std::optional<std::string>> BqMemoryDrawingStore::load(QString key) {
    ++loads;
    auto it = texts.find(key);
    if (it == texts.end()) co_return std::nullopt;
    // A copy: QCoro's return_value(U&&) moves from an lvalue it is given.
    std::optional<std::string> text = it->second;
    co_return text;
}

QCoro::Task<> BqMemoryDrawingStore::save(QString key, std::string text) {
    ++saves;
    texts[key] = std::move(text);
    co_return;
}

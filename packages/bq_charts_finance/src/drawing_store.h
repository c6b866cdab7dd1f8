#pragma once
// Where a drawing layer keeps the drawings of its chart keys: an asynchronous
// store of one JSON text per key. The application gives its layers the store
// of its preferences; tests use the memory store.
#include <QCoro/QCoroTask>
#include <QString>

#include <map>
#include <optional>
#include <string>

class BqDrawingStore {
public:
    virtual ~BqDrawingStore() = default;
    // The stored text of a chart key, or none. Never fails.
    virtual QCoro::Task<std::optional<std::string>> load(QString key) = 0;
    // Hands the text of a chart key to storage. Never fails.
    virtual QCoro::Task<> save(QString key, std::string text) = 0;
};

// A store in memory; loads and saves complete at once.
class BqMemoryDrawingStore : public BqDrawingStore {
public:
    QCoro::Task<std::optional<std::string>> load(QString key) override;
    QCoro::Task<> save(QString key, std::string text) override;

    std::map<QString, std::string> texts;
    int loads = 0;
    int saves = 0;
};

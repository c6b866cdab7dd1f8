#pragma once
// Answer bodies that a broken or hostile peer might send, for the tests of
// every reader of outside text.
#include <QByteArray>

namespace bq::testing {

// Objects nested depth deep, each holding a member after the nested one:
// {"a":{"a":...1,"b":2},"b":2}. About 14 bytes a level.
inline QByteArray deepObjects(int depth) {
    QByteArray out;
    out.reserve(depth * 14 + 1);
    for (int i = 0; i < depth; ++i) out += "{\"a\":";
    out += '1';
    for (int i = 0; i < depth; ++i) out += ",\"b\":2}";
    return out;
}

// Arrays nested depth deep: [[[...]]]. Two bytes a level.
inline QByteArray deepArrays(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

}  // namespace bq::testing

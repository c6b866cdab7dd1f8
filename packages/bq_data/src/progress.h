#pragma once
// The progress of a file read on a worker, shared with the thread that shows
// it, and the request to stop it.
#include <atomic>
#include <cstddef>
#include <exception>

namespace bq::data {

// The rows read so far of the total, and a request to stop. A reader that
// reads a table before the quote import (a workbook's sheet) counts its own
// rows with `sheet` set, then clears it; the import counts from 0 again.
struct ImportProgress {
    std::atomic<std::size_t> rows{0};
    std::atomic<std::size_t> total{0};
    std::atomic<bool> sheet{false};
    std::atomic<bool> cancel{false};
};

// A read stopped by ImportProgress::cancel.
class ImportCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The import was cancelled."; }
};

}  // namespace bq::data

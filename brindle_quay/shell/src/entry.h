#pragma once

class QWidget;

namespace bq::app {

// Mounts the application's root view into the runner's window. Returns 0 on
// success, else a non-zero code after printing one sentence to stderr.
int attach(QWidget* host, int argc, const char* const* argv);

}  // namespace bq::app

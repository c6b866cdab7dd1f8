// The whole program's areas and default desk for these tests, named before any
// test runs.
#include <bq_program/program.h>

namespace {

[[maybe_unused]] const bool installed = (bq::program::install(), true);

}  // namespace

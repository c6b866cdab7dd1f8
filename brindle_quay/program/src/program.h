#pragma once
// The program's parts, named once for the entry point and for the tests that
// run the whole program: the areas whose screens the registry holds, in the
// order of the screen table, and the desk a controller starts with.

namespace bq::program {

// Sets the screen registry's areas and the controllers' default desk (the
// desktop's state). Call before the first controller or screen is made.
void install();

}  // namespace bq::program

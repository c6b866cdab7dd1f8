/* An engine library stand-in with technical-analysis exports: it adds nothing
 * itself but needs the engine stand-in and the technical-analysis stand-in, so
 * that every symbol looked up on its handle is found in one of the two. */
int fake_engine_with_ta(void) { return 1; }

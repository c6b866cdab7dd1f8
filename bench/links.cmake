# Per-benchmark link lines.
target_link_libraries(ta_bench PRIVATE brindlequay)

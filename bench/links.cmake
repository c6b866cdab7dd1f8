# Per-benchmark link lines.
target_link_libraries(core_bench PRIVATE bq_core)
target_link_libraries(ta_bench PRIVATE brindlequay)
target_link_libraries(data_bench PRIVATE bq_data)

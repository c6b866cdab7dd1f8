# Per-benchmark link lines (one target_link_libraries per benchmark).
target_link_libraries(data_bench PRIVATE bq_data)

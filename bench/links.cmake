# Per-benchmark link lines.
target_link_libraries(core_bench PRIVATE bq_core)
target_link_libraries(ta_bench PRIVATE brindlequay)
if(TARGET engine_bench)
  target_link_libraries(engine_bench PRIVATE brindlequay_internal)
  target_compile_options(engine_bench PRIVATE -O2)
  # QuantLib (Debian libquantlib0-dev) only for the side-by-side ratios.
  find_library(BQ_QUANTLIB QuantLib)
  if(BQ_QUANTLIB)
    target_link_libraries(engine_bench PRIVATE ${BQ_QUANTLIB})
    target_compile_definitions(engine_bench PRIVATE BQ_WITH_QUANTLIB)
  endif()
endif()
target_link_libraries(charts_bench PRIVATE bq_charts)

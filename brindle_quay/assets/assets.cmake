# The application's assets under bin/data/assets: the sample quote tables,
# written at build time by the deterministic generator in tools/samples.
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/samples ${CMAKE_BINARY_DIR}/tools/samples)
add_dependencies(bq_desktop bq_samples)

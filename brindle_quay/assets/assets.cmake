# The application's assets under bin/data/assets: the sample quote tables,
# written at build time by the deterministic generator in tools/samples.
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/samples ${CMAKE_BINARY_DIR}/tools/samples)
add_dependencies(brindle_quay bq_samples)
# Where the data folder code finds the assets when the program runs from the
# build tree without a data/assets folder beside it (tests).
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/desktop/data_folder.cpp PROPERTIES
  COMPILE_DEFINITIONS BQ_BUILD_ASSETS_DIR="${BQ_DATA_DIR}/assets")

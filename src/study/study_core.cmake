# pa_study_core: the study sources that read and write no file and need
# neither figures nor NetCDF. Where there is no OpenSSL (WebAssembly), its
# digests come from sha256.cpp, which a test checks against OpenSSL's.
set(PA_STUDY_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(pa_study_core STATIC
  ${PA_STUDY_DIR}/digest.cpp
  ${PA_STUDY_DIR}/sha256.cpp
  ${PA_STUDY_DIR}/seeds.cpp
  ${PA_STUDY_DIR}/number_text.cpp
  ${PA_STUDY_DIR}/csv.cpp
  ${PA_STUDY_DIR}/study_file.cpp
  ${PA_STUDY_DIR}/run_record.cpp
  ${PA_STUDY_DIR}/study_plan.cpp
  ${PA_STUDY_DIR}/study_tables.cpp
)
target_include_directories(pa_study_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pa_study_core PUBLIC pa_platform pa_run)
if(TARGET pa_series)
  target_link_libraries(pa_study_core PUBLIC pa_series)
else()
  # Without the series files: the grid of kept generations and the
  # recorder alone.
  target_sources(pa_study_core PRIVATE ${PROJECT_SOURCE_DIR}/src/series/run_series.cpp)
  target_compile_definitions(pa_study_core PRIVATE PA_SERIES_WITHOUT_FILES)
endif()

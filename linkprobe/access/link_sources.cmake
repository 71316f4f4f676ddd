# Chip type, link control and the cable status test: part of the same objects
# as the rest of the library.
target_sources(linkprobe_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/chip_type.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cable_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cable_test_tables.cpp)

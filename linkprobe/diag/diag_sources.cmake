# Diagnostics: part of the same objects as the adapter access.
target_sources(linkprobe_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/diag_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traffic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udp_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback_notation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_queries.cpp)

# Diagnostics: part of the same objects as the adapter access.
target_sources(linkprobe_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/traffic.cpp)

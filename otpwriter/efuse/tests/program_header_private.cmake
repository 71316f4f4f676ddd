cmake_minimum_required(VERSION 3.20)
# Fails when code outside the fuse's write layer can program the fuse: a file
# that includes the program operations' header (fuse_program.h) or calls them,
# other than the write layer (fuse_door.cpp), the protocol (fuse_access.cpp)
# and the protocol's own tests and benchmark; or a layer of otpwriter/ below
# the eFuse code that includes the fuse's writers (the layers run one way:
# core/ reaches no eFuse code, chip/ no writer of the fuse).
set(allowed
  otpwriter/efuse/fuse_access.cpp
  otpwriter/efuse/fuse_door.cpp
  otpwriter/efuse/tests/fuse_access_test.cpp
  otpwriter/efuse/tests/fuse_faults_test.cpp
  perf/fuse_bench.cpp)
set(found "")
set(count 0)
foreach(dir IN ITEMS otpwriter otptoolui linkprobe simdrv platform fuzz perf tools benches)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  foreach(src IN LISTS sources)
    math(EXPR count "${count} + 1")
    if(src IN_LIST allowed OR src STREQUAL "otpwriter/efuse/fuse_program.h")
      continue()
    endif()
    file(STRINGS "${ROOT}/${src}" lines
         REGEX "^[ \t]*#[ \t]*include.*fuse_program\\.h|(^|[^A-Za-z_])EFuseWrite(Dword|TableEx)?[ \t]*\\(")
    foreach(line IN LISTS lines)
      # Comments and message texts that name the operations are no calls.
      if(line MATCHES "^[ \t]*//" OR line MATCHES "\"[^\"]*EFuseWrite")
        continue()
      endif()
      string(APPEND found "${src}: ${line}\n")
    endforeach()
    if(src MATCHES "^otpwriter/core/" OR src MATCHES "^otpwriter/chip/")
      file(STRINGS "${ROOT}/${src}" includes REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS includes)
        if(line MATCHES "efuse/(fuse_records|fuse_door|fuse_dump|efuse_patch|nic_parser|program_efuse|key_region|fuse_ext_patch|record_clears)\\.h")
          string(APPEND found "${src}: ${line}\n")
        elseif(src MATCHES "^otpwriter/core/" AND line MATCHES "otpwriter/efuse/")
          string(APPEND found "${src}: ${line}\n")
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()
foreach(src IN LISTS allowed)
  if(NOT EXISTS "${ROOT}/${src}")
    message(FATAL_ERROR "allowed file ${src} is gone: update the list")
  endif()
endforeach()
if(count LESS 100)
  message(FATAL_ERROR "only ${count} sources found under ${ROOT}")
endif()
if(found)
  message(FATAL_ERROR "fuse programs outside the write layer, or layers that run up:\n${found}")
endif()
message(STATUS "${count} files: only the write layer programs the fuse")

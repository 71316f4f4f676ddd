# Install step of the station folder. The copied programs and libraries get
# the RUNPATH $ORIGIN in place of their build tree's (a library that needs
# none of the suite's keeps none) and, with --strip, lose their symbols and
# debug information. Then the dialog's settings and the chip CFG files, in
# the Windows text form the dialog and the tool read (CR LF); each is written
# whole under a temporary name and then put in place.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

foreach(binary IN LISTS qm_station_binaries)
  set(file "${root}/${binary}")
  # READ_ELF leaves a variable alone when the file lacks the entry.
  unset(runpath)
  unset(rpath)
  file(READ_ELF "${file}" RUNPATH runpath RPATH rpath CAPTURE_ERROR error)
  if(error)
    message(FATAL_ERROR "${file}: ${error}")
  endif()
  if(rpath)
    message(FATAL_ERROR "${file}: RPATH ${rpath}, the build writes RUNPATH")
  endif()
  if(runpath)
    string(REPLACE ";" ":" runpath "${runpath}")
    file(RPATH_CHANGE FILE "${file}" OLD_RPATH "${runpath}" NEW_RPATH "$ORIGIN")
  endif()
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND "${qm_station_strip}" "${file}" RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "cannot strip ${file}")
    endif()
  endif()
endforeach()
set(stems "$ENV{QM_STATION_STEMS}")
separate_arguments(stems UNIX_COMMAND "${stems}")
if(NOT stems)
  set(stems 7320BvA 7320BvB 7320E 7350B)
endif()

# A file of a working station is never written over: the chip CFG files and
# NodeID files hold the next MAC address and serial number, the settings the
# line's own choices. One that exists (under any case of its name, one file
# on Windows) is kept and named.
function(qm_station_write from to)
  get_filename_component(folder "${to}" DIRECTORY)
  get_filename_component(name "${to}" NAME)
  string(TOLOWER "${name}" lower)
  file(GLOB present LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  foreach(other IN LISTS present)
    string(TOLOWER "${other}" other_lower)
    if(other_lower STREQUAL lower)
      message(STATUS "Kept: ${folder}/${other}")
      return()
    endif()
  endforeach()
  file(READ "${qm_station_source}/${from}" text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${to}.tmp" "${text}")
  file(RENAME "${to}.tmp" "${to}")
  message(STATUS "Installing: ${to}")
endfunction()

qm_station_write(QmOtptoolUI.cfg "${root}/QmOtptoolUI.cfg")
foreach(stem IN LISTS stems)
  if(NOT stem MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "not a model stem: ${stem}")
  endif()
  # Each model's files: its defaults and a MAC range of its own (cfg/).
  foreach(medium EF EE)
    if(NOT EXISTS "${qm_station_source}/cfg/${medium}${stem}.CFG")
      message(FATAL_ERROR "no CFG file for model stem: ${stem}")
    endif()
  endforeach()
  qm_station_write(cfg/EF${stem}.CFG "${root}/${qm_station_arch}/EF${stem}.CFG")
  qm_station_write(cfg/EE${stem}.CFG "${root}/${qm_station_arch}/EE${stem}.CFG")
  if(stem STREQUAL "7330AP")
    qm_station_write(flash.CFG "${root}/${qm_station_arch}/7330APFL.CFG")
  endif()
endforeach()

# Install step of the station folder: the dialog's settings and the chip CFG
# files, in the Windows text form the dialog and the tool read (CR LF). Each
# file is written whole under a temporary name and then put in place.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stems "$ENV{QM_STATION_STEMS}")
separate_arguments(stems UNIX_COMMAND "${stems}")
if(NOT stems)
  set(stems 7320BvA 7320BvB 7320E 7350B)
endif()

function(qm_station_write from to)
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
  qm_station_write(chip.CFG "${root}/${qm_station_arch}/EF${stem}.CFG")
  qm_station_write(chip.CFG "${root}/${qm_station_arch}/EE${stem}.CFG")
  if(stem STREQUAL "7330AP")
    qm_station_write(flash.CFG "${root}/${qm_station_arch}/7330APFL.CFG")
  endif()
endforeach()

// Control commands of the running driver, one text line each, sent to the
// socket DEVDIR/.control (or with `qm-simdrv ctl --dir DEVDIR COMMAND...`).
// Every reply is one line: "ok" with an optional value, or "error REASON".
// NAME is a device object name or the adapter's 0-based bench index.
//
//   ping                              "ok" when the driver answers
//   list                              names of the present device objects
//   plug NAME                         the adapter arrives again (fresh driver state)
//   unplug NAME                       socket and .netclass entry removed, open
//                                     connection broken
//   fail NAME COUNT CODE [OID]        the next COUNT requests (those with OID, if
//                                     given) fail at once with Windows error CODE;
//                                     COUNT "always" = until cleared
//   pending NAME COUNT [WAITCODE]     the next COUNT requests complete as pending,
//                                     then done; with WAITCODE the wait fails
//   hang-at NAME K [US]               the request at index K from now is held as
//                                     by hang; with US the hold ends by itself
//                                     after US microseconds
//   late-at NAME K US                 as hang-at with US, the time spent on the
//                                     request's way to the chip: it serves the
//                                     request US late
//   hang NAME [COUNT|always]          the next COUNT requests (default: all) are
//                                     announced pending and held unanswered until
//                                     clear (then served), unplug (the wait fails
//                                     with 1167) or the driver's stop; `get NAME
//                                     held` counts those held now
//   remove-after NAME K               K more requests are served; the next one is
//                                     answered pending, then the device vanishes
//                                     (connection closed, socket removed)
//   short NAME COUNT BYTES            the next COUNT successful requests report a
//                                     byte count of BYTES
//   clear NAME                        drop every injected fault, let held requests go
//   latency US                        added to every request of every device
//   set NAME KEY VALUE                a bench model key at run time
//   get NAME KEY [WIDTH]              model state: registers (pla.XXXX, usb.XXXX,
//                                     mac.XXXX, pci.XX with WIDTH 1/2/4, default 4),
//                                     phy.PAGE.REG, phy.page, ocp.XXXX, macocp.XXXX,
//                                     pciephy.XX, usbio.XXXX, diag, pg, pg_enters,
//                                     pg_leaves, ext_dbg, ext_dbg_writes,
//                                     packet_filter, trigger_hw, trigger_hw_count,
//                                     nway_restarts, requests, clock_us (the
//                                     adapter's driver clock), pending_left
//                                     (requests still to complete as pending),
//                                     open, plugged,
//                                     phy_diag|phy_access|eri_access .starts/.ends/
//                                     .active, gphy_window_busy,
//                                     gphy_window_pending, link_forced,
//                                     link_polls, link_drops, cable_tests, and
//                                     every model key
//                                     fuse: fuse, fuse.XXX (logical byte),
//                                     fuse_commands, fuse_autoloads, fuse_eldo,
//                                     fuse_pending, fuse_key.N (hidden key
//                                     dword); ERI: eri.OOO.AAA
//   media-read NAME MEDIUM OFFSET LENGTH    bytes of a medium as hex
//   media-write NAME MEDIUM OFFSET HEX      change a medium (written back at once)
#pragma once

#include <string>

namespace simdrv {

class Driver;

std::string ExecuteControl(Driver& driver, const std::string& line);

}  // namespace simdrv

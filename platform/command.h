// The command interpreter as the standard library's system() reaches it. On
// this host no line is ever given to a shell: the stand-in records the exact
// line and plays the part of the few commands the tools give it.
//
// - QM_COMMAND_LOG: a file to which every line is appended (UTF-8, one line
//   each, "\n" after it).
// - QM_COMMAND_EXIT: exit codes taken in turn by the known commands
//   ("1,0,3"); after the list, and without it, 0.
// - Known commands: "netsh ..." and "powershell ..." (the exit code only), and
//   "chcp 437 & verifier /query > "PATH"", which with exit code 0 writes the
//   text of QM_VERIFIER_TEXT (when set) to PATH through the file layer. Every
//   other line exits 9009, as for a program that is not found.
// - With the simulated driver (QM_DEVICE_DIR), a netsh line that exits 0 sets
//   ("add address") or clears ("delete address" of that address, "set
//   address ... dhcp") the IPv4 address of the adapter whose connection it
//   names, and the
//   powershell statistics line writes "StatisticTmp.txt" (UTF-16LE, byte-order
//   mark, "ReceivedBroadcastPackets : N") with that adapter's counter.
//   QM_COMMAND_EFFECTS=0 leaves the driver and the file alone (tests that
//   bring their own statistics file).
#pragma once

#include <string>

namespace plat {

int RunCommandLine(const std::u16string& line);

namespace testing {
// Starts the exit codes of QM_COMMAND_EXIT from their beginning again.
void ResetCommandExits();
}  // namespace testing

}  // namespace plat

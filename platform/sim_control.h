// The control line of the simulated driver (DEVDIR/.control, DEVDIR being
// QM_DEVICE_DIR), for the host facts that the driver answers on this host: the
// device-console restart and the adapters' connection status.
#pragma once

#include <string>

namespace plat {

// Sends one command line and reads the one-line reply ("ok ..." or
// "error ..."), without its line end. False when the driver cannot be reached.
bool SimControl(const std::string& command, std::string* reply);
// The same for the driver serving the device folder `deviceDir`.
bool SimControlAt(const std::string& deviceDir, const std::string& command, std::string* reply);

}  // namespace plat

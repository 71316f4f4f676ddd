// A stand-in for the console tool in runner tests. It appends one record per
// start to "fake_tool.calls" beside itself: the current folder, each argument
// in brackets, and what standard input held ("stdin=EOF" when it was at its
// end). Its behaviour comes from "fake_tool.cfg" beside it:
//   log=PATH    copy PATH to "otptool.log" in the current folder
//   hang=PATH   do not end until PATH exists (at most 60 s)
// Without a log line it writes no log.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path self = fs::absolute(argv[0]);
  const fs::path folder = self.parent_path();
  std::string log, hang;
  std::ifstream cfg(folder / "fake_tool.cfg");
  for (std::string line; std::getline(cfg, line);) {
    if (line.rfind("log=", 0) == 0) log = line.substr(4);
    if (line.rfind("hang=", 0) == 0) hang = line.substr(5);
  }
  std::ostringstream record;
  record << fs::current_path().string() << '\t' << self.filename().string();
  for (int i = 1; i < argc; ++i) record << "\t[" << argv[i] << ']';
  char c;
  ssize_t n = ::read(STDIN_FILENO, &c, 1);
  record << (n == 0 ? "\tstdin=EOF" : "\tstdin=DATA") << '\n';
  std::ofstream(folder / "fake_tool.calls", std::ios::app) << record.str();
  if (!log.empty()) fs::copy_file(log, "otptool.log", fs::copy_options::overwrite_existing);
  if (!hang.empty()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(hang) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

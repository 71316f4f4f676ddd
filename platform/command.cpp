/*
 * Plays the part of a command interpreter without starting a shell. RunCommandLine converts the
 * line to UTF-8, records it, then matches it by its leading text. A recognised line takes the next
 * configured exit code, and only a code of 0 lets it write a file or change the simulated driver.
 * The settings come from environment variables read again on each call, while the position in the
 * exit code list is process-wide state behind g_mu.
 */
#include "platform/command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/sim_control.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

namespace plat {
namespace {

constexpr int kNotFound = 9009;
// Ends with the opening quote of the output path, so whatever follows it, less the closing quote,
// is the path.
constexpr std::string_view kVerifierQuery = "chcp 437 & verifier /query > \"";

std::mutex g_mu;
std::size_t g_nextExit = 0;

// Skips g_nextExit fields from the front of the list on each call. With "1,0,3" and g_nextExit at
// 1, "1," is dropped, rest is "0,3" and the result is 0. Once the list is used up the position
// stays put.
int NextExitCode() {
  const char* list = std::getenv("QM_COMMAND_EXIT");
  std::lock_guard<std::mutex> lock(g_mu);
  if (!list) return 0;
  std::string_view rest(list);
  for (std::size_t i = 0; i < g_nextExit && !rest.empty(); ++i) {
    const std::size_t comma = rest.find(',');
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (rest.empty()) return 0;
  ++g_nextExit;
  return std::atoi(std::string(rest.substr(0, rest.find(','))).c_str());
}

void Record(const std::string& line) {
  const char* log = std::getenv("QM_COMMAND_LOG");
  if (!log) return;
  // Held across open, write and close, so lines from several threads do not mix.
  std::lock_guard<std::mutex> lock(g_mu);
  if (std::FILE* f = std::fopen(log, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The simulated driver's adapter whose connection carries `name`; -1 when none.
int AdapterByConnection(const std::string& name) {
  for (int i = 0; i < 64; ++i) {
    std::string reply;
    // Adapter indexes are taken to have no gaps: the first one without an "ok " reply ends the
    // search.
    if (!SimControl("get " + std::to_string(i) + " conn_name", &reply) || reply.rfind("ok ", 0) != 0) return -1;
    if (reply.substr(3) == name) return i;
  }
  return -1;
}

// The quoted name after `prefix` up to the next '"'.
std::optional<std::string> QuotedAfter(const std::string& line, std::string_view prefix) {
  if (!StartsWith(line, prefix)) return std::nullopt;
  const std::size_t end = line.find('"', prefix.size());
  if (end == std::string::npos) return std::nullopt;
  return line.substr(prefix.size(), end - prefix.size());
}

// What a successful netsh or powershell line changes in the simulated
// driver: the adapter's IPv4 address, and the statistics file with its
// received-broadcast counter (UTF-16LE with its byte-order mark, as the
// redirection writes it).
void Effects(const std::string& line) {
  std::string reply;
  constexpr std::string_view kAdd = "netsh interface ip add address \"";
  if (auto name = QuotedAfter(line, kAdd)) {
    const int adapter = AdapterByConnection(*name);
    // The 2 covers the closing quote and the space after it. The min keeps substr from throwing
    // when the line ends at the quote.
    const std::string address = line.substr(std::min(line.size(), kAdd.size() + name->size() + 2));
    if (adapter >= 0) SimControl("set " + std::to_string(adapter) + " ipv4 " + address, &reply);
    return;
  }
  // Deleting removes that address only; DHCP takes the static one away.
  constexpr std::string_view kDelete = "netsh interface ip delete address \"";
  constexpr std::string_view kDhcp = "netsh interface ip set address \"";
  const bool deleting = StartsWith(line, kDelete);
  if (auto name = QuotedAfter(line, deleting ? kDelete : kDhcp)) {
    const int adapter = AdapterByConnection(*name);
    if (adapter < 0) return;
    const std::string index = std::to_string(adapter);
    if (deleting) {
      const std::string address = line.substr(std::min(line.size(), kDelete.size() + name->size() + 2));
      // The reply must equal the address text exactly, otherwise the adapter keeps its address.
      if (!SimControl("get " + index + " ipv4", &reply) || reply != "ok " + address) return;
    }
    SimControl("set " + index + " ipv4 none", &reply);
    return;
  }
  constexpr std::string_view kStatistics = "powershell -command \"&{Get-NetAdapterStatistics -Name \\\"";
  if (auto name = QuotedAfter(line, kStatistics)) {
    if (!name->empty() && name->back() == '\\') name->pop_back();
    const int adapter = AdapterByConnection(*name);
    std::string count;
    if (adapter < 0 || !SimControl("get " + std::to_string(adapter) + " broadcast_frames_rcv", &count) ||
        count.rfind("ok ", 0) != 0)
      return;
    const std::u16string text = u"\r\n\r\nReceivedBroadcastPackets : " + Utf8ToUtf16(count.substr(3)) + u"\r\n\r\n\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
      // Low byte first, to match the FF FE mark: 'R' (U+0052) becomes 52 00.
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    WriteFileAtomically("StatisticTmp.txt", bytes, false);
  }
}

}  // namespace

int RunCommandLine(const std::u16string& wide) {
  const std::string line = Utf16ToUtf8(wide);
  Record(line);
  // The size check demands a path of at least one character besides the closing quote.
  if (StartsWith(line, kVerifierQuery) && line.size() > kVerifierQuery.size() + 1 && line.back() == '"') {
    const int code = NextExitCode();
    const char* text = std::getenv("QM_VERIFIER_TEXT");
    if (code == 0 && text) {
      const std::string path = line.substr(kVerifierQuery.size(), line.size() - kVerifierQuery.size() - 1);
      if (!WriteFileAtomically(path, text, true)) return 1;
    }
    return code;
  }
  if (StartsWith(line, "netsh ") || StartsWith(line, "powershell ")) {
    const int code = NextExitCode();
    const char* effects = std::getenv("QM_COMMAND_EFFECTS");
    // Only the exact value "0" turns the effects off; unset or other text leaves them on.
    if (code == 0 && std::getenv("QM_DEVICE_DIR") && !(effects && std::string_view(effects) == "0")) Effects(line);
    return code;
  }
  // An unknown line has been recorded by now but uses up no exit code.
  return kNotFound;
}

namespace testing {
void ResetCommandExits() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_nextExit = 0;
}
}  // namespace testing

}  // namespace plat

#include "platform/command.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/textfile.h"
#include "platform/utf16.h"

namespace plat {
namespace {

constexpr int kNotFound = 9009;
constexpr std::string_view kVerifierQuery = "chcp 437 & verifier /query > \"";

std::mutex g_mu;
std::size_t g_nextExit = 0;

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
  std::lock_guard<std::mutex> lock(g_mu);
  if (std::FILE* f = std::fopen(log, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

int RunCommandLine(const std::u16string& wide) {
  const std::string line = Utf16ToUtf8(wide);
  Record(line);
  if (StartsWith(line, kVerifierQuery) && line.size() > kVerifierQuery.size() + 1 && line.back() == '"') {
    const int code = NextExitCode();
    const char* text = std::getenv("QM_VERIFIER_TEXT");
    if (code == 0 && text) {
      const std::string path = line.substr(kVerifierQuery.size(), line.size() - kVerifierQuery.size() - 1);
      if (!WriteFileAtomically(path, text, true)) return 1;
    }
    return code;
  }
  if (StartsWith(line, "netsh ") || StartsWith(line, "powershell ")) return NextExitCode();
  return kNotFound;
}

namespace testing {
void ResetCommandExits() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_nextExit = 0;
}
}  // namespace testing

}  // namespace plat

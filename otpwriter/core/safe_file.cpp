#include "otpwriter/core/safe_file.h"

#include <atomic>
#include <cstdio>

#include "platform/filelock.h"

namespace otp {
namespace {

std::atomic<testing::SafeWriteFaultHook> g_faultHook{nullptr};

bool Crash(std::string_view fileName, SafeWriteStep step) {
  testing::SafeWriteFaultHook hook = g_faultHook.load();
  return hook && hook(fileName, step);
}

}  // namespace

namespace testing {
void SetSafeWriteFaultHook(SafeWriteFaultHook hook) { g_faultHook.store(hook); }
}  // namespace testing

bool ReplaceFileSafely(std::string_view fileName, std::string_view bytes) {
  if (Crash(fileName, SafeWriteStep::CreateTemp)) return false;
  std::string temp;
  std::FILE* f = plat::CreateTempFileBeside(fileName, temp);
  if (!f) return false;
  auto fail = [&](bool close) {
    if (close) std::fclose(f);
    plat::RemoveTempFile(temp);
    return false;
  };
  if (Crash(fileName, SafeWriteStep::WriteTemp)) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return fail(true);
  if (Crash(fileName, SafeWriteStep::FlushTemp)) return false;
  if (!plat::FlushFileToDisk(f)) return fail(true);
  if (Crash(fileName, SafeWriteStep::CloseTemp)) return false;
  if (std::fclose(f) != 0) return fail(false);
  if (Crash(fileName, SafeWriteStep::Rename)) return false;
  if (!plat::ReplaceWithTemp(temp, fileName)) return fail(false);
  if (Crash(fileName, SafeWriteStep::FlushFolder)) return false;
  return plat::FlushFolderOf(fileName);
}

std::string ToTextModeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string FromTextModeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.push_back(bytes[i]);
  }
  return out;
}

}  // namespace otp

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

SafeFileWriter::~SafeFileWriter() { Abandon(); }

void SafeFileWriter::Abandon() {
  if (stopped_) return;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) plat::RemoveTempFile(temp_);
  temp_.clear();
  hold_.Release();
}

bool SafeFileWriter::Begin(std::string_view fileName) {
  Abandon();
  fileName_.assign(fileName);
  if (Crash(fileName, SafeWriteStep::CreateTemp)) return !(stopped_ = true);
  // The rename must be able to take the name: a folder or a file marked
  // read-only there fails now, before the caller produces the content.
  if (plat::ExamineFilePlace(fileName, nullptr) == plat::FilePlace::kNotReplaceable) return false;
  plat::RemoveStaleTempFilesOf(fileName);
  file_ = plat::CreateTempFileBeside(fileName, temp_);
  if (!file_) temp_.clear();
  return file_ != nullptr;
}

bool SafeFileWriter::Commit(std::string_view bytes) {
  if (!file_ || stopped_) return false;
  auto stop = [&] {
    // As if the process died here: what is on disk stays, and the system
    // drops what the process held (its streams, the temporary file's lock).
    stopped_ = true;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    hold_.Release();
    return false;
  };
  if (Crash(fileName_, SafeWriteStep::WriteTemp)) return stop();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return false;
  if (Crash(fileName_, SafeWriteStep::FlushTemp)) return stop();
  if (!plat::FlushFileToDisk(file_)) return false;
  if (Crash(fileName_, SafeWriteStep::CloseTemp)) return stop();
  // Still locked after the close, up to the rename: no other process's sweep
  // takes it for a killed writer's file.
  if (!hold_.Take(file_)) return false;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return false;
  if (Crash(fileName_, SafeWriteStep::Rename)) return stop();
  if (!plat::ReplaceWithTemp(temp_, fileName_)) return false;
  temp_.clear();
  hold_.Release();
  if (Crash(fileName_, SafeWriteStep::FlushFolder)) return stop();
  return plat::FlushFolderOf(fileName_);
}

bool SafeFileWriter::Rehearse(std::string_view bytes) {
  const bool ok = Reserve(bytes);
  Abandon();
  return ok;
}

bool SafeFileWriter::Reserve(std::string_view bytes) {
  if (!file_ || stopped_) return false;
  const bool ok = (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) &&
                  plat::FlushFileToDisk(file_);
  if (!ok) Abandon();
  return ok;
}

bool ReplaceFileSafely(std::string_view fileName, std::string_view bytes) {
  SafeFileWriter writer;
  return writer.Begin(fileName) && writer.Commit(bytes);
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

#include "otpwriter/core/print.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "platform/utf16.h"
#include "platform/wformat.h"

namespace otp {
namespace {

std::atomic<std::FILE*> g_console{nullptr};

// Each thread formats into its own storage: the main thread and parallel
// workers print at the same time.
thread_local char t_narrow[kPrintBufferSize];
thread_local char16_t t_wide[kPrintBufferSize];

// Whole lines. A thread's text goes out only up to its last line end, in one
// write under one lock shared by every stream; the rest of a line waits in the
// thread's own buffer for that stream until a later print of the thread ends
// the line. So a line that a caller prints in pieces ("This is ", the model,
// "\n") reaches the console and the log whole, never with another thread's
// text inside it.
std::mutex g_writeLock;

struct PendingLine {
  std::FILE* stream;
  std::string text;
};
thread_local std::vector<PendingLine> t_pending;

// A line longer than this is no line anyone parses: it goes out as it is.
constexpr std::size_t kPendingLimit = 4096;

void WriteLocked(std::FILE* stream, std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> hold(g_writeLock);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

void Emit(std::FILE* stream, std::string_view bytes) {
  if (!stream || bytes.empty()) return;
  auto it = std::find_if(t_pending.begin(), t_pending.end(), [&](const PendingLine& p) { return p.stream == stream; });
  const std::size_t end = bytes.rfind('\n');
  if (end == std::string_view::npos) {
    if (it == t_pending.end()) {
      t_pending.push_back({stream, std::string(bytes)});
      it = t_pending.end() - 1;
    } else {
      it->text.append(bytes);
    }
    if (it->text.size() >= kPendingLimit) {
      WriteLocked(stream, it->text);
      t_pending.erase(it);
    }
    return;
  }
  std::string out;
  if (it != t_pending.end()) out = std::move(it->text);
  out.append(bytes.substr(0, end + 1));
  WriteLocked(stream, out);
  const std::string_view rest = bytes.substr(end + 1);
  if (rest.empty()) {
    if (it != t_pending.end()) t_pending.erase(it);
  } else if (it != t_pending.end()) {
    it->text.assign(rest);
  } else {
    t_pending.push_back({stream, std::string(rest)});
  }
}

void WriteNarrow(std::FILE* stream, const char* format, va_list args) {
  std::size_t n = plat::VFormatNarrow(t_narrow, kPrintBufferSize, format, args);
  Emit(stream, std::string_view(t_narrow, n));
}

void WriteWide(std::FILE* stream, const char16_t* format, va_list args) {
  std::size_t n = plat::VFormatWide(t_wide, kPrintBufferSize, format, args);
  Emit(stream, plat::Utf16ToUtf8(std::u16string_view(t_wide, n)));
}

}  // namespace

void FlushPrints(std::FILE* stream) {
  for (auto it = t_pending.begin(); it != t_pending.end();) {
    if (stream && it->stream != stream) {
      ++it;
      continue;
    }
    WriteLocked(it->stream, it->text);
    it = t_pending.erase(it);
  }
}

void SetConsoleStream(std::FILE* stream) { g_console.store(stream); }

std::FILE* ConsoleStream() {
  std::FILE* s = g_console.load();
  return s ? s : stdout;
}

bool PrintGatePasses(const QmIoRequest* io, std::uint32_t mask, bool toLog, const std::FILE* stream) {
  if (toLog && !stream) return false;
  if (io && (mask & io->MsgMask) == 0) return false;
  return true;
}

void PrintMsg(const QmIoRequest* io, std::uint32_t mask, const char* format, ...) {
  if (!PrintGatePasses(io, mask, false, nullptr) || !format) return;
  va_list args;
  va_start(args, format);
  WriteNarrow(ConsoleStream(), format, args);
  va_end(args);
}

void PrintMsgToLog(const QmIoRequest* io, std::uint32_t mask, std::FILE* stream, const char* format, ...) {
  if (!PrintGatePasses(io, mask, true, stream) || !format) return;
  va_list args;
  va_start(args, format);
  WriteNarrow(stream, format, args);
  va_end(args);
}

void PrintMsgW(const QmIoRequest* io, std::uint32_t mask, const char16_t* format, ...) {
  if (!PrintGatePasses(io, mask, false, nullptr) || !format) return;
  va_list args;
  va_start(args, format);
  WriteWide(ConsoleStream(), format, args);
  va_end(args);
}

void PrintMsgToLogW(const QmIoRequest* io, std::uint32_t mask, std::FILE* stream, const char16_t* format, ...) {
  if (!PrintGatePasses(io, mask, true, stream) || !format) return;
  va_list args;
  va_start(args, format);
  WriteWide(stream, format, args);
  va_end(args);
}

void SetConsoleColor(std::uint16_t attribute) {
  std::FILE* console = ConsoleStream();
  if (console != stdout) std::fflush(console);
  plat::SetConsoleTextAttribute(attribute);
}

void PrintMemoryDump(const QmIoRequest* io) {
  if (!io) return;
  PrintMsg(io, kMsgDump, "PrintMemoryDump...\n");
  PrintMsgToLog(io, kMsgDump, io->LogStream, "PrintMemoryDump...\n");
  PrintMsg(io, kMsgDump, "pQmIoRequest = 0x%p, size = %X\n", static_cast<const void*>(io),
           static_cast<unsigned>(sizeof(QmIoRequest)));
  PrintMsgToLog(io, kMsgDump, io->LogStream, "pQmIoRequest = 0x%p, size = %X\n", static_cast<const void*>(io),
                static_cast<unsigned>(sizeof(QmIoRequest)));
  PrintMsg(io, kMsgDump, "\n");
  PrintMsgToLog(io, kMsgDump, io->LogStream, "\n");
  if (!PrintGatePasses(io, kMsgDump, false, nullptr)) return;
  // Sixteen bytes to a line; the newline goes before a byte, so the dump ends
  // with the last byte.
  static const char kHex[] = "0123456789ABCDEF";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(io);
  char line[1 + 16 * 3];
  for (std::size_t i = 0; i < sizeof(QmIoRequest); i += 16) {
    std::size_t n = 0;
    if (i != 0) line[n++] = '\n';
    for (std::size_t k = i; k < i + 16 && k < sizeof(QmIoRequest); ++k) {
      line[n++] = kHex[bytes[k] >> 4];
      line[n++] = kHex[bytes[k] & 0x0F];
      line[n++] = ' ';
    }
    Emit(ConsoleStream(), std::string_view(line, n));
    if (io->LogStream) Emit(io->LogStream, std::string_view(line, n));
  }
  // The dump ends with its last byte: it is a whole piece of output.
  FlushPrints(ConsoleStream());
  if (io->LogStream) FlushPrints(io->LogStream);
}

int ConsoleCtrlHandler(std::uint32_t controlType) {
  switch (controlType) {
    case plat::kCtrlCEvent:
    case plat::kCtrlBreakEvent:
    case plat::kCtrlCloseEvent:
    case plat::kCtrlLogoffEvent:
    case plat::kCtrlShutdownEvent:
      SetConsoleColor(kColorError);
      PrintMsg(nullptr, kMsgAlways, "Could not stop Otptool by this way!!!\n");
      SetConsoleColor(kColorNormal);
      std::fflush(ConsoleStream());
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace otp

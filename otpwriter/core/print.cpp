#include "otpwriter/core/print.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "platform/system.h"
#include "platform/wformat.h"

namespace otp {
namespace {

std::atomic<std::FILE*> g_console{nullptr};

// Each thread formats into its own storage: the main thread and parallel
// workers print at the same time without a lock.
thread_local char t_narrow[kPrintBufferSize];
thread_local char16_t t_wide[kPrintBufferSize];

void WriteNarrow(std::FILE* stream, const char* format, va_list args) {
  std::size_t n = plat::VFormatNarrow(t_narrow, kPrintBufferSize, format, args);
  std::fwrite(t_narrow, 1, n, stream);
}

void WriteWide(std::FILE* stream, const char16_t* format, va_list args) {
  std::size_t n = plat::VFormatWide(t_wide, kPrintBufferSize, format, args);
  plat::WriteWide(stream, t_wide, n);
}

}  // namespace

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
    std::fwrite(line, 1, n, ConsoleStream());
    if (io->LogStream) std::fwrite(line, 1, n, io->LogStream);
  }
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

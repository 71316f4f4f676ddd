// The two prints of one message: console, then the run record's log stream,
// with the same mask and text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "otpwriter/core/print.h"

namespace otp {

template <typename... A>
void Say(const QmIoRequest* io, std::uint32_t mask, const char* format, A... args) {
  PrintMsg(io, mask, format, args...);
  PrintMsgToLog(io, mask, io->LogStream, format, args...);
}

// The console line in a colour and white again after it, then the log line.
template <typename... A>
void SayColored(const QmIoRequest* io, std::uint32_t mask, std::uint16_t color, const char* format, A... args) {
  SetConsoleColor(color);
  PrintMsg(io, mask, format, args...);
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, mask, io->LogStream, format, args...);
}

// Text of any length, console then log, in pieces the print buffer holds
// whole: a dump line or a record's bytes are never cut at the buffer.
inline void SayLong(const QmIoRequest* io, std::uint32_t mask, std::string_view text) {
  constexpr std::size_t kPiece = kPrintBufferSize / 2;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::string piece(text.substr(at, kPiece));
    Say(io, mask, "%s", piece.c_str());
  }
}

}  // namespace otp

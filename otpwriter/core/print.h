// Console and log output of Otpwriter.
//
// Callers print each message twice, console then log, with the same mask and
// text. A message passes when no run record is given or when its mask shares a
// bit with the record's MsgMask; a log print without a stream prints nothing.
// Text is formatted with the Windows meaning of the conversions (platform/
// wformat.h) into a 200-character buffer of the calling thread: longer text is
// cut there, never written past it. Output goes out in whole lines: one write
// under one lock per line, however many prints made the line (see print.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "otpwriter/core/run_record.h"

namespace otp {

inline constexpr std::size_t kPrintBufferSize = 200;

// Console colours.
inline constexpr std::uint16_t kColorError = 4;
inline constexpr std::uint16_t kColorWarning = 6;
inline constexpr std::uint16_t kColorResult = 12;
inline constexpr std::uint16_t kColorSuccess = 14;
inline constexpr std::uint16_t kColorNormal = 15;

void PrintMsg(const QmIoRequest* io, std::uint32_t mask, const char* format, ...);
void PrintMsgToLog(const QmIoRequest* io, std::uint32_t mask, std::FILE* stream, const char* format, ...);
void PrintMsgW(const QmIoRequest* io, std::uint32_t mask, const char16_t* format, ...);
void PrintMsgToLogW(const QmIoRequest* io, std::uint32_t mask, std::FILE* stream, const char16_t* format, ...);

// Whether a message of `mask` passes the gate of `io` for `stream` (the console
// when `toLog` is false).
bool PrintGatePasses(const QmIoRequest* io, std::uint32_t mask, bool toLog, const std::FILE* stream);

// Writes out the calling thread's unfinished line for `stream` (every stream
// when nullptr). Called before a stream is closed or read back, and by a
// thread before it ends.
void FlushPrints(std::FILE* stream = nullptr);

// Where the console prints go; standard output unless a test redirects them.
void SetConsoleStream(std::FILE* stream);
std::FILE* ConsoleStream();

void SetConsoleColor(std::uint16_t attribute);

// Hex dump of the whole run record (mask 0x40, console and log).
void PrintMemoryDump(const QmIoRequest* io);

// Registered for the console control events: refuses to end the run.
int ConsoleCtrlHandler(std::uint32_t controlType);

}  // namespace otp

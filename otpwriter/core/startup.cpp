#include "otpwriter/core/startup.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "otpwriter/core/args.h"
#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/hex_text.h"
#include "otpwriter/core/print.h"
#include "otpwriter/core/text_util.h"
#include "platform/filelock.h"
#include "platform/host.h"
#include "platform/station_ledger.h"
#include "platform/system.h"
#include "platform/textfile.h"
#include "platform/utf16.h"

namespace otp {
namespace {

constexpr std::size_t Length(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Banner lines stand between two asterisks in a frame 73 characters wide.
constexpr const char16_t* kQuelmarBanner = u"     Quelmar USB FE/GbE/2.5GbE Family Ethernet Controller              ";
constexpr const char16_t* kQuelmarNotice = u"     (c) 2023 Quelmar Semiconductor Corp. All rights reserved.         ";
constexpr const char16_t* kCorvoBanner = u"     Tolvan 2.5 Gigabit Family Ethernet Controller                     ";
constexpr const char16_t* kCorvoNotice = u"     (c) 2023 Corvo Networks Inc. All rights reserved.                 ";
static_assert(Length(kQuelmarBanner) == 71 && Length(kQuelmarNotice) == 71);
static_assert(Length(kCorvoBanner) == 71 && Length(kCorvoNotice) == 71);

constexpr const char* kStarLine = "*************************************************************************";
static_assert(std::char_traits<char>::length(kStarLine) == 73);

char16_t Upper(char16_t ch) { return (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - 32) : ch; }

// `count` characters of `text` from `start` equal `word` without regard to case.
bool MatchesAt(const char16_t* text, std::size_t length, std::size_t start, const char16_t* word) {
  std::size_t count = Length(word);
  if (start + count > length) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (Upper(text[start + i]) != Upper(word[i])) return false;
  return true;
}

bool AnyArgumentIsLog(int argc, char16_t** argv) {
  for (int i = 1; i < argc; ++i)
    if (EqualsIgnoreCase(argv[i], u"/log")) return true;
  return false;
}

void PrintBoth(QmIoRequest* io, std::uint32_t mask, const char* text) {
  PrintMsg(io, mask, "%s", text);
  PrintMsgToLog(io, mask, io->LogStream, "%s", text);
}

// An error message: colour 4 on the console, then the same text in the log.
void PrintError(QmIoRequest* io, std::uint32_t mask, const char* text) {
  SetConsoleColor(kColorError);
  PrintMsg(io, mask, "%s", text);
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, mask, io->LogStream, "%s", text);
}

void PrintBanner(QmIoRequest* io) {
  PrintMsg(nullptr, kMsgAlways, "\n");
  PrintMsg(nullptr, kMsgAlways, "%s\n", kStarLine);
  PrintMsg(nullptr, kMsgAlways, "*           EFUSE/EEPROM/FLASH Programming Utility for                  *\n");
  PrintMsgW(nullptr, kMsgAlways, u"*%s*\n", io->BannerLine);
  PrintMsgW(nullptr, kMsgAlways, u"*\tVersion : v%s\t\t\t\t\t\t*\n", kToolVersion);
  PrintMsgW(nullptr, kMsgAlways, u"*%s*\n", io->NoticeLine);
  PrintMsg(nullptr, kMsgAlways, "%s\n", kStarLine);
  PrintMsgW(nullptr, kMsgAlways, u"%s, %s, v%s,%s", io->BrandName, io->ExeName, kToolVersion, kToolDate);
  PrintMsgToLogW(nullptr, kMsgAlways, io->LogStream, u"%s, %s, v%s,%s", io->BrandName, io->ExeName, kToolVersion,
                 kToolDate);
  PrintMsg(nullptr, kMsgAlways, "\n\n");
  PrintMsgToLog(nullptr, kMsgAlways, io->LogStream, "\n\n");
}

struct RunRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// Set once an adapter's job has ended in this run (NoteBoardJobEnded).
std::atomic<bool> g_boardJobEnded{false};

// The marks of MarkNodeIdOfThisRun left by a run that was cut off: each
// NODEID the ledger holds (its entry was made) is named, on the console and
// in the log; a line of the lock file that is no mark is named too, and the
// marks beside it still are.
void NameNodeIdsOfACutRun(std::FILE* log) {
  auto say = [log](const char* line) {
    SetConsoleColor(kColorWarning);
    PrintMsg(nullptr, kMsgAlways, "%s\n", line);
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(nullptr, kMsgAlways, log, "%s\n", line);
  };
  char line[96];
  std::vector<std::uint64_t> marked;
  std::size_t badLine = 0;
  if (!plat::ReadStationLedgerMarks(kLockFileName, &marked, &badLine) || (marked.empty() && badLine == 0)) return;
  if (badLine) {
    std::snprintf(line, sizeof line, "%s line %zu is no NODEID mark, it is passed over", kLockFileName, badLine);
    say(line);
  }
  for (const std::uint64_t id : marked) {
    bool held = false;
    std::size_t ledgerBad = 0;
    if (!plat::StationLedgerHas(plat::kStationLedgerName, id, &held, &ledgerBad) || !held) continue;
    char text[24];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", static_cast<unsigned>(id >> 40 & 0xFF),
                  static_cast<unsigned>(id >> 32 & 0xFF), static_cast<unsigned>(id >> 24 & 0xFF),
                  static_cast<unsigned>(id >> 16 & 0xFF), static_cast<unsigned>(id >> 8 & 0xFF),
                  static_cast<unsigned>(id & 0xFF));
    std::snprintf(line, sizeof line, "NODEID %s was handed out by a run that was cut off, it is spent", text);
    say(line);
  }
  plat::FlushFileToDisk(log);
}

// At the run's end (any return after the lock is held, not a kill): the
// lock file's marks go once an adapter's job has ended in this run. A run
// that ran no job (a scan, a refused command line) leaves a cut run's marks,
// so that they are named again until a job of the board is done. `path` is
// the lock file's host path, as the exit sequence leaves the tool's folder.
class RunMarksCleared {
 public:
  explicit RunMarksCleared(const std::string& path) {
    std::error_code ec;
    path_ = std::filesystem::absolute(path, ec).string();
  }
  ~RunMarksCleared() {
    std::error_code ec;
    if (g_boardJobEnded && std::filesystem::file_size(path_, ec) > 0 && !ec) std::filesystem::resize_file(path_, 0, ec);
  }
  RunMarksCleared(const RunMarksCleared&) = delete;
  RunMarksCleared& operator=(const RunMarksCleared&) = delete;

 private:
  std::string path_;
};

// The exit sequence: dump, log closed, result slots and lines, record freed,
// folder restored. Returns the exit code.
int ExitRun(QmIoRequest* io, PG_Status code, RunRange range, const std::string& savedFolder, const RunSteps& steps) {
  // Every adapter that is still open is let go, diagnostic mode first: the
  // direct register commands, adapters a run never reached and jobs that
  // ended early leave theirs open, and the driver would keep diagnostic mode
  // on after the process is gone.
  const std::uint32_t found = io->NicCount < kMaxAdapters ? io->NicCount : static_cast<std::uint32_t>(kMaxAdapters);
  for (std::uint32_t i = 0; i < found; ++i)
    if (io->Adapter[i].DiagOn || io->Adapter[i].HandleOpen) steps.ReleaseAdapter(io, &io->Adapter[i]);
  FlushPrints();
  const std::uint32_t count = io->NicCount < kMaxAdapters ? io->NicCount : static_cast<std::uint32_t>(kMaxAdapters);
  if ((io->MsgMask & kMsgDump) && !io->ParallelRun) {
    bool anyResult = code != E_PG_SUCCESS;
    for (std::uint32_t i = 0; i < count; ++i) anyResult = anyResult || io->ResultCode[i] != 0;
    if (anyResult) PrintMemoryDump(io);
  }
  if (io->LogStream) {
    int closed = std::fclose(io->LogStream);
    io->LogStream = nullptr;
    if (closed != 0) {
      SetConsoleColor(kColorError);
      PrintMsg(nullptr, kMsgAlways, "The file '%s' was not closed\n", kLogFileName);
      SetConsoleColor(kColorNormal);
    }
  }
  if (code != E_PG_SUCCESS) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (io->ResultCode[i] == 0) io->ResultCode[i] = code;
    if (count == 0 && io->ResultCode[0] == 0) io->ResultCode[0] = code;
  }
  if (io->LogResults) {
    if (std::FILE* log = plat::OpenFile(kLogFileName, "a+")) {
      if (count != 0) {
        const std::uint32_t end = range.end < count ? range.end : count;
        for (std::uint32_t i = range.first; i < end; ++i)
          PrintMsgToLog(nullptr, kMsgAlways, log, "\n#%02X Result = 0x%02X", i, io->ResultCode[i]);
      } else {
        // An adapter lost while the adapters were searched: the line is its own.
        const std::uint32_t lost = io->LostAdapterSlot;
        const std::uint32_t slot = lost > 0 && lost <= kMaxAdapters ? lost - 1 : 0u;
        PrintMsgToLog(nullptr, kMsgAlways, log, "\n#%02X Result = 0x%02X", slot, io->ResultCode[0]);
      }
      PrintMsgToLog(nullptr, kMsgAlways, log, "\n%s\n\n", kStarLine);
      FlushPrints(log);
      std::fclose(log);
    }
  }
  std::free(io);
  FlushPrints();
  plat::SetCurrentDirectory(savedFolder);
  return static_cast<int>(code);
}

}  // namespace

PG_Status SelectBrandByExeName(QmIoRequest* io, const char16_t* firstArgument) {
  const char16_t* name = firstArgument ? firstArgument : u"";
  std::size_t length = plat::U16Length(name, SIZE_MAX / 4);
  for (std::size_t i = 0; i < length; ++i)
    if (firstArgument[i] == u'\\' || firstArgument[i] == u'/') name = firstArgument + i + 1;
  std::size_t nameLength = plat::U16Length(name, kMaxPath - 1);
  std::memset(io->ExeName, 0, sizeof io->ExeName);
  std::memcpy(io->ExeName, name, nameLength * sizeof(char16_t));

  io->MpBuild = MatchesAt(io->ExeName, nameLength, 0, u"es") ? 0 : 1;
  const bool oem = MatchesAt(io->ExeName, nameLength, 0, u"CORVO") || MatchesAt(io->ExeName, nameLength, 2, u"CORVO") ||
                   MatchesAt(io->ExeName, nameLength, 2, u"RVO");
  if (oem) {
    io->OemBrand = 1;
    io->BrandName = u"Corvo";
    io->BannerLine = kCorvoBanner;
    io->NoticeLine = kCorvoNotice;
    io->UiCfgFileName = "..\\CorvoOtptoolUI.cfg";
  } else {
    io->OemBrand = 0;
    io->BrandName = u"Quelmar";
    io->BannerLine = kQuelmarBanner;
    io->NoticeLine = kQuelmarNotice;
    io->UiCfgFileName = "..\\QmOtptoolUI.cfg";
  }
  return E_PG_SUCCESS;
}

PG_Status CheckNicIndex(QmIoRequest* io, std::uint32_t count) {
  if (io->NicIndex < count) return E_PG_SUCCESS;
  SetConsoleColor(kColorError);
  PrintMsg(io, kMsgNormal, "Invalid NIC index (%u)!\n\n", io->NicIndex);
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, "Invalid NIC index (%u)!\n\n", io->NicIndex);
  return E_PG_INPUT_ARGS_ERROR;
}

// ---- UI configuration file ------------------------------------------------------

namespace {

constexpr int kUiLineSize = 160;  // 159 characters and the terminator
constexpr int kMaxLeadingBlanks = 20;

// The value of a GUI_DBG_LEV token: two hexadecimal digits, or one followed by
// the newline. False for anything else.
bool ReadDebugLevel(const char* token, std::uint32_t& level) {
  const char padded[2] = {'0', token[0]};
  const int value = (token[0] != '\0' && token[1] == '\n') ? AsciiHexToByte(padded) : AsciiHexToByte(token);
  if (value < 0) return false;
  level = static_cast<std::uint32_t>(value);
  return true;
}

void PrintUiError(QmIoRequest* io, const char* format) {
  SetConsoleColor(kColorError);
  PrintMsg(io, kMsgNormal, format, io->UiCfgFileName);
  SetConsoleColor(kColorNormal);
  PrintMsgToLog(io, kMsgNormal, io->LogStream, format, io->UiCfgFileName);
}

}  // namespace

PG_Status ParseUiConfiguration(QmIoRequest* io) {
  std::memset(io->UiKeywordTable, 0, sizeof io->UiKeywordTable);
  std::strcpy(io->UiKeywordTable[0].Keyword, "GUI_MODE");
  io->UiKeywordTable[0].Length = 8;
  std::strcpy(io->UiKeywordTable[1].Keyword, "GUI_DBG_LEV");
  io->UiKeywordTable[1].Length = 11;

  std::FILE* file = io->UiCfgFileName ? plat::OpenFile(io->UiCfgFileName, "r+t") : nullptr;
  if (!file) {
    PrintUiError(io, "Can't open %s !!\n");
    return E_PG_FILE_NOT_FOUND;
  }

  char line[kUiLineSize];
  bool bad = false;
  while (!bad && std::fgets(line, sizeof line, file)) {
    // Comments and short lines.
    bool skip = false;
    for (int i = 0; line[i]; ++i) {
      if (line[i] == '\n') {
        skip = i <= 4;
        break;
      }
      if (line[i] == ';') {
        if (i <= 5) skip = true;
        else line[i] = '\0';
        break;
      }
    }
    if (skip) continue;

    char* equals = std::strchr(line, '=');
    char* value = nullptr;
    if (equals) {
      *equals = '\0';
      value = equals + 1;
    }
    char* keyword = line;
    for (int i = 0; i < kMaxLeadingBlanks && *keyword == ' '; ++i) ++keyword;
    StrToUpper(keyword);

    int entry = -1;
    for (int k = 0; k < 2; ++k) {
      if (std::strncmp(keyword, io->UiKeywordTable[k].Keyword, io->UiKeywordTable[k].Length) == 0) {
        entry = k;
        break;
      }
    }
    if (entry < 0) continue;

    // The value is the next token between blanks and tabs; it keeps the newline.
    char* token = value;
    if (token) token += std::strspn(token, " \t");
    if (!token || *token == '\0') {
      bad = true;
      break;
    }
    token[std::strcspn(token, " \t")] = '\0';
    if (entry == 0) {
      io->GuiMode = (token[0] == '1' || token[1] == '1') ? 1 : 0;
    } else {
      std::uint32_t level = 0;
      if (!ReadDebugLevel(token, level)) {
        bad = true;
        break;
      }
      if (level > 0) {
        io->GuiDbgLevGiven = 1;
        io->GuiDbgLev = level;
      }
    }
  }
  if (bad) {
    PrintUiError(io, "Please check %s.\n");
    std::fclose(file);
    return E_PG_CHECK_CFG_FILE;
  }
  std::fclose(file);
  return E_PG_SUCCESS;
}

// ---- the run ----------------------------------------------------------------------

int OtpwriterMain(int argc, char16_t** argv, const RunSteps& steps) {
  // 1. Console interruption is refused.
  plat::SetConsoleCtrlHandler(ConsoleCtrlHandler, true);

  // 2. and 3. The tool's folder becomes the current folder.
  std::string savedFolder;
  if (!plat::GetCurrentDirectory(savedFolder)) {
    PrintMsgW(nullptr, kMsgAlways, u"Get Current Directory failed!\n");
    return E_PG_WINDOWS_FAILED;
  }
  std::string modulePath;
  if (!plat::GetModuleFileName(modulePath)) {
    PrintMsgW(nullptr, kMsgAlways, u"Get Module File Name failed!\n");
    return E_PG_WINDOWS_FAILED;
  }
  std::size_t cut = modulePath.find_last_of("\\/");
  if (cut != std::string::npos) plat::SetCurrentDirectory(modulePath.substr(0, cut + 1));

  // One instance per tool folder; the lock is released when this function
  // returns, after the exit sequence.
  plat::FileLock instanceLock;
  if (!instanceLock.TryAcquire(kLockFileName)) {
    // Locked by another instance, or not there to lock (a read-only folder):
    // each is said as it is.
    const bool locked = errno == EWOULDBLOCK;
    SetConsoleColor(kColorError);
    if (locked)
      PrintMsg(nullptr, kMsgAlways,
               "Another Otpwriter is running in this folder (%s is locked)! Only one may run at a time.\n",
               kLockFileName);
    else
      PrintMsg(nullptr, kMsgAlways, "The file %s was not opened\n", kLockFileName);
    SetConsoleColor(kColorNormal);
    plat::SetCurrentDirectory(savedFolder);
    return E_PG_FILE_OPEN_ERROR;
  }

  // The write notes in the folder are this process's to keep from here on.
  HoldNotesFolder();

  // 4. The log is recreated.
  plat::RemoveFile(kLogFileName);
  std::FILE* log = plat::OpenFile(kLogFileName, "w+");
  if (!log) {
    SetConsoleColor(kColorError);
    PrintMsg(nullptr, kMsgAlways, "The file %s was not opened\n", kLogFileName);
    SetConsoleColor(kColorNormal);
    if (AnyArgumentIsLog(argc, argv)) ShowPgResult(E_PG_FILE_OPEN_ERROR, nullptr);
    return E_PG_FILE_OPEN_ERROR;
  }
  // Each line goes to the file when it is printed: a kill, a power loss or a
  // crash leaves every line printed before it (the NODEID a job spends among
  // them).
  std::setvbuf(log, nullptr, _IOLBF, BUFSIZ);
  // What a run cut off before its end handed out, named in this run's log;
  // the marks go when this run ends, whatever its result.
  NameNodeIdsOfACutRun(log);
  const RunMarksCleared marksCleared(plat::ResolvePath(kLockFileName));

  // 5. The run record, zero-filled.
  auto* io = static_cast<QmIoRequest*>(std::calloc(1, sizeof(QmIoRequest)));
  if (!io) {
    SetConsoleColor(kColorError);
    PrintMsg(nullptr, kMsgAlways, "Otpwriter : Run Out Of Resources\n");
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(nullptr, kMsgAlways, log, "Run Out Of Resources\n");
    if (AnyArgumentIsLog(argc, argv)) ShowPgResult(E_PG_OUT_OF_MEMORY, log);
    std::fclose(log);
    plat::SetCurrentDirectory(savedFolder);
    return E_PG_OUT_OF_MEMORY;
  }

  // 6.
  io->MsgMask = kDefaultMsgMask;
  io->LogStream = log;
  RunRange range;

  // 7. The command line.
  if (PG_Status s = ParseArguments(argc, argv, io)) {
    SetConsoleColor(kColorError);
    PrintMsg(io, kMsgNormal, "Parse arguments Failed!\n");
    PrintMsg(io, kMsgNormal, "Please refer to the help message!\n");
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Parse arguments Failed!\n");
    PrintMsgToLog(io, kMsgNormal, io->LogStream, "Please refer to the help message!\n");
    // The parse may have stopped before it reached "/log". The front end reads
    // the outcome only from the result lines, and a log without one counts as a
    // pass there, so "/log" anywhere on the command line gets them.
    if (AnyArgumentIsLog(argc, argv)) {
      ShowPgResult(s, io->LogStream);
      io->LogResults = 1;
    }
    return ExitRun(io, s, range, savedFolder, steps);
  }

  // 8.
  PrintBanner(io);

  // 9. The UI configuration file.
  if (PG_Status s = ParseUiConfiguration(io)) {
    PrintError(io, kMsgNormal, "Parse UI configuration Failed!\n");
    PrintResultLineIfLogging(io, s);
    return ExitRun(io, s, range, savedFolder, steps);
  }

  // 10. Debug levels raise the message mask.
  if (io->DbgMsgGiven) io->MsgMask |= io->DbgMsgLev;
  else if (io->GuiDbgLevGiven) io->MsgMask |= io->GuiDbgLev;

  // 11. Windows Vista or later.
  if (!plat::IsWindowsVersionOrGreater(6, 0)) {
    PrintError(io, kMsgNormal, " Not Support This OS! \n");
    PrintResultLineIfLogging(io, E_PG_OS_NOT_SUPPORT);
    return ExitRun(io, E_PG_OS_NOT_SUPPORT, range, savedFolder, steps);
  }
  steps.GetWindowsVersionCode(&io->OsCode);

  // 12.
  plat::GetNativeSystemInfo(&io->SystemInfo);

  // 13. Commands without adapters or without programming mode.
  const std::uint32_t action = io->PgAction;
  if (action == 1 || action == 51 || action == 52 || action == 53 || (action == 42 && io->ChkSelectiveSuspend == 0)) {
    PG_Status s = steps.RunOtherCommand(io, steps);
    return ExitRun(io, s, range, savedFolder, steps);
  }

  // 14. AC power.
  if (io->NchkacFlag) {
    PrintBoth(io, kMsgNormal, "Bypass Check Power Status!!!\n");
  } else {
    plat::SystemPowerStatus power{};
    if (!plat::GetSystemPowerStatus(&power)) {
      PrintError(io, kMsgNormal, "Power Status: Unknown\n");
    } else if (power.ACLineStatus == 1) {
      PrintBoth(io, kMsgNormal, "Power Status: AC Power\n");
    } else {
      PrintBoth(io, kMsgNormal, "Please Plug-In AC Power Cord!!!\n");
      PrintResultLineIfLogging(io, E_PG_CHECK_AC_POWER);
      return ExitRun(io, E_PG_CHECK_AC_POWER, range, savedFolder, steps);
    }
  }

  // 15. Selective suspend off, outside GUI mode.
  io->NicCount = 0;
  if (!io->GuiMode && io->ChkSelectiveSuspend != 0) {
    if (PG_Status s = steps.EnumerateAdapters(io, 0)) {
      AdapterInfoFailed(io, steps, s);
      io->NicCount = 0;
      return ExitRun(io, s, range, savedFolder, steps);
    }
    PrintBoth(io, kMsgTrace, "DisableSelectiveSuspend ====>\n");
    std::uint32_t r = (io->OsCode >= 6 && io->OsCode <= 8) ? steps.DisableSelectiveSuspendByDrvOptionEx(io)
                                                            : steps.DisableSelectiveSuspendOld(io);
    if (r == 1) PrintBoth(io, kMsgTrace, "Disabled Selective Suspend !!!\n");
    PrintBoth(io, kMsgTrace, "<==== DisableSelectiveSuspend\n");
    if (r == 0) {
      PrintError(io, kMsgNormal, "Must disable NIC selective suspend feature !!!\n");
      PrintBoth(io, kMsgNormal, "Disable selective suspend automatically ...\n");
      PrintBoth(io, kMsgNormal, "Please run Otptool again\n");
      for (std::uint32_t i = 0; i < io->NicCount && i < kMaxAdapters; ++i)
        steps.ResetQlmAdapter(io, &io->Adapter[i], 2);
      io->NicCount = 0;
      PrintResultLineIfLogging(io, E_PG_REGISTRY_ERROR);
      return ExitRun(io, E_PG_REGISTRY_ERROR, range, savedFolder, steps);
    }
    CloseAllAdapters(io, steps);
    io->NicCount = 0;
  }

  // 16. "/s": search, close, and no result lines.
  if (action == 40) {
    PG_Status s = steps.RunOtherCommand(io, steps);
    CloseAllAdapters(io, steps);
    return ExitRun(io, s, range, savedFolder, steps);
  }

  // 17. Find, identify, order and list the adapters.
  if (PG_Status s = steps.EnumerateAdapters(io, 1)) {
    PrintError(io, kMsgNormal, "Search NIC Adapter Failed!!!\n");
    PrintResultLineIfLogging(io, s);
    CloseAllAdapters(io, steps);
    io->NicCount = 0;
    return ExitRun(io, s, range, savedFolder, steps);
  }

  // 18.
  if (CheckNicIndex(io, io->NicCount) != E_PG_SUCCESS) {
    PrintMsgW(io, kMsgNormal, u"Type '%ws /?' for more information\n", io->ExeName);
    PrintResultLineIfLogging(io, E_PG_INPUT_ARGS_ERROR);
    CloseAllAdapters(io, steps);
    io->NicCount = 0;
    return ExitRun(io, E_PG_INPUT_ARGS_ERROR, range, savedFolder, steps);
  }

  // 19. The DASH chip never runs in parallel.
  const std::uint32_t count = io->NicCount < kMaxAdapters ? io->NicCount : static_cast<std::uint32_t>(kMaxAdapters);
  for (std::uint32_t i = 0; i < count; ++i)
    if (io->Adapter[i].USBNicChipType == 0x0201) io->ParallelRun = 0;

  // 20. Select the adapters.
  if (io->NicIndexGiven) {
    range = {io->NicIndex, io->NicIndex + 1};
    for (std::uint32_t i = 0; i < count; ++i)
      if (i != io->NicIndex) steps.CloseAdapter(io, &io->Adapter[i]);
  } else if (io->AllNics) {
    range = {0, count};
  } else {
    range = {0, 1};
    for (std::uint32_t i = 1; i < count; ++i) steps.CloseAdapter(io, &io->Adapter[i]);
  }

  // 21. The run.
  PG_Status s;
  SetConsoleColor(kColorWarning);
  if (io->ParallelRun) {
    PrintMsg(io, kMsgNormal, " --- Parallel ---\n");
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, " --- Parallel ---\n");
    s = steps.ParallelPG(io);
  } else {
    PrintMsg(io, kMsgNormal, " --- Serial ---\n");
    SetConsoleColor(kColorNormal);
    PrintMsgToLog(io, kMsgNormal, io->LogStream, " --- Serial ---\n");
    s = steps.SerialPG(io);
  }
  return ExitRun(io, s, range, savedFolder, steps);
}

bool MarkNodeIdOfThisRun(std::uint64_t nodeId) { return plat::AppendStationLedger(kLockFileName, nodeId); }

void NoteBoardJobEnded() { g_boardJobEnded = true; }

}  // namespace otp

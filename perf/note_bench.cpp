// The cost of a job's write notes in a folder that holds many stale notes
// (boards that were cut off and never came back): what one eFuse write job
// does with them, as the tool does it holding its folder: the search for the
// board's notes (Read), then for each of the job's appends (a write job makes
// about a dozen) the note put before it and dropped after it. The figure to
// hold: under 50 ms a job with 10,000 stale notes. The search alone is also
// timed as a process that does not hold the folder does it (every look lists
// the notes' folder).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "otpwriter/core/cut_note.h"
#include "otpwriter/core/run_record.h"

namespace {

struct NoteFolder {
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::path path;

  explicit NoteFolder(int stale) {
    char name[] = "/tmp/qm-note-bench-XXXXXX";
    path = ::mkdtemp(name);
    std::filesystem::current_path(path);
    // Stale notes of other boards, written directly (a note put through
    // the tool is flushed to disk): files of a note's size under notes'
    // names, so that a search that read them would pay for it.
    const std::string body(200, '\x5A');
    std::filesystem::create_directory("otptool.cut");
    for (int i = 0; i < stale; ++i) {
      char file[60];
      std::snprintf(file, sizeof file, "otptool.cut/otptool.cut.%08X%08X", 0x9E3779B9u * static_cast<unsigned>(i + 1),
                    static_cast<unsigned>(i));
      std::ofstream(file, std::ios::binary) << body;
    }
    ::sync();  // on disk, as notes left by earlier runs are
  }
  ~NoteFolder() {
    std::error_code ec;
    std::filesystem::current_path(before, ec);
    std::filesystem::remove_all(path, ec);
  }
};

// The FE chip 0x2001, its fuse's chain from 0x10 and its autoload to 0xC0.
std::unique_ptr<otp::QmIoRequest> FeRecord() {
  std::unique_ptr<otp::QmIoRequest> io(new otp::QmIoRequest{});
  io->CurChipType = 0x2001;
  io->Fuse.EfuseSkipByte = 0x10;
  io->Fuse.EfuseAutoloadEnd = 0xC0;
  return io;
}

constexpr int kAppendsOfAJob = 12;

void BM_NotesOfAJob(benchmark::State& state) {
  NoteFolder folder(static_cast<int>(state.range(0)));
  const std::unique_ptr<otp::QmIoRequest> io = FeRecord();
  const otp::PgAdapter board{};
  std::vector<std::uint8_t> image(otp::kEfuseImageSize, 0xFF);
  for (auto _ : state) {
    otp::HoldNotesFolder();  // a run's start: the folder listed anew
    const otp::WriteNote first(io.get(), &board, otp::NoteMedium::kEfuse);
    benchmark::DoNotOptimize(first.Read(image));
    // The job's appends, each 4 bytes behind the one before.
    for (int k = 0; k < kAppendsOfAJob; ++k) {
      const std::uint32_t at = 0x10 + 4u * static_cast<std::uint32_t>(k);
      const std::uint8_t write[4] = {0x20, 0xC0, 0x05, static_cast<std::uint8_t>(k)};
      const otp::WriteNote note(io.get(), &board, otp::NoteMedium::kEfuse);
      if (!note.Put(image, at, write, sizeof write)) state.SkipWithError("the note could not be put");
      std::copy(write, write + 4, image.begin() + at);
      note.Drop();
    }
    std::fill(image.begin(), image.end(), 0xFF);
  }
  state.SetLabel(std::to_string(state.range(0)) + " stale notes, " + std::to_string(kAppendsOfAJob) + " appends");
}
BENCHMARK(BM_NotesOfAJob)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The search alone, by a process that does not hold the folder (every look
// lists the notes' folder).
void BM_SearchForABoardsNotes(benchmark::State& state) {
  NoteFolder folder(static_cast<int>(state.range(0)));
  const std::unique_ptr<otp::QmIoRequest> io = FeRecord();
  const otp::PgAdapter board{};
  const std::vector<std::uint8_t> image(otp::kEfuseImageSize, 0xFF);
  for (auto _ : state) benchmark::DoNotOptimize(otp::WriteNote(io.get(), &board, otp::NoteMedium::kEfuse).Read(image));
  state.SetLabel(std::to_string(state.range(0)) + " stale notes");
}
BENCHMARK(BM_SearchForABoardsNotes)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

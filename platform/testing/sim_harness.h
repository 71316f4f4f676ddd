// Runs the simulated adapter driver (qm-simdrv) for a test: a fresh
// temporary folder with dev/ (the device directory) and state/ (the
// non-volatile media), the driver started on a bench given as text or as a
// file, QM_DEVICE_DIR pointed at dev/ in the test process, and registry/ and
// windows/ as the host's registry store and Windows folder. The destructor (or
// Stop) ends the driver and removes the folder; Restart keeps state/ so tests can
// show that the media survive a driver restart.
//
// One driver process serves the benches of a test program one after the
// other (`qm-simdrv --pool`): Stop ends the driver and parks its process, and
// the next start, of this harness or another, gives it a new driver on fresh
// folders (the same path, made again, so that the driver's environment is
// the same). Every start is a new driver, so a table's rows share nothing but
// the process; what they save is its start and exit, which under the
// sanitizers cost most of a short row. A parked process serves only a start
// whose environment is the one it was started with (else a new one is
// started), and it ends when the test program does. QM_SIM_POOL=0 starts a
// new process for every start, as before (to compare the two).
//
// The driver binary is found through the environment variable QM_SIMDRV_PATH,
// which every test registered with qm_add_test receives.
#pragma once

#include <mutex>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace plat::testing {

// The folder the tests' scratch folders go in: $QM_SCRATCH_DIR when set, else
// /dev/shm when it is a writable memory file system with room to spare (the
// driver's media, the registry store and the tool's CFG files are written
// with fsync, which costs milliseconds on a disk and nothing in memory), else
// /tmp. Short enough for socket paths.
std::string ScratchBase();

// A line of the driver's request trace with each buffer written whole: the
// driver writes a buffer's zero bytes at its end as "*N" (N of them), which
// this turns back into N "00". Text without "*" comes back as it is.
std::string ExpandTraceLine(std::string_view line);

class SimHarness {
 public:
  SimHarness() = default;
  ~SimHarness();
  SimHarness(const SimHarness&) = delete;
  SimHarness& operator=(const SimHarness&) = delete;

  // Starts the driver on the bench text (written to a file in the temporary
  // folder) or on an existing bench file. With `trace` the driver appends its
  // request trace to TracePath(). Returns false with Error() set when the
  // driver cannot be found, exits early or never becomes ready.
  bool StartWithBench(const std::string& benchText, bool trace = false);
  bool StartWithBenchFile(const std::string& benchPath, bool trace = false);

  // Stops the driver and starts it again on the same bench and state folder.
  bool Restart();
  // Ends the driver (SIGTERM, SIGKILL if it does not go) and removes the
  // temporary folder. Safe to call twice.
  void Stop();

  bool Running() const { return running_; }
  const std::string& Error() const { return error_; }

  // One control command ("plug NAME", "get 0 diag", ...); the driver's reply
  // line without its line end, or "error: ..." when the control socket fails.
  // The commands of one driver run share one connection (a test may send
  // thousands); safe from several threads.
  std::string Control(const std::string& command) const;

  // The protocol faults the driver counted, adapter by adapter: "" when every
  // adapter's count is 0, else "#INDEX: COUNT (last: REASON)" per faulty one.
  // Tests of clean jobs assert it is empty.
  std::string Violations() const;

  // Device objects (socket names) in the device directory, sorted.
  std::vector<std::string> DeviceNames() const;
  // Lines of the request trace so far (empty without trace), each buffer
  // whole (ExpandTraceLine). Each call reads only what the driver appended
  // since the last one: a test that marks and reads the trace around every
  // run of a long series stays linear.
  const std::vector<std::string>& TraceLines() const;

  const std::string& Root() const { return root_; }
  std::string DeviceDir() const { return root_ + "/dev"; }
  std::string StateDir() const { return root_ + "/state"; }
  std::string TracePath() const { return trace_ ? root_ + "/trace.log" : std::string(); }
  // The registry store (QM_REGISTRY_DIR) and the Windows folder (QM_WINDOWS_DIR)
  // of the test process and the driver; set while the driver runs.
  std::string RegistryDir() const { return root_ + "/registry"; }
  std::string WindowsDir() const { return root_ + "/windows"; }

 private:
  bool MakeRoot();
  bool MakeFolders();  // dev/ and state/ in root_
  // Takes a parked driver process and its folder, made again; false when
  // none can serve.
  bool AdoptParked();
  bool Launch();
  // A bench started in the pool process: ready, refused by the driver (the
  // process stays), or the process lost.
  enum class PoolStart { kReady, kRefused, kLost };
  PoolStart StartInPool();
  // Ends the driver; a pooled process stays for the next start.
  void StopDriver();
  // Ends the driver process itself.
  void EndProcess();
  void CloseControl() const;

  std::string root_;
  std::string benchPath_;
  bool trace_ = false;
  // The trace read so far: its complete lines, the bytes they took, and the
  // file they came from (a driver started again writes a new one).
  mutable std::vector<std::string> traceLines_;
  mutable std::uint64_t traceRead_ = 0;
  mutable std::uint64_t traceFile_ = 0;
  pid_t pid_ = -1;
  bool running_ = false;
  // The pool socket of a `--pool` process (-1 for a driver started alone)
  // and the environment that process was started with.
  int poolFd_ = -1;
  std::string poolEnv_;
  std::string error_;
  mutable std::mutex controlMu_;
  mutable int controlFd_ = -1;  // the open control connection, -1 when none
};

}  // namespace plat::testing

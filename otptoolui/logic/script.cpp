/*
 * Runs a dialog script line by line against a ScriptTarget and reports the first fault as text, an
 * empty string meaning success. A script's text goes through RunScriptText, which hands each
 * command to RunLine and then asks the target whether a message box went wrong. ScriptedAnswers
 * keeps two first-in, first-out queues from which box and file answers are taken. SimControl is
 * the one command that leaves the process: it starts a child program and reads its output through
 * a pipe.
 */
#include "otptoolui/logic/script.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "otptoolui/logic/controls.h"
#include "otptoolui/logic/snapshot.h"
#include "otptoolui/logic/stamps.h"
#include "otptoolui/logic/text.h"

namespace otpui {

std::optional<BoxAnswer> ScriptedAnswers::TakeBox(const std::string& text) {
  if (boxes_.empty() || boxes_.front().first != text) return std::nullopt;
  const BoxAnswer answer = boxes_.front().second;
  boxes_.pop_front();
  return answer;
}

std::optional<std::optional<std::string>> ScriptedAnswers::TakeFile() {
  if (files_.empty()) return std::nullopt;
  // Returning this wraps it once more, so a queued cancel comes back as a filled outer optional
  // around an empty inner one.
  std::optional<std::string> answer = std::move(files_.front());
  files_.pop_front();
  return answer;
}

namespace {

std::optional<int> ControlId(const std::string& word) {
  for (const ControlRow& row : ControlTable())
    if (row.name == word) return row.id;
  // Six digits at most keep atoi within int; a number that is in no control row is still refused
  // below.
  if (word.empty() || word.size() > 6) return std::nullopt;
  for (char c : word)
    if (c < '0' || c > '9') return std::nullopt;
  const int id = std::atoi(word.c_str());
  if (!FindControl(id)) return std::nullopt;
  return id;
}

// Splits off the first word; `rest` keeps everything after one blank.
std::string FirstWord(const std::string& line, std::string* rest) {
  // Only one blank is eaten, so text to type keeps its further leading blanks. `rest` must not be
  // the same string as `line`, which is read again after `rest` is written.
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) {
    rest->clear();
    return line;
  }
  *rest = line.substr(blank + 1);
  return line.substr(0, blank);
}

// Only backslash plus n is replaced; any other backslash stays. The backslash itself has no
// escape, so "C:\new" turns into "C:", a line break and "ew".
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The flush comes before the test so that a write error still held back in the buffer counts; a
  // file that did not open fails here too.
  return static_cast<bool>(out.flush());
}

std::string RunLine(const std::string& line, ScriptTarget& target) {
  std::string rest;
  const std::string verb = FirstWord(line, &rest);
  auto needId = [&](std::string* after) -> std::optional<int> {
    const std::string word = FirstWord(rest, after);
    return ControlId(word);
  };
  if (verb == "click" || verb == "select" || verb == "type") {
    std::string after;
    const auto id = needId(&after);
    if (!id) return "no such control: " + FirstWord(rest, &after);
    if (verb == "click") return target.Click(*id);
    if (verb == "type") return target.Type(*id, after);
    char* end = nullptr;
    const long index = std::strtol(after.c_str(), &end, 10);
    // The empty test is needed because strtol on "" also leaves `end` at the terminator; "2x" is
    // refused by the second test.
    if (after.empty() || *end != '\0') return "select needs an index";
    return target.Select(*id, static_cast<int>(index));
  }
  if (verb == "answer") {
    // The last blank splits the line, since TEXT may hold blanks itself: "answer Try again? Yes"
    // gives "Try again?" and Yes.
    const std::size_t blank = rest.rfind(' ');
    if (blank == std::string::npos) return "answer needs TEXT and BUTTON";
    const std::string button = rest.substr(blank + 1);
    BoxAnswer answer;
    if (button == "OK" || button == "Ok") answer = BoxAnswer::Ok;
    else if (button == "Yes") answer = BoxAnswer::Yes;
    else if (button == "No") answer = BoxAnswer::No;
    else if (button == "Return") answer = BoxAnswer::Return;
    else return "unknown button: " + button;
    target.ExpectBox(Unescape(rest.substr(0, blank)), answer);
    return {};
  }
  if (verb == "file") {
    if (rest.empty()) return "file needs PATH or cancel";
    // The bare word is taken as the cancel, so a file of that name needs a path such as
    // "./cancel".
    target.QueueFile(rest == "cancel" ? std::nullopt : std::optional<std::string>(rest));
    return {};
  }
  if (verb == "wait-idle") return target.WaitIdle();
  if (verb == "sim") {
    bool ok = false;
    const std::string reply = SimControl(rest, &ok);
    // The driver has made its change by the time it answers.
    target.SettleDeviceEvents();
    return ok ? std::string() : "sim " + rest + ": " + reply;
  }
  if (verb == "snapshot") {
    if (rest.empty()) return "snapshot needs a file";
    return WriteWhole(rest, SnapshotHeader() + target.Snapshot()) ? std::string() : "cannot write " + rest;
  }
  if (verb == "screenshot") {
    if (rest.empty()) return "screenshot needs a file";
    return target.Screenshot(rest);
  }
  return "unknown command: " + verb;
}

}  // namespace

std::string SnapshotHeader() { return Format("timer_scale %d\n", TimerScale()); }

std::string RunScriptText(const std::string& text, ScriptTarget& target, bool final) {
  if (std::string fault = target.BoxFault(false); !fault.empty()) return "start-up: " + fault;
  const char* figuresEnv = std::getenv("QM_UI_SCRIPT_FIGURES");
  const bool figures = figuresEnv && std::string(figuresEnv) == "1";
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Tested before a command, not after it: the command that ends the dialog succeeds, and only a
    // further one is an error. Blank lines and remarks may still follow.
    if (target.Ended()) return Format("line %d: the dialog has ended", number);
    Stamp(Format("line %d", number));
    const int startsBefore = target.ToolStarts();
    const auto t0 = std::chrono::steady_clock::now();
    std::string error = RunLine(line, target);
    if (figures) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::fprintf(stderr, "figure line %d: %.1f ms, %d tool starts: %s\n", number, ms,
                   target.ToolStarts() - startsBefore, line.c_str());
    }
    // The command's own error wins; the box check only fills in when there is none.
    if (error.empty()) error = target.BoxFault(false);
    if (!error.empty()) return Format("line %d: ", number) + error;
  }
  return target.BoxFault(final);
}

void SplitStartup(const std::string& text, std::string* startup, std::string* rest) {
  startup->clear();
  rest->clear();
  std::istringstream in(text);
  bool leading = true;
  for (std::string line; std::getline(in, line);) {
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    if (leading && !bare.empty() && bare[0] != '#' && !bare.starts_with("answer ") && !bare.starts_with("file "))
      leading = false;
    if (leading) {
      *startup += bare + "\n";
      *rest += "#\n";
    } else {
      *rest += bare + "\n";
    }
  }
}

std::string RunScriptFile(const std::string& path, ScriptTarget& target) {
  // Binary mode may leave carriage returns in the text; RunScriptText strips them from each line.
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read script " + path;
  std::ostringstream text;
  text << in.rdbuf();
  return RunScriptText(text.str(), target);
}

std::string SimControl(const std::string& command, bool* ok) {
  *ok = false;
  const char* ctl = std::getenv("QM_SIM_CTL");
  if (!ctl || !*ctl) return "QM_SIM_CTL is not set";
  // QM_SIM_CTL is the control command's prefix ("qm-simdrv ctl --dir DIR");
  // the words go to the program as they are, no shell sees them.
  std::vector<std::string> words;
  // Words are split at white space with no quoting, so a single argument cannot contain a blank.
  std::istringstream in(std::string(ctl) + " " + command);
  for (std::string w; in >> w;) words.push_back(w);
  int fds[2];
  // Close-on-exec: a tool the worker starts meanwhile must not keep the write end open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "cannot start the control program";
  }
  // In the child, the copy made by dup2 does not inherit close-on-exec, so standard output
  // survives the exec while both pipe ends go.
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string reply;
  char buf[512];
  // Reading goes on after the reply is full, or the child could block on a full pipe and never
  // exit. The size is tested before a chunk is added, so the reply can reach 65535 + 512 = 66047
  // bytes.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    if (reply.size() < 65536) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Waiting reaps the child and yields its exit code; 127 from a failed exec therefore leaves `ok`
  // false.
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return reply;
}

}  // namespace otpui

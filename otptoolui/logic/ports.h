// What the front-end logic needs of the world around it, as interfaces: the
// dialog's controls and boxes, the tool process, and the host.
//
// Texts are 8-bit strings (UTF-8); control ids are those of controls.h.
// Programmatic sets never raise events: only the window (or a test's `type`,
// `click` and `select`) raises them, through the dialog's handlers.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace otpui {

// YesNoDefaultNo: a question whose Yes cannot be undone (numbers retired);
// Return answers it No.
enum class BoxStyle { Ok, YesNo, YesNoDefaultNo };
enum class BoxIcon { None, Error, Question, Warning, Information };
// Return: a scripted answer only, the key Return pressed on the box (its
// default button).
enum class BoxAnswer { Ok, Yes, No, Return };
inline bool IsYesNo(BoxStyle style) { return style != BoxStyle::Ok; }
// The button Return presses.
inline BoxAnswer DefaultAnswer(BoxStyle style) {
  return style == BoxStyle::YesNo ? BoxAnswer::Yes : style == BoxStyle::YesNoDefaultNo ? BoxAnswer::No : BoxAnswer::Ok;
}

class ControlPort {
 public:
  virtual ~ControlPort() = default;

  virtual std::string Text(int id) const = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  virtual void Enable(int id, bool on) = 0;
  virtual bool Enabled(int id) const = 0;
  virtual void Show(int id, bool on) = 0;
  virtual bool Visible(int id) const = 0;
  virtual bool Checked(int id) const = 0;
  virtual void SetCheck(int id, bool on) = 0;
  virtual void SetLimit(int id, int chars) = 0;

  // Combo boxes: -1 is "no selection".
  virtual void ComboReset(int id) = 0;
  virtual void ComboAdd(int id, const std::string& text) = 0;
  virtual int ComboCount(int id) const = 0;
  virtual int ComboSelection(int id) const = 0;
  virtual void ComboSelect(int id, int index) = 0;  // out of range: no selection
  virtual std::string ComboItem(int id, int index) const = 0;

  // The list box, in insertion order.
  virtual void ListReset(int id) = 0;
  virtual void ListInsert(int id, int index, const std::string& text) = 0;
  virtual void ListSetHorizontalExtent(int id, int pixels) = 0;

  // The progress bar.
  virtual void ProgressSetRange(int id, int low, int high) = 0;
  virtual void ProgressSetPos(int id, int pos) = 0;
  virtual void RedrawNow(int id) = 0;

  // Colours (0x00BBGGRR) and the result font.
  virtual void SetTextColor(int id, std::uint32_t colour) = 0;
  virtual void SetResultFont(int id) = 0;

  virtual BoxAnswer MessageBox(const std::string& text, BoxStyle style, BoxIcon icon) = 0;
  // An open-file dialog; the path, or nothing when cancelled.
  virtual std::optional<std::string> OpenFileDialog(const std::string& defaultExtension,
                                                    const std::string& initialName, const std::string& filter) = 0;
  virtual void ShowAbout() = 0;

  virtual void SetTimer(int id, std::uint32_t milliseconds) = 0;
  virtual void KillTimer(int id) = 0;
  virtual void EndDialog(int result) = 0;
  // The dialog held its thread (a wait for the tool, a hold): the operator's
  // input that reached the window meanwhile answered what the window showed
  // before, and is dropped rather than acted on now.
  virtual void DropQueuedInput() = 0;
};

// One start of the tool; an empty handle when the tool could not be started.
struct ToolProcess {
  std::uint64_t handle = 0;
  explicit operator bool() const { return handle != 0; }
};

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Starts `program` (a path) hidden with `parameters`, in `folder`.
  virtual ToolProcess Start(const std::string& program, const std::string& parameters,
                            const std::string& folder) = 0;
  // One wait of at most `milliseconds`: true when the process has ended.
  virtual bool Wait(ToolProcess process, std::uint32_t milliseconds) = 0;
  virtual void Close(ToolProcess process) = 0;
};

enum class HostArch { X86, X64, Arm64 };

class HostPort {
 public:
  virtual ~HostPort() = default;
  virtual std::tm LocalTime() const = 0;
  virtual HostArch Arch() const = 0;
  // The front end's own file name (without folder).
  virtual std::string ModuleName() const = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

}  // namespace otpui

/*
 * Plays script steps on the headless controls: an input step gets the control's state, lets
 * Refusal judge it, changes the control and, for a click or a selection, then calls the dialog's
 * handler. Input steps, WaitIdle and BoxFault return an empty string on success and otherwise the
 * reason as text.
 */
#include "otptoolui/testing/headless_script.h"

namespace otpui::testing {

namespace {

std::string Refusal(int id, const ControlState& s, ControlKind want) {
  const ControlRow* row = FindControl(id);
  // A click asks for Button, so a check box passes there too; Select and Type need the exact kind.
  if (s.kind != want && !(want == ControlKind::Button && s.kind == ControlKind::CheckBox))
    return std::string(row->name) + " cannot take this input";
  if (!s.visible || !s.enabled) return std::string(row->name) + " is not usable";
  return {};
}

}  // namespace

std::string HeadlessScript::Click(int id) {
  ControlState& s = ui_.State(id);
  if (std::string r = Refusal(id, s, ControlKind::Button); !r.empty()) return r;
  if (s.kind == ControlKind::CheckBox) s.checked = !s.checked;
  dialog_.OnCommand(id);
  return {};
}

std::string HeadlessScript::Select(int id, int index) {
  ControlState& s = ui_.State(id);
  if (std::string r = Refusal(id, s, ControlKind::Combo); !r.empty()) return r;
  if (index < 0 || index >= static_cast<int>(s.items.size())) return "no entry " + std::to_string(index);
  ui_.ComboSelect(id, index);
  dialog_.OnSelectionEnded(id);
  return {};
}

std::string HeadlessScript::Type(int id, const std::string& text) {
  ControlState& s = ui_.State(id);
  if (std::string r = Refusal(id, s, ControlKind::Edit); !r.empty()) return r;
  if (FindControl(id)->readOnly) return std::string(FindControl(id)->name) + " is read-only";
  ui_.Type(id, text);
  return {};
}

std::string HeadlessScript::WaitIdle() {
  FinishRun(dialog_, ui_);
  if (dialog_.Busy() || !ui_.Timers().empty()) return "the dialog did not become idle";
  return {};
}

std::string HeadlessScript::BoxFault(bool atEnd) {
  const auto& unexpected = ui_.UnexpectedBoxes();
  // The index moves on with each report, so repeated calls name each unexpected box once.
  if (unexpectedSeen_ < unexpected.size()) return "unexpected message box: " + unexpected[unexpectedSeen_++];
  if (atEnd && !ui_.AllExpectedShown()) return "an expected message box was not shown";
  return {};
}

}  // namespace otpui::testing

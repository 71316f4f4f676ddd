/*
 * Holds the dialog's control table and its label and name lists to fixed counts, ids and texts.
 * One test walks the whole table, one looks up chosen rows by id through FindControl, and one
 * walks the labels from UnboundLabels. They share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "otptoolui/logic/controls.h"

namespace otpui {
namespace {

TEST(ControlTable, HasTheDialogsEightyControlsByKind) {
  std::map<ControlKind, int> kinds;
  std::set<int> ids;
  for (const ControlRow& row : ControlTable()) {
    ++kinds[row.kind];
    // insert gives false in second when the id is already in the set, so a doubled id fails here
    // with its row's name.
    EXPECT_TRUE(ids.insert(row.id).second) << row.name;
  }
  EXPECT_EQ(ControlTable().size(), 80u);
  // These eight counts add up to 80 (31+24+10+8+3+2+1+1), so with the size check above no row can
  // be of another kind.
  EXPECT_EQ(kinds[ControlKind::CheckBox], 31);
  EXPECT_EQ(kinds[ControlKind::Edit], 24);
  EXPECT_EQ(kinds[ControlKind::Button], 10);
  EXPECT_EQ(kinds[ControlKind::Static], 8);
  EXPECT_EQ(kinds[ControlKind::Combo], 3);
  EXPECT_EQ(kinds[ControlKind::Bitmap], 2);
  EXPECT_EQ(kinds[ControlKind::List], 1);
  EXPECT_EQ(kinds[ControlKind::Progress], 1);
}

TEST(ControlTable, KeepsCaptionsLimitsAndCreationStates) {
  struct Case {
    int id;
    // A string_view compares by content, so the trailing blank in "USB_ARCH_MODE " counts.
    std::string_view caption;
    int limit;
    bool hidden, disabled;
  };
  const Case cases[] = {
      {IDC_DOCK_DET_FLOW_CTRL, "DOCK_DET_FLOW_CTRL ", 0, false, false},
      {IDC_USB_ARCH_GPIO_EN, "USB_ARCH_GPIO_EN ", 0, false, false},
      {IDC_USB_ARCH_MODE, "USB_ARCH_MODE ", 2, false, false},
      {IDC_MANUFACTURER, "Manufacture", 19, false, false},
      {IDC_PRODUCT, "Product", 30, false, false},
      {IDC_SN, "SN", 0, false, false},
      {IDC_LED_SEL_CFG, "LED_SEL_CFG", 16, false, false},
      {IDC_FLASH_SIZE, "", 8, false, false},
      {IDC_USERNAME, "", 15, false, false},
      {IDC_ISO_PATH, "", 0, false, true},
      {IDC_BIN_PATH, "", 0, false, true},
      {IDC_PASS_BITMAP, "IDB_PASS", 0, true, false},
      {IDC_FAIL_BITMAP, "IDB_FAIL", 0, true, false},
      {IDC_AUTOPG, "Start", 0, true, false},
      {IDC_EXIT, "EXIT", 0, false, false},
      {IDC_SW_RESET, "SW_Reset", 0, false, false},
  };
  for (const Case& c : cases) {
    const ControlRow* row = FindControl(c.id);
    // ASSERT leaves the test here, before the null row would be dereferenced below.
    ASSERT_NE(row, nullptr) << c.id;
    EXPECT_EQ(row->caption, c.caption) << row->name;
    EXPECT_EQ(row->limit, c.limit) << row->name;
    EXPECT_EQ(row->hidden, c.hidden) << row->name;
    EXPECT_EQ(row->disabled, c.disabled) << row->name;
  }
  EXPECT_TRUE(FindControl(IDC_TXPOLSWAP)->rightAligned);
  EXPECT_TRUE(FindControl(IDC_RESULT_CODE)->readOnly);
  EXPECT_EQ(FindControl(IDC_FLASH_SIZE)->initialText, "0");
}

TEST(ControlTable, UnboundLabelsIncludeHiddenAutoPgAndUnaddressedIds) {
  int hidden = 0, groups = 0;
  std::set<int> ids;
  for (const UnboundLabel& l : UnboundLabels()) {
    hidden += l.hidden;
    groups += l.group;
    // Labels with id 0 are left out and repeats merge, so the set compared below holds distinct
    // non-zero ids, not a count of labels.
    if (l.id) ids.insert(l.id);
    if (l.hidden) {
      EXPECT_EQ(l.text, "Auto PG:");
    }
  }
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(groups, 10);
  EXPECT_EQ(ids, (std::set<int>{1070, 1077, 1079, 1090, 1092}));
  // ASSERT, because index 6 below needs all seven entries.
  ASSERT_EQ(MediumNames().size(), 7u);
  EXPECT_EQ(MediumNames()[6], "FLASH");
  EXPECT_EQ(ProgramItemNames()[2], "Program NODEID ONLY");
  EXPECT_EQ(IDM_ABOUTBOX, 16);
  EXPECT_EQ(kFileVersion, "2.0.54.0");
}

}  // namespace
}  // namespace otpui

// One table of cases of the station's rule of NODEIDs handed out
// (platform/station_rules.h), run through the tool's door
// (otpwriter/core/tests/writeback_test.cpp: a typed "/nodeid" on the eFuse)
// and through the dialog's preview (otptoolui/tests/counters_test.cpp:
// "Program NODEID ONLY"): both must give the verdicts below. The folder
// holds the counter files of each case beside the tool's own CFG, whose
// range lies elsewhere.
#pragma once

namespace plat::testing {

struct StationRuleCase {
  const char* name;
  const char* ledger;     // the ledger's text; nullptr: no ledger file
  const char* files[2][2];  // {name, text} of up to two counter files; {nullptr, nullptr}: none
  const char* typed;      // the NODEID typed, twelve digits
  const char* from;       // where the station handed it out (a file's name, "otptool.ledger"); nullptr: allowed
};

inline constexpr const char* kRangeA05 = "NODEID = 02 C0 DE 68 00 05\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n";
inline constexpr const char* kRangeA03 = "NODEID = 02 C0 DE 68 00 03\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n";
inline constexpr const char* kNoStart05 = "NODEID = 02 C0 DE 68 00 05\r\nENDID = 02 C0 DE 68 FF FF\r\n";
inline constexpr const char* kAtStart01 = "NODEID = 02 C0 DE 68 00 01\r\nSTARTID = 02 C0 DE 68 00 01\r\nENDID = 02 C0 DE 68 FF FF\r\n";

inline constexpr StationRuleCase kStationRuleCases[] = {
    // The ledger deleted, a file shows ...01 to ...04 handed out.
    {"no ledger, below the file's NODEID", nullptr, {{"EF7320BvA.CFG", kRangeA05}, {nullptr, nullptr}},
     "02C0DE680002", "EF7320BvA.CFG"},
    {"no ledger, the file's STARTID", nullptr, {{"EF7320BvA.CFG", kRangeA05}, {nullptr, nullptr}}, "02C0DE680001",
     "EF7320BvA.CFG"},
    {"no ledger, the file's own next", nullptr, {{"EF7320BvA.CFG", kRangeA05}, {nullptr, nullptr}}, "02C0DE680005",
     nullptr},
    {"an empty ledger, below the file's NODEID", "", {{"EF7320BvA.CFG", kRangeA05}, {nullptr, nullptr}},
     "02C0DE680004", "EF7320BvA.CFG"},
    {"the ledger holds it", "N 02C0DE680007\n", {{"EF7320BvA.CFG", kRangeA05}, {nullptr, nullptr}}, "02C0DE680007",
     "otptool.ledger"},
    {"the ledger holds the next one", "N 02C0DE680007\n", {{"EF7320BvA.CFG", kRangeA05}, {nullptr, nullptr}},
     "02C0DE680006", nullptr},
    {"a file without STARTID shows nothing", nullptr, {{"EF7320BvA.CFG", kNoStart05}, {nullptr, nullptr}},
     "02C0DE680002", nullptr},
    {"a file at its STARTID shows nothing", nullptr, {{"EF7320BvA.CFG", kAtStart01}, {nullptr, nullptr}},
     "02C0DE680001", nullptr},
    {"another model's file behind, the first one ahead", nullptr,
     {{"EE7320BvA.CFG", kRangeA03}, {"EF7320BvA.CFG", kRangeA05}}, "02C0DE680004", "EF7320BvA.CFG"},
    {"both files show it, the first by name", nullptr, {{"EE7320BvA.CFG", kRangeA03}, {"EF7320BvA.CFG", kRangeA05}},
     "02C0DE680002", "EE7320BvA.CFG"},
    {"a lower-case name as on disk", nullptr, {{"ef7320bva.cfg", kRangeA05}, {nullptr, nullptr}}, "02C0DE680003",
     "ef7320bva.cfg"},
};

}  // namespace plat::testing

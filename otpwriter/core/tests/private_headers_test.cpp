// The write layers' primitives are private to their layer: each primitive's
// header is included by the files of its layer and by no other file of the
// source tree (the tool, the library, the dialog, the tests, the tools, the
// benchmarks), and no other file calls a primitive. A new writer of a medium
// has to go through the layer's door. One row per layer: the header, the
// primitives it declares and the files that may include it. And the layers of
// otpwriter/ run one way: core/ reaches no eFuse code, chip/ no writer of the
// fuse. The station's NODEID steps, likewise, are taken by the doors alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct PrivateHeader {
  const char* header;                 // as included, from the source root
  std::vector<const char*> primitives;  // the functions it declares
  std::vector<const char*> layer;     // the files that may include it and call them, from the source root
};

const PrivateHeader kPrivateHeaders[] = {
    {"otpwriter/eeprom/eeprom_word_command.h", {"EepromWordCommand"}, {"otpwriter/eeprom/eeprom_write.cpp"}},
    // The fuse's program operations (the ordinary fuse and the hidden key
    // bank): the write layer, the protocol that defines them, and the
    // protocol's own tests and benchmark.
    {"otpwriter/efuse/fuse_program.h",
     {"EFuseWrite", "EFuseWriteDword", "EFuseWriteTableEx", "EFuseWriteBank3HideDword"},
     {"otpwriter/efuse/fuse_door.cpp", "otpwriter/efuse/fuse_access.cpp", "otpwriter/efuse/tests/fuse_access_test.cpp",
      "otpwriter/efuse/tests/fuse_faults_test.cpp", "perf/fuse_bench.cpp"}},
};

// The source files under the root, build trees and hidden folders left out.
std::vector<fs::path> SourceFiles(const fs::path& root) {
  std::vector<fs::path> files;
  const std::set<std::string> kinds = {".h", ".hpp", ".cpp", ".cc", ".cxx", ".inc"};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind("build", 0) == 0 || name.rfind(".", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && kinds.count(it->path().extension().string())) files.push_back(it->path());
  }
  return files;
}

std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool Includes(const fs::path& file, const std::string& text, const std::string& header) {
  const std::string name = fs::path(header).filename().string();
  // Either spelling: from the source root, or beside the including file.
  return text.find("#include \"" + header + "\"") != std::string::npos ||
         (file.parent_path() == fs::path(QM_SOURCE_DIR) / fs::path(header).parent_path() &&
          text.find("#include \"" + name + "\"") != std::string::npos);
}

// The lines of `text` that call one of `primitives` (a name followed by "("),
// comment lines and the texts of messages that name them left out.
std::vector<std::string> Calls(const std::string& text, const std::vector<const char*>& primitives) {
  std::vector<std::string> found;
  // Only a line that names a primitive can call it: the patterns run on those
  // lines alone (std::regex is slow, the more so in the sanitizer build).
  const auto mentionsOne = [&](const std::string& s) {
    return std::any_of(primitives.begin(), primitives.end(),
                       [&](const char* p) { return s.find(p) != std::string::npos; });
  };
  if (!mentionsOne(text)) return found;
  std::string names;
  for (const char* p : primitives) names += (names.empty() ? "" : "|") + std::string(p);
  const std::regex call("(^|[^A-Za-z0-9_])(" + names + ")[ \t]*\\(");
  const std::regex comment("^[ \t]*//");
  const std::regex quoted("\"[^\"]*(" + names + ")");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (mentionsOne(line) && std::regex_search(line, call) && !std::regex_search(line, comment) &&
        !std::regex_search(line, quoted))
      found.push_back(line);
  return found;
}

TEST(PrivateHeaders, NoCodeOutsideAWriteLayerIncludesItsPrimitives) {
  const fs::path root(QM_SOURCE_DIR);
  const std::vector<fs::path> files = SourceFiles(root);
  ASSERT_GT(files.size(), 100u) << "the source tree was not found at " << root;
  for (const PrivateHeader& row : kPrivateHeaders) {
    SCOPED_TRACE(row.header);
    ASSERT_TRUE(fs::exists(root / row.header));
    std::vector<std::string> includers;
    std::vector<std::string> callers;
    for (const fs::path& f : files) {
      const std::string name = fs::relative(f, root).generic_string();
      const std::string text = Text(f);
      if (Includes(f, text, row.header)) includers.push_back(name);
      const bool allowed = name == row.header || std::any_of(row.layer.begin(), row.layer.end(),
                                                             [&](const char* l) { return name == l; });
      if (!allowed)
        for (const std::string& line : Calls(text, row.primitives)) callers.push_back(name + ": " + line);
    }
    std::sort(includers.begin(), includers.end());
    std::vector<std::string> layer(row.layer.begin(), row.layer.end());
    std::sort(layer.begin(), layer.end());
    EXPECT_EQ(includers, layer) << "only the layer includes its primitives' header";
    EXPECT_TRUE(callers.empty()) << "primitives called outside the layer:\n"
                                 << ::testing::PrintToString(callers);
  }
}

// The fixture itself: a call, a comment and a message text that name a
// primitive are told apart.
TEST(PrivateHeaders, CallsAreToldFromCommentsAndMessages) {
  const std::string text =
      "  // EFuseWrite(io, a, 0, 1) is the layer's\n"
      "  Say(io, \"EFuseWrite(%d) failed\", 1);\n"
      "  MyEFuseWrite(io);\n"
      "  rc = EFuseWriteDword (io, a, 4, 0);\n";
  const std::vector<std::string> calls = Calls(text, {"EFuseWrite", "EFuseWriteDword", "EFuseWriteTableEx"});
  ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_NE(calls[0].find("EFuseWriteDword (io"), std::string::npos);
}

// The station's NODEID steps are taken by the media's doors alone: the
// hand-out of a NODEID a write brings (HandOutNodeId) by the fuse's door and
// the EEPROM's write layer, the pass of a change of the NODEID a medium loads
// (PassNodeIdChange) by those and the DASH item's one writer, and the fuse
// image's NODEID step by the fuse's door. A writer above a door that took a
// step itself would be a rule the next writer skips. One row per step: the
// files that define it and the doors (and the rule's own unit tests).
TEST(PrivateHeaders, NodeIdStepsAreTakenByTheDoorsAlone) {
  struct Step {
    const char* name;
    std::vector<const char*> files;
  };
  const Step steps[] = {
      {"HandOutNodeId",
       {"otpwriter/core/cfg_writeback.h", "otpwriter/core/cfg_writeback.cpp", "otpwriter/efuse/fuse_door.cpp",
        "otpwriter/eeprom/eeprom_write.cpp", "otpwriter/core/tests/writeback_test.cpp"}},
      {"PassNodeIdChange",
       {"otpwriter/core/cfg_writeback.h", "otpwriter/core/cfg_writeback.cpp", "otpwriter/efuse/fuse_records.cpp",
        "otpwriter/eeprom/eeprom_write.cpp", "otpwriter/flash/flash_items.cpp"}},
      {"PassFuseBytesNodeId",
       {"otpwriter/efuse/fuse_records.h", "otpwriter/efuse/fuse_records.cpp", "otpwriter/efuse/fuse_door.cpp"}},
  };
  const fs::path root(QM_SOURCE_DIR);
  const std::vector<fs::path> files = SourceFiles(root);
  ASSERT_GT(files.size(), 100u) << "the source tree was not found at " << root;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> callers;
    for (const fs::path& f : files) {
      const std::string name = fs::relative(f, root).generic_string();
      if (std::any_of(step.files.begin(), step.files.end(), [&](const char* d) { return name == d; })) continue;
      for (const std::string& line : Calls(Text(f), {step.name})) callers.push_back(name + ": " + line);
    }
    EXPECT_TRUE(callers.empty()) << "taken outside the doors:\n" << ::testing::PrintToString(callers);
    // Each door named still takes it: a row that outlived its door would
    // let the next caller in unseen.
    for (const char* door : step.files) {
      EXPECT_FALSE(Calls(Text(root / door), {step.name}).empty()) << door;
    }
  }
}

// The layers of otpwriter/ run one way: core/ includes no eFuse code, and
// chip/ none of the fuse's writers.
TEST(PrivateHeaders, LayersOfTheToolRunOneWay) {
  const fs::path root(QM_SOURCE_DIR);
  const std::regex include("^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"");
  const std::regex fuseWriters(
      "efuse/(fuse_records|fuse_door|fuse_dump|efuse_patch|nic_parser|program_efuse|key_region|fuse_ext_patch|"
      "record_clears)\\.h");
  std::vector<std::string> upward;
  for (const char* floor : {"otpwriter/core", "otpwriter/chip"}) {
    ASSERT_TRUE(fs::is_directory(root / floor)) << floor;
    const bool core = std::string(floor) == "otpwriter/core";
    for (const fs::path& f : SourceFiles(root / floor)) {
      std::istringstream lines(Text(f));
      for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.find("include") == std::string::npos || !std::regex_search(line, m, include)) continue;
        const std::string target = m[1].str();
        if ((core && target.find("otpwriter/efuse/") != std::string::npos) || std::regex_search(target, fuseWriters))
          upward.push_back(fs::relative(f, root).generic_string() + ": " + line);
      }
    }
  }
  EXPECT_TRUE(upward.empty()) << "layers that run up:\n" << ::testing::PrintToString(upward);
}

}  // namespace

// The write layers' primitives are private to their layer: each primitive's
// header is included by the files of its layer and by no other file of the
// source tree (the tool, the library, the dialog, the tests, the tools, the
// benchmarks). A new writer of a medium has to go through the layer's door.
// One row per layer: the header and the files that may include it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct PrivateHeader {
  const char* header;                // as included, from the source root
  std::vector<const char*> layer;    // the files that may include it, from the source root
};

const PrivateHeader kPrivateHeaders[] = {
    {"otpwriter/eeprom/eeprom_word_command.h", {"otpwriter/eeprom/eeprom_write.cpp"}},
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

bool Includes(const fs::path& file, const std::string& header) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string name = fs::path(header).filename().string();
  // Either spelling: from the source root, or beside the including file.
  return text.find("#include \"" + header + "\"") != std::string::npos ||
         (file.parent_path() == fs::path(QM_SOURCE_DIR) / fs::path(header).parent_path() &&
          text.find("#include \"" + name + "\"") != std::string::npos);
}

TEST(PrivateHeaders, NoCodeOutsideAWriteLayerIncludesItsPrimitives) {
  const fs::path root(QM_SOURCE_DIR);
  const std::vector<fs::path> files = SourceFiles(root);
  ASSERT_GT(files.size(), 100u) << "the source tree was not found at " << root;
  for (const PrivateHeader& row : kPrivateHeaders) {
    SCOPED_TRACE(row.header);
    ASSERT_TRUE(fs::exists(root / row.header));
    std::vector<std::string> includers;
    for (const fs::path& f : files)
      if (Includes(f, row.header)) includers.push_back(fs::relative(f, root).generic_string());
    std::sort(includers.begin(), includers.end());
    std::vector<std::string> layer(row.layer.begin(), row.layer.end());
    std::sort(layer.begin(), layer.end());
    EXPECT_EQ(includers, layer) << "only the layer includes its primitives' header";
  }
}

}  // namespace

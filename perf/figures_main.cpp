// The runner of a figure program: the measurements, then their tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "perf/figures.h"

namespace figures {
namespace {

// Collects the rows that the tests hand over while they run and prints them as markdown tables
// once all tests are done. Row files each row under its table's title, and main runs the tests,
// prints a line on the machine's load and then walks the titles in order of first use.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

// The map sorts by title, so the order of first use is kept separately here.
std::vector<std::string>& Order() {
  static std::vector<std::string> order;
  return order;
}
std::map<std::string, Table>& Tables() {
  static std::map<std::string, Table> tables;
  return tables;
}

void Print(const std::string& title, const Table& t) {
  std::printf("\n%s\n\n|", title.c_str());
  for (const std::string& c : t.columns) std::printf(" %s |", c.c_str());
  std::printf("\n|");
  // The first column gets a plain rule and the others a right-aligned one: three columns give
  // |---|---:|---:|.
  for (std::size_t i = 0; i < t.columns.size(); ++i) std::printf(i ? "---:|" : "---|");
  std::printf("\n");
  for (const auto& row : t.rows) {
    std::printf("|");
    for (const std::string& cell : row) std::printf(" %s |", cell.c_str());
    std::printf("\n");
  }
}

}  // namespace

void Row(const std::string& title, const std::vector<std::string>& columns, const std::vector<std::string>& cells) {
  auto [it, fresh] = Tables().try_emplace(title);
  // Columns count only on a title's first row; later ones are ignored, and the number of cells is
  // not compared with them.
  if (fresh) {
    it->second.columns = columns;
    Order().push_back(title);
  }
  it->second.rows.push_back(cells);
}

// Text beyond 255 characters is cut.
std::string Cell(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace figures

int main(int argc, char** argv) {
  if (!std::getenv("QM_SIMDRV_PATH")) ::setenv("QM_SIMDRV_PATH", QM_SIMDRV_BINARY, 1);
  // Only failures and the closing line of the runner (unless the command line
  // asks otherwise); the figures are the tables.
  GTEST_FLAG_SET(brief, true);
  ::testing::InitGoogleTest(&argc, argv);
  // Kept so that the tables still print after a failure and the exit code reports it.
  const int rc = RUN_ALL_TESTS();
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  load >> one >> five >> fifteen;
  const char* slash = std::strrchr(argv[0], '/');
  std::printf("\n%s: %ld CPUs, load average %s %s %s\n", slash ? slash + 1 : argv[0], ::sysconf(_SC_NPROCESSORS_ONLN), one.c_str(),
              five.c_str(), fifteen.c_str());
  for (const std::string& title : figures::Order()) figures::Print(title, figures::Tables().at(title));
  return rc;
}

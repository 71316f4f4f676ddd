// The figure programs (*_figures): GoogleTest's runner over the tests' own
// fixtures, so that a figure is taken on the same set-up the tests check.
// Each measurement adds a row to a table; the tables are printed, as markdown,
// once every measurement has run. Built, never registered as tests: they run
// at the driver latencies of a production line and take real time.
#pragma once

#include <string>
#include <vector>

namespace figures {

// A row of table `title` (created with `columns` on its first row).
void Row(const std::string& title, const std::vector<std::string>& columns, const std::vector<std::string>& cells);
// printf-style text of a cell.
std::string Cell(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace figures

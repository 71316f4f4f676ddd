#include "linkprobe/access/driver_protocol.h"

namespace qmdrv {
namespace {
// Folds four characters into a little-endian dword, so the codes never sit in
// the binary as one literal.
std::uint32_t Fold(const char* tag) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(tag[i]);
  return v;
}
}  // namespace

std::uint32_t BuildDiagModeOnCode() {
  char tag[5] = {'Q', 'M', 'd', 'g', 0};
  return Fold(tag) ^ 0x00010001u;
}

std::uint32_t BuildDiagModeOffCode() {
  char tag[5] = {'Q', 'M', 'd', 'g', 0};
  return Fold(tag) ^ 0x00020002u;
}

}  // namespace qmdrv

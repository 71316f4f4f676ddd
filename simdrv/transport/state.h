// Non-volatile media of an adapter (eFuse, EEPROM, SPI flash): one byte image
// per adapter and medium in the state folder, named "{GUID}.MEDIUM", loaded at
// start (or initialised from a fixture file or a fill byte) and written back
// after a request that changed it, so the media survive tool runs and driver
// restarts. A new image is written whole and atomically (temporary file +
// rename); after that only the 4 KiB pages that changed are written in place,
// so a large flash is not rewritten per request. Registers are not kept here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simdrv {

struct MediumSpec {
  std::string name;          // lower-case letters, digits, '_'
  std::size_t size = 0;      // bytes, 1 .. 64 MiB
  std::uint8_t fill = 0xFF;  // content of a blank medium
  std::string fixture;       // file to load a fresh medium from ("" = blank)
};

class Medium {
 public:
  // Loads "{dir}/{guid}.{name}" when it exists with the right size; otherwise
  // starts from the fixture (shorter fixtures are padded with the fill byte)
  // or blank, and writes the file. Returns nullptr with *error set on failure.
  static std::unique_ptr<Medium> Open(const std::string& dir, const std::string& guid, const MediumSpec& spec,
                                      std::string* error);

  const std::string& name() const { return spec_.name; }
  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // Changes go through here so the medium knows it must be written back.
  bool Write(std::size_t offset, const std::uint8_t* data, std::size_t length);
  bool Read(std::size_t offset, std::uint8_t* out, std::size_t length) const;
  std::vector<std::uint8_t>& MutableBytes() {
    dirty_ = true;
    whole_ = true;
    return bytes_;
  }

  bool dirty() const { return dirty_; }
  // Writes the image back when it changed; false (image kept dirty) on failure.
  bool Flush(std::string* error);
  const std::string& path() const { return path_; }

 private:
  // The changed pages written in place; false when that cannot be done.
  bool WritePages();

  MediumSpec spec_;
  std::string path_;
  std::vector<std::uint8_t> bytes_;
  bool dirty_ = false;
  bool whole_ = false;                  // write the whole image at the next flush
  std::vector<std::size_t> dirtyPages_;  // else these pages
  std::vector<bool> pageDirty_;
};

bool ValidMediumName(const std::string& name);
// Writes `data` to `path` through a temporary file in the same folder and a rename.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error);

}  // namespace simdrv

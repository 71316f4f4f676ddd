// Map files: a dump of a medium as hexadecimal text ("EF"/"EE" + chip file stem
// + ".map"), read either for the node ID it holds or, for the eFuse, as the
// image to program, in which every record must be one the tool knows.
#pragma once

#include <cstdint>
#include <span>

#include "otpwriter/core/otp_record.h"
#include "otpwriter/core/run_record.h"

namespace otp {

// 0, 6 (format), 7 (no file), 64 (unknown content) or the patch reader's code.
PG_Status GetInfoFromMap(QmIoRequest* io, PgAdapter* adapter);

// Whether the map check knows a complete record of the eFuse image (by the
// current chip's register map and capability fields).
bool IsRecognisedMapRecord(const QmIoRequest* io, std::span<const std::uint8_t> image, const OtpRecord& record);

// The applying external patch of the eFuse table whose bytes stand at the
// complete record `r` (within the image and the area), and its slot; null when
// none does.
const ExtPatchSlot* FindPatchAt(const QmIoRequest* io, std::span<const std::uint8_t> image, std::size_t areaEnd,
                                const OtpRecord& r, std::uint32_t& slotIndex);
// The same in a medium's external patch table (kExtPatchSlots slots).
const ExtPatchSlot* FindPatchIn(const ExtPatchSlot* table, std::span<const std::uint8_t> image, std::size_t areaEnd,
                                const OtpRecord& r, std::uint32_t& slotIndex);

}  // namespace otp

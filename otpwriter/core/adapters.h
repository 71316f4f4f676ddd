// Adapter discovery, ordering and listing: the adapter records of a run, from
// the driver's device objects to the numbered list that the front end parses,
// and the operations that close and reset an adapter after its job.
#pragma once

#include <cstdint>

#include "otpwriter/core/run_record.h"

namespace otp {

struct JobSteps;

// Finds the USB adapters (identify 0: open them only; 1: also identify, order
// and list them). 0, 9, 18, 19, 20, 21, 22 or 30.
PG_Status EnumerateAdapters(QmIoRequest* io, std::uint32_t identify);
// Adapter information of device object `index` (version 2 or 1), with its
// retries and the waits for a port and hub number. 1 or 0.
int MPGetAdapterInfoV2(QmIoRequest* io, std::uint32_t index, std::uint32_t version);
// Places the `count` records of `adapters` into the run record in hub-then-
// port order (device-path order when an adapter reports no location). 0 or 9.
PG_Status SortNICNumber(QmIoRequest* io, const PgAdapter* adapters, std::uint32_t count);
int CompareHubNo(const PgAdapter* a, const PgAdapter* b);
int ComparePortNo(const PgAdapter* a, const PgAdapter* b);
int CompareDevicePath(const PgAdapter* a, const PgAdapter* b);

// The adapter list; 0 or 19 (an adapter the tool does not support stops it).
PG_Status ShowAdapterList(QmIoRequest* io, std::uint32_t count);
void ShowAdapterDetail(QmIoRequest* io, const PgAdapter* adapter);

// Closing an adapter: diagnostic mode off (0 or 31), the handle closed (0),
// both in this order (the close's result).
PG_Status APIDisQlmDiag(QmIoRequest* io, PgAdapter* adapter);
PG_Status APIQlmAPIClose(QmIoRequest* io, PgAdapter* adapter);
PG_Status APIDisQlmDiagEndAPIClose(QmIoRequest* io, PgAdapter* adapter);
// The same at the end of the process for an adapter still open, with traces
// only: a failure there is no outcome of a job.
void ReleaseAdapter(QmIoRequest* io, PgAdapter* adapter);

// After an adapter's job: the reset the target, family and action call for,
// or only the close. The reset operations come from `steps`.
PG_Status AutoloadResetAdapter(QmIoRequest* io, PgAdapter* adapter, const JobSteps& steps);

// The run record's per-adapter state back to its start values.
void ResetIoRequest(QmIoRequest* io);

// The port and hub numbers an adapter record carries.
std::uint16_t PortOf(const PgAdapter* adapter);
std::uint16_t HubOf(const PgAdapter* adapter);

}  // namespace otp

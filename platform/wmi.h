// The part of COM and WMI that the adapter restart asks: the network adapters
// (Win32_NetworkAdapter) with their PNPDeviceID and NetConnectionStatus. On this
// host the rows come from the simulated driver (its adapters and the other
// network devices of its bench); every query is one status poll of the driver.
//
// The one query form understood is the tool's:
//   SELECT * FROM Win32_NetworkAdapter where (PNPDeviceID LIKE "PATTERN")
// with WQL's LIKE ('%' any text, '_' one character, without regard to case)
// and '\\' in the string literal standing for one backslash.
//
// Failures can be injected per step: testing::InjectWmiFailure in-process, or
// QM_WMI_FAIL="STEP=HRESULT[,...]" (hex or decimal) for child processes; STEP is
// coinit, security, locator, connect, blanket or query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::wmi {

using HRESULT = std::int32_t;
inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFalse = 1;  // Next: no more objects
inline constexpr HRESULT kWbemEFailed = static_cast<HRESULT>(0x80041001u);
inline constexpr HRESULT kWbemEInvalidQuery = static_cast<HRESULT>(0x80041017u);
inline constexpr std::uint32_t kForwardOnly = 0x20;
inline constexpr std::uint32_t kReturnImmediately = 0x10;
inline constexpr std::int32_t kInfinite = -1;

struct Locator;
struct Services;
struct Enumerator;
struct Object;

HRESULT CoInitializeEx();
HRESULT CoInitializeSecurity();
void CoUninitialize();
HRESULT CreateLocator(Locator** locator);
HRESULT ConnectServer(Locator* locator, const char16_t* nameSpace, Services** services);
HRESULT SetProxyBlanket(Services* services);
HRESULT ExecQuery(Services* services, const char16_t* language, const char16_t* query, std::uint32_t flags,
                  Enumerator** result);
// One object; *returned 0 and kFalse at the end.
HRESULT Next(Enumerator* e, std::int32_t timeout, Object** object, std::uint32_t* returned);
// An integer property (NetConnectionStatus); kWbemEFailed when absent.
HRESULT GetInt(Object* object, const char16_t* property, std::int32_t* value);
void Release(Locator* p);
void Release(Services* p);
void Release(Enumerator* p);
void Release(Object* p);

// WQL LIKE, as above.
bool WqlLike(std::u16string_view text, std::u16string_view pattern);

namespace testing {
enum class Step { kCoInit, kSecurity, kLocator, kConnect, kBlanket, kQuery };
// The next `count` calls of `step` fail with `hr` (count < 0: always).
void InjectWmiFailure(Step step, HRESULT hr, int count);
void ClearWmiFailures();
// COM initializations not yet undone on this thread.
int ComInitDepth();
}  // namespace testing

}  // namespace plat::wmi

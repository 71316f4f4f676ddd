// The models the front end knows: catalogue rows, feature predicates as rules
// over name sets, and per-model defaults.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace otpui {

// A name pattern: an exact name, or a prefix when it ends in '*'.
bool NameMatches(std::string_view pattern, std::string_view name);
bool NameInSet(std::span<const std::string_view> set, std::string_view name);

struct CatalogueRow {
  std::span<const std::string_view> detected;  // patterns, tested in table order
  std::string_view model;
  std::string_view stem;
};
// The catalogue row of a detected model name, or nothing.
const CatalogueRow* FindCatalogueRow(std::string_view detectedName);

enum class Feature {
  AllowsEepromEnable,
  IsFastEthernetModel,
  AllowsSerialNumber,
  AllowsSelfPower,
  AllowsSpiFlashEnable,
  AllowsEcmFlowControl,
  AllowsCtapShort,
  AllowsAppleLightning,
  AllowsMacClone,
  AllowsLanDisable,
  AllowsLanWake,
  AllowsU2SuspendPhy,
  IsMultiGigModel,
  AllowsStringIndex,
  AllowsEepromType,
  AllowsUsbArchMode,
  AllowsDockDetect,
  IsDashModel,
};
inline constexpr int kFeatureCount = 18;
std::string_view FeatureName(Feature f);

// The model name N, its packaging code P, and whether the medium setting is EFUSE.
bool FeatureHolds(Feature f, std::string_view name, int packaging, bool efuse);

// Sets named by the layout and the CFG writer.
bool InSetG(std::string_view name);       // no GPHY flow control or link capability
bool InSetGPrime(std::string_view name);  // set G without "QML7320E"

// Every detected name of the catalogue and of the tool's model list.
std::span<const std::string_view> KnownModelNames();

}  // namespace otpui

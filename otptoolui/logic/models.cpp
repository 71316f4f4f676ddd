/*
 * Sorts adapter models by their detected name and tells which features each one permits. A name is
 * matched against lists of patterns, first to find its catalogue row, and separately to find the
 * rule that decides a feature. That rule may then also weigh the packaging code and whether the
 * medium is eFuse. In both searches the first match wins, so the order of rows and rules carries
 * meaning. The data are constant tables, and adding a model means going through every list that
 * should name it.
 */
#include "otptoolui/logic/models.h"

#include <array>
#include <vector>

namespace otpui {

// A star counts only as the last character, where it turns the pattern into a prefix: "QML7350B*"
// matches "QML7350B" and "QML7350BNM". A lone "*" has an empty prefix and matches every name.
// Everything else must be equal, including case.
bool NameMatches(std::string_view pattern, std::string_view name) {
  // The empty test comes first because back() on an empty view is undefined.
  if (!pattern.empty() && pattern.back() == '*') return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == name;
}

// The order of patterns inside a set does not matter, and an empty set matches nothing.
bool NameInSet(std::span<const std::string_view> set, std::string_view name) {
  for (std::string_view p : set)
    if (NameMatches(p, name)) return true;
  return false;
}

namespace {

using Names = std::span<const std::string_view>;

// ---- catalogue -------------------------------------------------------------
constexpr std::string_view c7310B[] = {"QML7310B"};
constexpr std::string_view c7350BPU[] = {"QML7350BPU"};
constexpr std::string_view c7350B[] = {"QML7350B*"};
constexpr std::string_view c7320vA[] = {"QML7320vA"};
// Several detected names may share one row: "QML7320AM" and "QML7320AH" both lead to
// QML7320vBSeries.
constexpr std::string_view c7320vB[] = {"QML7320vBSeries", "QML7320AM", "QML7320AD", "QML7320AH"};
constexpr std::string_view c7320vC[] = {"QML7320vC", "QML7320AMvB", "QML7320ADvB", "QML7320AHvB"};
constexpr std::string_view c7320vD[] = {"QML7320vD"};
constexpr std::string_view c7370vA[] = {"QML7370vA"};
constexpr std::string_view c7370vB[] = {"QML7370vB"};
constexpr std::string_view c7320BvA[] = {"QML7320BvA"};
constexpr std::string_view c7320BvB[] = {"QML7320BvB", "QML7320BM", "QML7320BDvA", "QML7320BND", "QML7320BHvA", "QML7320BLvA"};
constexpr std::string_view c7320BvC[] = {"QML7320BvC", "QML7320BDvB", "QML7320BNDvB", "QML7320BLvB"};
constexpr std::string_view c7320CvA[] = {"QML7320CvA", "QML7320CHvA"};
constexpr std::string_view c7320CvB[] = {"QML7320CvB", "QML7320CHvB"};
constexpr std::string_view c7360vA[] = {"QML7360vA", "QML7360AHvA", "QML7360vASeries"};
constexpr std::string_view c7370BvB[] = {"QML7370BvB"};
constexpr std::string_view c7370BvC[] = {"QML7370BvC"};
constexpr std::string_view c7370CvA[] = {"QML7370CvA"};
constexpr std::string_view c7330[] = {"QML7330"};
constexpr std::string_view c7330AG[] = {"QML7330AG"};
constexpr std::string_view c7330AP[] = {"QML7330AP"};
constexpr std::string_view c7330B[] = {"QML7330B", "QML7330BD", "QML7330BL", "QML7330BM", "QML7330BH"};
constexpr std::string_view c7330BG[] = {"QML7330BG", "QML7330BGH"};
constexpr std::string_view c7320DvA[] = {"QML7320DvA", "QML7320DDvA"};
constexpr std::string_view c7320E[] = {"QML7320E"};
constexpr std::string_view cJ7500U[] = {"J7500U"};
constexpr std::string_view cJ7600U[] = {"J7600U"};
// An exact word and no catch-all: a name that matches nothing does not end up in this row.
constexpr std::string_view cUnknown[] = {"UNKNOWN"};

// Searched from the top. The QML7350BPU row must stay before the QML7350B row, whose pattern
// "QML7350B*" matches "QML7350BPU" too and would otherwise claim it.
const CatalogueRow kCatalogue[] = {
    {c7310B, "QML7310B", "7310B"},       {c7350BPU, "QML7350BPU", "7350BPU"}, {c7350B, "QML7350B", "7350B"},
    {c7320vA, "QML7320vA", "7320vA"},    {c7320vB, "QML7320vBSeries", "7320vB"},
    {c7320vC, "QML7320vC", "7320vC"},    {c7320vD, "QML7320vD", "7320vD"},   {c7370vA, "QML7370vA", "7370vA"},
    {c7370vB, "QML7370vB", "7370vB"},    {c7320BvA, "QML7320BvA", "7320BvA"}, {c7320BvB, "QML7320BvB", "7320BvB"},
    {c7320BvC, "QML7320BvC", "7320BvC"}, {c7320CvA, "QML7320CvA", "7320CvA"}, {c7320CvB, "QML7320CvB", "7320CvB"},
    {c7360vA, "QML7360vA", "7360vA"},    {c7370BvB, "QML7370BvB", "7370BvB"}, {c7370BvC, "QML7370BvC", "7370BvC"},
    {c7370CvA, "QML7370CvA", "7370CvA"}, {c7330, "QML7330", "7330"},         {c7330AG, "QML7330AG", "7330AG"},
    {c7330AP, "QML7330AP", "7330AP"},    {c7330B, "QML7330B", "7330B"},      {c7330BG, "QML7330BG", "7330BG"},
    {c7320DvA, "QML7320DvA", "7320DvA"}, {c7320E, "QML7320E", "7320E"},      {cJ7500U, "J7500U", "J7500U"},
    {cJ7600U, "J7600U", "J7600U"},       {cUnknown, "UNKNOWN", "7350B"},
};

// ---- name sets -------------------------------------------------------------
constexpr std::string_view kSetB[] = {"QML7320BvA",  "QML7320BvB",  "QML7320BvC",   "QML7320BM",   "QML7320BDvA",
                                      "QML7320BDvB", "QML7320BND",  "QML7320BNDvB", "QML7320BHvA", "QML7320BLvA",
                                      "QML7320BLvB", "QML7320CvA",  "QML7320CHvA",  "QML7320CvB",  "QML7320CHvB",
                                      "QML7360vA",   "QML7360AHvA", "QML7360vASeries", "QML7370BvB", "QML7370BvC",
                                      "QML7370CvA"};
// The names of kSetGPrime plus QML7320vD. The sets are written out separately, so a new model has
// to be added to each one it belongs to.
constexpr std::string_view kSetW[] = {"QML7330",    "QML7330AG",  "QML7330AP",   "QML7330B",  "QML7330BG",
                                      "QML7330BD",  "QML7330BL",  "QML7330BM",   "QML7330BH", "QML7320DvA",
                                      "QML7320DDvA", "QML7320vD", "QML7330BGH",  "J7500U",    "J7600U"};
// The names of kSetGPrime without QML7330, QML7330AG, QML7330AP and J7500U.
constexpr std::string_view kSetU[] = {"QML7330B",  "QML7330BG",  "QML7330BD",   "QML7330BL",  "QML7330BM",
                                      "QML7330BH", "J7600U",     "QML7320DvA",  "QML7320DDvA", "QML7330BGH"};
constexpr std::string_view kSetGPrime[] = {"QML7330",   "QML7330AG", "QML7330AP",   "QML7330B",  "QML7330BG",
                                           "QML7330BD", "QML7330BL", "QML7330BM",   "QML7330BH", "QML7320DvA",
                                           "QML7320DDvA", "QML7330BGH", "J7500U",   "J7600U"};
// The names of kSetGPrime plus QML7320E.
constexpr std::string_view kSetG[] = {"QML7330",    "QML7330AG", "QML7330AP",  "QML7330B",   "QML7330BG",
                                      "QML7330BD",  "QML7330BL", "QML7330BM",  "QML7330BH",  "QML7320DvA",
                                      "QML7320DDvA", "QML7330BGH", "J7500U",   "J7600U",     "QML7320E"};

// Ends a rule list as the fallback for names no earlier rule took; any rule after it would never
// be reached.
constexpr std::string_view kAny[] = {"*"};
// Without a star, "QML7350B" bars that one name only: "QML7350BN" passes on to the fallback and is
// allowed.
constexpr std::string_view kNoEepromEnable[] = {"QML7350B", "QML7350BM", "QML7320E"};
// The star takes in QML7350BPU as well, although that model has its own catalogue row.
constexpr std::string_view kFastEthernet[] = {"QML7310B", "QML7350B*"};
constexpr std::string_view kNoSerial[] = {"QML7310B", "QML7350B*", "QML7320vA", "QML7320E"};
constexpr std::string_view kSelfPower[] = {"QML7350B*"};
// Used by two features: it bars AllowsSpiFlashEnable and grants IsDashModel, so a name added here
// changes both.
constexpr std::string_view kDash[] = {"QML7330AP"};
constexpr std::string_view kEcm[] = {"QML7320vBSeries", "QML7320AM",  "QML7320AD",  "QML7320vC", "QML7320AMvB",
                                     "QML7320ADvB",     "QML7320AH",  "QML7320AHvB", "QML7370vA", "QML7370vB"};
constexpr std::string_view kApple[] = {"QML7320BvA", "QML7320BvB",  "QML7320BM",       "QML7320BDvA", "QML7320BND",
                                       "QML7320BHvA", "QML7320BLvA", "QML7360vA",      "QML7360AHvA", "QML7360vASeries",
                                       "QML7370BvB", "QML7330",      "QML7330AG",      "QML7330AP",   "J7500U"};
constexpr std::string_view kNoMacClone[] = {
    "QML7310B",    "QML7350B*",   "QML7320AD",    "QML7320ADvB", "QML7320AHvB", "QML7320BDvA", "QML7320BDvB",
    "QML7320BND",  "QML7320BNDvB", "QML7320BHvA", "QML7320BLvA", "QML7320BLvB", "QML7320CHvA", "QML7320CHvB",
    "QML7360AHvA", "QML7360vASeries", "QML7370BvB", "QML7370BvC", "QML7370CvA", "QML7330BD",  "QML7330BL",
    "QML7330BM",   "QML7330BH",   "J7500U",       "J7600U",      "QML7320E"};
// QML7320BNDvB is in kSetB too, so the rule with this set has to come before the kSetB rule to
// have effect.
constexpr std::string_view kNoLanDisable[] = {"QML7320BNDvB", "QML7320E"};
// QML7320CHvA is in kSetB too; standing first, this set takes away the eFuse alternative. With
// eFuse and packaging 2, QML7320CHvA gets no LAN wake while QML7320CvA does.
constexpr std::string_view kLanWakePkgOnly[] = {"QML7320CHvA"};
constexpr std::string_view k7320E[] = {"QML7320E"};
constexpr std::string_view kU2[] = {"QML7320vA", "QML7320vBSeries", "QML7320AM",   "QML7320AD",  "QML7320vC",
                                    "QML7320AMvB", "QML7320ADvB",   "QML7320AH",   "QML7320AHvB"};
// The names of kSetGPrime without QML7320DvA and QML7320DDvA.
constexpr std::string_view kMultiGig[] = {"QML7330",   "QML7330AG", "QML7330AP", "QML7330B",   "QML7330BG", "QML7330BD",
                                          "QML7330BL", "QML7330BM", "QML7330BH", "QML7330BGH", "J7500U",    "J7600U"};
// Holds the same ten names as kDockPkg, in another order. Here they qualify unconditionally, there
// only from packaging 4 upwards.
constexpr std::string_view kStringIndexExtra[] = {"QML7320CvA",  "QML7320CHvA",  "QML7370CvA",  "QML7320CvB",
                                                  "QML7320CHvB", "QML7320BvC",   "QML7320BDvB", "QML7320BNDvB",
                                                  "QML7320BLvB", "QML7370BvC"};
constexpr std::string_view kEepromTypeEfuse[] = {"QML7320CvA", "QML7320CHvA", "QML7330BG", "QML7330BGH"};
// Kept apart from kEepromTypeEfuse because this model needs packaging 3 or more in addition to
// eFuse.
constexpr std::string_view k7370CvA[] = {"QML7370CvA"};
constexpr std::string_view kDockPkg[] = {"QML7320CvA", "QML7320CHvA", "QML7370CvA",   "QML7320CvB",  "QML7320CHvB",
                                         "QML7320BvC", "QML7370BvC",  "QML7320BDvB",  "QML7320BNDvB", "QML7320BLvB"};

// ---- predicates as rules ---------------------------------------------------
// Conditions over the packaging code P and the eFuse medium.
enum class When { Always, Never, Efuse, EfuseAndPkgNotZero, EfuseOrPkgAbove3, PkgAbove3, EfuseAndPkgAtLeast3, PkgAtLeast4 };

// The names are a view, not a copy, so they must refer to arrays that live as long as the rules,
// as the constants above do.
struct Rule {
  Names names;
  When when;
};
struct FeatureRules {
  Feature feature;
  std::string_view name;
  std::vector<Rule> rules;  // first rule whose names match decides; none: 0
};

// Built on the first call and kept from then on; C++ makes this initialization happen once even
// with several threads. Rows must stand in the order of the Feature enumerators, because RulesOf
// picks them by position.
const std::vector<FeatureRules>& Rules() {
  static const std::vector<FeatureRules> kRules = {
      {Feature::AllowsEepromEnable, "AllowsEepromEnable", {{kNoEepromEnable, When::Never}, {kAny, When::Always}}},
      {Feature::IsFastEthernetModel, "IsFastEthernetModel", {{kFastEthernet, When::Always}}},
      {Feature::AllowsSerialNumber, "AllowsSerialNumber", {{kNoSerial, When::Never}, {kAny, When::Always}}},
      {Feature::AllowsSelfPower, "AllowsSelfPower", {{kSelfPower, When::Always}}},
      {Feature::AllowsSpiFlashEnable, "AllowsSpiFlashEnable", {{kDash, When::Never}, {kAny, When::Always}}},
      {Feature::AllowsEcmFlowControl, "AllowsEcmFlowControl", {{kEcm, When::Always}}},
      {Feature::AllowsCtapShort, "AllowsCtapShort", {{kSetB, When::Always}}},
      {Feature::AllowsAppleLightning, "AllowsAppleLightning", {{kApple, When::Always}}},
      {Feature::AllowsMacClone, "AllowsMacClone", {{kNoMacClone, When::Never}, {kAny, When::Always}}},
      {Feature::AllowsLanDisable,
       "AllowsLanDisable",
       {{kNoLanDisable, When::Never}, {kSetB, When::EfuseAndPkgNotZero}, {kAny, When::Always}}},
      {Feature::AllowsLanWake,
       "AllowsLanWake",
       {{kLanWakePkgOnly, When::PkgAbove3},
        {kSetB, When::EfuseOrPkgAbove3},
        {k7320E, When::EfuseOrPkgAbove3},
        {kSetW, When::Always}}},
      {Feature::AllowsU2SuspendPhy, "AllowsU2SuspendPhy", {{kU2, When::Always}}},
      {Feature::IsMultiGigModel, "IsMultiGigModel", {{kMultiGig, When::Always}}},
      {Feature::AllowsStringIndex, "AllowsStringIndex", {{kSetU, When::Always}, {kStringIndexExtra, When::Always}}},
      {Feature::AllowsEepromType,
       "AllowsEepromType",
       {{kEepromTypeEfuse, When::Efuse}, {k7370CvA, When::EfuseAndPkgAtLeast3}}},
      {Feature::AllowsUsbArchMode, "AllowsUsbArchMode", {{kSetU, When::Always}}},
      {Feature::AllowsDockDetect, "AllowsDockDetect", {{kSetU, When::Always}, {kDockPkg, When::PkgAtLeast4}}},
      {Feature::IsDashModel, "IsDashModel", {{kDash, When::Always}}},
  };
  return kRules;
}

// Packaging 3 is the boundary to watch: EfuseAndPkgAtLeast3 accepts it, PkgAbove3 and
// EfuseOrPkgAbove3 do not count it. For whole numbers PkgAbove3 and PkgAtLeast4 mean the same.
bool Evaluate(When when, int packaging, bool efuse) {
  switch (when) {
    case When::Always: return true;
    case When::Never: return false;
    case When::Efuse: return efuse;
    case When::EfuseAndPkgNotZero: return efuse && packaging != 0;
    case When::EfuseOrPkgAbove3: return efuse || packaging > 3;
    case When::PkgAbove3: return packaging > 3;
    case When::EfuseAndPkgAtLeast3: return efuse && packaging >= 3;
    case When::PkgAtLeast4: return packaging >= 4;
  }
  // Reached only for a value outside the enumerators. With no default label, a compiler can warn
  // when a new condition lacks its case.
  return false;
}

// The enumerator's number is the index, with no range check and no look at the row's feature
// field. A row inserted at the wrong place would shift the answers of the features after it.
const FeatureRules& RulesOf(Feature f) { return Rules()[static_cast<std::size_t>(f)]; }

// Plain names without stars. Being listed here does not imply a catalogue row: "QML7410EPU" gets
// nullptr from FindCatalogueRow.
constexpr std::string_view kKnownNames[] = {
    "QML7350B",    "QML7350BN",   "QML7350BM",   "QML7350BNM",  "QML7310B",    "QML7350BPU",  "QML7320vA",
    "QML7320vBSeries", "QML7320AM", "QML7370vA",  "QML7320AD",   "QML7320AH",   "QML7320vC",   "QML7370vB",
    "QML7320AMvB", "QML7320ADvB", "QML7320AHvB", "QML7320vD",   "QML7320BvA",  "QML7320BvB",  "QML7320BM",
    "QML7320BDvA", "QML7320BHvA", "QML7320BND",  "QML7360vA",   "QML7360AHvA", "QML7360vASeries", "QML7370BvB",
    "QML7320BLvA", "QML7320BvC",  "QML7320BDvB", "QML7320BNDvB", "QML7370BvC", "QML7320BLvB", "QML7320E",
    "QML7330",     "QML7330AG",   "J7500U",      "QML7330AP",   "QML7330B",    "QML7330BG",   "QML7330BGH",
    "J7600U",      "QML7330BM",   "QML7330BD",   "QML7330BL",   "QML7320CvA",  "QML7320CHvA", "QML7370CvA",
    "QML7320CvB",  "QML7320CHvB", "QML7320DvA",  "QML7320DDvA", "QML7410EPU",  "UNKNOWN",     "QML7330BH"};

}  // namespace

// The pointer refers to the static table and stays valid for the whole run; nullptr means that no
// row's patterns match.
const CatalogueRow* FindCatalogueRow(std::string_view detectedName) {
  for (const CatalogueRow& row : kCatalogue)
    if (NameInSet(row.detected, detectedName)) return &row;
  return nullptr;
}

std::string_view FeatureName(Feature f) { return RulesOf(f).name; }

// The first rule whose names match settles the answer, even when its condition fails.
// AllowsLanDisable for QML7320BvA with eFuse and packaging 0: kNoLanDisable does not match, kSetB
// does, its condition is false, and the result is false without trying kAny.
bool FeatureHolds(Feature f, std::string_view name, int packaging, bool efuse) {
  for (const Rule& rule : RulesOf(f).rules)
    if (NameInSet(rule.names, name)) return Evaluate(rule.when, packaging, efuse);
  return false;
}

// The two tests differ for QML7320E alone, which is in this set and not in the other.
bool InSetG(std::string_view name) { return NameInSet(kSetG, name); }
bool InSetGPrime(std::string_view name) { return NameInSet(kSetGPrime, name); }

std::span<const std::string_view> KnownModelNames() { return kKnownNames; }

}  // namespace otpui

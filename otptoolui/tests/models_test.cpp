// The feature predicates and the catalogue, checked against a second reading
// of the rules written as plain code.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "otptoolui/logic/models.h"

namespace otpui {
namespace {

// Names are compared whole and case-sensitively, so "QML7330B" doesn't cover "QML7330BG"; each
// variant has to be listed by itself. An empty name matches none of the lists below.
bool In(const std::string& n, std::initializer_list<const char*> names) {
  for (const char* x : names)
    if (n == x) return true;
  return false;
}
// Three predicates below rest on this set: AllowsCtapShort returns it as it is, while
// AllowsLanDisable and AllowsLanWake first take out exceptions and then add conditions. A name
// added here changes all three.
bool B(const std::string& n) {
  return In(n, {"QML7320BvA", "QML7320BvB", "QML7320BvC", "QML7320BM", "QML7320BDvA", "QML7320BDvB", "QML7320BND",
                "QML7320BNDvB", "QML7320BHvA", "QML7320BLvA", "QML7320BLvB", "QML7320CvA", "QML7320CHvA", "QML7320CvB",
                "QML7320CHvB", "QML7360vA", "QML7360AHvA", "QML7360vASeries", "QML7370BvB", "QML7370BvC", "QML7370CvA"});
}
// The models for which AllowsLanWake holds whatever the packaging and medium. It is asked after B,
// and the two sets share no name.
bool W(const std::string& n) {
  return In(n, {"QML7330", "QML7330AG", "QML7330AP", "QML7330B", "QML7330BG", "QML7330BD", "QML7330BL", "QML7330BM",
                "QML7330BH", "QML7320DvA", "QML7320DDvA", "QML7320vD", "QML7330BGH", "J7500U", "J7600U"});
}
// Each name here is also in W, but not the other way round: J7500U, for one, is in W and not here.
// AllowsStringIndex, AllowsUsbArchMode and AllowsDockDetect build on this set.
bool U(const std::string& n) {
  return In(n, {"QML7330B", "QML7330BG", "QML7330BD", "QML7330BL", "QML7330BM", "QML7330BH", "J7600U", "QML7320DvA",
                "QML7320DDvA", "QML7330BGH"});
}
// With a start position of 0, rfind can match at the front only, which makes this a prefix test:
// "QML7350B", "QML7350BPU" and "QML7350BNM" all pass.
bool Begins350(const std::string& n) { return n.rfind("QML7350B", 0) == 0; }

// The second transcription, one branch per predicate.
bool Expected(Feature f, const std::string& n, int p, bool e) {
  switch (f) {
    // Exact names, unlike the prefix rule of the next case: QML7350B is refused here, yet
    // QML7350BPU is allowed.
    case Feature::AllowsEepromEnable: return !In(n, {"QML7350B", "QML7350BM", "QML7320E"});
    case Feature::IsFastEthernetModel: return n == "QML7310B" || Begins350(n);
    case Feature::AllowsSerialNumber: return n != "QML7310B" && !Begins350(n) && n != "QML7320vA" && n != "QML7320E";
    case Feature::AllowsSelfPower: return Begins350(n);
    case Feature::AllowsSpiFlashEnable: return n != "QML7330AP";
    case Feature::AllowsEcmFlowControl:
      return In(n, {"QML7320vBSeries", "QML7320AM", "QML7320AD", "QML7320vC", "QML7320AMvB", "QML7320ADvB", "QML7320AH",
                    "QML7320AHvB", "QML7370vA", "QML7370vB"});
    case Feature::AllowsCtapShort: return B(n);
    case Feature::AllowsAppleLightning:
      return In(n, {"QML7320BvA", "QML7320BvB", "QML7320BM", "QML7320BDvA", "QML7320BND", "QML7320BHvA", "QML7320BLvA",
                    "QML7360vA", "QML7360AHvA", "QML7360vASeries", "QML7370BvB", "QML7330", "QML7330AG", "QML7330AP",
                    "J7500U"});
    case Feature::AllowsMacClone:
      // A list of refusals, so a name that stands in none of it, the empty name included, is
      // allowed.
      return !(n == "QML7310B" || Begins350(n) ||
               In(n, {"QML7320AD", "QML7320ADvB", "QML7320AHvB", "QML7320BDvA", "QML7320BDvB", "QML7320BND",
                      "QML7320BNDvB", "QML7320BHvA", "QML7320BLvA", "QML7320BLvB", "QML7320CHvA", "QML7320CHvB",
                      "QML7360AHvA", "QML7360vASeries", "QML7370BvB", "QML7370BvC", "QML7370CvA", "QML7330BD", "QML7330BL",
                      "QML7330BM", "QML7330BH", "J7500U", "J7600U", "QML7320E"}));
    case Feature::AllowsLanDisable:
      // These two must come before the test of B. QML7320BNDvB belongs to B and would be allowed
      // with eFuse and nonzero packaging; QML7320E doesn't and would fall through to true.
      if (n == "QML7320BNDvB" || n == "QML7320E") return false;
      if (B(n)) return e && p != 0;
      return true;
    case Feature::AllowsLanWake:
      // QML7320CHvA is in B too, so it is taken out first. The medium doesn't count for it:
      // packaging 3 with eFuse gives false, where QML7320BvA gives true.
      if (n == "QML7320CHvA") return p > 3;
      if (B(n) || n == "QML7320E") return e || p > 3;
      return W(n);
    case Feature::AllowsU2SuspendPhy:
      return In(n, {"QML7320vA", "QML7320vBSeries", "QML7320AM", "QML7320AD", "QML7320vC", "QML7320AMvB",
                    "QML7320ADvB", "QML7320AH", "QML7320AHvB"});
    case Feature::IsMultiGigModel:
      return In(n, {"QML7330", "QML7330AG", "QML7330AP", "QML7330B", "QML7330BG", "QML7330BD", "QML7330BL",
                    "QML7330BM", "QML7330BH", "QML7330BGH", "J7500U", "J7600U"});
    case Feature::AllowsStringIndex:
      // The ten names added to U are the same ten that AllowsDockDetect accepts from packaging 4
      // on; here the packaging plays no part.
      return U(n) || In(n, {"QML7320CvA", "QML7320CHvA", "QML7370CvA", "QML7320CvB", "QML7320CHvB", "QML7320BvC",
                            "QML7320BDvB", "QML7320BNDvB", "QML7320BLvB", "QML7370BvC"});
    case Feature::AllowsEepromType:
      // Without eFuse nothing passes. With it, four names pass at any packaging, and QML7370CvA
      // from 3 on: 2 gives false, 3 gives true.
      return e && (In(n, {"QML7320CvA", "QML7320CHvA", "QML7330BG", "QML7330BGH"}) || (n == "QML7370CvA" && p >= 3));
    case Feature::AllowsUsbArchMode: return U(n);
    case Feature::AllowsDockDetect:
      if (U(n)) return true;
      if (In(n, {"QML7320CvA", "QML7320CHvA", "QML7370CvA", "QML7320CvB", "QML7320CHvB", "QML7320BvC", "QML7370BvC",
                 "QML7320BDvB", "QML7320BNDvB", "QML7320BLvB"}))
        return p >= 4;
      return false;
    case Feature::IsDashModel: return n == "QML7330AP";
  }
  // The switch has no default, so a feature value without a case of its own ends here as false.
  return false;
}

TEST(Predicates, AgreeWithASecondReadingForEveryNamePackagingAndMedium) {
  std::set<std::string> names;
  for (std::string_view n : KnownModelNames()) names.insert(std::string(n));
  // Added by hand beside the catalogue's names; the set drops it if it is there already. The empty
  // name after it tries the rules on a name that no list holds.
  names.insert("QML7330BH");
  names.insert("");
  // Stops the test if the catalogue has shrunk, since the loops would otherwise agree over fewer
  // names and still pass.
  ASSERT_GE(names.size(), 56u);
  int checked = 0;
  for (int f = 0; f < kFeatureCount; ++f)
    for (const std::string& n : names)
      for (int p = 0; p <= 5; ++p)
        for (bool e : {false, true}) {
          const Feature feature = static_cast<Feature>(f);
          EXPECT_EQ(FeatureHolds(feature, n, p, e), Expected(feature, n, p, e))
              << FeatureName(feature) << " " << n << " P=" << p << " eFuse=" << e;
          ++checked;
        }
  // Twelve is six packagings (0 to 5) times two media. With 56 names that makes 18 * 56 * 12 =
  // 12096 comparisons. A feature added to kFeatureCount fails here until the 18 is raised.
  EXPECT_EQ(checked, 18 * static_cast<int>(names.size()) * 12);
}

TEST(Predicates, EdgeCasesAsRows) {
  struct Case {
    Feature f;
    const char* name;
    int p;
    bool efuse;
    bool result;
  };
  // The results are written out by hand and don't pass through Expected, so a mistake made in both
  // readings of a rule still shows. The rows sit on either side of the limits, such as packaging 3
  // and 4 for AllowsLanWake.
  const Case cases[] = {
      {Feature::AllowsLanWake, "QML7320BvA", 3, false, false},
      {Feature::AllowsLanWake, "QML7320BvA", 4, false, true},
      {Feature::AllowsLanWake, "QML7320BvA", 0, true, true},
      {Feature::AllowsLanWake, "QML7320CHvA", 3, true, false},
      {Feature::AllowsEepromType, "QML7370CvA", 2, true, false},
      {Feature::AllowsEepromType, "QML7370CvA", 3, true, true},
      {Feature::AllowsEepromType, "QML7370CvA", 3, false, false},
      {Feature::AllowsLanDisable, "QML7320BND", 3, false, false},
      {Feature::AllowsLanDisable, "QML7320BND", 1, true, true},
      {Feature::AllowsLanDisable, "QML7320BND", 0, true, false},
      {Feature::IsFastEthernetModel, "QML7350BPU", 0, false, true},
      {Feature::AllowsSelfPower, "QML7350BNM", 0, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FeatureHolds(c.f, c.name, c.p, c.efuse), c.result) << FeatureName(c.f) << " " << c.name << " " << c.p;
}

TEST(Catalogue, MapsDetectedNamesToModelAndStem) {
  struct Case {
    const char* detected;
    const char* model;
    const char* stem;
  };
  // Several detected names fold into one model: QML7350BNM becomes QML7350B, while QML7350BPU
  // keeps a row of its own. The stem mostly drops "QML", but UNKNOWN borrows 7350B and J7600U
  // keeps its whole name.
  const Case cases[] = {{"QML7350BPU", "QML7350BPU", "7350BPU"}, {"QML7350BNM", "QML7350B", "7350B"},
                        {"QML7320AD", "QML7320vBSeries", "7320vB"}, {"QML7320AHvB", "QML7320vC", "7320vC"},
                        {"QML7320BND", "QML7320BvB", "7320BvB"},    {"QML7360vASeries", "QML7360vA", "7360vA"},
                        {"QML7330BGH", "QML7330BG", "7330BG"},      {"QML7330BH", "QML7330B", "7330B"},
                        {"QML7320DDvA", "QML7320DvA", "7320DvA"},   {"UNKNOWN", "UNKNOWN", "7350B"},
                        {"J7600U", "J7600U", "J7600U"}};
  for (const Case& c : cases) {
    const CatalogueRow* row = FindCatalogueRow(c.detected);
    // An ASSERT, because the row is dereferenced right after; a null must end the test here.
    ASSERT_NE(row, nullptr) << c.detected;
    EXPECT_EQ(row->model, c.model) << c.detected;
    EXPECT_EQ(row->stem, c.stem) << c.detected;
  }
  // A name outside the catalogue gives null and not the UNKNOWN row, and the lookup is
  // case-sensitive, as the lower-case name shows.
  EXPECT_EQ(FindCatalogueRow("QML7410EPU"), nullptr);
  EXPECT_EQ(FindCatalogueRow("qml7320ad"), nullptr);
  EXPECT_TRUE(InSetG("QML7320E"));
  // QML7320E is the name that tells the two sets apart: it is in the first and not in the second.
  EXPECT_FALSE(InSetGPrime("QML7320E"));
  EXPECT_FALSE(InSetG("QML7320vD"));
}

}  // namespace
}  // namespace otpui

#include "src/core/stage_report.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The window's messages and the tools' output carry the numbers, so each family keeps
// exactly its numbers, and every number is traced under a name of its own family.
TEST(StageReportTest, EveryCodeNumberHasItsFamilysNameAndNoOtherNumberHasOne) {
  const std::vector<std::pair<std::int32_t, std::wstring_view>> families = {
      {1001, L"DL_CODE_"},    {1002, L"DL_CODE_"},    {1003, L"DL_CODE_"},    {1004, L"DL_CODE_"},
      {1005, L"DL_CODE_"},    {1006, L"DL_CODE_"},    {2001, L"IST_CODE_"},   {2002, L"IST_CODE_"},
      {2003, L"IST_CODE_"},   {2004, L"IST_CODE_"},   {3000, L"IST_CODE_"},   {3001, L"IST_CODE_"},
      {3002, L"IST_CODE_"},   {3003, L"IST_CODE_"},   {3004, L"IST_CODE_"},   {3005, L"IST_CODE_"},
      {3007, L"IST_CODE_"},   {3008, L"IST_CODE_"},   {3009, L"IST_CODE_"},   {5002, L"UNIST_CODE_"},
      {5003, L"UNIST_CODE_"}, {5004, L"UNIST_CODE_"}, {5005, L"UNIST_CODE_"},
  };
  std::set<std::int32_t> named;
  std::set<std::wstring_view> names;
  for (std::int32_t number = -1; number <= 6000; ++number) {
    const std::wstring_view name = Name(static_cast<StageCode>(number));
    if (name.empty()) continue;
    named.insert(number);
    EXPECT_TRUE(names.insert(name).second) << number << " shares its name";
  }
  std::set<std::int32_t> expected;
  for (const auto& [number, prefix] : families) {
    expected.insert(number);
    EXPECT_TRUE(Name(static_cast<StageCode>(number)).starts_with(prefix)) << number;
  }
  EXPECT_EQ(named, expected);
}

}  // namespace

/*
 * Turns each catalogue enumeration, and the edition number, into its wire text by indexing a fixed
 * table with the underlying number. One shared template does the indexing and throws a TxException
 * naming the table and the number when the number falls outside the table. The io type alone uses
 * a switch with its own message. Each table's order must follow its enumerators' numbers, because
 * the number is the index.
 */
#include "analytics/tracker/tx_events.h"

#include <array>
#include <string_view>

#include "analytics/tracker/tx_exception.h"

namespace tarvex::analytics {
namespace {

// Enum can be a scoped enumeration or a plain int32; EditionName passes the plain number.
template <typename Enum, std::size_t N>
std::string TextOf(Enum value, const std::array<std::string_view, N>& texts, std::string_view refusal_prefix,
                   const char* function = "toString") {
  const auto number = static_cast<std::int32_t>(value);
  // For example, ToString(static_cast<TxCurrency>(11)) finds 11 not below the 11 texts and throws
  // "Unknown currency [11]!" from "toString". Negative numbers are refused the same way.
  if (number < 0 || static_cast<std::size_t>(number) >= N) {
    ThrowTx(std::string(refusal_prefix) + std::to_string(number) + "]!", function);
  }
  return std::string(texts[static_cast<std::size_t>(number)]);
}

}  // namespace

std::string ToString(TxResult value) {
  static constexpr std::array<std::string_view, 4> kTexts{"Success", "Cancelled", "Fail", "Unknown"};
  return TextOf(value, kTexts, "Unknown task result [");
}

std::string ToString(TxClickType value) {
  static constexpr std::array<std::string_view, 5> kTexts{"Button", "Banner", "Tutorial", "File", "Others"};
  return TextOf(value, kTexts, "Unknown ClickType [");
}

std::string ToString(TxUserType value) {
  static constexpr std::array<std::string_view, 12> kTexts{"unknown", "mobilephone",  "email",  "weixin",
                                                           "qq",      "deviceid",     "baidu",  "huawei",
                                                           "apple",   "tarvexuserid", "google", "facebook"};
  // The user type reports "userType" instead of "toString" as the refusing function.
  return TextOf(value, kTexts, "Unknown user type [", "userType");
}

std::string ToString(TxIoType value) {
  switch (value) {
    case TxIoType::Input: return "Input";
    case TxIoType::Output: return "Output";
  }
  // Reached only when the value matches neither enumerator, for example a number cast from outside
  // 0 to 1.
  ThrowTx("the io type is invalid", "toString");
}

std::string ToString(TxCurrency value) {
  static constexpr std::array<std::string_view, 11> kTexts{"CNY", "USD", "EUR", "HKD", "TWD", "MOP",
                                                           "SGD", "JPY", "KRW", "INR", "GBP"};
  return TextOf(value, kTexts, "Unknown currency [");
}

std::string ToString(TxPaidPlatform value) {
  static constexpr std::array<std::string_view, 10> kTexts{"Alipay", "WeChatPay",    "PayPal",    "Tenpay",
                                                           "CIECC",  "GooglePay",    "HuaweiPay", "AppleIAP",
                                                           "Paddle", "ChinaUnionPay"};
  return TextOf(value, kTexts, "Unknown paid platform [");
}

std::string ToString(txIapType value) {
  static constexpr std::array<std::string_view, 4> kTexts{"Consumable", "NonConsumable", "AutoRenewable",
                                                          "NonRenewable"};
  return TextOf(value, kTexts, "Unknown txIapType [");
}

std::string ToString(TxUpdateOp value) {
  static constexpr std::array<std::string_view, 5> kTexts{"UpdateCheck", "DownloadStart", "DownloadEnd", "UpgrateStart",
                                                          "UpgrateEnd"};
  return TextOf(value, kTexts, "Unknown TxUpdateOp [");
}

std::string ToString(TxUpdateResult value) {
  static constexpr std::array<std::string_view, 6> kTexts{"Success", "Cancelled", "Timeout",
                                                          "Fail",    "Latest",    "Updateable"};
  return TextOf(value, kTexts, "Unknown TxUpdateResult [");
}

std::string EditionName(std::int32_t edition) {
  static constexpr std::array<std::string_view, 2> kTexts{"china", "overseas"};
  return TextOf(edition, kTexts, "Unknown edition [");
}

}  // namespace tarvex::analytics

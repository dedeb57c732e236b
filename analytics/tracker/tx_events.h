// The event catalogue's records and enumerations.
//
// Strings are narrow UTF-8 and count as absent when empty. Optional numbers and
// enumerations are std::optional, so absence is distinct from every value. Each
// enumeration turns into its wire text through a conversion that refuses a number
// outside its table with a TxException.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvex::analytics {

// Indexes the context properties; numbers only.
enum TxEventType : std::int32_t {
  Activity = 0,
  Launch = 1,
  Login = 2,
  Click = 3,
  View = 4,
  Cashier = 5,
  Share = 6,
  Task = 7,
  File = 8,
  Order = 9,
  Payment = 10,
  Uninstall = 11,
  Update = 12,
  Crash = 13,
  AppOpenNotification = 14,
};
inline constexpr std::int32_t kTxEventTypeCount = 15;

enum class TxResult : std::int32_t { Success = 0, Cancelled = 1, Fail = 2, Unknown = 3 };
enum class TxClickType : std::int32_t { Button = 0, Banner = 1, Tutorial = 2, File = 3, Others = 4 };
enum class TxUserType : std::int32_t {
  Unknown = 0,
  MobilePhone = 1,
  Email = 2,
  Weixin = 3,
  QQ = 4,
  DeviceId = 5,
  Baidu = 6,
  Huawei = 7,
  Apple = 8,
  TarvexUserId = 9,
  Google = 10,
  Facebook = 11,
};
enum class TxIoType : std::int32_t { Input = 0, Output = 1 };
enum class TxCurrency : std::int32_t {
  CNY = 0,
  USD = 1,
  EUR = 2,
  HKD = 3,
  TWD = 4,
  MOP = 5,
  SGD = 6,
  JPY = 7,
  KRW = 8,
  INR = 9,
  GBP = 10,
};
enum class TxPaidPlatform : std::int32_t {
  Alipay = 0,
  WeChatPay = 1,
  PayPal = 2,
  Tenpay = 3,
  CIECC = 4,
  GooglePay = 5,
  HuaweiPay = 6,
  AppleIAP = 7,
  Paddle = 8,
  ChinaUnionPay = 9,
};
enum class txIapType : std::int32_t { Consumable = 0, NonConsumable = 1, AutoRenewable = 2, NonRenewable = 3 };
enum class TxUpdateOp : std::int32_t {
  UpdateCheck = 0,
  DownloadStart = 1,
  DownloadEnd = 2,
  UpgrateStart = 3,
  UpgrateEnd = 4
};
enum class TxUpdateResult : std::int32_t {
  Success = 0,
  Cancelled = 1,
  Timeout = 2,
  Fail = 3,
  Latest = 4,
  Updateable = 5
};

// Wire texts. Each throws TxException for a number outside its table: the message is
// the table's prefix, the number in decimal and "]!" (function "toString", or
// "userType" for the user type); the io type throws "the io type is invalid".
std::string ToString(TxResult value);
std::string ToString(TxClickType value);
std::string ToString(TxUserType value);
std::string ToString(TxIoType value);
std::string ToString(TxCurrency value);
std::string ToString(TxPaidPlatform value);
std::string ToString(txIapType value);
std::string ToString(TxUpdateOp value);
std::string ToString(TxUpdateResult value);
// "china" for 0, "overseas" for 1; "Unknown edition [n]!" otherwise.
std::string EditionName(std::int32_t edition);

struct TxEventClick {
  std::string aname;
  std::string name;  // required
  TxClickType clickType = TxClickType::Others;
  std::string title;
  std::string module;
  std::string position;
  std::optional<std::int32_t> tabIndex;
  std::string tabName;
  std::optional<std::int32_t> bannerIndex;
  std::string bannerName;
};

struct TxEventView {
  std::string aname;
  std::string name;  // required
  std::string title;
  std::string position;
};

struct TxEventCashier {
  std::string tx_cashier_name;  // required
  std::string cashierTitle;
  std::string subitem;
};

struct TxEventShare {
  std::string aname;
  std::string channel;
  std::string position;
  std::string sharedName;
  std::optional<TxResult> result;
};

struct TxEventTask {
  std::string aname;
  std::string name;  // required
  std::string reason;
  std::optional<float> elapsed;
  std::optional<TxResult> result;
};

struct TxEventFile {
  std::string aname;  // required
  std::string name;
  std::optional<TxIoType> io;
  std::string ext;
  std::optional<float> size;
  std::optional<std::int32_t> duration;
  std::optional<float> fps;
  std::optional<float> bps;
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  std::optional<std::int32_t> depth;
  std::optional<TxResult> result;
};

struct TxEventOrder {
  std::string orderId;
  std::string subitem;
  std::string sku;
  std::string txSuitId;                  // required
  std::optional<TxCurrency> txCurrency;  // required
  float originalAmount = 0;
  std::string voucherId;
  float paidAmount = 0;
  std::string cashierName;
  std::string cashierTitle;
  std::optional<std::int32_t> campaignCode;
  float curOriginalAmount = 0;
  float curPaidAmount = 0;
};

struct TxEventPayment {
  std::string txOrderId;  // required
  std::string subitem;
  std::string sku;
  std::optional<TxCurrency> currency;  // required
  float originalAmount = 0;
  std::optional<std::int32_t> campaignCode;
  std::string voucherId;
  std::string usedVoucherId;
  float paidAmount = 0;
  std::string suitId;
  std::string cashierName;
  std::string cashierTitle;
  std::optional<TxPaidPlatform> paidPlatform;  // required
  std::optional<TxResult> result;              // required: Success or Fail
  std::optional<txIapType> iapType;
  float curOriginalAmount = 0;
  float curPaidAmount = 0;
};

struct TxEventUpdate {
  TxUpdateOp operation = TxUpdateOp::UpdateCheck;
  std::optional<TxUpdateResult> result;
  std::optional<float> elapsed;
};

struct TxEventAppOpenNotification {
  std::string msgTitle;  // required
  std::string messageContent;
  std::string linkUrl;
  std::string planID;  // required
  std::string audienceId;
  std::string planStrategyId;
  std::string planType;  // required
  std::string strategyUnitId;
};

struct TxUserInfo {
  std::string loginId;
  std::string userName;
  TxUserType userType = TxUserType::Unknown;
  std::string nickname;
  std::string portrait;
  std::string mobilePhone;
  std::string email;
  std::string weixin;
  std::string qq;
  std::string did;
  std::int64_t created = 0;
  std::int64_t lastLogin = 0;
  std::string lastIp;
  std::int32_t vipLevel = 0;
  std::int64_t vipEndDate = 0;
};

}  // namespace tarvex::analytics

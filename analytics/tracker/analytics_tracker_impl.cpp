/*
 * Implements the tracker by building a PropertiesNode for each event and handing it to the
 * analytics core Sdk singleton, which queues it in a staging file. init must run before any event:
 * it checks the app fields, loads the saved identity, opens the track journal, starts the Sdk and
 * merges the common super properties. Each event adds to a shared pending count and calls
 * scheduleSend. scheduleSend flushes the staging queue either on the caller's thread or on a send
 * thread, and every flush in the process is serialized by one mutex. The destructor stops and
 * joins the send threads, then makes its own final flush before shutting the Sdk down.
 */
#include "analytics/tracker/analytics_tracker_impl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "analytics/core/sdk.h"
#include "analytics/tracker/native_user_tracker.h"
#include "analytics/tracker/tx_exception.h"
#include "analytics/tracker/tx_system_info.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/system_metrics.h"

#ifndef TARVEX_ANALYTICS_HOST
// A build can define TARVEX_ANALYTICS_HOST to replace this host. It is only used when neither the
// config nor the environment gives a URL.
#define TARVEX_ANALYTICS_HOST "analytics.quillmark.invalid"
#endif

namespace tarvex::analytics {
namespace {

using analytics_core::PropertiesNode;
using analytics_core::Sdk;

// Sent unchanged as $ios_install_source, both on the activity event and as a profile property.
constexpr const char* kInstallSource = "android_id=123##imei=1234##mac=123";

// Every send of the process, synchronous or on a send thread, runs under this mutex.
std::mutex& SendMutex() {
  // A function-local static is built on first use and shared by every tracker in the process.
  // Sends from different trackers therefore never overlap either.
  static std::mutex mutex;
  return mutex;
}

// Wall-clock milliseconds since the Unix epoch, used as the time value for every profile date
// property.
std::int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// These helpers leave a key out rather than writing an empty or zero value. For example, a
// tabIndex with no value adds no tx_tab_index, and a curPaidAmount of 0 adds no
// tx_cur_paid_amount.
void PutIfNotEmpty(PropertiesNode& node, const char* key, const std::string& value) {
  if (!value.empty()) node.PutString(key, value);
}

void PutIfPresent(PropertiesNode& node, const char* key, const std::optional<std::int32_t>& value) {
  if (value) node.PutInteger(key, *value);
}

void PutIfPresent(PropertiesNode& node, const char* key, const std::optional<float>& value) {
  if (value) node.PutNumber(key, *value);
}

void PutIfAboveZero(PropertiesNode& node, const char* key, float value) {
  if (value > 0) node.PutNumber(key, value);
}

// Results that the task and file events carry; Unknown (and anything else) is left out.
void PutKnownResult(PropertiesNode& node, const char* key, const std::optional<TxResult>& result) {
  // An absent optional and every other enumerator are both skipped silently, without any
  // exception.
  if (result && (*result == TxResult::Success || *result == TxResult::Cancelled || *result == TxResult::Fail)) {
    node.PutString(key, ToString(*result));
  }
}

// %f always prints six decimals, so -1.5f becomes "-1.500000" in the trackPayment error text.
std::string FixedSix(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

// Does nothing before Sdk::Init has created the instance or after Shutdown. Callers that merge
// properties must therefore run while the Sdk is up.
void MergeIntoSuperProperties(const PropertiesNode& node) {
  if (Sdk::instance) Sdk::instance->super_properties.MergeFrom(node);
}

void TrackEvent(const char* event_name, const PropertiesNode& node) { Sdk::TrackEvent(event_name, node); }

// The end of an event built from the caller's record: the context's properties follow
// the event's own, and the record is queued as `event_name`.
void QueueEvent(const char* event_name, TxEventType type, PropertiesNode& node, const TxContextProperties& context) {
  // The event type lets the context choose which of its properties apply.
  context.AddTo(type, node);
  TrackEvent(event_name, node);
}

// The profile's visit times, all set to `now`.
void ProfileVisitTimes(std::int64_t now) {
  // The first-visit and last-visit dates are all sent with the same value. Any difference between
  // first and last is left to the receiver.
  NativeUserTracker::ProfileUserPropertyDateTime("$first_visit_time", now);
  NativeUserTracker::ProfileUserPropertyDateTime("tx_first_visit_date", now);
  NativeUserTracker::ProfileUserPropertyDateTime("tx_last_visit_date", now);
}

// This is shared by trackTask and prepareCrashReport, so the exit task in a crash report has the
// same fields as a normal task event. The empty-name check throws before anything is built or
// queued.
PropertiesNode TaskProperties(const TxEventTask& event, const TxContextProperties& context) {
  if (event.name.empty()) ThrowTx("txEventTask.name is empty", "trackTask");
  PropertiesNode node;
  node.PutString("tx_task_name", event.name);
  PutIfPresent(node, "tx_task_elapsed", event.elapsed);
  PutKnownResult(node, "tx_task_result", event.result);
  PutIfNotEmpty(node, "tx_aname", event.aname);
  PutIfNotEmpty(node, "tx_reason", event.reason);
  node.PutBool("$is_first_time", true);
  context.AddTo(TxEventType::Task, node);
  return node;
}

// An empty reason gives an AppCrashed record with no properties of its own.
PropertiesNode CrashProperties(const std::string& reason) {
  PropertiesNode node;
  PutIfNotEmpty(node, "app_crashed_reason", reason);
  return node;
}

}  // namespace

std::string DefaultCollectionEndpoint() {
  if (const char* url = std::getenv("TARVEX_ANALYTICS_URL"); url != nullptr && *url != '\0') return url;
  return std::string("https://") + TARVEX_ANALYTICS_HOST + "/sa?project=pc";
}

AnalyticsTrackerImpl::AnalyticsTrackerImpl(const TrackerConfig& config, TrackerEnvironment environment)
    : serverUrl_(config.serverUrl),
      appName_(config.appName),
      appVersion_(config.appVersion),
      appStore_(config.appStore),
      dlAppId_(config.dlAppId),
      dlAppVersion_(config.dlAppVersion),
      edition_(config.edition),
      state_(std::make_unique<TrackerState>()),
      environment_(std::move(environment)) {
  // Only the path is stored here. Whether the journal opens at all is decided in init.
  state_->logPath = config.logFilePath;
}

// The order matters. The send threads are stopped first so that none is still flushing. The queue
// is flushed before Sdk::Shutdown because the flush goes through Sdk::instance, and the journal is
// closed last.
AnalyticsTrackerImpl::~AnalyticsTrackerImpl() {
  // This sets closing_, so running sendPending loops return at their next attempt instead of
  // competing with the flush below.
  joinSendThreads();
  state_->saveIdentity();
  {
    // Taking the send mutex waits for any synchronous sendPending still inside its flush on
    // another thread.
    std::lock_guard lock(SendMutex());
    if (state_->pendingCount.load() > 0) {
      // FlushAll is called without the closing flag so that it is not cut short. A failure is
      // retried at most three times with no pause, after which any records still unsent are left
      // in the staging file.
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (Sdk::instance && Sdk::instance->staging_queue && Sdk::instance->staging_queue->FlushAll()) {
          state_->pendingCount.store(0);
          break;
        }
      }
    }
  }
  if (Sdk::instance) Sdk::Shutdown();
  state_.reset();
  if (logger_) logger_->close();
  logger_.reset();
}

void AnalyticsTrackerImpl::init() {
  // All three fields are checked before any state changes. A failed init leaves no journal and no
  // Sdk.
  if (appName_.empty()) ThrowTx("appName is empty", "init");
  if (appVersion_.empty()) ThrowTx("appVersion is empty", "init");
  if (appStore_.empty()) ThrowTx("appStore is empty", "init");
  // The count is reset, so events counted before init are not carried into the first flush.
  state_->pendingCount.store(0);

  // A non-empty executable_path from the environment replaces the real one, so tests can choose
  // where the state file is resolved.
  const std::filesystem::path executable =
      environment_.executable_path.empty() ? platform::ExecutablePath() : environment_.executable_path;
  state_->resolveStateFile(appName_, executable);
  if (serverUrl_.empty()) serverUrl_ = DefaultCollectionEndpoint();
  // The identity is loaded before Sdk::Init because isLogined, UserId and DistinctId choose the
  // identity that Init receives.
  state_->loadIdentity();
  state_->checkEndpoint(serverUrl_);
  // The default journal path is built from localFolder after the state file has been resolved, for
  // example "<localFolder>MyApp_TXSLog.txt" for appName "MyApp".
  if (state_->logPath.empty()) state_->logPath = state_->localFolder + appName_ + "_TXSLog.txt";

  logger_ = std::make_unique<NativeTrackLogger>();
  // The result of open is not checked, so init goes on without a journal. Wrapper failure reports
  // depend only on the logger being non-null.
  logger_->open(state_->logPath);

  const bool logged_in = state_->isLogined;
  const std::string& identity = logged_in ? state_->UserId : state_->DistinctId;
  // A logged-in user is identified by UserId and flagged as a login id. Otherwise the stored
  // DistinctId is used.
  if (!Sdk::Init(stagingPath(), serverUrl_, identity, logged_in, environment_.post_timeout)) {
    ThrowTx("analytics_core::Sdk::Init is failed", "init");
  }
  // This must follow Sdk::Init, because the merge is dropped while Sdk::instance is null.
  buildCommonProperties();
  state_->writeUninstallInfo(appStore_, appName_, appVersion_);
}

// The staging file sits beside the journal in localFolder, named from appName, so two apps in one
// folder get separate queues.
std::string AnalyticsTrackerImpl::stagingPath() const { return state_->localFolder + appName_ + "_TXSStaging.txt"; }

// These properties are merged into the Sdk's super properties. That is how they reach later events
// without being added to each record.
void AnalyticsTrackerImpl::buildCommonProperties() {
  PropertiesNode node;
  node.PutString("tx_app_id", appName_);
  node.PutString("$app_version", appVersion_);
  node.PutString("$app_id", appName_);
  node.PutString("tx_app_store", appStore_);
  node.PutString("tx_edition", EditionName(edition_));
  PutIfNotEmpty(node, "tx_dlapp_id", dlAppId_);
  PutIfNotEmpty(node, "tx_dlapp_version", dlAppVersion_);
  node.PutString("tx_app_platform", "Windows");
  node.PutString("tx_track_type", "Client");
  node.PutString("tx_sdk_version", "3.3.8");
  node.PutString("tx_sdk", "WindowsCPP");
  node.PutString("$os", OsName());
  node.PutString("$os_version", OsVersionName());
  // The locale comes from the stored state, so a setLocale call made earlier is reflected in the
  // common properties.
  const LocaleTriple locale = ComputeLocaleTriple(state_->locale);
  node.PutString("tx_l10n_locale", locale.locale);
  node.PutString("tx_l10n_language", locale.language);
  node.PutString("tx_l10n_country", locale.country);
  const platform::ScreenSize screen = platform::PrimaryScreenSize();
  node.PutInteger("$screen_height", screen.height);
  node.PutInteger("$screen_width", screen.width);
  // tx_user_id is only present when the loaded identity already has a user. trackLogin adds it
  // later for a new login.
  PutIfNotEmpty(node, "tx_user_id", state_->UserId);
  MergeIntoSuperProperties(node);
}

// The stored locale is updated even before init. The merge itself only takes effect once the Sdk
// exists.
void AnalyticsTrackerImpl::setLocale(const std::string& locale) {
  state_->locale = locale;
  const LocaleTriple triple = ComputeLocaleTriple(locale);
  PropertiesNode node;
  node.PutString("tx_l10n_locale", triple.locale);
  node.PutString("tx_l10n_language", triple.language);
  node.PutString("tx_l10n_country", triple.country);
  MergeIntoSuperProperties(node);
}

// ---- Events ----

void AnalyticsTrackerImpl::trackActivity(const TxContextProperties& context) {
  PropertiesNode node;
  // Unlike QueueEvent, the context is added first here and the app fields follow it.
  context.AddTo(TxEventType::Activity, node);
  PutIfNotEmpty(node, "tx_app_store", appStore_);
  PutIfNotEmpty(node, "tx_app_id", appName_);
  PutIfNotEmpty(node, "$app_id", appName_);
  PutIfNotEmpty(node, "$app_version", appVersion_);
  node.PutString("$ios_install_source", kInstallSource);
  PutIfNotEmpty(node, "$user_agent", UserAgent());
  node.PutBool("$is_first_time", true);
  node.PutString("$os", OsName());
  node.PutString("$os_version", OsVersionName());
  // This is sent through the install-source path of the Sdk rather than TrackEvent, and it is not
  // counted in pendingCount on its own.
  Sdk::TrackWithInstallSource("TxEventActivity", node);

  const std::int64_t now = NowMilliseconds();
  ProfileVisitTimes(now);
  NativeUserTracker::ProfileUserPropertyString("tx_os", OsName());
  NativeUserTracker::ProfileUserPropertyString("tx_os_version", OsVersionName());
  NativeUserTracker::ProfileUserPropertyString("tx_app_store", appStore_);
  NativeUserTracker::ProfileUserPropertyString("tx_app_platform", "Windows");
  NativeUserTracker::ProfileUserPropertyString("tx_last_app_id", appName_);
  NativeUserTracker::ProfileUserPropertyString("tx_last_app_version", appVersion_);
  NativeUserTracker::ProfileUserPropertyString("$ios_install_source", kInstallSource);
  // A fixed amount is added after queuing the event and its profile properties, so the flush below
  // finds the count above zero.
  state_->pendingCount.fetch_add(9);
  scheduleSend(true);
}

void AnalyticsTrackerImpl::trackLaunch(const TxContextProperties& context) {
  PropertiesNode node;
  QueueEvent("TxEventLaunch", TxEventType::Launch, node, context);
  // Visit times are only sent for an identified user. The count grows by 4 only in that case,
  // while the launch event itself is always queued and flushed.
  if (!state_->UserId.empty()) {
    const std::int64_t now = NowMilliseconds();
    ProfileVisitTimes(now);
    state_->pendingCount.fetch_add(4);
  }
  scheduleSend(true);
}

void AnalyticsTrackerImpl::trackLogin(const TxUserInfo& user, bool success, const std::string& reason,
                                      const TxContextProperties& context) {
  PropertiesNode node;
  // The login record, its user properties and the identity change all depend on a non-empty
  // loginId. A login without one only queues the event.
  const bool has_login_id = !user.loginId.empty();
  if (has_login_id) {
    node.PutString("tx_user_id", user.loginId);
    node.PutString("tx_login_id", user.loginId);
  }
  node.PutString("tx_type", ToString(user.userType));
  node.PutString("tx_result", success ? "Success" : "Fail");
  PutIfNotEmpty(node, "tx_reason", reason);
  if (has_login_id) node.PutBool("$is_first_time", true);
  QueueEvent("TxEventLogin", TxEventType::Login, node, context);
  if (has_login_id) {
    TrackerState& state = *state_;
    state.UserVipLevel = user.vipLevel;
    // The identity switches only on the first login or when no user id is stored. If a user is
    // already logged in with a non-empty id, a second login with another id only updates and saves
    // the VIP level.
    if (!state.isLogined || state.UserId.empty()) {
      Sdk::TrackSignUp(user.loginId);
      state.isLogined = true;
      state.UserId = user.loginId;
      state.DistinctId = user.loginId;
      // The running Sdk keeps its own copy of the identity, so it is updated here to match.
      // Otherwise later events would still carry the old distinct id.
      if (Sdk::instance) {
        Sdk::instance->distinct_id = state.DistinctId;
        Sdk::instance->is_login_id = state.isLogined;
      }
      PropertiesNode user_id;
      user_id.PutString("tx_user_id", user.loginId);
      MergeIntoSuperProperties(user_id);
    }
    // Saving runs on every login with an id, so a changed VIP level is kept even when the identity
    // does not change.
    state.saveIdentity();
  }
  scheduleSend(true);
}

void AnalyticsTrackerImpl::trackClick(const TxEventClick& event, const TxContextProperties& context) {
  // Validation throws before the node is built, so a refused event adds nothing to the queue or
  // the count.
  if (event.name.empty()) ThrowTx("txEventClick.name is empty", "trackClick");
  const std::string click_type = ToString(event.clickType);
  PropertiesNode node;
  node.PutString("tx_name", event.name);
  node.PutString("tx_click_type", click_type);
  PutIfNotEmpty(node, "tx_aname", event.aname);
  PutIfNotEmpty(node, "tx_title", event.title);
  PutIfNotEmpty(node, "tx_position", event.position);
  PutIfNotEmpty(node, "tx_module", event.module);
  PutIfNotEmpty(node, "tx_tab_name", event.tabName);
  PutIfPresent(node, "tx_tab_index", event.tabIndex);
  PutIfNotEmpty(node, "tx_banner_name", event.bannerName);
  PutIfPresent(node, "tx_banner_index", event.bannerIndex);
  node.PutBool("$is_first_time", true);
  queueCountedEvent("TxEventClick", TxEventType::Click, node, context);
}

void AnalyticsTrackerImpl::trackView(const TxEventView& event, const TxContextProperties& context) {
  if (event.name.empty()) ThrowTx("txEventView.name is empty", "trackView");
  PropertiesNode node;
  node.PutString("tx_name", event.name);
  PutIfNotEmpty(node, "tx_aname", event.aname);
  PutIfNotEmpty(node, "tx_title", event.title);
  PutIfNotEmpty(node, "tx_position", event.position);
  node.PutBool("$is_first_time", true);
  queueCountedEvent("TxEventView", TxEventType::View, node, context);
}

void AnalyticsTrackerImpl::trackCashier(const TxEventCashier& event, const TxContextProperties& context) {
  if (event.tx_cashier_name.empty()) ThrowTx("txEventCashier.tx_cashier_name is empty", "trackCashier");
  PropertiesNode node;
  node.PutString("tx_cashier_name", event.tx_cashier_name);
  PutIfNotEmpty(node, "tx_cashier_title", event.cashierTitle);
  PutIfNotEmpty(node, "tx_subitem", event.subitem);
  node.PutBool("$is_first_time", true);
  queueCountedEvent("TxEventCashier", TxEventType::Cashier, node, context);
}

void AnalyticsTrackerImpl::trackShare(const TxEventShare& event, const TxContextProperties& context) {
  PropertiesNode node;
  PutIfNotEmpty(node, "tx_aname", event.aname);
  PutIfNotEmpty(node, "tx_channel", event.channel);
  PutIfNotEmpty(node, "tx_position", event.position);
  PutIfNotEmpty(node, "tx_shared_name", event.sharedName);
  // Unlike PutKnownResult, any present result is written, including Unknown.
  if (event.result) node.PutString("tx_result", ToString(*event.result));
  node.PutBool("$is_first_time", true);
  queueCountedEvent("TxEventShare", TxEventType::Share, node, context);
}

void AnalyticsTrackerImpl::trackTask(const TxEventTask& event, const TxContextProperties& context) {
  // The task event is queued without adding to pendingCount, and it is flushed only through the
  // non-flushing path.
  TrackEvent("TxEventTask", TaskProperties(event, context));
  scheduleSend(false);
}

void AnalyticsTrackerImpl::trackFile(const TxEventFile& event, const TxContextProperties& context) {
  if (event.aname.empty()) ThrowTx("txEventFile.aname is empty", "trackFile");
  PropertiesNode node;
  node.PutString("tx_aname", event.aname);
  if (event.io) node.PutString("tx_io", ToString(*event.io));
  PutKnownResult(node, "tx_result", event.result);
  PutIfNotEmpty(node, "tx_name", event.name);
  PutIfNotEmpty(node, "tx_ext", event.ext);
  // A size of zero or below is left out, just like an absent one.
  if (event.size && *event.size > 0) node.PutNumber("tx_size", *event.size);
  PutIfPresent(node, "tx_duration", event.duration);
  PutIfPresent(node, "tx_fps", event.fps);
  PutIfPresent(node, "tx_bps", event.bps);
  PutIfPresent(node, "tx_width", event.width);
  PutIfPresent(node, "tx_height", event.height);
  PutIfPresent(node, "tx_depth", event.depth);
  node.PutBool("$is_first_time", true);
  queueCountedEvent("TxEventFile", TxEventType::File, node, context);
}

void AnalyticsTrackerImpl::trackOrder(const TxEventOrder& event, const TxContextProperties& context) {
  // All four checks run before anything is queued. An amount of exactly 0 is refused for both
  // originalAmount and paidAmount.
  if (event.txSuitId.empty()) ThrowTx("txEventOrder.txSuitId is empty", "trackOrder");
  if (!event.txCurrency) ThrowTx("txEventOrder.txCurrency is nullptr", "trackOrder");
  if (!(event.originalAmount > 0)) ThrowTx("txEventOrder.originalAmount is less than zero", "trackOrder");
  if (!(event.paidAmount > 0)) ThrowTx("txEventOrder.paidAmount is not above zero", "trackOrder");
  PropertiesNode node;
  node.PutString("tx_suit_id", event.txSuitId);
  node.PutString("tx_currency", ToString(*event.txCurrency));
  node.PutNumber("tx_paid_amount", event.paidAmount);
  node.PutNumber("tx_original_amount", event.originalAmount);
  node.PutBool("$is_first_time", true);
  PutIfNotEmpty(node, "tx_order_id", event.orderId);
  PutIfNotEmpty(node, "tx_subitem", event.subitem);
  PutIfNotEmpty(node, "tx_sku", event.sku);
  PutIfPresent(node, "tx_campaign_code", event.campaignCode);
  PutIfNotEmpty(node, "tx_voucher_id", event.voucherId);
  // The local-currency amounts are optional in effect: a value of 0 or less means absent.
  PutIfAboveZero(node, "tx_cur_original_amount", event.curOriginalAmount);
  PutIfAboveZero(node, "tx_cur_paid_amount", event.curPaidAmount);
  PutIfNotEmpty(node, "tx_cashier_name", event.cashierName);
  PutIfNotEmpty(node, "tx_cashier_title", event.cashierTitle);
  queueCountedEvent("TxEventOrder", TxEventType::Order, node, context);
}

void AnalyticsTrackerImpl::trackPayment(const TxEventPayment& event, const TxContextProperties& context) {
  if (event.txOrderId.empty()) ThrowTx("txEventPayment.txOrderId is empty", "trackPayment");
  // Unlike trackOrder, zero amounts are accepted here and only negative ones are refused.
  if (event.paidAmount < 0) ThrowTx("paidAmount = " + FixedSix(event.paidAmount) + " is invalid", "trackPayment");
  if (event.originalAmount < 0) {
    ThrowTx("originalAmount = " + FixedSix(event.originalAmount) + " is invalid", "trackPayment");
  }
  // Only Success and Fail are accepted. A result that is absent, Unknown or Cancelled is refused.
  if (!event.result || (*event.result != TxResult::Success && *event.result != TxResult::Fail)) {
    ThrowTx("txEventPayment.result is invalid", "trackPayment");
  }
  // Both are required for the record; a missing one is refused rather than read.
  if (!event.paidPlatform) ThrowTx("txEventPayment.paidPlatform is nullptr", "trackPayment");
  if (!event.currency) ThrowTx("txEventPayment.currency is nullptr", "trackPayment");
  PropertiesNode node;
  node.PutString("tx_order_id", event.txOrderId);
  node.PutString("tx_paid_platform", ToString(*event.paidPlatform));
  node.PutString("tx_currency", ToString(*event.currency));
  node.PutNumber("tx_paid_amount", event.paidAmount);
  node.PutNumber("tx_original_amount", event.originalAmount);
  node.PutString("tx_result", ToString(*event.result));
  node.PutBool("$is_first_time", true);
  PutIfNotEmpty(node, "tx_suit_id", event.suitId);
  if (event.iapType) node.PutString("tx_iap_type", ToString(*event.iapType));
  PutIfNotEmpty(node, "tx_subitem", event.subitem);
  PutIfNotEmpty(node, "tx_sku", event.sku);
  PutIfNotEmpty(node, "tx_voucher_id", event.voucherId);
  PutIfNotEmpty(node, "tx_used_voucher_id", event.usedVoucherId);
  PutIfPresent(node, "tx_campaign_code", event.campaignCode);
  PutIfAboveZero(node, "tx_cur_original_amount", event.curOriginalAmount);
  PutIfAboveZero(node, "tx_cur_paid_amount", event.curPaidAmount);
  PutIfNotEmpty(node, "tx_cashier_name", event.cashierName);
  PutIfNotEmpty(node, "tx_cashier_title", event.cashierTitle);
  QueueEvent("TxEventPayment", TxEventType::Payment, node, context);

  const std::int64_t now = NowMilliseconds();
  // Each payment sends a paid count of 1 and its amount. How these add up across payments is
  // decided by NativeUserTracker and the receiver.
  NativeUserTracker::ProfileUserPropertyNumber("tx_paid_count", std::int32_t{1});
  NativeUserTracker::ProfileUserPropertyNumber("tx_consumption", static_cast<double>(event.paidAmount));
  NativeUserTracker::ProfileUserPropertyDateTime("tx_first_paid_date", now);
  NativeUserTracker::ProfileUserPropertyDateTime("tx_last_paid_date", now);
  state_->pendingCount.fetch_add(4);
  // A successful payment sets the VIP level to 1 and saves it at once, so the level survives a
  // crash before the destructor runs.
  if (*event.result == TxResult::Success) {
    state_->UserVipLevel = 1;
    state_->saveIdentity();
  }
  scheduleSend(true);
}

void AnalyticsTrackerImpl::trackUninstall(const std::string& reason, const TxContextProperties& context) {
  PropertiesNode node;
  PutIfNotEmpty(node, "tx_uninstall_reason", reason);
  QueueEvent("TxEventUninstall", TxEventType::Uninstall, node, context);
  scheduleSend(true);
}

void AnalyticsTrackerImpl::trackCrash(const std::string& reason) {
  TrackEvent("AppCrashed", CrashProperties(reason));
  scheduleSend(true);
}

bool AnalyticsTrackerImpl::prepareCrashReport(const TxEventTask& exitTask, const TxContextProperties& context,
                                              const std::string& crashReason) {
  // Returns false rather than throwing when the Sdk or its queue is missing. TaskProperties still
  // throws for an empty exit-task name, and nothing here catches it.
  if (!Sdk::instance || !Sdk::instance->staging_queue) return false;
  const PropertiesNode task = TaskProperties(exitTask, context);
  // Both records are rendered now with a placeholder time. This way the crash path only has to
  // save records that are already prepared.
  const auto exit_record = Sdk::instance->RenderTrack("TxEventTask", task, analytics_core::kCrashTimePlaceholder);
  const auto crash_record =
      Sdk::instance->RenderTrack("AppCrashed", CrashProperties(crashReason), analytics_core::kCrashTimePlaceholder);
  // Nothing is handed to the queue unless both records render, so a crash report is never saved
  // half complete.
  if (!exit_record || !crash_record) return false;
  return Sdk::instance->staging_queue->PrepareCrashSave({*exit_record, *crash_record});
}

void AnalyticsTrackerImpl::trackUpdate(const TxEventUpdate& event, const TxContextProperties& context) {
  const std::string operation = ToString(event.operation);
  // An absent result becomes an empty string. UpdateCheck then writes an empty tx_update_result,
  // while the two end operations throw.
  const std::string result = event.result ? ToString(*event.result) : std::string();
  PropertiesNode node;
  node.PutString("tx_update_op", operation);
  switch (event.operation) {
    case TxUpdateOp::UpdateCheck: node.PutString("tx_update_result", result); break;
    case TxUpdateOp::DownloadStart:
    // The start operations carry only tx_update_op.
    case TxUpdateOp::UpgrateStart: break;
    case TxUpdateOp::DownloadEnd:
    case TxUpdateOp::UpgrateEnd:
      // The result is checked before elapsed, so an end operation lacking both reports the result
      // error.
      if (result.empty()) ThrowTx("Unknown updateResultInfo info", "trackUpdate");
      node.PutString("tx_update_result", result);
      if (event.operation == TxUpdateOp::UpgrateEnd) node.PutBool("$is_first_time", true);
      if (!event.elapsed) ThrowTx("invalid elapsed info", "trackUpdate");
      node.PutNumber("tx_elapsed", *event.elapsed);
      break;
  }
  QueueEvent("TxEventUpdate", TxEventType::Update, node, context);
  scheduleSend(true);
}

void AnalyticsTrackerImpl::trackAppOpenNotification(const TxEventAppOpenNotification* notification,
                                                    const TxContextProperties& context) {
  constexpr const char* kFunction = "trackAppOpenNotification";
  // This is the only event taking a pointer, so null is refused before any field is read.
  if (notification == nullptr) ThrowTx("&appOpenNotification is nullptr", kFunction);
  if (notification->planID.empty()) ThrowTx("planID is emptry", kFunction);
  if (notification->planType.empty()) ThrowTx("planType is emptry", kFunction);
  if (notification->msgTitle.empty()) ThrowTx("msgTitle is emptry", kFunction);
  PropertiesNode node;
  node.PutString("$sf_msg_title", notification->msgTitle);
  node.PutString("$sf_plan_id", notification->planID);
  node.PutString("$sf_plan_type", notification->planType);
  node.PutBool("$is_first_time", true);
  PutIfNotEmpty(node, "$sf_msg_content", notification->messageContent);
  PutIfNotEmpty(node, "$sf_link_url", notification->linkUrl);
  PutIfNotEmpty(node, "$sf_audience_id", notification->audienceId);
  PutIfNotEmpty(node, "$sf_plan_strategy_id", notification->planStrategyId);
  PutIfNotEmpty(node, "$sf_strategy_unit_id", notification->strategyUnitId);
  QueueEvent("AppOpenNotification", TxEventType::AppOpenNotification, node, context);
  // Like trackTask, this is queued without adding to pendingCount and goes through the
  // non-flushing path.
  scheduleSend(false);
}

// Used by the simple events. Each queued record adds exactly 1 to the count before the
// non-flushing send.
void AnalyticsTrackerImpl::queueCountedEvent(const char* event_name, TxEventType type, PropertiesNode& node,
                                             const TxContextProperties& context) {
  QueueEvent(event_name, type, node, context);
  state_->pendingCount.fetch_add(1);
  scheduleSend(false);
}

// ---- Sending ----

void AnalyticsTrackerImpl::scheduleSend(bool flushNow) {
  // After a successful send, the send runs on the caller's thread under the send mutex. Otherwise
  // it moves to a new thread, so a failing endpoint does not block the caller.
  if (analytics_core::LastSendOk()) {
    sendPending(flushNow);
    return;
  }
  platform::OutputDebugText("[Analytics] Sending messages asynchronously");
  startSendThread(flushNow);
}

void AnalyticsTrackerImpl::sendPending(bool flushNow) {
  std::lock_guard lock(SendMutex());
  // With flushNow false, nothing is sent. The count only grows, so the next flushing call finds it
  // above zero.
  if (!flushNow) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state_->pendingCount.fetch_add(1);
    return;
  }
  // The loop does not run when nothing is pending. It makes at most three attempts, each followed
  // by a 1 ms pause when it fails.
  for (int attempt = 0; attempt < 3 && state_->pendingCount.load() > 0; ++attempt) {
    // A tracker being destroyed stops its send threads here; its destructor makes
    // the flush attempts itself.
    if (closing_.load()) return;
    // The closing flag is passed into FlushAll so that a destructor running meanwhile can also cut
    // a flush that is already in progress short.
    if (Sdk::instance && Sdk::instance->staging_queue && Sdk::instance->staging_queue->FlushAll(&closing_)) {
      state_->pendingCount.store(0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void AnalyticsTrackerImpl::startSendThread(bool flushNow) {
  // The list lock guards sendThreads_ against startSendThread, pendingSendThreads and
  // joinSendThreads running at the same time.
  std::lock_guard lock(sendThreadsMutex_);
  // Finished threads are joined here, so a long run does not pile them up.
  joinFinishedSendThreads();
  // The flag is shared, so the list entry and the thread both hold it for as long as either needs
  // it. Joining only threads that have set it keeps the join in joinFinishedSendThreads from
  // blocking.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread captures this, so the tracker must outlive it. The destructor ensures that through
  // joinSendThreads.
  std::thread thread([this, flushNow, done] {
    sendPending(flushNow);
    done->store(true);
  });
  sendThreads_.push_back(SendThread{std::move(thread), std::move(done)});
}

// Returns the number of send threads still running after the finished ones are reaped.
std::size_t AnalyticsTrackerImpl::pendingSendThreads() {
  std::lock_guard lock(sendThreadsMutex_);
  return joinFinishedSendThreads();
}

// The caller must hold sendThreadsMutex_. Both callers do, because the list is also modified by
// startSendThread.
std::size_t AnalyticsTrackerImpl::joinFinishedSendThreads() {
  for (auto it = sendThreads_.begin(); it != sendThreads_.end();) {
    if (it->done->load()) {
      // done is set after sendPending returns, so this join waits at most for the thread to exit.
      it->thread.join();
      it = sendThreads_.erase(it);
    } else {
      ++it;
    }
  }
  return sendThreads_.size();
}

void AnalyticsTrackerImpl::joinSendThreads() {
  // The flag is set before the threads are collected, so threads still running see it and return
  // early instead of making their three attempts.
  closing_.store(true);
  std::list<SendThread> threads;
  {
    std::lock_guard lock(sendThreadsMutex_);
    // The list is moved out under the lock and joined outside it, so a startSendThread call that
    // arrives later does not wait behind the joins.
    threads.swap(sendThreads_);
  }
  for (SendThread& send : threads) send.thread.join();
}

}  // namespace tarvex::analytics

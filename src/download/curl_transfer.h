// What the two curl downloaders share: the retry budget with its failure classifier,
// the trace text of a result, and the body sink of header-only requests.
//
// RetryBudget: how often a curl downloader tries a failing transfer again. Every failed attempt is charged by its kind:
// a broken connection (libcurl result 18, CURLE_PARTIAL_FILE: the next attempt resumes from what is on disk) costs
// kPartialTransferCost, any other failure kOtherFailureCost. Another attempt follows
// while points remain after the charge. A budget of N points thus allows at most N
// attempts of broken connections, or N / 2 rounded up when every failure is of another
// kind. One budget is used by one thread.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

class RetryBudget {
 public:
  static constexpr int kPartialTransferCost = 1;
  static constexpr int kOtherFailureCost = 2;

  explicit constexpr RetryBudget(int points) : points_(points) {}

  // What a failed attempt with `result` costs.
  static constexpr int Cost(std::int32_t result) {
    return result == CURLE_PARTIAL_FILE ? kPartialTransferCost : kOtherFailureCost;
  }

  // Charges a failed attempt with `result`; true when another attempt may follow.
  constexpr bool Charge(std::int32_t result) {
    points_ -= Cost(result);
    return points_ > 0;
  }

 private:
  int points_;
};

// libcurl's text for a result; the downloaders' own negative codes, and an OR of
// refused option codes beyond libcurl's range, get libcurl's text for an unknown code.
inline const char* CurlResultText(std::int32_t result) {
  if (result < 0 || result >= CURL_LAST) return curl_easy_strerror(CURL_LAST);
  return curl_easy_strerror(static_cast<CURLcode>(result));
}

// A CURLOPT_WRITEFUNCTION for requests that want headers only: whatever body arrives
// is dropped.
inline std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

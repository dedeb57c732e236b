// The owners of the C library handles the installer keeps: libcurl's easy handles and
// header lists, open C files, and libcurl's process-wide set-up. Each handle has exactly
// one owner; copying is impossible and a move leaves null; an owner of null does nothing.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace platform {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// A header list for CURLOPT_HTTPHEADER; it must outlive every transfer that uses it.
struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistFree>;

// fclose's result is lost here: whoever must know that buffered data reached the
// file closes it explicitly (std::fclose(file.release())) and checks the result.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileClose>;

// libcurl's process-wide set-up (curl_global_init with CURL_GLOBAL_ALL) for the life
// of the object; curl_global_cleanup follows only a set-up that succeeded. Make one,
// on the main thread, before any other thread exists and before any libcurl use;
// destroy it after every transfer and every thread that uses libcurl has ended.
class CurlGlobal {
 public:
  CurlGlobal() : result_(curl_global_init(CURL_GLOBAL_ALL)) {}
  ~CurlGlobal() {
    if (ready()) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

  // True when libcurl may be used.
  bool ready() const { return result_ == CURLE_OK; }

 private:
  const CURLcode result_;
};

}  // namespace platform

#include "src/download/downloader.h"

#include "src/core/utils.h"

std::wstring_view DownloadCodeName(std::int32_t code) {
  switch (code) {
    case DL_CODE_START: return L"DL_CODE_START";
    case DL_CODE_PROGRESS: return L"DL_CODE_PROGRESS";
    case DL_CODE_SUCCESS: return L"DL_CODE_SUCCESS";
    case DL_CODE_FAIL: return L"DL_CODE_FAIL";
    case DL_CODE_RETRY: return L"DL_CODE_RETRY";
    case DL_CODE_MESSAGE: return L"DL_CODE_MESSAGE";
    default: return L"";
  }
}

std::string IntegrityReference(const std::string& resolved_url) {
  std::string segment = Utils::GetUrlParentSegment(resolved_url);
  if (segment.size() != kIntegrityReferenceLength) return {};
  return segment;
}

/*
 * Turns each StageCode into its enumerator's spelling for trace lines. The returned views point at
 * string literals, so they stay valid for the whole program and may be kept without copying.
 */
#include "src/core/stage_report.h"

// Any int32 cast to StageCode can arrive here. Numbers between codes, such as 3006 or 5001, match
// no case, leave the switch and take the final return, so a trace line never fails on an unknown
// report.
std::wstring_view Name(StageCode code) {
  // No default: the compiler names a code that has no case here.
  switch (code) {
    case StageCode::DL_CODE_START: return L"DL_CODE_START";
    case StageCode::DL_CODE_PROGRESS: return L"DL_CODE_PROGRESS";
    case StageCode::DL_CODE_SUCCESS: return L"DL_CODE_SUCCESS";
    case StageCode::DL_CODE_FAIL: return L"DL_CODE_FAIL";
    case StageCode::DL_CODE_RETRY: return L"DL_CODE_RETRY";
    case StageCode::DL_CODE_MESSAGE: return L"DL_CODE_MESSAGE";
    case StageCode::IST_CODE_START: return L"IST_CODE_START";
    case StageCode::IST_CODE_PROGRESS: return L"IST_CODE_PROGRESS";
    case StageCode::IST_CODE_SUCCESS: return L"IST_CODE_SUCCESS";
    case StageCode::IST_CODE_FAIL: return L"IST_CODE_FAIL";
    case StageCode::IST_CODE_INST_PATH: return L"IST_CODE_INST_PATH";
    case StageCode::IST_CODE_EXE_PATH: return L"IST_CODE_EXE_PATH";
    case StageCode::IST_CODE_UNINST_EXE_PATH: return L"IST_CODE_UNINST_EXE_PATH";
    case StageCode::IST_CODE_UNINST_EP: return L"IST_CODE_UNINST_EP";
    case StageCode::IST_CODE_START_URL: return L"IST_CODE_START_URL";
    case StageCode::IST_CODE_STARTUP_STYLE: return L"IST_CODE_STARTUP_STYLE";
    case StageCode::IST_CODE_TOP_SHOW_DETENTION: return L"IST_CODE_TOP_SHOW_DETENTION";
    case StageCode::IST_CODE_FINISH_CLOSE_DETENTION: return L"IST_CODE_FINISH_CLOSE_DETENTION";
    case StageCode::IST_CODE_MESSAGE: return L"IST_CODE_MESSAGE";
    case StageCode::UNIST_CODE_PROGRESS: return L"UNIST_CODE_PROGRESS";
    case StageCode::UNIST_CODE_SUCCESS: return L"UNIST_CODE_SUCCESS";
    case StageCode::UNIST_CODE_FAIL: return L"UNIST_CODE_FAIL";
    case StageCode::UNIST_CODE_ERROR: return L"UNIST_CODE_ERROR";
  }
  return L"";  // a number from outside the pipeline
}

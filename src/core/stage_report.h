// The reports of the download and install pipeline: the report codes of every stage,
// their trace names, and the callback through which each stage reports.
//
// Every stage (the downloaders, the package runner, the previous-version uninstaller)
// reports through a StageCallback, synchronously, on its own worker thread (never the
// window's thread). The pipeline controller hands each report on unchanged. The
// numbers below cross into the window's messages and the tools' output, so they never
// change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class StageCode : std::int32_t {
  // Downloaders (see src/download/downloader.h for what each carries).
  DL_CODE_START = 1001,
  DL_CODE_PROGRESS = 1002,
  DL_CODE_SUCCESS = 1003,
  DL_CODE_FAIL = 1004,
  DL_CODE_RETRY = 1005,
  DL_CODE_MESSAGE = 1006,

  // Package runner (CInstaller).
  IST_CODE_START = 2001,
  IST_CODE_PROGRESS = 2002,
  IST_CODE_SUCCESS = 2003,
  IST_CODE_FAIL = 2004,
  IST_CODE_INST_PATH = 3000,
  IST_CODE_EXE_PATH = 3001,
  IST_CODE_UNINST_EXE_PATH = 3002,
  IST_CODE_UNINST_EP = 3003,
  IST_CODE_START_URL = 3004,
  IST_CODE_STARTUP_STYLE = 3005,
  // 3006 is not used.
  IST_CODE_TOP_SHOW_DETENTION = 3007,
  IST_CODE_FINISH_CLOSE_DETENTION = 3008,
  IST_CODE_MESSAGE = 3009,

  // Previous-version uninstaller (UnInstaller).
  UNIST_CODE_PROGRESS = 5002,
  UNIST_CODE_SUCCESS = 5003,
  UNIST_CODE_FAIL = 5004,
  UNIST_CODE_ERROR = 5005,
};

// The number of a code, as the window's message and the tools' output carry it.
constexpr std::int32_t CodeNumber(StageCode code) { return static_cast<std::int32_t>(code); }

// The trace name of a code ("DL_CODE_START", ...), or "" for a number that is no code.
std::wstring_view Name(StageCode code);

// The callback of the whole pipeline: (code, value, text). The meaning of the value
// and the text depends on the code. The text is never null ("" when empty) and is
// valid only during the call; the receiver copies what it keeps. Called on the
// reporting stage's own worker thread.
using StageCallback = std::function<void(StageCode code, double value, const wchar_t* text)>;

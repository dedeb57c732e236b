// The report callback of the download and install pipeline, and the report codes of
// the package runner (CInstaller) and the previous-version uninstaller (UnInstaller).
//
// StageCallback is the pipeline's report callback: every stage (downloaders, package
// runner, uninstaller) reports through one, synchronously, on its own worker thread
// (never the window's thread). Arguments, in order: a 32-bit report code, a number
// whose meaning depends on the code, and a wide text that depends on the code. The
// text is never null (an empty text is L"") and is valid only during the call: the
// receiver copies what it keeps.
#pragma once

#include <cstdint>

#include "src/download/downloader.h"  // StageCallback and the download report codes

// Package runner (CInstaller).
inline constexpr std::int32_t IST_CODE_START = 2001;
inline constexpr std::int32_t IST_CODE_PROGRESS = 2002;
inline constexpr std::int32_t IST_CODE_SUCCESS = 2003;
inline constexpr std::int32_t IST_CODE_FAIL = 2004;
inline constexpr std::int32_t IST_CODE_INST_PATH = 3000;
inline constexpr std::int32_t IST_CODE_EXE_PATH = 3001;
inline constexpr std::int32_t IST_CODE_UNINST_EXE_PATH = 3002;
inline constexpr std::int32_t IST_CODE_UNINST_EP = 3003;
inline constexpr std::int32_t IST_CODE_START_URL = 3004;
inline constexpr std::int32_t IST_CODE_STARTUP_STYLE = 3005;
// 3006 is not used.
inline constexpr std::int32_t IST_CODE_TOP_SHOW_DETENTION = 3007;
inline constexpr std::int32_t IST_CODE_FINISH_CLOSE_DETENTION = 3008;
inline constexpr std::int32_t IST_CODE_MESSAGE = 3009;

// Previous-version uninstaller (UnInstaller).
inline constexpr std::int32_t UNIST_CODE_PROGRESS = 5002;
inline constexpr std::int32_t UNIST_CODE_SUCCESS = 5003;
inline constexpr std::int32_t UNIST_CODE_FAIL = 5004;
inline constexpr std::int32_t UNIST_CODE_ERROR = 5005;

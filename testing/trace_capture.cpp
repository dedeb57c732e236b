/*
 * Members initialise in declaration order, so the channel name exists before the listener binds it
 * and before the variable points at it.
 */
#include "testing/trace_capture.h"

#include <unistd.h>

namespace tarvex_test {

TraceCapture::TraceCapture(const std::string& tag)
    : channel_("tarvex-test-" + tag + "-" + std::to_string(::getpid())),
      listener_(channel_),
      env_("TARVEX_DEBUG_CHANNEL", channel_.c_str()) {}

}  // namespace tarvex_test

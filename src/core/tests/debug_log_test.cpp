/*
 * Checks what DEBUG_LOG and Utils::DebugLog send by listening on a private debug-output channel
 * (TraceCapture) and comparing each received line byte for byte. The log points in trace_probe are
 * pinned with #line, so the expected prefixes can name their exact line numbers. CheckTimeAndStrip
 * checks the one field that changes from run to run, the timestamp, against a time window and then
 * removes it. Ids rebuilds the process and thread field of the current test thread. Further tests
 * cover field widths, UTF-8 output, function-name extraction, the lines that frame a thread body,
 * and a log point that runs with no listener.
 */
#include "src/core/debug_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

#include "platform/thread_info.h"
#include "src/core/thread.h"
#include "testing/scoped_env.h"
#include "testing/trace_capture.h"

namespace trace_probe {

// Each log point sits on a known line.
#line 10234
void LogWithPercentData() { DEBUG_LOG(L"Download File real url %ls\r\n", L"http://h/a%20b/%s%d%n"); }
#line 42
void LogWithoutTerminator() { DEBUG_LOG(L"no terminator %d", 7); }
void LogPlain() { DEBUG_LOG(L"plain\r\n"); }

// Only the three functions above have their line fields checked (10234, 0042 and 0043 in
// LinesMatchTheFormatByteForByte), so nothing may be added between the #line directives and them.
// Widget's lines are free to move.
struct Widget {
  void Method() const { DEBUG_LOG(L"in method\r\n"); }
  void WithLambda() {
    auto lambda = [](int value) { DEBUG_LOG(L"in lambda %d\r\n", value); };
    lambda(5);
  }
};

}  // namespace trace_probe

namespace {

using tarvex_test::TraceCapture;

// Splits a line into the prefix's time field and the rest, checks the time's form
// and that it lies between `before` and `after` (seconds since the epoch).
std::string CheckTimeAndStrip(const std::string& line, std::time_t before, std::time_t after) {
  // Group 1 is the two id fields (each at least five digits), groups 2 to 8 are the date, the time
  // and the milliseconds, and group 9 is the rest of the line. The milliseconds are only checked
  // for form, not for range.
  static const std::regex kPrefix(
      R"(^(<P[0-9]{5,}><T[0-9]{5,}>)<([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\.([0-9]{3})>([^\x01]*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, kPrefix)) {
    ADD_FAILURE() << "malformed prefix: " << line;
    // An empty result also makes the caller's EXPECT_EQ fail, so a malformed line is reported
    // twice rather than being skipped.
    return {};
  }
  // mktime reads the fields as local time, and tm_isdst = -1 lets it choose daylight saving. The
  // stamp is then in the same seconds-since-epoch scale as the std::time bounds.
  std::tm parts{};
  parts.tm_year = std::stoi(match[2]) - 1900;
  parts.tm_mon = std::stoi(match[3]) - 1;
  parts.tm_mday = std::stoi(match[4]);
  parts.tm_hour = std::stoi(match[5]);
  parts.tm_min = std::stoi(match[6]);
  parts.tm_sec = std::stoi(match[7]);
  parts.tm_isdst = -1;
  const std::time_t stamp = std::mktime(&parts);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // The line with its time field cut out, for example "<P01234><T05678>(f)<0043>: plain\r\n".
  return match[1].str() + match[9].str();
}

// Uses the same %05d padding as the macro. It is only valid for lines logged synchronously from
// the calling thread, because it reads that thread's id.
std::string Ids() {
  char ids[64];
  std::snprintf(ids, sizeof ids, "<P%05d><T%05d>", static_cast<int>(::getpid()),
                static_cast<int>(platform::CurrentThreadId()));
  return ids;
}

TEST(DebugLogTest, PrefixFormatIsExactly62Characters) {
  // The format that every log point starts with, as the macro builds it.
  constexpr std::wstring_view kPrefix = L"<P%05d><T%05d><%04d-%02d-%02d %02d:%02d:%02d.%03d>(%s)<%04d>: ";
  // This is the length of the format text itself, not of a rendered prefix, which grows when an id
  // is wider than five digits.
  EXPECT_EQ(kPrefix.size(), 62u);
}

TEST(DebugLogTest, LinesMatchTheFormatByteForByte) {
  TraceCapture capture("format");
  ASSERT_TRUE(capture.ok());
  const std::time_t before = std::time(nullptr);
  trace_probe::LogWithPercentData();
  trace_probe::LogWithoutTerminator();
  trace_probe::LogPlain();
  const std::time_t after = std::time(nullptr);

  // Percent signs in the data argument are passed through and never expanded. No "\r\n" is added
  // when the format lacks one, and the line field pads 42 to 0042 while 10234 is printed in full.
  const std::string expected[] = {
      Ids() + "(trace_probe::LogWithPercentData)<10234>: Download File real url http://h/a%20b/%s%d%n\r\n",
      Ids() + "(trace_probe::LogWithoutTerminator)<0042>: no terminator 7",
      Ids() + "(trace_probe::LogPlain)<0043>: plain\r\n",
  };
  for (const auto& line : expected) {
    const auto received = capture.Next();
    ASSERT_TRUE(received.has_value()) << "missing: " << line;
    // after + 1 allows for the logged second being rounded up past the last std::time reading.
    EXPECT_EQ(CheckTimeAndStrip(*received, before, after + 1), line);
  }
}

TEST(DebugLogTest, WideIdsAndLineNumbersPrintInFullAndSmallFieldsArePadded) {
  TraceCapture capture("widths");
  ASSERT_TRUE(capture.ok());
  // The values are wider than the minimum widths (a six-digit pid and a seven-digit thread id), so
  // they print in full. Small values are zero-padded: 3 becomes 03 and 7 ms becomes 007.
  Utils::DebugLog(L"<P%05d><T%05d><%04d-%02d-%02d %02d:%02d:%02d.%03d>(%s)<%04d>: %ls\r\n", 123456, 4194303, 2021, 3, 5,
                  9, 7, 9, 7, "Utils::Thread::CallBack", 101, L"THREAD BEGIN");
  EXPECT_EQ(capture.Next(),
            "<P123456><T4194303><2021-03-05 09:07:09.007>(Utils::Thread::CallBack)<0101>: THREAD BEGIN\r\n");
}

TEST(DebugLogTest, NonAsciiDataArrivesAsUtf8) {
  TraceCapture capture("utf8");
  ASSERT_TRUE(capture.ok());
  // The second argument is a lone, unpaired surrogate. The expected text shows that it does not
  // stop the conversion of the rest of the line.
  Utils::DebugLog(L"%ls|%ls", L"下载失败原因", std::wstring(1, static_cast<wchar_t>(0xD800)).c_str());
  EXPECT_EQ(capture.Next(), "\xE4\xB8\x8B\xE8\xBD\xBD\xE5\xA4\xB1\xE8\xB4\xA5\xE5\x8E\x9F\xE5\x9B\xA0|\xEF\xBF\xBD");
}

TEST(DebugLogTest, FunctionNamesOfMethodsAndLambdas) {
  TraceCapture capture("names");
  ASSERT_TRUE(capture.ok());
  trace_probe::Widget widget;
  widget.Method();
  widget.WithLambda();
  // Lines arrive in the order they were logged, so the first one received belongs to Method.
  const auto method = capture.Next();
  const auto lambda = capture.Next();
  ASSERT_TRUE(method && lambda);
  EXPECT_NE(method->find("(trace_probe::Widget::Method)<"), std::string::npos) << *method;
  // A lambda is named after its enclosing function, without that function's parameters, followed
  // by the lambda's own "<lambda(int)>" part.
  EXPECT_NE(lambda->find("(trace_probe::Widget::WithLambda::<lambda(int)>)<"), std::string::npos) << *lambda;
}

TEST(DebugLogTest, QualifiedNamesFromCompilerText) {
  const struct {
    const char* pretty;
    const char* name;
  } cases[] = {
      {"bool Utils::CheckNetwork()", "Utils::CheckNetwork"},
      {"static void Utils::Thread::CallBack(Utils::Thread*)", "Utils::Thread::CallBack"},
      {"virtual bool CDownloadInstaller::Start()", "CDownloadInstaller::Start"},
      {"void C::Method() const", "C::Method"},
      {"C::C()", "C::C"},
      {"C::~C()", "C::~C"},
      {"bool C::operator()(int)", "C::operator()"},
      {"C::operator bool() const", "C::operator bool"},
      {"bool C::operator<(const C&) const", "C::operator<"},
      {"std::pair<int, long int> ns::Make(int)", "ns::Make"},
      {"static void Utils::Thread::Tpl(T) [with T = std::pair<int, long int>]", "Utils::Thread::Tpl"},
      {"Utils::Thread::CallBack(void*)::<lambda(int)>", "Utils::Thread::CallBack::<lambda(int)>"},
      {"main()::<lambda()>", "main::<lambda()>"},
      {"const char* {anonymous}::Name()", "{anonymous}::Name"},
      {"int main()", "main"},
  };
  // The table shows that the return type, static and virtual, the function's parameter list, a
  // trailing const and a "[with ...]" template note are all dropped. "operator()" and "operator
  // bool" keep their operator text, and a lambda keeps its "<lambda(...)>" suffix.
  for (const auto& c : cases) EXPECT_EQ(Utils::trace_detail::QualifiedFunctionNameOf(c.pretty), c.name) << c.pretty;

  // The static constexpr forces QualifiedFunctionName to run at compile time. STREQ on data()
  // relies on its result ending in a terminator.
  static constexpr auto kCompileTime = Utils::trace_detail::QualifiedFunctionName("void ns::Type::Run(int) const");
  EXPECT_STREQ(kCompileTime.data(), "ns::Type::Run");
}

TEST(DebugLogTest, ThreadBodyIsFramedByBeginAndEndLines) {
  TraceCapture capture("thread");
  ASSERT_TRUE(capture.ok());
  // Written by the body on the new thread and read only after Join, so no atomic is needed.
  std::uint32_t body_thread = 0;
  Utils::Thread thread(&body_thread, L"probe",
                       [](void* value) { *static_cast<std::uint32_t*>(value) = platform::CurrentThreadId(); });
  ASSERT_TRUE(thread.Start());
  thread.Join();

  char ids[64];
  std::snprintf(ids, sizeof ids, "<P%05d><T%05d>", static_cast<int>(::getpid()), static_cast<int>(body_thread));
  const auto begin = capture.Next();
  const auto end = capture.Next();
  ASSERT_TRUE(begin && end);
  // Both frame lines must carry the body thread's id and the name Utils::Thread::CallBack. The
  // time field is matched only loosely, as 23 characters of digits and separators.
  const std::regex frame(std::string("^") + ids +
                         R"(<[-0-9 :.]{23}>\(Utils::Thread::CallBack\)<[0-9]{4}>: THREAD (BEGIN|END)\r\n$)");
  EXPECT_TRUE(std::regex_match(*begin, frame)) << *begin;
  EXPECT_TRUE(std::regex_match(*end, frame)) << *end;
  EXPECT_NE(begin->find("THREAD BEGIN"), std::string::npos);
  EXPECT_NE(end->find("THREAD END"), std::string::npos);
}

TEST(DebugLogTest, LoggingWithoutListenerChangesNothing) {
  // The environment points the logger at a channel that nobody has bound.
  tarvex_test::ScopedEnv env("TARVEX_DEBUG_CHANNEL", "tarvex-core-test-nobody-listens");
  errno = 1234;
  trace_probe::LogPlain();
  EXPECT_EQ(errno, 1234) << "a log point must not disturb the caller's error state";
}

}  // namespace

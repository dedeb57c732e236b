#include "src/download/server/download_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "platform/unique_fd.h"

namespace download_server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackageType = "application/octet-stream";
// Both ports read and send bodies in pieces of at most this size, so a large file is never held in
// memory whole.
constexpr std::uint64_t kChunkBytes = 64 * 1024;

// A single byte range of a body of `size` bytes, from a Range header. `valid` is false
// for a header that is absent or not one range of bytes: the whole body is sent then.
struct ByteRange {
  // Besides an absent header, "bytes=5-3", "bytes=-0", several ranges and non-digit text also
  // leave this false.
  bool valid = false;
  std::uint64_t first = 0;  // may lie past the end: 416
  std::uint64_t last = 0;   // inclusive, within the body
};

// Only plain decimal digits are accepted, at most 19 of them: 9999999999999999999 still fits in 64
// bits, so the accumulation cannot overflow. Signs, spaces and an empty string are refused.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The range is clamped to the body rather than refused. With size 1000: "bytes=-100" gives
// 900-999, "bytes=-5000" gives 0-999, "bytes=500-" gives 500-999, and "bytes=200-5000" gives
// 200-999. "bytes=1500-" stays valid with first 1500, so the caller answers 416.
ByteRange ParseRange(std::string_view header, std::uint64_t size) {
  ByteRange range;
  if (!header.starts_with("bytes=")) return range;
  const std::string_view spec = header.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return range;
  const std::string_view from = spec.substr(0, dash);
  const std::string_view to = spec.substr(dash + 1);
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (from.empty()) {  // the last N bytes
    // A suffix of zero bytes leaves the range invalid, and the whole body is sent.
    if (!ParseNumber(to, last) || last == 0) return range;
    range.first = size > last ? size - last : 0;
    // For an empty body both ends become 0; the caller's first >= size test turns that into a 416.
    range.last = size > 0 ? size - 1 : 0;
  } else {
    if (!ParseNumber(from, first)) return range;
    if (to.empty()) {
      last = size > 0 ? size - 1 : 0;
    } else if (!ParseNumber(to, last) || last < first) {
      return range;
    }
    range.first = first;
    // last is capped at the final byte but first is not. So first exceeds last only when first
    // lies past the end, which callers test before computing a length.
    range.last = std::min(last, size > 0 ? size - 1 : 0);
  }
  range.valid = true;
  return range;
}

// Waits until `fd` is ready for `events` or `wake` becomes readable (the server
// stops); false in the second case or on an error.
bool WaitReady(int fd, short events, int wake) {
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    // A signal that interrupts poll restarts the wait instead of counting as a failure.
    if (ready < 0 && errno == EINTR) continue;
    // The wake pipe's write end is closed to stop: that shows as POLLHUP.
    if (ready <= 0 || fds[1].revents != 0) return false;
    return true;
  }
}

// Sends all of `data`; false when the peer is gone or the server stops.
bool SendAll(int fd, std::string_view data, int wake) {
  // Each send comes after a poll. A peer that stops reading therefore blocks in poll, where
  // closing the wake pipe still ends the wait.
  while (!data.empty()) {
    if (!WaitReady(fd, POLLOUT, wake)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    // Partial sends are normal; the loop continues with the unsent remainder.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The value of header `name` (lower case, with its colon) in a request head.
std::string HeaderValue(const std::string& head, std::string_view name) {
  // Skips the request line, then compares a lower-cased prefix of each header line with `name`.
  // For "Range: bytes=0-" and "range:", the value is "bytes=0-" once surrounding spaces are
  // trimmed. The first match wins, and an absent header gives "".
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const std::size_t begin = line + 2;
    const std::size_t end = head.find("\r\n", begin);
    std::string field = head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::string lower = field.substr(0, std::min(field.size(), name.size()));
    // Only the compared prefix is lowered, so the value keeps its case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == name) {
      std::string value = field.substr(name.size());
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      return value;
    }
    line = end;
  }
  return {};
}

}  // namespace

// The bytes a path serves: content held in memory, or a file read at each request.
struct LoopbackDownloadServer::Body {
  // Open and Read use content when it is non-null and `file` otherwise. Copies of a Body share the
  // same in-memory string.
  std::shared_ptr<const std::string> content;
  fs::path file;

  // Opens the body for one response; false when a file is gone.
  bool Open(platform::UniqueFd& fd, std::uint64_t& size) const {
    if (content) {
      size = content->size();
      return true;
    }
    // The file is opened and measured per response, so a file replaced between requests is picked
    // up.
    fd = platform::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::error_code error;
    size = fs::file_size(file, error);
    // A failed size query counts as a missing file, which both ports answer with 404.
    return !error;
  }

  // Reads `length` bytes at `offset` into `out`; false on a read error.
  bool Read(const platform::UniqueFd& fd, std::uint64_t offset, std::size_t length, std::string& out) const {
    if (content) {
      out.assign(*content, offset, length);
      return out.size() == length;
    }
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
      // pread takes an explicit offset, so no seek position is kept between chunks, and a partial
      // read resumes at offset + done.
      const ssize_t got = ::pread(fd.get(), out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      // A zero return means end of file, for instance after the file shrank since Open; it counts
      // as a read error.
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
};

struct LoopbackDownloadServer::Resource {
  Body body;
  Behaviour behaviour;
  // Counts GETs since the resource was added or its behaviour was last set; compared with
  // faulty_gets to decide whether a GET is faulty.
  int gets_seen = 0;  // guarded by the server's mutex
};

LoopbackDownloadServer::LoopbackDownloadServer(int port) : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*",
               [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); });
  // Port 0 lets the library pick a free port. A failed bind leaves port_ at zero or below, and the
  // constructor throws before any thread starts.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("cannot bind the download server to 127.0.0.1");
  thread_ = std::thread([this] {
    // listen_after_bind blocks until stop(). listen_returned_ lets the wait below end even when
    // listening fails at once.
    server_->listen_after_bind();
    listen_returned_.store(true);
  });
  // A stop() that comes before the server thread is listening would be lost and leave
  // that thread in accept() for ever: the server is only handed out once it runs.
  while (!server_->is_running() && !listen_returned_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Binding to port 0 (sin_port stays zero) lets the kernel choose a free port; getsockname reads
  // it back for raw_port_.
  raw_listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int wake[2];
  if (!raw_listener_ || ::bind(raw_listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(raw_listener_.get(), 16) != 0 ||
      ::getsockname(raw_listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    // A constructor that throws runs no destructor, and destroying a joinable std::thread
    // terminates the program. So the library thread is stopped and joined here first.
    server_->stop();
    thread_.join();
    throw std::runtime_error("cannot bind the raw port of the download server to 127.0.0.1");
  }
  raw_wake_read_ = platform::UniqueFd(wake[0]);
  raw_wake_write_ = platform::UniqueFd(wake[1]);
  raw_port_ = ntohs(address.sin_port);
  // Started last, because AcceptRaw uses the listener and the wake pipe at once.
  raw_thread_ = std::thread([this] { AcceptRaw(); });
}

LoopbackDownloadServer::~LoopbackDownloadServer() {
  {
    // stopping_ is set under the mutex before notifying, so a Wait checking its predicate cannot
    // miss it. Stalled and throttled providers then return false and hang up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_signal_.notify_all();
  raw_wake_write_.reset();  // every raw wait sees the wake pipe end
  server_->stop();
  thread_.join();
  // raw_thread_ is joined before the list is taken, so no connection thread can be added after the
  // swap.
  raw_thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(raw_connections_);
  }
  // These joins happen outside the lock because each ServeRaw takes mutex_ to log and look up its
  // path.
  for (std::thread& connection : connections) connection.join();
}

std::string LoopbackDownloadServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string LoopbackDownloadServer::RawUrl(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(raw_port_) + std::string(path);
}

void LoopbackDownloadServer::Log(const LoggedRequest& request) {
  // The observer is copied under the lock and called after release, so it may call Requests()
  // without deadlocking on the non-recursive mutex.
  std::function<void(const LoggedRequest&)> observer;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    observer = observer_;
  }
  if (observer) observer(request);
}

void LoopbackDownloadServer::AcceptRaw() {
  while (WaitReady(raw_listener_.get(), POLLIN, raw_wake_read_.get())) {
    platform::UniqueFd connection(::accept4(raw_listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept is skipped, and the loop polls again.
    if (!connection) continue;
    std::lock_guard lock(mutex_);
    // Checked under the lock that guards raw_connections_. When stopping, the accepted connection
    // is closed as the UniqueFd goes out of scope.
    if (stopping_) return;
    // The descriptor is released into the thread and wrapped again there, so only that thread
    // closes it.
    raw_connections_.emplace_back([this, fd = connection.release()] { ServeRaw(platform::UniqueFd(fd)); });
  }
}

void LoopbackDownloadServer::ServeRaw(platform::UniqueFd connection) {
  const int fd = connection.get();
  const int wake = raw_wake_read_.get();
  std::string head;
  char buffer[4096];
  // Reads up to the blank line; any bytes after it are ignored. A head over 64 KiB, a close or the
  // wake pipe ends the connection without an answer.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 65536 || !WaitReady(fd, POLLIN, wake)) return;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t method_end = head.find(' ');
  const std::size_t target_end = head.find(' ', method_end + 1);
  if (method_end == std::string::npos || target_end == std::string::npos) return;
  // The request line is split at its first two spaces. "GET /a?x=1 HTTP/1.1" gives method "GET"
  // and target "/a?x=1", and the path below becomes "/a" with no percent decoding.
  LoggedRequest logged{head.substr(0, method_end), "", head.substr(method_end + 1, target_end - method_end - 1),
                       HeaderValue(head, "range:")};
  logged.path = logged.target.substr(0, logged.target.find('?'));
  Log(logged);

  std::shared_ptr<Resource> resource;
  Behaviour behaviour;
  bool faulty = false;
  {
    std::lock_guard lock(mutex_);
    // Only exact resources_ entries are looked up, so redirects and folder paths get 404 on this
    // port.
    if (const auto found = resources_.find(logged.path); found != resources_.end()) {
      resource = found->second;
      behaviour = resource->behaviour;
      if (logged.method == "GET") {
        // Counts GETs as Serve does: with faulty_gets 2, the first two GETs are faulty and later
        // ones are plain, while -1 makes every GET faulty.
        faulty = behaviour.faulty_gets < 0 || resource->gets_seen < behaviour.faulty_gets;
        ++resource->gets_seen;
      }
    }
  }
  platform::UniqueFd file;
  std::uint64_t size = 0;
  if (!resource || !resource->body.Open(file, size)) {
    SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nConnection: close\r\n\r\nnot found\n", wake);
    return;
  }
  const std::string type = std::string("Content-Type: ") + kPackageType + "\r\n";
  // A HEAD here ignores head_status and announce_length and sends only the head, with head_length
  // when set.
  if (logged.method == "HEAD") {
    SendAll(fd,
            "HTTP/1.1 200 OK\r\n" + type + "Content-Length: " + std::to_string(behaviour.head_length.value_or(size)) +
                "\r\nConnection: close\r\n\r\n",
            wake);
    return;
  }

  std::uint64_t first = 0;
  std::uint64_t length = size;
  std::string status = "HTTP/1.1 200 OK\r\n";
  std::string range_header;
  // ignore_range is not consulted here; a valid range always yields 206 or 416.
  if (const ByteRange range = ParseRange(logged.range, size); range.valid) {
    if (range.first >= size) {
      SendAll(fd,
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
              wake);
      return;
    }
    first = range.first;
    length = range.last - range.first + 1;
    status = "HTTP/1.1 206 Partial Content\r\n";
    range_header = "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                   std::to_string(size) + "\r\n";
  }
  std::string header = status + type + range_header;
  // Without Content-Length, only the close ends the body. When drop_after also cuts it, the client
  // cannot tell the cut from the end.
  if (!(faulty && behaviour.close_delimited)) header += "Content-Length: " + std::to_string(length) + "\r\n";
  header += "Connection: close\r\n\r\n";
  // The cut counts bytes of the whole header, so it can stop inside the status line or a field.
  if (faulty && behaviour.cut_header_after) {
    SendAll(fd, std::string_view(header).substr(0, std::min<std::size_t>(header.size(), *behaviour.cut_header_after)),
            wake);
    return;
  }
  if (!SendAll(fd, header, wake)) return;
  // With length 100000 and drop_after 30000, 30000 bytes are sent and the return closes the
  // connection.
  const std::uint64_t to_send = faulty && behaviour.drop_after ? std::min(length, *behaviour.drop_after) : length;
  std::string chunk;
  for (std::uint64_t sent = 0; sent < to_send;) {
    const auto piece = static_cast<std::size_t>(std::min(kChunkBytes, to_send - sent));
    if (!resource->body.Read(file, first + sent, piece, chunk) || !SendAll(fd, chunk, wake)) return;
    sent += piece;
  }
  // The connection closes here, which ends a body without Content-Length.
}

void LoopbackDownloadServer::AddContent(const std::string& path, std::string content, Behaviour behaviour) {
  auto resource = std::make_shared<Resource>();
  resource->body.content = std::make_shared<const std::string>(std::move(content));
  resource->behaviour = behaviour;
  std::lock_guard lock(mutex_);
  // A new Resource replaces any earlier one at the path, so its GET count starts again at zero.
  resources_[path] = std::move(resource);
}

void LoopbackDownloadServer::AddFile(const std::string& path, const fs::path& file, Behaviour behaviour) {
  auto resource = std::make_shared<Resource>();
  resource->body.file = file;
  resource->behaviour = behaviour;
  std::lock_guard lock(mutex_);
  // Only the path is stored; Body::Open checks the file at each request and yields 404 when it is
  // gone.
  resources_[path] = std::move(resource);
}

void LoopbackDownloadServer::AddFolder(const std::string& prefix, const fs::path& folder) {
  std::lock_guard lock(mutex_);
  folders_.emplace_back(prefix, folder);
}

void LoopbackDownloadServer::AddRedirect(const std::string& path, const std::string& location, int status) {
  std::lock_guard lock(mutex_);
  redirects_[path] = {location, status};
}

// Only entries of resources_ can be changed; folder files get a fresh default resource per request
// and throw here.
void LoopbackDownloadServer::SetBehaviour(const std::string& path, Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  const auto found = resources_.find(path);
  if (found == resources_.end()) throw std::invalid_argument("no resource at " + path);
  found->second->behaviour = behaviour;
  found->second->gets_seen = 0;
}

void LoopbackDownloadServer::SetRequestObserver(std::function<void(const LoggedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<LoggedRequest> LoopbackDownloadServer::Requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<LoggedRequest> LoopbackDownloadServer::Requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<LoggedRequest> found;
  for (const auto& request : log_) {
    if (request.method == method && request.path == path) found.push_back(request);
  }
  return found;
}

void LoopbackDownloadServer::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool LoopbackDownloadServer::Wait(std::chrono::steady_clock::duration duration) {
  std::unique_lock lock(mutex_);
  // A zero or negative duration waits until the server stops. The result is true after a plain
  // timeout.
  if (duration <= std::chrono::steady_clock::duration::zero()) {
    stopping_signal_.wait(lock, [this] { return stopping_; });
  } else {
    stopping_signal_.wait_for(lock, duration, [this] { return stopping_; });
  }
  return !stopping_;
}

bool LoopbackDownloadServer::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::shared_ptr<LoopbackDownloadServer::Resource> LoopbackDownloadServer::FindResource(const std::string& path) const {
  // Called by Handle with mutex_ held, since it reads resources_ and folders_. Exact paths come
  // first, then folders in the order added.
  if (const auto found = resources_.find(path); found != resources_.end()) return found->second;
  for (const auto& [prefix, folder] : folders_) {
    if (!path.starts_with(prefix)) continue;
    // relative_path drops the leading "/": path "/files/a/b.bin" under prefix "/files/" gives
    // "a/b.bin". Prefix "/" with path "/" gives an empty path, which is skipped.
    const fs::path relative = fs::path(path.substr(prefix.size())).relative_path();
    if (relative.empty()) continue;
    bool escapes = false;
    // Any ".." element refuses the path for this folder.
    for (const auto& part : relative) escapes = escapes || part == "..";
    if (escapes) continue;
    const fs::path file = folder / relative;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) continue;
    // The fresh Resource has the default Behaviour and a GET count of zero, so folder files never
    // carry faults.
    auto resource = std::make_shared<Resource>();
    resource->body.file = file;
    return resource;
  }
  return nullptr;
}

void LoopbackDownloadServer::Handle(const httplib::Request& request, httplib::Response& response) {
  // cpp-httplib parses the Range header before routing and would apply it to the
  // response by itself, with an invalid answer for offsets past the end. Ranges are
  // answered here instead, so the parsed copy is dropped. The request object is the
  // server's own, mutable one.
  const_cast<httplib::Request&>(request).ranges.clear();

  // The request is logged in the same critical section as the lookup, instead of through Log.
  LoggedRequest logged{request.method, request.path, request.target, request.get_header_value("Range")};
  std::function<void(const LoggedRequest&)> observer;
  std::shared_ptr<Resource> resource;
  std::pair<std::string, int> redirect;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(logged);
    observer = observer_;
    if (const auto found = redirects_.find(request.path); found != redirects_.end()) {
      redirect = found->second;
    } else {
      resource = FindResource(request.path);
    }
  }
  if (observer) observer(logged);

  if (!redirect.first.empty()) {
    response.set_redirect(redirect.first, redirect.second);
  } else if (!resource) {
    response.status = 404;
    response.set_content("not found\n", "text/plain");
  } else {
    Serve(request, response, *resource);
  }
}

void LoopbackDownloadServer::Serve(const httplib::Request& request, httplib::Response& response, Resource& resource) {
  Behaviour behaviour;
  bool faulty = false;
  {
    std::lock_guard lock(mutex_);
    // Behaviour is copied under the lock so that a concurrent SetBehaviour cannot change it
    // mid-response.
    behaviour = resource.behaviour;
    if (request.method == "GET") {
      faulty = behaviour.faulty_gets < 0 || resource.gets_seen < behaviour.faulty_gets;
      ++resource.gets_seen;
    }
  }

  // Shared because the providers run after Serve returns; the descriptor stays open until the last
  // copy of the lambda is gone.
  auto fd = std::make_shared<platform::UniqueFd>();
  std::uint64_t size = 0;
  if (!resource.body.Open(*fd, size)) {
    response.status = 404;
    response.set_content("not found\n", "text/plain");
    return;
  }

  if (request.method == "HEAD") {
    // HEAD uses head_status, head_length and announce_length whether or not faulty is set, since
    // faulty_gets counts only GETs.
    if (behaviour.head_status != 200) {
      response.status = behaviour.head_status;
      response.set_content("status " + std::to_string(behaviour.head_status) + "\n", "text/plain");
      return;
    }
    const std::uint64_t length = behaviour.head_length.value_or(size);
    response.status = 200;
    if (!behaviour.announce_length) {
      // A chunked provider that finishes at once gives a HEAD answer with no Content-Length.
      response.set_chunked_content_provider(kPackageType, [](std::size_t, httplib::DataSink& sink) {
        sink.done();
        return true;
      });
    } else if (length == 0) {
      response.set_content("", kPackageType);
    } else {
      // A HEAD response carries the length only; the body is never asked for.
      response.set_content_provider(length, kPackageType,
                                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
    return;
  }

  // A fault status replaces the whole answer before any range is considered.
  if (faulty && behaviour.get_status != 200) {
    response.status = behaviour.get_status;
    response.set_content("status " + std::to_string(behaviour.get_status) + "\n", "text/plain");
    return;
  }
  if (!faulty) {
    // A GET past its faulty_gets is served plainly but keeps announce_length, so a path without
    // Content-Length stays that way.
    Behaviour plain;
    plain.announce_length = behaviour.announce_length;
    behaviour = plain;
  }

  std::uint64_t first = 0;
  std::uint64_t length = size;
  response.status = 200;
  if (const ByteRange range = ParseRange(request.get_header_value("Range"), size);
      range.valid && !behaviour.ignore_range) {
    if (range.first >= size) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      response.set_content("", "text/plain");
      return;
    }
    first = range.first;
    length = range.last - range.first + 1;
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                             "/" + std::to_string(size));
  }
  // Only an empty body reaches this with zero length, since a valid range holds at least one byte.
  if (length == 0) {
    response.set_content("", kPackageType);
    return;
  }

  // The state of one response body; the provider is called again for each chunk.
  struct Sender {
    std::uint64_t sent = 0;
    bool stalled = false;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::string chunk;
  };
  auto sender = std::make_shared<Sender>();
  // The Body is copied into the lambda, so the provider does not rely on `resource`. In-memory
  // content is shared, not duplicated.
  const Body body = resource.body;
  // Sends the next chunk from `offset` (relative to the range); false hangs up.
  auto send_chunk = [this, sender, body, fd, first, length, behaviour](std::uint64_t offset,
                                                                       httplib::DataSink& sink) -> bool {
    // With drop_after 100000 the pieces are 65536 and 34464 bytes, and the third call hangs up.
    if (behaviour.drop_after && sender->sent >= *behaviour.drop_after) return false;
    if (behaviour.stall_after && !sender->stalled && sender->sent >= *behaviour.stall_after) {
      sender->stalled = true;
      // Stalls only once. A zero stall_for waits until the server stops, and Wait's false then
      // hangs up.
      if (!Wait(behaviour.stall_for)) return false;
    }
    std::uint64_t size_now = std::min(kChunkBytes, length - offset);
    if (behaviour.drop_after) size_now = std::min(size_now, *behaviour.drop_after - sender->sent);
    // Before the stall, pieces are cut to end exactly at stall_after, so the pause falls on that
    // byte count.
    if (behaviour.stall_after && !sender->stalled) size_now = std::min(size_now, *behaviour.stall_after - sender->sent);
    if (behaviour.bytes_per_second > 0) {
      // Pieces are capped at a twentieth of the rate, and each is sent no earlier than sent/rate
      // seconds after began. At 100000 bytes per second the pieces are 5000 bytes, and the third
      // starts 0.1 s in.
      size_now = std::min(size_now, std::max<std::uint64_t>(1, behaviour.bytes_per_second / 20));
      const auto due = sender->began + std::chrono::microseconds(sender->sent * 1000000 / behaviour.bytes_per_second);
      if (due > std::chrono::steady_clock::now() && !Wait(due - std::chrono::steady_clock::now())) return false;
    }
    // Checked after any wait, so no more body is sent once the destructor has begun.
    if (Stopping()) return false;
    if (!body.Read(*fd, first + offset, static_cast<std::size_t>(size_now), sender->chunk)) return false;
    if (!sink.write(sender->chunk.data(), sender->chunk.size())) return false;
    // sent counts bytes written and drives the drop, stall and throttle checks; offset comes from
    // the library.
    sender->sent += size_now;
    return true;
  };

  // With a length, the library sends Content-Length and asks for no more than `length` bytes.
  // Without one, the chunked provider ends the body itself once offset reaches length.
  if (behaviour.announce_length) {
    response.set_content_provider(
        length, kPackageType,
        [send_chunk](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send_chunk(offset, sink); });
  } else {
    response.set_chunked_content_provider(kPackageType,
                                          [send_chunk, length](std::size_t offset, httplib::DataSink& sink) {
                                            if (offset >= length) {
                                              sink.done();
                                              return true;
                                            }
                                            return send_chunk(offset, sink);
                                          });
  }
}

}  // namespace download_server

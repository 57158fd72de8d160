#include "tovix/mcp/server.hpp"

#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "tovix/json/json.hpp"
#include "tovix/mcp/jsonrpc.hpp"
#include "tovix/observability/guard.hpp"
#include "tovix/observability/log.hpp"

namespace tovix::mcp {

namespace obs = tovix::observability;
using json::Json;

namespace {

constexpr std::string_view LOG_TARGET = "tovix_mcp";

// Reads "\n"-terminated lines from a file descriptor.
class LineInput {
 public:
  explicit LineInput(int fd) : fd_(fd), buf_(65536) {}

  // The next line without its ending; none at the end of input or on a read error.
  std::optional<std::string> next() {
    std::string line;
    for (;;) {
      if (start_ == end_) {
        const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (line.empty()) return std::nullopt;
          return line;  // a last line without its line feed
        }
        start_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      const char* begin = buf_.data() + start_;
      const void* nl = std::memchr(begin, '\n', end_ - start_);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) : end_ - start_;
      if (line.size() + take > MAX_INPUT_LINE) return std::nullopt;
      line.append(begin, take);
      start_ += take;
      if (nl) {
        ++start_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
    }
  }

 private:
  int fd_;
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

[[noreturn]] void spawn_failed() {
  static constexpr char MESSAGE[] = "failed to spawn thread\n";
  (void)::write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
  std::_Exit(101);
}

// The threads that answer requests: every request starts at once on a thread of its own, as many
// at a time as arrive; a thread whose request is done waits a while for the next one instead of
// ending, so that a request does not pay for starting a thread. Threads never end while the
// process serves (at most IDLE_KEPT wait idle; the others end).
class RequestThreads {
 public:
  static RequestThreads& get() {
    static RequestThreads* threads = new RequestThreads;  // its threads outlive the serving loop
    return *threads;
  }

  // Starts `job`; throws std::system_error when no thread can be started.
  void start(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      lock.unlock();
      work_.notify_one();
      return;
    }
    try {
      std::thread([this] { serve(); }).detach();
    } catch (...) {
      queue_.pop_back();
      throw;
    }
    ++idle_;
  }

 private:
  static constexpr std::size_t IDLE_KEPT = 16;

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      if (idle_ >= IDLE_KEPT) return;
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
};

}  // namespace

void serve_requests(int in_fd, const std::shared_ptr<Output>& output, const broker::Broker& broker) {
  auto shared_broker = std::make_shared<const broker::Broker>(broker);
  LineInput input(in_fd);
  while (auto line = input.next()) {
    if (!json::is_valid_utf8(*line)) break;
    auto incoming = jsonrpc::read_message(*line);
    if (auto* answer = std::get_if<jsonrpc::Answer>(&incoming)) {
      if (answer->parse_error) obs::emit(obs::Level::Warn, LOG_TARGET, "answering a line that is not JSON");
      (void)output->write_line(answer->reply);
      continue;
    }
    auto* request = std::get_if<jsonrpc::Request>(&incoming);
    if (request == nullptr) continue;
    Json request_id = std::move(request->id);
    std::string method = std::move(request->method);
    std::optional<Json> params = std::move(request->params);
    try {
      RequestThreads::get().start([output, shared_broker, request_id = std::move(request_id),
                                   method = std::move(method), params = std::move(params)] {
        (void)obs::run_guarded("tovix-mcp-call", [&] {
          const auto outcome = jsonrpc::handle(method, params, *shared_broker);
          (void)output->write_line(jsonrpc::reply(request_id, outcome));
        });
      });
    } catch (const std::system_error&) {
      spawn_failed();
    }
  }
}

void serve_stdio() {
  obs::init("mcp");
  // A closed standard output shows up as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  auto output = std::make_shared<Output>(STDOUT_FILENO);
  broker::Broker broker = broker::Broker::from_environment();
  try {
    broker::spawn_instance_watcher(output, broker);
  } catch (const std::system_error&) {
    spawn_failed();
  }
  serve_requests(STDIN_FILENO, output, broker);
}

}  // namespace tovix::mcp

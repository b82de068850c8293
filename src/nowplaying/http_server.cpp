#include "nowplaying/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "nowplaying/connection_table.h"
#include "nowplaying/now_playing_body.h"
#include "nowplaying/request.h"
#include "nowplaying/routes.h"

namespace spindrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

struct Worker;

}  // namespace

struct HttpServer::Impl {
  std::shared_ptr<NowPlayingShared> shared;
  HttpServerOptions options;
  std::string host;
  tcp protocol = tcp::v4();
  int listen_fd = -1;
  ConnectionTable pending{0};
  ConnectionTable streams{0};
  std::mutex queues_lock;
  std::vector<std::weak_ptr<EventQueue>> queues;
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};
  // Declared last so that they go first: connections torn down with them
  // still find the tables above. Destroying them drops every connection.
  std::vector<std::unique_ptr<Worker>> workers;

  Impl(std::shared_ptr<NowPlayingShared> s, HttpServerOptions o, std::string h)
      : shared(std::move(s)),
        options(o),
        host(std::move(h)),
        pending(o.max_pending),
        streams(o.max_event_streams) {}
  ~Impl() {
    workers.clear();
    if (listen_fd >= 0) ::close(listen_fd);
  }

  void register_queue(const std::shared_ptr<EventQueue>& queue) {
    std::lock_guard guard(queues_lock);
    std::erase_if(queues, [](const auto& q) { return q.expired(); });
    queues.push_back(queue);
  }
};

namespace {

// A client refused for its Host (a foreign page) gets nothing more.
bool response_code_allows_more(int code) { return code != 403; }

// One serving thread's loop with its own copy of the listening socket: each
// connection lives on the thread that accepted it, so nothing is handed
// between threads and no handler needs a strand.
struct Worker {
  HttpServer::Impl& server;
  asio::io_context ctx{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  tcp::acceptor acceptor{ctx};
  asio::steady_timer accept_pause{ctx};
  NowPlayingBody now_playing_body;

  explicit Worker(HttpServer::Impl& s) : server(s) {}
  void wait_for_connections();
  void accept_ready();
  void admit(int fd);
};

class EventSession : public Droppable, public std::enable_shared_from_this<EventSession> {
 public:
  EventSession(HttpServer::Impl& server, tcp::socket socket)
      : server_(server),
        executor_(socket.get_executor()),
        stream_(std::move(socket)),
        heartbeat_(stream_.get_executor()) {}

  ~EventSession() {
    if (queue_) queue_->close_receiver();
  }

  ConnectionTable::Place& place() { return place_; }

  void drop() override {
    asio::post(executor_, [self = shared_from_this()] { self->close(); });
  }

  void start() {
    stream_.expires_after(server_.options.send_timeout);
    asio::async_write(stream_, asio::buffer(EVENT_STREAM_HEAD.data(), EVENT_STREAM_HEAD.size()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

 private:
  void on_head(beast::error_code ec) {
    if (ec || closed_) return close();
    stream_.expires_never();
    queue_ = std::make_shared<EventQueue>(server_.options.queue_capacity);
    {
      std::shared_lock guard(server_.shared->current_lock);
      queue_->send(now_playing_json(server_.shared->current));
    }
    queue_->set_notify([weak = weak_from_this(), ex = executor_] {
      asio::post(ex, [weak] {
        if (auto self = weak.lock()) self->pump();
      });
    });
    server_.register_queue(queue_);
    {
      std::lock_guard guard(server_.shared->subscribers_lock);
      server_.shared->subscribers.push_back(queue_);
    }
    watch_for_close();
    arm_heartbeat();
    pump();
  }

  // Nothing is expected from the client; reading only notices it leaving.
  void watch_for_close() {
    stream_.socket().async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->watch_for_close();
    });
  }

  void pump() {
    if (writing_ || closed_) return;
    if (auto message = queue_->try_receive()) send("data: " + *message + "\n\n");
  }

  void send(std::string text) {
    writing_ = true;
    out_ = std::move(text);
    stream_.expires_after(server_.options.send_timeout);
    asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->close();
      self->arm_heartbeat();
      self->pump();
    });
  }

  void arm_heartbeat() {
    if (closed_) return;
    heartbeat_.expires_after(server_.options.heartbeat);
    heartbeat_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock(); self && !self->writing_ && !self->closed_) self->send(": hb\n\n");
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (queue_) queue_->close_receiver();
    heartbeat_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  HttpServer::Impl& server_;
  asio::any_io_executor executor_;
  beast::tcp_stream stream_;
  asio::steady_timer heartbeat_;
  ConnectionTable::Place place_;
  std::shared_ptr<EventQueue> queue_;
  std::string out_;
  std::array<char, 256> sink_{};
  bool writing_ = false;
  bool closed_ = false;
};

// The requests of one connection and their replies, one after another while
// the client keeps the connection (HTTP/1.1 keep-alive). Each is read and written
// straight away when the socket allows it; only a client that is not ready
// costs a registration with the loop and a deadline timer.
class Connection : public Droppable, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Worker& worker, int fd) : worker_(worker), fd_(fd), deadline_(worker.ctx) {}
  ~Connection() { close(); }

  ConnectionTable::Place& place() { return place_; }

  void drop() override {
    asio::post(worker_.ctx, [self = shared_from_this()] { self->close(); });
  }

  void start(std::chrono::milliseconds head_limit) {
    // One deadline for the whole head, so a client trickling bytes cannot
    // hold its place for longer than a silent one.
    head_deadline_ = std::chrono::steady_clock::now() + head_limit;
    buffer_.reserve(1024);
    read();
  }

 private:
  void read() {
    if (socket_) return read_from_loop();
    while (!closed_) {
      ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
      if (n > 0) {
        if (take(static_cast<std::size_t>(n))) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!to_socket()) return close();
        return read_from_loop();
      }
      return close();  // the client went, or an error
    }
  }

  // Once the loop watches the socket it reads too: it knows when the socket
  // was last found ready, which spares a registration call per wait.
  void read_from_loop() {
    answered_in_a_row_ = 0;
    time_wait(head_deadline_);
    socket_->async_read_some(asio::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec || self->closed_) return self->close();  // the client went, or an error
      if (!self->take(n)) self->read_from_loop();
    });
  }

  // Adds what arrived to the head; true once it is answered or refused.
  bool take(std::size_t n) {
    if (buffer_.size() > REQUEST_HEAD_LIMIT) {
      close();  // without a reply
      return true;
    }
    std::size_t searched = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    buffer_.append(chunk_.data(), n);
    auto end = find_head_end(buffer_, searched);
    if (!end) return false;
    respond(*end);
    return true;
  }

  void wait_to_write(std::chrono::steady_clock::time_point deadline) {
    answered_in_a_row_ = 0;
    if (!socket_ && !to_socket()) return close();
    time_wait(deadline);
    socket_->async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return self->close();
      self->write();
    });
  }

  void time_wait(std::chrono::steady_clock::time_point deadline) {
    if (timed_) return;
    timed_ = true;
    wait_deadline_ = deadline;
    if (!armed_ || deadline < armed_at_) arm(deadline);
  }

  // The timer stays armed across the waits of a kept connection and is
  // moved on only when it fires early, so that a request answered at once
  // costs no timer work.
  void arm(std::chrono::steady_clock::time_point at) {
    armed_ = true;
    armed_at_ = at;
    deadline_.expires_at(at);
    deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;  // moved or cancelled: a newer wait is pending, or none is needed
      auto self = weak.lock();
      if (!self) return;
      self->armed_ = false;
      if (self->closed_ || !self->timed_) return;
      if (std::chrono::steady_clock::now() >= self->wait_deadline_) return self->close();
      self->arm(self->wait_deadline_);
    });
  }

  void respond(std::size_t head_end) {
    timed_ = false;
    if (!worker_.server.pending.settle(place_)) return close();  // dropped meanwhile
    RequestHead head = parse_request_head(std::string_view(buffer_).substr(0, head_end));
    Routed routed = route_request(head, *worker_.server.shared, worker_.server.host, worker_.now_playing_body);
    if (routed.events) return start_events();
    head_end_ = head_end;
    keep_alive_ = head.keep_alive && response_code_allows_more(routed.response.code);
    response_ = std::move(routed.response);
    std::string_view body = response_.body();
    head_ = response_head(response_.code, response_.content_type, response_.headers, body.size(), keep_alive_);
    left_ = head_.size() + body.size();
    write();
  }

  // After a reply on a kept connection: the client has receive_timeout for
  // its next head, as for its first, and may be made to give way meanwhile.
  // Bytes it sent past the last head (pipelined requests) are answered first.
  void next_request() {
    buffer_.erase(0, head_end_);
    response_ = Response{};
    head_.clear();
    timed_ = false;  // the wait for the client to take the reply is over
    if (!worker_.server.pending.unsettle(place_)) return close();
    head_deadline_ = std::chrono::steady_clock::now() + worker_.server.options.receive_timeout;
    // Requests answered straight away nest on the stack; a long run of
    // pipelined ones goes through the loop now and then instead.
    if (++answered_in_a_row_ > 16) {
      answered_in_a_row_ = 0;
      return asio::post(worker_.ctx, [self = shared_from_this()] { self->continue_reading(); });
    }
    continue_reading();
  }

  void continue_reading() {
    if (closed_) return;
    if (auto end = find_head_end(buffer_)) return respond(*end);
    read();
  }

  int fd() { return socket_ ? socket_->native_handle() : fd_; }

  // Hands the descriptor to the loop; -1 is left behind either way.
  bool to_socket() {
    socket_.emplace(worker_.ctx);
    beast::error_code ec;
    socket_->assign(worker_.server.protocol, fd_, ec);
    if (ec) {
      socket_.reset();
      return false;
    }
    fd_ = -1;
    return true;
  }

  void start_events() {
    if (!socket_ && !to_socket()) return close();
    auto session = std::make_shared<EventSession>(worker_.server, std::move(*socket_));
    socket_.reset();
    closed_ = true;
    if (!worker_.server.streams.admit(session->place(), session).admitted) return;
    session->start();
  }

  void write() {
    std::string_view body = response_.body();
    std::size_t sent = head_.size() + body.size() - left_;
    std::array<iovec, 2> parts{};
    int count = 0;
    if (sent < head_.size())
      parts[count++] = iovec{head_.data() + sent, head_.size() - sent};
    std::size_t body_sent = sent > head_.size() ? sent - head_.size() : 0;
    if (body_sent < body.size())
      parts[count++] = iovec{const_cast<char*>(body.data()) + body_sent, body.size() - body_sent};
    while (left_ > 0) {
      msghdr message{};
      message.msg_iov = parts.data();
      message.msg_iovlen = static_cast<std::size_t>(count);
      ssize_t n = ::sendmsg(fd(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Waiting on a client that does not take its reply holds a place
        // like a client that does not finish its request: it may make way.
        if (!worker_.server.pending.unsettle(place_)) return close();
        return wait_to_write(std::chrono::steady_clock::now() + worker_.server.options.send_timeout);
      }
      if (n < 0) break;  // the client went; nothing to tell
      left_ -= static_cast<std::size_t>(n);
      if (left_ > 0) return write();  // partly sent: recompute the parts
      if (keep_alive_) return next_request();
    }
    close();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (armed_) deadline_.cancel();
    if (socket_) {
      beast::error_code ignored;
      socket_->close(ignored);
    } else if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  Worker& worker_;
  int fd_;                            // until the loop has to watch it
  std::optional<tcp::socket> socket_;  // from then on
  asio::steady_timer deadline_;
  ConnectionTable::Place place_;
  std::chrono::steady_clock::time_point head_deadline_;
  bool timed_ = false;  // waiting on the client, until wait_deadline_
  bool armed_ = false;  // the timer is set, for armed_at_
  std::chrono::steady_clock::time_point wait_deadline_, armed_at_;
  bool closed_ = false;
  std::string buffer_;
  std::array<char, 512> chunk_{};
  Response response_;
  std::string head_;
  std::size_t left_ = 0;
  std::size_t head_end_ = 0;
  bool keep_alive_ = false;
  int answered_in_a_row_ = 0;
};

void Worker::wait_for_connections() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec || !acceptor.is_open()) return;
    accept_ready();
  });
}

// Takes one waiting connection and waits again. Every worker's loop watches
// the same listening socket and all of them wake when clients arrive; taking
// one each time spreads a burst of connections (a client opening its whole
// pool at once) over the workers instead of leaving them all to the first.
void Worker::accept_ready() {
  for (;;) {
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd);
      return wait_for_connections();
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_for_connections();
    // Out of descriptors, most likely: wait a little instead of spinning.
    accept_pause.expires_after(std::chrono::milliseconds(50));
    accept_pause.async_wait([this](beast::error_code ec) {
      if (!ec) accept_ready();
    });
    return;
  }
}

void Worker::admit(int fd) {
  auto connection = std::make_shared<Connection>(*this, fd);
  auto admission = server.pending.admit(connection->place(), connection);
  if (!admission.admitted) return;
  const auto& o = server.options;
  connection->start(admission.full ? std::min(o.receive_timeout, o.busy_receive_timeout) : o.receive_timeout);
}

// A listening socket of its own for the address, or the system's error.
int listen_on(const tcp::endpoint& endpoint, beast::error_code& ec) {
  int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Accepted sockets inherit it: event-stream messages go out at once.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 ||
      ::listen(fd, asio::socket_base::max_listen_connections) != 0) {
    ec.assign(errno, boost::system::system_category());
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

std::expected<std::shared_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& host, std::uint16_t port,
                                                                         std::shared_ptr<NowPlayingShared> shared,
                                                                         HttpServerOptions options) {
  options.threads = std::max(1, options.threads);
  // An empty host would resolve to the IPv6 loopback alone.
  const std::string address = serving_host(host);
  auto impl = std::make_unique<Impl>(std::move(shared), options, address);
  beast::error_code ec;
  asio::io_context resolving;
  tcp::resolver resolver(resolving);
  auto endpoints = resolver.resolve(address, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec) return std::unexpected(ec.message());
  if (endpoints.empty()) return std::unexpected(std::string("no address"));
  for (const auto& entry : endpoints) {
    int fd = listen_on(entry.endpoint(), ec);
    if (fd < 0) continue;
    impl->listen_fd = fd;
    impl->protocol = entry.endpoint().protocol();
    for (int i = 0; i < options.threads; ++i) {
      auto worker = std::make_unique<Worker>(*impl);
      int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy >= 0) worker->acceptor.assign(impl->protocol, copy, ec);
      if (copy < 0 || ec) {
        if (copy >= 0) ::close(copy);
        return std::unexpected(copy < 0 ? std::string(std::strerror(errno)) : ec.message());
      }
      worker->wait_for_connections();
      impl->workers.push_back(std::move(worker));
    }
    return std::shared_ptr<HttpServer>(new HttpServer(std::move(impl)));
  }
  return std::unexpected(ec.message());
}

std::uint16_t HttpServer::port() const {
  if (!impl_ || impl_->listen_fd < 0) return 0;
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

void HttpServer::run() {
  auto& workers = impl_->workers;
  for (std::size_t i = 1; i < workers.size(); ++i)
    impl_->threads.emplace_back([w = workers[i].get()] { w->ctx.run(); });
  workers[0]->ctx.run();
}

void HttpServer::start() {
  for (auto& worker : impl_->workers) impl_->threads.emplace_back([w = worker.get()] { w->ctx.run(); });
}

void HttpServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  for (auto& worker : impl_->workers) worker->ctx.stop();
  for (auto& t : impl_->threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  // From here no connection runs; make sure the writer cannot reach them.
  {
    std::lock_guard guard(impl_->queues_lock);
    for (auto& weak : impl_->queues)
      if (auto queue = weak.lock()) queue->close_receiver();
  }
  // Destroying the loops destroys their pending handlers, which own the
  // connections: every socket is closed.
  impl_->workers.clear();
  if (impl_->listen_fd >= 0) {
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
  }
}

void now_playing_http_listener(const std::string& configured_host, std::uint16_t port,
                               std::shared_ptr<NowPlayingShared> shared) {
  const std::string host = serving_host(configured_host);
  std::string url = "http://" + url_host(host) + ":" + std::to_string(port);
  auto server = HttpServer::bind(host, port, std::move(shared));
  if (!server) {
    std::fprintf(stderr,
                 "[now-playing] WARN: no pude abrir %s (%s). La API queda apagada; los archivos de texto siguen "
                 "funcionando.\n",
                 url.c_str(), server.error().c_str());
    return;
  }
  std::fprintf(stderr, "[now-playing] API en %s/api/now-playing\n", url.c_str());
  // Serves until the process ends; the server is deliberately never freed.
  auto* keep = new std::shared_ptr<HttpServer>(std::move(*server));
  (*keep)->run();
}

}  // namespace spindrel

#include "nowplaying/http_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "nowplaying/request.h"
#include "nowplaying/routes.h"

namespace spindrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Holds one place of a bounded count for as long as it lives.
class Slot {
 public:
  explicit Slot(std::atomic<std::size_t>& count) : count_(&count) {}
  Slot(Slot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (count_) count_->fetch_sub(1);
  }
  static std::optional<Slot> take(std::atomic<std::size_t>& count, std::size_t limit) {
    std::size_t now = count.load();
    do {
      if (now >= limit) return std::nullopt;
    } while (!count.compare_exchange_weak(now, now + 1));
    return Slot(count);
  }

 private:
  std::atomic<std::size_t>* count_;
};

}  // namespace

struct HttpServer::Impl {
  std::shared_ptr<NowPlayingShared> shared;
  HttpServerOptions options;
  std::string host;
  std::atomic<std::size_t> pending{0};
  std::atomic<std::size_t> streams{0};
  std::mutex queues_lock;
  std::vector<std::weak_ptr<EventQueue>> queues;
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};
  // Declared last so that it goes first: connections torn down with it still
  // find the counters above. Held by pointer so that stop() can drop every
  // connection by destroying it.
  struct Io {
    asio::io_context ctx;
    asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
    tcp::acceptor acceptor{ctx};
    asio::steady_timer accept_pause{ctx};
  };
  std::unique_ptr<Io> io = std::make_unique<Io>();
  asio::io_context& ctx = io->ctx;
  tcp::acceptor& acceptor = io->acceptor;
  asio::steady_timer& accept_pause = io->accept_pause;

  void accept();
  void register_queue(const std::shared_ptr<EventQueue>& queue) {
    std::lock_guard guard(queues_lock);
    std::erase_if(queues, [](const auto& q) { return q.expired(); });
    queues.push_back(queue);
  }
};

namespace {

class EventSession : public std::enable_shared_from_this<EventSession> {
 public:
  EventSession(HttpServer::Impl& server, beast::tcp_stream stream, Slot slot)
      : server_(server), stream_(std::move(stream)), heartbeat_(stream_.get_executor()), slot_(std::move(slot)) {}

  ~EventSession() {
    if (queue_) queue_->close_receiver();
  }

  void start() {
    stream_.expires_after(server_.options.send_timeout);
    asio::async_write(stream_, asio::buffer(EVENT_STREAM_HEAD.data(), EVENT_STREAM_HEAD.size()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

 private:
  void on_head(beast::error_code ec) {
    if (ec) return close();
    stream_.expires_never();
    queue_ = std::make_shared<EventQueue>(server_.options.queue_capacity);
    {
      std::shared_lock guard(server_.shared->current_lock);
      queue_->send(now_playing_json(server_.shared->current));
    }
    queue_->set_notify([weak = weak_from_this(), ex = stream_.get_executor()] {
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
  beast::tcp_stream stream_;
  asio::steady_timer heartbeat_;
  Slot slot_;
  std::shared_ptr<EventQueue> queue_;
  std::string out_;
  std::array<char, 256> sink_{};
  bool writing_ = false;
  bool closed_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket, Slot slot)
      : server_(server), stream_(std::move(socket)), slot_(std::move(slot)) {}

  void start() {
    // One deadline for the whole head, so a client trickling bytes cannot
    // hold its place for longer than a silent one.
    stream_.expires_after(server_.options.receive_timeout);
    buffer_.reserve(1024);
    read_more();
  }

 private:
  void read_more() {
    stream_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->on_read(ec, n);
    });
  }

  void on_read(beast::error_code ec, std::size_t n) {
    if (ec || buffer_.size() > REQUEST_HEAD_LIMIT) return;  // closed without a reply
    std::size_t searched = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    buffer_.append(chunk_.data(), n);
    if (auto end = find_head_end(buffer_, searched)) return respond(*end);
    read_more();
  }

  void respond(std::size_t head_end) {
    RequestHead head = parse_request_head(std::string_view(buffer_).substr(0, head_end));
    Routed routed = route_request(head, *server_.shared, server_.host);
    if (routed.events) {
      auto slot = Slot::take(server_.streams, server_.options.max_event_streams);
      if (!slot) return;
      stream_.expires_never();
      std::make_shared<EventSession>(server_, std::move(stream_), std::move(*slot))->start();
      return;
    }
    response_ = std::move(routed.response);
    std::string_view body = response_.body();
    head_ = response_head(response_.code, response_.content_type, response_.headers, body.size());
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body.data(), body.size())};
    stream_.expires_after(server_.options.send_timeout);
    asio::async_write(stream_, buffers, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.close();
    });
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  Slot slot_;
  std::string buffer_;
  std::array<char, 512> chunk_{};
  Response response_;
  std::string head_;
};

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(ctx), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: wait a little instead of spinning.
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](beast::error_code) { accept(); });
      return;
    }
    set_cloexec(socket.native_handle());
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (auto slot = Slot::take(pending, options.max_pending))
      std::make_shared<Connection>(*this, std::move(socket), std::move(*slot))->start();
    accept();
  });
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

std::expected<std::shared_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& host, std::uint16_t port,
                                                                         std::shared_ptr<NowPlayingShared> shared,
                                                                         HttpServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->shared = std::move(shared);
  impl->options = options;
  impl->host = host;
  beast::error_code ec;
  tcp::resolver resolver(impl->ctx);
  auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec) return std::unexpected(ec.message());
  if (endpoints.empty()) return std::unexpected(std::string("no address"));
  for (const auto& entry : endpoints) {
    auto endpoint = entry.endpoint();
    int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ec.assign(errno, boost::system::system_category());
      continue;
    }
    auto& acceptor = impl->acceptor;
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.assign(endpoint.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      impl->accept();
      return std::shared_ptr<HttpServer>(new HttpServer(std::move(impl)));
    }
    beast::error_code ignored;
    acceptor.close(ignored);
  }
  return std::unexpected(ec.message());
}

std::uint16_t HttpServer::port() const {
  if (!impl_->io) return 0;
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::run() {
  for (int i = 1; i < impl_->options.threads; ++i) impl_->threads.emplace_back([this] { impl_->ctx.run(); });
  impl_->ctx.run();
}

void HttpServer::start() {
  for (int i = 0; i < std::max(1, impl_->options.threads); ++i)
    impl_->threads.emplace_back([this] { impl_->ctx.run(); });
}

void HttpServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->ctx.stop();
  for (auto& t : impl_->threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  // From here no connection runs; make sure the writer cannot reach them.
  {
    std::lock_guard guard(impl_->queues_lock);
    for (auto& weak : impl_->queues)
      if (auto queue = weak.lock()) queue->close_receiver();
  }
  // Destroying the context destroys its pending handlers, which own the
  // connections: every socket is closed.
  impl_->io.reset();
}

void now_playing_http_listener(const std::string& host, std::uint16_t port, std::shared_ptr<NowPlayingShared> shared) {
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

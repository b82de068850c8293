#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "platform/folders.h"

namespace spindrel::platform {

namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "dir.azavovizizavav.adi.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

std::string error_text(GError* error) {
  return error && error->message ? std::string(error->message) : std::string("Secret Service error");
}

std::atomic<std::chrono::milliseconds::rep>& time_limit_ms() {
  static std::atomic<std::chrono::milliseconds::rep> limit{60'000};
  return limit;
}

// The seam's own thread, running a main loop for the asynchronous calls;
// never ended, as calls may still be running when the process ends.
GMainContext* worker_context() {
  static GMainContext* context = [] {
    GMainContext* c = g_main_context_new();
    std::thread([c] {
      g_main_context_push_thread_default(c);
      // The session bus is shared with libsecret: its end must not end the
      // program (as a bus connection does by default) just because this
      // thread's loop is there to notice it. The reference is kept: the
      // shared connection lives only while someone holds it.
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
        g_dbus_connection_set_exit_on_close(bus, FALSE);
      GMainLoop* loop = g_main_loop_new(c, FALSE);
      g_main_loop_run(loop);
    }).detach();
    return c;
  }();
  return context;
}

void run_on_worker(std::function<void()> job) {
  g_main_context_invoke_full(
      worker_context(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One call in flight on the worker: its cancellable, and the timer that
// cancels it (dismissing any prompt) once the limit is reached.
struct Call {
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = nullptr;
  bool timed_out = false;
  std::chrono::milliseconds limit{time_limit_ms().load()};
  std::function<void(Call&, GAsyncResult*)> finish;

  Call() {
    timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          call->timed_out = true;
          g_cancellable_cancel(call->cancellable);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer, worker_context());
  }
  ~Call() {
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancellable);
  }
  std::string failure(GError* error) const {
    if (timed_out)
      return "the Secret Service gave no answer within " + std::to_string((limit.count() + 999) / 1000) + " s";
    return error_text(error);
  }
  static void done(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    call->finish(*call, result);
  }
};

template <typename T>
T wait_for(const std::function<void(std::function<void(T)>)>& start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  start([promise](T value) { promise->set_value(std::move(value)); });
  // The call ends itself at the limit; the margin only guards against a stuck worker.
  if (answer.wait_for(secret_time_limit() + std::chrono::seconds(10)) != std::future_status::ready)
    return T(std::unexpected(std::string("the Secret Service gave no answer")));
  return answer.get();
}

}  // namespace

std::chrono::milliseconds secret_time_limit() { return std::chrono::milliseconds(time_limit_ms().load()); }

void set_secret_time_limit(std::chrono::milliseconds limit) { time_limit_ms() = std::max<long>(1, limit.count()); }

void secret_store_async(const std::string& item, const std::string& secret, const std::string& label,
                        SecretDone done) {
  run_on_worker([item, secret, label, done = std::move(done)] {
    auto* call = new Call;
    call->finish = [done](Call& c, GAsyncResult* result) {
      GError* raw = nullptr;
      gboolean ok = secret_password_store_finish(result, &raw);
      ErrorPtr error(raw);
      if (!ok || error) return done(std::unexpected(c.failure(error.get())));
      done({});
    };
    secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), call->cancellable,
                          &Call::done, call, "application", APP_IDENTIFIER, "item", item.c_str(), nullptr);
  });
}

void secret_lookup_async(const std::string& item, SecretFound done) {
  run_on_worker([item, done = std::move(done)] {
    auto* call = new Call;
    call->finish = [done](Call& c, GAsyncResult* result) {
      GError* raw = nullptr;
      PasswordPtr value(secret_password_lookup_finish(result, &raw));
      ErrorPtr error(raw);
      if (error) return done(std::unexpected(c.failure(error.get())));
      if (!value) return done(std::optional<std::string>());
      done(std::optional<std::string>(std::string(value.get())));
    };
    secret_password_lookup(token_schema(), call->cancellable, &Call::done, call, "application", APP_IDENTIFIER, "item",
                           item.c_str(), nullptr);
  });
}

void secret_clear_async(const std::string& item, SecretDone done) {
  run_on_worker([item, done = std::move(done)] {
    auto* call = new Call;
    call->finish = [done](Call& c, GAsyncResult* result) {
      GError* raw = nullptr;
      secret_password_clear_finish(result, &raw);
      ErrorPtr error(raw);
      if (error) return done(std::unexpected(c.failure(error.get())));
      done({});
    };
    secret_password_clear(token_schema(), call->cancellable, &Call::done, call, "application", APP_IDENTIFIER, "item",
                          item.c_str(), nullptr);
  });
}

std::expected<void, std::string> secret_store(const std::string& item, const std::string& secret,
                                              const std::string& label) {
  using R = std::expected<void, std::string>;
  return wait_for<R>([&](std::function<void(R)> done) { secret_store_async(item, secret, label, std::move(done)); });
}

std::expected<std::optional<std::string>, std::string> secret_lookup(const std::string& item) {
  using R = std::expected<std::optional<std::string>, std::string>;
  return wait_for<R>([&](std::function<void(R)> done) { secret_lookup_async(item, std::move(done)); });
}

std::expected<void, std::string> secret_clear(const std::string& item) {
  using R = std::expected<void, std::string>;
  return wait_for<R>([&](std::function<void(R)> done) { secret_clear_async(item, std::move(done)); });
}

}  // namespace spindrel::platform

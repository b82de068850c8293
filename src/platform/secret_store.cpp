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

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct ObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectFree>;
struct ValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

std::string error_text(const GError* error) {
  return error && error->message ? std::string(error->message) : std::string("Secret Service error");
}

// Whether the service was there to answer at all. Failures to reach the bus or
// to find the service on it mean there is none; everything the service itself
// answers (a cancelled prompt, a locked keyring, no such collection) is a refusal.
SecretError::Kind kind_of(const GError* error) {
  if (!error) return SecretError::Kind::Refused;
  if (error->domain == G_IO_ERROR) return SecretError::Kind::NoService;  // no bus to connect to
  if (error->domain != G_DBUS_ERROR) return SecretError::Kind::Refused;
  switch (error->code) {
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_REPLY:
      return SecretError::Kind::NoAnswer;
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return SecretError::Kind::NoService;
    default:
      return SecretError::Kind::Refused;
  }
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
// cancels it (dismissing any prompt) once the limit is reached. A call may
// take several asynchronous steps; each step's `next` says whether another
// one was started.
struct Call {
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = nullptr;
  bool timed_out = false;
  std::chrono::milliseconds limit{time_limit_ms().load()};
  std::function<bool(Call&, GObject*, GAsyncResult*)> next;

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
  SecretError failure(GError* error) const {
    if (timed_out)
      return {SecretError::Kind::NoAnswer,
              "the Secret Service gave no answer within " + std::to_string((limit.count() + 999) / 1000) + " s"};
    return {kind_of(error), error_text(error)};
  }
  static void done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    auto step = std::move(call->next);
    if (!step(*call, source, result)) delete call;
  }
};

GHashTable* item_attributes(const std::string& item) {
  return secret_attributes_build(token_schema(), "application", APP_IDENTIFIER, "item", item.c_str(), nullptr);
}

template <typename T>
T wait_for(const std::function<void(std::function<void(T)>)>& start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  start([promise](T value) { promise->set_value(std::move(value)); });
  // The call ends itself at the limit; the margin only guards against a stuck worker.
  if (answer.wait_for(secret_time_limit() + std::chrono::seconds(10)) != std::future_status::ready)
    return T(std::unexpected(SecretError{SecretError::Kind::NoAnswer, "the Secret Service gave no answer"}));
  return answer.get();
}

}  // namespace

std::chrono::milliseconds secret_time_limit() { return std::chrono::milliseconds(time_limit_ms().load()); }

void set_secret_time_limit(std::chrono::milliseconds limit) { time_limit_ms() = std::max<long>(1, limit.count()); }

void secret_store_async(const std::string& item, const std::string& secret, const std::string& label,
                        SecretDone done) {
  run_on_worker([item, secret, label, done = std::move(done)] {
    auto* call = new Call;
    call->next = [done](Call& c, GObject*, GAsyncResult* result) {
      GError* raw = nullptr;
      gboolean ok = secret_password_store_finish(result, &raw);
      ErrorPtr error(raw);
      if (!ok || error) done(std::unexpected(c.failure(error.get())));
      else done({});
      return false;
    };
    secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), call->cancellable,
                          &Call::done, call, "application", APP_IDENTIFIER, "item", item.c_str(), nullptr);
  });
}

// A search rather than a plain password lookup: that one answers "no such
// item" when the user cancels the unlock prompt, and a token the keyring
// still holds must not count as gone.
void secret_lookup_async(const std::string& item, SecretFound done, bool may_prompt) {
  run_on_worker([item, done = std::move(done), may_prompt] {
    auto* call = new Call;
    call->next = [item, done, may_prompt](Call& c, GObject*, GAsyncResult* result) {
      GError* raw = nullptr;
      ServicePtr service(secret_service_get_finish(result, &raw));
      ErrorPtr error(raw);
      if (!service) {
        done(std::unexpected(c.failure(error.get())));
        return false;
      }
      c.next = [done](Call& c, GObject* source, GAsyncResult* result) {
        GError* raw = nullptr;
        GList* found = secret_service_search_finish(SECRET_SERVICE(source), result, &raw);
        ErrorPtr error(raw);
        std::unique_ptr<GList, ItemListFree> items(found);
        // An item removed between the search and the reading of its secret is gone too.
        if (error && !g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
          done(std::unexpected(c.failure(error.get())));
        } else if (!found || error) {
          done(std::optional<std::string>());
        } else {
          auto* first = SECRET_ITEM(found->data);
          ValuePtr value(secret_item_get_locked(first) ? nullptr : secret_item_get_secret(first));
          const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
          if (!text) done(std::unexpected(SecretError{SecretError::Kind::Refused, "the keyring stayed locked"}));
          else done(std::optional<std::string>(std::string(text)));
        }
        return false;
      };
      std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(item_attributes(item), g_hash_table_unref);
      const int unlock = may_prompt ? SECRET_SEARCH_UNLOCK : 0;
      secret_service_search(service.get(), token_schema(), attributes.get(),
                            static_cast<SecretSearchFlags>(unlock | SECRET_SEARCH_LOAD_SECRETS), c.cancellable,
                            &Call::done, &c);
      return true;
    };
    secret_service_get(SECRET_SERVICE_NONE, call->cancellable, &Call::done, call);
  });
}

void secret_clear_async(const std::string& item, SecretDone done) {
  run_on_worker([item, done = std::move(done)] {
    auto* call = new Call;
    call->next = [done](Call& c, GObject*, GAsyncResult* result) {
      GError* raw = nullptr;
      secret_password_clear_finish(result, &raw);
      ErrorPtr error(raw);
      if (error) done(std::unexpected(c.failure(error.get())));
      else done({});
      return false;
    };
    secret_password_clear(token_schema(), call->cancellable, &Call::done, call, "application", APP_IDENTIFIER, "item",
                          item.c_str(), nullptr);
  });
}

SecretResult<void> secret_store(const std::string& item, const std::string& secret, const std::string& label) {
  using R = SecretResult<void>;
  return wait_for<R>([&](std::function<void(R)> done) { secret_store_async(item, secret, label, std::move(done)); });
}

SecretResult<std::optional<std::string>> secret_lookup(const std::string& item) {
  using R = SecretResult<std::optional<std::string>>;
  return wait_for<R>([&](std::function<void(R)> done) { secret_lookup_async(item, std::move(done)); });
}

SecretResult<void> secret_clear(const std::string& item) {
  using R = SecretResult<void>;
  return wait_for<R>([&](std::function<void(R)> done) { secret_clear_async(item, std::move(done)); });
}

}  // namespace spindrel::platform

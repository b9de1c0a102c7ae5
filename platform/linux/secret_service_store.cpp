/*
 * Keeps tokens in the desktop keyring through asynchronous libsecret calls, reporting at most one
 * outcome for a request. The public methods hand Impl::begin() a failure callback and an
 * operation; begin() arms a deadline, then goes through the bus connection, the name check and the
 * opening of the service before the operation runs. The answer and the deadline compete for
 * Impl::finish(), and whichever gets true may call back. Callbacks hold Impl weakly, so after the
 * store is dropped they only release what they received.
 */
#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "base/loop.hpp"
#include "base/secure.hpp"
#include "platform/linux/gio_async.hpp"

namespace tainik {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";

// Static because libsecret is given a bare pointer to it. `s{}` zeroes the attribute array, and
// the null name after "account" ends the list. With SECRET_SCHEMA_NONE the schema name takes part
// in matching, so renaming it would leave stored tokens unfound.
const SecretSchema* tokenSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tainik.Token";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// A secret held only as long as a request needs it, and wiped after.
struct WipedText {
  explicit WipedText(std::string t) : text(std::move(t)) {}
  ~WipedText() { wipe(text); }
  std::string text;
};

// One call of the store's: its deadline, and the cancellable that stops its D-Bus traffic.
struct Request {
  Request() : cancellable(g_cancellable_new()) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() { g_object_unref(cancellable); }

  GCancellable* cancellable;
  Loop::TimerId deadline = 0;
  bool finished = false;       // answered, timed out or abandoned: nothing more may be reported
  std::function<void()> fail;  // tells the caller it did not work
};

}  // namespace

// Must be owned by a shared_ptr for weak_from_this() to work. Callbacks that report an answer lock
// the weak pointer first, so a `done` that drops the store does not destroy Impl under the running
// code.
struct SecretServiceStore::Impl : std::enable_shared_from_this<Impl> {
  using WithService = std::function<void(SecretService*)>;  // null: no keyring to be had

  Impl(Loop& l, double seconds) : loop(l), deadline(seconds) {}
  ~Impl() {
    g_clear_object(&service);
    g_clear_object(&bus);
  }

  // Starts a request: `op` runs with the keyring service once it is known to be there; until
  // `op`'s answer arrives the deadline may fail the request instead.
  void begin(std::function<void()> fail,
             std::function<void(SecretService*, std::shared_ptr<Request>)> op) {
    auto request = std::make_shared<Request>();
    request->fail = std::move(fail);
    pending.insert(request);
    std::weak_ptr<Impl> weak = weak_from_this();
    // The timer holds weak references, so it prolongs neither the store nor the request. finish()
    // comes before the cancel so that the cancelled call's error finds the request closed; fail()
    // comes last because it may start another request or drop the store.
    request->deadline = loop.postAfter(deadline, [weak, wr = std::weak_ptr<Request>(request)] {
      const auto self = weak.lock();
      const auto r = wr.lock();
      if (!self || !r || !self->finish(r)) return;
      g_cancellable_cancel(r->cancellable);
      r->fail();
    });
    withService(request, [weak, request, op = std::move(op)](SecretService* service) {
      if (request->finished) return;
      const auto self = weak.lock();
      if (!self) return;
      if (!service) {
        if (self->finish(request)) request->fail();
        return;
      }
      op(service, request);
    });
  }

  // Marks `request` answered; false when it already was, and then nothing may be reported.
  bool finish(const std::shared_ptr<Request>& request) {
    // The first caller wins. With a 0.3 s deadline, an answer at 0.2 s gets true and stops the
    // timer; one at 0.4 s gets false. The erase drops the set's reference, so the caller must hold
    // its own across this call.
    if (request->finished) return false;
    request->finished = true;
    loop.cancel(request->deadline);
    pending.erase(request);
    return true;
  }

  // Sets the flags itself, since finish() erases from `pending` and would invalidate this loop's
  // iterator. Callbacks still to come keep their Request alive and see `finished`.
  void abandonAll() {
    for (const auto& request : pending) {
      request->finished = true;
      loop.cancel(request->deadline);
      g_cancellable_cancel(request->cancellable);
    }
    pending.clear();
  }

  void withService(const std::shared_ptr<Request>& request, WithService then) {
    std::weak_ptr<Impl> weak = weak_from_this();
    withBus([weak, request, then = std::move(then)](GDBusConnection* connection) {
      // The deadline may pass during any of the waits, so each stage checks `finished` again
      // before starting the next.
      if (request->finished) return;
      const auto self = weak.lock();
      if (!self) return;
      if (!connection) return then(nullptr);
      self->checkName(connection, request, [weak, request, then](bool present) {
        const auto self = weak.lock();
        if (!self || request->finished) return;
        if (!present) return then(nullptr);
        self->openService(request, then);
      });
    });
  }

  void withBus(std::function<void(GDBusConnection*)> then) {
    if (bus && g_dbus_connection_is_closed(bus)) {
      // The bus went away (a restarted session); start over on the next one.
      g_clear_object(&service);
      g_clear_object(&bus);
    }
    if (bus) return then(bus);
    // With three requests before the first connection, the first makes the size 1 and calls
    // g_bus_get; the others make it 2 and 3 and just wait. No cancellable is passed, since one
    // request giving up must not stop the connection for the rest.
    waitingForBus.push_back(std::move(then));
    if (waitingForBus.size() > 1) return;  // already connecting
    // The process's shared session connection, the one libsecret itself uses, so the keyring we
    // ask about is the keyring we then talk to.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, runAsyncReady,
              asyncReady([weak = weak_from_this()](GObject*, GAsyncResult* result) {
                GDBusConnection* connection = g_bus_get_finish(result, nullptr);
                const auto self = weak.lock();
                if (!self) {
                  if (connection) g_object_unref(connection);
                  return;
                }
                self->connected(connection);
              }));
  }

  void connected(GDBusConnection* connection) {
    // Takes over the caller's reference. After a failure `bus` is null, so the next request tries
    // again. The list is moved out first because a callback may report a failure, and its caller
    // may at once start a request that appends to `waitingForBus`.
    bus = connection;
    auto waiting = std::move(waitingForBus);
    waitingForBus.clear();
    for (auto& then : waiting) then(connection);
  }

  // Whether a keyring runs or can be started, so a desktop without one fails in milliseconds
  // instead of at the deadline.
  void checkName(GDBusConnection* connection, const std::shared_ptr<Request>& request,
                 std::function<void(bool)> then) {
    // Holds its own reference because the second call starts only after the first reply, when
    // withBus() may already have let go of `bus`.
    std::shared_ptr<GDBusConnection> held(G_DBUS_CONNECTION(g_object_ref(connection)),
                                          g_object_unref);
    // The raw `this` is usable in the callback because call() drops the reply once Impl is gone. A
    // failed NameHasOwner counts as not owned and goes on to the activatable names; if that call
    // fails too, the answer is false.
    call(connection, request, "NameHasOwner", g_variant_new("(s)", kBusName), "(b)",
         [this, held, request, then](GVariant* reply) {
           gboolean owned = FALSE;
           if (reply) g_variant_get(reply, "(b)", &owned);
           if (owned) return then(true);
           call(held.get(), request, "ListActivatableNames", nullptr, "(as)",
                [then](GVariant* names) {
                  bool activatable = false;
                  if (names) {
                    g_autoptr(GVariant) list = g_variant_get_child_value(names, 0);
                    // Only the array is ours; its strings belong to `list`, which is declared
                    // first and so released last.
                    g_autofree const gchar** all = g_variant_get_strv(list, nullptr);
                    for (const gchar** n = all; n && *n; ++n) {
                      activatable = activatable || g_strcmp0(*n, kBusName) == 0;
                    }
                  }
                  then(activatable);
                });
         });
  }

  // A call to the bus daemon itself; `then` gets its reply, or null on failure.
  void call(GDBusConnection* connection, const std::shared_ptr<Request>& request,
            const char* method, GVariant* arguments, const char* replyType,
            std::function<void(GVariant*)> then) {
    // GDBus turns a reply that does not match `replyType` into an error, so `then` can unpack a
    // non-null reply without checking its type. The reply is released after `then` returns.
    g_dbus_connection_call(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeoutMs(),
        request->cancellable, runAsyncReady,
        asyncReady([weak = weak_from_this(), request, then](GObject* source, GAsyncResult* res) {
          g_autoptr(GVariant) reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          if (request->finished || weak.expired()) return;
          then(reply);
        }));
  }

  void openService(const std::shared_ptr<Request>& request, WithService then) {
    if (service) return then(service);
    // A service object of our own rather than libsecret's process-wide one, so it can be dropped
    // with its connection when the bus goes away.
    secret_service_open(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, request->cancellable, runAsyncReady,
        asyncReady([weak = weak_from_this(), request, then](GObject*, GAsyncResult* result) {
          SecretService* opened = secret_service_open_finish(result, nullptr);
          const auto self = weak.lock();
          if (!self || request->finished) {
            if (opened) g_object_unref(opened);
            return;
          }
          // Two requests started together may both find `service` null and each open one. The
          // first to finish is kept; the second is released and its operation runs on the kept
          // one. A failed open passes null, which begin() reports as a failure.
          if (opened && !self->service) {
            self->service = opened;
          } else if (opened) {
            g_object_unref(opened);  // another request got there first
          }
          then(opened ? self->service : nullptr);
        }));
  }

  // Rounds up so that a tiny positive deadline does not become 0: 0.3 s gives 300 and 0.0004 s
  // gives 1.
  int timeoutMs() const { return static_cast<int>(std::ceil(deadline * 1000.0)); }

  Loop& loop;
  const double deadline;
  GDBusConnection* bus = nullptr;
  SecretService* service = nullptr;
  std::vector<std::function<void(GDBusConnection*)>> waitingForBus;
  std::set<std::shared_ptr<Request>> pending;
};

namespace {

// The caller owns the returned table and must unref it. Lookup, store and remove all build their
// attributes here, so the same service and account name the same item.
GHashTable* attributesFor(const std::string& service, const std::string& account) {
  return secret_attributes_build(tokenSchema(), "service", service.c_str(), "account",
                                 account.c_str(), nullptr);
}

}  // namespace

SecretServiceStore::SecretServiceStore(Loop& loop, double deadlineSeconds)
    : impl_(std::make_shared<Impl>(loop, deadlineSeconds)) {}

SecretServiceStore::~SecretServiceStore() { impl_->abandonAll(); }

void SecretServiceStore::lookup(const std::string& service, const std::string& account,
                                std::function<void(std::optional<std::string>)> done) {
  std::weak_ptr<Impl> weak = impl_;
  impl_->begin(
      [done] { done(std::nullopt); },
      [weak, service, account, done](SecretService* keyring, std::shared_ptr<Request> request) {
        GHashTable* attributes = attributesFor(service, account);
        secret_service_lookup(
            keyring, tokenSchema(), attributes, request->cancellable, runAsyncReady,
            asyncReady([weak, request, done](GObject* source, GAsyncResult* result) {
              SecretValue* value =
                  secret_service_lookup_finish(SECRET_SERVICE(source), result, nullptr);
              const auto self = weak.lock();
              if (!self || !self->finish(request)) {
                if (value) secret_value_unref(value);
                return;
              }
              std::optional<std::string> found;
              if (value) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                // Built from pointer and length, so a zero byte inside the secret does not cut it
                // short.
                found.emplace(bytes, length);
                secret_value_unref(value);
              }
              done(std::move(found));
            }));
        g_hash_table_unref(attributes);
      });
}

void SecretServiceStore::store(const std::string& service, const std::string& account,
                               const std::string& secret, std::function<void(bool)> done) {
  std::weak_ptr<Impl> weak = impl_;
  // The operation may be copied and has to wait for the bus. Its copies share this one buffer,
  // which is wiped when the last of them goes, whether or not the operation ran.
  auto kept = std::make_shared<WipedText>(secret);
  impl_->begin([done] { done(false); },
               [weak, service, account, kept, done](SecretService* keyring,
                                                    std::shared_ptr<Request> request) {
                 GHashTable* attributes = attributesFor(service, account);
                 SecretValue* value = secret_value_new(
                     kept->text.data(), static_cast<gssize>(kept->text.size()), "text/plain");
                 // A label for people to read; lookups go by the attributes. "Tainik.test" and
                 // "token" give "Tainik.test (token)".
                 const std::string label = service + " (" + account + ")";
                 secret_service_store(
                     keyring, tokenSchema(), attributes, nullptr, label.c_str(), value,
                     request->cancellable, runAsyncReady,
                     asyncReady([weak, request, done](GObject* source, GAsyncResult* result) {
                       const bool stored =
                           secret_service_store_finish(SECRET_SERVICE(source), result, nullptr);
                       const auto self = weak.lock();
                       if (self && self->finish(request)) done(stored);
                     }));
                 secret_value_unref(value);
                 g_hash_table_unref(attributes);
               });
}

void SecretServiceStore::remove(const std::string& service, const std::string& account,
                                std::function<void()> done) {
  std::weak_ptr<Impl> weak = impl_;
  // `done` is the failure callback as well, so the caller learns that the attempt has ended, not
  // whether an item was removed; without a keyring it is called just the same.
  impl_->begin(done, [weak, service, account, done](SecretService* keyring,
                                                    std::shared_ptr<Request> request) {
    GHashTable* attributes = attributesFor(service, account);
    secret_service_clear(keyring, tokenSchema(), attributes, request->cancellable, runAsyncReady,
                         asyncReady([weak, request, done](GObject* source, GAsyncResult* result) {
                           // False with no error only means there was nothing to remove.
                           secret_service_clear_finish(SECRET_SERVICE(source), result, nullptr);
                           const auto self = weak.lock();
                           if (self && self->finish(request)) done();
                         }));
    g_hash_table_unref(attributes);
  });
}

}  // namespace tainik

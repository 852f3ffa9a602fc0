// The Secret Service through libsecret, opened at the first call.
//
// libsecret's own headers give the types and the layout of SecretServiceClass;
// every function is called through the table below, found in libsecret and
// the GLib libraries it brings (a direct call would make the program load
// them all at start again, and fails to link).
//
// libsecret runs a prompt whenever the service asks for one (to unlock a
// collection, or to create the default one): a dialog on the person's desktop
// that the command would wait on. Every call here goes through a
// SecretService of our own type whose prompt methods refuse at once, so such
// a request ends as kLocked instead.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "keyring/detail.h"
#include "keyring/keyring.h"
#include "support/shared_library.h"

namespace keyring {
namespace {

constexpr const char* kLibrary = "libsecret-1.so.0";

// The functions of libsecret, GIO, GObject and GLib called here (laid out by
// hand: clang-format does not settle on one layout for a list of macro calls).
// clang-format off
#define TARVOLIN_SECRET_FUNCTIONS(X)                                                                    \
  X(secret_service_get_type) X(secret_service_open_sync) X(secret_service_store_sync)                  \
  X(secret_service_lookup_sync) X(secret_service_search_sync) X(secret_item_get_locked)                \
  X(secret_item_delete_sync) X(secret_attributes_build) X(secret_value_new) X(secret_value_get)         \
  X(secret_value_unref) X(secret_error_get_quark) X(g_bus_get_sync) X(g_cancellable_new)                \
  X(g_cancellable_cancel) X(g_dbus_error_quark) X(g_dbus_error_strip_remote_error) X(g_io_error_quark)  \
  X(g_task_new) X(g_task_return_error) X(g_task_propagate_pointer) X(g_type_register_static_simple)     \
  X(g_object_unref) X(g_error_new_literal) X(g_error_free) X(g_hash_table_unref) X(g_list_free_full)    \
  X(g_quark_from_static_string)
// clang-format on

struct Functions {
#define TARVOLIN_SECRET_MEMBER(name) decltype(&::name) name = nullptr;
  TARVOLIN_SECRET_FUNCTIONS(TARVOLIN_SECRET_MEMBER)
#undef TARVOLIN_SECRET_MEMBER
};

Functions lib;
GType g_service_type = 0;  // our SecretService, which never prompts
GQuark g_refused = 0;      // the error domain of a refused prompt

// The entries' schema: its name is stored with every item (xdg:schema) and
// matched on lookup, so that another program's items with the same
// attribute names are never taken for ours.
const SecretSchema kSchema = {
    "tarvolin.Token",
    SECRET_SCHEMA_NONE,
    {{"api_url", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"email", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

GError* refusal() {
  return lib.g_error_new_literal(g_refused, 1, "the keyring asked for a prompt, and none is shown");
}

GVariant* refusePromptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
  if (error != nullptr) *error = refusal();
  return nullptr;
}

void refusePrompt(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable* cancellable,
                  GAsyncReadyCallback done, gpointer data) {
  GTask* task = lib.g_task_new(self, cancellable, done, data);
  lib.g_task_return_error(task, refusal());
  lib.g_object_unref(task);
}

GVariant* finishRefusedPrompt(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(lib.g_task_propagate_pointer(reinterpret_cast<GTask*>(result), error));
}

void initServiceClass(gpointer klass, gpointer) {
  auto* c = static_cast<SecretServiceClass*>(klass);
  c->prompt_sync = refusePromptSync;
  c->prompt_async = refusePrompt;
  c->prompt_finish = finishRefusedPrompt;
}

support::Result<void> open() {
  auto secret = TRY(support::SharedLibrary::Open(kLibrary, "libsecret"));
#define TARVOLIN_SECRET_FIND(name) TRY(secret.Find(lib.name, #name));
  TARVOLIN_SECRET_FUNCTIONS(TARVOLIN_SECRET_FIND)
#undef TARVOLIN_SECRET_FIND
  lib.secret_error_get_quark();  // maps the service's D-Bus errors to SECRET_ERROR
  g_refused = lib.g_quark_from_static_string("tarvolin-keyring-prompt-refused");
  g_service_type = lib.g_type_register_static_simple(lib.secret_service_get_type(), "TarvolinSecretService",
                                                     sizeof(SecretServiceClass), initServiceClass,
                                                     sizeof(SecretService), nullptr, GTypeFlags{});
  if (g_service_type == 0) return support::Error("loading libsecret: its service type cannot be extended");
  return {};
}

support::Result<void> load() {
  auto loaded = support::LoadOnce([] { return open(); });
  if (!loaded) return detail::Fail(Failure::kUnreachable, loaded.error().Message());
  return {};
}

struct ErrorFree {
  void operator()(GError* e) const { lib.g_error_free(e); }
};
struct ObjectUnref {
  void operator()(void* o) const { lib.g_object_unref(o); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { lib.g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { lib.secret_value_unref(v); }
};
struct ItemsFree {
  void operator()(GList* items) const { lib.g_list_free_full(items, lib.g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;

// A GCancellable that is cancelled as soon as the context ends (an
// interrupt, or its deadline), from a thread that waits on both for as
// long as the call runs.
class Cancellable {
 public:
  static support::Result<std::unique_ptr<Cancellable>> For(const support::Context& ctx) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return support::Error::FromErrno(errno);
    return std::unique_ptr<Cancellable>(new Cancellable(ctx, fds));
  }
  ~Cancellable() {
    [[maybe_unused]] ssize_t n = write(stop_[1], "", 1);
    watcher_.join();
    close(stop_[0]);
    close(stop_[1]);
    lib.g_object_unref(cancellable_);
  }
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;

  GCancellable* get() const { return cancellable_; }

 private:
  Cancellable(const support::Context& ctx, const int fds[2])
      : cancellable_(lib.g_cancellable_new()), stop_{fds[0], fds[1]} {
    watcher_ = std::thread([this, ctx] {
      if (ctx.WaitFd(stop_[0], POLLIN, std::nullopt) == support::Context::Wake::kDone) {
        lib.g_cancellable_cancel(cancellable_);
      }
    });
  }

  GCancellable* cancellable_;
  int stop_[2];
  std::thread watcher_;
};

// The text of a GLib error, without the D-Bus error name that GDBus puts
// before a remote error's message.
std::string text(GError* e) {
  if (e == nullptr || e->message == nullptr) return "unknown error";
  lib.g_dbus_error_strip_remote_error(e);
  return e->message;
}

support::Error lockedError() {
  return detail::Fail(Failure::kLocked, "the keyring is locked and cannot be unlocked without a prompt");
}

// A failed call of the service, as an error of the right kind.
support::Error callError(const support::Context& ctx, ErrorPtr e) {
  if (auto done = ctx.Err()) return *done;
  if (!e) return support::Error("the Secret Service failed without saying why");
  const GQuark dbus = lib.g_dbus_error_quark(), io = lib.g_io_error_quark();
  if (e->domain == g_refused || (e->domain == lib.secret_error_get_quark() && e->code == SECRET_ERROR_IS_LOCKED)) {
    return lockedError();
  }
  const bool gone =
      (e->domain == dbus && (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                             e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_DISCONNECTED)) ||
      (e->domain == io && e->code == G_IO_ERROR_CLOSED);
  if (gone) return detail::Fail(Failure::kUnreachable, "the Secret Service did not answer: " + text(e.get()));
  return support::Error("the Secret Service refused: " + text(e.get()));
}

// One conversation with the Secret Service on the session bus (opening its
// session is what tells that the service is there), with the account's
// attributes when there is an account.
class Session {
 public:
  static support::Result<Session> Open(const support::Context& ctx, const Account* account) {
    if (account != nullptr) TRY(detail::CheckAccount(*account));
    TRY(load());
    if (auto done = ctx.Err()) return *done;
    Session s;
    s.cancel_ = TRY(Cancellable::For(ctx));
    GError* e = nullptr;
    // The bus first, so that its absence is told apart from a bus without a
    // keyring; libsecret then finds the same connection.
    s.bus_.reset(lib.g_bus_get_sync(G_BUS_TYPE_SESSION, s.cancel_->get(), &e));
    if (!s.bus_) {
      ErrorPtr err(e);
      if (auto done = ctx.Err()) return *done;
      return detail::Fail(Failure::kUnreachable, "no D-Bus session bus: " + text(err.get()));
    }
    s.service_.reset(
        lib.secret_service_open_sync(g_service_type, nullptr, SECRET_SERVICE_OPEN_SESSION, s.cancel_->get(), &e));
    if (!s.service_) {
      ErrorPtr err(e);
      if (auto done = ctx.Err()) return *done;
      return detail::Fail(Failure::kUnreachable, "no Secret Service on the D-Bus session bus: " + text(err.get()));
    }
    if (account == nullptr) return s;
    s.attributes_.reset(lib.secret_attributes_build(&kSchema, "api_url", account->APIURL.c_str(), "email",
                                                    account->Email.c_str(), nullptr));
    return s;
  }

  SecretService* service() const { return service_.get(); }
  GHashTable* attributes() const { return attributes_.get(); }
  GCancellable* cancellable() const { return cancel_->get(); }

 private:
  Session() = default;
  std::unique_ptr<Cancellable> cancel_;
  ConnectionPtr bus_;
  ServicePtr service_;
  AttributesPtr attributes_;
};

}  // namespace

support::Result<void> Reach(const support::Context& ctx) {
  TRY(Session::Open(ctx, nullptr));
  return {};
}

support::Result<void> Store(const support::Context& ctx, const Account& account, std::string_view secret) {
  Session s = TRY(Session::Open(ctx, &account));
  ValuePtr value(lib.secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* e = nullptr;
  // Into the default collection (null), replacing an item with the same
  // attributes.
  if (!lib.secret_service_store_sync(s.service(), &kSchema, s.attributes(), nullptr, Label(account).c_str(),
                                     value.get(), s.cancellable(), &e)) {
    return callError(ctx, ErrorPtr(e));
  }
  return {};
}

support::Result<std::string> Read(const support::Context& ctx, const Account& account) {
  Session s = TRY(Session::Open(ctx, &account));
  GError* e = nullptr;
  ValuePtr value(lib.secret_service_lookup_sync(s.service(), &kSchema, s.attributes(), s.cancellable(), &e));
  if (e != nullptr) return callError(ctx, ErrorPtr(e));
  if (!value) return detail::NoEntry(account);
  gsize size = 0;
  const gchar* bytes = lib.secret_value_get(value.get(), &size);
  return std::string(bytes, size);
}

// Every matching item, locked or not, and none removed while one is locked:
// removing only what is unlocked would leave the token behind while the
// caller is told it has gone.
support::Result<bool> Remove(const support::Context& ctx, const Account& account) {
  Session s = TRY(Session::Open(ctx, &account));
  GError* e = nullptr;
  ItemsPtr items(
      lib.secret_service_search_sync(s.service(), &kSchema, s.attributes(), SECRET_SEARCH_ALL, s.cancellable(), &e));
  if (e != nullptr) return callError(ctx, ErrorPtr(e));
  for (GList* i = items.get(); i != nullptr; i = i->next) {
    if (lib.secret_item_get_locked(static_cast<SecretItem*>(i->data))) return lockedError();
  }
  for (GList* i = items.get(); i != nullptr; i = i->next) {
    if (!lib.secret_item_delete_sync(static_cast<SecretItem*>(i->data), s.cancellable(), &e)) {
      return callError(ctx, ErrorPtr(e));
    }
  }
  return items != nullptr;
}

}  // namespace keyring

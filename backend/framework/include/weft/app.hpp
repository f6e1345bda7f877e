#pragma once
// The application: built once from a builder and a context, then handed the calls of its pages.
//
//   weft::Builder builder;
//   builder.manage(std::make_unique<MyState>());   // refused for a second value of a type
//   builder.invoke_handler(my_handler);
//   auto app = builder.build(std::move(context));   // Result<App>
//
// The handle of a running application (AppHandle) gives its configuration, its managed state
// and its path resolution; a command asks for it, and for its state, like for its parameters.

#include <memory>
#include <string_view>
#include <utility>

#include "weft/context.hpp"
#include "weft/invoke.hpp"
#include "weft/paths.hpp"
#include "weft/result.hpp"
#include "weft/state.hpp"
#include "weft/type_name.hpp"

namespace weft {

class AppHandle {
 public:
  AppHandle(std::shared_ptr<const ApplicationContext> context, StateRegistry state)
      : context_(std::move(context)),
        state_(std::move(state)),
        paths_(context_->config.identifier) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  const ApplicationContext& context() const noexcept { return *context_; }
  const AppConfig& config() const noexcept { return context_->config; }
  const PackageInfo& package_info() const noexcept { return context_->package_info; }
  const StateRegistry& state() const noexcept { return state_; }
  // The managed value of T, or null when none is.
  template <class T>
  T* try_state() const {
    return state_.get<T>();
  }
  PathResolver& path() noexcept { return paths_; }
  const PathResolver& path() const noexcept { return paths_; }

 private:
  std::shared_ptr<const ApplicationContext> context_;
  StateRegistry state_;
  PathResolver paths_;
};

// The application handle of a call, taken like a parameter under `key`.
Result<AppHandle*> take_app(const Invoke& call, std::string_view key);

// The managed state of type T, taken like a parameter under `key`.
template <class T>
Result<T*> take_state(const Invoke& call, std::string_view key);

// The rejection when no value of the named type is managed.
std::string state_not_managed_text(std::string_view command, std::string_view key,
                                   std::string_view type);
std::string no_app_handle_text(std::string_view command, std::string_view key);

template <class T>
Result<T*> take_state(const Invoke& call, std::string_view key) {
  T* value = call.app == nullptr ? nullptr : call.app->try_state<T>();
  if (value == nullptr) return Error{state_not_managed_text(call.command, key, type_name<T>())};
  return value;
}

class App {
 public:
  App(std::unique_ptr<AppHandle> handle, CommandHandler handler)
      : handle_(std::move(handle)), handler_(std::move(handler)) {}

  AppHandle& handle() noexcept { return *handle_; }
  const AppHandle& handle() const noexcept { return *handle_; }

  // Hands one call of a page to the command handler, with this application as its handle.
  // A call that the handler does not know is rejected as not found. The call is answered
  // exactly once either way.
  void handle_invoke(Invoke& call);

 private:
  std::unique_ptr<AppHandle> handle_;
  CommandHandler handler_;
};

class Builder {
 public:
  Builder() = default;

  // Registers a managed value. A second value of the same type is refused with a text that
  // names the type.
  template <class T>
  Result<void> manage(std::unique_ptr<T> value) {
    return state_.manage(std::move(value));
  }

  // The handler of every command that is not the framework's own; the default one knows none.
  void invoke_handler(CommandHandler handler) { handler_ = std::move(handler); }

  // Builds the application from the context. Fails, before anything runs, when the
  // configuration cannot run. The builder is left empty.
  Result<App> build(ApplicationContext context);

 private:
  StateRegistry state_;
  CommandHandler handler_ = [](Invoke&) { return false; };
};

}  // namespace weft

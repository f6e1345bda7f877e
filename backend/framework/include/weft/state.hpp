#pragma once
// Managed state: one value per type, kept for the rest of the process and found by its type.

#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "weft/result.hpp"
#include "weft/type_name.hpp"

namespace weft {

class StateRegistry {
 public:
  // Registers a value of T. A second value of the same type is refused with a text that names
  // the type.
  template <class T>
  Result<void> manage(std::unique_ptr<T> value) {
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) {
      return Error{"state of type " + std::string(type_name<T>()) +
                   " is already managed; a type can be managed only once"};
    }
    it->second = std::shared_ptr<void>(std::move(value));
    return {};
  }

  // The registered value of T, or null when none is.
  template <class T>
  T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace weft

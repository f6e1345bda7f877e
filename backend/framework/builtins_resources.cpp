// The table of the objects held for the page, and the built-in command that releases one.

#include "builtins_shared.hpp"

namespace weft {

std::uint32_t ResourceTable::add(std::shared_ptr<Image> image) {
  const auto rid = next_++;
  images_.emplace(rid, std::move(image));
  return rid;
}

std::shared_ptr<Image> ResourceTable::image(std::uint32_t rid) const {
  const auto it = images_.find(rid);
  return it == images_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) { return images_.erase(rid) > 0; }

namespace builtin {
namespace {

Result<Json> close(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(resources, resources_of(env, key));
  WEFT_TRY_ASSIGN(rid, args.u32("rid"));
  if (!resources->close(rid)) {
    return refusal(key, "no resource has the id " + std::to_string(rid));
  }
  return Json(nullptr);
}

constexpr Command kCommands[] = {
    {"close", true, close},
};

}  // namespace

constinit const Set resources_set{"resources", kCommands};

}  // namespace builtin
}  // namespace weft

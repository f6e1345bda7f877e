// The built-in image commands: images made from RGBA pixels, from encoded bytes or from a file,
// held for the page as resources, and read back.

#include "builtins_shared.hpp"

namespace weft::builtin {
namespace {

// The image that the argument "rid" names.
Result<std::shared_ptr<Image>> image_of(ResourceTable& resources, const CommandKey& key,
                                        const Args& args) {
  // Ids closed through resources:close, or never handed out, are refused with the id in the text.
  WEFT_TRY_ASSIGN(rid, args.u32("rid"));
  auto img = resources.image(rid);
  if (!img) return refusal(key, "no image has the resource id " + std::to_string(rid));
  return img;
}

Result<Json> new_image(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(resources, resources_of(env, key));
  WEFT_TRY_ASSIGN(rgba, args.bytes("rgba"));
  WEFT_TRY_ASSIGN(width, args.u32("width"));
  WEFT_TRY_ASSIGN(height, args.u32("height"));
  // Widening to 64 bits keeps the product exact: 65536 x 65536 x 4 would overflow 32 bits and
  // could falsely match a short buffer; a 2 x 3 image needs exactly 24 bytes.
  if (static_cast<std::uint64_t>(width) * height * 4 != rgba.size()) {
    return refusal(key, "rgba must hold width x height x 4 bytes");
  }
  return hold_image(*resources, std::make_shared<Image>(Image{width, height, std::move(rgba)}));
}

Result<Json> from_bytes(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(resources, resources_of(env, key));
  WEFT_TRY_ASSIGN(bytes, args.bytes("bytes"));
  // The arguments are read first, so a missing "bytes" is reported even when there is no decoder.
  if (!env.decode_image) return refusal(key, "no image decoder");
  WEFT_TRY_ASSIGN(img, env.decode_image(bytes));
  return hold_image(*resources, std::make_shared<Image>(std::move(img)));
}

Result<Json> from_path(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(resources, resources_of(env, key));
  WEFT_TRY_ASSIGN(path, args.text("path"));
  // Both the file reader and the decoder are checked before any file is read.
  if (!env.decode_image || !env.read_file) return refusal(key, "no image decoder");
  // A failed read or decode ends the call with that service's error, and nothing is added to the
  // table.
  WEFT_TRY_ASSIGN(bytes, env.read_file(path));
  WEFT_TRY_ASSIGN(img, env.decode_image(bytes));
  return hold_image(*resources, std::make_shared<Image>(std::move(img)));
}

Result<Json> rgba(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(resources, resources_of(env, key));
  WEFT_TRY_ASSIGN(img, image_of(*resources, key, args));
  // The pixels are copied into the answer; the image stays held until its id is closed.
  return Json(img->rgba);
}

Result<Json> size(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(resources, resources_of(env, key));
  WEFT_TRY_ASSIGN(img, image_of(*resources, key, args));
  return Json{{"width", img->width}, {"height", img->height}};
}

// The page-facing name "new" maps to new_image; all five commands are granted by default.
constexpr Command kCommands[] = {
    {"new", true, new_image},       {"from_bytes", true, from_bytes},
    {"from_path", true, from_path}, {"rgba", true, rgba},
    {"size", true, size},
};

}  // namespace

constinit const Set image_set{"image", kCommands};

}  // namespace weft::builtin

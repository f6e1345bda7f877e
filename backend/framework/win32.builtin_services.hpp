#pragma once
// The platform services of the built-in commands on Windows: base directories through the
// Known Folders, image decoding through the Windows Imaging Component, and file reading.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "builtins.hpp"
#include "weft/paths.hpp"
#include "weft/result.hpp"

namespace weft {

class AppHandle;

// A base directory by name: "app_data", "app_config" (the roaming application-data folder
// joined with the identifier), "app_local_data", "app_cache" (the local one), "app_log"
// (its "logs" folder), "resource" (the executable's folder), "temp", "home", "desktop",
// "document", "download", "picture", "video", "audio", "public", "template", "config" and
// "data" (the roaming application-data folder), "cache" and "local_data" (the local one), and
// "current" (the current directory).
Result<std::string> windows_base_directory(const PathResolver& paths, std::string_view name);

// Decodes a PNG, ICO, BMP, GIF, JPEG or TIFF image (its first frame) into straight RGBA.
Result<Image> decode_image_wic(std::span<const std::uint8_t> bytes);

// The whole content of a file named by a UTF-8 path.
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

// The services for the built-in commands of an application (which outlives them): its
// identity from the configuration and the three functions above.
BuiltinEnvironment windows_builtin_services(const AppHandle& app);

}  // namespace weft

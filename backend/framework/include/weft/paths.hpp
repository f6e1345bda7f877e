#pragma once
// Path resolution of the application: its per-user data folders and its resource directory.

#include <filesystem>
#include <optional>
#include <string>

#include "weft/result.hpp"

namespace weft {

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  // The per-user roaming application-data folder joined with the identifier. Fails with
  // "unknown path" when the folder cannot be obtained.
  Result<std::filesystem::path> app_data_dir() const;
  // The per-user local application-data folder joined with the identifier (web view profile).
  Result<std::filesystem::path> app_local_data_dir() const;
  // The folder that holds the running executable.
  Result<std::filesystem::path> resource_dir() const;

  // Development tools and tests point these elsewhere; the product never does.
  void override_app_data_dir(std::filesystem::path dir) { app_data_override_ = std::move(dir); }
  void override_resource_dir(std::filesystem::path dir) { resource_override_ = std::move(dir); }

  const std::string& identifier() const noexcept { return identifier_; }

 private:
  std::string identifier_;
  std::optional<std::filesystem::path> app_data_override_;
  std::optional<std::filesystem::path> resource_override_;
};

}  // namespace weft

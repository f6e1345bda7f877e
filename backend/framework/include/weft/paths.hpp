#pragma once
// Path resolution of the application: its per-user data folders and its resource directory.
// Windows paths, as UTF-16 text (win32/path.hpp).

#include <optional>
#include <string>

#include "weft/result.hpp"

namespace weft {

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  // The per-user roaming application-data folder joined with the identifier. Fails with
  // "unknown path" when the folder cannot be obtained.
  Result<std::wstring> app_data_dir() const;
  // The per-user local application-data folder joined with the identifier (web view profile).
  Result<std::wstring> app_local_data_dir() const;
  // The folder that holds the running executable.
  Result<std::wstring> resource_dir() const;

  // Development tools and tests point these elsewhere; the product never does.
  void override_app_data_dir(std::wstring dir) { app_data_override_ = std::move(dir); }
  void override_resource_dir(std::wstring dir) { resource_override_ = std::move(dir); }

  const std::string& identifier() const noexcept { return identifier_; }

 private:
  std::string identifier_;
  std::optional<std::wstring> app_data_override_;
  std::optional<std::wstring> resource_override_;
};

}  // namespace weft

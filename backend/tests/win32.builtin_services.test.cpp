// The platform services of the built-in commands: base directories against the environment
// that Windows sets up for the user, images decoded by the imaging component, files read whole.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "context.hpp"
#include "weft/app.hpp"
#include "win32.builtin_services.hpp"
#include "win32/utf.hpp"

namespace {

using weft::Json;

// A 2 x 2 PNG, 8-bit RGBA: red, half-transparent green, transparent blue, (10,20,30,40).
constexpr std::uint8_t kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d,
    0x24, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
    0x1f, 0x08, 0x1b, 0x18, 0x40, 0x34, 0x97, 0x88, 0x9c, 0x06, 0x00, 0x36, 0xa9, 0x04, 0xe1, 0x66,
    0x07, 0x05, 0x49, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// Pixels are stored row by row, four bytes each in R, G, B, A order, so the 2 x 2 image takes 16
// bytes.
const std::vector<std::uint8_t> kPixels = {255, 0, 0,   255, 0,  255, 0,  128,
                                           0,   0, 255, 0,   10, 20,  30, 40};

// An unset variable comes back as an empty string, because std::string cannot be built from a null
// pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// A failed build is thrown as std::runtime_error carrying the builder's error text, so the failing
// test reports the cause instead of reading value() from an error.
weft::App client_app() {
  weft::Builder builder;
  auto app = builder.build(talvo_windows::build_context());
  if (!app.ok()) throw std::runtime_error(app.error());
  return std::move(app).value();
}

TEST(BuiltinServices, BaseDirectoriesAreTheUsersFolders) {
  auto app = client_app();
  const auto& paths = app.handle().path();
  // On failure the lambda reports the name with its error and returns an empty string, so the
  // EXPECT_EQ that follows also fails and the test runs on.
  const auto dir = [&](const char* name) {
    auto r = weft::windows_base_directory(paths, name);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : std::string();
  };
  // Without APPDATA the roaming expectation would be only the bare identifier suffix, so the test
  // stops here.
  ASSERT_FALSE(env("APPDATA").empty());
  // Per-app folders are the identifier appended to the roaming or local folder: data and config
  // share the roaming one, local data and cache share the local one, and log is "logs" below the
  // local one.
  const std::string roaming = env("APPDATA") + "\\dur.edurodirev.orizori";
  const std::string local = env("LOCALAPPDATA") + "\\dur.edurodirev.orizori";
  EXPECT_EQ(dir("app_data"), roaming);
  EXPECT_EQ(dir("app_config"), roaming);
  EXPECT_EQ(dir("app_local_data"), local);
  EXPECT_EQ(dir("app_cache"), local);
  EXPECT_EQ(dir("app_log"), local + "\\logs");
  EXPECT_EQ(dir("data"), env("APPDATA"));
  EXPECT_EQ(dir("local_data"), env("LOCALAPPDATA"));
  EXPECT_EQ(dir("home"), env("USERPROFILE"));
  // TEMP may end in backslashes. Trimming stops at three characters, so a drive root keeps its
  // separator: "C:\Temp\" becomes "C:\Temp", while "C:\" stays "C:\".
  std::string temp = env("TEMP");
  while (temp.size() > 3 && temp.back() == '\\') temp.pop_back();
  EXPECT_EQ(dir("temp"), temp);
  // These folders depend on the user's shell setup, so only their presence is checked.
  for (const char* name : {"desktop", "document", "download", "picture", "video", "audio"}) {
    EXPECT_FALSE(dir(name).empty()) << name;
  }
  // The resource directory is expected to be the folder that holds this test's own executable.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(win32::to_wide(dir("resource"))) /
                                      "test_win32_builtin_services.exe"));
  // The working directory is set to the known temp folder so that "current" has a predictable
  // value. This changes process-wide state for any later test.
  ASSERT_TRUE(::SetCurrentDirectoryW(win32::to_wide(temp).c_str()));
  EXPECT_EQ(dir("current"), temp);

  const auto unknown = weft::windows_base_directory(paths, "attic");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown base directory \"attic\"");

  auto services = weft::windows_builtin_services(app.handle());
  EXPECT_EQ(services.app.name, "Brenvik VPN");
  EXPECT_EQ(services.app.version, "0.1.0");
  EXPECT_EQ(services.app.identifier, "dur.edurodirev.orizori");
  // The relative path is joined under the log folder and normalised: "a\..\b.log" collapses to
  // "b.log", giving local + "\logs\b.log". The command answers in JSON text, hence the parse.
  const auto resolved = weft::run_builtin(services, {"path", "resolve_directory"},
                                          Json{{"directory", "app_log"}, {"path", "a\\..\\b.log"}});
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(Json::parse(resolved.value()), local + "\\logs\\b.log");
}

TEST(BuiltinServices, ImagesDecodeToStraightRgba) {
  // Straight alpha is checked through the half-transparent green pixel: it must stay 0,255,0,128.
  // A premultiplied result would scale green down to about 128.
  const auto image = weft::decode_image_wic(kPng);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image.value().width, 2u);
  EXPECT_EQ(image.value().height, 2u);
  EXPECT_EQ(image.value().rgba, kPixels);

  // Three bad inputs are tried: bytes that are no image, the valid PNG cut after 40 bytes, and an
  // empty buffer. An rfind at position 0 tests that the error text starts with the prefix.
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'};
  const std::vector<std::uint8_t> cut(std::begin(kPng), std::begin(kPng) + 40);
  for (const auto& bad : {garbage, cut, std::vector<std::uint8_t>{}}) {
    const auto r = weft::decode_image_wic(bad);
    ASSERT_FALSE(r.ok()) << bad.size();
    EXPECT_EQ(r.error().rfind("the image could not be decoded", 0), 0u) << r.error();
  }
}

TEST(BuiltinServices, ImageFromAPathIsHeldUntilClosed) {
  auto app = client_app();
  const auto dir = std::filesystem::temp_directory_path() / L"weft-builtin-services-\u00e9";
  std::filesystem::create_directories(dir);
  const auto file = dir / L"icon.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  const std::string path = win32::to_utf8(file.native());

  const auto read = weft::read_whole_file(path);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), std::vector<std::uint8_t>(std::begin(kPng), std::end(kPng)));
  // The error for a missing file has to name the path it tried.
  const auto missing = weft::read_whole_file(path + ".none");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find(".none"), std::string::npos);

  auto env = weft::windows_builtin_services(app.handle());
  // The image commands keep their handles in this table, so it has to be attached to the services
  // before the first image command runs.
  weft::ResourceTable resources;
  env.resources = &resources;
  // The returned resource id is JSON text. It is parsed once and handed back unchanged to the
  // size, rgba and close commands.
  const auto rid = weft::run_builtin(env, {"image", "from_path"}, Json{{"path", path}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  const Json r = Json::parse(rid.value());
  EXPECT_EQ(weft::run_builtin(env, {"image", "size"}, Json{{"rid", r}}).value(),
            R"({"height":2,"width":2})");
  EXPECT_EQ(Json::parse(weft::run_builtin(env, {"image", "rgba"}, Json{{"rid", r}}).value()),
            Json(kPixels));
  std::vector<std::uint8_t> bytes(std::begin(kPng), std::end(kPng));
  // Decoding from bytes adds a second table entry. Closing the first id leaves only that one, so
  // the count goes from 2 to 1.
  EXPECT_TRUE(weft::run_builtin(env, {"image", "from_bytes"}, Json{{"bytes", bytes}}).ok());
  EXPECT_EQ(resources.size(), 2u);
  EXPECT_TRUE(weft::run_builtin(env, {"resources", "close"}, Json{{"rid", r}}).ok());
  EXPECT_EQ(resources.size(), 1u);
  EXPECT_FALSE(weft::run_builtin(env, {"image", "from_path"}, Json{{"path", path + ".none"}}).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace

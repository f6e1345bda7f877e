// Base directories, image decoding and file reading for the built-in commands on Windows.

#include "win32.builtin_services.hpp"

#include <windows.h>
// windows.h first.
#include <knownfolders.h>
#include <wincodec.h>

#include "weft/app.hpp"
#include "win32/path.hpp"
#include "win32/utf.hpp"
#include "win32/win32.com.hpp"
#include "win32/win32.error.hpp"
#include "win32/win32.file.hpp"
#include "win32/win32.folders.hpp"

namespace weft {
namespace {

// The most pixels an image may have (256 MiB of RGBA).
constexpr std::uint64_t kMaxPixels = 64ull << 20;
// The largest file that image:from_path reads.
constexpr std::uint64_t kMaxFileBytes = 256ull << 20;

// Turns a path result into UTF-8 text; a failed result passes its error through.
Result<std::string> text_of(const Result<std::wstring>& path) {
  if (!path) return Error{path.error()};
  return win32::to_utf8(path.value());
}

Result<std::string> known_folder_text(const KNOWNFOLDERID& id) {
  const auto folder = win32::known_folder_path(id);
  if (!folder) return Error{"unknown path"};
  return win32::to_utf8(*folder);
}

// Both slash kinds are stripped, and a run of several separators is removed whole.
std::string strip_trailing_separator(std::wstring dir) {
  // "C:\" keeps its separator; "C:\Temp\" loses it.
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return win32::to_utf8(dir);
}

// COM for this thread while a decoder is in use; the apartment kind the thread already has
// serves too.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  // S_FALSE, which comes back for a thread already set up in the same apartment kind, counts as
  // success and is balanced too. RPC_E_CHANGED_MODE is a failure code, so a thread in the other
  // apartment kind is left as it was.
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT code() const { return hr_; }

 private:
  HRESULT hr_;
};

Error decode_error(const char* what, HRESULT hr) {
  return Error{std::string("the image could not be decoded: ") + what + ": " +
               win32::hresult_text(hr)};
}

}  // namespace

Result<std::string> windows_base_directory(const PathResolver& paths, std::string_view name) {
  // The "app_" names come from the path resolver. "app_log" is its local data folder joined with
  // "logs", which is not created here.
  if (name == "app_data" || name == "app_config") return text_of(paths.app_data_dir());
  if (name == "app_local_data" || name == "app_cache") return text_of(paths.app_local_data_dir());
  if (name == "app_log") {
    auto local = paths.app_local_data_dir();
    if (!local) return Error{local.error()};
    return win32::to_utf8(win32::join_path(local.value(), L"logs"));
  }
  if (name == "resource") return text_of(paths.resource_dir());
  if (name == "temp") {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    // GetTempPathW returns the length without the terminator on success, or the size it needs when
    // the buffer is too small. A larger value is taken as failure and not retried.
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n > buffer.size()) return Error{"unknown path"};
    buffer.resize(n);
    return strip_trailing_separator(std::move(buffer));
  }
  if (name == "current") {
    // The first call gives the size including the terminator and the second the length without it.
    // So n >= needed means the directory changed to a longer one between the calls.
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return Error{"unknown path"};
    std::wstring buffer(needed, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(needed, buffer.data());
    if (n == 0 || n >= needed) return Error{"unknown path"};
    buffer.resize(n);
    return strip_trailing_separator(std::move(buffer));
  }
  struct Folder {
    std::string_view name;
    // A reference is enough because the FOLDERID constants have static storage.
    const KNOWNFOLDERID& id;
  };
  // Unlike the "app_" names, these are the bare folders: "config" and "data" share the roaming
  // one, and "cache" and "local_data" share the local one.
  static const Folder kFolders[] = {
      {"home", FOLDERID_Profile},
      {"desktop", FOLDERID_Desktop},
      {"document", FOLDERID_Documents},
      {"download", FOLDERID_Downloads},
      {"picture", FOLDERID_Pictures},
      {"video", FOLDERID_Videos},
      {"audio", FOLDERID_Music},
      {"public", FOLDERID_Public},
      {"template", FOLDERID_Templates},
      {"config", FOLDERID_RoamingAppData},
      {"data", FOLDERID_RoamingAppData},
      {"cache", FOLDERID_LocalAppData},
      {"local_data", FOLDERID_LocalAppData},
  };
  for (const auto& f : kFolders) {
    if (f.name == name) return known_folder_text(f.id);
  }
  return Error{"unknown base directory \"" + std::string(name) + "\""};
}

Result<Image> decode_image_wic(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return Error{"the image could not be decoded: it has no bytes"};
  // InitializeFromMemory takes its size as a DWORD, so more than 4 GiB cannot be handed to it.
  if (bytes.size() > 0xFFFFFFFFu) return Error{"the image could not be decoded: it is too large"};
  // It is declared before every COM pointer, so those pointers are released before the scope
  // uninitializes COM.
  ComScope com;
  if (!com.usable()) return decode_error("COM could not be started", com.code());

  win32::ComPtr<IWICImagingFactory> factory;
  HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, factory.put_void());
  if (FAILED(hr)) return decode_error("the imaging component is not available", hr);
  win32::ComPtr<IWICStream> stream;
  hr = factory->CreateStream(stream.put());
  if (FAILED(hr)) return decode_error("no stream", hr);
  // The stream reads from the caller's bytes, which stay alive for the whole call; the const_cast
  // only fits the API's non-const parameter.
  hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                    static_cast<DWORD>(bytes.size()));
  if (FAILED(hr)) return decode_error("no stream", hr);
  win32::ComPtr<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                        decoder.put());
  if (FAILED(hr)) return decode_error("the format is not known", hr);
  win32::ComPtr<IWICBitmapFrameDecode> frame;
  // Only frame 0 is decoded, so an animated GIF or a multi-size ICO gives its first image.
  hr = decoder->GetFrame(0, frame.put());
  if (FAILED(hr)) return decode_error("it holds no image", hr);
  UINT width = 0, height = 0;
  hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) return decode_error("no size", hr);
  // The product is taken in 64 bits, so it cannot overflow. 8192x8192 is exactly 64 Mi pixels and
  // passes; 8193x8192 does not. The cap also keeps width * 4 and the buffer size within a UINT.
  if (width == 0 || height == 0 || static_cast<std::uint64_t>(width) * height > kMaxPixels) {
    return Error{"the image could not be decoded: its size " + std::to_string(width) + "x" +
                 std::to_string(height) + " is out of range"};
  }
  // Straight (not premultiplied) BGRA is what every decoder converts to; the channels are put
  // in RGBA order afterwards.
  win32::ComPtr<IWICFormatConverter> converter;
  hr = factory->CreateFormatConverter(converter.put());
  if (FAILED(hr)) return decode_error("no converter", hr);
  hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                             nullptr, 0.0, WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return decode_error("its pixels cannot be converted", hr);
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                             image.rgba.data());
  if (FAILED(hr)) return decode_error("its pixels cannot be read", hr);
  // Swaps bytes 0 and 2 of each pixel, turning BGRA into RGBA; alpha stays in place.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  std::vector<std::uint8_t> out;
  // The file may be at most kMaxFileBytes long. ERROR_HANDLE_EOF is reported as a file that could
  // not be read whole.
  const DWORD error = win32::read_whole_file(win32::to_wide(path), kMaxFileBytes, out);
  if (error == ERROR_FILE_TOO_LARGE) return Error{"the file \"" + path + "\" is too large to read"};
  if (error == ERROR_HANDLE_EOF) return Error{"the file \"" + path + "\" could not be read whole"};
  if (error != 0) {
    return Error{"the file \"" + path + "\" could not be read: " + win32::os_error_text(error)};
  }
  return out;
}

BuiltinEnvironment windows_builtin_services(const AppHandle& app) {
  BuiltinEnvironment env;
  const AppConfig& config = app.config();
  env.app = {config.product_name, config.version, config.identifier};
  const PathResolver* paths = &app.path();
  env.base_directory = [paths](std::string_view name) {
    return windows_base_directory(*paths, name);
  };
  // The vector converts to the span that decode_image_wic takes.
  env.decode_image = [](const std::vector<std::uint8_t>& bytes) { return decode_image_wic(bytes); };
  env.read_file = [](const std::string& path) { return read_whole_file(path); };
  return env;
}

}  // namespace weft

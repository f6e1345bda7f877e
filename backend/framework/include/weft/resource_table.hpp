#pragma once
// The objects the framework holds for the page, by resource id: the images that the built-in
// image commands make, until the page closes them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace weft {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Image> image);
  std::shared_ptr<Image> image(std::uint32_t rid) const;
  bool close(std::uint32_t rid);
  std::size_t size() const { return images_.size(); }

 private:
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Image>> images_;
};

}  // namespace weft

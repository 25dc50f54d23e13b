// Helpers of the file-system tests: a temporary folder and file writing.
#ifndef ZANVIL_SERVICES_FS_FS_TESTUTIL_H_
#define ZANVIL_SERVICES_FS_FS_TESTUTIL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qn::core::filesystem::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // The folder as a game path on drive C: ("C:/tmp/...").
  std::string GamePath(const std::string& relative = "") const;
  // Writes `bytes` to `relative` (folders made as needed); answers the machine path.
  std::string Write(const std::string& relative, const std::vector<uint8_t>& bytes) const;
  std::string Write(const std::string& relative, const std::string& text) const;

 private:
  std::string path_;
};

std::vector<uint8_t> ReadAll(const std::string& machinePath);
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

}  // namespace qn::core::filesystem::testing

#endif  // ZANVIL_SERVICES_FS_FS_TESTUTIL_H_

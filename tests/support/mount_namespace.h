#pragma once
// Disks that are full or read-only, for the tests of a start over them, without
// touching the machine's: the test program enters a mount namespace of its own
// first thing in main (before any thread; as root, or elsewhere through a user
// namespace), and mounts small disks (tmpfs) there. Programs it starts inherit
// them. Linux only; test thread only.
#include <cstddef>
#include <filesystem>
#include <string>

namespace orvalis::test {

// Enters the namespace; call once, from main, before any thread. Whatever the
// outcome, mount_namespace_missing() says it afterwards.
void enter_private_mount_namespace();
// Why the program is not in a namespace of its own ("" when it is): the tests that
// need one skip with this reason.
const std::string& mount_namespace_missing();

// A small disk mounted over `folder` (which must exist) for the object's lifetime.
// Throws std::runtime_error when it cannot be mounted.
class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path folder, std::size_t bytes = std::size_t{1} << 20);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Writes until the disk refuses: afterwards no file gets a byte.
  void fill();
  // From now on nothing on it can be written.
  void make_read_only();

 private:
  std::filesystem::path folder_;
};

}  // namespace orvalis::test

// The platform layer's pure parts: the heap settings a program restarts with.
#include <gtest/gtest.h>

#include "base/platform.h"

namespace vx {
namespace {

#if defined(__GLIBC__)
TEST(HeapTunables, LargePagesAddedUnlessTheEnvironmentChooses) {
  const std::string keep =
      ":glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824"
      ":glibc.malloc.arena_max=1";
  const struct {
    const char* current;
    FreedMemory freed;
    std::optional<std::string> expected;
  } cases[] = {
      {"", FreedMemory::Returned, "glibc.malloc.hugetlb=1"},
      {"", FreedMemory::Kept, "glibc.malloc.hugetlb=1" + keep},
      {"glibc.rtld.nns=2", FreedMemory::Returned, "glibc.rtld.nns=2:glibc.malloc.hugetlb=1"},
      // The caller's own heap settings stand.
      {"glibc.malloc.arena_max=4", FreedMemory::Kept,
       "glibc.malloc.arena_max=4:glibc.malloc.hugetlb=1"
       ":glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824"},
      // Already chosen, either way: no restart.
      {"glibc.malloc.hugetlb=0", FreedMemory::Kept, std::nullopt},
      {"glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1", FreedMemory::Returned, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heap_tunables(c.current, c.freed), c.expected) << c.current;
  }
}
#endif

}  // namespace
}  // namespace vx

// A response body reaches GLib as the same buffer, not a second copy of it.
#include "shell/owned_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvoran::shell {
namespace {

TEST(OwnedBytes, TheGBytesHoldsTheBodysOwnBufferUntilItsLastReference) {
  std::string body(1 << 20, 'x');
  body[12345] = 'y';
  const char* buffer = body.data();
  GBytes* bytes = bytes_taking(std::move(body));
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  EXPECT_EQ(data, static_cast<const void*>(buffer));
  EXPECT_EQ(size, 1u << 20);
  GBytes* shared = g_bytes_ref(bytes);
  g_bytes_unref(bytes);
  EXPECT_EQ(static_cast<const char*>(g_bytes_get_data(shared, nullptr))[12345], 'y');
  g_bytes_unref(shared);

  GBytes* empty = bytes_taking(std::string());
  EXPECT_EQ(g_bytes_get_size(empty), 0u);
  g_bytes_unref(empty);
}

}  // namespace
}  // namespace kelvoran::shell

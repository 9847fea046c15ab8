/*
 * Backs a GBytes with a heap-held string object, whose address must stay fixed because a short
 * string keeps its characters inside itself.
 */
#include "shell/owned_bytes.hpp"

namespace kelvoran::shell {
namespace {

void delete_string(gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

GBytes* bytes_taking(std::string&& body) {
  auto* owned = new std::string(std::move(body));
  return g_bytes_new_with_free_func(owned->data(), owned->size(), delete_string, owned);
}

}  // namespace kelvoran::shell

#include "database/backup.hpp"

namespace kelvoran {

Status backup_before_upgrade(sqlite3*, const std::string&, int64_t, int64_t) {
  // TODO(store issue): the verified pre-upgrade copy.
  return {};
}

}  // namespace kelvoran

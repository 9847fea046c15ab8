#pragma once
// Giving up one reason for keeping stored bytes: releasing a snapshot's stored content,
// un-archiving an artifact, or withdrawing a preservation set. A withdrawal never deletes bytes,
// never removes an objects row and never touches history; it changes or removes the holder
// record only, so content that nothing else holds becomes collectible at the next sweep. Every
// withdrawal can be forecast first without changing anything.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "maintenance/holders.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

enum class WithdrawalOutlook { REMAINS_HELD, BECOMES_EXPOSED, ALREADY_RECLAIMABLE };
std::string_view withdrawal_outlook_name(WithdrawalOutlook outlook);

// What withdrawing the target would do to one content it names.
struct WithdrawalProspect {
  std::string content_hash{};
  std::optional<int64_t> size{};  // the objects row's size; none without a row
  WithdrawalOutlook outlook = WithdrawalOutlook::ALREADY_RECLAIMABLE;
  std::vector<Holder> remaining_holders{};  // every holder but the target, in holder order
};

struct WithdrawalForecast {
  Withdrawable target{};
  std::string label{};
  std::vector<WithdrawalProspect> prospects{};  // in the target's content order
  uint64_t remains_held = 0;
  uint64_t becomes_exposed = 0;
  uint64_t already_reclaimable = 0;
  int64_t exposed_bytes = 0;  // recorded sizes of the exposed contents whose file is present now
  std::string statement{};
};

struct WithdrawalResult {
  Withdrawable target{};
  bool committed = false;
  uint64_t predicted_exposed = 0;
  uint64_t actually_exposed = 0;
  std::vector<std::string> exposed{};  // the target's contents nothing holds after the change
  std::string statement{};
};

// Invalid "target.id is too long: ..." beyond 128 bytes.
Status check_withdrawal_target(const Withdrawable& target);

// Reads only. NotFound "retained snapshot {id}", "archived artifact {id}" or "preservation {id}"
// when no such holder exists; a database failure is a database error.
Result<WithdrawalForecast> analyse_exposure(const Database& database, const ObjectStore& store,
                                            const Withdrawable& target);

// Called between the change and the after-check; lets a test stand in for a concurrent writer.
using AfterChangeHook = std::function<void()>;

// Forecasts, changes the holder record, then checks which of the target's contents nothing holds.
// Conflict (nothing changed) for the newest version of a file; an error of the after-check is
// returned while the change stays.
Result<WithdrawalResult> withdraw_custody(const Database& database, const ObjectStore& store,
                                          const Withdrawable& target, const AfterChangeHook& after_change = {});

std::string write_withdrawal_forecast(const WithdrawalForecast& forecast);
std::string write_withdrawal_result(const WithdrawalResult& result);

}  // namespace kelvoran

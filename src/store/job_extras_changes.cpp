/*
 * Two passes over the maps carry the edits: values to set first, then removals.
 */
#include "store/job_extras_changes.h"

bool ApplyExtrasChanges(const JobExtras& before, const JobExtras& after, JobExtras& target) {
  const JobExtras original = target;
  for (const auto& [key, value] : after.Values()) {
    // GetString gives "" for a missing key, so Has catches one added with an empty value.
    if (before.GetString(key) != value || !before.Has(key)) target.SetString(key, value);
  }
  for (const auto& [key, value] : before.Values()) {
    if (!after.Has(key)) target.Remove(key);
  }
  return !(target == original);
}

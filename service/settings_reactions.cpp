/*
 * Binds the reactions a settings change can call for to the service's own functions, as lambdas
 * without captures that get the service by reference at each call.
 */
#include "apply/plan.h"
#include "service/batch.h"
#include "service/lifecycle.h"
#include "service/live_watch.h"
#include "service/merge.h"
#include "service/settings_change.h"

namespace kestu::service {

SettingsReactions settings_reactions() {
  return {
      .drop_reviewed_plans = [](ScanService& svc) { apply::drop_reviewed_plans(svc.apply); },
      .set_live_watch = [](ScanService& svc, bool on) { set_live_watch(svc, on); },
      .start_area_scan =
          [](ScanService& svc) {
            // The weak self reference is locked before the scan starts; once it has expired,
            // nothing is started.
            if (auto self = svc.self_ref.snapshot().lock()) {
              start_scan(self, ScanScope{}, batch_channel(svc), Trigger::area_changed);
            }
          },
      .start_merge =
          [](ScanService& svc) {
            // The copied pointer keeps the service alive until the detached merge ends.
            if (auto self = svc.self_ref.snapshot().lock()) spawn_detached([self] { merge_results(self); });
          },
      .spawn_report =
          [](ScanService& svc) {
            if (auto self = svc.self_ref.snapshot().lock()) spawn_report_after_scan(self);
          },
  };
}

}  // namespace kestu::service

// The command bodies, as register_commands lists them (internal to commands/).
#pragma once

#include "apply/plan.h"
#include "commands/dispatcher.h"

namespace kestu::commands::bodies {

// The text without ASCII white space at both ends. Pure.
std::string trim_blanks(std::string_view text);

// A reviewed plan as the page reads it: compact JSON, members in a fixed order.
// Pure.
std::string plan_json(const apply::Plan& plan);

// A channel of the window shell as the scan service's batch channel.
std::shared_ptr<service::BatchChannel> batch_channel_of(Channel channel);

Answer ui_ready(Invocation& call);
Answer index_load(Invocation& call);
Answer scan_start(Invocation& call);
Answer scan_attach(Invocation& call);
Answer scan_cancel(Invocation& call);
Answer scan_history(Invocation& call);
Answer tray_summary(Invocation& call);
Answer rules_list(Invocation& call);
Answer reports_info(Invocation& call);

Answer update_get(Invocation& call);
Answer update_check(Invocation& call);
Answer update_install(Invocation& call);
Answer tray_action(Invocation& call);
Answer folder_pick(Invocation& call);

Answer history_list(Invocation& call);
Answer history_notice(Invocation& call);
Answer auto_free_preview(Invocation& call);
Answer settings_get(Invocation& call);
Answer settings_set(Invocation& call);

Answer undo(Invocation& call);
Answer quarantine_free(Invocation& call);
Answer reports_delete(Invocation& call);
Answer feedback_send(Invocation& call);
Answer feedback_context(Invocation& call);
Answer reports_shown(Invocation& call);

Answer icons_get(Invocation& call);
Answer plan_apply(Invocation& call);
Answer organizer_preview(Invocation& call);
Answer organizer_plan(Invocation& call);
Answer plan_build(Invocation& call);

// The body of a command whose work is not in this build: it decodes nothing and
// answers unavailable_text.
Answer unavailable(Invocation& call);

}  // namespace kestu::commands::bodies

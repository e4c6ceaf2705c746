// One window's web view: serving the bundle, the navigation lock, IPC calls
// from the page, channels and events to it, and script dialogs.
#include <charconv>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/shell/bridge.h"
#include "platform/shell/gl_renderer.h"
#include "platform/shell/navigation.h"
#include "platform/shell/script_text.h"
#include "platform/shell/shell_internal.h"

namespace kestu::platform::shell {

namespace {

constexpr std::string_view listen_key = "plugin:event|listen";
constexpr std::string_view unlisten_key = "plugin:event|unlisten";
constexpr std::string_view drag_key = "plugin:window|start_dragging";

// ---- the bundle scheme ----------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr std::string_view body = "Not found";
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(body.data(), body.size(), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), body.size()));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_bundle(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !is_bundle_uri(uri) || !raw_path || !impl->options.bundle.find) return finish_not_found(request);
  std::string_view path = raw_path;
  if (path.empty() || path == "/") path = "/index.html";
  const std::optional<Asset> asset = impl->options.bundle.find(path);
  if (!asset) return finish_not_found(request);

  // The bytes live as long as the shell: no copy.
  GBytes* bytes = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  const std::string& policy = impl->options.bundle.content_security_policy;
  if (asset->content_type.starts_with("text/html") && !policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- answers to the page ----------------------------------------------------

// The WebKit side of one call's reply; released on the main thread.
struct ScriptReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~ScriptReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  std::shared_ptr<ScriptReply> target(new ScriptReply{reply, context},
                                      [](ScriptReply* r) { post_to_main([r] { delete r; }); });
  return Reply([target](Answer answer) {
    std::string tagged = answer ? "1" + *answer : "0" + answer.error();
    post_to_main([target, tagged = std::move(tagged)] {
      GCharPtr valid(g_utf8_make_valid(tagged.data(), static_cast<gssize>(tagged.size())));
      GObjectPtr<JSCValue> value(jsc_value_new_string(target->context, valid.get()));
      webkit_script_message_reply_return_value(target->reply, value.get());
    });
  });
}

// ---- channels ---------------------------------------------------------------

// The queue of one channel: filled by any thread, handed to the page by the
// main thread. One script is in the page at a time: the next leaves when the
// page has run the one before, with what waited meanwhile, up to
// max_script_bytes (always at least one message). A fast sender so never piles
// scripts up in the web process, where they would run back to back and hold
// off its frames. Ends the page's channel when dropped.
constexpr std::size_t max_script_bytes = 256 * 1024;

struct ChannelPipe {
  ChannelPipe(std::shared_ptr<ViewSlot> s, std::uint64_t g, std::uint64_t i)
      : slot(std::move(s)), generation(g), id(i) {}
  ChannelPipe(const ChannelPipe&) = delete;
  ChannelPipe& operator=(const ChannelPipe&) = delete;
  ~ChannelPipe() {
    const std::string script =
        std::string("window.__KESTU_IPC__.deliver(") + std::to_string(id) + ",[]," + std::to_string(next_index) + ")";
    post_to_main([slot = std::move(slot), generation = generation, script] {
      if (slot->view && slot->generation == generation)
        webkit_web_view_evaluate_javascript(slot->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
  }

  std::shared_ptr<ViewSlot> slot;  // read on the main thread only
  const std::uint64_t generation;
  const std::uint64_t id;
  std::mutex mutex;                 // guards the fields below
  std::deque<std::string> waiting;  // "[index,literal]" each
  std::uint64_t next_index = 0;
  bool flush_posted = false;
  bool in_page = false;  // a script is on its way or running
};

void flush_channel(const std::shared_ptr<ChannelPipe>& pipe);

void script_ran(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<ChannelPipe>> pipe(static_cast<std::shared_ptr<ChannelPipe>*>(data));
  // The answer is not needed; an error (the page gone, the script refused) ends the wait all the same.
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  {
    std::lock_guard lock((*pipe)->mutex);
    (*pipe)->in_page = false;
  }
  flush_channel(*pipe);
}

void flush_channel(const std::shared_ptr<ChannelPipe>& pipe) {
  ViewSlot& slot = *pipe->slot;
  const bool shown = slot.view && slot.generation == pipe->generation;
  std::string batch;
  {
    std::lock_guard lock(pipe->mutex);
    pipe->flush_posted = false;
    if (!shown) pipe->waiting.clear();
    if (pipe->in_page || pipe->waiting.empty()) return;
    while (!pipe->waiting.empty() &&
           (batch.empty() || batch.size() + pipe->waiting.front().size() <= max_script_bytes)) {
      if (!batch.empty()) batch += ',';
      batch += pipe->waiting.front();
      pipe->waiting.pop_front();
    }
    pipe->in_page = true;
  }
  const std::string script =
      std::string("window.__KESTU_IPC__.deliver(") + std::to_string(pipe->id) + ",[" + batch + "],-1)";
  webkit_web_view_evaluate_javascript(slot.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, script_ran, new std::shared_ptr<ChannelPipe>(pipe));
}

Channel make_channel(std::shared_ptr<ViewSlot> slot, std::uint64_t generation, std::uint64_t id) {
  auto pipe = std::make_shared<ChannelPipe>(std::move(slot), generation, id);
  return Channel(id, [pipe](std::string json) {
    // Channel::send has checked the text; script_string cannot fail on it.
    const std::string literal = script_string(json).value_or("null");
    bool post = false;
    {
      std::lock_guard lock(pipe->mutex);
      std::string message = '[' + std::to_string(pipe->next_index++) + ',';
      message += literal;
      message += ']';
      pipe->waiting.push_back(std::move(message));
      post = !pipe->in_page && !std::exchange(pipe->flush_posted, true);
    }
    if (post) post_to_main([pipe] { flush_channel(pipe); });
  });
}

ChannelFactory channel_factory(const std::shared_ptr<ViewSlot>& slot) {
  return [slot, generation = slot->generation](std::string_view value) -> std::expected<Channel, std::string> {
    auto id = parse_channel_value(value);
    if (!id) return std::unexpected(id.error());
    return make_channel(slot, generation, *id);
  };
}

// ---- the shell's own operations -----------------------------------------------

std::string invalid_args(std::string_view key, std::string_view command, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(what);
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A string member of a parsed argument object.
std::expected<std::string, std::string> string_member(JSCValue* args, const char* key, std::string_view command) {
  if (!args || !jsc_value_is_object(args)) return std::unexpected(invalid_args(key, command, "expected an object"));
  GObjectPtr<JSCValue> member(jsc_value_object_get_property(args, key));
  if (!member || !jsc_value_is_string(member.get()))
    return std::unexpected(invalid_args(key, command, "expected a string"));
  GCharPtr text(jsc_value_to_string(member.get()));
  return std::string(text.get());
}

// A whole-number member (0 to 2^53) of a parsed argument object.
std::expected<std::uint64_t, std::string> id_member(JSCValue* args, const char* key, std::string_view command) {
  if (!args || !jsc_value_is_object(args)) return std::unexpected(invalid_args(key, command, "expected an object"));
  GObjectPtr<JSCValue> member(jsc_value_object_get_property(args, key));
  if (!member || !jsc_value_is_number(member.get()))
    return std::unexpected(invalid_args(key, command, "expected a number"));
  const double n = jsc_value_to_double(member.get());
  if (!(n >= 0) || n > 9007199254740992.0 || std::floor(n) != n)
    return std::unexpected(invalid_args(key, command, "expected a whole number"));
  return static_cast<std::uint64_t>(n);
}

Answer listen(Window& window, JSCValue* args) {
  auto event = string_member(args, "event", listen_key);
  if (!event) return std::unexpected(event.error());
  if (!valid_event_name(*event))
    return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  auto id = id_member(args, "handler", listen_key);
  if (!id) return std::unexpected(id.error());
  window.slot->listeners[*event].insert(*id);
  return std::to_string(*id);
}

Answer unlisten(Window& window, JSCValue* args) {
  auto event = string_member(args, "event", unlisten_key);
  if (!event) return std::unexpected(event.error());
  auto id = id_member(args, "eventId", unlisten_key);
  if (!id) return std::unexpected(id.error());
  auto& listeners = window.slot->listeners;
  if (auto it = listeners.find(*event); it != listeners.end()) {
    it->second.erase(*id);
    if (it->second.empty()) listeners.erase(it);
  }
  return std::string("null");
}

Answer start_dragging(Window& window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window.window);
  GdkDisplay* display = gtk_widget_get_display(window.window);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return std::unexpected("The window cannot be dragged now.");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window.window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return std::string("null");
}

// ---- signal handlers ----------------------------------------------------------

// Pages start with the memory cache on, so the files a page preloads serve its
// own requests for them. A page's scripts call in only once its modules have
// all loaded: from then on no memory cache, which would keep every image a
// long session shows.
void drop_memory_cache(Shell::Impl& impl) {
  WebKitWebContext* context = impl.context.get();
  if (webkit_web_context_get_cache_model(context) != WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER)
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* script_reply,
                    gpointer data) {
  auto& window = *static_cast<Window*>(data);
  Shell::Impl& impl = *window.shell;
  drop_memory_cache(impl);
  Reply reply = make_reply(script_reply, jsc_value_get_context(message));

  auto cmd = string_member(message, "cmd", "");
  auto args_text = string_member(message, "args", "");
  if (!cmd || !args_text) {
    reply.fail("The call could not be read.");
    return TRUE;
  }
  // The bridge reaches whatever document the view shows: only bundle pages
  // may call anything.
  const char* uri = webkit_web_view_get_uri(window.view);
  const PageOrigin origin = uri && is_bundle_uri(uri) ? PageOrigin::Bundle : PageOrigin::Outside;
  auto allowed = impl.options.permit ? impl.options.permit(window.label, *cmd, origin)
                                     : std::unexpected("Command " + *cmd + " not allowed by ACL");
  if (allowed && origin != PageOrigin::Bundle) allowed = std::unexpected("Command " + *cmd + " not allowed by ACL");
  if (!allowed) {
    reply.fail(allowed.error());
    return TRUE;
  }

  if (*cmd == listen_key || *cmd == unlisten_key) {
    GObjectPtr<JSCValue> args(jsc_value_new_from_json(jsc_value_get_context(message), args_text->c_str()));
    reply(*cmd == listen_key ? listen(window, args.get()) : unlisten(window, args.get()));
    return TRUE;
  }
  if (*cmd == drag_key) {
    reply(start_dragging(window));
    return TRUE;
  }

  Call call{window.label, *cmd, std::move(*args_text), reply, channel_factory(window.slot)};
  const Handled handled = impl.options.dispatch ? impl.options.dispatch(call) : Handled::No;
  if (handled == Handled::No) reply.fail("Command " + *cmd + " not found");
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const Navigation where =
      navigation_for_request(uri, webkit_navigation_action_is_user_gesture(action) ? Gesture::User : Gesture::Script);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && where == Navigation::Stay) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (where == Navigation::OpenOutside) (void)window.shell->open_outside(uri);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new page: channels and listeners of the old one end here.
    window.slot->generation += 1;
    window.slot->listeners.clear();
    return;
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  if (!window.shell->options.on_page_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  window.shell->options.on_page_load(window.label, uri ? uri : "",
                                     event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
}

struct DialogContext {
  WebKitScriptDialog* dialog;
};

void on_dialog_response(GtkDialog* box, gint response, gpointer data) {
  auto* context = static_cast<DialogContext*>(data);
  if (webkit_script_dialog_get_dialog_type(context->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(context->dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(context->dialog);
  webkit_script_dialog_unref(context->dialog);
  delete context;
  gtk_widget_destroy(GTK_WIDGET(box));
}

// alert() and confirm() become native message boxes (OK; OK and Cancel, true
// only for OK). Prompts and leave-page questions keep WebKit's own dialogs.
// The page or an automation session asked to close the view: the window is
// closed the way its close button closes it, so the same run events follow.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (window.window != nullptr) gtk_window_close(GTK_WINDOW(window.window));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window.window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  const char* title = gtk_window_get_title(GTK_WINDOW(window.window));
  gtk_window_set_title(GTK_WINDOW(box), title ? title : "");
  g_signal_connect(box, "response", G_CALLBACK(on_dialog_response),
                   new DialogContext{webkit_script_dialog_ref(dialog)});
  gtk_widget_show(box);
  return TRUE;
}

GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  Window* window = impl->find(impl->options.automation_window);
  return window ? GTK_WIDGET(window->view) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

void prepare_context(Shell::Impl& impl) {
  WebKitWebContext* context = impl.context.get();
  const std::string scheme(bundle_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_bundle, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (impl.options.automation == Automation::Allowed) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }
}

namespace {

// Scripts reach bundle pages only, in the top frame, before the page's own.
void add_user_script(WebKitUserContentManager* content, const std::string& source) {
  const std::string allow = std::string(bundle_root) + "*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Whether WebKit composites page layers in this process. A fresh settings
// object carries WebKit's own default policy, which is "never" when it found
// that it cannot: GDK makes no GL context (GDK_GL=disable, no usable GL), the
// DMA-BUF renderer is off (WEBKIT_DISABLE_DMABUF_RENDERER) or compositing is
// (WEBKIT_DISABLE_COMPOSITING_MODE). The software switches of gl_renderer.h
// are two of these. Asked once: WebKit decides it once per process.
bool views_can_composite() {
  static const bool answer = [] {
    GObjectPtr<WebKitSettings> defaults(webkit_settings_new());
    return webkit_settings_get_hardware_acceleration_policy(defaults.get()) !=
           WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }();
  return answer;
}

// A view transition always draws through compositing layers: WebKit's web
// process enters compositing for it even in a view that never composites.
// When the program's side has no accelerated backing store to take those
// layers (views_can_composite() false), WebKitGTK dereferences the store it
// never made and the whole program dies (SIGSEGV in libwebkit2gtk). Views
// there offer no view transitions: `document.startViewTransition` is missing
// and pages make their changes without one.
void turn_off_view_transitions(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    const std::string_view name = id ? id : "";
    if (name == "ViewTransitions" || name == "CrossDocumentViewTransitions")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

void add_start_script(Window& window, const std::string& init_script) {
  if (!init_script.empty()) add_user_script(window.content.get(), init_script);
}

void start_web_process(Window& window) {
  // Any script starts the process; it runs in the empty document a view
  // has before its first load, which no page sees.
  webkit_web_view_evaluate_javascript(window.view, "void 0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void attach_web_view(Window& window, const WindowConfig& config) {
  Shell::Impl& impl = *window.shell;
  window.content.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* content = window.content.get();
  add_user_script(content, std::string(bridge_script()));
  const std::string handler(message_handler_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   &window);

  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, compositing runs OpenGL on the processor: painting directly is far faster there.
  if (gl_renderer() == GlRenderer::Software)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!views_can_composite()) turn_off_view_transitions(settings);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, impl.options.automation == Automation::Allowed);
  window.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context.get(), "user-content-manager", content, "settings", settings,
      "is-controlled-by-automation", impl.options.automation == Automation::Allowed ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  if (config.background) {
    const GdkRGBA colour{config.background->red / 255.0, config.background->green / 255.0,
                         config.background->blue / 255.0, config.transparent ? 0.0 : config.background->alpha / 255.0};
    webkit_web_view_set_background_color(window.view, &colour);
  } else if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window.view, &clear);
  }

  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
  g_signal_connect(window.view, "close", G_CALLBACK(on_view_close), &window);
  window.slot->view = window.view;
}

void detach_web_view(Window& window) {
  if (window.view) g_signal_handlers_disconnect_by_data(window.view, &window);
  if (window.content) {
    g_signal_handlers_disconnect_by_data(window.content.get(), &window);
    const std::string handler(message_handler_name);
    webkit_user_content_manager_unregister_script_message_handler(window.content.get(), handler.c_str());
  }
  window.slot->view = nullptr;
  window.slot->listeners.clear();
}

std::expected<void, std::string> Shell::Impl::deliver_event(ViewSlot& slot, std::string_view event,
                                                            const std::string& payload) {
  auto it = slot.listeners.find(event);
  if (!slot.view || it == slot.listeners.end() || it->second.empty()) return {};
  auto name = script_string(event);
  if (!name) return std::unexpected(name.error());
  std::string ids;
  for (std::uint64_t id : it->second) {
    if (!ids.empty()) ids += ',';
    ids += std::to_string(id);
  }
  const std::string script = "window.__KESTU_IPC__.event(" + *name + ",[" + ids + "]," + payload + ")";
  webkit_web_view_evaluate_javascript(slot.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

}  // namespace kestu::platform::shell

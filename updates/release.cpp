/*
 * Asks the server for a release record and downloads an update's bytes, reporting refusals and
 * transport errors as values. fetch_release builds the endpoint, sends one capped request, parses
 * the body and lets release_from_manifest pick out the fields. download_update is a separate step
 * that counts bytes while they arrive. Neither calls same_server, so comparing the release's url
 * with the server base is up to the caller.
 */
#include "updates/release.h"

#include <fmt/format.h>

#include <atomic>

#include "core/http.h"
#include "core/json_reader.h"
#include "core/trace.h"

namespace kestu::updates {

namespace {

constexpr std::uint64_t kReleaseRecordCap = 1024 * 1024;

// Failures built here have this kind, which problem_signature_or turns into the offline problem.
UpdaterFailure other(std::string detail) { return UpdaterFailure{UpdaterFailure::Kind::other, std::move(detail)}; }

}  // namespace

// Strips as many slashes as there are; the emptiness test comes first because back() on an empty
// view is undefined.
std::string release_endpoint(std::string_view server_base, std::string_view running) {
  while (!server_base.empty() && server_base.back() == '/') server_base.remove_suffix(1);
  return fmt::format("{}/api/v1/update/linux/x86_64/{}", server_base, running);
}

std::expected<Release, UpdaterFailure> release_from_manifest(const Manifest& m) {
  if (!m.is_object()) return std::unexpected(other("the release record is not an object"));
  // None means unusable, and an empty text means an optional member was absent or null. So notes
  // null gives "", but notes 5 or url null gives none and fails the record.
  auto text = [&](const char* name, bool required) -> std::optional<std::string> {
    auto it = m.find(name);
    if (it == m.end() || it->is_null()) return required ? std::nullopt : std::optional<std::string>("");
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version", true);
  auto notes = text("notes", false);
  auto url = text("url", true);
  auto signature = text("signature", true);
  if (!version || !notes || !url || !signature) {
    return std::unexpected(other("the release record lacks a member or has one of the wrong type"));
  }
  return Release{std::move(*version), std::move(*notes), std::move(*url), std::move(*signature), m};
}

std::expected<std::optional<Release>, UpdaterFailure> fetch_release(std::string_view server_base,
                                                                    std::string_view running) {
  core::HttpRequest request;
  request.url = release_endpoint(server_base, running);
  request.headers = {{"Accept", "application/json"}};
  const core::HttpAgent agent = core::http_agent({std::chrono::seconds(15), kReleaseRecordCap});
  auto reply = agent.send(request);
  if (!reply) return std::unexpected(other(reply.error().text));
  // Success without a release, which callers can tell apart from a failed check.
  if (reply->status == 204) return std::optional<Release>{};
  if (reply->status != 200) return std::unexpected(other(fmt::format("the server answered {}", reply->status)));
  // The strict reader refuses a member given twice and text after the value;
  // the ordered tree keeps the record as it came.
  if (!core::parse_json(reply->body)) return std::unexpected(other("the release record is not JSON"));
  Manifest manifest;
  // This parser reports bad text by throwing; the catch turns that into a returned failure.
  try {
    manifest = Manifest::parse(reply->body);
  } catch (const std::exception&) {
    return std::unexpected(other("the release record is not JSON"));
  }
  auto release = release_from_manifest(manifest);
  if (!release) return std::unexpected(release.error());
  return std::optional<Release>(std::move(*release));
}

bool same_server(const std::string& server_base, const std::string& url) {
  auto a = core::url_origin(server_base);
  auto b = core::url_origin(url);
  // Both must parse: two unparsable addresses do not count as equal.
  return a && b && *a == *b;
}

Download download_update(const std::string& url, std::uint64_t limit, std::chrono::milliseconds time_limit) {
  Download out;
  std::atomic<std::uint64_t> total{0};
  auto watch = [&](std::uint64_t chunk, std::optional<std::uint64_t> announced) {
    // fetch_add answers the old value, so the chunk is added again to get the new total.
    const std::uint64_t now = total.fetch_add(chunk) + chunk;
    if (now > limit || (announced && *announced > limit)) {
      // Marks the refusal even when few bytes came. With limit 100, 500 announced and a first
      // chunk of 10, the total would stay 10 and the check after send would miss it; 101 makes it
      // show.
      total.store(limit + 1);
      return false;
    }
    return true;
  };
  // The body cap stays above the limit: the watch decides, so that a reply
  // announcing too much ends at its first chunk.
  const core::HttpAgent agent = core::http_agent({time_limit, limit + 1});
  core::HttpRequest request;
  request.url = url;
  auto reply = agent.send(request, watch);
  // Tested before the reply, so that a transfer the watch called off counts as too big, whatever
  // the agent answers for it.
  if (total.load() > limit) {
    out.outcome = Download::Outcome::too_big;
    return out;
  }
  if (!reply) {
    // The agent's own cap can also end the transfer, with the same meaning. Other errors leave the
    // outcome at its default, failed.
    if (reply.error().kind == core::HttpError::Kind::too_big) {
      out.outcome = Download::Outcome::too_big;
    } else {
      out.failure = other(reply.error().text);
    }
    return out;
  }
  if (reply->status != 200) {
    out.failure = other(fmt::format("the server answered {} to the download", reply->status));
    return out;
  }
  out.outcome = Download::Outcome::bytes;
  out.bytes = std::move(reply->body);
  return out;
}

}  // namespace kestu::updates

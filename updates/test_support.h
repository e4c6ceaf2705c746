// Test support of the update tests: a data folder, a fake installed bundle, a
// server on 127.0.0.1 that offers releases, and archives built in memory.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_http_server.h"
#include "testing/minisign_signer.h"
#include "testing/testing.h"
#include "updates/updates.h"

namespace kestu::updates::test {

namespace fs = std::filesystem;

// One entry of a test archive.
struct ArchiveEntry {
  enum class Type { file, folder, link, hard_link };
  std::string path;
  Type type = Type::file;
  std::string content;  // file: bytes; link and hard link: target
  unsigned mode = 0644;
};

// A .tar.gz of the entries, in order.
inline std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  // The write callback gets the address of this string as its user pointer and appends each block
  // to it. The string must therefore stay in place until the archive is closed.
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* data, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
        // Returning n tells libarchive that the whole block was taken; a smaller count would mean
        // a partial write.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.type) {
      case ArchiveEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header, so it must be set before archive_write_header. The data
        // written afterwards has to fit it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Type::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Type::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Type::hard_link:
        // A hard link is a regular-file entry with a link target. It gets no size and no data of
        // its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    // Folders get 0755 whatever `mode` says, since the default 0644 lacks the execute bit needed
    // to enter them.
    archive_entry_set_perm(entry, e.type == ArchiveEntry::Type::folder ? 0755 : e.mode);
    archive_write_header(a, entry);
    if (e.type == ArchiveEntry::Type::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes what the gzip filter still holds, so `out` is a complete archive only after
  // this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The program a new bundle holds: records its arguments and the passed-on
// variables into `record`, one per line.
inline std::string recorder_script(const fs::path& record) {
  // The script writes to a ".tmp" file and renames it, so whoever waits for `record` never sees
  // half of it. "${NAME-unset}" prints "unset" only for a variable that is not defined; one
  // defined as empty prints an empty value.
  return "#!/bin/sh\n{ echo \"args:$*\"; echo \"KESTU_TEST=${KESTU_TEST-unset}\"; "
         "echo \"KESTU_DATA_DIR=${KESTU_DATA_DIR-unset}\"; echo \"KESTU_TRACE=${KESTU_TRACE-unset}\"; } > '" +
         record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n";
}

// An archive of a whole new bundle "Kestu.app" whose program is `program`.
inline std::string bundle_archive(const std::string& program, const std::string& marker = "new") {
  // Folders come before the files inside them. Only the program gets 0755; the marker keeps 0644,
  // and its text tells this bundle from the installed one, whose marker says "old".
  return make_tar_gz({{"Kestu.app", ArchiveEntry::Type::folder, ""},
                      {"Kestu.app/Contents", ArchiveEntry::Type::folder, ""},
                      {"Kestu.app/Contents/MacOS", ArchiveEntry::Type::folder, ""},
                      {"Kestu.app/Contents/MacOS/kestu", ArchiveEntry::Type::file, program, 0755},
                      {"Kestu.app/Contents/marker", ArchiveEntry::Type::file, marker}});
}

// Waits until the file exists, at most `deadline`.
inline bool wait_for_file(const fs::path& path, std::chrono::milliseconds deadline) {
  // Looks every 10 ms. A file that appears by rename, as with recorder_script, is complete once it
  // is seen.
  return testing::wait_until([&] { return fs::exists(path); }, deadline, std::chrono::milliseconds(10));
}

// A world for one test: data folder, installed bundle, server, signer, clock.
struct World {
  // Members are initialised in this order, and the paths below are built from tmp, apps and
  // bundle, so those must stay above their users.
  testing::TempDir tmp;
  testing::FakeHttpServer server;
  testing::TestSigner signer;
  // Only a path: the folder is not created here, unlike Applications.
  fs::path data = tmp / "data";
  fs::path apps = tmp.mkdir("Applications");
  fs::path bundle = apps / "Kestu.app";
  fs::path exe = bundle / "Contents/MacOS/kestu";
  // A fixed clock in milliseconds that moves only when a test changes it. It is not 0, because a
  // last attempt of 0 means that no check has run yet.
  std::uint64_t now = 1'700'000'000'000;
  UpdateSettings settings{};
  std::optional<std::string> blocker;
  bool writable = true;
  std::vector<std::string> events;
  std::size_t windows = 0;
  int exit_requests = 0;
  int relaunch_preparations = 0;
  std::vector<int> ended;

  World() {
    tmp.write("Applications/Kestu.app/Contents/MacOS/kestu", "#!/bin/sh\nexit 0\n");
    tmp.write("Applications/Kestu.app/Contents/marker", "old");
  }

  // The callbacks capture this World and read its fields at each call, so a test can change
  // settings, blocker, now or writable between two checks. The World must outlive every Updates
  // built from it and must not move.
  UpdatesConfig config(std::string version = "0.3.3") {
    UpdatesConfig c;
    c.server_base = server.base_url();
    c.public_key = signer.public_key_config();
    c.data_folder = data;
    c.executable = exe;
    c.version = std::move(version);
    c.settings_provider = [this] { return settings; };
    c.restart_blocker = [this] { return blocker; };
    c.now_ms = [this] { return now; };
    // Ignores the path, so one flag answers for the folder and for the bundle alike.
    c.writable = [this](const fs::path&) { return writable; };
    return c;
  }

  UpdateHost host() {
    UpdateHost h;
    h.emit = [this](std::string_view event, std::string_view payload) {
      // Stored as the event name, a blank and the payload, in the order of emission.
      events.push_back(std::string(event) + " " + std::string(payload));
    };
    h.window_count = [this] { return windows; };
    // Counts the request and agrees to it without ending anything, so the test process goes on.
    // end_process likewise only notes the status.
    h.request_exit = [this](int) {
      ++exit_requests;
      return true;
    };
    h.before_relaunch = [this] { ++relaunch_preparations; };
    h.end_process = [this](int status) { ended.push_back(status); };
    return h;
  }

  std::shared_ptr<Updates> make(std::string version = "0.3.3") {
    return std::make_shared<Updates>(config(std::move(version)), host());
  }

  // Offers a release at the server: the record and the archive at /dl/<name>.
  void offer(const std::string& version, const std::string& bytes, const std::string& signature,
             std::string notes = "Faster scans.", std::optional<std::string> url = std::nullopt) {
    // Blanks are left out of the path: " v0.4.0" is served at /dl/v0.4.0, while the record keeps
    // the version as given.
    std::string path = "/dl/";
    for (char c : version) {
      if (c != ' ') path += c;
    }
    server.on("GET", path, testing::FakeReply::text(200, bytes));
    nlohmann::ordered_json record;
    record["version"] = version;
    record["notes"] = notes;
    // Without a given url the archive lies on the server that config() names. A test passes
    // another url to offer a download from elsewhere.
    record["url"] = url.value_or(server.base_url() + path);
    record["signature"] = signature;
    // The path holds the running version 0.3.3, which is the default of config() and make(). A
    // test that runs as another version needs its own route.
    server.on("GET", "/api/v1/update/linux/x86_64/0.3.3", testing::FakeReply::text(200, record.dump()));
  }

  // Offers `bytes` signed by the test signer for `version`.
  void offer_signed(const std::string& version, const std::string& bytes) {
    // The version goes into the trusted comment as well as the record, since verification compares
    // the two.
    offer(version, bytes, signer.signature_config(bytes, "timestamp:1 file:update version:" + version));
  }

  // Compares whole paths, so a test can show that an archive was not downloaded, or was downloaded
  // just once.
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  // For "0.4.0" this is data/updates/Kestu-0.4.0.app.tar.gz. The version must be in normal form,
  // as the update check uses it for file names.
  fs::path staged_path(const std::string& version) const {
    return data / "updates" / ("Kestu-" + version + ".app.tar.gz");
  }
};

}  // namespace kestu::updates::test

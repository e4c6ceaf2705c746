/*
 * Pins the exact text of the update record, the update info and the problem sentences. Two record
 * literals serve as both input and expected output: they are parsed, serialized and compared byte
 * for byte, so a change of member order, spacing or null handling shows up at once. Malformed and
 * partial texts then go through the same parser to fix what it accepts, and the remaining tests
 * compare built values with literal JSON and sentences. The tests share only constant text, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include "updates/updates.h"

namespace kestu::updates {
namespace {

// The layout is part of the expectation: two-space indentation, this member order and explicit
// nulls. `extra` mixes integer, negative, fraction, boolean and empty object, so a manifest that
// changed a value's type would not come back the same. The manifest keeps the server's "v0.4.0"
// while the staged version is "0.4.0".
const char* const kFullRecord = R"({
  "lastAttemptMs": 1700000000000,
  "lastResult": "failed",
  "problem": {
    "kind": "too_big",
    "message": "The update is larger than Kestu accepts (32 MB), so it was not downloaded.",
    "version": "0.4.0"
  },
  "staged": {
    "version": "0.4.0",
    "notes": "",
    "manifest": {
      "version": "v0.4.0",
      "notes": null,
      "url": "https://kestu.invalid/dl",
      "signature": "c2ln",
      "extra": [
        1,
        -2,
        2.5,
        true,
        {}
      ]
    },
    "file": "Kestu-0.4.0.app.tar.gz"
  },
  "refused": "0.3.9",
  "installing": null
})";

// Absent values are written as null rather than left out.
const char* const kEmptyRecord = R"({
  "lastAttemptMs": 0,
  "lastResult": "never",
  "problem": null,
  "staged": null,
  "refused": null,
  "installing": null
})";

TEST(UpdateRecord, FileBytesRoundTrip) {
  for (const char* text : {kFullRecord, kEmptyRecord}) {
    auto record = update_record_parse(text);
    ASSERT_TRUE(record.has_value()) << text;
    EXPECT_EQ(update_record_serialize(*record), text);
  }
  // A default-constructed record has the same text, so the defaults of the struct and this literal
  // must change together.
  EXPECT_EQ(update_record_serialize(UpdateRecord{}), kEmptyRecord);
}

TEST(UpdateRecord, ManifestKeepsTheServersOrder) {
  auto record = update_record_parse(kFullRecord);
  ASSERT_TRUE(record && record->staged);
  // A tree that sorted its keys would answer "extra" here.
  EXPECT_EQ(record->staged->manifest.begin().key(), "version");
  EXPECT_EQ(record->staged->notes, "");
  // Equality covers the message too, so the stored sentence must match the one built from the
  // macOS limit, 32 MB.
  EXPECT_EQ(record->problem, problem_too_big("0.4.0", download_limit(UpdatePlatform::mac_app)));
}

TEST(UpdateRecord, EveryMemberIsOptional) {
  auto record = update_record_parse("{}");
  ASSERT_TRUE(record.has_value());
  // Missing members leave the defaults in place.
  EXPECT_EQ(*record, UpdateRecord{});
  // An unknown member is skipped, not refused, and does not disturb the known one beside it.
  auto partial = update_record_parse(R"({"lastResult": "current", "unknown": [1, 2]})");
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->last_result, UpdateResult::current);
}

TEST(UpdateRecord, UndecodableTextsGiveNothing) {
  // One bad member refuses the whole text; the parser does not hand back a partly filled record.
  // The case without a note has a "v" in both the version and the file name: the two agree, yet
  // the staged version has to be written without it.
  const char* const cases[] = {
      R"({"problem": {"kind": "offline"}})",                                     // problem without message
      R"({"lastResult": "maybe"})",                                              // word outside the list
      R"({"problem": {"kind": "lost", "message": "m"}})",                        // kind outside the list
      R"({"lastAttemptMs": 1, "lastAttemptMs": 2})",                             // member twice
      R"({"lastAttemptMs": -1})",                                                // wrong type
      R"({"lastAttemptMs": null})",                                              // null where a number goes
      R"({"refused": 3})",                                                       // wrong type
      R"({} x)",                                                                 // text after the object
      R"([])",                                                                   // not an object
      R"({"staged": {"version": "0.4.0", "file": "Kestu-0.4.0.app.tar.gz"}})",   // no manifest
      R"({"staged": {"version": "0.4.0", "manifest": {}, "file": "../../x"}})",  // a file name not ours
      R"({"staged": {"version": "v0.4.0", "manifest": {}, "file": "Kestu-v0.4.0.app.tar.gz"}})",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(update_record_parse(text).has_value()) << text;
}

TEST(UpdateRecord, OptionalMembersInsideProblemAndStaged) {
  // Here the manifest is given as null, which is accepted, while a staged object with no manifest
  // at all is among the refused texts above.
  auto record = update_record_parse(
      R"({"problem": {"kind": "busy", "message": "m"}, "staged": {"version": "1.0.0", "manifest": null,)"
      R"( "file": "Kestu-1.0.0.app.tar.gz"}})");
  ASSERT_TRUE(record && record->problem && record->staged);
  EXPECT_EQ(record->problem->version, std::nullopt);
  EXPECT_EQ(record->staged->notes, "");
  EXPECT_TRUE(record->staged->manifest.is_null());
}

TEST(UpdateInfoJson, CompactMembersInOrder) {
  UpdateInfo info;
  info.version = "0.3.3";
  info.notes = std::string(kRunningNotes);
  // Unlike the record, this form has no whitespace, and `ready` and `problem` still appear as null
  // when unset.
  EXPECT_EQ(update_info_serialize(info),
            R"({"configured":false,"version":"0.3.3","notes":"Some improvements and bug fixes.","phase":"idle",)"
            R"("lastCheckMs":0,"result":"never","ready":null,"problem":null})");
  info.configured = true;
  info.phase = UpdatePhase::downloading;
  info.last_check_ms = 12;
  info.result = UpdateResult::failed;
  info.ready = UpdateInfo::Ready{"0.4.0", ""};
  info.problem = problem_offline();
  // The offline problem names no version, so its `version` is written as null inside the object.
  EXPECT_EQ(update_info_serialize(info),
            R"({"configured":true,"version":"0.3.3","notes":"Some improvements and bug fixes.",)"
            R"("phase":"downloading","lastCheckMs":12,"result":"failed","ready":{"version":"0.4.0","notes":""},)"
            R"("problem":{"kind":"offline","message":"Kestu could not reach its server to check. It tries again )"
            R"(the next time it opens, or tomorrow.","version":null}})");
}

TEST(ProblemSentences, EachKindItsSentence) {
  struct Case {
    Problem problem;
    ProblemKind kind;
    // None where the problem is not about a particular version, as with busy.
    std::optional<std::string> version;
    const char* message;
  };
  // Sizes are given in bytes and shown in units of 1,048,576: 33,554,432 becomes 32 MB, and 10 *
  // 1,048,576 + 5 becomes 10 MB, the odd 5 bytes being dropped.
  const Case cases[] = {
      {problem_other_host("0.4.0"), ProblemKind::other_host, "0.4.0",
       "The update pointed to another server, so Kestu refused it."},
      {problem_too_big("0.4.0", 33'554'432), ProblemKind::too_big, "0.4.0",
       "The update is larger than Kestu accepts (32 MB), so it was not downloaded."},
      {problem_signature("", "0.3.3"), ProblemKind::signature, "",
       "The update's signature does not match Kestu's key. Nothing was installed; Kestu 0.3.3 stays."},
      {problem_space("0.4.0", 10 * 1048576 + 5), ProblemKind::space, "0.4.0",
       "Kestu 0.4.0 is out, but there is not enough free space to install it: 64 MB needed, 10 MB free."},
      {problem_place("0.4.0"), ProblemKind::place, "0.4.0",
       "Kestu 0.4.0 is out. Move Kestu to Applications to update."},
      {problem_not_writable("0.4.0"), ProblemKind::not_writable, "0.4.0",
       "Kestu 0.4.0 is out, but this account may not change the folder Kestu is in. Download it from the website."},
      {problem_not_bundle("0.4.0", UpdatePlatform::mac_app), ProblemKind::not_bundle, "0.4.0",
       "Kestu 0.4.0 is out. This copy is a development run and cannot update itself."},
      {problem_install("0.4.0", "0.3.3"), ProblemKind::install, "0.4.0",
       "The update to 0.4.0 could not be installed. Kestu 0.3.3 stays."},
      {problem_did_not_take("0.4.0"), ProblemKind::did_not_take, "0.4.0",
       "The update to 0.4.0 did not take. Download it from the website."},
      {problem_busy("No update is waiting."), ProblemKind::busy, std::nullopt, "No update is waiting."},
  };
  // The expected sentence is printed with the first two checks because a kind or version alone
  // would not tell which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(c.problem.kind, c.kind) << c.message;
    EXPECT_EQ(c.problem.version, c.version) << c.message;
    EXPECT_EQ(c.problem.message, c.message);
  }
}

TEST(ProblemSentences, SignatureOrOffline) {
  const UpdaterFailure signature{UpdaterFailure::Kind::signature, "x"};
  const UpdaterFailure other{UpdaterFailure::Kind::other, "x"};
  // Only the failure's kind decides the sentence. The signature kind keeps both versions; the
  // other kind falls back to the offline problem, which drops them, and the detail "x" shows up in
  // neither.
  EXPECT_EQ(problem_signature_or(signature, "0.4.0", "0.3.3"), problem_signature("0.4.0", "0.3.3"));
  EXPECT_EQ(problem_signature_or(other, "0.4.0", "0.3.3"), problem_offline());
}

}  // namespace
}  // namespace kestu::updates

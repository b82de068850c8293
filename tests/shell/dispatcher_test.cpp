/*
 * Tests the command dispatcher from its table of names up to replies given under a stalled
 * network. Most tests go through the fixture's call(), which finds a command, parses its arguments
 * and runs it directly, and then use sent() to see what reached the engine's channel. The others
 * build a Dispatcher and collect replies in callbacks that arrive on its threads, so they wait for
 * them before judging. Fixture state lasts for one test, including messages left on the channel,
 * which a test must drain before it looks for the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "audio/app_state.h"
#include "model/settings_store.h"
#include "online/online_fixtures.h"
#include "shell/dispatcher.h"
#include "shell/reply_log.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using testing::FakeApp;
using testing::ReplyLog;

struct DispatcherTest : ::testing::Test {
  testing::TempHome home;  // settings and cassettes written by the workers land here
  std::pair<AppState, EngineHandles> pair = make_app_state();
  // Refers into pair, so it has to be declared after it. Commands get this state, while
  // pair.second keeps the receiving end of the same channel for sent().
  AppState& state = pair.first;
  FakeApp app;

  // Runs a command without a Dispatcher. An unknown name comes back as an error reply with the
  // same text command_not_found gives, so a mistyped name in a test shows up as a failed reply and
  // not as a null dereference.
  Reply call(std::string_view name, const char* args = "{}") {
    const CommandSpec* spec = find_command(name);
    if (!spec) return fail(command_not_found(name));
    return run_command(*spec, Json::parse(args), app, state);
  }
  // Takes one message off the channel without waiting, or gives an empty optional when there is
  // none. Each call consumes, so a test has to keep the result if it needs it twice.
  std::optional<PlayerCmd> sent() { return pair.second.rx.try_recv(); }
};

// One expected line of the command table. The order of args counts as much as their content,
// because the first key that fails to convert decides the error text.
struct Row {
  std::string_view name;
  std::vector<ArgSpec> args;
  Runs runs;
};

// The whole command surface as the front end relies on it: every name, its
// argument keys with their kinds in conversion order, and where it runs.
std::vector<Row> expected_rows() {
  using enum ArgKind;
  using enum Runs;
  // Keys are spelled as the caller sends them, camel case included, such as queueGen and
  // cassetteLen. A kind starting with Opt lets the key be missing or null; the other kinds make it
  // required.
  return {
      {"play", {}, Main},
      {"pause", {}, Main},
      {"stop", {}, Main},
      {"next_track", {}, Main},
      {"prev_track", {}, Main},
      {"play_index", {{"index", U64}}, Main},
      {"seek", {{"secs", F64}}, Main},
      {"set_volume", {{"value", F32}}, Main},
      {"set_shuffle", {{"value", Bool}}, Main},
      {"set_repeat", {{"mode", U8}}, Main},
      {"set_tape_mode", {{"realistic", Bool}}, Main},
      {"flip_side", {{"mirror", Bool}}, Main},
      {"rescan_meta", {}, Main},
      {"play_radio", {{"url", Text}, {"name", Text}}, Main},
      {"load_queue", {{"paths", TextList}, {"start", U64}}, Main},
      {"enqueue", {{"paths", TextList}}, Main},
      {"toggle_record", {}, Main},
      {"insert_cassette", {{"name", Text}}, Main},
      {"set_eq", {{"bands", NumberList}, {"on", Bool}}, Main},
      {"status", {{"queueGen", OptU64}}, Main},
      {"viz", {}, Main},
      {"read_tags", {{"path", Text}}, Main},
      {"write_tags", {{"data", Record}}, Main},
      {"image_data_uri", {{"path", Text}}, Main},
      {"fetch_cover_data", {{"url", Text}}, Task},
      {"scan_audio_dir", {{"dir", Text}}, Main},
      {"open_url", {{"url", Text}}, Main},
      {"debug_log", {{"msg", Text}}, Main},
      {"reset_input_region", {}, Main},
      {"ytgrab_enabled", {}, Main},
      {"yt_grab", {{"url", Text}}, Main},
      {"toggle_panel", {{"name", Text}}, Task},
      {"open_panel", {{"name", Text}}, Task},
      {"load_settings", {}, Main},
      {"save_settings", {{"settings", Record}}, Main},
      {"restore_session",
       {{"paths", TextList}, {"index", I64}, {"pos", F64}, {"cassette", OptText}, {"cassetteLen", U32}},
       Main},
      {"quit", {}, Main},
      {"now_playing_config", {}, Main},
      {"set_now_playing_config", {{"cfg", Record}}, Main},
      {"open_obs_dir", {}, Main},
      {"list_cassettes", {}, Main},
      {"read_cassette", {{"name", Text}}, Main},
      {"create_cassette", {{"name", Text}, {"lengthMin", U32}, {"color", Text}, {"design", Text}}, Main},
      {"save_cassette", {{"name", Text}, {"paths", TextList}, {"lengthMin", U32}}, Main},
      {"load_cassette", {{"name", Text}, {"start", U64}, {"side", OptU8}}, Main},
      {"add_to_cassette", {{"name", Text}, {"paths", TextList}, {"side", U8}}, Main},
      {"fill_cassette", {{"name", Text}, {"paths", TextList}}, Main},
      {"remove_track", {{"name", Text}, {"index", U64}, {"side", U8}}, Main},
      {"move_track", {{"name", Text}, {"from", U64}, {"to", U64}, {"side", U8}}, Main},
      {"move_track_side", {{"name", Text}, {"fromSide", U8}, {"from", U64}, {"toSide", U8}, {"to", U64}}, Main},
      {"resync_cassette", {{"name", Text}}, Main},
      {"update_cassette",
       {{"oldName", Text}, {"name", Text}, {"lengthMin", U32}, {"color", Text}, {"design", Text}},
       Main},
      {"delete_cassette", {{"name", Text}}, Main},
      {"export_cassette", {{"name", Text}, {"dest", Text}}, Main},
      {"import_cassette", {{"src", Text}}, Main},
      {"export_library", {{"dest", Text}}, Main},
      {"import_library", {{"src", Text}}, Main},
      {"connect_account", {}, Task},
      {"account_status", {{"ask", OptText}}, Task},
      {"my_covers", {}, Task},
      {"disconnect_account", {}, Main},
      {"report_stats", {}, Task},
      {"check_update", {}, Task},
      {"download_update", {{"url", Text}}, Task},
      {"update_progress", {}, Main},
      {"update_platform", {}, Main},
      {"update_installable", {}, Main},
      {"app_version", {}, Main},
      {"restart_app", {}, Main},
      {"search_covers", {{"query", Text}}, Task},
      {"radio_countries", {}, Task},
      {"radio_languages", {}, Task},
      {"radio_stations", {{"country", Text}, {"language", Text}, {"search", Text}}, Task},
  };
}

TEST(CommandTable, EveryRowHasItsKeysKindsOrderAndThread) {
  const std::vector<Row> rows = expected_rows();
  // Checked against a written number first, so a row dropped from both this list and the table is
  // still noticed.
  ASSERT_EQ(rows.size(), 73u);
  std::set<std::string_view> names;
  for (const Row& row : rows) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;  // the expectation itself names each once
    const CommandSpec* spec = find_command(row.name);
    ASSERT_NE(spec, nullptr) << row.name;
    EXPECT_EQ(spec->runs, row.runs) << row.name;
    // Must hold before the loop below, which indexes both lists with the same i.
    ASSERT_EQ(spec->args.size(), row.args.size()) << row.name;
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      EXPECT_EQ(spec->args[i].key, row.args[i].key) << row.name << " argument " << i;
      EXPECT_EQ(spec->args[i].kind, row.args[i].kind) << row.name << " argument " << i;
    }
  }
  // Nothing beyond the expected rows, and each command found under its own name.
  ASSERT_EQ(command_table().size(), rows.size());
  // The reverse direction: the loop above proves that expected names exist, this one that no other
  // name does.
  for (const CommandSpec& spec : command_table()) {
    EXPECT_TRUE(names.contains(spec.name)) << spec.name;
    // Compares addresses: the lookup has to return the table's own entry, not a second one of the
    // same name.
    EXPECT_EQ(find_command(spec.name), &spec);
    // No command name has one of these lengths: reset_input_region has 18 characters and
    // set_now_playing_config 22, with nothing in between. A new command of 17, 19, 20 or 21
    // characters fails here even when its row is added above.
    for (auto len : {17u, 19u, 20u, 21u}) EXPECT_NE(spec.name.size(), len) << spec.name;
  }
}

// Covers the ways a lookup could be too lenient: other case, a trailing space or newline, a mere
// prefix such as "stat", and the empty name.
TEST(CommandTable, NamesMatchOnlyExactly) {
  for (const char* name : {"Status", "status ", "stat", "", "STATUS", "status\n", "aaaaaaaaaaaaaaaaa"})
    EXPECT_EQ(find_command(name), nullptr) << name;
  EXPECT_EQ(command_not_found("Status"), "Command Status not found");
}

// Holds pointers to string literals, which live as long as the program, so the cases can be copied
// into the test registry without owning any text.
struct ArgCase {
  const char* command;
  const char* args;
  const char* error;
};

// Joins the fixture with a parameter, so each case runs as a test of its own with a fresh state
// and an empty channel.
class ArgumentErrors : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

// The whole error text is compared, and the channel must stay empty: arguments are converted
// before anything is sent, so a bad one leaves the engine untouched.
TEST_P(ArgumentErrors, GiveTheExactTextAndSendNothing) {
  const ArgCase& c = GetParam();
  Reply reply = call(c.command, c.args);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), c.error);
  EXPECT_FALSE(sent().has_value());
}

// Two wordings are told apart. A number of the right type but out of range is an "invalid value",
// like -1 for u64 or 256 for u8, whose largest value is 255; anything of another type is an
// "invalid type", like 2.5 for u64. In a list the faulty element is named, not the list. The
// restore_session case leaves out the optional cassette, and conversion still goes on to
// cassetteLen. A wrong optional value is reported with its plain kind, u64 or u8.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        ArgCase{"play_index", R"({"index":-1})",
                "invalid args `index` for command `play_index`: invalid value: integer `-1`, expected u64"},
        ArgCase{"play_index", R"({"index":2.5})",
                "invalid args `index` for command `play_index`: invalid type: floating point `2.5`, expected u64"},
        ArgCase{"play_index", "{}",
                "invalid args `index` for command `play_index`: command play_index missing required key index"},
        ArgCase{"set_shuffle", R"({"value":"yes"})",
                "invalid args `value` for command `set_shuffle`: invalid type: string \"yes\", expected a boolean"},
        ArgCase{"set_repeat", R"({"mode":256})",
                "invalid args `mode` for command `set_repeat`: invalid value: integer `256`, expected u8"},
        ArgCase{"radio_stations", R"({"country":"","language":""})",
                "invalid args `search` for command `radio_stations`: command radio_stations missing required key search"},
        ArgCase{"play_radio", R"({"url":5})",
                "invalid args `url` for command `play_radio`: invalid type: integer `5`, expected a string"},
        ArgCase{"load_queue", R"({"paths":"a.mp3","start":0})",
                "invalid args `paths` for command `load_queue`: invalid type: string \"a.mp3\", expected a sequence"},
        ArgCase{"load_queue", R"({"paths":["a",null],"start":0})",
                "invalid args `paths` for command `load_queue`: invalid type: null, expected a string"},
        ArgCase{"seek", R"({"secs":null})", "invalid args `secs` for command `seek`: invalid type: null, expected f64"},
        ArgCase{"set_eq", R"({"bands":[1,"x"],"on":true})",
                "invalid args `bands` for command `set_eq`: invalid type: string \"x\", expected f32"},
        ArgCase{"restore_session", R"({"paths":[],"index":1,"pos":0,"cassetteLen":-3})",
                "invalid args `cassetteLen` for command `restore_session`: invalid value: integer `-3`, expected u32"},
        ArgCase{"load_cassette", R"({"name":"x","start":0,"side":{}})",
                "invalid args `side` for command `load_cassette`: invalid type: map, expected u8"},
        ArgCase{"flip_side", R"({"mirror":[]})",
                "invalid args `mirror` for command `flip_side`: invalid type: sequence, expected a boolean"},
        ArgCase{"status", R"({"queueGen":-1})",
                "invalid args `queueGen` for command `status`: invalid value: integer `-1`, expected u64"},
        ArgCase{"status", R"({"queueGen":"3"})",
                "invalid args `queueGen` for command `status`: invalid type: string \"3\", expected u64"}));

// Two things are wrong here, url has the wrong type and name is missing. Only url is reported, as
// it comes first in the command's row.
TEST_F(DispatcherTest, FirstFailingKeyDecides) {
  Reply reply = call("play_radio", R"({"url":false})");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "invalid args `url` for command `play_radio`: invalid type: boolean `false`, expected a string");
}

TEST_F(DispatcherTest, SendersPutOneMessageOnTheChannel) {
  // The keys app and state belong to no argument of set_volume and are ignored. The integer 1 is
  // accepted for an f32 and arrives as 1.0.
  ASSERT_TRUE(call("set_volume", R"({"value":1,"app":1,"state":2})"));
  auto msg = sent();
  // The optional is tested first; dereferencing an empty one to ask for its alternative would be
  // undefined behaviour.
  ASSERT_TRUE(msg && std::holds_alternative<cmd::SetVolume>(*msg));
  EXPECT_EQ(std::get<cmd::SetVolume>(*msg).value, 1.0f);

  ASSERT_TRUE(call("play_radio", R"({"url":"http://r","name":"R"})"));
  msg = sent();
  ASSERT_TRUE(msg && std::holds_alternative<cmd::PlayRadio>(*msg));
  EXPECT_EQ(std::get<cmd::PlayRadio>(*msg).name, "R");

  Reply queued = call("load_queue", R"({"paths":[],"start":0})");
  ASSERT_TRUE(queued);
  // Still 0.8 although 1 was sent above: that message was only put on the channel, where the test
  // took it off. The comparison is with the double 0.8, so a float simply widened to
  // 0.800000011920929 would not match.
  EXPECT_EQ((*queued)["volume"], Json::parse("0.8"));
  msg = sent();
  ASSERT_TRUE(msg && std::holds_alternative<cmd::LoadQueue>(*msg));
  EXPECT_TRUE(std::get<cmd::LoadQueue>(*msg).paths.empty());
}

TEST_F(DispatcherTest, SetEqClampsAndPadsToTenBands) {
  // Each band is limited to -12 to 12, so 20 becomes 12, -30 becomes -12 and 3 stays. Seven zeros
  // then fill the list up to ten.
  ASSERT_TRUE(call("set_eq", R"({"bands":[20,-30,3],"on":true})"));
  // The generation goes up by one with each set_eq, from 0 to 1 here and to 2 after the second
  // call below, even though that one switches the equalizer off.
  EXPECT_EQ(state.eq_gen->load(), 1u);
  PlayerStatus s = status_snapshot(state);
  EXPECT_EQ(s.eq, (std::vector<float>{12, -12, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(s.eq_on);
  // Twelve bands come in and ten are kept, so a longer list is cut and not refused.
  ASSERT_TRUE(call("set_eq", R"({"bands":[1,1,1,1,1,1,1,1,1,1,1,1],"on":false})"));
  EXPECT_EQ(status_snapshot(state).eq.size(), 10u);
  EXPECT_EQ(state.eq_gen->load(), 2u);
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeMissingOrNull) {
  // Missing and null optional keys both convert and reach the worker with none.
  Reply created = call("create_cassette", R"({"name":"x","lengthMin":60,"color":"","design":""})");
  // load_cassette below needs a cassette named x to open. It is written under the fixture's
  // temporary home.
  ASSERT_TRUE(created) << created.error();
  for (const char* args : {R"({"name":"x","start":0})", R"({"name":"x","start":0,"side":null})"}) {
    Reply reply = call("load_cassette", args);
    ASSERT_TRUE(reply) << args << ": " << reply.error();
    EXPECT_EQ(*reply, Json(nullptr));
    auto msg = sent();
    ASSERT_TRUE(msg && std::holds_alternative<cmd::LoadCassette>(*msg)) << args;
    EXPECT_FALSE(std::get<cmd::LoadCassette>(*msg).on_b) << args;  // no side: side A
    // Drains whatever else the command sent. Otherwise the next pass would take a leftover for the
    // first message of its own call.
    while (sent()) {
    }
  }
  // The two forms differ only in cassette, once missing and once null, and must produce the same
  // message.
  for (const char* args : {R"({"paths":["/a.mp3"],"index":0,"pos":2,"cassetteLen":0})",
                           R"({"paths":["/a.mp3"],"index":0,"pos":2,"cassette":null,"cassetteLen":0})"}) {
    Reply reply = call("restore_session", args);
    ASSERT_TRUE(reply) << args << ": " << reply.error();
    auto msg = sent();
    ASSERT_TRUE(msg && std::holds_alternative<cmd::RestoreQueue>(*msg)) << args;  // no cassette: a plain queue
    EXPECT_EQ(std::get<cmd::RestoreQueue>(*msg).pos, 2.0) << args;
    // Emptied for the same reason as above: the second pass must see its own message first.
    while (sent()) {
    }
  }
}

TEST_F(DispatcherTest, ArgumentsNestedPastTheLimitAreRefusedAtAnyDepth) {
  // A record argument is an object holding the nest under a key its reader
  // skips: `levels` containers in all.
  auto args_with = [](std::string_view key, std::size_t levels) {
    // The record itself is the first level, so levels - 1 arrays go inside it: 129 levels are one
    // object around 128 arrays.
    Json record = Json::object();
    record["unknown"] = testing::nested_arrays(levels - 1);
    Json args = Json::object();
    args[std::string(key)] = std::move(record);
    return args;
  };
  struct Case {
    const char* command;
    const char* key;
  };
  // These three commands take a record, the argument kind that can hold nested containers under
  // keys unknown to its reader.
  for (const Case& c : {Case{"save_settings", "settings"}, Case{"write_tags", "data"},
                        Case{"set_now_playing_config", "cfg"}}) {
    const std::string refused =
        std::string("invalid args `") + c.key + "` for command `" + c.command + "`: recursion limit exceeded";
    // 129 is the first depth past the limit of 128. A million shows that the check itself copes
    // with any depth; code that recursed to the bottom before refusing would risk running out of
    // stack.
    for (std::size_t levels : {129u, 1'000'000u}) {
      // Calls run_command directly because the arguments are built as values; call() takes text
      // and would have to parse the nest first.
      Reply reply = run_command(*find_command(c.command), args_with(c.key, levels), app, state);
      ASSERT_FALSE(reply) << c.command << " " << levels;
      EXPECT_EQ(reply.error(), refused) << levels;
    }
    Reply at_limit = run_command(*find_command(c.command), args_with(c.key, 128), app, state);
    // At exactly 128 levels a command may still fail for reasons of its own, such as a record
    // lacking what it needs. Only the recursion error is ruled out.
    if (!at_limit) {
      EXPECT_EQ(at_limit.error().find("recursion"), std::string::npos) << at_limit.error();
    }
  }
  // Keys no command reads may nest as deep as they like.
  Json args = Json::object();
  // The limit applies to arguments that are read. status has no key named ignored, so even a
  // million levels under it do no harm.
  args["ignored"] = testing::nested_arrays(1'000'000);
  EXPECT_TRUE(run_command(*find_command("status"), args, app, state));
}

TEST_F(DispatcherTest, TrivialCommandsAnswerTheirFixedValues) {
  // Dereferencing the reply relies on success; the last three lines ask for error() instead and
  // rely on failure.
  EXPECT_EQ(*call("ytgrab_enabled"), Json(false));
  EXPECT_EQ(*call("reset_input_region"), Json(nullptr));
  EXPECT_EQ(*call("app_version"), Json("0.10.3"));
  EXPECT_EQ(*call("update_platform"), Json("linux"));
  EXPECT_EQ(call("yt_grab", R"({"url":"x"})").error(), "YT grab is not available in this build");
  // The scheme is compared with its case, so HTTPS in capitals is refused just like ftp.
  EXPECT_EQ(call("open_url", R"({"url":"HTTPS://x"})").error(), "invalid url");
  EXPECT_EQ(call("open_url", R"({"url":"ftp://x"})").error(), "invalid url");
}

TEST_F(DispatcherTest, InvokeRunsMainCommandsInArrivalOrder) {
  Dispatcher dispatcher(app, state);
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) {
    // The callback runs on another thread and touches order and cv by reference, hence the lock
    // around push_back. i is captured by value, since the loop has moved on by the time the reply
    // comes.
    EXPECT_TRUE(dispatcher.invoke("set_volume", Json{{"value", i}}, [&, i](Reply r) {
      std::lock_guard lock(m);
      order.push_back(i);
      cv.notify_one();
    }));
  }
  // For an unknown name invoke returns false and drops the callback, so a caller has to report the
  // error itself and must not wait for a reply.
  EXPECT_FALSE(dispatcher.invoke("nope", Json::object(), [](Reply) { FAIL(); }));
  std::unique_lock lock(m);
  // The predicate covers replies that arrived before the wait began, whose notifications nobody
  // was waiting for. If some are missing after five seconds, the test stops before indexing order.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return order.size() == 20; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(DispatcherTest, TextRepliesAreTheValuesCompactTextWithStatusWrittenByTheEngine) {
  TrackInfo track;
  // Quotes and a non-ASCII letter make the two ways of writing text prove that they escape alike.
  track.title = "Señal \"uno\"";
  track.path = "/music/a.flac";
  track.duration = 61.5;
  set_queue(*state.player_status, {track, track});
  auto text = [&](std::string_view name, const char* args = "{}") {
    return run_command_text(*find_command(name), Json::parse(args), app, state);
  };
  // status has a writer of its own that goes straight to text. The next line holds it to the same
  // bytes as the value's compact dump, so a field added to one must be added to the other.
  EXPECT_NE(text_worker(*find_command("status")), nullptr);
  EXPECT_EQ(*text("status"), dump_compact(*call("status")));
  EXPECT_EQ(*text("app_version"), R"("0.10.3")");
  EXPECT_EQ(*text("reset_input_region"), "null");
  // Without the required value both paths fail, and with the same words: argument errors do not
  // depend on the form of the reply.
  EXPECT_EQ(text("set_volume").error(), call("set_volume").error());
  EXPECT_EQ(text("open_url", R"({"url":"ftp://x"})").error(), "invalid url");

  Dispatcher dispatcher(app, state);
  std::promise<TextReply> reply;
  ASSERT_TRUE(dispatcher.invoke_text("status", Json::object(), [&](TextReply r) { reply.set_value(std::move(r)); }));
  // get() blocks until the callback has set the promise, so the text is complete before it is
  // compared.
  EXPECT_EQ(*reply.get_future().get(), dump_compact(*call("status")));
  EXPECT_FALSE(dispatcher.invoke_text("nope", Json::object(), [](TextReply) { FAIL(); }));
}

TEST_F(DispatcherTest, StatusLeavesOutAQueueTheCallerHoldsAlready) {
  auto text = [&](const char* args) { return *run_command_text(*find_command("status"), Json::parse(args), app, state); };
  auto json = [&](const char* args) { return *call("status", args); };
  TrackInfo track;
  track.title = "Uno";
  track.path = "/music/a.flac";

  // A plain status keeps its 24 keys, the queue whole, whatever the generation.
  set_queue(*state.player_status, {track, track});
  // Kept as the reference for the rest of the test: later replies are reduced to this form and
  // compared with it.
  Json plain = json("{}");
  EXPECT_EQ(plain.size(), 24u);
  EXPECT_FALSE(plain.contains("queue_gen"));
  EXPECT_EQ(plain["queue"].size(), 2u);
  EXPECT_EQ(json(R"({"queueGen":null})"), plain);
  EXPECT_EQ(text("{}"), dump_compact(plain));

  // Asks with a number only to learn the current generation, which a plain status does not show.
  const std::uint64_t gen = json(R"({"queueGen":0})")["queue_gen"].get<std::uint64_t>();
  struct Case {
    std::uint64_t held;
    bool queue_sent;
  };
  // Only an equal generation leaves the queue out. One behind and one ahead both get it whole, so
  // the test is for equality and not for age.
  for (const Case& c : {Case{gen, false}, Case{gen - 1, true}, Case{gen + 1, true}}) {
    const std::string args = R"({"queueGen":)" + std::to_string(c.held) + "}";
    Json reply = json(args.c_str());
    SCOPED_TRACE(args);
    // The record's keys in their order, then the generation.
    EXPECT_EQ(reply.size(), 25u);
    // Relies on Json keeping its keys in insertion order; the generation is appended after the
    // record's own 24 keys.
    EXPECT_EQ(std::prev(reply.end()).key(), "queue_gen");
    EXPECT_EQ(reply["queue_gen"], gen);
    EXPECT_EQ(reply["queue"].is_null(), !c.queue_sent);
    if (c.queue_sent) { EXPECT_EQ(reply["queue"], plain["queue"]); }
    // Undoes the two permitted differences, the added generation and the possibly null queue.
    // Whatever remains must equal the plain status.
    Json without_gen = reply;
    without_gen.erase("queue_gen");
    without_gen["queue"] = plain["queue"];
    EXPECT_EQ(without_gen, plain);
    EXPECT_EQ(text(args.c_str()), dump_compact(reply));
  }

  // The same tracks published again are no change; other tracks are.
  set_queue(*state.player_status, {track, track});
  // The generation follows the content of the queue, not the number of set_queue calls, so callers
  // keep their copy when the same tracks are published again.
  EXPECT_EQ(json("{\"queueGen\":0}")["queue_gen"], gen);
  track.title = "Dos";
  set_queue(*state.player_status, {track, track});
  // The caller still holds the old generation, so the reply must bring the new one together with
  // the changed queue.
  Json changed = json(("{\"queueGen\":" + std::to_string(gen) + "}").c_str());
  EXPECT_GT(changed["queue_gen"].get<std::uint64_t>(), gen);
  EXPECT_EQ(changed["queue"][0]["title"], "Dos");
}

// A web service that holds every request until it is released.
struct StalledService {
  std::promise<void> release_promise;
  // A shared_future lets handlers on several threads wait for the same release. It has to be
  // declared before server, whose handler reads it; being destroyed in reverse order, the server
  // goes first.
  std::shared_future<void> released = release_promise.get_future().share();
  testing::FakeHttpServer server{[this](const testing::HttpRequest& r) {
    released.wait();
    if (r.target == "/api/me") return testing::HttpResponse(200, R"({"user":{"email":"ana@example.com"}})");
    if (r.target.starts_with("/api/designs")) return testing::HttpResponse(200, R"({"designs":[]})");
    return testing::HttpResponse(200, "{}");
  }};
  // Matches by prefix, so a target with a query string counts too.
  std::size_t requests_for(std::string_view prefix) const {
    auto all = server.requests();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.target.starts_with(prefix); });
  }
  // Polls up to 3000 times with 10 ms pauses, about 30 seconds. It is used while handlers are
  // held, so it depends on the server listing a request before it is answered. The last line
  // counts again, as the loop may end either way.
  bool wait_for_request(std::string_view prefix, std::size_t count = 1) const {
    for (int i = 0; i < 3000 && requests_for(prefix) < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return requests_for(prefix) >= count;
  }
  // May be called more than once: by the test itself and again by Releaser. A second set_value
  // throws future_error, which is swallowed.
  void release() {
    try {
      release_promise.set_value();
    } catch (const std::future_error&) {  // already released
    }
  }
  // Releases the service when it goes, however the test ends.
  struct Releaser {
    StalledService& service;
    ~Releaser() { service.release(); }
  };
};

TEST_F(DispatcherTest, WindowsAndTheEnginesStateAnswerWhileTheNetworkStalls) {
  StalledService service;
  // Set before any command runs, so the account requests go to the stalled server.
  testing::ScopedEnv base("SPINDREL_WEB_BASE", service.server.base());
  // With a token stored, the account commands have to ask the service and cannot answer from the
  // settings alone.
  ASSERT_TRUE(store_app_token(app, "good"));
  ReplyLog log;
  {
    // The inner block ends the dispatcher before the final counts. log and service are declared
    // outside it, so they outlive the threads that still use them.
    Dispatcher dispatcher(app, state);
    // Released however the test ends, before the dispatcher waits for its threads.
    StalledService::Releaser release{service};

    // Every window asks for the account, the designs panel for its list, and
    // the statistics post waits for the service.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(dispatcher.invoke("account_status", Json::object(), log.to("account_status")));
      ASSERT_TRUE(dispatcher.invoke_text("account_status", Json::object(), log.text_to("account_status")));
      ASSERT_TRUE(dispatcher.invoke("my_covers", Json::object(), log.to("my_covers")));
      ASSERT_TRUE(dispatcher.invoke_text("my_covers", Json::object(), log.text_to("my_covers")));
    }
    ASSERT_TRUE(dispatcher.invoke("report_stats", Json::object(), log.to("report_stats")));
    // Makes sure the three kinds of request are really held at the service; otherwise the commands
    // below could finish before the stall began and prove nothing.
    ASSERT_TRUE(service.wait_for_request("/api/me"));
    ASSERT_TRUE(service.wait_for_request("/api/designs"));
    ASSERT_TRUE(service.wait_for_request("/api/app/stats"));
    ASSERT_TRUE(dispatcher.invoke("set_volume", Json{{"value", 0.5}}, log.to("set_volume")));
    ASSERT_TRUE(dispatcher.invoke("app_version", Json::object(), log.to("app_version")));

    // toggle_panel and open_panel run as tasks, like the 13 calls now waiting on the service, 3
    // rounds of 4 plus the statistics. They must find a free thread all the same.
    ASSERT_TRUE(dispatcher.invoke("toggle_panel", Json{{"name", "eq"}}, log.to("toggle_panel")));
    ASSERT_TRUE(dispatcher.invoke("open_panel", Json{{"name", "lib"}}, log.to("open_panel")));
    ASSERT_TRUE(dispatcher.invoke_text("status", Json::object(), log.text_to("status")));
    ASSERT_TRUE(dispatcher.invoke("viz", Json::object(), log.to("viz")));
    ASSERT_TRUE(dispatcher.invoke("set_eq", Json::parse(R"({"bands":[3],"on":true})"), log.to("set_eq")));
    for (const char* name : {"toggle_panel", "open_panel", "status", "viz", "set_eq", "set_volume", "app_version"})
      EXPECT_TRUE(log.wait_for(name)) << name;
    // All of them while everything that waits on the service still waits:
    // the statistics hold neither the transport keys nor the command thread.
    for (const char* name : {"account_status", "my_covers", "report_stats"}) EXPECT_EQ(log.count(name), 0u) << name;
    EXPECT_EQ(status_snapshot(state).eq.front(), 3.0f);

    service.release();
    // Six replies each: three rounds, with one value reply and one text reply per round.
    EXPECT_TRUE(log.wait_for("account_status", 6));
    EXPECT_TRUE(log.wait_for("my_covers", 6));
    EXPECT_TRUE(log.wait_for("report_stats"));
  }
  // One request served everyone who asked while it was in flight.
  EXPECT_EQ(service.requests_for("/api/me"), 1u);
  EXPECT_EQ(service.requests_for("/api/designs"), 1u);
  // Callers that shared a request must each get the full answer, whichever form they asked for.
  for (const auto& [name, reply] : log.all()) {
    if (name == "account_status") { EXPECT_EQ(reply.value()["email"], "ana@example.com"); }
    if (name == "my_covers") { EXPECT_EQ(dump_compact(reply.value()), R"({"designs":[]})"); }
    if (name == "report_stats") { EXPECT_EQ(reply.value()["app_version"], "0.10.3"); }
  }
}

// A run of the account reads that began under one account serves no caller
// that came after a disconnect or a new login: it would answer with the other
// account's data.
TEST_F(DispatcherTest, AConnectOrDisconnectEndsTheSharingOfAccountReads) {
  // Points the session bus at a path that does not exist, so no keyring of the machine running the
  // test can be reached over it and hold the token.
  testing::ScopedEnv no_keyring("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/spindrel-test-bus");
  struct Case {
    const char* what;
    // Empty means the case disconnects; otherwise it is the token stored by the new login.
    std::optional<std::string> next_token;
  };
  for (const Case& c : {Case{"disconnect", std::nullopt}, Case{"a new login", "good-2"}}) {
    StalledService service;
    testing::ScopedEnv base("SPINDREL_WEB_BASE", service.server.base());
    // Needed in each pass, as both share the fixture's settings and the first pass ends without a
    // token.
    ASSERT_TRUE(store_app_token(app, "good"));
    ReplyLog log;
    {
      Dispatcher dispatcher(app, state);
      StalledService::Releaser release{service};

      ASSERT_TRUE(dispatcher.invoke("account_status", Json::object(), log.to("status before")));
      ASSERT_TRUE(dispatcher.invoke("my_covers", Json::object(), log.to("covers before")));
      // The first runs must have reached the service under the old token before the account
      // changes. Without these waits they might start afterwards and read the new state.
      ASSERT_TRUE(service.wait_for_request("/api/me"));
      ASSERT_TRUE(service.wait_for_request("/api/designs"));
      if (c.next_token) {
        ASSERT_TRUE(store_app_token(app, *c.next_token));  // what a login stores
      } else {
        ASSERT_TRUE(dispatcher.invoke("disconnect_account", Json::object(), log.to("disconnect")));
        // disconnect_account runs on the main command thread and account_status as a task, so
        // their order is not fixed by the calls alone. Waiting here makes sure the token is gone
        // first.
        ASSERT_TRUE(log.wait_for("disconnect"));
      }
      ASSERT_TRUE(dispatcher.invoke("account_status", Json::object(), log.to("status after")));
      ASSERT_TRUE(dispatcher.invoke_text("my_covers", Json::object(), log.text_to("covers after")));
      if (c.next_token) {
        // Runs of their own, under the new token, while the first ones still wait.
        EXPECT_TRUE(service.wait_for_request("/api/me", 2)) << c.what;
        EXPECT_TRUE(service.wait_for_request("/api/designs", 2)) << c.what;
        auto all = service.server.requests();
        // Both old requests had arrived before, so the last one listed belongs to a new run and
        // must carry the new token.
        EXPECT_EQ(all.back().headers["authorization"], "Bearer good-2") << c.what;
      } else {
        // Answered at once from the settings, which hold no token now.
        ASSERT_TRUE(log.wait_for("status after")) << c.what;
        ASSERT_TRUE(log.wait_for("covers after")) << c.what;
        // The new caller was answered while the old run was still held, so it cannot have been
        // given that run's result.
        EXPECT_EQ(log.count("status before"), 0u) << c.what;
      }
      service.release();
      EXPECT_TRUE(log.wait_for("status before"));
      EXPECT_TRUE(log.wait_for("status after"));
      EXPECT_TRUE(log.wait_for("covers after"));
    }
    for (const auto& [name, reply] : log.all()) {
      if (name == "status before") {
        // The old run still completes for the caller who started it, even though the account was
        // disconnected or replaced meanwhile.
        EXPECT_EQ(reply.value()["email"], "ana@example.com") << c.what;
      } else if (!c.next_token && name == "status after") {
        // With no account, the status is a successful null, while the covers below are an error.
        EXPECT_EQ(reply.value(), nullptr) << c.what;
      } else if (!c.next_token && name == "covers after") {
        EXPECT_EQ(reply.error(), "no conectado") << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace spindrel

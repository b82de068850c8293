// The exact bytes of every record as the program writes it: the pretty file
// forms (settings, cassette, backup) and the compact replies. Records here
// carry the values whose writing has rules of its own: nulls, non-finite
// floats, floats at 32-bit width, nesting, escapes and bytes that are not UTF-8.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "model/cassette.h"
#include "model/now_playing_config.h"
#include "model/player_status.h"
#include "model/replies.h"
#include "model/settings.h"
#include "model/settings_store.h"
#include "model/tag_data.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

// JSON has no notation for NaN or infinity, so the expected texts below show null wherever these
// two are used.
constexpr float F_NAN = std::numeric_limits<float>::quiet_NaN();
constexpr double D_INF = std::numeric_limits<double>::infinity();


// Moves away from the defaults in both directions: switches turned off, a quoted folder name, the
// largest 16-bit port and a control character in the text. The switches not named here stay true,
// so a writer that mixed up two of them would show.
Config odd_config() {
  Config c;
  c.files.enabled = false;
  c.files.dir = "/out/\"np\"";
  c.files.album = false;
  c.http.host = "::1";
  c.http.port = 65535;
  c.on_pause = "custom";
  c.pause_text = "Pausa \u2014 \x01";
  return c;
}

// Puts the integer fields at their limits: win_y is the largest signed 32-bit value and
// listen_secs the largest unsigned 64-bit one, which a detour through double would round to
// 18446744073709551616.
Settings full_settings() {
  Settings s;
  // The bands are written with the shortest digits that give back the same 32-bit float: 0.8f as
  // 0.8, not 0.800000011920929, and 1e-7f as 1e-07 with a two-digit exponent.
  s.eq_bands = {0.8f, -12.0f, F_NAN, 1e-7f, 3.0f};
  s.eq_on = true;
  s.win_x = -32;
  s.win_y = 2147483647;
  // The byte 0xff can never occur in UTF-8. The expected texts show one U+FFFD in its place and
  // the rest of the path unchanged, so such a path does not survive being written and read back.
  s.session = SessionState{"Cinta \"A\"", 0, {"/m\xff.mp3", "/b.flac"}, -1, 0.1};
  s.app_token = "tok";
  s.listen_secs = 18446744073709551615ull;
  s.now_playing = odd_config();
  return s;
}

TEST(WrittenForms, SettingsFileAndReply) {
  EXPECT_EQ(*settings_to_json(Settings{}), R"g({
  "eq_bands": [],
  "eq_on": false,
  "win_x": null,
  "win_y": null,
  "session": null,
  "app_token": null,
  "listen_secs": null
})g");
  EXPECT_EQ(settings_to_json_compact(Settings{}),
            R"g({"eq_bands":[],"eq_on":false,"win_x":null,"win_y":null,"session":null,"app_token":false,)g"
            R"g("listen_secs":null})g");
  Settings s = full_settings();
  // The file form writes the token it is handed, "marker", and ignores the "tok" held in the
  // record. A caller can thus put something other than the real token in the file.
  EXPECT_EQ(dump_pretty(settings_json(s, "marker")), R"g({
  "eq_bands": [
    0.8,
    -12.0,
    null,
    1e-07,
    3.0
  ],
  "eq_on": true,
  "win_x": -32,
  "win_y": 2147483647,
  "session": {
    "cassette": "Cinta \"A\"",
    "cassette_len": 0,
    "paths": [
      "/m�.mp3",
      "/b.flac"
    ],
    "index": -1,
    "pos": 0.1
  },
  "app_token": "marker",
  "listen_secs": 18446744073709551615,
  "now_playing": {
    "files": {
      "enabled": false,
      "dir": "/out/\"np\"",
      "song": true,
      "artist": true,
      "album": false,
      "line": true,
      "cover": true
    },
    "http": {
      "enabled": true,
      "host": "::1",
      "port": 65535
    },
    "on_pause": "custom",
    "pause_text": "Pausa — \u0001"
  }
})g");
  // Here the token comes from the record, but only as true; its text must not appear in the reply.
  EXPECT_EQ(settings_to_json_compact(s),
            R"g({"eq_bands":[0.8,-12.0,null,1e-07,3.0],"eq_on":true,"win_x":-32,"win_y":2147483647,)g"
            R"g("session":{"cassette":"Cinta \"A\"","cassette_len":0,"paths":["/m�.mp3","/b.flac"],"index":-1,)g"
            R"g("pos":0.1},"app_token":true,"listen_secs":18446744073709551615,)g"
            R"g("now_playing":{"files":{"enabled":false,"dir":"/out/\"np\"","song":true,"artist":true,)g"
            R"g("album":false,"line":true,"cover":true},"http":{"enabled":true,"host":"::1","port":65535},)g"
            R"g("on_pause":"custom","pause_text":"Pausa — \u0001"}})g");
  // An infinite position becomes null, just like the NaN band, and the record is still written in
  // full.
  s.session->pos = D_INF;
  // A configuration equal to the defaults is still written out, since what counts is that the
  // optional is set, not what it holds.
  s.now_playing = Config{};
  EXPECT_EQ(settings_to_json_compact(s),
            R"g({"eq_bands":[0.8,-12.0,null,1e-07,3.0],"eq_on":true,"win_x":-32,"win_y":2147483647,)g"
            R"g("session":{"cassette":"Cinta \"A\"","cassette_len":0,"paths":["/m�.mp3","/b.flac"],"index":-1,)g"
            R"g("pos":null},"app_token":true,"listen_secs":18446744073709551615,)g"
            R"g("now_playing":{"files":{"enabled":true,"dir":null,"song":true,"artist":true,"album":true,)g"
            R"g("line":true,"cover":true},"http":{"enabled":true,"host":"127.0.0.1","port":8321},)g"
            R"g("on_pause":"keep","pause_text":""}})g");
  EXPECT_EQ(write_session_state_json(SessionState{}),
            R"g({"cassette":null,"cassette_len":0,"paths":[],"index":0,"pos":0.0})g");
}

TEST(WrittenForms, SettingsFileOnDiskIsTheFileFormAndPrivate) {
  // Points the session bus at a socket that does not exist, so the save cannot reach the keyring
  // of whoever runs the tests. It has to come before the first call into the store.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/spindrel-test-bus", 1);
  testing::TempHome home;
  testing::FakeApp app;
  Settings s;
  s.win_x = 5;
  ASSERT_TRUE(write_settings_merged(app, s));
  const auto path = *settings_path(app);
  std::ifstream in(path, std::ios::binary);
  // The home is new, so the merge starts from defaults and the file must match the plain file form
  // of the same record byte for byte, with no newline added at the end.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *settings_to_json(s));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, which 0777 would let
  // through unseen.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WrittenForms, NowPlayingConfigReply) {
  EXPECT_EQ(now_playing_config_to_json(Config{}),
            R"g({"files":{"enabled":true,"dir":null,"song":true,"artist":true,"album":true,"line":true,)g"
            R"g("cover":true},"http":{"enabled":true,"host":"127.0.0.1","port":8321},"on_pause":"keep",)g"
            R"g("pause_text":""})g");
  EXPECT_EQ(now_playing_config_to_json(odd_config()),
            R"g({"files":{"enabled":false,"dir":"/out/\"np\"","song":true,"artist":true,"album":false,)g"
            R"g("line":true,"cover":true},"http":{"enabled":true,"host":"::1","port":65535},)g"
            R"g("on_pause":"custom","pause_text":"Pausa — \u0001"})g");
}

// The design is itself JSON text, but the cassette treats it as an ordinary string: its quotes are
// escaped and it is not nested as an object. The length is the largest unsigned 32-bit value, and
// the empty second track must keep its place in the list.
Cassette odd_cassette() {
  return Cassette{"Mix \"1\" \xc3\xb1\t", {"/a\xfe.mp3", ""}, {"C:\\b.wav"}, 4294967295u, "#fff", "{\"k\":[1,2]}"};
}

// A single cassette and the backup use the indented form, the list of cassettes the compact one.
// Empty arrays stay on one line as [] even when indented.
TEST(WrittenForms, CassetteFileListAndBackup) {
  EXPECT_EQ(cassette_to_json(odd_cassette()), R"g({
  "name": "Mix \"1\" ñ\t",
  "tracks": [
    "/a�.mp3",
    ""
  ],
  "tracks_b": [
    "C:\\b.wav"
  ],
  "length_min": 4294967295,
  "color": "#fff",
  "design": "{\"k\":[1,2]}"
})g");
  // An unset length is 90, not 0; the cassette "B" in the backup below gives 0 explicitly and
  // keeps it.
  EXPECT_EQ(cassette_to_json(Cassette{}), R"g({
  "name": "",
  "tracks": [],
  "tracks_b": [],
  "length_min": 90,
  "color": "",
  "design": ""
})g");
  EXPECT_EQ(cassette_list_to_json({odd_cassette(), Cassette{}}),
            R"g([{"name":"Mix \"1\" ñ\t","tracks":["/a�.mp3",""],"tracks_b":["C:\\b.wav"],)g"
            R"g("length_min":4294967295,"color":"#fff","design":"{\"k\":[1,2]}"},{"name":"","tracks":[],)g"
            R"g("tracks_b":[],"length_min":90,"color":"","design":""}])g");
  // The version is written as the record holds it, here 7, and an untouched backup record carries
  // 1.
  EXPECT_EQ(library_backup_to_json(LibraryBackup{7, {odd_cassette(), Cassette{"B", {}, {}, 0, "", ""}}}), R"g({
  "version": 7,
  "cassettes": [
    {
      "name": "Mix \"1\" ñ\t",
      "tracks": [
        "/a�.mp3",
        ""
      ],
      "tracks_b": [
        "C:\\b.wav"
      ],
      "length_min": 4294967295,
      "color": "#fff",
      "design": "{\"k\":[1,2]}"
    },
    {
      "name": "B",
      "tracks": [],
      "tracks_b": [],
      "length_min": 0,
      "color": "",
      "design": ""
    }
  ]
})g");
  EXPECT_EQ(library_backup_to_json(LibraryBackup{}), R"g({
  "version": 1,
  "cassettes": []
})g");
}

// The missing artist is written as null, whereas an empty string stays "". The size, 12345678901,
// does not fit in 32 bits, and the NaN duration turns into null.
TrackInfo odd_track() {
  return TrackInfo{"T\xe9", std::nullopt, "Alb", "1999", "Rock", "/p/t.mp3", std::nan(""), "MP3",
                   320, 44100, 2, 12345678901ull};
}

TEST(WrittenForms, TrackRepliesAndPlayerStatus) {
  TrackInfo plain{"Title", "Artist", "", "", "", "/x.flac", 183.25, "FLAC", 0, 96000, 1, 0};
  // Unlike the plain cassette, which lists paths, the full one nests a whole track record for each
  // entry.
  EXPECT_EQ(cassette_full_to_json(CassetteFull{"Full", {odd_track(), plain}, {}, 60, "red", "{}"}),
            R"g({"name":"Full","tracks":[{"title":"T�","artist":null,"album":"Alb","year":"1999",)g"
            R"g("genre":"Rock","path":"/p/t.mp3","duration":null,"format":"MP3","bitrate":320,)g"
            R"g("sample_rate":44100,"channels":2,"size":12345678901},{"title":"Title","artist":"Artist",)g"
            R"g("album":"","year":"","genre":"","path":"/x.flac","duration":183.25,"format":"FLAC","bitrate":0,)g"
            R"g("sample_rate":96000,"channels":1,"size":0}],"tracks_b":[],"length_min":60,"color":"red",)g"
            R"g("design":"{}"})g");
  // The defaults are not all zero: volume starts at 0.8, index at -1 for no track, and the
  // equalizer at ten flat bands. The optional texts are present as null and not left out.
  EXPECT_EQ(write_player_status_json(PlayerStatus{}),
            R"g({"playing":false,"position":0.0,"duration":0.0,"volume":0.8,"index":-1,"title":null,"queue":[],)g"
            R"g("cassette":null,"cassette_len":0,"tape_realistic":false,"eq":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,)g"
            R"g(0.0,0.0],"eq_on":false,"is_radio":false,"radio_buffer":0.0,"shuffle":false,"repeat":false,)g"
            R"g("repeat_one":false,"recording":false,"rec_path":null,"side":0,"len_a":0,"len_b":0,)g"
            R"g("listen_secs":0,"error":null})g");
  PlayerStatus s;
  s.playing = true;
  s.position = 12.5;
  s.duration = D_INF;
  s.volume = 0.1f;
  s.index = 3;
  s.title = "Now";
  s.queue = {odd_track(), plain};
  s.cassette = "Tape";
  s.cassette_len = 90;
  s.tape_realistic = true;
  // Three bands in place of the default ten: the array is written at whatever length it has,
  // neither padded nor cut.
  s.eq = {0.8f, F_NAN, -3.5f};
  s.eq_on = true;
  s.is_radio = true;
  s.radio_buffer = 0.3f;
  s.shuffle = s.repeat = s.repeat_one = s.recording = true;
  s.rec_path = "/r.wav";
  s.side = 1;
  s.len_a = 1;
  s.len_b = 2;
  s.listen_secs = 99;
  s.error = "bad \"thing\"";
  EXPECT_EQ(write_player_status_json(s),
            R"g({"playing":true,"position":12.5,"duration":null,"volume":0.1,"index":3,"title":"Now",)g"
            R"g("queue":[{"title":"T�","artist":null,"album":"Alb","year":"1999","genre":"Rock",)g"
            R"g("path":"/p/t.mp3","duration":null,"format":"MP3","bitrate":320,"sample_rate":44100,)g"
            R"g("channels":2,"size":12345678901},{"title":"Title","artist":"Artist","album":"","year":"",)g"
            R"g("genre":"","path":"/x.flac","duration":183.25,"format":"FLAC","bitrate":0,"sample_rate":96000,)g"
            R"g("channels":1,"size":0}],"cassette":"Tape","cassette_len":90,"tape_realistic":true,"eq":[0.8,)g"
            R"g(null,-3.5],"eq_on":true,"is_radio":true,"radio_buffer":0.3,"shuffle":true,"repeat":true,)g"
            R"g("repeat_one":true,"recording":true,"rec_path":"/r.wav","side":1,"len_a":1,"len_b":2,)g"
            R"g("listen_secs":99,"error":"bad \"thing\""})g");
  EXPECT_EQ(write_viz_data_json(VizData{}), R"g({"wave":[],"spectrum":[]})g");
  // Wave and spectrum are independent lists, so their lengths may differ, and a NaN sample becomes
  // null without shifting its neighbours.
  EXPECT_EQ(write_viz_data_json(VizData{{0.25f, -1.0f, F_NAN}, {0.7f}}),
            R"g({"wave":[0.25,-1.0,null],"spectrum":[0.7]})g");
}

TEST(WrittenForms, TagDataReply) {
  EXPECT_EQ(write_tag_data_json(TagData{}),
            R"g({"title":"","artist":"","album":"","year":"","track":"","genre":"","comment":"","cover":null,)g"
            R"g("cover_changed":false,"background":null,"background_changed":false,"duration":0.0,"bitrate":0,)g"
            R"g("sample_rate":0,"channels":0,"format":"","path":""})g");
  // The background is absent yet flagged as changed, so the flag must be written from its own
  // field and not worked out from whether there is an image. In the path, 0xc3 opens a two-byte
  // character that the dot does not complete: the byte is replaced and the dot kept.
  TagData d{"T", "A", "Al", "2001", "3/12", "G", "line\nbreak", "data:image/png;base64,AA==", true, std::nullopt,
            true, 2.5, 128, 48000, 2, "OGG", "/t\xc3.ogg"};
  EXPECT_EQ(write_tag_data_json(d),
            R"g({"title":"T","artist":"A","album":"Al","year":"2001","track":"3/12","genre":"G",)g"
            R"g("comment":"line\nbreak","cover":"data:image/png;base64,AA==","cover_changed":true,)g"
            R"g("background":null,"background_changed":true,"duration":2.5,"bitrate":128,"sample_rate":48000,)g"
            R"g("channels":2,"format":"OGG","path":"/t�.ogg"})g");
  // Only the duration changes between the two texts, from 2.5 to null; the other fields must stay
  // as they were.
  d.duration = std::nan("");
  EXPECT_EQ(write_tag_data_json(d),
            R"g({"title":"T","artist":"A","album":"Al","year":"2001","track":"3/12","genre":"G",)g"
            R"g("comment":"line\nbreak","cover":"data:image/png;base64,AA==","cover_changed":true,)g"
            R"g("background":null,"background_changed":true,"duration":null,"bitrate":128,"sample_rate":48000,)g"
            R"g("channels":2,"format":"OGG","path":"/t�.ogg"})g");
}

TEST(WrittenForms, OnlineReplies) {
  // These writers append to the string they are given and do not clear it, so one buffer collects
  // every record. The bars between them show where each one ends.
  std::string out;
  write_account_info_json(out, AccountInfo{});
  out += '|';
  write_account_info_json(out, AccountInfo{"a@b", "N\xc3\xb1", std::nullopt});
  out += '|';
  write_cover_hit_json(out, CoverHit{"t", "f", "tr", "ar", "al"});
  out += '|';
  write_radio_station_json(out, RadioStation{"R", "http://x", "ES", "spanish", "pop", "MP3", 128, ""});
  out += '|';
  write_radio_category_json(out, RadioCategory{"ES", "Spain", 42});
  out += '|';
  // Update progress and the list of covers are built as JSON values first and dumped compactly,
  // then appended by hand.
  out += dump_compact(update_progress_json(UpdateProgress{5, 10}));
  out += '|';
  // json_list applies the given function to each item in order; the default cover shows that unset
  // texts are written as "" and not null.
  out += dump_compact(json_list<CoverHit>({CoverHit{}, CoverHit{"1", "2", "3", "4", "5"}}, cover_hit_json));
  EXPECT_EQ(out,
            R"g({"email":null,"name":null,"image":null}|{"email":"a@b","name":"Nñ","image":null}|{"thumb":"t",)g"
            R"g("full":"f","track":"tr","artist":"ar","album":"al"}|{"name":"R","url":"http://x",)g"
            R"g("country":"ES","language":"spanish","genre":"pop","codec":"MP3","bitrate":128,)g"
            R"g("favicon":""}|{"code":"ES","name":"Spain","count":42}|{"bytes":5,"total":10}|[{"thumb":"",)g"
            R"g("full":"","track":"","artist":"","album":""},{"thumb":"1","full":"2","track":"3","artist":"4",)g"
            R"g("album":"5"}])g");
}

}  // namespace
}  // namespace spindrel

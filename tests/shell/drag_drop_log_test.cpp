/*
 * Checks the text made from drag-and-drop events, first as a returned string and then as the
 * prefixed line on standard error.
 */
#include <gtest/gtest.h>

#include "shell/drag_drop_log.h"

namespace spindrel {
namespace {

using Kind = DragDropEvent::Kind;

TEST(DragDropLog, DescribesEachKind) {
  // Leave prints neither paths nor position, whatever the event holds.
  EXPECT_EQ(describe_drag_drop({Kind::Leave, {}, {}}), "Leave");
  // Whole coordinates keep one decimal, 10 as 10.0, while 20.5 stays as it is.
  EXPECT_EQ(describe_drag_drop({Kind::Over, {}, {10, 20.5}}), "Over { position: { x: 10.0, y: 20.5 } }");
  EXPECT_EQ(describe_drag_drop({Kind::Enter, {"/music/a.flac"}, {120, 48.25}}),
            "Enter { paths: [\"/music/a.flac\"], position: { x: 120.0, y: 48.25 } }");
  EXPECT_EQ(describe_drag_drop({Kind::Drop, {"/a b/c.mp3", "/d"}, {0, -3}}),
            "Drop { paths: [\"/a b/c.mp3\", \"/d\"], position: { x: 0.0, y: -3.0 } }");
  EXPECT_EQ(describe_drag_drop({Kind::Drop, {}, {1, 2}}), "Drop { paths: [], position: { x: 1.0, y: 2.0 } }");
}

TEST(DragDropLog, EscapesQuotesBackslashesAndControls) {
  // A newline in a path is written as backslash and n, so an event cannot spread over two log
  // lines.
  EXPECT_EQ(describe_drag_drop({Kind::Enter, {"/x/\"q\"\\n\nl"}, {1, 1}}),
            "Enter { paths: [\"/x/\\\"q\\\"\\\\n\\nl\"], position: { x: 1.0, y: 1.0 } }");
}

TEST(DragDropLog, WritesOneLinePerEventToStandardError) {
  ::testing::internal::CaptureStderr();
  // Standard error is captured before the first call, or its line would be lost.
  log_drag_drop_event("lib", {Kind::Enter, {"/m/a.flac"}, {3, 4}});
  log_drag_drop_event("lib", {Kind::Leave, {}, {}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[DND] win=lib Enter { paths: [\"/m/a.flac\"], position: { x: 3.0, y: 4.0 } }\n"
            "[DND] win=lib Leave\n");
}

}  // namespace
}  // namespace spindrel

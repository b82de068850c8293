#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/input_order.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;
using Kind = InputOrder::Kind;

// A view that records what reached it, a page that answers when the test
// says, and a clock that moves only when the test moves it.
struct Rig {
  InputOrder::Clock::time_point t{};
  int asked = 0;
  std::vector<std::chrono::milliseconds> timers;
  std::vector<std::string> view;  // events in the order the view got them
  InputOrder order{{[this] { ++asked; }, [this](std::chrono::milliseconds d) { timers.push_back(d); },
                    [this] { return t; }}};
  std::uint64_t next_id = 1;

  // Offers an event; what is not held reaches the view at once.
  bool send(Kind kind, const std::string& name, std::uint64_t id = 0, bool counted = true) {
    if (id == 0 && (kind == Kind::KeyPress || kind == Kind::KeyRelease)) id = next_id++;
    bool held = order.offer({kind, id, counted && kind != Kind::KeyRelease, [this, name] { view.push_back(name); }});
    if (!held) view.push_back(name);
    return held;
  }
  void click(const std::string& name) {
    send(Kind::ButtonPress, name);
    send(Kind::ButtonRelease, name + "^");
  }
  void seen(std::uint64_t keys, std::uint64_t buttons) { order.seen(InputOrder::Seen{keys, buttons}); }
  void type(const std::string& text) {
    for (char c : text) send(Kind::KeyPress, std::string(1, c));
  }
  std::string got() const {
    std::string s;
    for (const auto& e : view) s += (s.empty() ? "" : " ") + e;
    return s;
  }
};

TEST(InputOrder, WhatThePageHasAlreadySeenHoldsNothing) {
  Rig r;
  EXPECT_FALSE(r.send(Kind::ButtonPress, "press"));
  EXPECT_FALSE(r.send(Kind::ButtonRelease, "release"));
  r.seen(0, 2);
  r.type("ab");  // the click is known to have arrived: the keys go at once
  EXPECT_EQ(r.got(), "press release a b");
  EXPECT_EQ(r.asked, 0);
  EXPECT_TRUE(r.send(Kind::ButtonPress, "press2"));
  r.seen(2, 2);
  EXPECT_FALSE(r.send(Kind::ButtonRelease, "release2"));
  EXPECT_EQ(r.got(), "press release a b press2 release2");
  EXPECT_EQ(r.asked, 1);
}

TEST(InputOrder, AClickAndWhatFollowsItWaitForTheKeysTypedBeforeIt) {
  Rig r;
  r.type("abc");
  EXPECT_TRUE(r.send(Kind::ButtonPress, "press"));
  EXPECT_TRUE(r.send(Kind::Other, "motion"));
  EXPECT_TRUE(r.send(Kind::ButtonRelease, "release"));
  EXPECT_TRUE(r.send(Kind::KeyPress, "d"));  // typed after the click: stays after it
  EXPECT_EQ(r.asked, 1);
  r.seen(1, 0);  // the page is still on the first key
  EXPECT_EQ(r.got(), "a b c");
  ASSERT_FALSE(r.timers.empty());
  EXPECT_EQ(r.timers.back(), InputOrder::ASK_AGAIN);
  r.order.on_timer();
  EXPECT_EQ(r.asked, 2);
  r.seen(3, 0);
  // The key after the click now waits for the page to have the click.
  EXPECT_EQ(r.got(), "a b c press motion release");
  EXPECT_EQ(r.asked, 3);
  r.seen(3, 2);
  EXPECT_EQ(r.got(), "a b c press motion release d");
  EXPECT_EQ(r.order.held(), 0u);
  EXPECT_EQ(r.order.handed().keys, 4u);
  EXPECT_EQ(r.order.handed().buttons, 2u);
}

TEST(InputOrder, KeysTypedRightAfterAClickWaitForIt) {
  // A click into another field, then typing: the keys must not reach the
  // page before the click has moved the focus.
  Rig r;
  r.click("into b");
  EXPECT_TRUE(r.send(Kind::KeyPress, "x"));
  EXPECT_TRUE(r.send(Kind::KeyRelease, "x^"));
  r.seen(0, 1);
  EXPECT_EQ(r.got(), "into b into b^");
  r.seen(0, 2);
  EXPECT_EQ(r.got(), "into b into b^ x x^");
}

TEST(InputOrder, EventsThePageDoesNotCountHoldNothing) {
  // GDK's double presses and the presses of a second button held with the
  // first reach the page as no pointer press of their own.
  Rig r;
  r.send(Kind::ButtonPress, "press", 0, false);
  r.send(Kind::ButtonRelease, "release", 0, false);
  EXPECT_FALSE(r.send(Kind::KeyPress, "k"));
  EXPECT_EQ(r.asked, 0);
}

TEST(InputOrder, AKeyTheViewHandsBackIsNeitherCountedNorHeld) {
  // WebKit gives a key the page did not take back to the window, which
  // brings it past the view's handler a second time, also while a click waits.
  Rig r;
  r.send(Kind::KeyPress, "x", 77);
  r.send(Kind::KeyRelease, "x up", 78);
  EXPECT_TRUE(r.send(Kind::ButtonPress, "press"));
  EXPECT_FALSE(r.send(Kind::KeyPress, "x back", 77));
  EXPECT_FALSE(r.send(Kind::KeyRelease, "x up back", 78));
  EXPECT_EQ(r.order.handed().keys, 1u);
  r.seen(1, 0);
  EXPECT_EQ(r.got(), "x x up x back x up back press");
}

TEST(InputOrder, HeldEventsGoWhenThePageCannotSay) {
  struct Case {
    const char* what;
    void (*act)(Rig&);
  };
  for (const Case& c : {
           // A page without the counts (another document): nothing to wait for.
           Case{"no counts", [](Rig& r) { r.order.seen(std::nullopt); }},
           // The page never answers: the watchdog lets everything go.
           Case{"no answer",
                [](Rig& r) {
                  r.t += InputOrder::GIVE_UP;
                  r.order.on_timer();
                  r.t += InputOrder::NO_ANSWER;
                  r.order.on_timer();
                }},
           // The page answers but never counts the key (it never reached a document).
           Case{"never counted",
                [](Rig& r) {
                  r.t += InputOrder::GIVE_UP / 2;
                  r.seen(0, 0);
                  r.t += InputOrder::GIVE_UP;
                  r.order.on_timer();
                  r.seen(0, 0);
                }},
           // A new document in the view.
           Case{"reload", [](Rig& r) { r.order.reset(); }},
       }) {
    Rig r;
    r.type("k");
    r.click("press");
    c.act(r);
    EXPECT_EQ(r.got(), "k press press^") << c.what;
    // From here on the page is taken to be up to date.
    r.seen(0, 0);
    EXPECT_FALSE(r.send(Kind::ButtonPress, "next")) << c.what;
  }
}

TEST(InputOrder, APageThatStandsStillIsWaitedForUntilItAnswers) {
  // The page's process is stopped (a busy machine) while keys and a click
  // arrive; its answer comes seconds later and it then takes the keys.
  Rig r;
  r.type("abc");
  r.click("press");
  r.t += 3 * InputOrder::GIVE_UP;
  r.order.on_timer();
  EXPECT_EQ(r.got(), "a b c") << "the click went ahead of keys the page had not taken";
  r.seen(1, 0);  // the first answer, after the long stand-still: progress
  r.t += 10ms;
  r.order.on_timer();
  r.seen(3, 0);
  EXPECT_EQ(r.got(), "a b c press press^");
}

TEST(InputOrder, ProgressKeepsTheWaitGoing) {
  // A slow page taking one key a second is waited for as long as it moves.
  Rig r;
  r.type("abcd");
  r.send(Kind::ButtonPress, "press");
  for (std::uint64_t n = 1; n <= 3; ++n) {
    r.t += 1000ms;
    r.seen(n, 0);
    r.order.on_timer();
  }
  EXPECT_EQ(r.order.held(), 1u);
  r.seen(4, 0);
  EXPECT_EQ(r.got(), "a b c d press");
}

}  // namespace
}  // namespace spindrel

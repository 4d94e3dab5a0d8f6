/*
 * Tests pointer input against a fake target and a timer driven by hand. Each test builds a
 * PointerInput through the fixture, feeds it window pointer messages, and compares what the
 * target's send callback recorded with the expected (x, y, mask) list. The callbacks reach the
 * fixture's scale, scroll and last position through `this`, so a test sets them before Make and
 * can read scroll back afterwards. A press held back for three-button emulation is only released
 * when a test calls Advance, which fires TimerFired on the input it is given.
 */
#include <gtest/gtest.h>

#include <vector>

#include "display/pointer.h"

namespace {

struct Event {
  int x, y, mask;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "(" << e.x << "," << e.y << " mask " << e.mask << ")";
}

// A manual clock standing in for the window's timer: time moves only when the test says so.
class ManualTimer : public EmulationTimer {
 public:
  // A refusing timer returns false without arming or counting a start; the refused-timer test
  // expects that to reach the fail callback.
  bool Start(int ms) override {
    if (refuse) return false;
    deadline = now + ms;
    armed = true;
    ++starts;
    return true;
  }
  void Stop() override { armed = false; }
  // Moves the clock on and fires the timer when its time has come.
  void Advance(int ms, PointerInput& input) {
    now += ms;
    // Fires at most once per Start. Clearing armed before TimerFired lets a Start made inside the
    // callback arm the timer again.
    if (armed && now >= deadline) {
      armed = false;
      input.TimerFired();
    }
  }
  int now = 0;
  int deadline = 0;
  bool armed = false;
  bool refuse = false;
  int starts = 0;
};

class PointerFixture : public testing::Test {
 protected:
  std::unique_ptr<PointerInput> Make(PointerSettings settings) {
    PointerTarget t;
    // Captured through `this`, so scroll steps applied by edgeScroll change later conversions.
    t.toFramebuffer = [this](IntPoint c) { return ClientToFramebuffer(c, scale, scroll); };
    t.lastPosition = [this] { return last; };
    t.send = [this](int x, int y, int mask) {
      sent.push_back({x, y, mask});
      // Recording the sent point here is what lets the input drop a move to the place it sent
      // last.
      last = {x, y};
    };
    t.fail = [this] { ++failures; };
    if (edgeScrolling) {
      t.edgeScroll = [this](int x, int y) {
        const IntPoint d = EdgeScrollAmount(x, y, 1280, 1024, scale);
        const IntPoint c = ClampScroll(scroll, d.x, d.y);
        // False, when the clamped step is zero in both axes, tells the input the view cannot move,
        // and the event then goes to the server.
        if (c.x == 0 && c.y == 0) return false;
        scroll.h.position += c.x;
        scroll.v.position += c.y;
        return true;
      };
    }
    return std::make_unique<PointerInput>(settings, timer, std::move(t));
  }

  ManualTimer timer;
  ScaleFactor scale;
  ScrollState scroll;
  IntPoint last;
  bool edgeScrolling = false;
  std::vector<Event> sent;
  int failures = 0;
};

PointerSettings Emulating(bool swap = false) {
  PointerSettings s;
  s.emulate3 = true;
  s.swapMouse = swap;
  return s;
}

TEST(PointerButtons, MaskFollowsTheButtonsAndTheSwapOption) {
  EXPECT_EQ(ButtonMask(kButtonLeft, false), 1);
  EXPECT_EQ(ButtonMask(kButtonMiddle, false), 2);
  EXPECT_EQ(ButtonMask(kButtonRight, false), 4);
  EXPECT_EQ(ButtonMask(kButtonLeft, true), 1);
  // Swapping exchanges the middle (2) and right (4) bits; left stays 1.
  EXPECT_EQ(ButtonMask(kButtonMiddle, true), 4);
  EXPECT_EQ(ButtonMask(kButtonRight, true), 2);
  EXPECT_EQ(ButtonMask(kButtonLeft | kButtonRight | kButtonMiddle, false), 7);
  // Other bits of the key-state word (Shift, Ctrl, the wheel delta) do not count.
  EXPECT_EQ(ButtonMask(WheelFlags(0x0004 | 0x0008, 120), false), 0);
}

TEST_F(PointerFixture, WheelNotchIsAPressAndAReleaseAtTheSamePlace) {
  auto input = Make({});
  input->Handle(PointerMessage::Wheel, 10, 20, WheelFlags(0, 120));
  input->Handle(PointerMessage::Wheel, 10, 20, WheelFlags(kButtonLeft, -120));
  // An up notch sends bit 8 and a down notch bit 16. The held left button adds 1 to the press,
  // giving 17, and each press is followed by a release with mask 0.
  EXPECT_EQ(sent, (std::vector<Event>{{10, 20, 8}, {10, 20, 0}, {10, 20, 17}, {10, 20, 0}}));
}

TEST_F(PointerFixture, ClientPointsBecomeScaledScrolledFramebufferPoints) {
  // The expected (30, 20) fits (5 + 10) x 2 and (6 + 4) x 2: the scroll position is added, then
  // the sum is doubled for {1, 2}.
  scale = {1, 2};
  scroll.h = {10, 2000, 500};
  scroll.v = {4, 2000, 500};
  auto input = Make({});
  input->Handle(PointerMessage::LeftDown, 5, 6, kButtonLeft);
  EXPECT_EQ(sent, (std::vector<Event>{{30, 20, 1}}));
}

TEST_F(PointerFixture, MovesToTheLastPositionSentAreDropped) {
  auto input = Make({});
  // `last` starts at its default value, so the first move differs from it and is sent.
  input->Handle(PointerMessage::Move, 7, 8, 0);
  input->Handle(PointerMessage::Move, 7, 8, 0);
  input->Handle(PointerMessage::LeftDown, 7, 8, kButtonLeft);
  EXPECT_EQ(sent, (std::vector<Event>{{7, 8, 0}, {7, 8, 1}}));
}

TEST_F(PointerFixture, ViewOnlySendsNothing) {
  PointerSettings s;
  s.viewOnly = true;
  auto input = Make(s);
  input->Handle(PointerMessage::LeftDown, 1, 1, kButtonLeft);
  input->Handle(PointerMessage::Wheel, 1, 1, WheelFlags(0, 120));
  EXPECT_TRUE(sent.empty());
}

TEST_F(PointerFixture, LeftThenRightWithinTheTimeoutIsTheMiddleButton) {
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "not swapped");
    sent.clear();
    auto input = Make(Emulating(swap));
    const int middle = swap ? 4 : 2;
    input->Handle(PointerMessage::LeftDown, 50, 50, kButtonLeft);
    // 60 ms is under the emulation timeout, so the left press is still held back.
    timer.Advance(60, *input);
    EXPECT_TRUE(sent.empty());
    input->Handle(PointerMessage::RightDown, 51, 50, kButtonLeft | kButtonRight);
    input->Handle(PointerMessage::LeftUp, 51, 50, kButtonRight);
    input->Handle(PointerMessage::RightUp, 51, 50, 0);
    timer.Advance(500, *input);
    // LeftUp while right is still down keeps the middle mask, and only the last release sends 0.
    // The later Advance adds nothing.
    EXPECT_EQ(sent, (std::vector<Event>{{51, 50, middle}, {51, 50, middle}, {51, 50, 0}}));
  }
}

TEST_F(PointerFixture, PressHeldBackIsSentWhenTheTimeoutExpires) {
  auto input = Make(Emulating());
  input->Handle(PointerMessage::RightDown, 50, 50, kButtonRight);
  // 99 ms then 1 ms puts the timeout at exactly 100 ms for these settings.
  timer.Advance(99, *input);
  EXPECT_TRUE(sent.empty());
  timer.Advance(1, *input);
  EXPECT_EQ(sent, (std::vector<Event>{{50, 50, 4}}));
  // The held press is over: the release goes out as it is.
  input->Handle(PointerMessage::RightUp, 50, 50, 0);
  EXPECT_EQ(sent.back(), (Event{50, 50, 0}));
}

TEST_F(PointerFixture, MoveBeyondTheFuzzSendsTheHeldPressWhereItHappenedThenTheMove) {
  auto input = Make(Emulating());
  input->Handle(PointerMessage::LeftDown, 50, 50, kButtonLeft);
  input->Handle(PointerMessage::Move, 54, 46, kButtonLeft);  // within the fuzz of 4
  EXPECT_EQ(sent, (std::vector<Event>{{54, 46, 0}}));        // the held button taken out
  input->Handle(PointerMessage::Move, 55, 50, kButtonLeft);  // 5 pixels: beyond
  EXPECT_EQ(sent, (std::vector<Event>{{54, 46, 0}, {50, 50, 1}, {55, 50, 1}}));
  // Sending the held press stops the timer, so it cannot fire a second press later.
  EXPECT_FALSE(timer.armed);
  EXPECT_FALSE(input->PressPending());
}

TEST_F(PointerFixture, ReleaseBeforeTheTimeoutSendsPressAndRelease) {
  auto input = Make(Emulating());
  input->Handle(PointerMessage::LeftDown, 50, 50, kButtonLeft);
  input->Handle(PointerMessage::LeftUp, 50, 50, 0);
  // Advancing 1000 ms afterwards adds nothing, which shows the release also stopped the timer.
  timer.Advance(1000, *input);
  EXPECT_EQ(sent, (std::vector<Event>{{50, 50, 1}, {50, 50, 0}}));
}

TEST_F(PointerFixture, ARefusedTimerEndsTheSession) {
  timer.refuse = true;
  auto input = Make(Emulating());
  input->Handle(PointerMessage::LeftDown, 50, 50, kButtonLeft);
  // When the timer cannot be armed, the press is not sent at all.
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(sent.empty());
}

TEST_F(PointerFixture, EdgeOfTheScreenScrollsUntilTheViewStopsThenEventsFlowAgain) {
  edgeScrolling = true;
  scroll.h = {40, 2560, 1280};
  scroll.v = {0, 1024, 1024};
  auto input = Make({});
  for (int i = 0; i < 4; ++i) input->Handle(PointerMessage::Move, 0, 500, 0);
  // 40 -> 24 -> 8 -> 0: three events consumed, the fourth reaches the server.
  EXPECT_EQ(scroll.h.position, 0);
  EXPECT_EQ(sent, (std::vector<Event>{{0, 500, 0}}));
}

}  // namespace
